// The real program adding a folder of 1,000 tagged files dropped on its track table: every file
// arrives once, the remaining-tasks text counts them while they come and clears afterwards,
// and the library the program saves holds for each file what the library reads from it; a
// folder dropped again lists none of its songs twice, nor does a link to it; songs another
// program changed are read again when dropped again; songs added are saved while the program
// runs, so a kill -9 after an addition keeps them; another song saved under a known song's name
// is read again and analysed for itself, and a bind mount of a known folder brings nothing new.

#include "BindMount.h"
#include "DamagedAudio.h"
#include "HeldOpens.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TaggedFolder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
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

constexpr int kFiles = 1000;

std::string progressText(ProgramRun& program) {
    return dravik::test::ask(program, "probe text background_tasks_remaining -1",
                             "test: text background_tasks_remaining -1 ", 20000);
}

// Waits for start-up and its demo songs; the Library's rows then, or -1 when they did not come.
int rowsOnceStarted(ProgramRun& program) {
    if (!program.waitForLog("start-up's one-shot work done", kStartMs) ||
        !program.waitForLog("demo songs added to the library:", kStartMs))
        return -1;
    return dravik::test::tableRows(program, "playlist", 20000);
}

// What adding a file stores, as the library reads it from the file itself; the time added
// aside. Tempo and key texts are left to the analysis, which may have run meanwhile.
void expectSameRecord(const TZUDatabaseTrack& stored, const std::string& file) {
    ZUTag tag;
    TZUDatabaseTrack expected;
    ASSERT_TRUE(ZUDatabase::fillTrackDetails(ZUString(file.c_str()), &expected, &tag)) << file;
    for (int field : {TagArtist, TagTitle, TagTime, TagGenre, TagComment, TagAlbum, TagTrack, TagYear, TagFileName})
        EXPECT_EQ(stored.tags[field].toStdString(), expected.tags[field].toStdString()) << file << " tag " << field;
    EXPECT_EQ(stored.genreIds[0], expected.genreIds[0]) << file;
    EXPECT_EQ(stored.mediaType, expected.mediaType) << file;
    EXPECT_EQ(stored.lengthMs, expected.lengthMs) << file;
    EXPECT_EQ(stored.size, expected.size) << file;
    EXPECT_EQ(stored.bitRate, expected.bitRate) << file;
    EXPECT_EQ(stored.sampleRate, expected.sampleRate) << file;
    EXPECT_EQ(stored.channels, expected.channels) << file;
    EXPECT_GT(stored.timeAdded, 0) << file;
}

TEST(ProgramImport, AThousandTaggedFilesDroppedAsAFolderAreListedOnceWithTheirProgressShown) {
    TempDir home;
    TempDir files;
    // Short songs: reading their tags is the same work as for long ones.
    const std::string music = dravik::test::makeTaggedFolder(files.path(), kFiles, 1.0);
    ASSERT_FALSE(music.empty()) << "ffmpeg is needed";
    int before = 0;
    {
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        const std::string gate = home.file("add-gate");
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_ADD_GATE", gate}});
        before = rowsOnceStarted(program);
        ASSERT_GE(before, 0) << program.log();
        EXPECT_EQ(progressText(program), "''") << "nothing is being added yet";

        // The addition holds after its first batch while the gate stands, so that its progress
        // is seen on the screen; the tick logs every text it shows, however briefly.
        dravik::test::writeTextFile(gate, "");
        const size_t from = program.log().size();
        program.command("drop playlist " + music);
        const std::string held = "Adding files: 64 of " + std::to_string(kFiles);
        ASSERT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& t) { return t == held; }, 120000),
                  held)
            << program.log().substr(from);
        // The node's caption follows at the next skin pass.
        EXPECT_TRUE(
            dravik::test::waitFor([&] { return progressText(program) == "'" + held + "'"; }, program.waitMs(20000)))
            << "the text node shows it";
        program.pause(1000);  // the screen follows within a pass or two
        screenshot(program, "program_import_progress.png");
        const auto start = std::chrono::steady_clock::now();
        std::filesystem::remove(gate);
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [](const std::string& t) { return t.empty(); }, 180000),
                  "")
            << "the text clears once the last batch is in";
        std::printf("1,000 files listed in %.1f s after the first batch\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Each text counts the files done of the folder's files found so far: the found count
        // grows while the folder is listed, and neither count goes back.
        const std::vector<std::string> texts = dravik::test::backgroundTexts(program.log(), from);
        std::string shown;
        for (const std::string& t : texts)
            shown += "'" + t + "' ";
        int lastDone = 0, lastFound = 0;
        for (const std::string& t : texts) {
            if (t.empty()) break;
            int done = -1, found = -1;
            ASSERT_EQ(std::sscanf(t.c_str(), "Adding files: %d of %d", &done, &found), 2) << shown;
            EXPECT_LE(done, found) << shown;
            EXPECT_GT(found, 0) << shown;
            EXPECT_LE(found, kFiles) << shown;
            EXPECT_GE(done, lastDone) << shown;
            EXPECT_GE(found, lastFound) << shown;
            lastDone = done;
            lastFound = found;
        }
        EXPECT_EQ(texts.back(), "") << shown;
        EXPECT_TRUE(dravik::test::waitFor([&] { return progressText(program) == "''"; }, program.waitMs(20000)))
            << progressText(program);
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), before + kFiles) << "every file listed once";
        screenshot(program, "program_import_done.png");

        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }

    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_EQ(saved.rows.size(), static_cast<size_t>(before + kFiles));
    ASSERT_EQ(saved.records.size(), saved.rows.size()) << "each file stored once";
    // The sub-folders' files come one artist's folder after another, in the list's order.
    int sameFolderRuns = 0;
    std::string lastFolder;
    for (size_t row = before; row < saved.rows.size(); ++row) {
        const std::string folder = std::filesystem::path(saved.rows[row]).parent_path().string();
        if (folder != lastFolder) ++sameFolderRuns;
        lastFolder = folder;
    }
    EXPECT_EQ(sameFolderRuns, 10);
    for (int i = 0; i < kFiles; ++i) {
        const dravik::test::TaggedSong song = dravik::test::taggedSong(i, kFiles);
        const std::string file =
            music + "/" + song.artist + "/" + std::to_string(i % 100 + 1) + " - " + song.title + ".mp3";
        const auto stored = saved.records.find(file);
        ASSERT_NE(stored, saved.records.end()) << file;
        EXPECT_EQ(stored->second.tags[TagArtist].toStdString(), song.artist);
        EXPECT_EQ(stored->second.tags[TagTitle].toStdString(), song.title);
        expectSameRecord(stored->second, file);
    }
}

