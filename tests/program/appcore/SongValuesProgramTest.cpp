// What the real program keeps of a song of its own as it is loaded again and again, over starts,
// and when the file at its path is another encoding of it: the gain its analysis found, whatever
// a load does to the deck's controls; the rating, hot cue, loop, comment and play count the user
// gave it, however the new file is found.

#include "DamagedAudio.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "media/codecs/ZUAudioPrint.h"
#include "media/tags/ZUTag.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::readLibrary;
using dravik::test::SavedLibrary;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr int kSeconds = 20;

// 1 kHz clicks at 120 BPM of that peak, kSeconds long, with a title.
std::string makeClicks(const std::string& path, double peak, const std::vector<std::string>& codec,
                       const std::string& title) {
    char level[16];
    std::snprintf(level, sizeof level, "%.3f", peak);
    const std::string click = std::string(level) + "*sin(2*PI*1000*t)*lt(mod(t\\,0.5)\\,0.01)";
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "aevalsrc=exprs=" + click + "|" + click + ":s=44100:d=" + std::to_string(kSeconds)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-metadata", "title=" + title});
    args.push_back(path);
    EXPECT_TRUE(dravik::test::runProgram(args)) << path;
    return path;
}

// The comment written into the file's tags, as the program's tag editor writes it.
void comment(const std::string& path, const char* text) {
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str()))) << path;
    tag.setField(TagComment, ZUString(text));
    ASSERT_TRUE(tag.save()) << path;
}

const std::vector<std::string> kWav = {"-c:a", "pcm_s16le"};
const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "192k"};

// The song decoded and encoded again at another rate, as a fresh download of it is: its title
// only.
void reencode(const std::string& song, const std::string& to, const std::string& title) {
    EXPECT_TRUE(
        dravik::test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", song, "-map_metadata", "-1",
                                  "-metadata", "title=" + title, "-c:a", "libmp3lame", "-b:a", "128k", to}))
        << to;
}

// The number of lines of the log after `from` that hold every part.
int linesWith(const std::string& log, size_t from, std::initializer_list<std::string> parts) {
    int n = 0;
    for (size_t start = from; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        n += all ? 1 : 0;
        start = end + 1;
    }
    return n;
}

bool waitForLines(ProgramRun& program, size_t from, std::initializer_list<std::string> parts, int count = 1) {
    return dravik::test::waitFor([&] { return linesWith(program.log(), from, parts) >= count; },
                                 program.waitMs(120000));
}

// The library line of a deck's analysis of the file, with its gain.
bool waitForAnalysis(ProgramRun& program, size_t from, const std::string& path) {
    return waitForLines(program, from, {"playedInThisSession=0, pgainValid=1", "fn='" + path + "'"});
}

// The library line of the tick that took the file's opened track: the deck takes another load.
bool waitForOpened(ProgramRun& program, size_t from, const std::string& path) {
    return waitForLines(program, from, {"playedInThisSession=1", "fn='" + path + "'"});
}

bool started(ProgramRun& program) {
    return program.waitForLog("start-up's one-shot work done", kStartMs);
}

// Once started, the folder dropped on the Library and its songs added.
bool added(ProgramRun& program, const std::string& folder, int songs) {
    if (!started(program)) return false;
    const size_t from = program.log().size();
    program.command("drop playlist " + folder);
    return waitForLines(program, from, {"files added to the library: " + std::to_string(songs) + " new"});
}

