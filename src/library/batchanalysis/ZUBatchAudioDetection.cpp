#include "library/batchanalysis/ZUBatchAudioDetection.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUMasterCodec.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = kEngineRate;
constexpr int kBlock = kEngineRate;  // frames per analysis block
constexpr int kGrid = 441;           // values per block
constexpr int kBatchPlayerId = 30;

}  // namespace

ZUBatchAudioDetection::ZUBatchAudioDetection(const ZUString& stripesFolder, bool useV1, bool steady,
                                             ZUDatabase* library)
    : stripesFolder_(stripesFolder),
      library_(library),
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
    if (analyzeFile(path)) storeResults(path);
}

// The container's length at open is an estimate (a VBR MP3 without a length header is
// measured from its first frames' bitrate): the file is decoded until the decoder reports
// its end, and that length is the one stored.
bool ZUBatchAudioDetection::decode(const ZUString& path, bool withKey, const std::atomic<bool>* stop) {
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    ZUCodecBase::OpenStruct os;
    auto open = [&] {
        os = ZUCodecBase::OpenStruct();
        os.path = path;
        os.format = format_;
        return codec_->openFileOrStream(&os, 2 * kBlock);
    };
    unreadable_ = ZUString();
    if (!open()) {
        unreadable_ = ZUString(ZUDatabase::kNotOpened);
        return false;
    }
    std::vector<short> samples(2 * kBlock);
    if (os.format.length >= kMaxFrames) {
        // Announced too long: decoding alone tells whether it is, before any analysis work
        // is spent on a file that will be skipped.
        int decoded = 0;
        for (int k = 0; decoded < kMaxFrames && !stopped(); k++) {
            const int got = std::clamp(codec_->getSamplesShort(samples.data(), kBlock, kBlock * k), 0, kBlock);
            decoded += got;
            if (got < kBlock) break;
        }
        codec_->close();
        if (decoded == 0 && !stopped()) unreadable_ = ZUString(ZUDatabase::kNothingDecoded);
        if (decoded == 0 || decoded >= kMaxFrames || stopped() || !open()) return false;
    }
    const int estimate = std::clamp(os.format.length, 0, kMaxFrames);

    const int reserve = kGrid * ((estimate + kBlock - 1) / kBlock) + 1;
    for (auto* v : {&detection_, &fullBand_, &lowBand_}) {
        v->clear();
        v->reserve(static_cast<size_t>(reserve));
    }
    detector_->resetAndStartProcessing(std::max(estimate, 1), withKey ? -1 : 0);
    display_->reset();
    displayScale_ = 1;
    frames_ = 0;
    for (int k = 0; frames_ < kMaxFrames; k++) {
        if (stopped()) break;
        const int got = std::clamp(codec_->getSamplesShort(samples.data(), kBlock, kBlock * k), 0, kBlock);
        if (got == 0) break;
        const size_t at = static_cast<size_t>(kGrid) * static_cast<size_t>(k);
        for (auto* v : {&detection_, &fullBand_, &lowBand_})
            v->resize(at + kGrid + 1, 0.0f);
        display_->process(samples.data(), got, 2, fullBand_.data() + at, lowBand_.data() + at, nullptr);
        detector_->process(samples.data(), got, 2, detection_.data() + at, withKey ? 1 : 0);
        if (display_->getMaxValue() > 0.05f) displayScale_ = 1.0f / display_->getMaxValue();
        frames_ += got;
        if (got < kBlock) break;  // the decoder's end
    }
    lostMs_ = static_cast<int>(std::lround(codec_->lostFrames() / 44.1));
    codec_->close();
    if (frames_ == 0 && !stopped()) unreadable_ = ZUString(ZUDatabase::kNothingDecoded);
    return frames_ > 0 && frames_ < kMaxFrames && !stopped();
}

bool ZUBatchAudioDetection::analyzeFile(const ZUString& path, const std::atomic<bool>* stop) {
    const bool withKey = getDetectMusicalKey();
    if (!detector_ || !codec_ || !decode(path, withKey, stop)) return false;
    values_ = static_cast<int>(detection_.size()) - 1;
    detector_->setTotalFrames(frames_);
    // The tempo the user gave the track (or the range chosen for it) is the suggestion, as on a
    // deck: analysed again, the track keeps it.
    float suggested = -1;
    TZUDatabaseTrack record;
    if (library_ && library_->getTrackIdOnlyIfFound(-1, path, &record)) suggested = record.suggestedTempo;
    // No tempo is an answer too: the results are stored, so the track is not queued again.
    const bool detected = detector_->detectAudioFeatures(detection_.data(), values_, suggested, lowBand_.data());
    if (!detected) ZULOG("batch ended1");
    bpm_ = detected ? detector_->getAverageBPM() : 0.0f;
    key_[0] = 0;
    if (withKey && detected) detector_->getPitchKeyName(key_);
    gain_ = detector_->getAutoGain();
    // A file too short for one loudness window, or silent, has no gain to store.
    gainValid_ = detector_->isAutoGainValid();
    return true;
}

void ZUBatchAudioDetection::storeResults(const ZUString& path) {
    const int lengthMs = static_cast<int>(std::lround(frames_ / 44.1));
    ZUDatabase* db = library_;
    if (!db) return;
    // It decoded: a mark of an earlier, damaged state of the file goes.
    db->setUnreadable(path, ZUString());
    // An empty key name is never sent: it would erase a key the track already has.
    db->updateTrack(path, bpm_, lengthMs, false, key_[0] ? key_ : nullptr, gainValid_, gain_);
    db->setSoundLost(path, lostMs_, lengthMs);
    if (!(bpm_ >= ZUDatabase::kLowestTempo)) db->setTempoNotFound(path, lengthMs);
    db->takeAudioPrint(path);
    TZUDatabaseTrack record;
    if (!db->getTrackIdOnlyIfFound(-1, path, &record)) {
        ZULOG("batch analysis: '%s' is not in the library, analysed without a stripe", path.toStdString().c_str());
        return;
    }
    ZUDatabase::saveStripe(&record, stripesFolder_, detector_.get(), detector_->isBeatGridSuitableForAlwaysInSync(),
                           displayScale_, detection_.data(), fullBand_.data(), lowBand_.data(), values_);
    db->updateTrackMerge(&record);
}
