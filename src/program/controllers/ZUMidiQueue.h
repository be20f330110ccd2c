#pragma once
// The MIDI queue: every incoming message travels as a fixed-size value from the MIDI
// backend's thread (many producers) to the tick on the controllers thread (the one
// consumer), which every message wakes. The tick dispatches through handlers the controller
// layer that owns the queue installs.

#include "base/common/ZULockFreeQueue.h"

#include <atomic>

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

// Where the drained messages go; installed by the controller layer, all called in the tick.
struct MIDIQueueHandlers {
    // Handed to controllerIsLive, reinitialize and midiShortcuts: the layer that installed the handlers.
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
    // The MIDI shortcuts, for a queued message of no controller.
    void (*midiShortcuts)(void* context, int status, int channel, int data1, int data2, int timeOffset) = nullptr;
};

// One queue per controller layer (ZUControllers::midiQueue()).
class ZUMidiQueue {
public:
    // What the queue holds before it grows.
    static constexpr int kInitialCapacity = 192;

    // Any thread: the MIDI backend's, or a setup notice.
    void put(ZUHardwareController* controller, int kind, int status, int channel, int data1, int data2, int timeOffset,
             unsigned generation = 0);
    // Called after every message queued, on the queuing thread; must not block. Null: none.
    void setWake(void (*wake)());
    // The setup-change callback handed to the MIDI ports (user: the queue); only code 4 is queued.
    static void notifyCallback(void* user, int code);

    // Set while no message is drained (the tick not running).
    void setHandlers(const MIDIQueueHandlers& handlers) { handlers_ = handlers; }
    // Called by the tick on every wake of the controllers thread; drains the queue.
    void drain();
    // Exact only with no producer and no tick running (tests).
    bool empty() const { return queue_.isEmpty_slow(); }

private:
    struct Run;
    bool live(const TMIDIQueueMessage& m) const;
    void deliver(const TMIDIQueueMessage& m) const;

    ZULockFreeQueue<TMIDIQueueMessage> queue_{kInitialCapacity};
    MIDIQueueHandlers handlers_;
    std::atomic<void (*)()> wake_{nullptr};
};
