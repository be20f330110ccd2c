// Damaged songs in the real program as a user meets them: a song whose second half is noise plays
// to its sound's end and its row says how much is lost; a song whose damaged packets claim seconds
// each loads as long as it says it is, and a second load asked meanwhile takes the deck (also while
// the first waits for a drive that does not answer); an AAC stream named .mp3 without a tag takes a
// new title from the tag editor, its sound untouched.

#include "AudioFixtures.h"
#include "HungDrive.h"
#include "NoisyM4a.h"
#include "ProgramProbes.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WavTagFixtures.h"
#include "base/common/ZUAudioKind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dravik::test::ask;
using dravik::test::HungDrive;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr int kRate = PacedAlsaCapture::kRate;
constexpr int kTagTitleField = 10077;  // the tag editor's title field

// Once start-up and its demo songs are done, the Library's rows; -1 when they did not come.
int rowsOnceStarted(ProgramRun& program) {
    if (!program.waitForLog("start-up's one-shot work done", kStartMs) ||
        !program.waitForLog("demo songs added to the library:", kStartMs))
        return -1;
    return dravik::test::tableRows(program, "playlist", 20000);
}

// Drops the folder on the track table; false when its rows did not come.
bool dropFolder(ProgramRun& program, const std::string& folder, int files) {
    const int before = rowsOnceStarted(program);
    if (before < 0) return false;
    program.command("drop playlist " + folder);
    return waitFor([&] { return dravik::test::tableRows(program, "playlist", 20000) == before + files; },
                   program.waitMs(60000));
}

// A row as the program holds it.
struct Row {
    int index = -1;
    std::string line, time;
    long lostMs = -1;
};

Row rowOf(ProgramRun& program, const std::string& path) {
    const int rows = dravik::test::tableRows(program, "playlist", 20000);
    for (int i = rows - 1; i >= 0; --i) {
        const std::string line = ask(program, "probe row playlist " + std::to_string(i),
                                     "test: table playlist row " + std::to_string(i) + " ", 20000);
        if (line.find("'" + path + "'") == std::string::npos) continue;
        Row row{i, line, "", -1};
        const size_t time = line.find(" time '");
        const size_t lost = line.find(" lost ");
        if (time != std::string::npos) row.time = line.substr(time + 7, line.find('\'', time + 7) - time - 7);
        if (lost != std::string::npos) row.lostMs = std::atol(line.c_str() + lost + 6);
        return row;
    }
    return {};
}

struct Deck {
    bool playing = false;
    long position = -1, length = -1;
    std::string file;
};

Deck deckState(ProgramRun& program, int deck) {
    const std::string answer =
        ask(program, "probe deck " + std::to_string(deck), "test: deck " + std::to_string(deck) + " ", 20000);
    Deck d;
    const size_t at = answer.find(" at "), of = answer.find(" of "), quote = answer.find('\'');
    if (at == std::string::npos || of == std::string::npos || quote == std::string::npos) return d;
    d.playing = answer.rfind("playing", 0) == 0;
    d.position = std::atol(answer.c_str() + at + 4);
    d.length = std::atol(answer.c_str() + of + 4);
    d.file = answer.substr(quote + 1, answer.rfind('\'') - quote - 1);
    return d;
}

void closeProgram(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(program.waitMs(60000)), 0) << program.log();
}

