#include "engine/liveinput/CLiveInputSource.h"

#include "base/common/ZUEngineRate.h"
#include "engine/deck/CSoundSource.h"
#include "engine/liveinput/CVinylDecode.h"
#include "signal/timecode/MPVT2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {
constexpr int kMaxResults = 256;
constexpr double kSymbolsPerSecondCd = kEngineRateHz / 256.0;
constexpr double kSymbolsPerSecondVinyl = kEngineRateHz / 512.0;
// Where the record's position count starts over.
constexpr double kWrapSeconds = 760.9;
constexpr double kSeekThresholdSeconds = 0.05;
constexpr double kMinQuality = 0.025;
constexpr int kNativeFrameLength = 4480;
}  // namespace

CLiveInputSource::CLiveInputSource(CSoundSource* deck, int requestedFrames)
    : deck_(deck),
      nativeDecoder_(std::make_unique<CVinylDecode>()),
      inputFrames_(std::max(requestedFrames, kEngineMaxBlockFrames)),
      inputBuffer_(std::make_unique<float[]>(2 * static_cast<size_t>(inputFrames_))) {
    timecodeDecoder_ = MPVT2_CreateNew(inputFrames_ * 8, kEngineRateHz);
    MPVT2_SetVinylGeneration(timecodeDecoder_, 4);
    MPVT2_SetCutoffSharpness(timecodeDecoder_, 1.0);
    MPVT2_SetAbsoluteMode(timecodeDecoder_, 1);
    savedKeyLock_.store(deck_ ? deck_->GetMasterTempo() : 0);
}

CLiveInputSource::~CLiveInputSource() {
    MPVT2_Destruct(timecodeDecoder_);
}

void CLiveInputSource::SetTimeCodeMode(int mode) {
    if (!deck_) return;
    timecodeMode_.store(mode);
    deck_->SetMasterTempo(mode != 0 ? 0 : savedKeyLock_.load());
}

void CLiveInputSource::UpdateMasterTempoStateFromOriginalSource() {
    savedKeyLock_.store(deck_ ? deck_->GetMasterTempo() : 0);
}

void CLiveInputSource::GetSamplesShort(short*, int) {}

float CLiveInputSource::GetCurrentBPM() {
    return deck_ ? deck_->GetCurrentBPM() : 0.0f;
}

int CLiveInputSource::GetCurrentPos() {
    return deck_ ? deck_->GetCurrentPos() : 0;
}

int CLiveInputSource::GetLength() {
    return deck_ ? deck_->GetLength() : -1;
}

void CLiveInputSource::BeforeGetSamples(int phase) {
    if (deck_) deck_->BeforeGetSamples(phase);
}

void CLiveInputSource::moveDeckTo(long target) {
    if (target >= deck_->GetLength()) return;
    deck_->PlayPause(1);
    if (relativeMode.load(std::memory_order_relaxed) == 0) deck_->SetPositionAsync(static_cast<double>(target));
}

void CLiveInputSource::GetSamples(float* out, int frames) {
    if (frames <= 0) return;
    // Only what the buffer holds is input; anything past it is silence, never stale memory.
    const int available = std::min(frames, inputFrames_);
    std::memcpy(out, inputBuffer_.get(), sizeof(float) * 2 * static_cast<size_t>(available));
    if (available < frames) std::fill(out + 2 * available, out + 2 * static_cast<size_t>(frames), 0.0f);
    if (!deck_) return;
    // Marked before the mode is read, so that a decoder change waits for this block.
    decoding_.store(true);
    if (timecodeMode_.load() == 0) {
        decoding_.store(false);
        return;
    }

    const int decodeFrames = std::min(available, kMaxBlockFrames);
    double speed = 0.0;
    bool haveSpeed = true;
    if (decoderKind_.load(std::memory_order_relaxed) <= 0)
        speed = decodeNative(decodeFrames);
    else
        haveSpeed = decodeTimecode(out, decodeFrames, speed);
    decoding_.store(false);
    if (haveSpeed) deck_->SetSpeed(speed);
    deck_->GetSamples(out, frames);
}

bool CLiveInputSource::setTimecodeType(int kind, int generation) {
    if (timecodeMode_.load() != 0) return false;
    while (decoding_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    decoderKind_.store(kind);
    if (kind > 0) MPVT2_SetVinylGeneration(timecodeDecoder_, generation);
    return true;
}

int CLiveInputSource::vinylGeneration() const {
    return static_cast<int>(MPVT2_GetVinylGeneration(timecodeDecoder_));
}

double CLiveInputSource::decodeNative(int frames) {
    const double speed = nativeDecoder_->process(inputBuffer_.get(), frames);
    const int p1 = nativeDecoder_->position();
    const int p2 = nativeDecoder_->previousPosition();
    if (p1 > 0 && p2 > 0 && std::abs(p2 - p1) <= 2) {
        if (std::abs(lastNativePosition_ - p1) >= 2) moveDeckTo(static_cast<long>(p1) * kNativeFrameLength);
        lastNativePosition_ = p1;
    }
    return speed;
}

bool CLiveInputSource::decodeTimecode(float* out, int frames, double& speed) {
    float left[kMaxBlockFrames];
    float right[kMaxBlockFrames];
    for (int i = 0; i < frames; i++) {
        left[i] = out[2 * i];
        right[i] = out[2 * i + 1];
    }
    double speeds[kMaxResults], qualities[kMaxResults], positions[kMaxResults];
    int64_t count = frames / 32;
    MPVT2_ProcessBuffer(timecodeDecoder_, left, right, frames, speeds, qualities, positions, &count);
    const int k = static_cast<int>(std::clamp<int64_t>(count, 0, kMaxResults));
    if (k == 0) return false;

    double speedSum = 0.0, qualitySum = 0.0, positionSum = 0.0;
    int positive = 0;
    for (int i = 0; i < k; i++) {
        speedSum += speeds[i];
        qualitySum += qualities[i];
        if (positions[i] > 0) {
            positionSum += positions[i];
            positive++;
        }
    }
    double p = -1.0;
    if (positive > 0)
        p = positionSum / positive /
            (decoderKind_.load(std::memory_order_relaxed) == 2 ? kSymbolsPerSecondCd : kSymbolsPerSecondVinyl);
    if (p >= 0.0) {
        if (p >= kWrapSeconds) p -= kWrapSeconds;
        if (std::fabs(p - deck_->GetCurrentPos() / kEngineRateHz) > kSeekThresholdSeconds)
            moveDeckTo(std::lround(p * kEngineRateHz));
    }
    speed = qualitySum / k < kMinQuality ? 0.0 : speedSum / k;
    return true;
}
