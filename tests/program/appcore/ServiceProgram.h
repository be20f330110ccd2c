#pragma once
// What the tests of the program against the simulated streaming service share: the library an
// earlier run leaves, the requests the service saw, the browser's lines and the decks' texts.

#include "LibraryFile.h"
#include "ProgramRun.h"
#include "ServiceSimulator.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace dravik::test::service {

// A library of one local track, as an earlier run leaves it: the first start's add dialog
// (for an empty library) stays closed.
inline void writeLibrary(const std::string& data, const std::string& file) {
    std::filesystem::create_directories(data + "/Database");
    EXPECT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [&](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(file.c_str());
        track.tags[TagTitle] = ZUString("local");
    }));
}

// The program's leak options with the login window's web view allowed its script engine's heap,
// which it leaves to the end of the process.
inline ProgramRun::Environment webViewLeakOptions(TempDir& home) {
    const std::string suppressions = home.file("lsan.supp");
    writeTextFile(suppressions, readTextFile(std::string(DRAVIK_SOURCE_TREE) + "/tools/lsan.supp") +
                                    "leak:libjavascriptcoregtk-4.0.so\n");
    return {{"LSAN_OPTIONS", "suppressions=" + suppressions + ":print_suppressions=0"}};
}

// How many requests the service saw with this method and path.
inline int requestsTo(ServiceSimulator& sim, const std::string& method, const std::string& path) {
    int count = 0;
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        if (entry.textAt("method") == method && entry.textAt("path") == path) ++count;
    return count;
}

// How many requests the service saw that the test picks.
inline int requestsWhere(ServiceSimulator& sim, const std::function<bool(const pl::JSONNode&)>& picked) {
    int count = 0;
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        if (picked(entry)) ++count;
    return count;
}

// "GET /v1/songs/7" and the like, one line each: what a failing check shows.
inline std::string requestLines(ServiceSimulator& sim) {
    std::string lines;
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        lines += entry.textAt("method") + " " + entry.textAt("path") + "\n";
    return lines;
}

// The last line of the log that holds the text, from the text on.
inline std::string lastLine(const std::string& log, const std::string& text) {
    const size_t at = log.rfind(text);
    if (at == std::string::npos) return "";
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The answer of a probe, from its prefix on.
inline std::string probe(ProgramRun& program, const std::string& asked, const std::string& answer) {
    if (!program.runAndWait(asked, answer)) return "(no answer)";
    return lastLine(program.log(), answer);
}

// What a text of a deck shows, as the tick wrote it.
inline std::string deckText(ProgramRun& program, const std::string& action, int deck) {
    const std::string asked = "text " + action + " " + std::to_string(deck);
    const std::string answer = "test: " + asked + " '";
    if (!program.runAndWait("probe " + asked, answer)) return "(no answer)";
    const std::string line = lastLine(program.log(), answer);
    return line.substr(answer.size(), line.size() - answer.size() - 1);
}

inline std::string deckTitle(ProgramRun& program, int deck) {
    return deckText(program, "deck_songname", deck);
}

// Selects the browser line, trying once a second: lines of the service come through the
// browser's queue.
inline bool browseTo(ProgramRun& program, const std::string& line) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        program.command("browse " + line);
        if (program.waitForLog("test: browsed " + line, 1000)) return true;
    }
    return false;
}

// Chooses the table's menu entry once a second until the service sees the request: the row's
// offline state changes only when the previous command has finished.
inline bool chooseUntilRequested(ProgramRun& program, ServiceSimulator& sim, int command, const std::string& method,
                                 const std::string& path) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        // The table takes a newly shown list over on its next pass: the cursor goes with each try.
        program.command("cursor playlist -100");
        program.command("tablemenu playlist " + std::to_string(command));
        if (waitFor([&] { return requestsTo(sim, method, path) > 0; }, 1000)) return true;
    }
    return false;
}

}  // namespace dravik::test::service
