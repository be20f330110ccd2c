#pragma once

#include "base/common/ZUEngineRate.h"
// One video recording file: FFmpeg's muxer for the container the file name asks for, with
// that container's default video and audio encoders. Pictures come in as 32-bit RGBA or
// BGRA with the time they were captured; the file's frame count is kept in step with those
// times by dropping pictures that come early and repeating late ones. Sound comes in as
// interleaved stereo floats at 44100 Hz.
// Used by one thread at a time (the recorder's "videoRecording" thread); never the audio
// or render thread: it encodes, allocates and writes the file.

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

class ZUVideoMuxSession {
public:
    static constexpr int kSampleRate = kEngineRate;
    static constexpr int kChannels = 2;
    static constexpr int kMaxCopies = 10;

    ZUVideoMuxSession() = default;
    ~ZUVideoMuxSession() { muxEndSession(); }
    ZUVideoMuxSession(const ZUVideoMuxSession&) = delete;
    ZUVideoMuxSession& operator=(const ZUVideoMuxSession&) = delete;

    // 0 when the file is open with its header written, -1 (and nothing left open) otherwise.
    int muxStartSession(const std::string& path, int width, int height, int videoBitRate, int audioBitRate,
                        double frameRate);
    // pixelFormat: an AVPixelFormat (RGBA or BGRA). The picture is encoded 0 to 10 times,
    // as its capture time asks; 0 or -1 on an encoding or write error.
    int encodeVideoFrame(const uint8_t* pixels, int width, int height, int pixelFormat, bool flush, int64_t timeUs);
    // Interleaved floats; pts counts audio frames from the session start.
    int encodeAudioFrame(const float* samples, int frames, int channels, int64_t pts);
    // Drains both encoders so the end of the recording is kept, writes the trailer and
    // closes the file. Nothing happens without an open session.
    void muxEndSession();

    bool isOpen() const { return opened_; }
    // Audio frames the encoder takes at once; 0 when it takes any number.
    int audioFrameSize() const;
    // Whether the last audio frame may be shorter than audioFrameSize.
    bool audioTakesShortLastFrame() const;
    int64_t videoFramesWritten() const { return videoFramesWritten_; }

    // The codec time base chosen for a frame rate: the nearest common rate within one frame
    // a second, else 1/15.
    static void timeBaseForRate(double frameRate, int& num, int& den);

private:
    int muxInitVideoStreamCodec(int width, int height, double frameRate, int videoBitRate);
    int muxInitAudioStreamCodec(int audioBitRate);
    // Sends one frame (null: drain) and writes every packet that comes out; -1 on errors.
    int encodeAndWrite(AVCodecContext* codec, AVStream* stream, AVFrame* frame, const char* encodeError,
                       const char* writeError);
    void release();

    bool opened_ = false;
    bool fileOpened_ = false;
    AVFormatContext* formatCtx_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVCodecContext* videoCodec_ = nullptr;
    AVCodecContext* audioCodec_ = nullptr;
    AVFrame* videoFrame_ = nullptr;  // the converted picture
    AVFrame* audioFrame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* pixelConverter_ = nullptr;
    int lastWidth_ = -1;
    int lastHeight_ = -1;
    int lastPixelFormat_ = -1;
    int64_t videoFramesWritten_ = 0;
    SwrContext* sampleConverter_ = nullptr;
    int lastSampleFormat_ = -1;
    std::vector<uint8_t> converted_;  // the converter's output, one plane per channel
};
