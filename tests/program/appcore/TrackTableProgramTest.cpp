// The real program's track table as a DJ meets it: WAV files tagged as other programs tag them
// are listed by their tags and edited into one tag, and a row dragged onto a deck by a quick hand
// loads the row that was pressed.

#include "AudioFixtures.h"
#include "BindMount.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ToolRunner.h"
#include "WavTagFixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::ask;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TagTexts;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr int kTagTitleField = 10077;  // the tag editor's title field

struct Row {
    std::string artist, title, file;
};

// A table row as the program holds it: "'artist' 'title' 'file'".
Row row(ProgramRun& program, int index) {
    const std::string answer = ask(program, "probe row playlist " + std::to_string(index),
                                   "test: table playlist row " + std::to_string(index) + " ", 20000);
    Row r;
    std::string* parts[] = {&r.artist, &r.title, &r.file};
    size_t at = 0;
    for (std::string* part : parts) {
        const size_t open = answer.find('\'', at);
        const size_t close = open == std::string::npos ? open : answer.find("' ", open + 1);
        const size_t end = close == std::string::npos ? answer.rfind('\'') : close;
        if (open == std::string::npos || end == std::string::npos || end <= open) break;
        *part = answer.substr(open + 1, end - open - 1);
        at = end + 1;
    }
    return r;
}

// The rows by file name.
std::map<std::string, std::pair<int, Row>> rowsByFile(ProgramRun& program, int count) {
    std::map<std::string, std::pair<int, Row>> rows;
    for (int i = 0; i < count; ++i) {
        const Row r = row(program, i);
        rows[std::filesystem::path(r.file).filename().string()] = {i, r};
    }
    return rows;
}

void startAndWaitForTheDemoSongs(ProgramRun& program) {
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("demo songs added to the library:", kStartMs)) << program.log();
}

void close(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Drops the folder on the track table and waits for its files' rows; the rows by file name.
std::map<std::string, std::pair<int, Row>> dropFolder(ProgramRun& program, const std::string& music, int files) {
    const int before = dravik::test::tableRows(program, "playlist", 20000);
    EXPECT_GE(before, 0) << program.log();
    program.command("drop playlist " + music);
    EXPECT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 20000) == before + files; },
                        program.waitMs(60000)))
        << program.log();
    return rowsByFile(program, before + files);
}

const std::string kTitleField = "probe control " + std::to_string(kTagTitleField);
const std::string kTitleShown = "test: control " + std::to_string(kTagTitleField) + " ";

// Opens the tag editor on the table's row and waits until its title field shows.
bool openTagEditor(ProgramRun& program, int row) {
    program.command("cursor playlist -100");
    program.command("cursor playlist " + std::to_string(row));
    program.command("later tablemenu playlist 400");
    return waitFor([&] { return ask(program, kTitleField, kTitleShown, 2000) != "?"; }, program.waitMs(30000));
}

// What FFmpeg, reading apart from the program, finds in the file once it holds the title.
TagTexts waitForTitle(ProgramRun& program, const std::string& path, const std::string& title) {
    TagTexts probed;
    EXPECT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            probed = dravik::test::probeTags(path);
            return probed["title"] == title;
        },
        program.waitMs(30000)))
        << probed["title"] << "\n"
        << program.log();
    return probed;
}

