#include "program/controllers/ZUMidiQueue.h"

#include "base/common/ZULogging.h"

#include <atomic>

namespace {
// The controller layer's one queue: the MIDI backend's thread pushes, the tick drains.
ZULockFreeQueue<TMIDIQueueMessage> MIDIqueue(192);
MIDIQueueHandlers handlers;
std::atomic<void (*)()> wakeDrainer{nullptr};
}  // namespace

void PutMidiData(ZUHardwareController* controller, int kind, int status, int channel, int data1, int data2,
                 int timeOffset, unsigned generation) {
    MIDIqueue.push(TMIDIQueueMessage{controller, kind, status, channel, data1, data2, timeOffset, generation});
    if (void (*wake)() = wakeDrainer.load()) wake();
}

void setMidiQueueWake(void (*wake)()) {
    wakeDrainer.store(wake);
}

void MIDINotifyCallback(void* user, int code) {
    if (code == 4) PutMidiData(nullptr, kMIDISetupChanged, -1, -1, -1, -1, -1);
}

bool midiQueueEmpty() {
    return MIDIqueue.isEmpty_slow();
}

void clearMidiQueue() {
    MIDIqueue.clear();
}

void setMIDIQueueHandlers(const MIDIQueueHandlers& newHandlers) {
    handlers = newHandlers;
}

namespace {
bool live(const TMIDIQueueMessage& m) {
    return !handlers.controllerIsLive || handlers.controllerIsLive(handlers.context, m.controller, m.generation);
}

void deliver(const TMIDIQueueMessage& m) {
    if (handlers.controllerMessage)
        handlers.controllerMessage(m.controller, m.status, m.channel, m.data1, m.data2, m.timeOffset);
}

// Messages in one batch at most, so that a flood of them is never stopped as one long script run.
constexpr int kMaxRun = 256;

// Delivers m and the messages after it while they are for the same live controller; leaves in
// m the first message that is not (have false when the queue ran dry).
struct Run {
    TMIDIQueueMessage& m;
    bool& have;
    static void deliverAll(void* data) {
        Run& run = *static_cast<Run*>(data);
        ZUHardwareController* controller = run.m.controller;
        int delivered = 0;
        do {
            deliver(run.m);
            run.have = MIDIqueue.try_dequeue(run.m);
        } while (run.have && ++delivered < kMaxRun && run.m.controller == controller && live(run.m));
    }
};
}  // namespace

void MIDIProcessRequestCallback(double) {
    TMIDIQueueMessage m;
    bool have = MIDIqueue.try_dequeue(m);
    while (have) {
        if (m.controller) {
            if (!live(m)) {
                have = MIDIqueue.try_dequeue(m);
                continue;
            }
            // A controller's script gets the messages that follow one another in one batch.
            Run run{m, have};
            if (handlers.controllerBatch)
                handlers.controllerBatch(m.controller, &Run::deliverAll, &run);
            else
                Run::deliverAll(&run);
            continue;
        }
        if (m.kind == kMIDISetupChanged) {
            ZULOG("MIDI setup has changed");
            if (handlers.reinitialize) handlers.reinitialize(handlers.context, true);
        } else if (handlers.midiShortcuts) {
            handlers.midiShortcuts(nullptr, m.status, m.channel, m.data1, m.data2, m.timeOffset);
        }
        have = MIDIqueue.try_dequeue(m);
    }
}
