#include "program/controllers/ZUMidiQueue.h"

#include "base/common/ZULogging.h"

void ZUMidiQueue::put(ZUHardwareController* controller, int kind, int status, int channel, int data1, int data2,
                      int timeOffset, unsigned generation) {
    queue_.push(TMIDIQueueMessage{controller, kind, status, channel, data1, data2, timeOffset, generation});
    if (void (*wake)() = wake_.load()) wake();
}

void ZUMidiQueue::setWake(void (*wake)()) {
    wake_.store(wake);
}

void ZUMidiQueue::notifyCallback(void* user, int code) {
    if (code == 4 && user) static_cast<ZUMidiQueue*>(user)->put(nullptr, kMIDISetupChanged, -1, -1, -1, -1, -1);
}

bool ZUMidiQueue::live(const TMIDIQueueMessage& m) const {
    return !handlers_.controllerIsLive || handlers_.controllerIsLive(handlers_.context, m.controller, m.generation);
}

void ZUMidiQueue::deliver(const TMIDIQueueMessage& m) const {
    if (handlers_.controllerMessage)
        handlers_.controllerMessage(m.controller, m.status, m.channel, m.data1, m.data2, m.timeOffset);
}

namespace {
// Messages in one batch at most, so that a flood of them is never stopped as one long script run.
constexpr int kMaxRun = 256;
}  // namespace

// Delivers m and the messages after it while they are for the same live controller; leaves in
// m the first message that is not (have false when the queue ran dry).
struct ZUMidiQueue::Run {
    ZUMidiQueue& queue;
    TMIDIQueueMessage& m;
    bool& have;
    static void deliverAll(void* data) {
        Run& run = *static_cast<Run*>(data);
        ZUHardwareController* controller = run.m.controller;
        int delivered = 0;
        do {
            run.queue.deliver(run.m);
            run.have = run.queue.queue_.try_dequeue(run.m);
        } while (run.have && ++delivered < kMaxRun && run.m.controller == controller && run.queue.live(run.m));
    }
};

void ZUMidiQueue::drain() {
    TMIDIQueueMessage m;
    bool have = queue_.try_dequeue(m);
    while (have) {
        if (m.controller) {
            if (!live(m)) {
                have = queue_.try_dequeue(m);
                continue;
            }
            // A controller's script gets the messages that follow one another in one batch.
            Run run{*this, m, have};
            if (handlers_.controllerBatch)
                handlers_.controllerBatch(m.controller, &Run::deliverAll, &run);
            else
                Run::deliverAll(&run);
            continue;
        }
        if (m.kind == kMIDISetupChanged) {
            ZULOG("MIDI setup has changed");
            if (handlers_.reinitialize) handlers_.reinitialize(handlers_.context, true);
        } else if (handlers_.midiShortcuts) {
            handlers_.midiShortcuts(handlers_.context, m.status, m.channel, m.data1, m.data2, m.timeOffset);
        }
        have = queue_.try_dequeue(m);
    }
}