TEST(ProgramTrackTable, WavTagsAreListedAndAnEditLeavesOneTag) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    // The INFO list ffmpeg writes, an ID3v2 chunk as WAV taggers place it, and both.
    ASSERT_TRUE(
        dravik::test::makeTaggedWav(music + "/info.wav", {{"artist", "Info Artist"}, {"title", "Info Title"}}, {}));
    ASSERT_TRUE(
        dravik::test::makeTaggedWav(music + "/id3.wav", {}, {{"artist", "Id3 Artist"}, {"title", "Id3 Title"}}));
    ASSERT_TRUE(dravik::test::makeTaggedWav(music + "/both.wav", {{"artist", "Both Artist"}, {"title", "Old Title"}},
                                            {{"title", "Both Title"}}));
    const std::string both = music + "/both.wav";
    const std::string audio = dravik::test::audioMd5(both);

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    startAndWaitForTheDemoSongs(program);
    auto rows = dropFolder(program, music, 3);
    EXPECT_EQ(rows["info.wav"].second.title, "Info Title");
    EXPECT_EQ(rows["info.wav"].second.artist, "Info Artist");
    EXPECT_EQ(rows["id3.wav"].second.title, "Id3 Title");
    EXPECT_EQ(rows["id3.wav"].second.artist, "Id3 Artist");
    EXPECT_EQ(rows["both.wav"].second.title, "Both Title") << "the ID3v2 chunk's field first";
    EXPECT_EQ(rows["both.wav"].second.artist, "Both Artist") << "INFO's where the chunk has none";
    screenshot(program, "program_wav_tags_listed.png");

    // The tag editor on the file with both blocks: a new title.
    ASSERT_TRUE(openTagEditor(program, rows["both.wav"].first)) << program.log();
    EXPECT_EQ(ask(program, kTitleField, kTitleShown, 2000), "'Both Title'");
    program.command("type " + std::to_string(kTagTitleField) + " Neuer Titel ä");
    EXPECT_EQ(ask(program, kTitleField, kTitleShown, 2000), "'Neuer Titel ä'");
    screenshot(program, "program_wav_tag_editor.png");
    program.command("button Update");

    // FFmpeg, reading apart from the program, finds the new title only and the artist the program
    // showed; the audio is as it was.
    TagTexts probed = waitForTitle(program, both, "Neuer Titel ä");
    EXPECT_EQ(probed["artist"], "Both Artist");
    EXPECT_EQ(dravik::test::audioMd5(both), audio);
    ASSERT_TRUE(
        waitFor([&] { return row(program, rows["both.wav"].first).title == "Neuer Titel ä"; }, program.waitMs(20000)));
    screenshot(program, "program_wav_tag_edited.png");
    close(program);
}

