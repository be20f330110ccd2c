#pragma once
// The process-wide task dispatcher: the simple queues "tick" and "tick late" (drained in that
// order by the tick on the controllers thread, and once more by the main thread at shut-down
// after the tick stopped), "audio" (drained by nobody yet), and the pools "idle", "low" and
// "normal".

#include "base/common/ZUDispatchQueue.h"

#include <atomic>

class ZUGlobalTaskDispatch {
public:
    static ZUGlobalTaskDispatch& getInstance();

    // Public so tests can run a dispatcher of their own; the program uses getInstance.
    ZUGlobalTaskDispatch();
    ~ZUGlobalTaskDispatch();
    ZUGlobalTaskDispatch(const ZUGlobalTaskDispatch&) = delete;
    ZUGlobalTaskDispatch& operator=(const ZUGlobalTaskDispatch&) = delete;

    // The queues' owner only: the tick, or shut-down once the tick has stopped.
    void drainTickQueue() { tick_.execute(); }
    void drainTickLateQueue() { tickLate_.execute(); }
    // Stops once; with finishPending, delayed and repeating pool work runs now and the
    // call waits until the pools are empty. The owner drains "tick" and "tick late" first.
    void stopService(bool finishPending);
    bool isStopped() const { return stopped_.load(); }

    ZUDispatchQueueSimple& tickQueue() { return tick_; }
    ZUDispatchQueueSimple& tickLateQueue() { return tickLate_; }
    ZUDispatchQueueSimple& audioQueue() { return audio_; }
    // Null once the service is stopped.
    ZUDispatchQueueThreadPool* idlePool() { return idle_.load(); }
    ZUDispatchQueueThreadPool* lowPool() { return low_.load(); }
    ZUDispatchQueueThreadPool* normalPool() { return normal_.load(); }

    // Runs fn in the tick (the controllers thread) after delayUs (a "normal" worker waits).
    bool addTickTask(ZUDispatchFunction fn, int64_t delayUs = 0);

    int getCoreCount() const { return cores_; }

private:
    int cores_;
    std::atomic<bool> stopped_{false};
    std::atomic<ZUDispatchQueueThreadPool*> idle_;
    std::atomic<ZUDispatchQueueThreadPool*> low_;
    std::atomic<ZUDispatchQueueThreadPool*> normal_;
    ZUDispatchQueueSimple tick_{"tick"};
    ZUDispatchQueueSimple tickLate_{"tick late"};
    ZUDispatchQueueSimple audio_{"audio"};
};
