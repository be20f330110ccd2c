/*
 * Builds ZIP archives in a temporary folder and checks which entries are extracted, under which
 * names, and what is returned and logged. A test first writes an archive with makeZip, then asks
 * whether it holds a CDG entry or extracts it into the fixture's output folder. Of the entries
 * used here, only mp3, wav and cdg files come out, placed flat in that folder under the last part
 * of their names. The name of the extracted CDG file goes into a buffer of the caller, while
 * failures show in the return value, the log or both.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestZip.h"
#include "base/common/ZUZip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
namespace fs = std::filesystem;

using dravik::test::makeZip;
using Entries = dravik::test::ZipEntries;

// Sorted because a directory is listed in no fixed order, while the tests compare with fixed
// lists.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own folder. The output folder is created in SetUp because extraction does
// not create a missing one.
class ZUZipTest : public ::testing::Test {
protected:
    std::string zipPath() const { return dir_.file("song.zip"); }
    std::string dest() const { return dir_.file("out"); }
    void SetUp() override { fs::create_directory(dest()); }
    TempDir dir_;
};

TEST_F(ZUZipTest, ExtractsThePairFlatAndReportsTheCdg) {
    std::string audio(20000, 'a');  // more than one copy piece
    // 7 is odd, so the pattern runs through all 256 byte values, zero included, before it repeats.
    // Lost, shifted or text-converted bytes therefore show in the comparison.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>(i * 7);
    makeZip(zipPath(), {{"readme.txt", "r"},
                        {"folder/Song.MP3", audio},
                        {"cover.jpg", "j"},
                        {"folder/", ""},
                        {"folder/Song.CDG", "graphics"}});
    EXPECT_TRUE(doesZipContainsCdg(zipPath().c_str()));
    char cdg[256] = "";
    {
        LogCapture log;
        EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), dest().c_str(), 1, cdg));
        EXPECT_EQ(log.text(), "");
    }
    // The reported name has no folder but keeps the upper case of the entry.
    EXPECT_STREQ(cdg, "Song.CDG");
    EXPECT_EQ(folderEntries(dest()), (std::vector<std::string>{"Song.CDG", "Song.MP3"}));
    EXPECT_EQ(readTextFile(dest() + "/Song.MP3"), audio);
    EXPECT_EQ(readTextFile(dest() + "/Song.CDG"), "graphics");

    struct stat st;
    ASSERT_EQ(stat((dest() + "/Song.CDG").c_str(), &st), 0);
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    // The extracted file carries the time stored in the archive, read as local time. tm_year
    // counts from 1900 and tm_mon from 0, so 111 and 2 stand for March 2011.
    EXPECT_EQ(local.tm_year, 111);
    EXPECT_EQ(local.tm_mon, 2);
    EXPECT_EQ(local.tm_mday, 4);
    EXPECT_EQ(local.tm_hour, 5);
    EXPECT_EQ(local.tm_min, 6);

    // A second extraction replaces the files; with overwrite 0 existing files stay.
    writeTextFile(dest() + "/Song.CDG", "changed by the user, longer than the entry");
    // The folder may also end with a slash. The old text is longer than the entry, so a file that
    // was not truncated would keep a tail.
    EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), (dest() + "/").c_str(), 1, cdg));
    EXPECT_EQ(readTextFile(dest() + "/Song.CDG"), "graphics");
    writeTextFile(dest() + "/Song.CDG", "kept");
    // Keeping an existing file still counts as success.
    EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), dest().c_str(), 0, cdg));
    EXPECT_EQ(readTextFile(dest() + "/Song.CDG"), "kept");
}

TEST_F(ZUZipTest, NamesFromTheArchiveNeverLeaveTheFolder) {
    // Only the part after the last slash or backslash is used. "sub/.." leaves no usable name and
    // is skipped, and a name ending in a slash is a folder even with ".mp3" before it. Each byte
    // outside ASCII becomes an underscore, so the two bytes of the accented letter give
    // "caf__.mp3".
    makeZip(zipPath(), {{"../../escape.mp3", "1"},
                        {"/tmp/absolute.wav", "2"},
                        {"dir\\windows.cdg", "3"},
                        {"caf\xC3\xA9.mp3", "4"},
                        {"sub/..", "5"},
                        {"ends/with/slash.mp3/", ""},
                        {"second.cdg", "6"}});
    char cdg[256] = "";
    EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), dest().c_str(), 1, cdg));
    EXPECT_STREQ(cdg, "second.cdg");  // the later of two CDG entries
    EXPECT_EQ(folderEntries(dest()),
              (std::vector<std::string>{"absolute.wav", "caf__.mp3", "escape.mp3", "second.cdg", "windows.cdg"}));
    // From the output folder, one step up leads to the temporary folder and two steps to its
    // parent, so both places are checked.
    EXPECT_FALSE(fs::exists(dir_.file("escape.mp3")));
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "escape.mp3"));
}

TEST_F(ZUZipTest, ArchivesWithoutCdgAndFilesThatAreNoArchive) {
    makeZip(zipPath(), {{"a.mp3", "x"}, {"b.txt", "y"}});
    EXPECT_FALSE(doesZipContainsCdg(zipPath().c_str()));
    std::string empty = dir_.file("empty.zip");
    makeZip(empty, {});
    EXPECT_FALSE(doesZipContainsCdg(empty.c_str()));
    // The name buffer is written only when a CDG file is extracted, so callers have to initialise
    // it.
    char cdg[256] = "unchanged";
    LogCapture log;
    extractZipCdgFile(empty.c_str(), dest().c_str(), 1, cdg);  // minizip refuses to open an empty archive
    EXPECT_STREQ(cdg, "unchanged");
    EXPECT_TRUE(folderEntries(dest()).empty());

    std::string notZip = dir_.file("not.zip");
    writeTextFile(notZip, "this is plain text, not an archive");
    EXPECT_FALSE(doesZipContainsCdg(notZip.c_str()));
    EXPECT_FALSE(doesZipContainsCdg(nullptr));
    EXPECT_FALSE(extractZipCdgFile(notZip.c_str(), dest().c_str(), 1, cdg));
    EXPECT_TRUE(log.contains("-- qvm: error(zip): can not open file '" + notZip + "'\n")) << log.text();
}

TEST_F(ZUZipTest, UnwritableDestinationReportsAndStops) {
    makeZip(zipPath(), {{"a.mp3", "x"}, {"a.cdg", "y"}});
    char cdg[256] = "";
    LogCapture log;
    // The result is true although no file could be created; here only the log and the empty name
    // show the failure. The mp3 entry comes first, so the CDG entry is not reached.
    EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), dir_.file("missing").c_str(), 1, cdg));
    EXPECT_EQ(log.text(), "-- qvm: error opening a.mp3\n");
    EXPECT_STREQ(cdg, "");  // extraction stopped at the failed entry
}

TEST_F(ZUZipTest, LongEntryNamesAreReadWhole) {
    // Folder names of 300 and 1,100 bytes before the real name: the kind and the name come
    // from the end of the whole entry name, never from a cut-off copy.
    const std::string deep = std::string(250, 'a') + "/" + std::string(49, 'b') + "/";
    // Each round adds 100 bytes, so the loop ends at 1,100.
    std::string deeper;
    while (deeper.size() < 1100)
        deeper += std::string(99, 'c') + "/";
    // Exactly 1,024 bytes, the size of the name buffer the CDG test used to read into.
    const std::string exact = std::string(1020, 'd') + ".cdg";
    // At 304 bytes this exceeds the 255 bytes that common file systems allow for one name.
    const std::string tooLongToBeAFile = std::string(300, 'e') + ".cdg";
    for (const std::string& cdgEntry : {deep + "Song.cdg", deeper + "Song.cdg", exact}) {
        SCOPED_TRACE(cdgEntry.size());
        makeZip(zipPath(), {{cdgEntry, "graphics"}});
        EXPECT_TRUE(doesZipContainsCdg(zipPath().c_str()));
    }
    // A long folder path must not make another kind of file count as CDG.
    makeZip(zipPath(), {{deeper + "x.txt", "t"}});
    EXPECT_FALSE(doesZipContainsCdg(zipPath().c_str()));

    // The entry with the unusable name comes last, where it would replace "Song.cdg" in the buffer
    // if skipped entries were reported. Skipping it neither ends the extraction nor makes it fail.
    makeZip(zipPath(), {{deep + "Song.mp3", "audio"}, {deeper + "Song.cdg", "graphics"}, {tooLongToBeAFile, "g"}});
    char cdg[256] = "";
    LogCapture log;
    EXPECT_TRUE(extractZipCdgFile(zipPath().c_str(), dest().c_str(), 1, cdg));
    EXPECT_EQ(log.text(), "-- qvm: error(zip): name too long, entry skipped\n");
    EXPECT_STREQ(cdg, "Song.cdg");  // the entry whose name no file can take is not reported
    EXPECT_EQ(folderEntries(dest()), (std::vector<std::string>{"Song.cdg", "Song.mp3"}));
}

TEST_F(ZUZipTest, ExtractionStopsAtItsLimits) {
    const std::string big(300000, '\0');  // inflates from a few hundred bytes
    const std::string part(60000, 'x');
    // The first limit applies to one entry, the second to the sum, both counted in unpacked bytes.
    // With 100000 per entry the mp3 of 300000 ends the extraction, so the small wav behind it is
    // not tried. With 390000 in total, 60000 + 300000 still fits, but the last 60000 would make
    // 420000.
    struct Case {
        const char* label;
        ZipExtractLimits limits;
        std::vector<std::string> kept;
    } cases[] = {
        {"within both limits", {400000, 1000000}, {"a.cdg", "a.mp3", "b.wav"}},
        {"an entry above its limit", {100000, 1000000}, {"a.cdg"}},
        {"the total above its limit", {400000, 390000}, {"a.cdg", "a.mp3"}},
    };
    makeZip(zipPath(), {{"a.cdg", part}, {"a.mp3", big}, {"b.wav", part}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Files from the case before would otherwise count as kept.
        fs::remove_all(dest());
        fs::create_directory(dest());
        char cdg[256] = "";
        LogCapture log;
        bool whole = extractZipCdgFile(zipPath().c_str(), dest().c_str(), 1, cdg, c.limits);
        std::string out = log.text();
        // Reaching a limit makes the result false, even though the files completed before it stay.
        EXPECT_EQ(whole, c.kept.size() == 3);
        EXPECT_EQ(folderEntries(dest()), c.kept);  // nothing half-written stays
        EXPECT_EQ(out.find("too large") != std::string::npos, !whole) << out;
    }
}

TEST(ZUZipDebug, PrintsOneLineWithThePrefix) {
    testing::internal::CaptureStdout();
    printdebugstring2("value %d of %s", 3, "x");
    // The text is cut to 3999 characters, but the prefix and the newline are still printed, so the
    // output stays one line per call.
    printdebugstring2("%s", std::string(5000, 'z').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "-- qvm: value 3 of x\n-- qvm: " + std::string(3999, 'z') + "\n");
}

}  // namespace
