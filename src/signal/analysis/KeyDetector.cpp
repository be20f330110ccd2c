#include "signal/analysis/KeyDetector.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "signal/analysis/Key.h"
#include "signal/analysis/KeyDetectionMatrix.h"

#include <cmath>
#include <exception>

KeyDetector::KeyDetector()
    : ring_(88200 * static_cast<int>(sizeof(float)), false),
      segment_(new float[kSegment]()),
      chunk_(new float[kSegment]()) {}

KeyDetector::~KeyDetector() = default;

const KeyDetectionMatrix& KeyDetector::getMatrix(int rateParameter) {
    return KeyDetectionMatrix::get(rateParameter);
}

int KeyDetector::startProcessing(long lengthFrames, int sampleRate) {
    processing_ = false;
    sampleRate_ = sampleRate > 0 ? sampleRate : kEngineRate;
    lengthSeconds_ = static_cast<double>(lengthFrames) / sampleRate_;
    ring_.clear();
    std::fill(profile_, profile_ + 12, 0.0);
    std::fill(scratch_, scratch_ + 12, 0.0);
    elapsedSeconds_ = 0;
    segmentMilliseconds_ = static_cast<double>(kSegment) / sampleRate_ * 1000.0;
    tally_ = std::make_unique<KeyProbability>();
    halfPassed_ = false;
    // The shared kernels are looked up (and built on first use) here, so that feeding takes
    // no lock and allocates nothing.
    try {
        matrix_ = &getMatrix(sampleRate_ / 2);
    } catch (const std::exception&) {
        matrix_ = nullptr;
    }
    return 1;
}

int KeyDetector::processFloat(const float* samples, int count, int step) {
    processing_ = true;
    if (!samples || count <= 0 || !tally_) return count;
    if (step == 1) {
        ring_.putBlock(samples, count * static_cast<int>(sizeof(float)));
    } else {
        if (step < 1) step = 1;
        for (int done = 0; done < count;) {
            const int n = count - done < kSegment ? count - done : kSegment;
            for (int i = 0; i < n; i++)
                chunk_[i] = samples[static_cast<long>(done + i) * step];
            ring_.putBlock(chunk_.get(), n * static_cast<int>(sizeof(float)));
            done += n;
        }
    }
    const int segmentBytes = kSegment * static_cast<int>(sizeof(float));
    while (ring_.getUsed() >= segmentBytes) {
        ring_.getBlock(segment_.get(), segmentBytes, -1);
        analyzeSegment();
        elapsedSeconds_ += segmentMilliseconds_ / 1000.0;
        if (!halfPassed_ && elapsedSeconds_ * 2 > lengthSeconds_) {
            // Only the second half decides: the segment that crossed the middle still
            // counted in the first tally.
            halfPassed_ = true;
            tally_ = std::make_unique<KeyProbability>();
        }
    }
    return count;
}

void KeyDetector::analyzeSegment() {
    std::fill(profile_, profile_ + 12, 0.0);
    if (!matrix_) {
        ZULOG("analyzeSegment(): error");
        return;
    }
    {
        const KeyDetectionMatrix& matrix = *matrix_;
        // An offset carries no pitch, but the kernels do not sum to zero over the segment (the
        // low octaves' Gaussians are still wide at its ends): taken as it is, an offset named
        // a key in silence and pulled a quiet track's key away.
        float* x = segment_.get();
        double total = 0;
        for (int k = 0; k < kSegment; k++)
            total += x[k];
        const float mean = static_cast<float>(total / kSegment);
        for (int k = 0; k < kSegment; k++)
            x[k] -= mean;
        for (int j = 0; j < KeyDetectionMatrix::kOctaves; j++) {
            const double* kernel = matrix.kernel(j);
            double s[12] = {};
            for (int k = 0; k < kSegment; k++) {
                const double v = x[k];
                const double* row = kernel + k * 12;
                for (int l = 0; l < 12; l++)
                    s[l] += row[l] * v;
            }
            for (int l = 0; l < 12; l++) {
                scratch_[l] = s[l];
                profile_[l] += std::fabs(std::trunc(s[l]));
            }
        }
    }
    countKeyProbabilities();
}

void KeyDetector::countKeyProbabilities() {
    tally_->add(static_cast<double>(kSegment) / sampleRate_, profile_);
}

int KeyDetector::finishProcessingAndGetKey(std::string& text, int form) {
    text.clear();
    if (!processing_) return 0;
    if (tally_) {
        tally_->processPending();
        const Key* key = nullptr;
        if (!tally_->allFiltersZero()) {
            try {
                key = tally_->getDetectedKey().key;
            } catch (const std::exception&) {
                ZULOG("debugKeyScores(): error creating debug output");
                key = nullptr;
            }
        }
        if (key) key->getPreferredKeyNotation(text);
    }
    tally_.reset();
    processing_ = false;
    return 1;
}
