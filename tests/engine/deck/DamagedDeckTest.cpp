// A damaged song on a deck: what plays of it, the deck's length, its overview and its library
// record agree, and the record says how much of the sound is lost; a load asked while one is under
// way takes its place.

#include "../../program/appcore/HeldOpens.h"
#include "LogCapture.h"
#include "NoisyM4a.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace decktest;
using dravik::test::makeNoisyM4a;
using dravik::test::TempDir;

namespace {

using Access = CSoundSourceTestAccess;

float peakOf(CSoundSource& deck, int from, int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    deck.GetAudioData(out.data(), from, frames);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// Songs of a tone, part of whose sound is noise, loaded as a user loads a file the library does not
// know yet. Where the noise runs to the end, the song ends with its sound; where its packets claim
// 2 s each, the deck still holds no more than the song's own length.
TEST(DamagedDeck, WhatPlaysTheLengthTheOverviewAndTheRecordAgreeAndTheRecordSaysWhatIsLost) {
    TempDir dir;
    struct Case {
        const char* name;
        double seconds, from, to, claim;
        double length, lost;  // seconds
    };
    for (const Case& c :
         {Case{"Half Good.m4a", 92, 0.52, 1.0, 0, 47.8, 44.2}, Case{"claims at the end.m4a", 60, 0.3, 1.0, 2, 18, 42},
          Case{"claims at the start.m4a", 60, 0.0, 0.4, 2, 60, 24}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(makeNoisyM4a(path, c.seconds, c.from, c.to, c.claim)) << "ffmpeg is needed";
        ZUDatabase library;
        CSoundSource deck(0, ZUString(dir.path().c_str()), &library);
        ASSERT_TRUE(loadFully(deck, path));
        const int length = deck.GetLength();
        EXPECT_NEAR(length / 44100.0, c.length, 0.7);
        EXPECT_EQ(deck.displayCount(), (length + kRate - 1) / kRate * CSoundSource::kDisplayValuesPerBlock)
            << "the overview ends where the song does";
        EXPECT_LE(Access::blockCount(deck), static_cast<int>(c.seconds) + 1);
        EXPECT_GT(peakOf(deck, length - kRate / 5, kRate / 5), 0.05f) << "it ends in its sound";
        if (c.from > 0) {
            EXPECT_GT(peakOf(deck, 0, kRate), 0.05f);
        }
        TZUDatabaseTrack record;
        ASSERT_TRUE(library.getTrackIdOnlyIfFound(-1, ZUString(path.c_str()), &record));
        EXPECT_NEAR(record.lostMs / 1000.0, c.lost, 0.7);
        EXPECT_NEAR(record.lengthMs, length / 44.1, 1.0) << "the record's length is what plays";
        EXPECT_EQ(record.tags[TagTime], ZUDatabase::lengthText(record.lengthMs));
        EXPECT_EQ(ZUDatabase::lossText(record),
                  ZUString("Damaged: ") + ZUDatabase::lengthText(record.lostMs) + ZUString(" of its sound lost"));
        // Closing the track brings nothing of the length it opened with back into the record.
        const ZUCodecBase::OpenStruct unload = request("---$");
        ASSERT_EQ(deck.OpenFileName(&unload, nullptr), 1);
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() == 0; }));
        TZUDatabaseTrack closed;
        ASSERT_TRUE(library.getTrackIdOnlyIfFound(-1, ZUString(path.c_str()), &closed));
        EXPECT_EQ(closed.lengthMs, record.lengthMs);
        EXPECT_EQ(closed.lostMs, record.lostMs);
    }
}

// A load asked while another waits (here for a file whose opens are held, as a drive that does not
// answer holds them) takes its place once the streaming thread looks again: the deck ends with the
// newer song and never opens the one before.
TEST(DamagedDeck, ALoadAskedWhileAnotherIsUnderWayTakesItsPlace) {
    TempDir dir;
    const std::string first = dir.file("first.wav"), second = dir.file("second.wav");
    ASSERT_TRUE(encode(signal(2 * kRate), first, dir.path(), kWav));
    ASSERT_TRUE(encode(signal(3 * kRate), second, dir.path(), kWav));
    ZUDatabase library;
    CSoundSource deck(1, ZUString(dir.path().c_str()), &library);
    dravik::test::LogCapture log;
    {
        dravik::test::HeldOpens held(first);
        if (!held.holding()) GTEST_SKIP() << held.why();
        const ZUCodecBase::OpenStruct older = request(first), newer = request(second);
        ASSERT_EQ(deck.OpenFileName(&older, nullptr), 1);
        ASSERT_TRUE(waitFor([&] { return held.opens() > 0; })) << "the streaming thread reads the first";
        ASSERT_EQ(deck.OpenFileName(&newer, nullptr), 1);
        EXPECT_EQ(deck.GetRequestedFileName().toStdString(), second);
        held.release();
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100; }));
    }
    EXPECT_EQ(deck.GetFileName().toStdString(), second);
    EXPECT_EQ(deck.GetLength(), 3 * kRate);
    EXPECT_TRUE(log.contains("gives way to '" + second + "'"));
    EXPECT_TRUE(log.contains("loadDetailsFromDatabase: 'second"));
    EXPECT_FALSE(log.contains("loadDetailsFromDatabase: 'first")) << "the first song never opened";
}

}  // namespace
