/*
 * Turns a block of stereo timecode into a signed speed and feeds its right channel to a reader
 * that rebuilds position frames. process centres and gates the block, measures crossing spacing,
 * picks the direction, then hands the untouched copy to ProcessForDecoding. There the half-waves
 * become signed 10 or 100 values in halfWaves_, and TryToDecodePositionFromHalfFreqs searches them
 * for a frame as they arrive. Half-waves, signs and peaks outlive a block, so a frame may span
 * several; silence or a change of direction restarts the collection.
 */
#include "engine/liveinput/CVinylDecode.h"

#include "engine/effects/CEffectEqualizerIIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int signOf(float x) {
    return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0);
}

// A cheap decibel estimate: log2 from the float's exponent and a parabola through the mantissa.
double quickLevel(float peak) {
    // Peak 1.0 gives 0 and 0.5 about -6.04, since the parabola runs from 1 to 2 as m does. A peak
    // of 0 would come out near -16, not minus infinity, so callers must test for it first.
    int e = 0;
    const double m = 2.0 * std::frexp(static_cast<double>(peak), &e);  // 1 <= m < 2
    const double exponent = e - 1;
    return 20.0 * (exponent - 1.0 + (-m * m / 3.0 + 2.0 * m - 2.0 / 3.0)) / 3.3125;
}

// Removes the left channel's mean from both channels and doubles them.
void applyOffset(float* frames, int count, float c) {
    for (int i = 0; i < 2 * count; i++)
        frames[i] = (frames[i] + c) * 2.0f;
}

}  // namespace

double LeftRightCrossCorrelation(float* frames, int count, int lag) {
    if (lag >= count) return 0.0;
    double sum = 0.0;
    for (int i = 0; i + lag < count; i++)
        sum += static_cast<double>(frames[2 * i]) * frames[2 * (i + lag) + 1];
    return sum;
}

CVinylDecode::CVinylDecode()
    : equalizer_(std::make_unique<CEffectEqualizerIIR>(nullptr, nullptr)),
      copy_(std::make_unique<float[]>(2 * kEngineMaxBlockFrames)) {
    equalizer_->setparam(1, -16);
    equalizer_->setparam(3, -16);
}

CVinylDecode::~CVinylDecode() = default;

// Forgets the unfinished half-wave and the collected ones, but keeps the decoded positions. With
// lastSample_ at 0, the next sample cannot count as a crossing.
void CVinylDecode::resetFrameReader() {
    crossingSeen_ = -1;
    lastSign_ = 0;
    lastSample_ = 0.0f;
    halfWavePeak_ = 0.0f;
    halfWaveCount_ = 0;
}

double CVinylDecode::process(float* frames, int count) {
    // copy_ holds kEngineMaxBlockFrames stereo frames, so a longer block would overrun it.
    count = std::clamp(count, 0, kEngineMaxBlockFrames);
    if (count == 0) {
        blockPeak_ = 0.0f;
        resetFrameReader();
        // Without signal the speed glides to a stop, halving per block: 1, 0.5, 0.25.
        speed_ *= 0.5;
        return speed_;
    }
    std::memcpy(copy_.get(), frames, sizeof(float) * 2 * count);
    // Never started, so this leaves the block as it is; kept as the place to filter it.
    equalizer_->process(reinterpret_cast<float(*)[2]>(frames), count, 1.0f);

    double sum = 0.0;
    for (int i = 0; i < count; i++)
        sum += frames[2 * i];
    const float c = static_cast<float>(-sum / count);
    applyOffset(frames, count, c);

    blockPeak_ = 0.0f;
    for (int i = 0; i < count; i++)
        blockPeak_ = std::max(blockPeak_, std::fabs(frames[2 * i]));
    // The zero test must come first because quickLevel rates 0 above the -36 limit. The limit is a
    // doubled peak of about 0.016.
    if (blockPeak_ == 0.0f || quickLevel(blockPeak_) < -36.0) {
        resetFrameReader();
        speed_ *= 0.5;
        return speed_;
    }

    int crossings = 0, first = 0, last = 0;
    for (int i = 1; i < count; i++) {
        const float prev = frames[2 * (i - 1)];
        // Skipping a previous sample of exactly 0 counts the run 1, 0, -1 as one crossing instead
        // of two.
        if (prev != 0.0f && signOf(frames[2 * i]) != signOf(prev)) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    }
    double h = 1.0;
    if (crossings >= 3) {
        // The mean distance between crossings is half a cycle: 14 frames give 28 / 28 = 1.0, and 7
        // frames give 2.0. With fewer than three crossings the old speed stays and h is 1.
        h = static_cast<double>(last - first) / (crossings - 1);
        speed_ = nominalPeriod_ / (2.0 * h);
    }

    int irregular = 0, previousCrossing = -1;
    for (int i = 1; i < count; i++) {
        const float prev = frames[2 * (i - 1)];
        if (prev != 0.0f && signOf(frames[2 * i]) != signOf(prev)) {
            if (previousCrossing >= 0) {
                const int distance = i - previousCrossing;
                // At h = 14, distances from 10 to 18 frames pass.
                if (distance < 0.65 * h || distance > 1.35 * h) irregular++;
            }
            previousCrossing = i;
        }
    }
    // Ten crossings tolerate five irregular distances; six make the block return 0 and skip frame
    // decoding.
    if (2 * irregular > crossings) return 0.0;

    // The lags are a quarter and three quarters of a cycle, 7 and 21 frames at h = 14. With the
    // channels a quarter cycle apart, one lag lines them up and the other opposes them, so the
    // larger sum tells which channel leads. A tie counts as backwards.
    const double c1 = LeftRightCrossCorrelation(frames, count, static_cast<int>(0.5 * h));
    const double c2 = LeftRightCrossCorrelation(frames, count, static_cast<int>(1.5 * h));
    const int forward = c1 > c2 ? 1 : 0;
    // The magnitude carries over when too few crossings were seen; the sign is this block's.
    speed_ = forward ? std::fabs(speed_) : -std::fabs(speed_);
    // Half-waves gathered in the other direction run in the opposite order and must not be joined
    // to the new ones.
    if (forward != forward_) resetFrameReader();
    forward_ = forward;

    // Decoding works on the block as it arrived, given the same offset and doubling as the
    // analysed one.
    std::memcpy(frames, copy_.get(), sizeof(float) * 2 * count);
    applyOffset(frames, count, c);
    ProcessForDecoding(frames, count, speed_ > 0.0 ? 1 : (speed_ < 0.0 ? -1 : 0));
    return speed_;
}

