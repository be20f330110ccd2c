#pragma once
// The abstract base of the tempo and beat detectors. One detector accompanies every deck
// and the batch analyser. While a track is decoded it is fed blocks of at most one second
// (44100 frames) of interleaved audio: each block is mixed to mono (to the side signal when
// its channels cancel in the mix), handed to the version's
// onset stage (which writes one detection value per 100 frames), and fed to the ReplayGain
// analysis and, when asked, the key detector. After the last block, detectAudioFeatures
// finds the tempo, writes beat marks into the caller's mark array (by adding markBeat or
// markDownbeat to the marked values) and leaves the gain and the key name ready.
//
// Calling order per track: setMarkValues(55, 65) once, resetAndStartProcessing(frames,
// keyFrames), process() per block in order with detectionOut at 441 × blockIndex,
// detectAudioFeatures(), then the getters.
// A detector belongs to one thread at a time (the decoding thread feeds it, then the
// analysis thread finishes it). Feeding allocates nothing and takes no lock.

#include "signal/analysis/KeyDetector.h"
#include "signal/analysis/PerceptualGain.h"

#include <memory>
#include <vector>

class ZUAudioDetection {
public:
    // useV1 picks the first detector version; steady (even beat grid) applies to the second.
    static ZUAudioDetection* create(bool rmsSmoothing, bool useV1, bool steady);

    explicit ZUAudioDetection(bool rmsSmoothing);
    virtual ~ZUAudioDetection();
    ZUAudioDetection(const ZUAudioDetection&) = delete;
    ZUAudioDetection& operator=(const ZUAudioDetection&) = delete;

    virtual void resetForBpmSuggested() {}
    // keyFrames < 0 means totalFrames; key detection runs when it is above 0.
    virtual void resetAndStartProcessing(int totalFrames, int keyFrames);
    // Blocks of more than 44100 frames are ignored; 1 to 8 channels (others feed silence).
    virtual void process(const float* interleaved, int frames, int channels, float* detectionOut, int keyFlag);
    virtual void process(const short* interleaved, int frames, int channels, float* detectionOut, int keyFlag);
    virtual void setMarkValues(float beat, float downbeat);
    // Removes the marks from values (the larger mark first, then the smaller).
    virtual void clearMarkedBeats(float* values, int count);
    virtual void markBeatsPositions(float* values, int count, const std::vector<int>& positions, int downbeatPhase,
                                    int beatsPerBar);
    // Marks the positions inside [from, to); position k is a downbeat when downbeatPhase
    // equals (k mod beatsPerBar) + 1; phase -1 marks every position as a beat.
    virtual void markBeatsPositionsForInterval(float* values, int count, int from, int to,
                                               const std::vector<int>& positions, int downbeatPhase, int beatsPerBar);
    // Appends every marked index in order; returns how many.
    virtual int getMarkedBeatsPositions(const float* values, int count, std::vector<int>& positions);
    // Gain, key, then the version's tempo and beat stage on the detection array (which it
    // transforms in place), marking beats in marks. suggestedBpm is -1, -2 or -3 for an
    // automatic range, or a tempo the user gave, as given.
    virtual bool detectAudioFeatures(float* detection, int count, float suggestedBpm, float* marks);
    // The title gain in dB taken by detectAudioFeatures; 0 when not available.
    virtual float getAutoGain() { return autoGain_; }
    // Copies the key name ("08m/Am"; empty when unknown) into out (64 bytes).
    virtual void getPitchKeyName(char* out);
    virtual float getAverageBPM() = 0;
    virtual float getTestBPM() { return 0; }
    virtual float getBPM(int index) = 0;
    virtual bool isBeatGridSuitableForAlwaysInSync() { return false; }
    // One RMS value per complete group of 100 samples, optionally smoothed.
    virtual void processForRMS(const float* in, int count, float* out);
    // Key feeding of one mono block (the gain is fed from the channels by process); scales
    // the block in place by 32768.
    virtual void processForOtherAudioFeatures(float* mono, int count, int keyFlag);
    // The track's length as decoding found it, when it differs from the one given at reset;
    // the tempo stage reads it.
    void setTotalFrames(int totalFrames) { totalFrames_ = totalFrames; }

    // Whether getAutoGain is a measured gain: detectAudioFeatures ran on audio that filled
    // at least one 50 ms loudness window and was not silent throughout.
    bool isAutoGainValid() const { return autoGainValid_; }
    bool wasFed() const { return fed_ != 0; }
    float getMarkBeat() const { return markBeat_; }
    float getMarkDownbeat() const { return markDownbeat_; }

protected:
    virtual void resetInternal() = 0;
    virtual void processInternal(const float* mono, int count, float* detectionOut) = 0;
    virtual bool detectAudioFeaturesInternal(float* detection, int count, float suggestedBpm, float* marks) = 0;

    int totalFrames_ = 0;
    int keyFrames_ = 0;

private:
    template <typename Sample>
    void feedGain(const Sample* interleaved, int frames, int channels, float scale);

    float markBeat_ = 55.0f;
    float markDownbeat_ = 65.0f;
    std::unique_ptr<float[]> mono_;  // 44100
    std::unique_ptr<float[]> left_;  // 44100 each: the gain stage's channels
    std::unique_ptr<float[]> right_;
    bool rmsSmoothing_;
    float rmsState_ = 0;
    int fed_ = 0;
    bool gainEnabled_ = true;
    bool featuresDetected_ = false;
    PerceptualGain gain_;
    char keyName_[64] = {};
    bool keyEnabled_ = false;
    int keyDetected_ = 0;
    std::unique_ptr<KeyDetector> keyDetector_;
    float autoGain_ = 0;
    bool autoGainValid_ = false;
};
