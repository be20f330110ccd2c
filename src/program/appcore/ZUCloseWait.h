#pragma once
// The close's waits for threads that a file on a drive that does not answer may hold (a deck's
// streaming, the analysis, the sweep of tag-save copies): a read of such a file returns only when
// the drive answers, and a thread in it cannot be stopped. Each wait runs on a thread of its own;
// after a moment a window names the file the close waits for and offers "Quit Now", after which
// the close saves what it can without the held threads and the process ends without joining
// them.
//
// Thread: main thread, inside the close.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ZUCloseWait {
public:
    // How long a step may take before the window says what it waits for.
    static constexpr std::chrono::milliseconds kMoment{1500};

    // Runs step (a join, a stop that waits) on the "closeWait" thread and waits for it; holding
    // (called on the main thread, while the step runs) names the file the step waits for, or ""
    // when it knows none. True when the step ended. False when the user chose "Quit Now", now or
    // at an earlier step (a later step then gets only the moment): the step is left running.
    bool run(const char* name, std::function<void()> step, const std::function<std::string()>& holding);
    // The user chose to quit without waiting: the close must not join or delete what a step
    // left running, and the process ends with the close (endProcessIfAbandoned).
    bool abandoned() const { return abandoned_; }
    // Ends the process at once with that status when a step was left running. A thread that a
    // drive holds in the kernel keeps the process until the drive answers, even through a kill:
    // the windows go first (the connection to the X server is cut), and the lock file says what
    // the process waits for, for a start meanwhile.
    void endProcessIfAbandoned(int status) const;

private:
    bool abandoned_ = false;
    // What the steps left running wait for, as their windows named it last.
    std::vector<std::string> leftWaitingFor_;
};

// The window's text for a step that waits for the file at `path` ("" when unknown).
std::string closeWaitText(const std::string& path);
