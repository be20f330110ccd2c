/*
 * Runs a stereo reverb at an oversampled rate, with optional rear outputs. processreplace
 * upsamples the input into work slots, runs processloop2 or processloop4 over them and converts
 * the results back. Both loops go through frontSample, whose taps feed the rear chain. Line
 * lengths follow from the sample rate and the oversampling factor, and comb gains follow from
 * those lengths, so a change of rate or factor passes through setFsFactors, which resizes first
 * and then reapplies the room size.
 */
#include "engine/nrev/ZU_nrev.h"

#include <cmath>
#include <new>

#include "engine/nrev/ZU_utils.h"

using ZU_utils::flush;

const long ZU_nrev::combCo[kCombs] = {1433, 1601, 1867, 2053, 2251, 2399};
const long ZU_nrev::allpassCo[kAllpasses] = {347, 113, 37, 59, 53, 43, 37, 29, 19};

namespace {
constexpr float kDesignRate = 25641.0f;
}

ZU_nrev::ZU_nrev() : rearGain_(ZU_utils::dB2R(-10.0f) * 0.05f) {
    // The combs and all-passes start with zero gains of their own, so the defaults held here are
    // pushed into them.
    setfeedback(feedback_);
    setdamp(damp_);
}

ZU_nrev::~ZU_nrev() {
    freeWave();
}

void ZU_nrev::setOSFactor(long factor, long converterType) {
    if (factor <= 0) return;
    ZU_revbase::setOSFactor(factor, converterType);
    // The rear converter must share the front's factor, because both turn the same number of
    // oversampled samples into count output samples.
    rearSrc_.setSRCFactor(factor, converterType);
    setFsFactors(fs_, src_.getSRCFactor());
}

void ZU_nrev::setFsFactors(float fs, long factor) {
    ZU_revbase::setFsFactors(fs, factor);
    // Stretches the table lengths from kDesignRate to the oversampled rate: at 51282 Hz with
    // rsFactor_ 1, k is 2.
    float k = rsFactor_ * fs * static_cast<float>(factor) / kDesignRate;
    long spread = f_(13, k);
    for (int i = 0; i < kCombs; ++i) {
        combL_[i].setsize(p_(combCo[i], k));
        // The right lines are longer by the spread, so the two sides do not ring alike. The length
        // is already scaled here, hence the factor 1.
        combR_[i].setsize(p_(f_(combCo[i], k) + spread, 1.0f));
    }
    for (int i = 0; i < kAllpasses; ++i) {
        allpassL_[i].setsize(p_(allpassCo[i], k));
        allpassR_[i].setsize(p_(f_(allpassCo[i], k) + spread, 1.0f));
    }
    // Comb gains depend on the line lengths, so the decay time has to be applied again after
    // resizing.
    setroomsize(roomSize_);
    for (auto& dc : dcCut_)
        dc.setCutOnFreq(dcCutFrequency_, fs * static_cast<float>(factor));
}

void ZU_nrev::setroomsize(float seconds) {
    roomSize_ = seconds;
    float samples = static_cast<float>(src_.getSRCFactor()) * (seconds * fs_);
    // A zero, negative, denormal, infinite or NaN time turns the comb feedback off; the 1.0 passed
    // then merely keeps the division valid.
    if (std::isnormal(samples) && samples > 0.0f)
        setcombfeedback(samples, 1);
    else
        setcombfeedback(1.0f, 0);
}

void ZU_nrev::setcombfeedback(float samples, long on) {
    for (int i = 0; i < kCombs; ++i) {
        // Each trip round a line of L samples gains 10^(-3L / samples), so after `samples` samples
        // the level has dropped by 60 dB. For L = 1433 and 25641 samples the gain is about 0.68.
        combL_[i].setfeedback(static_cast<float>(std::pow(10.0, -3.0 * combL_[i].getsize() / samples)) *
                              static_cast<float>(on));
        combR_[i].setfeedback(static_cast<float>(std::pow(10.0, -3.0 * combR_[i].getsize() / samples)) *
                              static_cast<float>(on));
    }
}

void ZU_nrev::setfeedback(float g) {
    feedback_ = g;
    for (int i = 0; i < kAllpasses; ++i) {
        allpassL_[i].setfeedback(g);
        allpassR_[i].setfeedback(g);
    }
}

void ZU_nrev::setdamp(float d) {
    damp_ = d;
    for (int i = 0; i < kCombs; ++i) {
        combL_[i].setdamp(d);
        combR_[i].setdamp(d);
    }
}

void ZU_nrev::setdamp2(float d) {
    damp2_ = d;
    // The weights d and 1 - d add up to 1, so the low-pass in the chain keeps unity gain at DC
    // whatever the damping.
    damp2Complement_ = 1.0f - d;
}

void ZU_nrev::setdamp3(float d) {
    damp3_ = d;
    damp3Complement_ = 1.0f - d;
}

void ZU_nrev::setRearDelay(long n) {
    rearDelay_ = n;
    rearDelayL_.setsize(0);
    rearDelayR_.setsize(0);
    rearDelayL_.mute();
    rearDelayR_.mute();
}

void ZU_nrev::mute() {
    ZU_revbase::mute();
    for (int i = 0; i < kCombs; ++i) {
        combL_[i].mute();
        combR_[i].mute();
    }
    for (int i = 0; i < kAllpasses; ++i) {
        allpassL_[i].mute();
        allpassR_[i].mute();
    }
    rearSlot_.mute();
    highpassState_ = lowpassL_ = lowpassR_ = 0.0f;
    for (auto& dc : dcCut_)
        dc.mute();
    rearSrc_.mute();
}

