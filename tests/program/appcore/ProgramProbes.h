#pragma once
// Questions a test or benchmark puts to the running program through its test commands, and
// the answers read back from its log.

#include "ProgramRun.h"
#include "TestWait.h"
#include "base/actions_dj/ActionVocabulary.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// What the sampler pads' names show once the skin has them, "?" for a pad that did not answer.
inline std::vector<std::string> padNames(ProgramRun& program) {
    std::vector<std::string> names;
    for (int pad = 0; pad < 8; ++pad) {
        const std::string action = GetActionName(GetActionIndex("sampler1_name") + pad);
        const std::string answer = ask(program, "probe text " + action + " -1", "test: text " + action + " -1 ", 20000);
        names.push_back(answer.size() >= 2 ? answer.substr(1, answer.size() - 2) : "?");
    }
    return names;
}

// The rows of the list a track table shows; -1 without an answer. A table is given its list
// only once the skin is up, so a probe that finds none yet is put again until timeoutMs.
inline int tableRows(ProgramRun& program, const std::string& table, int timeoutMs) {
    static const std::string kRows = "has ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(program.waitMs(timeoutMs));
    do {
        // Both answers, "table T has N rows" and "no track table T with a list", hold this.
        const std::string answer = ask(program, "probe table " + table, "table " + table + " ", timeoutMs);
        if (answer.compare(0, kRows.size(), kRows) == 0) return std::atoi(answer.c_str() + kRows.size());
        if (answer == "?") return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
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

// Near-white pixels an open pop-up menu may add to the picture and still count as dark: its
// light text and a highlighted row add a few thousand, a light menu of a few rows some 40,000.
constexpr int kDarkMenuWhitePixels = 12000;

// Chooses the item of a control's pop-up menu, then closes the menu with Escape as a user
// does; false when the menu did not show or did not go.
inline bool chooseFromMenu(ProgramRun& program, const std::string& action, int deck, const std::string& item,
                           int timeoutMs = 30000) {
    if (!openMenu(program, action, deck, timeoutMs)) return false;
    program.command("popup " + item);
    program.command("key Escape");
    return waitForMenu(program, false, timeoutMs);
}

// The remaining-tasks texts in the order they showed, from the log's character `from` on: a
// test run's tick logs every change of that text, however briefly it showed.
inline std::vector<std::string> backgroundTexts(const std::string& log, size_t from = 0) {
    static const std::string kLine = "test: background text '";
    std::vector<std::string> texts;
    for (size_t at = log.find(kLine, from); at != std::string::npos; at = log.find(kLine, at + 1)) {
        const size_t begin = at + kLine.size(), end = log.find("'\n", begin);
        if (end == std::string::npos) break;
        texts.push_back(log.substr(begin, end - begin));
    }
    return texts;
}

// Waits until a remaining-tasks text logged from the log's character `from` on holds for
// `wanted`; that text, or "?" after timeoutMs (stretched as the program's waits are).
template <typename Pred>
std::string waitForBackgroundText(ProgramRun& program, size_t from, Pred wanted, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    do {
        for (const std::string& text : backgroundTexts(program.log(), from))
            if (wanted(text)) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(program.waitMs(timeoutMs)));
    return "?";
}

}  // namespace dravik::test