// WAVs as other writers leave them: INFO fields without terminator or pad byte are listed whole
// and an edit keeps them; a file whose list declares more than it holds is refused with a
// message and left as it was.
TEST(ProgramTrackTable, OddWavTagsAreListedWholeAndEditedSafelyOrNotAtAll) {
    using dravik::test::infoField;
    TempDir home;
    TempDir files;
    const std::string music = files.file("music");
    std::filesystem::create_directories(music);
    const std::string unpadded = music + "/unpadded.wav", overstated = music + "/overstated.wav";
    dravik::test::writeTextFile(
        unpadded,
        dravik::test::oddWav(
            infoField("INAM", "Old", false) + infoField("IART", "Artist", false) + infoField("IGNR", "Pop", false), 0));
    const std::string overstatedBytes = dravik::test::oddWav(
        infoField("INAM", std::string("Odd\0", 4), true) + infoField("IART", "Someone", true), 100);
    dravik::test::writeTextFile(overstated, overstatedBytes);

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    startAndWaitForTheDemoSongs(program);
    auto rows = dropFolder(program, music, 2);
    EXPECT_EQ(rows["unpadded.wav"].second.title, "Old");
    EXPECT_EQ(rows["unpadded.wav"].second.artist, "Artist") << "the field after one without its pad byte";
    EXPECT_EQ(rows["overstated.wav"].second.artist, "Someone");

    // A new title through the tag editor.
    auto editTitle = [&](int row, const std::string& title) {
        ASSERT_TRUE(openTagEditor(program, row)) << program.log();
        program.command("type " + std::to_string(kTagTitleField) + " " + title);
        program.command("button Update");
    };
    editTitle(rows["unpadded.wav"].first, "New");
    TagTexts probed = waitForTitle(program, unpadded, "New");
    EXPECT_EQ(probed["artist"], "Artist") << "kept through the edit";
    EXPECT_EQ(probed["genre"], "Pop");
    const std::vector<std::string> chunks = dravik::test::riffChunks(unpadded);
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "LIST"), 1);

    const size_t from = program.log().size();
    editTitle(rows["overstated.wav"].first, "Never");
    ASSERT_TRUE(waitFor([&] { return program.log().find("test: message '", from) != std::string::npos; },
                        program.waitMs(30000)))
        << program.log().substr(from);
    EXPECT_NE(program.log().find("declares 100 bytes more than the file holds", from), std::string::npos)
        << program.log().substr(from);
    EXPECT_EQ(dravik::test::readTextFile(overstated), overstatedBytes) << "left as it was";
    EXPECT_EQ(row(program, rows["overstated.wav"].first).title, "Odd");
    close(program);
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A library whose song is a link to a file in another folder, and the partial copies that tag
// saves killed mid-way left beside the link (where saves once made them) and beside the file it
// leads to, named in the data folder's list of copies: start-up removes those copies, and nothing
// the list does not name (a user's file named like one stays) nor what it names that is not
// plainly a copy (a look-alike with no song beside it, a copy reached through a linked folder);
// the tag editor then writes the file the link leads to and leaves the link, and no copy stays.
TEST(ProgramTrackTable, ListedTagCopiesGoAtStartAndAnEditThroughALinkWritesItsTarget) {
    namespace fs = std::filesystem;
    TempDir home;
    TempDir files;
    const std::string music = files.file("music"), real = files.file("real");
    fs::create_directories(music);
    fs::create_directories(real);
    const std::string target = real + "/target.wav", link = music + "/link.wav";
    ASSERT_TRUE(dravik::test::makeTaggedWav(target, {{"artist", "Someone"}, {"title", "Old"}}, {}));
    const std::string audio = dravik::test::audioMd5(target);
    fs::create_symlink("../real/target.wav", link);
    const std::vector<std::string> stale = {music + "/.link.tags-AbC123.wav", real + "/.target.tags-XyZ789.wav"};
    const std::vector<std::string> alike = {music + "/.other.tags-AbC123.wav", real + "/.target.tags-AbC12.wav",
                                            music + "/.link.tags-abc123.wav"};
    for (const std::string& path : stale)
        dravik::test::writeTextFile(path, dravik::test::readTextFile(target).substr(0, 1000));
    for (const std::string& path : alike)
        dravik::test::writeTextFile(path, "not ours");
    // Listed, but not plainly copies: no song beside it, and a folder reached through a link.
    const std::string lone = music + "/.lone.tags-Lone12.wav", via = files.file("via");
    fs::create_directory_symlink(real, via);
    const std::string behindLink = real + "/.target.tags-Thru12.wav";
    for (const std::string& path : {lone, behindLink})
        dravik::test::writeTextFile(path, dravik::test::readTextFile(target).substr(0, 1000));
    const std::string data = dravik::test::dataFolder(home.path());
    fs::create_directories(data + "/Database");
    std::string list = std::string("tag copies and their songs") + '\0';
    for (const auto& [copy, song] :
         std::vector<std::pair<std::string, std::string>>{{stale[0], link},
                                                          {stale[1], target},
                                                          {lone, music + "/lone.wav"},
                                                          {via + "/.target.tags-Thru12.wav", via + "/target.wav"}})
        list += copy + '\0' + song + '\0';
    dravik::test::writeTextFile(data + "/Database/tag_copies.list", list);
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [&](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(link.c_str());
        track.tags[TagTitle] = ZUString("Old");
        track.tags[TagArtist] = ZUString("Someone");
    }));

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("library ready", kStartMs)) << program.log();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(stale[0]) && !fs::exists(stale[1]); }, program.waitMs(30000)))
        << program.log();
    for (const std::string& path : alike)
        EXPECT_TRUE(fs::exists(path)) << path;

    // The library lists its song (by the link) once; a drop of its folder would add no row.
    int listed = 0;
    ASSERT_TRUE(waitFor([&] { return (listed = dravik::test::tableRows(program, "playlist", 20000)) >= 1; },
                        program.waitMs(60000)))
        << program.log();
    auto rows = rowsByFile(program, listed);
    ASSERT_EQ(rows.count("link.wav"), 1u);
    ASSERT_TRUE(openTagEditor(program, rows["link.wav"].first)) << program.log();
    EXPECT_EQ(ask(program, kTitleField, kTitleShown, 2000), "'Old'");
    program.command("type " + std::to_string(kTagTitleField) + " New");
    program.command("button Update");
    TagTexts probed = waitForTitle(program, target, "New");
    EXPECT_EQ(probed["artist"], "Someone");
    EXPECT_EQ(dravik::test::audioMd5(target), audio);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../real/target.wav"));
    ASSERT_TRUE(waitFor([&] { return row(program, rows["link.wav"].first).title == "New"; }, program.waitMs(20000)));
    screenshot(program, "program_tag_edit_through_link.png");
    EXPECT_EQ(namesIn(music), (std::set<std::string>{"link.wav", ".other.tags-AbC123.wav", ".link.tags-abc123.wav",
                                                     ".lone.tags-Lone12.wav"}));
    EXPECT_EQ(namesIn(real),
              (std::set<std::string>{"target.wav", ".target.tags-AbC12.wav", ".target.tags-Thru12.wav"}));
    close(program);
}