// Dropping a folder again on the Library, the usual way to pick up new songs, lists none of its
// songs twice, nor does one of them dropped alone; the library file the close saves holds each
// once too.
TEST(ProgramImport, AFolderDroppedAgainListsEachSongOnce) {
    TempDir home;
    TempDir files;
    constexpr int kSongs = 3;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), kSongs, 1.0);
    ASSERT_FALSE(music.empty()) << "ffmpeg is needed";
    const dravik::test::TaggedSong first = dravik::test::taggedSong(0, kSongs);
    const std::string alone = music + "/" + first.artist + "/1 - " + first.title + ".mp3";
    // Dropped last: the drops are added in turn, so the others are done once it is listed.
    const std::string last = files.file("last.mp3");
    std::filesystem::copy_file(alone, last);
    int before = 0;
    {
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        before = rowsOnceStarted(program);
        ASSERT_GE(before, 0) << program.log();
        for (const std::string& path : {music, music, alone, last})
            program.command("drop playlist " + path);
        EXPECT_TRUE(dravik::test::waitFor(
            [&] { return dravik::test::tableRows(program, "playlist", 20000) == before + kSongs + 1; },
            program.waitMs(60000)))
            << program.log();
        program.pause(1000);  // nothing more comes
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), before + kSongs + 1);
        screenshot(program, "program_folder_dropped_again.png");
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_EQ(saved.rows.size(), static_cast<size_t>(before + kSongs + 1));
    EXPECT_EQ(saved.records.size(), saved.rows.size()) << "each row a song of its own";
}

// Whether the log says it after its first `from` characters; an addition's line follows its rows.
bool logSays(ProgramRun& program, size_t from, const std::string& says) {
    return dravik::test::waitFor([&] { return program.log().find(says, from) != std::string::npos; },
                                 program.waitMs(20000));
}

// Once nothing is being added, the window's picture; then the close, which saves the library.
void pictureAndClose(ProgramRun& program, const std::string& picture) {
    EXPECT_TRUE(dravik::test::waitFor([&] { return progressText(program) == "''"; }, program.waitMs(20000)));
    screenshot(program, picture);
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Waits until the Library's table shows `rows` rows; drops are added in turn, so a song dropped
// after others shows once they are done.
bool waitForRows(ProgramRun& program, int rows) {
    return dravik::test::waitFor([&] { return dravik::test::tableRows(program, "playlist", 20000) >= rows; },
                                 program.waitMs(60000));
}

// Once start-up added its demo songs, the folder dropped on the Library and its songs listed: the
// rows before the drop, or -1 when start-up or the songs did not come.
int rowsBeforeDrop(ProgramRun& program, const std::string& folder, int songs) {
    const int before = rowsOnceStarted(program);
    if (before < 0) return -1;
    program.command("drop playlist " + folder);
    return waitForRows(program, before + songs) ? before : -1;
}

// A folder, then a link to it dropped on the Library: each song is one track under the path first
// dropped, and the drop of the link says that nothing of it is new.
TEST(ProgramImport, AFolderAndALinkToItListEachSongOnce) {
    TempDir home;
    TempDir files;
    constexpr int kSongs = 3;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), kSongs, 1.0);
    ASSERT_FALSE(music.empty()) << "ffmpeg is needed";
    const std::string link = files.file("link to music");
    std::filesystem::create_directory_symlink(music, link);
    const dravik::test::TaggedSong first = dravik::test::taggedSong(0, kSongs);
    const std::string last = files.file("last.mp3");
    std::filesystem::copy_file(music + "/" + first.artist + "/1 - " + first.title + ".mp3", last);
    int before = 0;
    {
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        before = rowsBeforeDrop(program, music, kSongs);
        ASSERT_GE(before, 0) << program.log();
        const size_t from = program.log().size();
        program.command("drop playlist " + link);
        const std::string nothingNew = "Nothing new: 3 files known";
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& text) { return text == nothingNew; }, 20000),
                  nothingNew)
            << program.log().substr(from);
        EXPECT_TRUE(logSays(program, from, "files added to the library: 0 new, 3 known")) << program.log().substr(from);
        // The node's caption follows at the next skin pass.
        if (dravik::test::waitFor([&] { return progressText(program) == "'" + nothingNew + "'"; },
                                  program.waitMs(5000)))
            screenshot(program, "program_link_dropped_nothing_new.png");
        const size_t fromLast = program.log().size();
        program.command("drop playlist " + last);
        ASSERT_TRUE(waitForRows(program, before + kSongs + 1)) << program.log();
        program.pause(1000);  // nothing more comes
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), before + kSongs + 1);
        pictureAndClose(program, "program_folder_and_its_link_dropped.png");
        for (const std::string& text : dravik::test::backgroundTexts(program.log(), fromLast))
            EXPECT_EQ(text.find("Nothing new"), std::string::npos) << "a new song: " << text;
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_EQ(saved.rows.size(), static_cast<size_t>(before + kSongs + 1));
    EXPECT_EQ(saved.records.size(), saved.rows.size()) << "each row a song of its own";
    for (int i = 0; i < kSongs; ++i) {
        const dravik::test::TaggedSong song = dravik::test::taggedSong(i, kSongs);
        EXPECT_EQ(saved.records.count(music + "/" + song.artist + "/1 - " + song.title + ".mp3"), 1u) << song.title;
    }
}

