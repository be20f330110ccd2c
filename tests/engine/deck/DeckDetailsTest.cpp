// What a deck keeps about a track: its own analysis stored in the library and in a stripe
// written by the library's writer, read back on the next load instead of analysing again;
// damaged stripes of every kind; automatic mix points; a stored key that survives; a track
// without a tempo remembered as analysed; the stored length leading back to the stripe.

#include "LogCapture.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace decktest;
using dravik::test::TempDir;

namespace {

class DeckDetails : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(clickTrack(120, 20), dir_->file("120.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static ZUString folder() { return ZUString(dir_->path().c_str()); }

    int addRecord(const std::string& path, int key) {
        TZUDatabaseTrack t;
        ZUDatabase::resetTrack(&t, true);
        t.tags[TagFileName] = ZUString(path.c_str());
        t.keyIndex = key;
        t.tags[TagKey] = ZUString("8A");
        return library_.addOrUpdate(&t);
    }
    TZUDatabaseTrack record(int id) {
        TZUDatabaseTrack t;
        EXPECT_TRUE(library_.getTrackIdData(id, &t));
        return t;
    }
    static bool plays(CSoundSource& deck) {
        deck.PlayPause(1);
        std::vector<float> out(2 * 44100);
        {
            ZURealtime::AudioThreadScope audio;
            for (int done = 0; done < 44100; done += 441)
                deck.GetSamples(out.data() + 2 * done, 441);
        }
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        return peak > 0.3f;
    }
    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static TempDir* dir_;
};
TempDir* DeckDetails::dir_ = nullptr;

// The library stores the decoded length in whole milliseconds: any length within half a
// millisecond of them that gives the stripe's block count is the track's.
TEST(StripeLength, StoredMillisecondsLeadBackToTheStripesBlocks) {
    struct Case {
        int lengthMs, blocks, frames;
    } cases[] = {
        {60000, 61, 2646001},  // 2,646,016 frames decoded: 16 past the 60th second
        {60000, 60, 2646000}, {59999, 60, 2645956},
        {60000, 62, 0},  // a whole block away: another track's stripe
        {60001, 60, 0},  // 2,646,023 frames at the least: in the 61st block
        {1, 1, 44},           {0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lengthMs) + " ms, " + std::to_string(c.blocks) + " blocks");
        EXPECT_EQ(CSoundSource::lengthForStripe(c.lengthMs, c.blocks * 441), c.frames);
    }
    EXPECT_EQ(CSoundSource::lengthForStripe(60000, 61 * 441 + 1), 0) << "not a whole number of blocks";
}

// A steady tone has no tempo: the first load's analysis says so in the library, and the
// next load takes the stored stripe instead of analysing again.
TEST_F(DeckDetails, ATrackWithoutTempoIsAnalysedOnce) {
    const std::string path = file("tone.wav");
    std::vector<short> tone(2 * 8 * 44100);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] =
            static_cast<short>(std::lround(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 44100)));
    ASSERT_TRUE(encode(tone, path, dir_->path(), kWav));
    const int id = addRecord(path, 0);
    {
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        EXPECT_FALSE(deck.hasStoredAnalysis());
        EXPECT_TRUE(record(id).tempoNotFound);
    }
    const TZUDatabaseTrack stored = record(id);
    EXPECT_TRUE(stored.tempoNotFound);
    EXPECT_LT(stored.tempo, 10.0f);
    EXPECT_EQ(stored.lengthMs, 8000);
    ASSERT_FALSE(stored.stripeName.isEmpty());
    {
        dravik::test::LogCapture log;
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        EXPECT_TRUE(deck.hasStoredAnalysis()) << log.text();
        EXPECT_TRUE(plays(deck));
    }
    // A tempo found later clears the mark.
    library_.updateTrack(ZUString(path.c_str()), 128.0f, 8000, false, nullptr, false, 0);
    EXPECT_FALSE(record(id).tempoNotFound);
}