std::string shownField(ProgramRun& program, int id) {
    return ask(program, "probe control " + std::to_string(id), "test: control " + std::to_string(id) + " ", 2000);
}

// Another tag editor changed an MP3 while the program was closed and a WAV while it runs: the tag
// editor shows what each file holds now, and an Update of the title alone keeps the other
// editor's album, genre and year. A link re-pointed to another song while the editor is open is
// refused with the reason, and neither song is written.
TEST(ProgramTrackTable, ATagEditAfterAnotherEditorWritesOnlyTheTitleAndARepointedLinkIsRefused) {
    namespace fs = std::filesystem;
    constexpr int kAlbumField = 10081, kYearField = 10087, kGenreField = 10089;
    TempDir home;
    TempDir files;
    const std::string music = files.file("music"), elsewhere = files.file("elsewhere");
    fs::create_directories(music);
    fs::create_directories(elsewhere);
    const std::string mp3 = music + "/song.mp3", wav = music + "/song.wav", link = music + "/link.mp3";
    const std::string a = elsewhere + "/a.mp3", b = elsewhere + "/b.mp3";
    const std::vector<std::string> tags = {"-metadata",   "title=Old", "-metadata", "artist=Someone", "-metadata",
                                           "album=First", "-metadata", "genre=Pop", "-metadata",      "date=1999"};
    std::vector<std::string> mp3Args = {"-c:a", "libmp3lame"}, wavArgs = {"-c:a", "pcm_s16le"};
    mp3Args.insert(mp3Args.end(), tags.begin(), tags.end());
    wavArgs.insert(wavArgs.end(), tags.begin(), tags.end());
    ASSERT_TRUE(dravik::test::makeAudio(mp3, 44100, 2, 1.0, mp3Args));
    ASSERT_TRUE(dravik::test::makeAudio(wav, 44100, 2, 1.0, wavArgs));
    ASSERT_TRUE(dravik::test::makeAudio(a, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "artist=First One"}));
    ASSERT_TRUE(dravik::test::makeAudio(b, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "artist=Second One"}));
    fs::create_symlink(a, link);

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        startAndWaitForTheDemoSongs(program);
        dropFolder(program, music, 3);
        close(program);
    }
    ASSERT_TRUE(dravik::test::retagElsewhere(mp3, {{"album", "Second"}, {"genre", "Jazz"}, {"date", "2005"}}));

    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("library ready", kStartMs)) << program.log();
    int listed = 0;
    ASSERT_TRUE(waitFor([&] { return (listed = dravik::test::tableRows(program, "playlist", 20000)) >= 3; },
                        program.waitMs(60000)))
        << program.log();
    auto rows = rowsByFile(program, listed);
    ASSERT_EQ(rows.count("song.mp3"), 1u);
    ASSERT_TRUE(openTagEditor(program, rows["song.mp3"].first)) << program.log();
    EXPECT_EQ(shownField(program, kAlbumField), "'Second'");
    EXPECT_EQ(shownField(program, kGenreField), "'Jazz'");
    EXPECT_EQ(shownField(program, kYearField), "'2005'");
    program.command("type " + std::to_string(kTagTitleField) + " New");
    program.command("button Update");
    TagTexts probed = waitForTitle(program, mp3, "New");
    EXPECT_EQ(probed["album"], "Second");
    EXPECT_EQ(probed["genre"], "Jazz");
    EXPECT_EQ(probed["date"], "2005");
    EXPECT_EQ(probed["artist"], "Someone");

    // The WAV, changed while the program runs.
    ASSERT_TRUE(dravik::test::retagElsewhere(wav, {{"album", "Third"}, {"genre", "Jazz"}, {"date", "2005"}}));
    ASSERT_TRUE(openTagEditor(program, rows["song.wav"].first)) << program.log();
    EXPECT_EQ(shownField(program, kAlbumField), "'Third'");
    program.command("type " + std::to_string(kTagTitleField) + " Newer");
    screenshot(program, "program_tag_editor_shows_the_file_now.png");
    program.command("button Update");
    probed = waitForTitle(program, wav, "Newer");
    EXPECT_EQ(probed["album"], "Third");
    EXPECT_EQ(probed["genre"], "Jazz");
    EXPECT_EQ(probed["date"], "2005");
    ASSERT_TRUE(waitFor([&] { return row(program, rows["song.wav"].first).title == "Newer"; }, program.waitMs(20000)));

    // The link, re-pointed while its editor is open.
    const std::string aBytes = dravik::test::readTextFile(a), bBytes = dravik::test::readTextFile(b);
    ASSERT_EQ(rows.count("link.mp3"), 1u);
    ASSERT_TRUE(openTagEditor(program, rows["link.mp3"].first)) << program.log();
    fs::remove(link);
    fs::create_symlink(b, link);
    const size_t from = program.log().size();
    program.command("type " + std::to_string(kTagTitleField) + " Never");
    program.command("button Update");
    ASSERT_TRUE(waitFor([&] { return program.log().find("test: message '", from) != std::string::npos; },
                        program.waitMs(30000)))
        << program.log().substr(from);
    EXPECT_NE(program.log().find("another file than the one the editor showed", from), std::string::npos)
        << program.log().substr(from);
    EXPECT_EQ(dravik::test::readTextFile(a), aBytes);
    EXPECT_EQ(dravik::test::readTextFile(b), bBytes);
    close(program);
}

