/*
 * Does the work common to both tempo detectors and leaves onset extraction and tempo finding to
 * the subclass through three hooks: resetInternal, processInternal and
 * detectAudioFeaturesInternal. A block goes through one mono buffer, first to the subclass, then
 * to the key detector, while the gain analysis reads the original channels. Marks are stored by
 * adding a large constant to an array value, so marking, finding and clearing all depend on the
 * same two mark values. Changing those between marking and clearing would leave wrong values
 * behind.
 */
#include "signal/analysis/ZUAudioDetection.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "signal/analysis/MonoMix.h"
#include "signal/analysis/TempoEstimators.h"
#include "signal/analysis/ZUAudioDetectionQuorbel.h"
#include "signal/analysis/ZUAudioDetectionQuorbelNew2.h"
#include "signal/dspcore/PitchKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {
constexpr int kMaxBlock = kEngineRate;
}

ZUAudioDetection* ZUAudioDetection::create(bool rmsSmoothing, bool useV1, bool steady) {
    if (useV1) return new ZUAudioDetectionQuorbel(rmsSmoothing);
    return new ZUAudioDetectionQuorbelNew2(rmsSmoothing, steady);
}

ZUAudioDetection::ZUAudioDetection(bool rmsSmoothing)
    : mono_(new float[kMaxBlock]()),
      left_(new float[kMaxBlock]()),
      right_(new float[kMaxBlock]()),
      rmsSmoothing_(rmsSmoothing),
      keyDetector_(std::make_unique<KeyDetector>()) {
    gain_.InitGainAnalysis(kEngineRate);
}

ZUAudioDetection::~ZUAudioDetection() = default;

void ZUAudioDetection::resetAndStartProcessing(int totalFrames, int keyFrames) {
    if (keyFrames < 0) keyFrames = totalFrames;
    // Zero key frames turn key detection off for the track, while a negative count has just been
    // replaced by the whole length.
    keyEnabled_ = keyFrames > 0;
    totalFrames_ = totalFrames;
    keyFrames_ = keyFrames;
    rmsState_ = 0;
    fed_ = 0;
    gain_.InitGainAnalysis(kEngineRate);
    featuresDetected_ = false;
    keyDetected_ = 0;
    keyName_[0] = 0;
    autoGain_ = 0;
    autoGainValid_ = false;
    if (keyEnabled_) keyDetector_->startProcessing(keyFrames, kEngineRate);
    // Runs last, so the subclass's reset already sees this track's frame counts.
    resetInternal();
}

void ZUAudioDetection::process(const float* interleaved, int frames, int channels, float* detectionOut, int keyFlag) {
    if (!interleaved || frames <= 0 || frames > kMaxBlock) return;
    mixFloatForAnalysis(interleaved, frames, channels, mono_.get());
    // The onset stage must read the mono block before processForOtherAudioFeatures, which may
    // multiply it by 32768 in place.
    processInternal(mono_.get(), frames, detectionOut);
    // Float samples are scaled to the 16-bit range, so that a float 0.5 and a short 16384 give the
    // gain analysis the same level.
    feedGain(interleaved, frames, channels, 32768.0f);
    processForOtherAudioFeatures(mono_.get(), frames, keyFlag);
}

void ZUAudioDetection::process(const short* interleaved, int frames, int channels, float* detectionOut, int keyFlag) {
    if (!interleaved || frames <= 0 || frames > kMaxBlock) return;
    mixShortForAnalysis(interleaved, frames, channels, mono_.get());
    processInternal(mono_.get(), frames, detectionOut);
    feedGain(interleaved, frames, channels, 1.0f);
    processForOtherAudioFeatures(mono_.get(), frames, keyFlag);
}

// The loudness of the channels as they are: the mono mix of a wide or anti-phase recording
// is quieter than what is heard, down to silence. Beyond two channels the front pair counts.
template <typename Sample>
void ZUAudioDetection::feedGain(const Sample* in, int frames, int channels, float scale) {
    if (!gainEnabled_) return;
    // An unsupported channel count still feeds the block's length as silence, so the gain analysis
    // receives as many frames as the onset stage.
    if (channels < 1 || channels > 8) {
        std::fill(left_.get(), left_.get() + frames, 0.0f);
        gain_.AnalyzeSamples(left_.get(), nullptr, frames, 1);
        return;
    }
    float* l = left_.get();
    float* r = right_.get();
    if (channels == 1) {
        for (int i = 0; i < frames; i++)
            l[i] = static_cast<float>(in[i]) * scale;
        gain_.AnalyzeSamples(l, nullptr, frames, 1);
        return;
    }
    for (int i = 0; i < frames; i++) {
        l[i] = static_cast<float>(in[i * channels]) * scale;
        r[i] = static_cast<float>(in[i * channels + 1]) * scale;
    }
    gain_.AnalyzeSamples(l, r, frames, 2);
}

void ZUAudioDetection::processForOtherAudioFeatures(float* mono, int count, int keyFlag) {
    // Set even when no key is wanted, because detectAudioFeatures also requires it before taking
    // the gain.
    fed_ = 1;
    if (!keyFlag || !keyEnabled_) return;
    for (int i = 0; i < count; i++)
        mono[i] *= 32768.0f;
    keyDetector_->processFloat(mono, count, 1);
}