// Another program's change of the album, genre and year of an MP3 and a WAV in the library: a
// drop of their folder again, after a start or while the program runs, reads them again, and the
// library saves what the files hold now.
TEST(ProgramImport, SongsAnotherProgramChangedAreReadAgainWhenDroppedAgain) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string mp3 = music + "/song.mp3", wav = music + "/tune.wav";
    const std::vector<std::string> old = {"-metadata",  "album=Old Album", "-metadata",
                                          "genre=Rock", "-metadata",       "date=1999"};
    std::vector<std::string> args = {"-c:a", "libmp3lame"};
    args.insert(args.end(), old.begin(), old.end());
    ASSERT_TRUE(dravik::test::makeAudio(mp3, 44100, 2, 1.0, args)) << "ffmpeg is needed";
    ASSERT_TRUE(dravik::test::makeAudio(wav, 44100, 2, 1.0, old));
    // Dropped after the folder: once they show, the folder is done.
    const std::vector<std::string> after = {files.file("after 1.mp3"), files.file("after 2.mp3")};
    for (const std::string& file : after)
        std::filesystem::copy_file(mp3, file);
    // The other program: the ffmpeg tool writes a new file with other tags, put in the song's place.
    auto retag = [](const std::string& path, const std::string& album) {
        const std::string other = std::filesystem::path(path).parent_path().string() + "/other." +
                                  std::filesystem::path(path).extension().string().substr(1);
        ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-c",
                                              "copy", "-metadata", "album=" + album, "-metadata", "genre=Jazz",
                                              "-metadata", "date=2024", other}));
        std::filesystem::rename(other, path);
    };
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsBeforeDrop(program, music, 2);
        ASSERT_GE(before, 0) << program.log();
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    ASSERT_EQ(readLibrary(dataFolder(home.path())).records.at(mp3).tags[TagAlbum].toStdString(), "Old Album");
    retag(mp3, "New Album");
    retag(wav, "New Album");
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        program.command("drop playlist " + music);
        program.command("drop playlist " + after[0]);
        ASSERT_TRUE(waitForRows(program, before + 3)) << program.log();
        EXPECT_TRUE(logSays(program, 0, "files added to the library: 0 new, 2 known (2 of them read again)"))
            << program.log();
        // While it runs: only the changed song is read again.
        const size_t from = program.log().size();
        retag(mp3, "Running Album");
        program.command("drop playlist " + music);
        program.command("drop playlist " + after[1]);
        ASSERT_TRUE(waitForRows(program, before + 4)) << program.log();
        EXPECT_TRUE(logSays(program, from, "files added to the library: 0 new, 2 known (1 of them read again)"))
            << program.log().substr(from);
        pictureAndClose(program, "program_changed_songs_dropped_again.png");
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_EQ(saved.records.size(), static_cast<size_t>(before + 4));
    for (const auto& [file, album] : {std::pair{mp3, "Running Album"}, std::pair{wav, "New Album"}}) {
        SCOPED_TRACE(file);
        const TZUDatabaseTrack& t = saved.records.at(file);
        EXPECT_EQ(t.tags[TagAlbum].toStdString(), album);
        EXPECT_EQ(t.tags[TagGenre].toStdString(), "Jazz");
        EXPECT_EQ(t.tags[TagYear].toStdString(), "2024");
    }
}

// A WAV of 1 kHz clicks at that tempo, 30 s long unless said, with a title when one is given: two
// of other tempos are files of one length and size, and two of other lengths are the same at their
// start.
std::string makeClicks(const std::string& path, int bpm, int seconds = 30, const std::string& title = "") {
    const std::string click = "0.8*sin(2*PI*1000*t)*lt(mod(t\\," + std::to_string(60.0 / bpm) + ")\\,0.01)";
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "aevalsrc=exprs=" + click + "|" + click + ":s=44100:d=" + std::to_string(seconds),
        "-c:a",   "pcm_s16le"};
    if (!title.empty()) args.insert(args.end(), {"-metadata", "title=" + title});
    args.push_back(path);
    EXPECT_TRUE(dravik::test::runProgram(args)) << path;
    return path;
}

// The tempo a deck's track has, once its analysis stored it after the log's first `from`
// characters; -1 when none came.
float analysedTempo(ProgramRun& program, int deck, const std::string& path, size_t from) {
    if (!dravik::test::waitFor(
            [&] {
                const size_t at = program.log().find("fn='" + path + "'", from);
                return at != std::string::npos && program.log().rfind("updating trackId=", at) >= from;
            },
            program.waitMs(120000)))
        return -1;
    float bpm = -1;
    dravik::test::waitFor(
        [&] {
            const std::string answer = dravik::test::ask(program, "probe tempo " + std::to_string(deck),
                                                         "test: tempo " + std::to_string(deck) + " ", 20000);
            return std::sscanf(answer.c_str(), "%f", &bpm) == 1 && bpm > 10;
        },
        program.waitMs(30000));
    return bpm;
}