// The whole cycle: analysed on the first load, stored through the library's stripe
// writer on close, read back on the next load; then every way a stripe can be damaged
// costs only the stored analysis.
TEST_F(DeckDetails, StripesRoundTripAndDamagedOnesAreAnalysedAgain) {
    const std::string path = file("120.wav");
    const int id = addRecord(path, 7);
    std::vector<float> detection;
    float bpm = 0;
    {
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        EXPECT_FALSE(deck.hasStoredAnalysis());
        bpm = record(id).tempo;
        EXPECT_NEAR(bpm, 120.0f, 0.5f);  // stored by the analysis at once
        const float* values = Access::displayBuffer(deck, 4);
        detection.assign(values, values + deck.displayCount());
    }
    const TZUDatabaseTrack stored = record(id);
    ASSERT_FALSE(stored.stripeName.isEmpty());
    EXPECT_EQ(stored.keyIndex, 7);  // the deck finds no key and erases none
    ZUString stripePath;
    ASSERT_TRUE(ZUDatabase::getStripePath(folder(), stored.stripeName, &stripePath));
    const std::string stripe = readAll(stripePath.toStdString());
    {
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        EXPECT_TRUE(deck.hasStoredAnalysis());
        const float* values = Access::displayBuffer(deck, 4);
        ASSERT_EQ(deck.displayCount(), static_cast<int>(detection.size()));
        EXPECT_EQ(std::memcmp(values, detection.data(), detection.size() * sizeof(float)), 0);
        EXPECT_TRUE(plays(deck));
        EXPECT_FLOAT_EQ(deck.GetCurrentBPM(), bpm);
    }

    // Offsets of the fields for n display values.
    const int n = static_cast<int>(detection.size());
    auto putInt = [](std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); };
    const size_t gainAt = 8 + 4 * size_t(n), secondCountAt = gainAt + 4, levelsAt = secondCountAt + 4,
                 gridAt = levelsAt + n, marksCountAt = gridAt + 12, marksAt = marksCountAt + 4;
    struct Damage {
        const char* message;
        std::function<void(std::string&)> damage;
    };
    const Damage rows[] = {
        {"old stripe format (version 2", [&](std::string& s) { putInt(s, 0, 2); }},
        {"bad stripe data(1)", [&](std::string& s) { putInt(s, 4, n + 1); }},
        {"bad stripe data(2)", [&](std::string& s) { s.resize(gainAt - 2); }},
        {"bad stripe data(3)", [&](std::string& s) { s.resize(gainAt + 2); }},
        {"bad stripe data(4)", [&](std::string& s) { putInt(s, secondCountAt, n - 1); }},
        {"bad stripe data(6)", [&](std::string& s) { s.resize(levelsAt + n / 2); }},
        {"bad stripe data(7)", [&](std::string& s) { s.resize(gridAt); }},
        {"bad stripe data(8)", [&](std::string& s) { s.resize(gridAt + 4); }},
        {"bad stripe data(9)", [&](std::string& s) { s.resize(gridAt + 8); }},
        {"bad stripe data(10)", [&](std::string& s) { putInt(s, marksCountAt, 0); }},
        {"bad stripe data(10)", [&](std::string& s) { putInt(s, marksCountAt, 0x7FFFFFFF); }},
        {"bad stripe data(11)", [&](std::string& s) { s.resize(marksAt + 2); }},
        {"bad stripe data(11)", [&](std::string& s) { putInt(s, marksAt, n + 1000); }},
        {"bad stripe data(11)", [&](std::string& s) { putInt(s, marksAt, -5); }},
    };
    for (const Damage& row : rows) {
        SCOPED_TRACE(row.message);
        std::string damaged = stripe;
        row.damage(damaged);
        std::ofstream(stripePath.toStdString(), std::ios::binary | std::ios::trunc) << damaged;
        dravik::test::LogCapture log;
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        EXPECT_NE(log.text().find(row.message), std::string::npos) << log.text();
        EXPECT_FALSE(deck.hasStoredAnalysis());
        EXPECT_NEAR(deck.GetCurrentBPM(), 120.0f, 0.5f);  // analysed again
        EXPECT_TRUE(plays(deck));
    }
    // The last close wrote a whole stripe again.
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, path));
    EXPECT_TRUE(deck.hasStoredAnalysis());

    // With key detection on, a stripe counts only for a track whose key is known.
    for (int key : {7, 0}) {
        TZUDatabaseTrack t = record(id);
        t.keyIndex = key;
        t.tags[TagKey] = ZUString(key ? "8A" : "");
        library_.addOrUpdate(&t);
        CSoundSource keyDeck(1, folder(), &library_);
        keyDeck.setDetectMusicalKey(true);
        ASSERT_TRUE(loadFully(keyDeck, path));
        EXPECT_EQ(keyDeck.hasStoredAnalysis(), key != 0) << key;
    }

    // A missing stripe file clears the record's stripe name, and the track is analysed.
    std::remove(stripePath.toStdString().c_str());
    CSoundSource again(1, folder(), &library_);
    ASSERT_TRUE(loadFully(again, path));
    EXPECT_FALSE(again.hasStoredAnalysis());
}

