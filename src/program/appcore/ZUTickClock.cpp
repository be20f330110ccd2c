#include "program/appcore/ZUTickClock.h"

#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZUThread.h"
#include "program/controllers/ZUMidiQueue.h"
#include "skin/gui/ZUNodeManager.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <semaphore.h>

namespace {

using Clock = std::chrono::steady_clock;

// Lives as long as the process: a producer that read the wake just before shut-down removed it
// still posts to a valid semaphore. Posts made during a run are kept, so the next wait ends at once.
sem_t& wakeSemaphore() {
    static sem_t* semaphore = [] {
        auto* s = new sem_t;
        sem_init(s, 0, 0);
        return s;
    }();
    return *semaphore;
}

// True when woken before the deadline. Every wake raised until now is taken.
bool waitUntil(Clock::time_point deadline) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const timespec until{static_cast<time_t>(seconds.count()), static_cast<long>((sinceEpoch - seconds).count())};
    sem_t& s = wakeSemaphore();
    bool woken = false;
    for (;;) {
        if (sem_clockwait(&s, CLOCK_MONOTONIC, &until) == 0) {
            woken = true;
            break;
        }
        if (errno == ETIMEDOUT) break;
    }
    while (sem_trywait(&s) == 0) {
    }
    return woken;
}

}  // namespace

ZUTickClock::ZUTickClock(ZUNodeManager* manager, void (*tick)(float), ZUMidiQueue* midi)
    : manager(manager), tick(tick), midi(midi) {
    thread = std::thread(&ZUTickClock::run, this);
    if (midi) midi->setWake(&ZUTickClock::wake);
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.tickQueue().setWake(&ZUTickClock::wake);
    dispatch.tickLateQueue().setWake(&ZUTickClock::wake);
}

ZUTickClock::~ZUTickClock() {
    if (midi) midi->setWake(nullptr);
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.tickQueue().setWake(nullptr);
    dispatch.tickLateQueue().setWake(nullptr);
    stopping.store(true);
    wake();
    if (thread.joinable()) thread.join();
}

void ZUTickClock::wake() {
    sem_post(&wakeSemaphore());
}

void ZUTickClock::run() {
    setThreadName(kThreadName);
    setThreadPriority_internal(kThreadLevel);
    Clock::time_point lastFrame = Clock::now();
    Clock::time_point nextFrame = lastFrame + kFramePeriod;
    while (!stopping.load()) {
        waitUntil(std::min(Clock::now() + kWakePeriod, nextFrame));
        if (stopping.load()) break;
        const Clock::time_point now = Clock::now();
        if (now < nextFrame) {
            manager->runTick(tick, 0, &ZUTickClock::wake);
            continue;
        }
        const double step = std::chrono::duration<double>(now - lastFrame).count();
        const float dt = static_cast<float>(std::min(step, kLongestFrameStep));
        if (!manager->runTick(tick, dt, &ZUTickClock::wake)) continue;
        lastFrame = now;
        // On the schedule, so that a late wake does not slow the pace; after a long wait
        // (a skin load) the schedule starts again from now.
        nextFrame += kFramePeriod;
        if (nextFrame <= now) nextFrame = now + kFramePeriod;
    }
}