// A 120 BPM song analysed on a deck, then a 90 BPM song of the same length saved in its place
// (the same file, size and length): dropped again, the folder says the song was read again, its
// row shows no tempo of the song before, the other deck plays it at 90 BPM, and the library keeps
// 90 BPM although the first deck still held the song before. The folder through a bind mount of
// it (as root) is nothing new.
TEST(ProgramImport, AnotherSongSavedUnderAKnownNameIsReadAgainAndAnalysedForItself) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string song = makeClicks(music + "/song.wav", 120);
    const std::string slower = makeClicks(files.file("slower.wav"), 90);
    ASSERT_EQ(std::filesystem::file_size(song), std::filesystem::file_size(slower));
    const std::string mounted = files.file("mounted");
    std::filesystem::create_directories(mounted);
    dravik::test::BindMount bind(music, mounted);  // before the program starts, which then sees it
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsBeforeDrop(program, music, 1);
        ASSERT_GE(before, 0) << program.log();
        if (bind.made()) {
            const size_t from = program.log().size();
            program.command("drop playlist " + mounted);
            const std::string nothingNew = "Nothing new: 1 file known";
            EXPECT_EQ(dravik::test::waitForBackgroundText(
                          program, from, [&](const std::string& text) { return text == nothingNew; }, 20000),
                      nothingNew)
                << program.log().substr(from);
        } else {
            std::printf("the bind mount's drop is left out: %s\n", bind.why().c_str());
        }

        program.command("load 0 " + song);
        EXPECT_NEAR(analysedTempo(program, 0, song, 0), 120.0f, 2.0f) << program.log();
        std::filesystem::copy_file(slower, song, std::filesystem::copy_options::overwrite_existing);

        const size_t from = program.log().size();
        program.command("drop playlist " + music);
        const std::string readAgain = "Nothing new: 1 read again";
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& text) { return text == readAgain; }, 20000),
                  readAgain)
            << program.log().substr(from);
        // The node's caption and the row follow at the next skin passes; the text shows for seconds.
        if (dravik::test::waitFor([&] { return progressText(program) == "'" + readAgain + "'"; },
                                  program.waitMs(3000))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            screenshot(program, "program_song_saved_over_read_again.png");
        }
        EXPECT_TRUE(logSays(program, from, "files added to the library: 0 new, 1 known (1 of them read again)"))
            << program.log().substr(from);
        // The row shows no tempo until the song's own is found.
        const std::string row = dravik::test::ask(program, "probe row playlist " + std::to_string(before),
                                                  "test: table playlist row " + std::to_string(before) + " ", 20000);
        EXPECT_NE(row.find("'" + song + "' bpm ''"), std::string::npos) << row;

        program.command("load 1 " + song);
        EXPECT_NEAR(analysedTempo(program, 1, song, from), 90.0f, 2.0f) << program.log().substr(from);
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), before + 1) << "one track";
        pictureAndClose(program, "program_song_saved_over_analysed_again.png");
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    EXPECT_EQ(saved.records.size(), static_cast<size_t>(before + 1));
    EXPECT_NEAR(saved.records.at(song).tempo, 90.0f, 2.0f) << "the first deck's song before is not merged back";
}

// The row of the table whose file is that path, or -1 when none of the first rows is.
int rowOf(ProgramRun& program, const std::string& path, int rows) {
    for (int row = 0; row < rows; ++row) {
        const std::string answer = dravik::test::ask(program, "probe row playlist " + std::to_string(row),
                                                     "test: table playlist row " + std::to_string(row) + " ", 20000);
        if (answer.find("'" + path + "'") != std::string::npos) return row;
    }
    return -1;
}

// The number of waveform values in the track's stripe file (one per 100 frames of whole seconds),
// or -1 when it has none.
int stripeValues(const std::string& home, const TZUDatabaseTrack& t) {
    ZUString path;
    if (!ZUDatabase::getStripePath(ZUString((dataFolder(home) + "/Stripes").c_str()), t.stripeName, &path)) return -1;
    const std::string bytes = dravik::test::readTextFile(path.toStdString());
    int32_t count = -1;
    if (bytes.size() >= 8) std::memcpy(&count, bytes.data() + 4, sizeof count);
    return count;
}

// Sets the deck's tempo by hand in the tempo window, opened from the deck's tempo display: typed
// in, then OK.
bool typeTempo(ProgramRun& program, int deck, const std::string& bpm) {
    program.command("click deck_bpm " + std::to_string(deck));
    if (!dravik::test::waitFor(
            [&] {
                return dravik::test::ask(program, "windows", "test: windows shown:", 20000).find("'BPM'") !=
                       std::string::npos;
            },
            program.waitMs(20000)))
        return false;
    program.command("type 10098 " + bpm);  // the tempo field
    program.command("button OK");
    return true;
}

