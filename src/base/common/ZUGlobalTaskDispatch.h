#pragma once
// The process-wide task dispatcher: simple queues "main" and "GUI" (drained by the
// per-frame tick) and "audio", and the pools "idle", "low" and "normal".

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

    void syncQueueMainThread() { main_.execute(); }
    void syncQueueGUIThread() { gui_.execute(); }
    // Stops once; with finishPending, delayed and repeating pool work runs now and the
    // call waits until the pools are empty. The owner drains "main" and "GUI" first.
    void stopService(bool finishPending);
    bool isStopped() const { return stopped_.load(); }

    ZUDispatchQueueSimple& mainQueue() { return main_; }
    ZUDispatchQueueSimple& guiQueue() { return gui_; }
    ZUDispatchQueueSimple& audioQueue() { return audio_; }
    // Null once the service is stopped.
    ZUDispatchQueueThreadPool* idlePool() { return idle_.load(); }
    ZUDispatchQueueThreadPool* lowPool() { return low_.load(); }
    ZUDispatchQueueThreadPool* normalPool() { return normal_.load(); }

    // Runs fn on the main thread's next tick after delayUs (a "normal" worker waits).
    bool addMainThreadTask(ZUDispatchFunction fn, int64_t delayUs = 0);

    int getCoreCount() const { return cores_; }

private:
    int cores_;
    std::atomic<bool> stopped_{false};
    std::atomic<ZUDispatchQueueThreadPool*> idle_;
    std::atomic<ZUDispatchQueueThreadPool*> low_;
    std::atomic<ZUDispatchQueueThreadPool*> normal_;
    ZUDispatchQueueSimple main_{"main"};
    ZUDispatchQueueSimple gui_{"GUI"};
    ZUDispatchQueueSimple audio_{"audio"};
};