// A tag save held at its copy step: the tick and the window go on (probes the tick answers, a
// picture, the table), the song is untouched; let go, the song is whole with its new title. A
// close during a held save waits for it, saying how far the copy is, and the song ends whole.
TEST(ProgramTrackTable, ATagSaveHeldAtItsCopyLeavesTheWindowGoingAndTheCloseWaitsForIt) {
    TempDir home;
    TempDir files;
    const std::string music = files.file("music"), gate = files.file("gate");
    std::filesystem::create_directories(music);
    const std::string song = music + "/long.wav";
    ASSERT_TRUE(dravik::test::makeTaggedWav(song, {{"artist", "Someone"}, {"title", "Old"}}, {}));
    const std::string audio = dravik::test::audioMd5(song);

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_TAG_SAVE_GATE", gate}});
    startAndWaitForTheDemoSongs(program);
    auto rows = dropFolder(program, music, 1);
    const int at = rows["long.wav"].first;
    const auto saveHeld = [&](const std::string& title) {
        dravik::test::writeTextFile(gate, "");
        const size_t from = program.log().size();
        if (!openTagEditor(program, at)) return false;
        program.command("type " + std::to_string(kTagTitleField) + " " + title);
        program.command("button Update");
        return waitFor(
            [&] { return program.log().find("tag: the save waits at its copy step", from) != std::string::npos; },
            program.waitMs(30000));
    };
    ASSERT_TRUE(saveHeld("New")) << program.log();
    const std::string before = dravik::test::readTextFile(song);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(ask(program, "probe deck 0", "test: deck 0 ", 10000), "?") << "the tick answers";
        EXPECT_GE(dravik::test::tableRows(program, "playlist", 10000), 1) << "the window answers";
        program.pause(300);
    }
    screenshot(program, "program_tag_save_held.png");
    EXPECT_EQ(dravik::test::readTextFile(song), before) << "untouched while held";
    std::filesystem::remove(gate);
    TagTexts probed = waitForTitle(program, song, "New");
    EXPECT_EQ(probed["artist"], "Someone");
    EXPECT_EQ(dravik::test::audioMd5(song), audio);

    ASSERT_TRUE(saveHeld("Second")) << program.log();
    const size_t closing = program.log().size();
    program.command("answer yes");
    program.command("close");
    EXPECT_TRUE(program.waitForLog("closing: Writing the tags of 'long.wav'", program.waitMs(20000))) << program.log();
    program.pause(1000);
    // The program answers no command while its close waits: the screen is taken from outside.
    const std::string shot = std::string(DRAVIK_TEST_ARTIFACTS) + "/program_tag_save_close_waits.png";
    EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                          "1920x1080", "-i", screen.display(), "-frames:v", "1", shot},
                                         60));
    EXPECT_EQ(program.log().find("UninitializeApplication finished ok", closing), std::string::npos)
        << "the close waits for the save";
    std::filesystem::remove(gate);
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    probed = dravik::test::probeTags(song);
    EXPECT_EQ(probed["title"], "Second");
    EXPECT_EQ(probed["artist"], "Someone");
    EXPECT_EQ(dravik::test::audioMd5(song), audio);
    for (const auto& entry : std::filesystem::directory_iterator(music))
        EXPECT_EQ(entry.path().filename().string().find(".tags-"), std::string::npos) << entry.path();
}

