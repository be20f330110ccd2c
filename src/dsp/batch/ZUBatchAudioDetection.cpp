#include "dsp/batch/ZUBatchAudioDetection.h"

#include "codecs/ZUMasterCodec.h"
#include "common/ZUEngineRate.h"
#include "common/ZULogging.h"
#include "database/ZUDatabase.h"
#include "dsp/analysis/ZUAudioDetection.h"
#include "dsp/analysis/ZUAudioDisplayProcessing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = kEngineRate;
constexpr int kBlock = kEngineRate;  // frames per analysis block
constexpr int kGrid = 441;           // values per block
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

// The container's length at open is an estimate (a VBR MP3 without a length header is
// measured from its first frames' bitrate): the file is decoded until the decoder reports
// its end, and that length is the one stored.
void ZUBatchAudioDetection::analyzeFileAndUpdateDatabase(const ZUString& path, int) {
    if (!detector_ || !codec_) return;
    ZUCodecBase::OpenStruct os;
    auto open = [&] {
        os = ZUCodecBase::OpenStruct();
        os.path = path;
        os.format = format_;
        return codec_->openFileOrStream(&os, 2 * kBlock);
    };
    if (!open()) return;
    std::vector<short> samples(2 * kBlock);
    if (os.format.length >= kMaxFrames) {
        // Announced too long: decoding alone tells whether it is, before any analysis work
        // is spent on a file that will be skipped.
        int decoded = 0;
        for (int k = 0; decoded < kMaxFrames; k++) {
            const int got = std::clamp(codec_->getSamplesShort(samples.data(), kBlock, kBlock * k), 0, kBlock);
            decoded += got;
            if (got < kBlock) break;
        }
        codec_->close();
        if (decoded == 0 || decoded >= kMaxFrames || !open()) return;
    }
    const int estimate = std::clamp(os.format.length, 0, kMaxFrames);

    const int reserve = kGrid * ((estimate + kBlock - 1) / kBlock) + 1;
    std::vector<float> detection, fullBand, lowBand;
    for (auto* v : {&detection, &fullBand, &lowBand})
        v->reserve(static_cast<size_t>(reserve));
    const bool withKey = getDetectMusicalKey();
    detector_->resetAndStartProcessing(std::max(estimate, 1), withKey ? -1 : 0);
    display_->reset();
    float displayScale = 1;
    int frames = 0;
    for (int k = 0; frames < kMaxFrames; k++) {
        const int got = std::clamp(codec_->getSamplesShort(samples.data(), kBlock, kBlock * k), 0, kBlock);
        if (got == 0) break;
        const size_t at = static_cast<size_t>(kGrid) * static_cast<size_t>(k);
        for (auto* v : {&detection, &fullBand, &lowBand})
            v->resize(at + kGrid + 1, 0.0f);
        display_->process(samples.data(), got, 2, fullBand.data() + at, lowBand.data() + at, nullptr);
        detector_->process(samples.data(), got, 2, detection.data() + at, withKey ? 1 : 0);
        if (display_->getMaxValue() > 0.05f) displayScale = 1.0f / display_->getMaxValue();
        frames += got;
        if (got < kBlock) break;  // the decoder's end
    }
    codec_->close();
    if (frames == 0 || frames >= kMaxFrames) return;
    const int values = static_cast<int>(detection.size()) - 1;

    detector_->setTotalFrames(frames);
    if (!detector_->detectAudioFeatures(detection.data(), values, -1, lowBand.data())) {
        ZULOG("batch ended1");
        return;
    }
    const float bpm = detector_->getAverageBPM();
    char key[64] = "";
    if (withKey) detector_->getPitchKeyName(key);
    const float gain = detector_->getAutoGain();
    // A file too short for one loudness window, or silent, has no gain to store.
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
