#pragma once
// The picture side of a video file or of CDG karaoke graphics: decodes with FFmpeg the
// picture that belongs to an audio position (seeking with catch-up, wrapping a video that
// is shorter than the track) or simply the next one, converted to 32-bit BGRA or RGBA.
// CDG graphics can only be read forwards: going back reopens the file.
// One thread at a time (the video decoder serialises its callers); never the audio thread.

#include "base/common/ZUString.h"

#include <atomic>
#include <cstdint>
#include <istream>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwsContext;

class ZUFFMpegVideo {
public:
    ZUFFMpegVideo();
    ~ZUFFMpegVideo();
    ZUFFMpegVideo(const ZUFFMpegVideo&) = delete;
    ZUFFMpegVideo& operator=(const ZUFFMpegVideo&) = delete;

    // The pixel order pictures are converted to: RGBA when the render engine wants it,
    // else BGRA (the default). Set by whoever opens the decoder, before it opens; read at
    // every open.
    void setRGBAOutput(bool rgba) { rgbaOutput_ = rgba; }

    // A local path opens as a local file only; a stream (not owned) is read through custom I/O.
    bool openVideoStream(const ZUString& path, std::istream* stream, bool isCDG);
    void closeVideoStream();
    bool isOpened() const { return opened_; }
    bool isCDG() const { return cdg_; }

    // Writes the picture into pixels (16-byte aligned, width × height × 4 bytes) and its
    // time in seconds (minus ptsStart, plus the wrapped loops) into time. samplePos ≥ 0
    // asks for the picture at that audio position, -1 for the next one; backToTop
    // restarts the video from its beginning. False at the end of a CDG, on a read error,
    // when closed or for an unaligned buffer.
    bool getNextFrame(void* pixels, double* time, int samplePos, int sampleRate, bool backToTop, double ptsStart);

    double getSeconds() const { return opened_ ? duration_ : 1.0; }
    double getFrameRate() const;
    int getFrameWidth() const;
    int getFrameHeight() const;
    double getFirstFramePts() const { return firstFrameTime_; }
    int getLoopCount() const { return loopCount_; }

private:
    bool openInputAndDecoder();
    void release();
    bool reopen(const char* failureText);
    void restartFromTop();
    // Moves to the picture of an audio position; returns its time in stream seconds.
    double seekToPosition(int samplePos, int sampleRate, double ptsStart);
    void catchUp(double target, double frameDuration);
    // Reads until a picture comes out; drains the decoder at the end of the input.
    bool readPicture(void* pixels, double* time, double ptsStart, double notBefore);
    bool receivePicture(void* pixels, double* time, double ptsStart, double notBefore);
    bool convertPicture(void* pixels);
    double packetTime() const;
    double frameDuration() const;

    bool rgbaOutput_ = false;

    bool opened_ = false;
    bool cdg_ = false;
    int loopCount_ = 0;
    double duration_ = 0;
    ZUString path_;
    std::istream* stream_ = nullptr;
    int streamIndex_ = -1;
    AVFormatContext* formatCtx_ = nullptr;
    AVCodecContext* codecCtx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool packetPending_ = false;  // packet_ holds a video packet the catch-up read but did not send
    bool inputEnded_ = false;
    AVIOContext* ioCtx_ = nullptr;
    SwsContext* converter_ = nullptr;
    bool rgba_ = false;
    int width_ = -1;
    int height_ = -1;
    int outputWidth_ = -1;
    int outputHeight_ = -1;
    int bytesPerPixel_ = 4;
    double firstFrameTime_ = 0;
    bool firstFrameKnown_ = false;
    double lastDelivered_ = -1;
};