// The song's drive unmounted while its tag save waits at the copy step: the edit is refused and
// said, and the copy, out of reach on the drive, stays on the list of copies; the next start,
// with the drive mounted again, removes it and empties the list.
TEST(ProgramTrackTable, ATagCopyOnADriveUnmountedMeanwhileGoesAtTheNextStart) {
    namespace fs = std::filesystem;
    TempDir home;
    TempDir files;
    const std::string drive = files.file("drive"), mountPoint = files.file("media/drive"), gate = files.file("gate");
    fs::create_directories(drive + "/music");
    fs::create_directories(mountPoint);
    ASSERT_TRUE(dravik::test::makeTaggedWav(drive + "/music/song.wav", {{"artist", "Someone"}, {"title", "Old"}}, {}));
    const std::string bytes = dravik::test::readTextFile(drive + "/music/song.wav");
    const std::string list = dravik::test::dataFolder(home.path()) + "/Database/tag_copies.list";
    const auto copiesOnTheDrive = [&] {
        std::set<std::string> copies;
        for (const std::string& name : namesIn(drive + "/music"))
            if (name.find(".tags-") != std::string::npos) copies.insert(name);
        return copies;
    };
    // Made before the program starts, which then sees it.
    auto mounted = std::make_unique<dravik::test::BindMount>(drive, mountPoint);
    if (!mounted->made()) GTEST_SKIP() << mounted->why();

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_TAG_SAVE_GATE", gate}});
        startAndWaitForTheDemoSongs(program);
        auto rows = dropFolder(program, mountPoint + "/music", 1);
        ASSERT_EQ(rows.count("song.wav"), 1u);
        dravik::test::writeTextFile(gate, "");
        ASSERT_TRUE(openTagEditor(program, rows["song.wav"].first)) << program.log();
        program.command("type " + std::to_string(kTagTitleField) + " New");
        const size_t from = program.log().size();
        program.command("button Update");
        ASSERT_TRUE(program.waitForLog("tag: the save waits at its copy step", program.waitMs(30000))) << program.log();
        ASSERT_EQ(copiesOnTheDrive().size(), 1u);
        mounted.reset();  // the drive unmounted
        std::filesystem::remove(gate);
        ASSERT_TRUE(waitFor([&] { return program.log().find("test: message '", from) != std::string::npos; },
                            program.waitMs(30000)))
            << program.log().substr(from);
        EXPECT_NE(program.log().find("Title \"New\" not written to 'song.wav'", from), std::string::npos)
            << program.log().substr(from);
        close(program);
    }
    mounted = std::make_unique<dravik::test::BindMount>(drive, mountPoint);
    ASSERT_TRUE(mounted->made()) << mounted->why();
    const std::set<std::string> left = copiesOnTheDrive();
    ASSERT_EQ(left.size(), 1u) << "the copy is back with its drive";
    EXPECT_NE(dravik::test::readTextFile(list).find(mountPoint + "/music/" + *left.begin()), std::string::npos)
        << "still listed";

    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_TRUE(waitFor([&] { return copiesOnTheDrive().empty(); }, program.waitMs(30000))) << program.log();
    EXPECT_TRUE(waitFor([&] { return dravik::test::readTextFile(list).find(".tags-") == std::string::npos; },
                        program.waitMs(30000)))
        << "off the list once removed";
    EXPECT_TRUE(dravik::test::readTextFile(drive + "/music/song.wav") == bytes) << "the song as it was";
    close(program);
}

