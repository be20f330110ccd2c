// The demo songs shipped for the first run: each is tagged, and the library's own analysis
// finds the tempo and key it was made at.

#include "ResourceFiles.h"
#include "TempDir.h"
#include "base/common/ZUFileSystem.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"
#include "media/tags/ZUTag.h"
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The expected results for one song. The file is a bare name, because it is compared with
// directory entries, and the key is text that getPitchKeyIndex turns into the index the analysis
// is compared with.
struct DemoSong {
    const char* file;
    const char* title;
    float bpm;
    const char* key;
};

// What each song was made at, kept apart from the generator on purpose.
const DemoSong kSongs[] = {
    {"dravik-demo-1-harbour-lights.mp3", "Harbour Lights", 124, "08m/Am"},
    {"dravik-demo-2-copper-skyline.mp3", "Copper Skyline", 128, "07/F"},
    {"dravik-demo-3-night-shift.mp3", "Night Shift", 132, "09m/Em"},
};

// Copies the tag value out as a std::string, so a failed EXPECT_EQ prints readable text.
std::string field(ZUTag& tag, int index) {
    ZUString value;
    tag.getField(index, &value);
    return value.toStdString();
}

// Checks both directions. Each file found must be in the table, and since names within a folder
// are unique, an equal count then means that no listed song is absent. A fourth file fails both
// checks, a deleted one only the count.
TEST(DemoSongs, EveryFileInTheFolderIsAKnownSong) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dravik::test::resourcesDir("demo_songs"))) {
        const std::string name = entry.path().filename().string();
        bool known = false;
        for (const DemoSong& song : kSongs)
            known = known || name == song.file;
        EXPECT_TRUE(known) << name;
        ++files;
    }
    EXPECT_EQ(files, static_cast<int>(std::size(kSongs)));
}

TEST(DemoSongs, AreTaggedAndAnalyseToTheirTempoAndKey) {
    ZUDatabase library_;
    dravik::test::TempDir dir;
    const ZUString stripes(dir.file("Stripes").c_str());
    DirCreate(stripes);
    ZUBatchAudioDetection batch(stripes, false, false, &library_);
    batch.setDetectMusicalKey(true);
    for (const DemoSong& song : kSongs) {
        SCOPED_TRACE(song.file);
        const std::string path = dravik::test::resourcesDir("demo_songs/") + song.file;

        ZUTag tag;
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        EXPECT_EQ(field(tag, TagTitle), song.title);
        EXPECT_FALSE(field(tag, TagArtist).empty());
        EXPECT_FALSE(field(tag, TagGenre).empty());
        int rate = 0, channels = 0, bits = 0, kbps = 0, lengthMs = 0, size = 0;
        ASSERT_TRUE(tag.getAudioProperties(rate, channels, bits, kbps, lengthMs, size));
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(channels, 2);
        EXPECT_GE(lengthMs, 60000);
        EXPECT_LE(lengthMs, 120000);
        tag.close();

        TZUDatabaseTrack t;
        t.tags[TagFileName] = ZUString(path.c_str());
        // The track is stored under its path before the analysis, and the result is read back by
        // that same path into a fresh record, so the values tested come from the library and not
        // from t.
        library_.addOrUpdate(&t);
        batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
        TZUDatabaseTrack analysed;
        ASSERT_TRUE(library_.getTrackIdOnlyIfFound(-1, ZUString(path.c_str()), &analysed));
        // The tolerance is absolute: for the 124 bpm song anything from about 123.85 to 124.15
        // passes, so a half or double tempo reading fails.
        EXPECT_NEAR(analysed.tempo, song.bpm, 0.15);
        EXPECT_EQ(analysed.keyIndex, getPitchKeyIndex(song.key));
    }
}

}  // namespace
