#pragma once
// Records the video mix with the audio mix into one file; the container, and with it the
// codecs, follow from the file name. Neither the render thread nor the audio thread ever
// waits for the encoder: pictures and sound are handed over and the thread
// "videoRecording" (every 60 ms) encodes and writes them.
//
// Threads: setFormat, open and close on the recording handler's thread; putVideoFrame on
// the render thread (it may allocate a small record, never waits for the encoder);
// putAudioSamples on the audio thread (no lock, no allocation, no wait: a copy into a
// single-producer single-consumer ring, dropped whole when the ring is full).

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUVideoMuxSession.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ZUVideoRecorder {
public:
    static constexpr int kAudioRingBytes = kEngineRate * 2 * sizeof(float);  // one second of stereo floats
    static constexpr int kScratchBytes = 1536000;
    static constexpr int kPeriodMs = 60;
    static constexpr int kMinimumPictureSide = 100;

    // Milliseconds of a monotonic clock; tests put in their own.
    using Clock = int64_t (*)();

    ZUVideoRecorder();
    ~ZUVideoRecorder();
    ZUVideoRecorder(const ZUVideoRecorder&) = delete;
    ZUVideoRecorder& operator=(const ZUVideoRecorder&) = delete;

    // False while recording. At least 640 × 360; frame rate 30 when not above 0; the sound is
    // always 44100 Hz stereo whatever sampleRate says.
    bool setFormat(int width, int height, double frameRate, int sampleRate, int videoBitRate, int audioBitRate,
                   bool rgbaOrder);
    // False while recording, or when no regular file can be created at the path
    // (getOpenError says why). The recording thread's first pass writes the container into it.
    bool open(const ZUString& path);
    // Why the last open could not create the file: an errno value or kNotARegularFile
    // (base/common/ZUFileSystem.h); 0 after an open that did.
    int getOpenError() const { return openError_; }
    // Encodes what was handed over, drains the encoders and finishes the file.
    void close();

    float getSeconds() const;
    const char* getCodecName() const { return "ffmpeg-video"; }
    bool isRecording() const { return recording_.load(); }
    // Whether the file is open and pictures and sound are taken.
    bool isSessionOpen() const { return sessionOpen_.load(); }

    // Audio thread: count interleaved stereo float frames.
    void putAudioSamples(const float* frames, int count);
    // Render thread: pixels come from array new, 4 bytes a pixel in the set order; a
    // negative size means the set one. True when the recorder took the pixels (it frees
    // them); false leaves them with the caller: no open session, a side below 100 pixels.
    bool putVideoFrame(unsigned char* pixels, int width, int height, bool upsideDown);

    void setClock(Clock clock) { clock_.store(clock ? clock : &steadyMilliseconds); }
    static int64_t steadyMilliseconds();

private:
    struct Picture {
        unsigned char* pixels;
        int width;
        int height;
        bool upsideDown;
        double captureTime;  // seconds since the session opened
    };

    static bool threadFunction(void* self);
    void threadPass();
    void encodePictures();
    // final: the rest of the sound goes out, the last frame short or padded.
    void encodeAudio(bool final);
    void freeQueuedPictures();
    void dropQueuedAudio();

    std::atomic<bool> recording_{false};
    std::atomic<bool> startRequest_{false};
    std::atomic<bool> sessionOpen_{false};
    std::atomic<int> picturesProcessed_{0};
    std::atomic<int64_t> sessionStartMs_{0};
    std::atomic<Clock> clock_{&steadyMilliseconds};
    int64_t audioTimeStamp_ = 0;
    ZUString path_;
    int openError_ = 0;
    std::atomic<double> frameRate_{30};
    std::atomic<int> width_{960};
    std::atomic<int> height_{540};
    int videoBitRate_ = 1000000;
    int audioBitRate_ = 128000;
    bool rgbaOrder_ = true;
    std::unique_ptr<float[]> scratch_;
    ZULockFreeQueue<Picture*> pictures_{192};
    ZUSpscRingBuffer audio_{kAudioRingBytes};
    std::unique_ptr<ZUThread> thread_;
    ZUVideoMuxSession session_;
};
