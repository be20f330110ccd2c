#pragma once
// Questions a test or benchmark puts to the running program through its test commands, and
// the answers read back from its log.

#include "ProgramRun.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace dravik::test {

// Appends the command line and waits for the next log line that holds the answer text: the
// rest of that line, or "?" after timeoutMs.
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
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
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

}  // namespace dravik::test
