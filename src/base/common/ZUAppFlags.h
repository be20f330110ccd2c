#pragma once
// How this run of the program was started and how far its start-up or shut-down got. The
// program owns the one set (appObjects().flags), written by start-up and shut-down; the
// settings read it through their links (version text, the video window's setting).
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
