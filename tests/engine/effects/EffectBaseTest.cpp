/*
 * Exercises what CEffect gives its subclasses: blending dry and wet sound, starting and stopping
 * by mix amount or main parameter, default answers, and the knob-to-beat mappings. AddOne stands
 * in for a real effect. Its output is the input plus one, so a sample tells how much wet sound it
 * holds, and its count of clears tells how often the base class started or stopped it.
 */
#include "engine/effects/CEffect.h"
#include "engine/effects/DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace {

// Adds one to every sample and counts clears: shows which path ran and from what state.
class AddOne : public CEffect {
public:
    AddOne() : CEffect(nullptr, nullptr) {}
    // Clears before running, so each start adds one to the count, just as each stop with a clear
    // does.
    void start() override {
        clear();
        CEffect::start();
    }
    void clear() override { clears++; }
    int getparam(int param) override { return param == 0 ? main : 0; }
    void process(float (*buffer)[2], int frames, float) override {
        // A stopped effect must leave the buffer alone; without this check a missing start would
        // go unnoticed.
        if (!isRunning()) return;
        for (int i = 0; i < frames; i++) {
            buffer[i][0] += 1.0f;
            buffer[i][1] += 1.0f;
        }
    }
    int clears = 0;
    // Returned as parameter 0, which processNormal reads to decide whether the effect should run.
    int main = 0;
};

// With AddOne the blend comes to dry + amount: for 0.25 and 2.0 it is 0.25 * 3 + 0.75 * 2 = 2.25.
float dryWetOnce(AddOne& e, float amount, float dry) {
    e.setdrywetmix(amount);
    Frames s = constant(dry, dry, 3);
    runBlocks(s, 3, [&](float(*b)[2], int n) { e.processDryWet(b, n, 120.0f); });
    return s[0];
}

TEST(CEffect, DryWetBlendsStartsAndStops) {
    AddOne e;
    EXPECT_FALSE(e.isRunning());
    EXPECT_EQ(e.getdrywetmix(), 1.0f);
    EXPECT_FLOAT_EQ(dryWetOnce(e, 1.0f, 0.5f), 1.5f);
    EXPECT_TRUE(e.isRunning());
    EXPECT_EQ(e.clears, 1);  // started from cleared state
    // 0.975 still blends through the scratch buffer; above it the effect runs in place.
    EXPECT_FLOAT_EQ(dryWetOnce(e, 0.975f, 0.5f), 0.975f * 1.5f + 0.025f * 0.5f);
    // A true blend would give 1.476 here; 1.5 shows that the dry part is gone.
    EXPECT_FLOAT_EQ(dryWetOnce(e, 0.976f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ(dryWetOnce(e, 0.25f, 2.0f), 2.25f);
    // Amount 0 stops and clears the effect and leaves the sound dry ...
    EXPECT_EQ(dryWetOnce(e, 0.0f, 0.5f), 0.5f);
    EXPECT_FALSE(e.isRunning());
    EXPECT_EQ(e.clears, 2);
    EXPECT_EQ(dryWetOnce(e, 0.0f, 0.5f), 0.5f);
    // The effect had already stopped, so a second block at amount 0 must not clear it again.
    EXPECT_EQ(e.clears, 2);
    // ... and turning it up again restarts it from cleared state.
    EXPECT_FLOAT_EQ(dryWetOnce(e, 0.5f, 0.5f), 1.0f);
    EXPECT_EQ(e.clears, 3);
}

TEST(CEffect, DryWetBlendsBlocksLongerThanTheScratchBuffer) {
    AddOne e;
    e.setdrywetmix(0.5f);
    // The extra 7 frames leave a remainder after the full scratch lengths. A stretch left out
    // would stay at 0, and one processed twice would end above 0.5.
    Frames s = constant(0.0f, 0.0f, 3 * kEngineMaxBlockFrames + 7);
    runBlocks(s, static_cast<int>(s.size() / 2), [&](float(*b)[2], int n) { e.processDryWet(b, n, 0.0f); });
    for (float v : s)
        ASSERT_EQ(v, 0.5f);
}

TEST(CEffect, MainParameterSwitchesEffectsWithoutDryWet) {
    AddOne e;
    Frames s = constant(0.0f, 0.0f, 4);
    processNormalBlocks(e, s);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(e.clears, 0);  // never ran: nothing to stop
    e.main = 1;
    processNormalBlocks(e, s);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_TRUE(e.isRunning());
    e.main = 0;
    processNormalBlocks(e, s);
    // The buffer still holds 1.0 from the previous pass, so an unchanged value means nothing was
    // added.
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_FALSE(e.isRunning());
    // One clear came from the start and one from the stop.
    EXPECT_EQ(e.clears, 2);
}

TEST(CEffect, BaseOperationsReportNothing) {
    AddOne e;
    int x = 5, y = 6;
    e.geteditorposition(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    char name[16] = "keep";
    EXPECT_EQ(e.getparamdetails(0, name, name, name), 0);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(e.haseditor(), 0);
    EXPECT_EQ(e.getparams(), 0);
    EXPECT_TRUE(e.allowdrywetmix());
}

// The inputs sit on both sides of each step, such as 0.333 and 0.334 around a third. Thresholds
// must hold at float precision: 0.2f is slightly larger than the double 0.2, so a comparison with
// the double would already give 2 beats.
TEST(CEffect, KnobToBeatMappingsTakeTheLowerValueOnAThreshold) {
    struct {
        float (*map)(float);
        float x, beats;
    } cases[] = {
        {mapParamToBeats1_2__2, 0.0f, 0.5f},     {mapParamToBeats1_2__2, 0.333f, 0.5f},
        {mapParamToBeats1_2__2, 0.334f, 1.0f},   {mapParamToBeats1_2__2, 0.666f, 1.0f},
        {mapParamToBeats1_2__2, 1.0f, 2.0f},     {mapParamToBeats1__16, 0.2f, 1.0f},
        {mapParamToBeats1__16, 0.2001f, 2.0f},   {mapParamToBeats1__16, 0.4f, 2.0f},
        {mapParamToBeats1__16, 0.6f, 4.0f},      {mapParamToBeats1__16, 0.8f, 8.0f},
        {mapParamToBeats1__16, 0.801f, 16.0f},   {mapParamToBeats1_4__16, 0.142f, 0.25f},
        {mapParamToBeats1_4__16, 0.143f, 0.5f},  {mapParamToBeats1_4__16, 0.285f, 0.5f},
        {mapParamToBeats1_4__16, 0.3f, 1.0f},    {mapParamToBeats1_4__16, 0.5f, 2.0f},
        {mapParamToBeats1_4__16, 0.6f, 4.0f},    {mapParamToBeats1_4__16, 0.714f, 4.0f},
        {mapParamToBeats1_4__16, 0.8f, 8.0f},    {mapParamToBeats1_4__16, 0.857f, 8.0f},
        {mapParamToBeats1_4__16, 0.858f, 16.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.map(c.x), c.beats) << c.x;
    // Callers pass a parameter divided by 1000.
    EXPECT_EQ(mapParamToBeats1__16(200 / 1000.0f), 1.0f);
}

}  // namespace