// A forced tempo runs the analysis again with it as the suggestion; the tempo and the
// equaliser and gain values set on the deck reach the library when the track closes.
TEST_F(DeckDetails, AForcedTempoAnalysesAgainAndValuesReachTheLibrary) {
    const std::string path = file("forced.wav");
    ASSERT_TRUE(encode(clickTrack(120, 10), path, dir_->path(), kWav));
    const int id = addRecord(path, 0);
    {
        CSoundSource deck(0, folder(), &library_);
        float low = 1, mid = 1, high = 1, gain = 1;
        deck.GetEqGainValues(low, mid, high, gain);
        EXPECT_EQ(low + mid + high + gain, 0.0f);  // no track
        ASSERT_TRUE(loadFully(deck, path));
        while (deck.takeEventCode() != 0) {
        }
        deck.SetForceLockBPM(121.0f);
        ASSERT_TRUE(waitFor([&] { return (deck.takeEventCode() & CSoundSource::kEventAnalysisFinished) != 0; }, 60000));
        EXPECT_NEAR(deck.GetCurrentBPM(), 120.0f, 1.5f);
        deck.SetEqGainValues(1.5f, -2.0f, -200.0f, -4.0f);
        deck.GetEqGainValues(low, mid, high, gain);
        EXPECT_EQ(low, 1.5f);
        EXPECT_EQ(mid, -2.0f);
        EXPECT_EQ(high, 0.0f);  // -100 and below leave a value alone
        EXPECT_EQ(gain, -4.0f);
        // A key found elsewhere while the deck holds the track survives its close.
        TZUDatabaseTrack keyed = record(id);
        keyed.keyIndex = 9;
        library_.addOrUpdate(&keyed);
    }
    const TZUDatabaseTrack t = record(id);
    EXPECT_EQ(t.keyIndex, 9);
    EXPECT_EQ(t.suggestedTempo, 121.0f);
    EXPECT_EQ(t.equaliser[0], 1.5f);
    EXPECT_EQ(t.equaliser[1], -2.0f);
    EXPECT_TRUE(t.gainValid);
    EXPECT_EQ(t.gain, -4.0f);
    EXPECT_FALSE(t.stripeName.isEmpty());
}

// A track of a minute or more gets its mix-in where the sound starts and its mix-out
// where it ends (the bass band's smoothed level crosses -10 and -12 dB a few hundred
// frames after the change); a shorter one gets none.
TEST_F(DeckDetails, AutomaticMixPointsOnSilenceAroundATone) {
    struct Case {
        int seconds;
        bool placed;
    };
    for (const Case& c : {Case{65, true}, Case{59, false}}) {
        SCOPED_TRACE(c.seconds);
        const int frames = c.seconds * kRate;
        const int toneFrom = 3 * kRate, toneTo = frames - 5 * kRate;
        std::vector<short> s(2 * static_cast<size_t>(frames), 0);
        for (int i = toneFrom; i < toneTo; i++)
            s[2 * i] = s[2 * i + 1] = static_cast<short>(std::lround(30000 * std::sin(2 * M_PI * 60 * i / kRate)));
        const std::string path = file("tone" + std::to_string(c.seconds) + ".wav");
        ASSERT_TRUE(encode(s, path, dir_->path(), kWav));
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, path));
        if (c.placed) {
            EXPECT_GE(deck.GetMixInCue(), toneFrom);
            EXPECT_LE(deck.GetMixInCue(), toneFrom + 1500);
            EXPECT_EQ(deck.GetMixInCue() % 100, 0);
            EXPECT_GE(deck.GetMixOutCue(), toneTo - 100);
            EXPECT_LE(deck.GetMixOutCue(), toneTo + 1500);
        } else {
            EXPECT_EQ(deck.GetMixInCue(), 0);
            EXPECT_EQ(deck.GetMixOutCue(), deck.GetLength());
        }
    }
}

}  // namespace
