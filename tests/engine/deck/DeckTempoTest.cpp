// The deck's tempo side: pitch and speed, the beat grid from the deck's own analysis of
// click tracks made here, tempo matching and phase sync between two decks.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

using namespace decktest;
using dravik::test::TempDir;

namespace {

class DeckTempo : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(clickTrack(120, 30), dir_->file("120.wav"), dir_->path(), kWav));
        ASSERT_TRUE(encode(clickTrack(128, 30), dir_->file("128.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static ZUString folder() { return ZUString(dir_->path().c_str()); }

    // One device block for every deck the way the mixer drives them: phase 0 on all, then
    // phase 1 on all, then the samples.
    static void block(std::initializer_list<CSoundSource*> decks, int frames = 512) {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        ZURealtime::AudioThreadScope audio;
        for (CSoundSource* d : decks)
            d->BeforeGetSamples(0);
        for (CSoundSource* d : decks)
            d->BeforeGetSamples(1);
        for (CSoundSource* d : decks)
            d->GetSamples(out.data(), frames);
    }

    static void expectMatchedAndSynced(CSoundSource& a, CSoundSource& b);

    static float phaseDistance(float a, float b) {
        float d = std::fabs(a - b);
        return std::min(d, 1.0f - d);
    }

    static TempDir* dir_;
};
TempDir* DeckTempo::dir_ = nullptr;

TEST_F(DeckTempo, PitchSetsTheSpeedAndTimecodeReportsItsOwn) {
    CSoundSource deck(0, folder(), &library_);
    deck.SetPitch(500);
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), 1.05);
    deck.SetDirection(-1);
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), -1.05);
    EXPECT_EQ(deck.GetPitch(), 500);
    deck.SetDirection(1);
    deck.SetPitch(0);
    deck.SetTimecodedVinylMode(1);
    deck.SetSpeed(1.05);
    EXPECT_EQ(deck.GetPitch(), 500);
    deck.SetSpeed(0);
    EXPECT_EQ(deck.GetPitch(), 0);
    deck.SetTimecodedVinylMode(0);
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), 1.0);
    // Without a track there is no tempo, and beat sizes are refused.
    EXPECT_EQ(deck.GetCurrentBeatSize(), 0.0f);
    EXPECT_EQ(deck.getNearestBeatSample(1000, -1), 0);
}

// Both click tracks are analysed to their tempo; the beat size and the nearest beat
// follow, and a sync started on a stopped deck plays it: on the load that analysed the tracks
// and on the next, which takes the analysis stored on close.
TEST_F(DeckTempo, ClickTracksAreMatchedAndSyncedInPhase) {
    for (const char* name : {"120.wav", "128.wav"}) {
        TZUDatabaseTrack t;
        t.tags[TagFileName] = ZUString(file(name).c_str());
        library_.addOrUpdate(&t);
    }
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored analysis" : "analysed on this load");
        CSoundSource a(0, folder(), &library_);
        CSoundSource b(1, folder(), &library_);
        ASSERT_TRUE(loadFully(a, file("120.wav")));
        ASSERT_TRUE(loadFully(b, file("128.wav")));
        ASSERT_EQ(a.hasStoredAnalysis(), stored);
        ASSERT_EQ(b.hasStoredAnalysis(), stored);
        expectMatchedAndSynced(a, b);
    }
}

void DeckTempo::expectMatchedAndSynced(CSoundSource& a, CSoundSource& b) {
    block({&a, &b});
    ASSERT_NEAR(a.GetCurrentBPM(), 120.0f, 0.5f);
    ASSERT_NEAR(b.GetCurrentBPM(), 128.0f, 0.5f);
    EXPECT_NEAR(a.GetCurrentBeatSize(), 2646000.0f / a.GetCurrentBPM(), 0.01f);

    // The nearest beat mark is within a display value of a click.
    Access::setPosition(a, 5 * 22050 + 3000);
    const int beat = a.getNearestBeatSample(5000, -1);
    EXPECT_NEAR(beat, 5 * 22050, 300);

    // Out of range: +60 % is refused and leaves the pitch alone.
    b.SetPitch(5000);
    EXPECT_FALSE(a.MatchDeckToOtherDeck(&b));
    EXPECT_EQ(a.GetPitch(), 0);
    b.SetPitch(500);
    ASSERT_TRUE(a.MatchDeckToOtherDeck(&b));
    const double bpmA = a.GetCurrentBPM(), bpmB = b.GetCurrentBPM();
    EXPECT_EQ(a.GetPitch(), std::lround((1.05 * bpmB / bpmA - 1) * 10000));
    b.SetPitch(0);

    // B plays from an arbitrary place; A is synced from stop and starts.
    Access::setPosition(b, 7 * 20671.875 + 7000);
    Access::setPosition(a, 3 * 22050 + 15000);
    b.PlayPause(1);
    block({&a, &b});
    // Where each deck stands in its own beat, from the clicks' true places.
    auto beatFraction = [](CSoundSource& d, double beat) {
        const double x = Access::position(d) / beat;
        return static_cast<float>(x - std::floor(x));
    };
    EXPECT_GT(phaseDistance(beatFraction(a, 22050), beatFraction(b, 20671.875)), 0.2f);
    ASSERT_TRUE(a.SyncDeckToOtherDeck(&b));
    EXPECT_TRUE(a.isPlaying());
    EXPECT_EQ(a.GetPitch(), std::lround((bpmB / bpmA - 1) * 10000));
    for (int i = 0; i < 40; i++)
        block({&a, &b});
    EXPECT_LT(phaseDistance(beatFraction(a, 22050), beatFraction(b, 20671.875)), 0.01f) << "on the beat at once";
    // Tempo and phase now agree, and keep agreeing over twenty more seconds of play.
    for (int i = 0; i < 1700; i++) {
        block({&a, &b});
        if (i % 100 == 99) {
            float pa, pb;
            int fa, la, ba, fb, lb, bb;
            a.GetNearestBeatsInfo(fa, la, pa, ba);
            b.GetNearestBeatsInfo(fb, lb, pb, bb);
            EXPECT_LT(phaseDistance(pa, pb), 0.08f) << "block " << i;
            EXPECT_LT(phaseDistance(beatFraction(a, 22050), beatFraction(b, 20671.875)), 0.05f) << "block " << i;
        }
    }
}

TEST_F(DeckTempo, SyncMovesTheShortWayRoundTheBeat) {
    CSoundSource a(0, folder(), &library_);
    CSoundSource b(1, folder(), &library_);
    ASSERT_TRUE(loadFully(a, file("120.wav")));
    struct Case {
        float own, other;
        double move;  // in beats
    };
    for (const Case& c : {Case{0.9f, 0.1f, 0.2}, Case{0.1f, 0.9f, -0.2}, Case{0.5f, 0.25f, -0.25}}) {
        Access::setPosition(a, 100000);
        Access::setBeat(a, c.own, 22050);
        Access::setBeat(b, c.other, 22050);
        Access::syncNow(a, &b);
        EXPECT_NEAR(Access::position(a), 100000 + c.move * 22050, 1.0) << c.own << " to " << c.other;
    }
}

}  // namespace