void closeProgram(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

void saveSettings(const std::string& data, const std::map<std::string, int>& values) {
    const std::string path = data + "/Settings/preferences.xml";
    ZUPreferences settings(path.c_str(), nullptr);
    settings.loadAll();
    for (const auto& [key, value] : values)
        settings.setValue(key.c_str(), value, 0, false, false);
    ASSERT_TRUE(settings.saveAll());
}

// The dB a gain knob's text shows ("'10.9 dB'"); NaN for another text.
double shownDb(const std::string& text) {
    double dB = 0;
    return std::sscanf(text.c_str(), "'%lf dB'", &dB) == 1 ? dB : std::nan("");
}

// A loud and a quiet song analysed in a first start, then loaded onto both decks in turn in two
// more starts, the last with the gain the track brings applied: each keeps the gain its analysis
// found, and the deck's gain knob shows that gain (plus the knob's 7.5 dB) where it is applied.
TEST(ProgramSongValues, ALoudAndAQuietSongKeepTheirGainThroughLoadsAndStarts) {
    TempDir home;
    TempDir files;
    const std::string data = dataFolder(home.path());
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string loud = makeClicks(music + "/loud.wav", 0.95, kWav, "Loud");
    const std::string quiet = makeClicks(music + "/quiet.wav", 0.3, kWav, "Quiet");
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(added(program, music, 2)) << program.log();
        program.command("load 0 " + loud);
        program.command("load 1 " + quiet);
        EXPECT_TRUE(waitForAnalysis(program, 0, loud)) << program.log();
        EXPECT_TRUE(waitForAnalysis(program, 0, quiet)) << program.log();
        closeProgram(program);
    }
    const SavedLibrary analysed = readLibrary(data);
    ASSERT_TRUE(analysed.records.count(loud) && analysed.records.count(quiet));
    const float loudGain = analysed.records.at(loud).gain, quietGain = analysed.records.at(quiet).gain;
    ASSERT_TRUE(analysed.records.at(loud).gainValid && analysed.records.at(quiet).gainValid);
    EXPECT_LT(loudGain, quietGain - 5) << "the quiet song needs the more gain";

    for (const bool autoGain : {false, true}) {
        SCOPED_TRACE(autoGain ? "with the gain applied" : "as the program starts");
        if (autoGain) saveSettings(data, {{"UseAutoGain", 1}});
        {
            ProgramRun program(home.path(), screen);
            ASSERT_TRUE(started(program)) << program.log();
            program.command("load 0 " + loud);
            program.command("load 1 " + quiet);
            EXPECT_TRUE(waitForOpened(program, 0, loud) && waitForOpened(program, 0, quiet)) << program.log();
            if (autoGain) {
                EXPECT_TRUE(waitForLines(program, 0, {"loaded autoGain"}, 2)) << program.log();
                program.pause(1000);  // the knobs are drawn
                screenshot(program, "program_songs_keep_their_gain_applied.png");
                // The knob stands at the gain plus its 7.5 dB, in steps of a tenth; the mixer's reading of it
                // may be a few hundredths off.
                for (const auto& [deck, gain] : {std::pair{0, loudGain}, std::pair{1, quietGain}}) {
                    const std::string deckText = "deck_gain_val " + std::to_string(deck);
                    EXPECT_NEAR(shownDb(dravik::test::ask(program, "probe text " + deckText,
                                                          "test: text " + deckText + " ", 20000)),
                                gain + 7.5, 0.2)
                        << deckText;
                }
            }
            const size_t from = program.log().size();
            program.command("load 0 " + quiet);
            program.command("load 1 " + loud);
            EXPECT_TRUE(waitForOpened(program, from, loud) && waitForOpened(program, from, quiet))
                << program.log().substr(from);
            EXPECT_EQ(linesWith(program.log(), 0, {"loaded OK full stripe"}), 4) << "no analysis again";
            closeProgram(program);
        }
        const SavedLibrary saved = readLibrary(data);
        EXPECT_NEAR(saved.records.at(loud).gain, loudGain, 0.001f);
        EXPECT_NEAR(saved.records.at(quiet).gain, quietGain, 0.001f);
        EXPECT_TRUE(saved.records.at(loud).gainValid && saved.records.at(quiet).gainValid);
    }
}

