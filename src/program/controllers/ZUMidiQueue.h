#pragma once
// The MIDI queue: every incoming message travels as a fixed-size value from the MIDI
// backend's thread (many producers) to the tick on the controllers thread (the one
// consumer), which every message wakes. The tick dispatches through handlers the controller
// layer installs.

#include "base/common/ZULockFreeQueue.h"

class ZUHardwareController;

struct TMIDIQueueMessage {
    ZUHardwareController* controller = nullptr;  // null for a setup notice
    int kind = -1;                               // -1 MIDI message, -128 setup changed
    int status = -1;
    int channel = -1;
    int data1 = -1;
    int data2 = -1;
    int timeOffset = 0;       // ms from now to the packet's time stamp
    unsigned generation = 0;  // the controller's, to tell a closed one whose address was reused
};

constexpr int kMIDIMessage = -1;
constexpr int kMIDISetupChanged = -128;

void PutMidiData(ZUHardwareController* controller, int kind, int status, int channel, int data1, int data2,
                 int timeOffset, unsigned generation = 0);
// Called after every message queued, on the queuing thread; must not block. Null: none.
void setMidiQueueWake(void (*wake)());
// The setup-change callback handed to MIDI_init; only code 4 reaches the queue.
void MIDINotifyCallback(void* user, int code);

// Where the drained messages go; installed by the controller layer, all called in the tick.
struct MIDIQueueHandlers {
    // Handed to controllerIsLive and reinitialize: the layer that installed the handlers.
    void* context = nullptr;
    // The controller's handler of one message.
    void (*controllerMessage)(ZUHardwareController* controller, int status, int channel, int data1, int data2,
                              int timeOffset) = nullptr;
    // Runs work, which hands the controller a run of its messages, as one batch of its
    // script; null runs work directly.
    void (*controllerBatch)(ZUHardwareController* controller, void (*work)(void* data), void* data) = nullptr;
    // Whether the controller is still open (a re-initialisation earlier in the same drain
    // closes controllers whose messages are still queued); their messages are dropped.
    bool (*controllerIsLive)(void* context, ZUHardwareController* controller, unsigned generation) = nullptr;
    // The MIDI setup changed: every controller is opened again, with a MIDI rescan.
    void (*reinitialize)(void* context, bool rescan) = nullptr;
    // The MIDI shortcuts (user: the controller, null for a message of none).
    void (*midiShortcuts)(void* user, int status, int channel, int data1, int data2, int timeOffset) = nullptr;
};
void setMIDIQueueHandlers(const MIDIQueueHandlers& handlers);

// Called by the tick on every wake of the controllers thread; drains the queue.
void MIDIProcessRequestCallback(double frameTime);
// With no producer and no tick running (tests, the tick's own tests): whether the queue is
// empty, and dropping what it holds.
bool midiQueueEmpty();
void clearMidiQueue();
