#include "ZUBatchAudioDetection.h"

#include "ZUAudioDetection.h"
#include "ZUAudioDisplayProcessing.h"
#include "ZUDatabase.h"
#include "ZULogging.h"
#include "ZUMasterCodec.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 44100;  // frames per analysis block
constexpr int kGrid = 441;     // values per block
constexpr int kBatchPlayerId = 30;

}  // namespace

ZUBatchAudioDetection::ZUBatchAudioDetection(const ZUString& stripesFolder, bool useV1, bool steady)
    : stripesFolder_(stripesFolder),
      codec_(std::make_unique<ZUMasterCodec>(kBatchPlayerId)),
      detector_(ZUAudioDetection::create(true, useV1, steady)),
      display_(std::make_unique<ZUAudioDisplayProcessing>(kBlock, true, true, true)) {
    format_.sampleRate = kRate;
    format_.channels = 2;
    format_.bitDepth = 32;
    format_.bitDepth2 = 32;
    if (detector_) detector_->setMarkValues(55, 65);
}

ZUBatchAudioDetection::~ZUBatchAudioDetection() = default;

void ZUBatchAudioDetection::analyzeFileAndUpdateDatabase(const ZUString& path, int) {
    if (!detector_ || !codec_) return;
    ZUCodecBase::OpenStruct os;
    os.path = path;
    os.format = format_;
    if (!codec_->openFileOrStream(&os, 2 * kBlock)) return;
    const int frames = os.format.length;
    if (frames <= 0 || frames >= kMaxFrames) {
        codec_->close();
        return;
    }

    const int blocks = (frames + kBlock - 1) / kBlock;
    const int values = kGrid * blocks;
    std::vector<short> samples(2 * kBlock);
    std::vector<float> detection(static_cast<size_t>(values) + 1, 0.0f);
    std::vector<float> fullBand(detection), lowBand(detection);
    const bool withKey = getDetectMusicalKey();
    detector_->resetAndStartProcessing(frames, withKey ? frames : 0);
    display_->reset();
    float displayScale = 1;
    for (int k = 0; k < blocks; k++) {
        const int want = std::min(kBlock, frames - kBlock * k);
        // A short read is passed on as it comes: the rest of the block keeps its zeros.
        const int got = std::clamp(codec_->getSamplesShort(samples.data(), want, kBlock * k), 0, want);
        const size_t at = static_cast<size_t>(kGrid) * static_cast<size_t>(k);
        display_->process(samples.data(), got, 2, fullBand.data() + at, lowBand.data() + at, nullptr);
        detector_->process(samples.data(), got, 2, detection.data() + at, withKey ? 1 : 0);
        if (display_->getMaxValue() > 0.05f) displayScale = 1.0f / display_->getMaxValue();
    }
    codec_->close();

    if (!detector_->detectAudioFeatures(detection.data(), values, -1, lowBand.data())) {
        ZULOG("batch ended1");
        return;
    }
    const float bpm = detector_->getAverageBPM();
    char key[64] = "";
    if (withKey) detector_->getPitchKeyName(key);
    const float gain = detector_->getAutoGain();
    // A file too short for one loudness window has no gain to store.
    const bool gainValid = detector_->isAutoGainValid();
    const int lengthMs = static_cast<int>(std::lround(frames / 44.1));

    ZUDatabase* db = ZUDatabase::getInstance();
    if (!db) return;
    // An empty key name is never sent: it would erase a key the track already has.
    db->updateTrack(path, bpm, lengthMs, false, key[0] ? key : nullptr, gainValid, gain);
    TZUDatabaseTrack record;
    if (!db->getTrackIdOnlyIfFound(-1, path, &record)) {
        ZULOG("batch analysis: '%s' is not in the library, analysed without a stripe", path.toStdString().c_str());
        return;
    }
    ZUDatabase::saveStripe(&record, stripesFolder_, detector_.get(), detector_->isBeatGridSuitableForAlwaysInSync(),
                           displayScale, detection.data(), fullBand.data(), lowBand.data(), values);
    db->updateTrackMerge(&record);
}
