/*
 * Checks the track record and what holds it: tag ids, the values a reset gives, and the store that
 * keeps records in chunks. Resetting has two strengths, chosen by a flag, and some fields outlast
 * both. The store hands out pointers to its records, so the last test keeps those pointers and
 * reads through them while other stores grow, are destroyed or are cleared.
 */
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUTrackStore.h"
#include "media/tags/ZUTag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(TagIds, IndexAndIdRoundTripExactly) {
    for (int i = 0; i < kTagFieldCount; i++) {
        // Four characters and the terminating zero.
        char id[5];
        ZUTag::getTagID(i, id);
        EXPECT_STREQ(id, ZUTag::getTagID2(i));
        EXPECT_EQ(ZUTag::getTagID(id), i);
    }
    EXPECT_EQ(ZUTag::getTagID("fnam"), 11);
    // Ids are matched by case, so capitals are as unknown as "xxxx".
    EXPECT_EQ(ZUTag::getTagID("FNAM"), -1);
    EXPECT_EQ(ZUTag::getTagID("xxxx"), -1);
    EXPECT_EQ(ZUTag::getTagID(static_cast<const char*>(nullptr)), -1);
}

TEST(TrackRecord, ResetValuesDifferPerField) {
    TZUDatabaseTrack t;
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueOut], -1);
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 0);
    EXPECT_EQ(t.cuePoints[0], TZUDatabaseTrack::kNoCue) << "a cue at frame 0 is set";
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

    // With false the numbers go back to their defaults but the tags and the stripe name stay.
    ZUDatabase::resetTrack(&t, false);
    EXPECT_EQ(t.tempo, 0);
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.tags[TagTitle], ZUString("Title"));
    EXPECT_EQ(t.stripeName, ZUString("00-00000001"));

    ZUDatabase::resetTrack(&t, true);
    EXPECT_TRUE(t.tags[TagTitle].isEmpty());
    EXPECT_TRUE(t.stripeName.isEmpty());
    EXPECT_EQ(t.searchText, ZUString(" cached"));
    // The colour value outlasts the reset while its flag is cleared, so the flag alone tells
    // whether a colour is set.
    EXPECT_EQ(t.highlightColor[0], 0.5f);
    EXPECT_FALSE(t.highlightColorSet);

    TZUDatabaseTrack copy = t;
    EXPECT_EQ(copy.searchText, ZUString(" cached"));
}

}  // namespace

namespace {

// Records of several stores share the pooled chunk memory: each keeps its records where they
// were put while the others grow and go.
TEST(TrackStore, RecordsStayPutWhileOtherStoresGrowAndGo) {
    auto record = [](int id) {
        TZUDatabaseTrack t;
        t.id = id;
        t.tags[TagFileName] = ZUString(("/music/track number " + std::to_string(id) + ".mp3").c_str());
        return t;
    };
    // The record at index i must have id i * step: step 1 where every id was stored, 3 where every
    // third was. A failed ASSERT leaves only this lambda, and the test goes on.
    auto expectIntact = [](const std::vector<TZUDatabaseTrack*>& kept, int step) {
        for (size_t i = 0; i < kept.size(); i++) {
            const int id = static_cast<int>(i) * step;
            ASSERT_EQ(kept[i]->id, id);
            ASSERT_EQ(kept[i]->tags[TagFileName].toStdString(), "/music/track number " + std::to_string(id) + ".mp3");
        }
    };
    std::vector<TZUDatabaseTrack*> inA, inB;
    {
        ZUTrackStore a;
        auto b = std::make_unique<ZUTrackStore>();
        for (int id = 0; id < 5000; id++) {
            TZUDatabaseTrack t = record(id);
            // The store a takes t first, since the move into b may leave t without its strings.
            inA.push_back(&a.push_back(t));
            if (id % 3 == 0) inB.push_back(&b->push_back(std::move(t)));
        }
        EXPECT_EQ(a.size(), 5000u);
        // With chunks of equal size, ten for 5000 records means each holds 500 to 555.
        EXPECT_EQ(a.chunkCount(), 10u);
        EXPECT_EQ(b->size(), inB.size());
        expectIntact(inA, 1);
        expectIntact(inB, 3);
        b.reset();
        expectIntact(inA, 1);
        ZUTrackStore c;
        // These pointers led into b, which is gone, so they are dropped before c's are collected.
        inB.clear();
        for (int id = 0; id < 1500; id++)
            inB.push_back(&c.push_back(record(id)));
        expectIntact(inA, 1);
        expectIntact(inB, 1);
        // From here the pointers in inA are no longer valid; only c's records are checked.
        a.clear();
        expectIntact(inB, 1);
        size_t walked = 0;
        // Ids were given in the order of adding, so comparing each with the running count also
        // proves the order of the walk.
        c.forEach([&walked](const TZUDatabaseTrack& t) { EXPECT_EQ(t.id, static_cast<int>(walked++)); });
        EXPECT_EQ(walked, 1500u);
    }
}

}  // namespace