void ZU_nrev::printconfig() {
    ZU_revbase::printconfig();
    ZU_utils::diag("*** NRev config ***\n");
    ZU_utils::diag("roomsize %f damp %f damp2 %f damp3 %f\n", static_cast<double>(roomSize_),
                   static_cast<double>(damp_), static_cast<double>(damp2_), static_cast<double>(damp3_));
}

void ZU_nrev::growWave(long n) {
    // inSlot_ speaks for all three slots, so they must be allocated together at the same size.
    // Growing discards their content.
    if (inSlot_.size >= n) return;
    freeWave();
    try {
        inSlot_.alloc(n, 2);
        outSlot_.alloc(n, 2);
        rearSlot_.alloc(n, 2);
    } catch (const std::bad_alloc&) {
        ZU_utils::diag("nrev::growWave(%ld): bad_alloc", n);
        // Drops whatever was allocated before the failure, so that inSlot_ cannot report room the
        // other slots never got.
        freeWave();
        throw;
    }
}

void ZU_nrev::freeWave() {
    ZU_revbase::freeWave();
    rearSlot_.free();
}

void ZU_nrev::processreplace(float* inL, float* inR, float* outL, float* outR, long count) {
    processreplace(inL, inR, outL, outR, nullptr, nullptr, count);
}

void ZU_nrev::processreplace(float* inL, float* inR, float* outL, float* outR, float* rearL, float* rearR, long count) {
    // Before a rate or factor has sized the lines there is no reverb to run.
    if (count < 1 || combL_[0].getsize() == 0) return;
    long n = count * src_.getSRCFactor();
    growWave(n);
    src_.usrc(inL, inR, inSlot_.ch0, inSlot_.ch1, count);
    // Rear output needs both pointers; with one missing, the front alone is rendered.
    if (!rearL || !rearR) {
        processloop2(n, inSlot_.ch0, inSlot_.ch1, outSlot_.ch0, outSlot_.ch1);
        src_.dsrc(outSlot_.ch0, outSlot_.ch1, outL, outR, count);
    } else {
        processloop4(n, inSlot_.ch0, inSlot_.ch1, outSlot_.ch0, outSlot_.ch1, rearSlot_.ch0, rearSlot_.ch1);
        src_.dsrc(outSlot_.ch0, outSlot_.ch1, outL, outR, count);
        rearSrc_.dsrc(rearSlot_.ch0, rearSlot_.ch1, rearL, rearR, count);
    }
}

inline void ZU_nrev::frontSample(float inL, float inR, float& outL, float& outR, float& tapL, float& tapR) {
    float y = dcCut_[0].tick(inL + inR);
    // The 0.05 scales the feedback as well as the input: with damp3_ at 0.5 both weights are
    // 0.025. The subtracted state is what favours high frequencies.
    highpassState_ = flush(0.05f * (damp3Complement_ * y - damp3_ * highpassState_));
    float h = highpassState_;

    float s = 0.0f;
    // The combs run in parallel on the same mono input, and their sum is then diffused in series.
    for (auto& c : combL_)
        s += c.tick(h);
    s = allpassL_[2].tick(allpassL_[1].tick(allpassL_[0].tick(s)));
    lowpassL_ = flush(damp2Complement_ * s + damp2_ * lowpassL_);
    // The tap is taken before the last front all-pass, so the rear can branch off here.
    tapL = allpassL_[3].tick(lowpassL_);
    float wL = delayWL_.tick(dcCut_[1].tick(allpassL_[5].tick(tapL)));

    s = 0.0f;
    for (auto& c : combR_)
        s += c.tick(h);
    s = allpassR_[2].tick(allpassR_[1].tick(allpassR_[0].tick(s)));
    lowpassR_ = flush(damp2Complement_ * s + damp2_ * lowpassR_);
    tapR = allpassR_[3].tick(lowpassR_);
    // Index 6 of the left array belongs to the right output, as 5 does to the left. An all-pass
    // holds one signal's history and must tick once per sample, so the two sides cannot share one.
    float wR = delayWR_.tick(dcCut_[2].tick(allpassL_[6].tick(tapR)));

    float dL = delayDL_.tick(inL) * dryGain_;
    float dR = delayDR_.tick(inR) * dryGain_;
    // wet1_ weights a side's own reverb and wet2_ the opposite side's, which sets the stereo
    // width; the dry signal has its own delay and is not crossed.
    outL = wet1_ * wL + wet2_ * wR + dL;
    outR = wet1_ * wR + wet2_ * wL + dR;
}

void ZU_nrev::processloop2(long count, float* inL, float* inR, float* outL, float* outR) {
    float tapL, tapR;
    // The taps are discarded here, so the rear all-passes do not advance while only the front is
    // rendered.
    for (long i = 0; i < count; ++i)
        frontSample(inL[i], inR[i], outL[i], outR[i], tapL, tapR);
}

void ZU_nrev::processloop4(long count, float* inL, float* inR, float* outL, float* outR, float* rearL, float* rearR) {
    float tapL, tapR;
    for (long i = 0; i < count; ++i) {
        // This must run first, since it fills the taps that the rear lines below continue from.
        frontSample(inL[i], inR[i], outL[i], outR[i], tapL, tapR);
        rearL[i] = rearDelayL_.tick(allpassL_[7].tick(allpassL_[4].tick(tapL)) * rearGain_);
        rearR[i] = rearDelayR_.tick(allpassL_[8].tick(allpassR_[4].tick(tapR)) * rearGain_);
    }
}