// A 60 s song of 120 BPM clicks, its tempo set by hand to 60 in the tempo window, then its last
// 5 s cut at its path (the same start, every beat where it was): dropped again, it is read again,
// its row shows its new time and still the user's tempo; loaded on the other deck, its waveform is
// made again at the tempo the user set, and the library keeps that tempo, the new length, a
// waveform of it and a mix-out point inside it.
TEST(ProgramImport, ASongCutShorterAtItsPathKeepsTheTempoSetByHand) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    constexpr int kLong = 60, kEdit = 55;
    const std::string song = makeClicks(music + "/song.wav", 120, kLong);
    const std::string edit = makeClicks(files.file("edit.wav"), 120, kEdit);
    const std::string other = makeClicks(files.file("other.wav"), 100, 10);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsBeforeDrop(program, music, 1);
        ASSERT_GE(before, 0) << program.log();
        program.command("load 0 " + song);
        EXPECT_NEAR(analysedTempo(program, 0, song, 0), 120.0f, 2.0f) << program.log();
        size_t from = program.log().size();
        ASSERT_TRUE(typeTempo(program, 0, "60")) << program.log().substr(from);
        EXPECT_NEAR(analysedTempo(program, 0, song, from), 60.0f, 1.0f) << program.log().substr(from);
        // Another song on the deck: the one set by hand goes back to the library with its tempo.
        from = program.log().size();
        program.command("load 0 " + other);
        ASSERT_TRUE(logSays(program, from, "saveDetailsToDatabase: ")) << program.log().substr(from);
        std::filesystem::copy_file(edit, song, std::filesystem::copy_options::overwrite_existing);

        from = program.log().size();
        program.command("drop playlist " + music);
        const std::string readAgain = "Nothing new: 1 read again";
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& text) { return text == readAgain; }, 20000),
                  readAgain)
            << program.log().substr(from);
        EXPECT_TRUE(logSays(program, from, "the audio of '" + song + "' is of another length, its start the same"))
            << program.log().substr(from);
        const int row = rowOf(program, song, before + 1);
        ASSERT_GE(row, 0) << program.log();
        const std::string shown = dravik::test::ask(program, "probe row playlist " + std::to_string(row),
                                                    "test: table playlist row " + std::to_string(row) + " ", 20000);
        EXPECT_NE(shown.find("'" + song + "' bpm '60.0' time '00:55'"), std::string::npos) << shown;
        screenshot(program, "program_song_cut_shorter_keeps_its_tempo.png");

        program.command("load 1 " + song);
        EXPECT_NEAR(analysedTempo(program, 1, song, from), 60.0f, 1.0f) << program.log().substr(from);
        program.pause(1000);  // the row and the deck's displays are drawn again
        pictureAndClose(program, "program_song_cut_shorter_analysed_again.png");
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_TRUE(saved.records.count(song));
    const TZUDatabaseTrack& t = saved.records.at(song);
    EXPECT_NEAR(t.tempo, 60.0f, 1.0f);
    EXPECT_FLOAT_EQ(t.suggestedTempo, 60.0f) << "the tempo set by hand";
    EXPECT_NEAR(t.lengthMs, kEdit * 1000, 100);
    EXPECT_EQ(t.tags[TagTime].toStdString(), "00:55");
    EXPECT_EQ(stripeValues(home.path(), t), kEdit * 441) << "a waveform of the song as it is now";
    EXPECT_GT(t.cuePoints[TZUDatabaseTrack::kCueOut], 0);
    EXPECT_LE(t.cuePoints[TZUDatabaseTrack::kCueOut], kEdit * 44100) << "the mix-out point inside the song";
}

// A damaged FLAC (its header, then noise) dropped with a good song: its row is marked as soon as
// the drop is read, loading it says so at once and leaves the deck's song playing, an analysis of
// it ends saying that one file could not be read, and the library keeps the mark.
TEST(ProgramImport, ADamagedSongIsKnownWhenAddedSaidWhenLoadedAndCountedByTheAnalysis) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string good = makeClicks(music + "/good.wav", 120);
    const dravik::test::AudioFormat* flac = nullptr;
    for (const auto& format : dravik::test::audioFormats())
        if (std::string(format.ext) == "flac") flac = &format;
    ASSERT_NE(flac, nullptr);
    const std::string damaged = music + "/damaged.flac";
    ASSERT_TRUE(dravik::test::makeGoodAudio(damaged, *flac, 30.0)) << "ffmpeg is needed";
    dravik::test::damageAudio(damaged, *flac);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        const int before = rowsBeforeDrop(program, music, 2);
        ASSERT_GE(before, 0) << program.log();
        EXPECT_TRUE(logSays(program, 0, "files added to the library: 2 new, 0 known (0 of them read again), 1 cannot"))
            << program.log();
        const int row = rowOf(program, damaged, before + 2);
        ASSERT_GE(row, 0) << program.log();

        // Loaded while deck A plays the good song: said on the deck without a box, and the deck
        // plays on; its title comes back.
        program.command("load 0 " + good);
        ASSERT_TRUE(logSays(program, 0, "fn='" + good + "'")) << program.log();
        program.command("click deck_play_pause 0");
        ASSERT_TRUE(program.runAndWait("probe deck 0", "test: deck 0 playing")) << program.log();
        size_t from = program.log().size();
        program.command("load 0 " + damaged);
        EXPECT_TRUE(logSays(program, from, "'" + damaged + "' is not loaded: ")) << program.log().substr(from);
        EXPECT_TRUE(logSays(program, from, "deck 0: the load failed: ")) << program.log().substr(from);
        EXPECT_EQ(program.log().find("test: message '", from), std::string::npos) << program.log().substr(from);
        EXPECT_TRUE(program.runAndWait("probe deck 0", "test: deck 0 playing")) << program.log().substr(from);
        std::string title;
        EXPECT_TRUE(dravik::test::waitFor(
            [&] {
                title = dravik::test::ask(program, "probe text deck_songname 0", "test: text deck_songname 0 ", 20000);
                return title.find("good") != std::string::npos;
            },
            program.waitMs(20000)))
            << title;

        // The analysis of its row ends saying so.
        from = program.log().size();
        program.command("cursor playlist -1000");
        program.command("cursor playlist " + std::to_string(row));
        program.command("tablemenu playlist 300");  // "Analyze"
        const std::string unread = "1 file could not be read";
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& text) { return text == unread; }, program.waitMs(60000)),
                  unread)
            << program.log().substr(from);
        // The caption follows at the next skin passes; the text shows for seconds.
        if (dravik::test::waitFor([&] { return progressText(program) == "'" + unread + "'"; }, program.waitMs(3000))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            screenshot(program, "program_damaged_song_row.png");
        }
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_TRUE(saved.records.count(damaged));
    EXPECT_FALSE(saved.records.at(damaged).unreadable.isEmpty()) << "the library keeps the mark";
    EXPECT_TRUE(saved.records.at(good).unreadable.isEmpty());
}

