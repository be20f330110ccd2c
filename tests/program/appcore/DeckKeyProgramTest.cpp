// The real program's key label while a deck loads: a streamed song its host is slow to send keeps
// "Loading..." on the deck for seconds, and all that while the label names no key of the song the
// deck held before; the new song shows its own once it is open.

#include "ProgramRun.h"
#include "ServiceProgram.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/common/ZUCurl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::ServiceSimulator;
using dravik::test::storeSignedInUser;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;
using namespace dravik::test::service;

class ProgramDeckKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

// A key's name has a letter; a key shift alone ("=", "+1.00") has none.
bool namesAKey(const std::string& label) {
    return std::any_of(label.begin(), label.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

TEST_F(ProgramDeckKey, ALoadingDeckNamesNoKeyOfTheSongBefore) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 10);
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const auto key = [&] { return deckText(program, "deck_pitch_key_label", 0); };
    const auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };

    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(waitFor([&] { return endsWith(deckTitle(program, 0), " 8"); }, program.waitMs(60000)))
        << deckTitle(program, 0) << "\n"
        << program.log();
    ASSERT_TRUE(waitFor([&] { return namesAKey(key()); }, program.waitMs(60000))) << key();
    const std::string before = key();

    // The next song's host waits before it sends anything.
    sim.control(HTTP_POST, "fault", "kind=delay&seconds=20&path=/media/9.");
    program.command("load 0 pulselocker://song/9");
    ASSERT_TRUE(waitFor([&] { return deckTitle(program, 0).rfind("Loading...", 0) == 0; }, program.waitMs(30000)))
        << deckTitle(program, 0);
    EXPECT_FALSE(namesAKey(key())) << key() << " while loading; " << before << " before";
    program.pause(1000);  // on the screen a pass or two later
    screenshot(program, "program_deck_key_while_loading.png");
    ASSERT_EQ(deckTitle(program, 0).rfind("Loading...", 0), 0u) << "still loading: " << deckTitle(program, 0);
    EXPECT_FALSE(namesAKey(key())) << key() << " later while loading; " << before << " before";

    ASSERT_TRUE(waitFor([&] { return endsWith(deckTitle(program, 0), " 9"); }, program.waitMs(60000)))
        << deckTitle(program, 0);
    EXPECT_TRUE(waitFor([&] { return namesAKey(key()); }, program.waitMs(60000))) << "the new song's key: " << key();
    program.pause(1000);  // on the screen a pass or two later
    screenshot(program, "program_deck_key_loaded.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace
