/*
 * Owns three thread pools and three simple queues and shuts them down once. Delayed tick work
 * waits in the normal pool, the rest goes straight to the tick queue. stopService refuses new
 * tasks, waits for pending ones if asked, then deletes the pools.
 */
#include "base/common/ZUGlobalTaskDispatch.h"

#include "base/common/ZULogging.h"

ZUGlobalTaskDispatch& ZUGlobalTaskDispatch::getInstance() {
    static ZUGlobalTaskDispatch instance;
    return instance;
}

ZUGlobalTaskDispatch::ZUGlobalTaskDispatch() : cores_(getTotalLogicalCores()) {
    idle_ = new ZUDispatchQueueThreadPool(static_cast<unsigned long>(cores_), 2 * cores_, 0, "idle");
    low_ = new ZUDispatchQueueThreadPool(static_cast<unsigned long>(cores_), 2 * cores_, 1, "low");
    normal_ = new ZUDispatchQueueThreadPool(static_cast<unsigned long>(cores_), 2 * cores_, 3, "normal");
}

ZUGlobalTaskDispatch::~ZUGlobalTaskDispatch() {
    if (!stopped_.load()) {
        ZULOG("error: ZUGlobalTaskDispatch was not gracefully stopped, atempting cleanup");
        stopService(false);
    }
}

void ZUGlobalTaskDispatch::stopService(bool finishPending) {
    // exchange lets one caller through; a second returns at once, even while the first still
    // waits.
    if (stopped_.exchange(true)) return;
    ZUThread::sleep_ms(100);  // lets adders that already passed their checks finish

    tick_.disableAddTask();
    tickLate_.disableAddTask();
    audio_.disableAddTask();
    ZUDispatchQueueThreadPool* pools[] = {normal_.load(), low_.load(), idle_.load()};
    for (auto* pool : pools)
        pool->disableAddTask();

    if (finishPending) {
        for (auto* pool : pools)
            pool->removeAllDelayedOrRepeatingTasks();
        for (;;) {
            bool empty = true;
            // Idle, not just empty: a task a worker has taken but not begun would be lost
            // when the pool is deleted below.
            for (auto* pool : pools)
                empty = empty && pool->isIdle();
            if (empty) break;
            ZUThread::sleep_ms(50);
        }
    }
    // Null is in place before the delete starts, so a later normalPool() gets null and not a freed
    // pool.
    delete normal_.exchange(nullptr);
    delete low_.exchange(nullptr);
    delete idle_.exchange(nullptr);
}

bool ZUGlobalTaskDispatch::addTickTask(ZUDispatchFunction fn, int64_t delayUs) {
    // A delay of 999 us goes straight to the tick queue; from 1000 us on it needs the normal pool,
    // and gives false once that is gone.
    if (delayUs < 1000) return tick_.addTask(std::move(fn));
    ZUDispatchQueueThreadPool* pool = normal_.load();
    return pool && pool->addTask(std::move(fn), delayUs, {}, false, false, &tick_);
}