void ZUAudioDetection::processForRMS(const float* in, int count, float* out) {
    if (!in || !out || count < 100) return;
    // Samples after the last complete group are dropped, not carried to the next call.
    for (int g = 0; g < count / 100; g++) {
        double sum = 0;
        for (int i = 0; i < 100; i++)
            sum += static_cast<double>(in[g * 100 + i]) * in[g * 100 + i];
        float v = static_cast<float>(std::sqrt(sum / 100.0));
        if (rmsSmoothing_) {
            // The smoothed level moves 5% towards each new value: from 0, a steady RMS of 1 gives
            // 0.05, then 0.0975. The state carries over from call to call until
            // resetAndStartProcessing clears it.
            v = 0.05f * v + 0.95f * rmsState_;
            rmsState_ = v;
        }
        out[g] = v;
    }
}

void ZUAudioDetection::setMarkValues(float beat, float downbeat) {
    markBeat_ = beat;
    markDownbeat_ = downbeat;
}

void ZUAudioDetection::clearMarkedBeats(float* values, int count) {
    if (!values) return;
    const float larger = markBeat_ > markDownbeat_ ? markBeat_ : markDownbeat_;
    const float smaller = markBeat_ > markDownbeat_ ? markDownbeat_ : markBeat_;
    for (int i = 0; i < count; i++) {
        // The larger mark has to be tried first. With marks 55 and 65, 65.4 becomes 0.4, which the
        // second test leaves alone; taking 55 first would leave 10.4. This relies on the unmarked
        // values staying below the difference of the marks, here 10.
        if (values[i] >= larger) values[i] -= larger;
        if (values[i] >= smaller) values[i] -= smaller;
    }
}

void ZUAudioDetection::markBeatsPositions(float* values, int count, const std::vector<int>& positions,
                                          int downbeatPhase, int beatsPerBar) {
    markBeatsPositionsForInterval(values, count, 0, count, positions, downbeatPhase, beatsPerBar);
}

void ZUAudioDetection::markBeatsPositionsForInterval(float* values, int count, int from, int to,
                                                     const std::vector<int>& positions, int downbeatPhase,
                                                     int beatsPerBar) {
    if (!values) return;
    if (beatsPerBar < 1) beatsPerBar = 1;
    size_t k = 0;
    // Positions must be in ascending order, as both loops stop at the first one that reaches their
    // limit. Skipped positions still count in k, so the bar phase does not depend on where the
    // interval begins.
    while (k < positions.size() && positions[k] < from)
        k++;
    for (; k < positions.size() && positions[k] < to; k++) {
        const int p = positions[k];
        if (p < 0 || p >= count) continue;
        // With four beats per bar and phase 1, k = 0, 4 and 8 are downbeats; if the interval
        // starts at k = 2, the first downbeat in it is k = 4. The right side runs from 1 to
        // beatsPerBar, so phase -1 matches none.
        const bool downbeat = downbeatPhase == static_cast<int>(k % static_cast<size_t>(beatsPerBar)) + 1;
        values[p] += downbeat ? markDownbeat_ : markBeat_;
    }
}

int ZUAudioDetection::getMarkedBeatsPositions(const float* values, int count, std::vector<int>& positions) {
    if (!values || count < 1) return 0;
    // The small margin keeps a mark whose sum was rounded slightly low: with a beat mark of 55,
    // anything from about 54.999 counts.
    const float threshold = (markBeat_ < markDownbeat_ ? markBeat_ : markDownbeat_) - 0.001f;
    int found = 0;
    for (int i = 0; i < count; i++)
        if (values[i] >= threshold) {
            positions.push_back(i);
            found++;
        }
    return found;
}

bool ZUAudioDetection::detectAudioFeatures(float* detection, int count, float suggestedBpm, float* marks) {
    autoGain_ = 0;
    autoGainValid_ = false;
    if (gainEnabled_ && fed_ && !featuresDetected_) {
        // A title that filled no loudness window has no gain, and neither has one whose
        // loudness stays at the lowest level (silence, even with an offset or a click): its
        // "gain" would be the analysis's ceiling, not a measurement.
        const bool audible = gain_.hasAudibleWindows();
        const float gain = gain_.GetTitleGain();
        if (audible && gain != PerceptualGain::GAIN_NOT_ENOUGH_SAMPLES) {
            autoGain_ = gain;
            autoGainValid_ = true;
        }
    }
    // The key detector is finished once per track; a repeated call keeps the name already found.
    if (keyEnabled_ && fed_ && !keyDetected_) {
        std::string key;
        keyName_[0] = 0;
        if (keyDetector_->finishProcessingAndGetKey(key, 0) && !key.empty()) {
            const int index = getPitchKeyIndex(key.c_str());
            // An index of 0 or below leaves the name empty, which callers read as unknown.
            if (index > 0) getPitchKeyNameForUI(index, keyName_, false, false);
        }
    }
    featuresDetected_ = true;
    keyDetected_ = 1;
    return detectAudioFeaturesInternal(detection, count, usableSuggestion(suggestedBpm), marks);
}

void ZUAudioDetection::getPitchKeyName(char* out) {
    if (!out) return;
    std::memcpy(out, keyName_, std::strlen(keyName_) + 1);
}