// What the attribute tools show of a file: its extended attributes and its ACL.
std::string attributesShown(const std::string& path) {
    using dravik::test::ToolOutput;
    const auto attributes = dravik::test::runToolCapture(
        {"getfattr", "--absolute-names", "-d", "-m", "-", "-e", "hex", path}, ToolOutput::Stdout, 60);
    const auto acl = dravik::test::runToolCapture({"getfacl", "--absolute-names", "-p", path}, ToolOutput::Stdout, 60);
    return attributes.output + acl.output;
}

// The slow drive: a title edited, its save held at its copy (a flush that takes long), then
// the artist of the same song edited from an editor that still shows the old title. The second
// save waits for the first and both edits reach the song, its row and the library file, which
// takes them while the program runs: a kill then keeps them. An edit that cannot be written says
// which fields it was. The song keeps its extended attributes and ACL. The list of the saves' copies, made a link to a
// user's file, is replaced, never written through.
TEST(ProgramTrackTable, TwoEditsOfOneSongAreBothKeptAndTheLibraryFileTakesThemAtOnce) {
    constexpr int kArtistField = 10079;
    TempDir home;
    TempDir files;
    const std::string music = files.file("music"), gate = files.file("gate");
    std::filesystem::create_directories(music);
    const std::string song = music + "/song.wav";
    ASSERT_TRUE(dravik::test::makeTaggedWav(song, {{"artist", "Someone"}, {"title", "Old"}}, {}));
    // A file manager's rating and an ACL's named entry, where the file system keeps them.
    const bool attributes = dravik::test::runProgram({"setfattr", "-n", "user.baloo.rating", "-v", "8", song}, 60) &&
                            dravik::test::runProgram({"setfacl", "-m", "u:daemon:rw", song}, 60);
    const std::string attributesBefore = attributesShown(song);
    const std::string data = dravik::test::dataFolder(home.path());
    const std::string notes = files.file("notes.txt"), list = data + "/Database/tag_copies.list";
    dravik::test::writeTextFile(notes, "the user's own notes\n");

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_TAG_SAVE_GATE", gate}});
    startAndWaitForTheDemoSongs(program);
    // The list of tag copies made a link to a user's file: the saves never write through it.
    std::filesystem::create_symlink(notes, list);
    auto rows = dropFolder(program, music, 1);
    const int at = rows["song.wav"].first;
    const size_t from = program.log().size();
    dravik::test::writeTextFile(gate, "");
    ASSERT_TRUE(openTagEditor(program, at)) << program.log();
    program.command("type " + std::to_string(kTagTitleField) + " New Title");
    program.command("button Update");
    ASSERT_TRUE(program.waitForLog("tag: the save waits at its copy step", program.waitMs(30000))) << program.log();
    ASSERT_TRUE(openTagEditor(program, at)) << program.log();
    EXPECT_EQ(ask(program, kTitleField, kTitleShown, 2000), "'Old'") << "the first save is under way";
    program.command("type " + std::to_string(kArtistField) + " New Artist");
    program.command("button Update");
    ASSERT_TRUE(program.waitForLog("waits for the tag saves before it", program.waitMs(30000))) << program.log();
    std::filesystem::remove(gate);

    TagTexts probed = waitForTitle(program, song, "New Title");
    EXPECT_TRUE(waitFor([&] { return dravik::test::probeTags(song)["artist"] == "New Artist"; }, program.waitMs(30000)))
        << probed["artist"] << "\n"
        << program.log().substr(from);
    EXPECT_TRUE(waitFor(
        [&] {
            const Row r = row(program, at);
            return r.title == "New Title" && r.artist == "New Artist";
        },
        program.waitMs(20000)));
    screenshot(program, "program_two_tag_edits.png");
    EXPECT_EQ(program.log().find("test: message '", from), std::string::npos) << program.log().substr(from);
    if (attributes) {
        EXPECT_EQ(attributesShown(song), attributesBefore);
    }
    EXPECT_EQ(dravik::test::readTextFile(notes), "the user's own notes\n");
    EXPECT_FALSE(std::filesystem::is_symlink(list));
    // In the library file within seconds: the running saver's turn, not the close.
    dravik::test::SavedLibrary saved;
    EXPECT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a read of the file a look
            saved = dravik::test::readLibrary(data);
            const auto record = saved.records.find(song);
            return record != saved.records.end() && record->second.tags[TagTitle] == ZUString("New Title") &&
                   record->second.tags[TagArtist] == ZUString("New Artist");
        },
        program.waitMs(20000)))
        << program.log().substr(from);

    // A song made read-only: the edit is refused, and the message names what was not written.
    ASSERT_EQ(::chmod(song.c_str(), 0444), 0);
    const size_t refused = program.log().size();
    ASSERT_TRUE(openTagEditor(program, at)) << program.log();
    program.command("type " + std::to_string(kTagTitleField) + " Third");
    program.command("button Update");
    ASSERT_TRUE(waitFor([&] { return program.log().find("test: message '", refused) != std::string::npos; },
                        program.waitMs(30000)))
        << program.log().substr(refused);
    const std::string message = program.log().substr(program.log().find("test: message '", refused));
    EXPECT_NE(message.find("Title \"Third\" not written to 'song.wav': it is read-only"), std::string::npos) << message;

    kill(program.pid(), SIGKILL);
    EXPECT_EQ(program.waitForExit(20000), -1);
    saved = dravik::test::readLibrary(data);
    ASSERT_EQ(saved.records.count(song), 1u);
    EXPECT_EQ(saved.records[song].tags[TagTitle].toStdString(), "New Title");
    EXPECT_EQ(saved.records[song].tags[TagArtist].toStdString(), "New Artist");
}

