// What the real program's deck shows when a load fails: a song whose download failed leaves no
// name of the song the deck held before, and the songs loaded after it are named as themselves;
// a file whose sound is noise after a valid header says so at once instead of loading as an
// empty deck.

#include "NoisyM4a.h"
#include "ProgramRun.h"
#include "ServiceProgram.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "base/common/ZUCurl.h"

#include <gtest/gtest.h>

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

constexpr const char* kArtist = "Oru Nima";
constexpr const char* kTitle = "Song Ninety";
constexpr const char* kNothingDecoded = "No sound could be decoded from the file.";

class ProgramDeckLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

// An MP3 tone with its artist and title in its tags.
std::string makeSong(const std::string& path) {
    EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=330:sample_rate=44100:duration=20", "-ac", "2", "-c:a",
                                          "libmp3lame", "-metadata", std::string("artist=") + kArtist, "-metadata",
                                          std::string("title=") + kTitle, path}))
        << path;
    return path;
}

bool deckHoldsPath(ProgramRun& program, int deck, const std::string& path) {
    const std::string prefix = "test: deck " + std::to_string(deck) + " ";
    const std::string held = "'" + path + "'";
    return waitFor(
        [&] {
            if (!program.runAndWait("probe deck " + std::to_string(deck), prefix)) return false;
            const std::string line = lastLine(program.log(), prefix);
            return line.size() > held.size() && line.compare(line.size() - held.size(), held.size(), held) == 0 &&
                   line.find(" of 0 '") == std::string::npos;
        },
        program.waitMs(60000));
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Deck A holds a song; a download then fails, and two songs asked for by their address load after
// it: the title line always names the song in the deck, or shows the failure.
TEST_F(ProgramDeckLoad, AFailedDownloadLeavesNoNameOfTheSongBeforeAndTheNextSongsAreNamed) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 5.0);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    const std::string song = makeSong(home.file("song-ninety.mp3"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    program.command("load 0 " + song);
    ASSERT_TRUE(waitFor([&] { return deckText(program, "deck_titlename", 0) == kTitle; }, program.waitMs(60000)))
        << deckText(program, "deck_titlename", 0) << "\n"
        << program.log();
    EXPECT_EQ(deckText(program, "deck_artistname", 0), kArtist);

    sim.control(HTTP_POST, "fault", "kind=status&status=500&path=/media/105.");
    program.command("load 0 pulselocker://song/105");
    const std::string failed = "Pulselocker error (HTTP 500)";
    ASSERT_TRUE(waitFor([&] { return deckText(program, "deck_titlename", 0) == failed; }, program.waitMs(60000)))
        << deckText(program, "deck_titlename", 0) << "\n"
        << program.log();
    EXPECT_EQ(deckText(program, "deck_artistname", 0), "");
    program.pause(1000);  // drawn at the next passes
    screenshot(program, "program_deck_download_failed.png");

    for (int id : {106, 95}) {
        SCOPED_TRACE(id);
        const std::string address = "pulselocker://song/" + std::to_string(id);
        program.command("load 0 " + address);
        ASSERT_TRUE(deckHoldsPath(program, 0, address)) << program.log();
        // The catalogue's titles end with the song's id.
        EXPECT_TRUE(waitFor([&] { return endsWith(deckText(program, "deck_titlename", 0), " " + std::to_string(id)); },
                            program.waitMs(10000)))
            << deckText(program, "deck_titlename", 0);
        const std::string artist = deckText(program, "deck_artistname", 0);
        EXPECT_FALSE(artist.empty());
        EXPECT_NE(artist, kArtist);
        program.pause(1000);
        screenshot(program, "program_deck_song_" + std::to_string(id) + ".png");
    }
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// An M4A whose sound is noise after its valid header (a broken download) decodes to a few stray
// frames: loading it says so on the deck at once, without a box, and the deck holds nothing.
TEST_F(ProgramDeckLoad, AFileThatDecodesToNoiseIsSaidAtOnce) {
    TempDir home;
    writeLibrary(dataFolder(home.path()), home.file("local.wav"));
    const std::string noisy = home.file("broken-download.m4a");
    ASSERT_TRUE(dravik::test::makeNoisyM4a(noisy, 60, 0.0, 1.0)) << "ffmpeg is needed";
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    const size_t from = program.log().size();
    program.command("load 1 " + noisy);
    const auto said = [&] { return deckText(program, "deck_titlename", 1) == kNothingDecoded; };
    EXPECT_TRUE(waitFor(said, program.waitMs(30000))) << deckText(program, "deck_titlename", 1) << "\n"
                                                      << program.log().substr(from);
    EXPECT_TRUE(program.runAndWait("probe deck 1", "test: deck 1 stopped at 0 of 0 ''")) << program.log().substr(from);
    program.pause(1000);
    screenshot(program, "program_deck_noise_after_header.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace
