/*
 * Checks that opening an audio file or a zip archive through ZUMasterCodec leads to the CDG
 * graphics that belong to it, and that what an archive unpacks lives in a temporary folder that
 * disappears again. The fixture points TMPDIR at a folder of its own, so listing that folder shows
 * what an extraction left behind. A fake CDG reader stands in as the video decoder, so the codec
 * name "raw" means that the graphics were opened and "ffmpeg-audio" that the sound was. The last
 * test drives KaraokeArchive directly, because it needs size limits of its own.
 */
#include "AudioFixtures.h"
#include "FakeCodecs.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestZip.h"
#include "media/codecs/KaraokeCompanion.h"
#include "media/codecs/ZUMasterCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::makeFormat;
using dravik::test::makeZip;
using dravik::test::RawCodec;
using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
namespace fs = std::filesystem;

// Stands in for the video decoder: reads CDG files only.
ZUCodecBase* makeCdgReader(int) {
    return new RawCodec(makeFormat(44100, 2, 16, 44100), false, "cdg");
}

class Karaoke : public ::testing::Test {
protected:
    void SetUp() override {
        installCodecsLinks({.videoDecoder = makeCdgReader});
        const char* old = std::getenv("TMPDIR");
        // An unset TMPDIR and one set to an empty text both leave oldTmp_ empty; hadTmp_ tells
        // them apart, so TearDown can restore the exact state.
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        ASSERT_TRUE(dravik::test::makeAudio(dir_.file("song.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"}));
        // The upper-case extension lets a test show that tune.cdg is found for tune.WAV too.
        ASSERT_TRUE(dravik::test::makeAudio(dir_.file("tune.WAV"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"}));
        // No solo.cdg is written, which makes this copy the case without graphics.
        fs::copy_file(dir_.file("song.mp3"), dir_.file("solo.mp3"));
        writeTextFile(dir_.file("song.cdg"), "user's own graphics");
        writeTextFile(dir_.file("tune.cdg"), "user's own graphics");
    }
    // Runs before the fixture's members are destroyed, so TMPDIR stops naming tmp_ while that
    // folder's owner still exists.
    void TearDown() override {
        uninstallCodecsLinks();
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // The path works both ways: openFileOrStream replaces it with the path of the file it really
    // opened, which the tests read back from the struct.
    ZUCodecBase::OpenStruct openStruct(const std::string& path) {
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(path.c_str());
        os.format = makeFormat(44100, 2, 16, 0);
        return os;
    }
    // Lists whatever sits directly in tmp_, plain files included, so an empty result means that no
    // extraction left anything there.
    std::vector<fs::path> privateFolders() {
        std::vector<fs::path> all;
        for (const auto& entry : fs::directory_iterator(tmp_.path()))
            all.push_back(entry.path());
        return all;
    }

    TempDir dir_, tmp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(Karaoke, AudioWithAGraphicsFileBesideItOpensTheGraphics) {
    // player is the id given to ZUMasterCodec, codec the expected name of the opened codec, and
    // opened the file that os.path must name afterwards.
    struct Case {
        int player;
        const char* file;
        const char* codec;
        const char* opened;
    } cases[] = {
        {0, "song.mp3", "raw", "song.cdg"},
        {1, "tune.WAV", "raw", "tune.cdg"},
        {0, "solo.mp3", "ffmpeg-audio", "solo.mp3"},                                // no graphics beside it
        {ZUMasterCodec::kSamplerPlayerId, "song.mp3", "ffmpeg-audio", "song.mp3"},  // no video decoder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.player << " " << c.file);
        ZUMasterCodec master(c.player);
        auto os = openStruct(dir_.file(c.file));
        ASSERT_TRUE(master.openFileOrStream(&os, 88200));
        EXPECT_STREQ(master.openCodec()->getCodecName(), c.codec);
        EXPECT_EQ(os.path.toStdString(), dir_.file(c.opened));
        master.close();
    }
    // Opening the companion must leave the user's own graphics file unchanged.
    EXPECT_EQ(readTextFile(dir_.file("song.cdg")), "user's own graphics");
}

// Two players hold the same archive open at once. Each must get its own folder, or closing the
// first would take the files away from the second.
TEST_F(Karaoke, ArchivesAreExtractedPrivatelyAndRemovedAtClose) {
    const std::string mp3 = readTextFile(dir_.file("song.mp3"));
    // The song's entries sit under Pack/ in the archive, yet the checks below expect them directly
    // in the private folder, without that level.
    makeZip(dir_.file("pack.zip"), {{"Pack/Song.mp3", mp3}, {"Pack/Song.cdg", "graphics"}, {"readme.txt", "hi"}});
    // The user's own files of the same names beside the archive stay as they are.
    writeTextFile(dir_.file("Song.cdg"), "mine");
    writeTextFile(dir_.file("Song.mp3"), "mine too");

    ZUMasterCodec first(0), second(1);
    auto a = openStruct(dir_.file("pack.zip"));
    auto b = openStruct(dir_.file("pack.zip"));
    ASSERT_TRUE(first.openFileOrStream(&a, 88200));
    ASSERT_TRUE(second.openFileOrStream(&b, 88200));
    fs::path folderA = fs::path(a.path.toStdString()).parent_path();
    fs::path folderB = fs::path(b.path.toStdString()).parent_path();
    EXPECT_NE(folderA, folderB);
    EXPECT_EQ(folderA.parent_path(), fs::path(tmp_.path()));
    EXPECT_EQ(fs::path(a.path.toStdString()).filename(), "Song.cdg");
    EXPECT_EQ(first.extractedKaraokePath(), a.path);
    EXPECT_EQ(readTextFile((folderA / "Song.cdg").string()), "graphics");
    EXPECT_EQ(readTextFile((folderA / "Song.mp3").string()), mp3);
    EXPECT_FALSE(fs::exists(folderA / "readme.txt"));
    // Masking with perms::all drops the special bits and leaves the nine access bits; they must
    // equal 0700, so group and others get no access.
    EXPECT_EQ(fs::status(folderA).permissions() & fs::perms::all, fs::perms::owner_all);

    first.close();
    EXPECT_FALSE(fs::exists(folderA));
    EXPECT_TRUE(first.extractedKaraokePath().isEmpty());
    EXPECT_EQ(readTextFile((folderB / "Song.mp3").string()), mp3);  // the other player's files remain
    second.close();
    EXPECT_TRUE(privateFolders().empty());
    EXPECT_EQ(readTextFile(dir_.file("Song.cdg")), "mine");
    EXPECT_EQ(readTextFile(dir_.file("Song.mp3")), "mine too");
}

// An archive and its files named in Latin-1 (no UTF-8) open as the files they are.
TEST_F(Karaoke, AnArchiveNamedInLatin1OpensItsGraphics) {
    // The byte F6 followed by "n" is not valid UTF-8. In the literals below the escape ends before
    // the "n", since that is no hexadecimal digit.
    const std::string mp3 = readTextFile(dir_.file("song.mp3"));
    const std::string archive = dir_.file("s\xF6ng.zip");
    makeZip(archive, {{"S\xF6ng.mp3", mp3}, {"S\xF6ng.cdg", "graphics"}});
    ZUMasterCodec master(0);
    ZUCodecBase::OpenStruct os = openStruct(dir_.file("song.mp3"));
    // The ordinary path given to openStruct is just a placeholder: the archive's name has to go
    // through fromFileSystem, and toFileSystem gives the name back for reading the result.
    os.path = ZUString::fromFileSystem(archive.c_str());
    ASSERT_TRUE(master.openFileOrStream(&os, 88200));
    EXPECT_EQ(readTextFile(os.path.toFileSystem()), "graphics");
    master.close();
}

TEST_F(Karaoke, ArchivesWithoutGraphicsOrOnTheSamplerFailCleanly) {
    makeZip(dir_.file("audio-only.zip"), {{"Song.mp3", readTextFile(dir_.file("song.mp3"))}});
    writeTextFile(dir_.file("broken.zip"), "not an archive");
    for (auto [name, why] : {std::pair{"audio-only.zip", "no CDG file in the karaoke archive"},
                             std::pair{"broken.zip", "couldn't extract the karaoke archive"}}) {
        SCOPED_TRACE(name);
        // A new capture for each archive keeps the message of one case from satisfying the check
        // of the next.
        LogCapture log;
        ZUMasterCodec master(0);
        auto os = openStruct(dir_.file(name));
        EXPECT_FALSE(master.openFileOrStream(&os, 88200));
        EXPECT_FALSE(master.isOpen());
        EXPECT_NE(log.text().find(why), std::string::npos) << log.text();
        EXPECT_TRUE(privateFolders().empty());
    }
    // This archive does hold graphics, so the failure below comes from the sampler's player id and
    // not from the contents.
    makeZip(dir_.file("pack.zip"), {{"Song.cdg", "graphics"}});
    ZUMasterCodec sampler(ZUMasterCodec::kSamplerPlayerId);
    auto os = openStruct(dir_.file("pack.zip"));
    EXPECT_FALSE(sampler.openFileOrStream(&os, 44100));
    EXPECT_TRUE(privateFolders().empty());
}

TEST_F(Karaoke, AnArchiveBeyondTheLimitsIsRefusedAndLeavesNothing) {
    // The graphics inflate from a few hundred bytes to 2 MB; the audio comes first and is
    // extracted before the limit is met.
    makeZip(dir_.file("bomb.zip"),
            {{"Song.mp3", readTextFile(dir_.file("song.mp3"))}, {"Song.cdg", std::string(2000000, '\0')}});
    // Guards the premise of the test: the archive itself is far below both limits, so a refusal
    // must come from the unpacked size.
    ASSERT_LT(fs::file_size(dir_.file("bomb.zip")), 100000u);
    LogCapture log;
    // The 2000000 bytes of graphics exceed both numbers here, and stay below both numbers given to
    // roomy further down.
    KaraokeArchive archive({1000000, 1500000});
    EXPECT_TRUE(archive.extract(ZUString(dir_.file("bomb.zip").c_str())).isEmpty());
    EXPECT_NE(log.text().find("'Song.cdg' is too large to extract"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("couldn't extract the karaoke archive"), std::string::npos) << log.text();
    EXPECT_TRUE(archive.cdgPath().isEmpty());
    // Has to be checked before roomy extracts, because that puts files under the same temporary
    // folder.
    EXPECT_TRUE(privateFolders().empty());
    // Within the limits the same archive extracts.
    KaraokeArchive roomy({4000000, 8000000});
    EXPECT_FALSE(roomy.extract(ZUString(dir_.file("bomb.zip").c_str())).isEmpty());
    EXPECT_EQ(fs::file_size(roomy.cdgPath().toStdString()), 2000000u);
}

}  // namespace
