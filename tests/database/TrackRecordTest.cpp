/*
 * Tag ids are converted to indices and back, and a track record is checked after construction and
 * after both kinds of reset. The values for "not set" differ by field, so clearing a record to
 * zero would not be the same.
 */
#include "database/TZUDatabaseTrack.h"
#include "database/ZUDatabase.h"
#include "tags/ZUTag.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TagIds, IndexAndIdRoundTripExactly) {
    for (int i = 0; i < kTagFieldCount; i++) {
        // Four characters and the terminator.
        char id[5];
        ZUTag::getTagID(i, id);
        EXPECT_STREQ(id, ZUTag::getTagID2(i));
        EXPECT_EQ(ZUTag::getTagID(id), i);
    }
    // The lookup is case-sensitive, and an unknown or null id gives -1.
    EXPECT_EQ(ZUTag::getTagID("fnam"), 11);
    EXPECT_EQ(ZUTag::getTagID("FNAM"), -1);
    EXPECT_EQ(ZUTag::getTagID("xxxx"), -1);
    EXPECT_EQ(ZUTag::getTagID(static_cast<const char*>(nullptr)), -1);
}

TEST(TrackRecord, ResetValuesDifferPerField) {
    TZUDatabaseTrack t;
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueOut], -1);
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 0);
    EXPECT_EQ(t.keyIndex, 0);
    EXPECT_EQ(t.suggestedTempo, -1);
    EXPECT_EQ(t.lengthMs, -1);
    EXPECT_EQ(t.mediaType, -1);
    EXPECT_EQ(t.highlightId, -1);
    EXPECT_EQ(t.genreIds[0], -1);
    EXPECT_EQ(t.savedLoops[7][1], -1);
    EXPECT_FALSE(t.gainValid);
    EXPECT_EQ(t.offlineStatus, 0);
}

TEST(TrackRecord, ResetKeepsSearchTextAndStringsUnlessAsked) {
    TZUDatabaseTrack t;
    t.tags[TagTitle] = "Title";
    t.stripeName = "00-00000001";
    t.searchText = " cached";
    t.highlightColor[0] = 0.5f;
    t.highlightColorSet = true;
    t.tempo = 128;
    t.id = 7;

    // With false the numbers are reset but the tags and the stripe name stay.
    ZUDatabase::resetTrack(&t, false);
    EXPECT_EQ(t.tempo, 0);
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.tags[TagTitle], ZUString("Title"));
    EXPECT_EQ(t.stripeName, ZUString("00-00000001"));

    ZUDatabase::resetTrack(&t, true);
    EXPECT_TRUE(t.tags[TagTitle].isEmpty());
    EXPECT_TRUE(t.stripeName.isEmpty());
    // Even a full reset leaves the search text and the colour values alone. Only the flag is
    // cleared, so the colour means something only while highlightColorSet is true.
    EXPECT_EQ(t.searchText, ZUString(" cached"));
    EXPECT_EQ(t.highlightColor[0], 0.5f);
    EXPECT_FALSE(t.highlightColorSet);

    TZUDatabaseTrack copy = t;
    EXPECT_EQ(copy.searchText, ZUString(" cached"));
}

}  // namespace