void CVinylDecode::ProcessForDecoding(float* frames, int count, int direction) {
    // The left channel's peak is the yardstick for the right channel's half-waves, so it is raised
    // before they are classified.
    for (int i = 0; i < count; i++)
        runningPeak_ = std::max(runningPeak_, std::fabs(frames[2 * i]));
    for (int i = 0; i < count; i++) {
        const float x = frames[2 * i + 1];
        halfWavePeak_ = std::max(halfWavePeak_, std::fabs(x));
        const int sign = signOf(x);
        if (sign != lastSign_ && lastSample_ != 0.0f) {
            // After a reset the first crossing just marks a start, because the half-wave before it
            // may have been cut off.
            if (crossingSeen_ != -1) {
                // When the array fills without a complete frame, collection starts over rather
                // than writing past the end.
                if (halfWaveCount_ >= kMaxHalfWaves) halfWaveCount_ = 0;
                // A frame decoded earlier in this loop may have set runningPeak_ to 0; this
                // restores the block's level before the comparison.
                runningPeak_ = std::max(runningPeak_, blockPeak_);
                // With a running peak of 0.8, a positive half-wave peaking at 0.7 is stored as 100
                // and a negative one at 0.2 as -10.
                halfWaves_[halfWaveCount_++] = lastSign_ * (halfWavePeak_ > 0.5f * runningPeak_ ? 100 : 10);
                halfWavePeak_ = 0.0f;
                TryToDecodePositionFromHalfFreqs(direction);
            }
            crossingSeen_ = i;
        }
        lastSign_ = sign;
        lastSample_ = x;
    }
}

// Large half-waves are ones. Ones at k = 0 and k = 3 give 1 + 8 = 9, and their even count passes
// parity. A negative value means the reader is out of step and fails the frame, which still shifts
// the previous position.
void CVinylDecode::readFrame(int first, int step) {
    int value = 0, ones = 0;
    bool valid = true;
    for (int k = 0; k < 14; k++) {
        const int v = halfWaves_[first + k * step];
        if (v != 100 && v != 10) valid = false;
        if (v == 100) {
            ones++;
            if (k < 13) value |= 1 << k;
        }
    }
    if (ones % 2 != 0) valid = false;
    previousPosition_ = position_;
    position_ = valid ? value : -1;
}

void CVinylDecode::TryToDecodePositionFromHalfFreqs(int direction) {
    const int n = halfWaveCount_;
    if (direction == 1) {
        if (n < 5) return;
        int i = 0;
        while (i + 3 < n && !(halfWaves_[i] == 100 && halfWaves_[i + 1] == -10 && halfWaves_[i + 2] == 10 &&
                              halfWaves_[i + 3] == -100))
            i++;
        if (i + 3 >= n) return;
        // A frame is 4 sync half-waves plus 14 bits of two half-waves, 32 in all; the search waits
        // until they are in. The bits sit at i + 4, i + 6, up to i + 30.
        if (n < i + 32) return;
        readFrame(i + 4, 2);
        halfWaveCount_ = 0;
        runningPeak_ = 0.0f;
    } else if (direction == -1) {
        if (n < 33) return;
        int i = 0;
        // Backwards, the sync arrives last and in reverse order, at i + 28 to i + 31.
        while (i + 33 < n && !(halfWaves_[i + 28] == -100 && halfWaves_[i + 29] == 10 && halfWaves_[i + 30] == -10 &&
                               halfWaves_[i + 31] == 100))
            i++;
        if (i + 33 >= n) return;
        // The lowest bit is nearest the sync, so reading runs down from i + 27 to i + 1.
        readFrame(i + 27, -2);
        const int removed = i + 32;
        // The half-waves after the frame already belong to the next one and are kept.
        std::memmove(halfWaves_, halfWaves_ + removed, sizeof(int) * (n - removed));
        halfWaveCount_ = n - removed;
        if (halfWaveCount_ == 0) runningPeak_ = 0.0f;
    }
}