// The position a deck plays at, and whether it plays the file at path; -1 when it holds another.
int playingAt(ProgramRun& program, int deck, const std::string& path) {
    const std::string answer = dravik::test::ask(program, "probe deck " + std::to_string(deck),
                                                 "test: deck " + std::to_string(deck) + " ", 20000);
    int at = -1;
    if (answer.rfind("playing at ", 0) != 0 || answer.find("'" + path + "'") == std::string::npos) return -1;
    return std::sscanf(answer.c_str(), "playing at %d", &at) == 1 ? at : -1;
}

// A song good when dropped and broken since (a sync cut off half way), loaded onto the deck that
// plays on air, its replacement confirmed: the deck plays its song on from where it was, its title
// line says why, no box holds the window, and the song's row shows the mark an addition gives.
TEST(ProgramImport, ALoadThatFailsLeavesTheSongOnAirPlayingAndMarksTheFile) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string good = makeClicks(music + "/good.wav", 120, 120);
    const dravik::test::AudioFormat* flac = nullptr;
    for (const auto& format : dravik::test::audioFormats())
        if (std::string(format.ext) == "flac") flac = &format;
    ASSERT_NE(flac, nullptr);
    const std::string broken = music + "/broken since.flac";
    ASSERT_TRUE(dravik::test::makeGoodAudio(broken, *flac, 30.0)) << "ffmpeg is needed";
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    const int before = rowsBeforeDrop(program, music, 2);
    ASSERT_GE(before, 0) << program.log();
    EXPECT_TRUE(logSays(program, 0, "files added to the library: 2 new, 0 known (0 of them read again), 0 cannot"))
        << program.log();
    dravik::test::damageAudio(broken, *flac);
    const int row = rowOf(program, broken, before + 2);
    ASSERT_GE(row, 0) << program.log();

    program.command("load 0 " + good);
    ASSERT_TRUE(logSays(program, 0, "fn='" + good + "'")) << program.log();
    program.command("click deck_play_pause 0");
    ASSERT_TRUE(dravik::test::waitFor([&] { return playingAt(program, 0, good) > 0; }, program.waitMs(20000)))
        << program.log();
    program.command("answer yes");
    const size_t from = program.log().size();
    const int startedAt = playingAt(program, 0, good);
    program.command("load 0 " + broken);
    EXPECT_TRUE(logSays(program, from, "test: question '")) << "asked before the song on air is replaced";
    const std::string failed = "deck 0: the load failed: ";
    ASSERT_TRUE(logSays(program, from, failed)) << program.log().substr(from);
    const size_t at = program.log().find(failed, from) + failed.size();
    const std::string why = program.log().substr(at, program.log().find('\n', at) - at);
    EXPECT_TRUE(why == ZUDatabase::kNothingDecoded || why == ZUDatabase::kNotOpened) << why;
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            return dravik::test::ask(program, "probe text deck_titlename 0", "test: text deck_titlename 0 ", 20000) ==
                   "'" + why + "'";
        },
        program.waitMs(4000)))
        << "the title line says why";
    program.pause(500);  // drawn at the next passes
    screenshot(program, "program_failed_load_keeps_playing.png");

    // The song on air plays on, from where it was: its position moves on past the failure.
    const int afterFailure = playingAt(program, 0, good);
    EXPECT_GT(afterFailure, startedAt) << program.log().substr(from);
    EXPECT_TRUE(
        dravik::test::waitFor([&] { return playingAt(program, 0, good) > afterFailure; }, program.waitMs(20000)))
        << program.log().substr(from);
    EXPECT_EQ(program.log().find("test: message '", from), std::string::npos) << "no box";
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            return dravik::test::ask(program, "probe row playlist " + std::to_string(row),
                                     "test: table playlist row " + std::to_string(row) + " ", 20000)
                       .find(" mark '" + why + "'") != std::string::npos;
        },
        program.waitMs(20000)))
        << "the row shows the mark";
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// A marked song whose file does not answer (its opens held, as a network drive that stopped
// answering holds them) loaded by a click: the deck shows it loading while the window answers and
// the other deck's play takes effect; once the file answers, the deck says why it did not load,
// without a box.
TEST(ProgramImport, AMarkedSongWhoseFileHangsLoadsWithoutHoldingTheWindow) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string good = makeClicks(music + "/good.wav", 120, 60);
    const std::string hung = music + "/hung.mp3";
    dravik::test::writeTextFile(hung, std::string(200000, 'Z'));
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    const int before = rowsBeforeDrop(program, music, 2);
    ASSERT_GE(before, 0) << program.log();
    EXPECT_TRUE(logSays(program, 0, "files added to the library: 2 new, 0 known (0 of them read again), 1 cannot"))
        << program.log();
    const int row = rowOf(program, hung, before + 2);
    ASSERT_GE(row, 0) << program.log();
    program.command("load 0 " + good);
    ASSERT_TRUE(logSays(program, 0, "fn='" + good + "'")) << program.log();

    dravik::test::HeldOpens drive(hung);
    ASSERT_TRUE(drive.holding()) << drive.why();
    const size_t from = program.log().size();
    program.command("cursor playlist -1000");
    program.command("cursor playlist " + std::to_string(row));
    program.command("click deck_load 1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return drive.opens() > 0; }, program.waitMs(20000)))
        << "the load looks at the file again\n"
        << program.log().substr(from);
    program.command("click deck_play_pause 0");
    EXPECT_TRUE(dravik::test::waitFor([&] { return playingAt(program, 0, good) > 0; }, program.waitMs(10000)))
        << "the other deck's play took effect while the file hangs\n"
        << program.log().substr(from);
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            return dravik::test::ask(program, "probe text deck_titlename 1", "test: text deck_titlename 1 ", 20000)
                       .find("Loading") != std::string::npos;
        },
        program.waitMs(30000)))
        << program.log().substr(from);
    EXPECT_EQ(program.log().find("deck 1: the load failed", from), std::string::npos) << "it waits for the file";
    program.pause(500);  // drawn at the next passes
    screenshot(program, "program_marked_song_hangs_loading.png");

    drive.release();
    EXPECT_TRUE(logSays(program, from, std::string("deck 1: the load failed: ") + ZUDatabase::kNotOpened))
        << program.log().substr(from);
    EXPECT_EQ(program.log().find("test: message '", from), std::string::npos) << "no box";
    EXPECT_TRUE(program.runAndWait("probe deck 1", "test: deck 1 stopped at 0 of 0 ''")) << program.log().substr(from);
    EXPECT_GT(playingAt(program, 0, good), 0);
    program.pause(500);
    screenshot(program, "program_marked_song_hung_said.png");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Twins of a good song (the same tags) that were good when dropped and broke since, in place (a
// sync cut off half way): "Analyze all" ends saying that two files could not be read, and each of
// them shows its mark in its row, as a file an addition finds broken does, while the good song
// shows none; the library keeps the marks.
TEST(ProgramImport, SongsTheAnalysisCannotReadShowTheirMark) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const dravik::test::AudioFormat* flac = nullptr;
    for (const auto& format : dravik::test::audioFormats())
        if (std::string(format.ext) == "flac") flac = &format;
    ASSERT_NE(flac, nullptr);
    const std::string good = music + "/good.flac";
    ASSERT_TRUE(dravik::test::makeGoodAudio(good, *flac, 30.0)) << "ffmpeg is needed";
    const std::vector<std::string> twins = {music + "/twin 1.flac", music + "/twin 2.flac"};
    for (const std::string& twin : twins)
        std::filesystem::copy_file(good, twin);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        const int before = rowsBeforeDrop(program, music, 3);
        ASSERT_GE(before, 0) << program.log();
        EXPECT_TRUE(logSays(program, 0, "files added to the library: 3 new, 0 known (0 of them read again), 0 cannot"))
            << program.log();
        for (const std::string& twin : twins)
            dravik::test::damageAudio(twin, *flac);

        const size_t from = program.log().size();
        program.command("cursor playlist -1000");
        program.command("tablemenu playlist 301");  // "Analyze all"
        const std::string unread = "2 files could not be read";
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& text) { return text == unread; }, program.waitMs(120000)),
                  unread)
            << program.log().substr(from);
        const auto markOf = [&](const std::string& path) {
            const int row = rowOf(program, path, before + 3);
            const std::string shown = dravik::test::ask(program, "probe row playlist " + std::to_string(row),
                                                        "test: table playlist row " + std::to_string(row) + " ", 20000);
            const size_t at = shown.find(" mark '");
            return at == std::string::npos ? std::string("?") : shown.substr(at + 7, shown.size() - at - 8);
        };
        for (const std::string& twin : twins)
            EXPECT_EQ(markOf(twin), ZUDatabase::kNothingDecoded) << twin;
        EXPECT_EQ(markOf(good), "");
        if (dravik::test::waitFor([&] { return progressText(program) == "'" + unread + "'"; }, program.waitMs(3000)))
            screenshot(program, "program_songs_the_analysis_cannot_read.png");
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    for (const std::string& twin : twins)
        EXPECT_FALSE(saved.records.at(twin).unreadable.isEmpty()) << twin;
    EXPECT_TRUE(saved.records.at(good).unreadable.isEmpty());
}

