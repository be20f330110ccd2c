/*
 * Carries MIDI messages through a queue to the installed handlers. PutMidiData and
 * MIDINotifyCallback push, and MIDIProcessRequestCallback empties the queue and picks a handler
 * for each message; one whose handler isn't set is dropped.
 */
#include "ZUMidiQueue.h"

#include "ZULogging.h"

ZULockFreeQueue<TMIDIQueueMessage> MIDIqueue(192);

namespace {
MIDIQueueHandlers handlers;
}

void PutMidiData(ZUHardwareController* controller, int kind, int status, int channel, int data1, int data2,
                 int timeOffset, unsigned generation) {
    MIDIqueue.push(TMIDIQueueMessage{controller, kind, status, channel, data1, data2, timeOffset, generation});
}

void MIDINotifyCallback(void* user, int code) {
    // Other codes are ignored. The null controller leads to the branch that tests the kind.
    if (code == 4) PutMidiData(nullptr, kMIDISetupChanged, -1, -1, -1, -1, -1);
}

void setMIDIQueueHandlers(const MIDIQueueHandlers& newHandlers) {
    handlers = newHandlers;
}

void MIDIProcessRequestCallback(double) {
    TMIDIQueueMessage m;
    while (MIDIqueue.try_dequeue(m)) {
        if (m.controller) {
            // The controller may have gone while its message waited, so pointer and generation are
            // checked before the message is passed on.
            if (handlers.controllerIsLive && !handlers.controllerIsLive(m.controller, m.generation)) continue;
            if (handlers.controllerMessage)
                handlers.controllerMessage(m.controller, m.status, m.channel, m.data1, m.data2, m.timeOffset);
        } else if (m.kind == kMIDISetupChanged) {
            ZULOG("MIDI setup has changed");
            if (handlers.reinitializeAllConnectedControllers) handlers.reinitializeAllConnectedControllers(true);
        } else if (handlers.midiShortcuts) {
            handlers.midiShortcuts(nullptr, m.status, m.channel, m.data1, m.data2, m.timeOffset);
        }
    }
}
