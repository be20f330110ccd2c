// What a whole decode found lost of a song: the track's mark with the length that plays of it, kept
// in the library file beside what earlier builds wrote, and gone once the file holds other audio.

#include "AudioFixtures.h"
#include "LibraryFixture.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dravik::test::TempDir;
using dravik::test::z;

TZUDatabaseTrack recordOf(ZUDatabase& db, const ZUString& path) {
    TZUDatabaseTrack t;
    EXPECT_TRUE(db.getTrackIdOnlyIfFound(-1, path, &t));
    return t;
}

TEST(SoundLost, TheTrackShowsWhatIsLostWithTheLengthThatPlaysAndTheLibraryFileKeepsIt) {
    TempDir dir;
    ZUDatabase db;
    TZUDatabaseTrack t = dravik::test::makeTrack({{TagTitle, "Half Good"}});
    t.lengthMs = 92000;
    t.tags[TagTime] = ZUString("01:32");
    db.addOrUpdate(&t);
    const ZUString path = t.tags[TagFileName];

    ASSERT_TRUE(db.setSoundLost(path, 44300, 47800));
    TZUDatabaseTrack damaged = recordOf(db, path);
    EXPECT_EQ(damaged.lostMs, 44300);
    EXPECT_EQ(damaged.lengthMs, 47800);
    EXPECT_EQ(damaged.tags[TagTime].toStdString(), "00:47");
    EXPECT_EQ(ZUDatabase::lossText(damaged).toStdString(), "Damaged: 00:44 of its sound lost");

    const std::string file = dir.file("database.xml");
    ASSERT_TRUE(db.save(z(file), false));
    EXPECT_NE(dravik::test::readTextFile(file).find(" lost_ms=\"44300\" "), std::string::npos);
    ZUDatabase loaded;
    ASSERT_TRUE(loaded.load(z(file), nullptr, nullptr));
    EXPECT_EQ(recordOf(loaded, path).lostMs, 44300);

    // Less than a second lost is no loss: the mark goes and the track takes the length that plays.
    ASSERT_TRUE(db.setSoundLost(path, 400, 92000));
    EXPECT_EQ(recordOf(db, path).lostMs, 0);
    EXPECT_EQ(recordOf(db, path).lengthMs, 92000);
    EXPECT_EQ(ZUDatabase::lossText(recordOf(db, path)).toStdString(), "");
    ASSERT_TRUE(db.save(z(file), false));
    EXPECT_EQ(dravik::test::readTextFile(file).find("lost_ms"), std::string::npos) << "whole songs write none";
    // A whole song's length stays what the library has (its analysis stores it).
    ASSERT_TRUE(db.setSoundLost(path, 0, 91000));
    EXPECT_EQ(recordOf(db, path).lengthMs, 92000);
    EXPECT_FALSE(db.setSoundLost(z("/nowhere/else.mp3"), 44300, 1000));
}

// The usual repair of a broken download is a fresh one saved over it: the file read again as
// changed holds other audio, and what the damaged one lost is no longer said of it.
TEST(SoundLost, AFileReadAgainWithOtherAudioLosesTheMark) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 2, 6.0, {"-c:a", "libmp3lame"})) << "ffmpeg is needed";
    ZUDatabase db;
    db.addFileNow(z(song), nullptr);
    const int id = db.findTrackId(-1, z(song));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(db.setSoundLost(z(song), 3000, 3000));
    ASSERT_EQ(recordOf(db, z(song)).lostMs, 3000);
    ASSERT_TRUE(dravik::test::makeAudio(dir.file("fresh.mp3"), 44100, 2, 9.0, {"-c:a", "libmp3lame"}));
    std::rename(dir.file("fresh.mp3").c_str(), song.c_str());
    db.refreshTrackFromFile(id);
    EXPECT_EQ(recordOf(db, z(song)).lostMs, 0);
}

}  // namespace