// Two damaged FLACs (their header, then noise) marked when dropped, then mended while the program
// is closed without looking changed to the library (a good copy put over each with `cp -p`, as
// when a file's access rights are given back): after the restart one loads onto a deck, the
// analysis of the other reads it, and the library keeps neither mark.
TEST(ProgramImport, DamagedSongsMendedWithoutChangingLoadAndAreAnalysedAfterARestart) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const dravik::test::AudioFormat* flac = nullptr;
    for (const auto& format : dravik::test::audioFormats())
        if (std::string(format.ext) == "flac") flac = &format;
    ASSERT_NE(flac, nullptr);
    ASSERT_TRUE(flac->noise) << "damaged in place, the file keeps its size";
    const std::string loaded = music + "/loaded.flac", analysed = music + "/analysed.flac";
    std::map<std::string, std::string> good;
    for (const std::string& path : {loaded, analysed}) {
        ASSERT_TRUE(dravik::test::makeGoodAudio(path, *flac, 30.0)) << "ffmpeg is needed";
        good[path] = dravik::test::readTextFile(path);
        dravik::test::damageAudio(path, *flac);
    }
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsBeforeDrop(program, music, 2);
        ASSERT_GE(before, 0) << program.log();
        EXPECT_TRUE(logSays(program, 0, "files added to the library: 2 new, 0 known (0 of them read again), 2 cannot"))
            << program.log();
        pictureAndClose(program, "program_damaged_songs_marked.png");
    }
    for (const std::string& path : {loaded, analysed}) {
        ASSERT_FALSE(readLibrary(dataFolder(home.path())).records.at(path).unreadable.isEmpty()) << path;
        dravik::test::rewriteKeepingStamp(path, good[path]);
    }
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        program.command("load 0 " + loaded);
        EXPECT_TRUE(logSays(program, 0, "'" + loaded + "' plays now: its mark is gone")) << program.log();
        EXPECT_TRUE(dravik::test::waitFor(
            [&] {
                const std::string deck = dravik::test::ask(program, "probe deck 0", "test: deck 0 ", 20000);
                return deck.find("'" + loaded + "'") != std::string::npos && deck.find(" of 0 ") == std::string::npos;
            },
            program.waitMs(60000)))
            << program.log();
        EXPECT_EQ(program.log().find("'" + loaded + "' is not loaded"), std::string::npos) << program.log();

        const size_t from = program.log().size();
        const int row = rowOf(program, analysed, before + 2);
        ASSERT_GE(row, 0) << program.log();
        program.command("cursor playlist -1000");
        program.command("cursor playlist " + std::to_string(row));
        program.command("tablemenu playlist 300");  // "Analyze"
        EXPECT_TRUE(logSays(program, from, "fn='" + analysed + "'")) << program.log().substr(from);
        EXPECT_TRUE(dravik::test::waitFor(
            [&] { return program.log().find("batch analysis ended: 0 files", from) != std::string::npos; },
            program.waitMs(60000)))
            << program.log().substr(from);
        program.pause(1000);  // the rows are drawn again
        pictureAndClose(program, "program_damaged_songs_mended.png");
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    for (const std::string& path : {loaded, analysed})
        EXPECT_TRUE(saved.records.at(path).unreadable.isEmpty()) << path;
    const TZUDatabaseTrack& t = saved.records.at(analysed);
    EXPECT_TRUE(t.tempo > 0 || t.tempoNotFound) << "the analysis stored";
    EXPECT_TRUE(t.gainValid);
}

