// The beat grid a deck plays by, whichever way the track's beat marks came: the deck's own
// analysis, the stripe of an earlier load or of the batch analysis, the batch analysis storing
// the track while the deck loads it, a tempo set by hand over a stored analysis. In every case
// the beat phase follows the play position, stopped and playing, and a beat-snapped gesture
// finds the beat, measured against the clicks' true places.

#include "BatchFiles.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Access = CSoundSourceTestAccess;

constexpr double kBpm = 126;
constexpr double kFirstBeatMs = 333;
constexpr double kBeat = 60.0 * 44100 / kBpm;
constexpr double kFirstBeat = kFirstBeatMs * 44.1;
// The marks lie on 100-frame steps and the analysis places them within a millisecond or so.
constexpr float kPhaseTolerance = 0.02f;

float phaseDistance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// Where the position stands in the clicks' beat, 0..1.
float truePhase(double position) {
    const double x = (position - kFirstBeat) / kBeat;
    return static_cast<float>(x - std::floor(x));
}

class DeckBeatGrid : public dravik::test::BatchFiles {
protected:
    // A click track of 20 s at kBpm whose first beat lies kFirstBeatMs in, as its own copy.
    std::string clicks(const std::string& name) {
        std::vector<short> s(2 * 20 * 44100, 0);
        const int frames = static_cast<int>(s.size() / 2);
        for (double at = kFirstBeat; at < frames; at += kBeat) {
            const int start = static_cast<int>(std::lround(at));
            for (int i = 0; i < 220 && start + i < frames; i++)
                s[2 * (start + i)] = s[2 * (start + i) + 1] =
                    static_cast<short>(std::lround(24000 * std::sin(2 * M_PI * 1000 * i / 44100)));
        }
        const std::string path = dir_.file(name);
        EXPECT_TRUE(decktest::encode(s, path, dir_.path(), decktest::kWav)) << name;
        addToLibrary(path);
        return path;
    }

    // The beat phase the deck works out before a block at that position.
    static float phaseAt(CSoundSource& deck, double position) {
        Access::setPosition(deck, position);
        ZURealtime::AudioThreadScope audio;
        deck.BeforeGetSamples(0);
        return deck.getBeatPhase();
    }

    // The phase at places inside several beats, the nearest beat a snapped gesture finds, and
    // the phase before each block of two seconds of play.
    static void expectGridFollowsThePosition(CSoundSource& deck) {
        ASSERT_NEAR(deck.GetCurrentBPM(), kBpm, 0.5);
        for (int beat : {3, 11, 24})
            for (float fraction : {0.1f, 0.4f, 0.7f, 0.95f}) {
                const double at = kFirstBeat + (beat + fraction) * kBeat;
                EXPECT_LT(phaseDistance(phaseAt(deck, at), fraction), kPhaseTolerance)
                    << "beat " << beat << " + " << fraction;
            }
        Access::setPosition(deck, kFirstBeat + 7.3 * kBeat);
        const int half = static_cast<int>(kBeat / 2);
        EXPECT_NEAR(deck.getNearestBeatSample(half, half), kFirstBeat + 7 * kBeat, 150);

        Access::setPosition(deck, kFirstBeat + 5.55 * kBeat);
        deck.PlayPause(1);
        constexpr int kBlocks = 170;
        std::vector<float> out(2 * 512);
        std::vector<double> positions(kBlocks);
        std::vector<float> phases(kBlocks);
        {
            ZURealtime::AudioThreadScope audio;
            for (int i = 0; i < kBlocks; i++) {
                positions[i] = Access::position(deck);
                deck.BeforeGetSamples(0);
                phases[i] = deck.getBeatPhase();
                deck.GetSamples(out.data(), 512);
            }
        }
        for (int i = 0; i < kBlocks; i++)
            EXPECT_LT(phaseDistance(phases[i], truePhase(positions[i])), kPhaseTolerance) << "block " << i;
        EXPECT_GT(Access::position(deck), kFirstBeat + 7 * kBeat) << "it played";
        EXPECT_LT(*std::min_element(phases.begin(), phases.end()), 0.1f);
        EXPECT_GT(*std::max_element(phases.begin(), phases.end()), 0.9f);
        deck.PlayPause(0);
    }

    // Loads with the streaming thread held until `meanwhile` ran.
    static bool loadHolding(CSoundSource& deck, const std::string& path, const std::function<void()>& meanwhile) {
        const ZUCodecBase::OpenStruct os = decktest::request(path);
        Access::holdStreaming(deck);
        const bool asked = deck.OpenFileName(&os, nullptr) == 1;
        meanwhile();
        Access::releaseStreaming(deck);
        return asked && decktest::waitFor(
                            [&] {
                                return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100 &&
                                       deck.isAnalysisDone() && deck.isBeatGridReady();
                            },
                            240000);
    }
};

