#pragma once
// Records a stream of float frames to a 16-bit WAV, AIFF or MP3 file at 44100 Hz.
//
// Threads: putSamples is called on the audio thread with every block. In asynchronous mode
// it only converts into a preallocated buffer and copies into a lock-free ring (no lock, no
// allocation, no file work); the "recording" thread writes the ring to the file every
// 250 ms. In direct mode putSamples writes to the file itself and must not be used from the
// audio thread. open, close, getSeconds and getFilename belong to one controlling thread.

#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUCodecBase.h"

#include <atomic>
#include <memory>

class ZUDecoderWav;
class ZUDecoderAiff;
class ZUEncoderLame;

class ZUAudioRecorder {
public:
    enum Kind { kNone = 0, kWav = 1, kAiff = 2, kMp3 = 3, kOgg = 4 };

    ZUAudioRecorder(bool asynchronous, bool mono);
    ~ZUAudioRecorder();
    ZUAudioRecorder(const ZUAudioRecorder&) = delete;
    ZUAudioRecorder& operator=(const ZUAudioRecorder&) = delete;

    // The kind follows the path's ending, in any case: ".wav", ".aif"/".aiff", ".mp3" (when
    // the MP3 library is present). Anything else is refused.
    bool open(const ZUString& path);
    // Why the last open failed: an errno value, kNotARegularFile (base/common/ZUFileSystem.h),
    // or kNoWriterForKind; 0 after an open that succeeded.
    static constexpr int kNoWriterForKind = -2;
    int getOpenError() const { return openError_; }
    void close();
    // count frames of (mono or stereo) floats; count, or 0 when not recording or once a
    // write has failed in this recording.
    int putSamples(const float* frames, int count);
    float getSeconds() const;
    ZUString getFilename() const { return fileName_; }
    // Frames lost because the ring was full, in this recording.
    long long getDroppedFrames() const { return droppedTotal_.load(); }
    // Any thread, once for each recording whose file took no more (a full disk): true with why
    // (an errno value) and the seconds the file holds, which end on a whole frame and play.
    // The recording is not stopped by it: its owner closes it.
    bool takeWriteFailure(int& reason, float& seconds);

private:
    static bool threadPass(void* self);
    void writeQueued();
    void reportDroppedFrames();
    int convert(const float* frames, int count);
    void recordWrite(int framesWritten, int framesGiven);

    std::unique_ptr<ZUDecoderWav> wav_;
    std::unique_ptr<ZUDecoderAiff> aiff_;
    std::unique_ptr<ZUEncoderLame> mp3_;
    ZUCodecBase* writer_ = nullptr;
    int kind_ = kNone;
    TDSPAudioFormat format_;
    bool mono_;
    int channels_;
    bool asynchronous_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> bigEndian_{false};
    std::atomic<int> writeError_{0};
    // Set by whichever thread writes, before failureUnreported_ is raised.
    std::atomic<int> failureReason_{0};
    std::atomic<bool> failureUnreported_{false};
    // Audio-thread calls in progress: close waits for none before it touches the writer.
    std::atomic<int> busy_{0};
    std::atomic<long long> framesWritten_{0};
    std::atomic<long long> droppedTotal_{0};
    std::atomic<long long> droppedUnreported_{0};
    std::unique_ptr<short[]> conversion_;
    std::unique_ptr<short[]> threadBuffer_;
    std::unique_ptr<ZUSpscRingBuffer> ring_;
    std::unique_ptr<ZUThread> thread_;
    ZUString fileName_;
    int openError_ = 0;
};