// Another song saved over an analysed one while it could not be read (a copy or sync tool that
// leaves it at mode 000 for a moment), as a user's program meets it: the drop of its folder marks
// it. Readable again with the same stamp, the other deck loads it: it is read again as a changed
// file is, with its own title, and analysed for itself at 90 BPM; the library keeps that without
// the mark, although the first deck still held the song before.
TEST(ProgramImport, ASongSavedOverAnotherWhileUnreadableIsAnalysedForItselfOnceItPlays) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string song = makeClicks(music + "/song.wav", 120, 30, "First Song");
    const std::string second = makeClicks(files.file("second.wav"), 90, 30, "Second Song");
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen, {dravik::test::kFileRightsHold});
        const int before = rowsBeforeDrop(program, music, 1);
        ASSERT_GE(before, 0) << program.log();
        program.command("load 0 " + song);
        EXPECT_NEAR(analysedTempo(program, 0, song, 0), 120.0f, 2.0f) << program.log();

        const std::string part = music + "/song.part";
        std::filesystem::copy_file(second, part);
        std::filesystem::permissions(part, std::filesystem::perms::none);
        std::filesystem::rename(part, song);
        size_t from = program.log().size();
        program.command("drop playlist " + music);
        EXPECT_TRUE(
            logSays(program, from, "files added to the library: 0 new, 1 known (1 of them read again), 1 cannot"))
            << program.log().substr(from);
        std::filesystem::permissions(song, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);

        from = program.log().size();
        program.command("load 1 " + song);
        EXPECT_NEAR(analysedTempo(program, 1, song, from), 90.0f, 2.0f) << program.log().substr(from);
        EXPECT_TRUE(logSays(program, from, "the audio of '" + song + "' is not what its tempo and grid were found in"))
            << program.log().substr(from);
        const int row = rowOf(program, song, before + 1);
        ASSERT_GE(row, 0) << program.log();
        const std::string expected = "'Second Song' '" + song + "' bpm '90.0' time '00:30'";
        EXPECT_TRUE(dravik::test::waitFor(
            [&] {
                return dravik::test::ask(program, "probe row playlist " + std::to_string(row),
                                         "test: table playlist row " + std::to_string(row) + " ", 20000)
                           .find(expected) != std::string::npos;
            },
            program.waitMs(20000)))
            << expected;
        program.pause(1000);  // the row and the deck's displays are drawn again
        pictureAndClose(program, "program_song_saved_over_while_unreadable.png");
    }
    const SavedLibrary saved = readLibrary(dataFolder(home.path()));
    ASSERT_TRUE(saved.records.count(song));
    const TZUDatabaseTrack& t = saved.records.at(song);
    EXPECT_TRUE(t.unreadable.isEmpty());
    EXPECT_EQ(t.tags[TagTitle].toStdString(), "Second Song");
    EXPECT_NEAR(t.tempo, 90.0f, 2.0f) << "the first deck's song before is not merged back";
}

// An addition that ends is saved at once, not only at the close: the program killed then and
// started again lists the songs. The wait is well below the longest a change waits for a save.
TEST(ProgramImport, AddedSongsOutliveAKillOnceTheAdditionEnded) {
    TempDir home;
    TempDir files;
    constexpr int kSongs = 3;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), kSongs, 1.0);
    ASSERT_FALSE(music.empty()) << "ffmpeg is needed";
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsOnceStarted(program);
        ASSERT_GE(before, 0) << program.log();
        program.command("drop playlist " + music);
        EXPECT_TRUE(dravik::test::waitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a read of the file a look
                return readLibrary(data).rows.size() == static_cast<size_t>(before + kSongs);
            },
            program.waitMs(60000)))
            << "the library file holds the songs while the program runs\n"
            << program.log();
        // Logged once the file is in place, so a moment after it shows.
        EXPECT_TRUE(program.waitForLog("library saved while running", 10000));
        kill(program.pid(), SIGKILL);
        EXPECT_EQ(program.waitForExit(20000), -1);
    }
    ProgramRun again(home.path(), screen);
    ASSERT_TRUE(again.waitForLog("library ready", kStartMs)) << again.log();
    EXPECT_EQ(dravik::test::tableRows(again, "playlist", 20000), before + kSongs) << again.log();
    again.command("answer yes");
    again.command("close");
    EXPECT_EQ(again.waitForExit(60000), 0) << again.log();
}

}  // namespace
