// The real program adding a folder of 1,000 tagged files dropped on its track table: every file
// arrives once, the remaining-tasks text counts them while they come and clears afterwards,
// and the library the program saves holds for each file what the library reads from it.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TaggedFolder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("demo songs added to the library:", kStartMs)) << program.log();
        before = dravik::test::tableRows(program, "playlist", 20000);
        ASSERT_GE(before, 0) << program.log();
        EXPECT_EQ(progressText(program), "''") << "nothing is being added yet";

        program.command("drop playlist " + music);
        std::string counting;
        std::vector<std::string> seen;
        int rows = before;
        const auto start = std::chrono::steady_clock::now();
        for (int look = 1; rows < before + kFiles && std::chrono::steady_clock::now() - start < std::chrono::minutes(3);
             ++look) {
            const std::string text = progressText(program);
            if (seen.empty() || seen.back() != text) seen.push_back(text);
            if (counting.empty() && text.rfind("'Adding files: ", 0) == 0) {
                counting = text;
                screenshot(program, "program_import_progress.png");
            }
            // The text alone until it is seen: a fast listing may end between two looks, and
            // each look at the rows costs a table query besides.
            if (!counting.empty() || look % 10 == 0) rows = dravik::test::tableRows(program, "playlist", 20000);
        }
        ASSERT_EQ(rows, before + kFiles) << "every file listed";
        std::printf("1,000 files listed in %.1f s; progress seen: %s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), counting.c_str());
        // The folder's files as found so far: the count grows while the folder is listed.
        const size_t of = counting.find(" of ");
        std::string texts;
        for (const std::string& t : seen)
            texts += t + " | ";
        ASSERT_NE(of, std::string::npos) << "the progress counts the folder's files: " << texts;
        const int found = std::atoi(counting.c_str() + of + 4);
        EXPECT_GT(found, 0) << counting;
        EXPECT_LE(found, kFiles) << counting;
        // The text clears once the last batch is in; no row comes twice.
        std::string text;
        for (int i = 0; i < 100 && (text = progressText(program)) != "''"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(text, "''");
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), before + kFiles);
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

}  // namespace
