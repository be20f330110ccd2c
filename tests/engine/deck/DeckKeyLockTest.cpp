// Key lock and key shift: at speed 1.0 the deck plays the track frame by frame; at other
// speeds tones keep their frequency (bass included) while the position runs at the speed;
// a key shift is heard with and without key lock and moves the reported key.

#include "GoldenReference.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <complex>
#include <initializer_list>

using namespace decktest;
using dravik::test::TempDir;

namespace {

// ---- spectrum measurements ----------------------------------------------------------

constexpr int kFftSize = 1 << 17;  // about 3 s

// In-place radix-2 FFT.
void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// One channel of kFftSize frames from `from` on, Hann-windowed.
struct Spectrum {
    std::vector<double> windowed;
    std::vector<double> power;  // per bin up to the Nyquist frequency

    Spectrum(const std::vector<float>& stereo, int channel, int from) : windowed(kFftSize), power(kFftSize / 2) {
        std::vector<std::complex<double>> x(kFftSize);
        for (int i = 0; i < kFftSize; i++) {
            windowed[i] =
                stereo[2 * static_cast<size_t>(from + i) + channel] * (0.5 - 0.5 * std::cos(2 * M_PI * i / kFftSize));
            x[i] = windowed[i];
        }
        fft(x);
        for (int k = 0; k < kFftSize / 2; k++)
            power[k] = std::norm(x[k]);
    }
    static double binHz() { return double(kRate) / kFftSize; }

    // The strongest frequency within `width` Hz of hz, refined between bins by maximising
    // the windowed signal's spectrum (golden-section search).
    double peakNear(double hz, double width) const {
        const int lo = std::max(1, static_cast<int>((hz - width) / binHz()));
        const int hi = std::min(kFftSize / 2 - 2, static_cast<int>((hz + width) / binHz()) + 1);
        int k = lo;
        for (int i = lo; i <= hi; i++)
            if (power[i] > power[k]) k = i;
        double a = (k - 1) * binHz(), b = (k + 1) * binHz();
        const double g = (std::sqrt(5.0) - 1) / 2;
        for (int it = 0; it < 40; it++) {
            const double c = b - g * (b - a), d = a + g * (b - a);
            if (magnitudeAt(c) > magnitudeAt(d))
                b = d;
            else
                a = c;
        }
        return (a + b) / 2;
    }
    double magnitudeAt(double hz) const {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI * hz / kRate);
        std::complex<double> phasor = 1, sum = 0;
        for (int i = 0; i < kFftSize; i++, phasor *= w)
            sum += windowed[i] * phasor;
        return std::abs(sum);
    }
    // Energy more than 3 Hz away from every one of the tones, relative to all, in dB.
    double outsideDb(std::initializer_list<double> tones) const {
        double total = 0, outside = 0;
        for (int k = 1; k < kFftSize / 2; k++) {
            total += power[k];
            bool near = false;
            for (double t : tones)
                near = near || std::fabs(k * binHz() - t) <= 3.0;
            if (!near) outside += power[k];
        }
        return 10 * std::log10(outside / total);
    }
};

double cents(double hz, double reference) {
    return 1200 * std::log2(hz / reference);
}

// ---- signals --------------------------------------------------------------------------

std::vector<short> tones(std::initializer_list<double> hz, int frames) {
    std::vector<short> s(2 * static_cast<size_t>(frames));
    const double amplitude = 24000.0 / static_cast<double>(hz.size());
    for (int i = 0; i < frames; i++) {
        double v = 0;
        for (double f : hz)
            v += amplitude * std::sin(2 * M_PI * f * i / kRate);
        s[2 * i] = s[2 * i + 1] = static_cast<short>(std::lround(v));
    }
    return s;
}