// Frames of the longest run in [from, to) whose left channel stays below the level.
size_t longestQuiet(const std::vector<float>& stereo, size_t from, size_t to, float level) {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to && 2 * i < stereo.size(); ++i) {
        run = std::fabs(stereo[2 * i]) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// "Half Good": an AAC song of 1:32 whose second half of coded audio is noise, added as a new user
// adds a folder. Once a deck has loaded it, the deck, its row and the library agree that it lasts
// as long as its sound (0:47) and the row says how much is lost; played from near its end, the
// master carries its sound up to the deck's stop, with no dead air behind it.
TEST(ProgramDamagedSong, ASongWhoseSecondHalfIsNoisePlaysToItsSoundsEndAndItsRowSaysHowMuchIsLost) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    fs::create_directories(music);
    const std::string song = music + "/Half Good.m4a";
    ASSERT_TRUE(dravik::test::makeNoisyM4a(song, 92, 0.52, 1.0)) << "ffmpeg is needed";
    PacedAlsaCapture capture(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(dropFolder(program, music, 1)) << program.log();
    EXPECT_EQ(rowOf(program, song).time, "01:32") << "what its header says, until it is decoded";

    program.command("slider crossfader -1 0");
    program.command("load 0 " + song);
    Row row;
    ASSERT_TRUE(waitFor(
        [&] {
            row = rowOf(program, song);
            return row.lostMs > 0;
        },
        program.waitMs(60000)))
        << row.line << "\n"
        << program.log();
    EXPECT_EQ(row.time, "00:47");
    EXPECT_NEAR(row.lostMs / 1000.0, 44.2, 0.7);
    const Deck loaded = deckState(program, 0);
    EXPECT_EQ(loaded.file, song);
    EXPECT_NEAR(loaded.length / double(kRate), 47.8, 0.7) << "the deck ends where the row says";
    program.command("cursor playlist -100");
    program.command("cursor playlist " + std::to_string(row.index));
    program.pause(1000);
    screenshot(program, "program_damaged_song_loaded.png");

    // From 40 s on: what the master carries until the deck stops at the song's end.
    program.command("slider deck_pos 0 " + std::to_string(40L * kRate / 100));
    ASSERT_TRUE(waitFor([&] { return deckState(program, 0).position >= 40L * kRate - kRate; }, program.waitMs(10000)));
    const size_t from = capture.frames();
    program.command("click deck_play_pause 0");
    ASSERT_TRUE(waitFor([&] { return deckState(program, 0).playing; }, program.waitMs(10000))) << program.log();
    Deck d;
    ASSERT_TRUE(waitFor(
        [&] {
            d = deckState(program, 0);
            return !d.playing;
        },
        program.waitMs(60000)))
        << "at " << d.position << " of " << d.length;
    const size_t to = capture.frames();
    const std::vector<float> played = capture.samples();
    EXPECT_LT(to - from, 15u * kRate) << "about 8 s of the song played, not the dead air of its damaged half";
    // The tone, heard from the start of the play to the deck's stop: no stretch of silence longer
    // than the time the play and the stop took to take effect.
    const size_t started = from + kRate / 2, stopped = to > kRate / 2 ? to - kRate / 2 : to;
    EXPECT_LT(longestQuiet(played, started, stopped, 0.01f), static_cast<size_t>(kRate / 2))
        << "frames " << from << " to " << to;
    screenshot(program, "program_damaged_song_played.png");
    closeProgram(program);
}

// An M4A of 60 s whose damaged start's packets each claim 2 s in its index: loaded, the deck holds
// the song's own length (its sound after the damage at its place), the row says how much is lost,
// and the close does not wait; a load asked while another is under way takes the deck.
TEST(ProgramDamagedSong, ASongWhosePacketsClaimSecondsLoadsAsItsOwnLengthAndASecondLoadTakesTheDeck) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    fs::create_directories(music);
    const std::string claims = music + "/claims.m4a", good = music + "/good.mp3";
    ASSERT_TRUE(dravik::test::makeNoisyM4a(claims, 60, 0.0, 0.4, 2.0, "96k")) << "ffmpeg is needed";
    ASSERT_TRUE(dravik::test::makeAudio(good, 44100, 2, 20.0, {"-c:a", "libmp3lame"}));
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(dropFolder(program, music, 2)) << program.log();

    program.command("load 1 " + claims);
    Row row;
    ASSERT_TRUE(waitFor(
        [&] {
            row = rowOf(program, claims);
            return row.lostMs > 0;
        },
        program.waitMs(60000)))
        << row.line << "\n"
        << program.log();
    EXPECT_NEAR(row.lostMs / 1000.0, 24, 0.7);
    EXPECT_EQ(row.time, "01:00");
    const Deck loaded = deckState(program, 1);
    EXPECT_EQ(loaded.file, claims);
    EXPECT_NEAR(loaded.length / double(kRate), 60, 0.7) << "not the hour its packets claim";
    program.pause(1000);
    screenshot(program, "program_damaged_claims_loaded.png");

    // Two loads one right after the other: the deck ends with the second.
    program.command("load 1 " + claims);
    program.command("load 1 " + good);
    EXPECT_TRUE(waitFor([&] { return deckState(program, 1).file == good; }, program.waitMs(60000))) << program.log();
    program.pause(2000);
    EXPECT_EQ(deckState(program, 1).file, good) << "and keeps it";
    closeProgram(program);
}