TEST_F(DeckBeatGrid, TheGridIsTheSameWhicheverWayTheMarksCame) {
    ZUBatchAudioDetection batch(stripes_, false, true, &library_);
    const std::string deckFile = clicks("deck.wav");
    const std::string batchFile = clicks("batch.wav");
    const std::string meanwhileFile = clicks("meanwhile.wav");
    const std::string handFile = clicks("hand.wav");
    // Loaded as before, then the tempo set by hand: the deck drops the marks it had and
    // analyses again (the event of the new analysis' start is awaited, not a stale one).
    auto handSet = [](const std::string& path) {
        return [path](CSoundSource& d) {
            if (!decktest::loadFully(d, path)) return false;
            while (d.takeEventCode() != 0) {
            }
            d.SetForceLockBPM(kBpm);
            int seen = 0;
            return decktest::waitFor(
                       [&] { return ((seen |= d.takeEventCode()) & CSoundSource::kEventAnalysisStarted) != 0; },
                       60000) &&
                   decktest::waitFor([&] { return d.isAnalysisDone() && d.isBeatGridReady(); }, 240000);
        };
    };
    struct Entry {
        const char* way;
        bool stored;  // the deck took the stored analysis
        std::function<bool(CSoundSource&)> load;
    };
    const Entry entries[] = {
        {"analysed by the deck on this load", false, [&](CSoundSource& d) { return decktest::loadFully(d, deckFile); }},
        {"the stripe of the deck's earlier load", true,
         [&](CSoundSource& d) { return decktest::loadFully(d, deckFile); }},
        {"the stripe of the batch analysis", true,
         [&](CSoundSource& d) {
             batch.analyzeFileAndUpdateDatabase(ZUString(batchFile.c_str()));
             return decktest::loadFully(d, batchFile);
         }},
        {"the batch analysis storing the track while the deck loads it", true,
         [&](CSoundSource& d) {
             return loadHolding(d, meanwhileFile,
                                [&] { batch.analyzeFileAndUpdateDatabase(ZUString(meanwhileFile.c_str())); });
         }},
        {"a tempo set by hand over the deck's own analysis", false, handSet(handFile)},
        {"a tempo set by hand over the stripe of the deck's earlier load", false, handSet(deckFile)},
        {"a tempo set by hand over the stripe of the batch analysis", false, handSet(batchFile)},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.way);
        CSoundSource deck(0, stripes_, &library_);
        ASSERT_TRUE(entry.load(deck));
        deck.SetPositionAsync(-1.0);
        EXPECT_EQ(deck.hasStoredAnalysis(), entry.stored);
        expectGridFollowsThePosition(deck);
    }
}

}  // namespace

// A four-on-the-floor song a little off a whole number keeps its tempo to the hundredth, as the
// batch analysis finds it with the steady grid; a tempo typed for it (also not a whole number)
// stays exactly as typed: on the deck that analyses the song again with it, in the record the
// deck's close writes, on the next load from the stored analysis and through a batch analysis
// of the song again.
TEST_F(DeckBeatGrid, ATempoThatIsNotAWholeNumberStaysAsFoundOrTyped) {
    const std::string path = dir_.file("song.wav");
    ASSERT_TRUE(decktest::encode(dravik::test::fourOnTheFloorSong(135.11, 40), path, dir_.path(), decktest::kWav));
    addToLibrary(path);
    ZUBatchAudioDetection batch(stripes_, false, true, &library_);
    batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()));
    EXPECT_NEAR(record(path).tempo, 135.11, 0.01);

    constexpr float kTyped = 135.14f;
    auto load = [&](CSoundSource& deck) {
        deck.setSteadyBpmDetectionMode(true);
        return decktest::loadFully(deck, path);
    };
    {
        CSoundSource deck(0, stripes_, &library_);
        ASSERT_TRUE(load(deck));
        while (deck.takeEventCode() != 0) {
        }
        deck.SetForceLockBPM(kTyped);
        int seen = 0;
        ASSERT_TRUE(decktest::waitFor(
            [&] { return ((seen |= deck.takeEventCode()) & CSoundSource::kEventAnalysisFinished) != 0; }, 240000));
        EXPECT_EQ(deck.GetCurrentBPM(), kTyped);
    }
    EXPECT_EQ(record(path).tempo, kTyped);
    EXPECT_EQ(record(path).suggestedTempo, kTyped);
    {
        CSoundSource deck(0, stripes_, &library_);
        ASSERT_TRUE(load(deck));
        EXPECT_TRUE(deck.hasStoredAnalysis());
        EXPECT_EQ(deck.GetCurrentBPM(), kTyped);
    }
    batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()));
    EXPECT_EQ(record(path).tempo, kTyped);
}