class DeckKeyLock : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(signal(6 * kRate), dir_->file("signal.wav"), dir_->path(), kWav));
        for (int hz : {40, 55, 82, 110, 440})
            ASSERT_TRUE(encode(tones({double(hz)}, 6 * kRate), file(hz), dir_->path(), kWav));
        ASSERT_TRUE(encode(tones({440, 1234}, 6 * kRate), dir_->file("pair.wav"), dir_->path(), kWav));
        ASSERT_TRUE(encode(clickTrack(128, 8), dir_->file("clicks.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(int hz) { return dir_->file(std::to_string(hz) + ".wav"); }
    static ZUString folder() { return ZUString(dir_->path().c_str()); }

    static std::vector<float> render(CSoundSource& deck, int frames, int block = 512) {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < frames; done += block)
            deck.GetSamples(out.data() + 2 * done, std::min(block, frames - done));
        return out;
    }
    // Plays the loaded track from its start at a speed with the key lock and shift given
    // and returns the frames after the first quarter second.
    static std::vector<float> play(CSoundSource& deck, double speed, bool keyLock, int cents, int frames = kFftSize) {
        deck.PlayPause(0);
        deck.SetMasterTempo(keyLock);
        deck.SetPitchKey(cents);
        deck.SetPitch(static_cast<int>(std::lround((speed - 1) * 10000)));
        deck.SetPositionAsync(0);
        render(deck, 1);  // takes the jump to the start, where the speed changes at once
        deck.PlayPause(1);
        render(deck, kRate / 4 - 1);
        return render(deck, frames);
    }
    // Frequency from the upward zero crossings of one channel.
    static double frequency(const std::vector<float>& s, int channel) {
        int first = -1, last = -1, crossings = 0;
        const int frames = static_cast<int>(s.size() / 2);
        for (int i = 1; i < frames; i++)
            if (s[2 * (i - 1) + channel] < 0 && s[2 * i + channel] >= 0) {
                if (first < 0)
                    first = i;
                else
                    crossings++;
                last = i;
            }
        return crossings > 0 ? crossings * double(kRate) / (last - first) : 0.0;
    }
    static TempDir* dir_;
};
TempDir* DeckKeyLock::dir_ = nullptr;

TEST_F(DeckKeyLock, AtSpeedOneTheTrackPlaysUnchanged) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
    deck.SetMasterTempo(1);
    deck.PlayPause(1);
    const int frames = 3 * 3528 + 100;  // across three splice points
    const std::vector<float> out = render(deck, frames);
    const std::vector<short> track = signal(6 * kRate);
    for (int k = 0; k < frames; k++) {
        ASSERT_FLOAT_EQ(out[2 * k], scaled(track[2 * (k + 1)])) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], scaled(track[2 * (k + 1) + 1])) << k;
    }
    EXPECT_EQ(deck.GetCurrentPos(), frames);
}

TEST_F(DeckKeyLock, AtOnePointZeroSixThePositionRunsFasterAndThePitchStays) {
    for (bool keyLock : {true, false}) {
        SCOPED_TRACE(keyLock ? "key lock" : "no key lock");
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
        deck.SetMasterTempo(keyLock);
        deck.SetPitch(600);  // at the track's start the speed changes at once
        deck.PlayPause(1);
        const int frames = 4 * kRate;
        const std::vector<float> out = render(deck, frames);
        EXPECT_NEAR(Access::position(deck), frames * 1.06, 1e-6);
        // 440 Hz left, 1234 Hz right: kept with key lock, raised by 6 % without.
        const double factor = keyLock ? 1.0 : 1.06;
        EXPECT_NEAR(frequency(out, 0), 440 * factor, 440 * 0.005);
        EXPECT_NEAR(frequency(out, 1), 1234 * factor, 1234 * 0.005);
    }
}

TEST_F(DeckKeyLock, GoldenOutputAtOnePointZeroSix) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, dir_->file("signal.wav")));
    deck.SetMasterTempo(1);
    deck.SetPitch(600);
    deck.PlayPause(1);
    constexpr int kFrames = 4 * 3528;
    const std::vector<float> out = render(deck, kFrames, 441);
    dsptest::checkGolden("deck_key_lock_1_06", "deck with key lock at speed 1.06", out, kFrames, 7, 1e-6);
}

// Bass notes splice in phase: their frequency holds and little energy leaks beside them.
TEST_F(DeckKeyLock, BassTonesKeepTheirFrequencyAtEverySpeed) {
    for (int hz : {40, 55, 82, 110}) {
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, file(hz)));
        for (double speed : {0.94, 1.06, 1.25}) {
            SCOPED_TRACE(::testing::Message() << hz << " Hz at speed " << speed);
            const Spectrum spectrum(play(deck, speed, true, 0), 0, 0);
            const double peak = spectrum.peakNear(hz, hz * 0.3);
            EXPECT_NEAR(cents(peak, hz), 0.0, 2.0) << peak << " Hz";
            EXPECT_LT(spectrum.outsideDb({peak}), -30.0);
        }
    }
}

TEST_F(DeckKeyLock, ATonePairKeepsItsPeaks) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, dir_->file("pair.wav")));
    for (double speed : {0.94, 1.06, 1.25}) {
        SCOPED_TRACE(::testing::Message() << "speed " << speed);
        const Spectrum spectrum(play(deck, speed, true, 0), 0, 0);
        const double low = spectrum.peakNear(440, 20), high = spectrum.peakNear(1234, 50);
        EXPECT_NEAR(cents(low, 440), 0.0, 2.0);
        EXPECT_NEAR(cents(high, 1234), 0.0, 2.0);
        EXPECT_LT(spectrum.outsideDb({low, high}), -35.0);
    }
}

