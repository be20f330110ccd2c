/*
 * Checks the cut-off filter from its knob positions to the sound it puts out. The tests set
 * parameters, run blocks through processNormal and then read back the frequency, the display texts
 * or the samples. Mode picks how a position maps to a frequency, and the gain measured at that
 * frequency must follow the resonance. Each test builds its own filter, so no state passes between
 * them.
 */
#include "engine/effects/CEffectCutoffFilter.h"
#include "engine/effects/DspTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace dsptest;

namespace {

struct Details {
    std::string name, text, unit;
};

// The buffers start as "x", so an empty result proves that the call wrote an empty string rather
// than leaving the buffer alone.
Details details(CEffectCutoffFilter& f, int param) {
    char name[16] = "x", text[16] = "x", unit[16] = "x";
    EXPECT_EQ(f.getparamdetails(param, name, text, unit), 0);
    return {name, text, unit};
}

void settle(CEffectCutoffFilter& f) {
    Frames s = constant(0, 0, 1);
    processNormalBlocks(f, s);
}

TEST(CEffectCutoffFilter, KnobPositionsMapToFrequenciesAndTexts) {
    // Type 1 goes with low-pass and 0 with high-pass. Mode 0 splits the knob at 500: low-pass
    // below, high-pass above. In mode 1 the frequency falls as the position rises, in mode 2 it
    // climbs; the unknown mode 7 gives 1000 Hz.
    struct {
        int mode, position;
        double hz;
        int type;
        const char *text, *unit;
    } cases[] = {
        {0, 500, -1, 1, "OFF", ""},        {0, 496, 19408.97, 1, "19.4", "kHz"}, {0, 250, 854.267, 1, "854", "Hz"},
        {0, 750, 698.366, 0, "698", "Hz"}, {0, 1000, 17548.8, 0, "17.5", "kHz"}, {1, 1000, 33.996, 1, "34", "Hz"},
        {1, 500, 854.267, 1, "854", "Hz"}, {1, 10, 19408.97, 1, "19.4", "kHz"},  {2, 1000, 17548.8, 0, "17.5", "kHz"},
        {2, 500, 772.393, 0, "772", "Hz"}, {2, 20, 33.996, 0, "34", "Hz"},       {7, 300, 1000, 1, "1.0", "kHz"},
    };
    for (const auto& c : cases) {
        int type = -5;
        // The tolerance is relative, about 0.0085 Hz at 854.267 Hz. It needs the absolute value
        // because "off" is reported as -1, and a negative tolerance could not pass.
        EXPECT_NEAR(CEffectCutoffFilter::frequencyFor(c.position, c.mode, &type), c.hz, 1e-5 * std::abs(c.hz))
            << c.mode << "/" << c.position;
        EXPECT_EQ(type, c.type) << c.mode << "/" << c.position;

        CEffectCutoffFilter f(nullptr, nullptr);
        f.setparam(CEffectCutoffFilter::Mode, c.mode);
        f.setparam(CEffectCutoffFilter::Position, c.position);
        settle(f);
        const Details d = details(f, CEffectCutoffFilter::Position);
        EXPECT_EQ(d.name, "Frequency");
        EXPECT_EQ(d.text, c.text) << c.mode << "/" << c.position;
        EXPECT_EQ(d.unit, c.unit) << c.mode << "/" << c.position;
    }
}

TEST(CEffectCutoffFilter, OtherParameterDetails) {
    CEffectCutoffFilter f(nullptr, nullptr);
    const Details resonance = details(f, CEffectCutoffFilter::Resonance);
    EXPECT_EQ(resonance.name, "Resonance");
    EXPECT_EQ(resonance.text, "");
    EXPECT_EQ(resonance.unit, "%");
    const char* types[] = {"LP & HP", "LP", "HP", ""};
    for (int mode = 0; mode < 4; mode++) {
        f.setparam(CEffectCutoffFilter::Mode, mode);
        const Details d = details(f, CEffectCutoffFilter::Mode);
        EXPECT_EQ(d.name, "Type");
        EXPECT_EQ(d.text, types[mode]);
        EXPECT_EQ(d.unit, "");
    }
    EXPECT_EQ(details(f, 4).name, "");
    char name[16] = "keep";
    EXPECT_EQ(f.getparamdetails(0, nullptr, name, name), 0);
    EXPECT_STREQ(name, "keep");
    // Position and Resonance were never set here, so these are their defaults; Mode reads 3
    // because the loop above set it last.
    EXPECT_EQ(f.getparam(CEffectCutoffFilter::Position), 500);
    EXPECT_EQ(f.getparam(CEffectCutoffFilter::Resonance), 100);
    EXPECT_EQ(f.getparam(CEffectCutoffFilter::Mode), 3);
    EXPECT_EQ(f.getparam(2), 0);
}

// At its cut-off frequency each of the two cookbook sections passes Q: the pair Q².
TEST(CEffectCutoffFilter, ResponseAtTheCutOffIsQSquaredAndFollowsTheResonance) {
    struct {
        int mode, position, resonance;
        double hz;
    } cases[] = {{1, 500, 100, 854.267}, {1, 500, 600, 854.267}, {2, 500, 100, 772.393}, {0, 750, 300, 698.366}};
    for (const auto& c : cases) {
        CEffectCutoffFilter f(nullptr, nullptr);
        f.setparam(CEffectCutoffFilter::Mode, c.mode);
        f.setparam(CEffectCutoffFilter::Position, c.position);
        if (c.resonance != 100) {
            // The resonance change alone redesigns at the same frequency.
            settle(f);
            f.setparam(CEffectCutoffFilter::Resonance, c.resonance);
        }
        // The low amplitude leaves room for the boost: at resonance 600 the gain is about 10.3, so
        // the peak stays near 0.1.
        Frames s = sine(c.hz, 0.01, 3 * 44100);
        processNormalBlocks(f, s);
        EXPECT_NEAR(f.frequency(), c.hz, 1e-2);
        // Resonance 100 gives 0.5 + 0.207 = 0.707, so the pair passes about half the amplitude;
        // 600 gives 3.207.
        const double q = c.resonance / 1000.0 * 5.0 + 0.207;
        for (int ch = 0; ch < 2; ch++)
            EXPECT_NEAR(amplitudeAt(s, ch, c.hz, 44100, 88200) / 0.01, q * q, 2e-3 * q * q) << c.resonance;
    }
}

TEST(CEffectCutoffFilter, CentreAndZeroPositionsLeaveTheSoundDry) {
    CEffectCutoffFilter f(nullptr, nullptr);
    const Frames input = sine(60, 0.7, 4410);
    Frames s = input;
    processNormalBlocks(f, s);
    EXPECT_TRUE(f.isRunning());
    EXPECT_EQ(s, input);  // centre: off

    f.setparam(CEffectCutoffFilter::Position, 100);
    s = input;
    processNormalBlocks(f, s);
    // Shows that the filter really was active, so the dry result after the next change is not
    // trivial.
    EXPECT_NE(s, input);
    f.setparam(CEffectCutoffFilter::Position, 0);  // not 34 Hz: switched off
    s = input;
    processNormalBlocks(f, s);
    EXPECT_FALSE(f.isRunning());
    EXPECT_EQ(s, input);
}

}  // namespace
