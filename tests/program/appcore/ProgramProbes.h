#pragma once
// Questions a test or benchmark puts to the running program through its test commands, and
// the answers read back from its log.

#include "ProgramRun.h"
#include "TestWait.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace dravik::test {

// Appends the command line and waits for the next log line that holds the answer text: the
// rest of that line, or "?" after timeoutMs (stretched as the program's waits are).
inline std::string ask(ProgramRun& program, const std::string& line, const std::string& answer, int timeoutMs) {
    auto answers = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(answer); at != std::string::npos; at = text.find(answer, at + 1))
            ++n;
        return n;
    };
    const size_t before = answers(program.log());
    program.command(line);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(program.waitMs(timeoutMs))) {
        const std::string text = program.log();
        if (answers(text) > before) {
            const size_t from = text.rfind(answer) + answer.size();
            return text.substr(from, text.find('\n', from) - from);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "?";
}

// The rows of the list a track table shows; -1 without an answer.
inline int tableRows(ProgramRun& program, const std::string& table, int timeoutMs) {
    const std::string rows = ask(program, "probe table " + table, "test: table " + table + " has ", timeoutMs);
    return rows == "?" ? -1 : std::atoi(rows.c_str());
}

// Whether a pop-up menu shows now; waits until it does (or does not) for timeoutMs, stretched.
inline bool waitForMenu(ProgramRun& program, bool shown, int timeoutMs = 30000) {
    const std::string wanted = shown ? "shown" : "none";
    return waitFor([&] { return ask(program, "probe menu", "test: menu ", timeoutMs) == wanted; },
                   program.waitMs(timeoutMs));
}

// Opens a control's pop-up menu as a click on it does (the menu's own loop then runs the
// commands) and waits until it shows.
inline bool openMenu(ProgramRun& program, const std::string& action, int deck, int timeoutMs = 30000) {
    program.command("menuclick " + action + " " + std::to_string(deck));
    return waitForMenu(program, true, timeoutMs);
}

// Chooses the item of a control's pop-up menu, then closes the menu with Escape as a user
// does; false when the menu did not show or did not go.
inline bool chooseFromMenu(ProgramRun& program, const std::string& action, int deck, const std::string& item,
                           int timeoutMs = 30000) {
    if (!openMenu(program, action, deck, timeoutMs)) return false;
    program.command("popup " + item);
    program.command("key Escape");
    return waitForMenu(program, false, timeoutMs);
}

}  // namespace dravik::test
