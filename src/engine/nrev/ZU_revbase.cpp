/*
 * Holds the levels, the pre-delay and the work buffers that a concrete reverb builds on. Changes
 * of rate, oversampling factor or rsFactor_ all go through setFsFactors(), which reserves the four
 * delay lines for the new rate and then reapplies the pre-delay in milliseconds, so its time is
 * kept while its sample count changes. Wet gain and width meet in update_wet(), which derives
 * wet1_ and wet2_. Levels are stored both in decibels and as a gain, and each level setter writes
 * the pair.
 */
#include "engine/nrev/ZU_revbase.h"

#include <cmath>
#include <new>

#include "engine/nrev/ZU_utils.h"

ZU_revbase::ZU_revbase() {
    update_wet();
}

ZU_revbase::~ZU_revbase() {
    freeWave();
}

void ZU_revbase::setSampleRate(float fs) {
    // Negated so that NaN is refused along with zero and negatives; setInitialDelay() divides by
    // fs_.
    if (!(fs > 0.0f)) return;
    fs_ = fs;
    setFsFactors(fs_, src_.getSRCFactor());
    if (muteOnChange_) mute();
}

float ZU_revbase::getSampleRate() {
    return fs_;
}

void ZU_revbase::setOSFactor(long factor, long converterType) {
    if (factor <= 0) return;
    src_.setSRCFactor(factor, converterType);
    // Reads the factor back from src_, which keeps its old one when the new ratio is out of range
    // (above 256).
    setFsFactors(fs_, src_.getSRCFactor());
    if (muteOnChange_) mute();
}

void ZU_revbase::setOSFactor(long factor) {
    if (factor <= 0) return;
    setOSFactor(factor, 101);
}

long ZU_revbase::getOSFactor() {
    return src_.getSRCFactor();
}

void ZU_revbase::setRSFactor(float factor) {
    rsFactor_ = factor;
    // The base's own delays do not depend on rsFactor_; the virtual call lets a derived design
    // follow it.
    setFsFactors(fs_, src_.getSRCFactor());
    if (muteOnChange_) mute();
}

float ZU_revbase::getRSFactor() {
    return rsFactor_;
}

void ZU_revbase::setInitialDelay(long samples) {
    initialDelay_ = samples;
    preDelay_ = static_cast<float>(samples) * 1000.0f / (static_cast<float>(src_.getSRCFactor()) * fs_);
    // The sign picks the side to delay: -480 puts 480 samples in the dry lines and 0 in the wet
    // ones, so the wet signal leads.
    if (samples < 0) {
        ZU_utils::diag("revbase::setInitialDelay(%ld) delayD(%ld))\n", samples, -samples);
        delayDL_.setsize(-samples);
        delayDR_.setsize(-samples);
        delayWL_.setsize(0);
        delayWR_.setsize(0);
    } else {
        ZU_utils::diag("revbase::setInitialDelay(%ld) delayW(%ld))\n", samples, samples);
        delayDL_.setsize(0);
        delayDR_.setsize(0);
        delayWL_.setsize(samples);
        delayWR_.setsize(samples);
    }
}

long ZU_revbase::getInitialDelay() {
    return initialDelay_;
}

void ZU_revbase::setPreDelay(float ms) {
    preDelay_ = ms;
    // The cast drops the fraction and setInitialDelay() writes preDelay_ back from whole samples:
    // 1.01 ms at 48000 and factor 1 gives 48 samples and reads back as 1.0 ms.
    setInitialDelay(static_cast<long>(static_cast<float>(src_.getSRCFactor()) * fs_ * ms / 1000.0f));
}

float ZU_revbase::getPreDelay() {
    return preDelay_;
}

long ZU_revbase::getLatency() {
    return src_.getLatency();
}

void ZU_revbase::mute() {
    inSlot_.mute();
    outSlot_.mute();
    delayDL_.mute();
    delayDR_.mute();
    delayWL_.mute();
    delayWR_.mute();
    src_.mute();
}

void ZU_revbase::setwet(float dB) {
    wet_ = dB;
    wetGain_ = ZU_utils::dB2R(dB);
    update_wet();
}