// The first load waits in a read of a drive that does not answer (of both kinds); a local song
// asked for meanwhile is taken at once: the deck names it as loading, and holds it once the drive
// answers, never the song of the held drive.
TEST(ProgramDamagedSong, ALoadAskedWhileTheDeckWaitsForAHeldDriveIsTakenNotDropped) {
    for (HungDrive::Kind kind : {HungDrive::Kind::GivesUpOnInterrupt, HungDrive::Kind::HoldsThroughKill}) {
        SCOPED_TRACE(kind == HungDrive::Kind::GivesUpOnInterrupt ? "gives up on an interrupt" : "holds through kill");
        TempDir home;
        TempDir files;
        const std::string backing = files.file("backing"), share = files.file("share"), music = files.file("music");
        for (const std::string& folder : {backing, share, music})
            fs::create_directories(folder);
        ASSERT_TRUE(dravik::test::makeAudio(backing + "/far.mp3", 44100, 2, 20.0, {"-c:a", "libmp3lame"}));
        const std::string local = music + "/near.mp3", far = share + "/far.mp3";
        ASSERT_TRUE(dravik::test::makeAudio(local, 44100, 2, 10.0, {"-c:a", "libmp3lame"}));
        HungDrive drive(backing, share, kind);
        if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(dropFolder(program, share, 1)) << program.log();

        drive.hang();
        program.command("load 0 " + far);
        ASSERT_TRUE(waitFor([&] { return drive.waiting() > 0; }, program.waitMs(60000))) << program.log();
        const size_t from = program.log().size();
        program.command("load 0 " + local);
        EXPECT_TRUE(program.waitForLog("gives way to '" + local + "'", program.waitMs(20000)))
            << program.log().substr(from);
        program.pause(1000);
        screenshot(program, kind == HungDrive::Kind::GivesUpOnInterrupt ? "program_second_load_while_held.png"
                                                                        : "program_second_load_while_held_kill.png");
        drive.release();
        EXPECT_TRUE(waitFor([&] { return deckState(program, 0).file == local; }, program.waitMs(60000)))
            << program.log().substr(from);
        program.pause(1000);
        EXPECT_EQ(deckState(program, 0).file, local);
        closeProgram(program);
    }
}

// An AAC stream named .mp3 without a tag: a new title typed into the tag editor reaches the file
// (an ID3v2 tag ahead of the stream), the row and what other programs read; the stream's bytes are
// as they were.
TEST(ProgramDamagedSong, AnAacStreamNamedMp3WithoutATagTakesATitleFromTheTagEditor) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    fs::create_directories(music);
    const std::string path = music + "/aac stream.mp3";
    ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 8.0, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}))
        << "ffmpeg is needed";
    const std::string stream = dravik::test::readTextFile(path);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(dropFolder(program, music, 1)) << program.log();
    const Row row = rowOf(program, path);
    ASSERT_GE(row.index, 0) << program.log();

    const std::string titleField = "probe control " + std::to_string(kTagTitleField);
    const std::string titleShown = "test: control " + std::to_string(kTagTitleField) + " ";
    program.command("cursor playlist -100");
    program.command("cursor playlist " + std::to_string(row.index));
    program.command("later tablemenu playlist 400");
    ASSERT_TRUE(waitFor([&] { return ask(program, titleField, titleShown, 2000) != "?"; }, program.waitMs(30000)))
        << program.log();
    program.command("type " + std::to_string(kTagTitleField) + " Named At Last");
    EXPECT_EQ(ask(program, titleField, titleShown, 2000), "'Named At Last'");
    screenshot(program, "program_aac_named_mp3_tag_editor.png");
    program.command("button Update");

    dravik::test::TagTexts probed;
    EXPECT_TRUE(waitFor(
        [&] {
            probed = dravik::test::probeTags(path);
            return probed["title"] == "Named At Last";
        },
        program.waitMs(30000)))
        << probed["title"] << "\n"
        << program.log();
    EXPECT_EQ(program.log().find("could not be written"), std::string::npos) << program.log();
    EXPECT_TRUE(waitFor([&] { return rowOf(program, path).line.find("'Named At Last'") != std::string::npos; },
                        program.waitMs(20000)));
    const std::string now = dravik::test::readTextFile(path);
    const int64_t start = adtsLengthOf(ZUString(path.c_str())).soundStart;
    EXPECT_EQ(now.compare(0, 3, "ID3"), 0);
    EXPECT_EQ(now.substr(static_cast<size_t>(start)), stream) << "the stream byte for byte";
    program.pause(1000);
    screenshot(program, "program_aac_named_mp3_retitled.png");
    closeProgram(program);
}

}  // namespace