// Every click of a 128 BPM click track still sounds at 1.06: none falls into a skipped
// stretch or fades out in a crossfade.
TEST_F(DeckKeyLock, EveryClickSurvivesTheSplices) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, dir_->file("clicks.wav")));
    const double speed = 1.06;
    const std::vector<float> out = play(deck, speed, true, 0, 6 * kRate);
    const double first = kRate / 4.0;  // the track frame of output frame 0
    const double beat = 60.0 * kRate / 128;
    const float level = scaled(24000);
    int clicks = 0;
    for (double at = beat; (at - first) / speed + 600 < 6 * kRate; at += beat) {
        // Where the click plays, give or take the splices' wander.
        const int centre = static_cast<int>((at - first) / speed);
        float peak = 0;
        for (int i = std::max(0, centre - 1500); i < centre + 1500; i++)
            peak = std::max(peak, std::fabs(out[2 * i]));
        EXPECT_GT(peak, 0.3f * level) << "click at track frame " << at;
        clicks++;
    }
    EXPECT_GE(clicks, 11);
}

// Five minutes at 1.06: the position the deck reports is where an unkeyed deck would be,
// and what it plays never strays further from it than one search range and one jump. The
// deck is sent back a whole number of seconds whenever it nears the track's end, as a
// loop would; the read head follows.
TEST_F(DeckKeyLock, TheTempoStaysExactOverFiveMinutes) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, dir_->file("pair.wav")));
    deck.SetMasterTempo(1);
    deck.SetPitch(600);
    deck.PlayPause(1);
    const long long total = 300LL * kRate / 512 * 512;
    const int back = 4 * kRate;
    long long jumps = 0;
    double wander = 0;
    std::vector<float> out(2 * 512);
    ZURealtime::AudioThreadScope audio;
    for (long long frames = 0; frames < total; frames += 512) {
        if (Access::position(deck) > 5 * kRate) {
            Access::setPosition(deck, Access::position(deck) - back);
            jumps++;
        }
        deck.GetSamples(out.data(), 512);
        wander = std::max(wander, std::fabs(Access::readHead(deck) - Access::position(deck)));
    }
    EXPECT_NEAR(Access::position(deck) + static_cast<double>(jumps) * back, 1.06 * total, 4);
    EXPECT_LT(wander, ZUKeyLockSplicer::kSearchRange + 0.06 * ZUKeyLockSplicer::kGrainLength + 1);
}

// The key shift is heard: the pitch is the key factor times the speed (the key factor
// alone with key lock), while the position runs at the speed as without a shift.
TEST_F(DeckKeyLock, AKeyShiftIsHeardAndKeepsTheTempo) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file(440)));
    for (int shift : {100, -1200, 700}) {
        for (bool keyLock : {true, false}) {
            for (double speed : {0.94, 1.0, 1.06}) {
                SCOPED_TRACE(::testing::Message() << shift << " cents, key lock " << keyLock << ", speed " << speed);
                const std::vector<float> out = play(deck, speed, keyLock, shift);
                const double expected = 440 * std::exp2(shift / 1200.0) * (keyLock ? 1.0 : speed);
                const Spectrum spectrum(out, 0, 0);
                EXPECT_NEAR(cents(spectrum.peakNear(expected, 30), expected), 0.0, 2.0);
                EXPECT_NEAR(Access::position(deck), (kRate / 4 - 1 + kFftSize) * speed, 1e-6);
            }
        }
    }
}

TEST_F(DeckKeyLock, KeyShiftMovesTheKeyWithinItsGroupAndLoadingResetsIt) {
    dravik::test::TempDir db;
    CSoundSource deck(0, folder(), &library_);
    EXPECT_EQ(deck.GetCurrentKeyIndex(), 0);
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    t.tags[TagFileName] = ZUString(dir_->file("signal.wav").c_str());
    struct Row {
        int key, cents, expected;
    };
    for (const Row& r : {Row{12, 100, 1}, Row{13, -100, 24}, Row{5, 300, 8}, Row{0, 300, 0}, Row{24, 1200, 24}}) {
        t.keyIndex = r.key;
        const ZUCodecBase::OpenStruct os = request(dir_->file("signal.wav"));
        ASSERT_TRUE(waitFor([&] { return deck.OpenFileName(&os, &t) == 1; }));
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() > 0; }));
        EXPECT_EQ(deck.GetPitchKey(), 0);  // every track starts unshifted
        deck.SetPitchKey(r.cents);
        EXPECT_EQ(deck.GetOriginalKeyIndex(), r.key);
        EXPECT_EQ(deck.GetCurrentKeyIndex(), r.expected) << r.key << " shifted by " << r.cents;
    }
}

}  // namespace
