// A deck whose next load waits for a drive that stopped answering (every open of the song waits
// until the test lets it through): a close that does not wait for the deck's streaming thread
// takes what closing the track stores from what the deck holds, and the deck names the file its
// thread waits for, only while it waits. Run under the thread sanitizer, a state the close reads
// while the streaming thread writes it shows as a race.

#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "program/appcore/HeldOpens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace decktest;
using dravik::test::HeldOpens;
using dravik::test::TempDir;

TEST(DeckHeldDrive, WhatClosingStoresIsTakenWhileTheStreamingThreadWaitsForADrive) {
    namespace fs = std::filesystem;
    ZUDatabase library;
    TempDir dir;
    const std::string song = dir.file("song.wav"), next = dir.file("next.wav");
    ASSERT_TRUE(encode(clickTrack(120, 20), song, dir.path(), kWav));
    ASSERT_TRUE(encode(signal(5 * kRate), next, dir.path(), kWav));

    CSoundSource deck(0, ZUString(dir.path().c_str()), &library);
    ASSERT_TRUE(loadFully(deck, song));
    deck.setCuePos(2 * kRate, 0);
    EXPECT_TRUE(deck.filesInHand().empty()) << "the track is in memory: nothing is read";

    HeldOpens drive(next);
    if (!drive.holding()) GTEST_SKIP() << "no open can be held here: " << drive.why();
    const ZUCodecBase::OpenStruct os = request(next);
    ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
    ASSERT_TRUE(waitFor([&] { return drive.opens() > 0; }));
    EXPECT_EQ(deck.filesInHand(), std::vector<std::string>{next});

    ASSERT_TRUE(deck.storeDetailsWithoutStreaming(std::chrono::seconds(20)));
    TZUDatabaseTrack stored;
    ASSERT_TRUE(library.getTrackIdOnlyIfFound(-1, ZUString(song.c_str()), &stored));
    EXPECT_EQ(stored.cuePoints[0], 2 * kRate) << "the hot cue the deck holds";
    EXPECT_GT(stored.tempo, 100.0f);
    ASSERT_FALSE(stored.stripeName.isEmpty()) << "the waveform stripe";
    ZUString stripe;
    ASSERT_TRUE(ZUDatabase::getStripePath(ZUString(dir.path().c_str()), stored.stripeName, &stripe));
    EXPECT_TRUE(fs::exists(stripe.toStdString()));
    EXPECT_GT(deck.GetLength(), 0) << "the track stays open";

    // Once the drive answers, the load goes on and nothing is in hand any more.
    drive.release();
    ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetFileName().toStdString() == next; }));
    EXPECT_TRUE(waitFor([&] { return deck.filesInHand().empty(); }));
}
