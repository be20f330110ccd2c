#pragma once
// How this run of the program was started and how far its start-up or shut-down got: one
// set for the process, written by start-up and shut-down, read by every layer (the settings'
// version text, the handlers' About text, the video window's setting).
//
// Threads: atomics, written on the main thread, read on any.

#include <atomic>

struct ZUAppFlags {
    std::atomic<bool> isFirstRun{false};
    // Started with the argument "runFromIDE".
    std::atomic<bool> runFromIDE{false};
    // Start-up finished; the per-frame tick runs.
    std::atomic<bool> appCompletelyLoaded{false};
    // The library file is read and its lists are made (start-up reads it while the skin runs).
    std::atomic<bool> libraryReady{false};
    std::atomic<bool> deinitStarted{false};
    // Seconds of frame time since start-up finished; -1 once the one-shot work is done.
    std::atomic<float> addNewTracksTimer{-1.0f};
};

inline ZUAppFlags& appFlags() {
    static ZUAppFlags flags;
    return flags;
}
