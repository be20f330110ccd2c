#pragma once
// The tick's own clock: the "controllers" thread. It sleeps at most kWakePeriod and is woken at
// once when a MIDI message is queued or a task is added to the "tick" or "tick late" queue, so a
// controller's message reaches its script, its handler and the engine without waiting for the
// drawing. Each wake runs tick(0) (the queues); every kFramePeriod of real time it runs
// tick(seconds since the last such run) instead (the queues and the frame's jobs: displays,
// meters, phases, automix, notifications), so what the tick counts in runs keeps its pace. Each
// run holds the skin lock shared, only tried (ZUNodeManager::runTick): while a skin load holds
// it the run is skipped and what it would do stays queued; the load wakes the clock as it lets
// go of the lock, so the skipped run comes at once.

#include <atomic>
#include <chrono>
#include <thread>

class ZUMidiQueue;
class ZUNodeManager;

class ZUTickClock {
public:
    static constexpr std::chrono::milliseconds kWakePeriod{4};
    static constexpr std::chrono::microseconds kFramePeriod{1000000 / 30};
    // A frame's step after a longer wait (a skin load held the lock): the time is not made up.
    static constexpr double kLongestFrameStep = 0.1;
    static constexpr const char* kThreadName = "controllers";
    // Above the workers, as the render thread: a controller is played live.
    static constexpr int kThreadLevel = 5;

    // Starts the thread and has the MIDI queue (if any; it outlives the clock) and the two
    // dispatch queues wake it.
    ZUTickClock(ZUNodeManager* manager, void (*tick)(float frameSeconds), ZUMidiQueue* midi = nullptr);
    // Stops the waking, then the thread, and joins it. Not on the thread itself.
    ~ZUTickClock();
    ZUTickClock(const ZUTickClock&) = delete;
    ZUTickClock& operator=(const ZUTickClock&) = delete;

    // Any thread: the thread runs its queues at once (or right after the run in progress).
    // Never blocks, takes no lock.
    static void wake();

private:
    void run();

    ZUNodeManager* manager;
    void (*tick)(float);
    ZUMidiQueue* midi;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