// A rated song with a hot cue, a loop, a comment and plays (a library the user built), analysed on
// a deck; the same music re-encoded then comes at its path in three ways: saved over it while it
// plays; saved over it while it cannot be read (mode 000, as a copy tool leaves it for a moment),
// marked at a drop, then readable with the same stamp; damaged (a broken download), marked at a
// drop, then replaced by a fresh download. Each is loaded again: the one rule for all three keeps
// what the user gave the song and finds again what came from the old audio.
TEST(ProgramSongValues, TheSameMusicReEncodedOverARatedSongKeepsTheUsersDataHoweverItComes) {
    namespace fs = std::filesystem;
    TempDir home;
    TempDir files;
    const std::string data = dataFolder(home.path());
    const std::string music = files.file("music");
    fs::create_directories(music);
    const std::vector<std::string> songs = {music + "/readable.mp3", music + "/unreadable.mp3", music + "/damaged.mp3"};
    const std::vector<std::string> titles = {"Readable", "Unreadable", "Damaged"};
    std::vector<std::string> encodings;
    for (size_t i = 0; i < songs.size(); i++) {
        makeClicks(songs[i], 0.8, kMp3, titles[i]);
        comment(songs[i], "warm-up");
        encodings.push_back(files.file(titles[i] + "-again.mp3"));
        reencode(songs[i], encodings.back(), titles[i]);
    }
    constexpr float kRating = 4;
    constexpr int kPlays = 2;
    constexpr int kCueFrame = 10 * 44100;
    fs::create_directories(data + "/Database");
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", static_cast<int>(songs.size()),
                                           [&](int i, TZUDatabaseTrack& t) {
                                               t.tags[TagFileName] = ZUString(songs[i].c_str());
                                               t.tags[TagTitle] = ZUString(titles[i].c_str());
                                               t.rating = kRating;
                                               t.playCount = kPlays;
                                               t.cuePoints[0] = kCueFrame;
                                               t.savedLoops[0][0] = 44100;
                                               t.savedLoops[0][1] = 88200;
                                           }));
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    std::vector<uint64_t> printsBefore;
    {
        ProgramRun program(home.path(), screen, {dravik::test::kFileRightsHold});
        ASSERT_TRUE(started(program)) << program.log();
        for (const std::string& song : songs) {
            const size_t from = program.log().size();
            program.command("load 0 " + song);
            ASSERT_TRUE(waitForAnalysis(program, from, song)) << program.log().substr(from);
        }
        program.command("load 0 ---$");  // the last song closes
        EXPECT_TRUE(waitForLines(program, 0, {"saveDetailsToDatabase: 'Damaged'"})) << program.log();

        for (const std::string& song : songs)
            printsBefore.push_back(audioPrintOf(ZUString(song.c_str())));
        // Saved over while it plays.
        fs::copy_file(encodings[0], songs[0] + ".part");
        fs::rename(songs[0] + ".part", songs[0]);
        // Saved over while it cannot be read.
        fs::copy_file(encodings[1], songs[1] + ".part");
        fs::permissions(songs[1] + ".part", fs::perms::none);
        fs::rename(songs[1] + ".part", songs[1]);
        // Damaged.
        for (const auto& format : dravik::test::audioFormats())
            if (std::string(format.ext) == "mp3") dravik::test::damageAudio(songs[2], format);
        size_t from = program.log().size();
        program.command("drop playlist " + music);
        EXPECT_TRUE(waitForLines(program, from,
                                 {"files added to the library: 0 new, 3 known (3 of them read again), 2 cannot"}))
            << program.log().substr(from);
        // Readable again with the stamp it was marked with; the damaged one replaced.
        fs::permissions(
            songs[1], fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::copy_file(encodings[2], songs[2] + ".part");
        fs::rename(songs[2] + ".part", songs[2]);

        from = program.log().size();
        for (const std::string& song : songs) {
            program.command("load 0 " + song);
            EXPECT_TRUE(waitForAnalysis(program, from, song)) << program.log().substr(from);
        }
        for (const std::string& song : {songs[1], songs[2]})
            EXPECT_EQ(linesWith(program.log(), from, {"'" + song + "' plays now: its mark is gone"}), 1) << song;
        // One rule, one line for each: its analysis of the old audio goes.
        for (const std::string& song : songs)
            EXPECT_GE(linesWith(program.log(), 0,
                                {"the audio of '" + song + "' is not what its tempo and grid were found in"}),
                      1)
                << song;
        program.pause(1000);  // the rows and the deck are drawn again
        screenshot(program, "program_reencoded_songs_keep_the_users_data.png");
        closeProgram(program);
    }
    const SavedLibrary saved = readLibrary(data);
    for (size_t i = 0; i < songs.size(); i++) {
        SCOPED_TRACE(songs[i]);
        ASSERT_TRUE(saved.records.count(songs[i]));
        const TZUDatabaseTrack& t = saved.records.at(songs[i]);
        EXPECT_TRUE(t.unreadable.isEmpty());
        EXPECT_EQ(t.tags[TagTitle].toStdString(), titles[i]);
        EXPECT_FLOAT_EQ(t.rating, kRating);
        EXPECT_EQ(t.playCount, kPlays + 2) << "played at both loads";
        EXPECT_EQ(t.tags[TagComment].toStdString(), "warm-up");
        EXPECT_EQ(t.cuePoints[0], kCueFrame) << "the hot cue";
        EXPECT_EQ(t.savedLoops[0][0], 44100);
        EXPECT_EQ(t.savedLoops[0][1], 88200);
        // Found again in the audio now at the path.
        EXPECT_NE(t.fileStamp.audioPrint, printsBefore[i]);
        EXPECT_EQ(t.fileStamp.audioPrint, audioPrintOf(ZUString(songs[i].c_str())));
        EXPECT_NEAR(t.tempo, 120.0f, 1.0f);
        EXPECT_TRUE(t.gainValid);
        EXPECT_NEAR(t.lengthMs, kSeconds * 1000, 100);
        EXPECT_FALSE(t.stripeName.isEmpty());
    }
}

}  // namespace