float ZU_revbase::getwet() {
    return wet_;
}

void ZU_revbase::setwetr(float gain) {
    wetGain_ = gain;
    // A gain of zero or less has no finite level, so minus infinity is stored and the logarithm is
    // skipped.
    wet_ = gain > 0.0f ? ZU_utils::R2dB(gain) : -HUGE_VALF;
    update_wet();
}

float ZU_revbase::getwetr() {
    return wetGain_;
}

void ZU_revbase::setdry(float dB) {
    dry_ = dB;
    dryGain_ = ZU_utils::dB2R(dB);
}

float ZU_revbase::getdry() {
    return dry_;
}

void ZU_revbase::setdryr(float gain) {
    dryGain_ = gain;
    dry_ = gain > 0.0f ? ZU_utils::R2dB(gain) : -HUGE_VALF;
}

float ZU_revbase::getdryr() {
    return dryGain_;
}

void ZU_revbase::setwidth(float width) {
    width_ = width;
    update_wet();
}

float ZU_revbase::getwidth() {
    return width_;
}

void ZU_revbase::setPrimeMode(bool on) {
    primeMode_ = on;
}

bool ZU_revbase::getPrimeMode() {
    return primeMode_;
}

void ZU_revbase::setMuteOnChange(bool on) {
    muteOnChange_ = on;
}

bool ZU_revbase::getMuteOnChange() {
    return muteOnChange_;
}

void ZU_revbase::printconfig() {
    ZU_utils::diag("*** revbase config ***\n");
    ZU_utils::diag("Fs = %f[Hz] X %ld\n", static_cast<double>(fs_), src_.getSRCFactor());
    ZU_utils::diag("Wet %f Dry %f Width %f\n", static_cast<double>(wet_), static_cast<double>(dry_),
                   static_cast<double>(width_));
}

void ZU_revbase::growWave(long n) {
    // Buffers only grow, and growing discards their contents. Checking inSlot_ is enough because
    // both slots get the same size.
    if (inSlot_.size >= n) return;
    freeWave();
    try {
        inSlot_.alloc(n, 2);
        outSlot_.alloc(n, 2);
    } catch (const std::bad_alloc&) {
        ZU_utils::diag("revbase::growWave(%ld): bad_alloc", n);
        // Drops inSlot_ too if only outSlot_ failed; otherwise its size would make the next call
        // return early.
        freeWave();
        throw;
    }
}

void ZU_revbase::freeWave() {
    inSlot_.free();
    outSlot_.free();
}

void ZU_revbase::update_wet() {
    // The two gains add up to wetGain_: width 1 gives 1 and 0 times it, 0.5 gives 0.75 and 0.25,
    // and 0 gives 0.5 each.
    wet1_ = wetGain_ * (width_ / 2.0f + 0.5f);
    wet2_ = wetGain_ * (1.0f - width_) / 2.0f;
}

void ZU_revbase::setFsFactors(float fs, long factor) {
    ZU_utils::diag("revbase::setFsFactors(%f,%ld)) preDelay=%f\n", static_cast<double>(fs), factor,
                   static_cast<double>(preDelay_));
    // At 48000 and factor 2 this is 24001 samples. It must precede setPreDelay(), whose setsize()
    // calls should find the room in place.
    long reserved = static_cast<long>(static_cast<float>(factor) * fs * kReservedPreDelayMs / 1000.0f) + 1;
    delayDL_.reserve(reserved);
    delayDR_.reserve(reserved);
    delayWL_.reserve(reserved);
    delayWR_.reserve(reserved);
    setPreDelay(getPreDelay());
}

long ZU_revbase::f_(long n, float k) {
    long v = static_cast<long>(static_cast<float>(n) * k);
    return v < 1 ? 1 : v;
}

long ZU_revbase::p_(long n, float k) {
    long v = f_(n, k);
    // Moves up to the next prime, so 100 becomes 101. A length of 1 stays, since isPrime() accepts
    // it.
    if (primeMode_)
        while (!ZU_utils::isPrime(v))
            ++v;
    return v;
}