TEST(ProgramTrackTable, ARowDraggedQuicklyOntoADeckLoadsThePressedRow) {
    TempDir home;
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    startAndWaitForTheDemoSongs(program);
    ASSERT_GE(dravik::test::tableRows(program, "playlist", 20000), 3) << program.log();
    const Row above = row(program, 1), pressed = row(program, 2);
    ASSERT_FALSE(pressed.file.empty());
    ASSERT_NE(above.file, pressed.file);

    // Pressed in the lower part of row 2; the first motion the window reports is over row 1.
    // A press finds the rows the table has drawn: on a loaded machine the first drag can come
    // before the list's rows are on the screen and take nothing, as a user's would, who then
    // drags again.
    const auto drag = [&] { program.command("dragrow playlist 2 deck_titlename 0"); };
    drag();
    auto dragged = std::chrono::steady_clock::now();
    std::string deck;
    EXPECT_TRUE(waitFor(
        [&] {
            deck = ask(program, "probe deck 0", "test: deck 0 ", 10000);
            const bool loaded = deck.find("'" + pressed.file + "'") != std::string::npos ||
                                deck.find("'" + above.file + "'") != std::string::npos;
            if (!loaded && deck.find(" of 0 ''") != std::string::npos &&
                std::chrono::steady_clock::now() - dragged > std::chrono::milliseconds(program.waitMs(5000))) {
                drag();
                dragged = std::chrono::steady_clock::now();
            }
            return loaded;
        },
        program.waitMs(30000)))
        << deck << "\n"
        << program.log();
    EXPECT_NE(deck.find("'" + pressed.file + "'"), std::string::npos)
        << deck << "\nthe pressed row is " << pressed.file << ", the row above " << above.file;
    // The deck's title shows once it has drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(1000)));
    screenshot(program, "program_row_dragged_onto_deck.png");
    close(program);
}

}  // namespace
