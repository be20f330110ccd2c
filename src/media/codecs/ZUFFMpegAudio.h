#pragma once
// Decodes the best audio stream of a file or of a caller's input stream with FFmpeg and
// delivers interleaved signed 16-bit samples at the stream's own rate and channel count,
// with sample-exact seeking. A stream that changes its channel count or rate mid-file
// (joined files) is converted to what it opened with. Used by the audio decoder and by the video decoder for the
// sound of video files. One thread at a time (a player's loading thread); never on the
// audio thread (it allocates, reads files and takes FFmpeg's locks).

#include "base/common/ZUString.h"
#include "signal/dspcore/TDSPAudioFormat.h"

#include <cstdint>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwrContext;
class ZURingBuffer;

class ZUFFMpegAudio {
public:
    ZUFFMpegAudio();
    ~ZUFFMpegAudio();
    ZUFFMpegAudio(const ZUFFMpegAudio&) = delete;
    ZUFFMpegAudio& operator=(const ZUFFMpegAudio&) = delete;

    // Opens a local file by path (file protocol only), or the stream when one is given.
    bool openAudioStream(const ZUString& path, std::istream* stream, TDSPAudioFormat* format);
    void closeAudioStream();
    bool isOpened() const { return opened_; }

    // Frames delivered; start -1 continues. The position advances by the request, also
    // at the end of the input.
    int getSamples(char* buffer, int frames, int start);
    // Drops the next frames of the decoded output.
    void skipSamples(int frames);
    float getSeconds() const;
    int getSampleRate() const;
    double getAudioPtsStart() const { return startTimeTaken_ ? startTime_ : 0.0; }
    // Decodes ahead until the start time is known, so getAudioPtsStart holds its final
    // value from now on; the position does not move.
    void primeStartTime();

    // Where the last seek made the demuxer land, in frames (for tests and diagnostics).
    int64_t lastSeekLanding() const { return lastSeekLanding_; }
    // Frames (at the stream's rate) of the stream that did not decode, each counted once however
    // often it was read (a seek back reads it again): the packets that failed and the stray frames
    // of noise between them, within the stream's announced length.
    int64_t lostFrames() const { return lostFrames_; }
    // Frames (at the stream's rate) of the longest stretch decoded since the open (or the last
    // seek) with no packet lost in it: a damaged file's sound, against stray frames of noise.
    int64_t longestSoundRun() const { return longestSoundRun_; }

    static constexpr int kSeekGranule = 1152;
    static constexpr int kRingBytes = 529200;
    static constexpr int kLongestPacketSeconds = 2;
    // What decodes after a loss is sound once a quarter of a second of it decodes in a row (noise
    // decodes to a stray frame now and then, never to a run of them); less, between losses or
    // before the end, is noise and is lost with them.
    static constexpr int kSoundProofDivisor = 4;
    // A stretch lost is silence only up to the stream's announced length and this margin (the
    // encoder's priming and padding, an estimated length's rounding).
    static constexpr int kSilenceMarginSeconds = 2;
    // In a long damaged stretch the decoder is made anew at the first noise that reconfigured it
    // and then at most once every this many such packets: enough for the sound after the stretch
    // to decode within a few packets, without making a decoder for every packet of noise.
    static constexpr int kRenewSpacing = 8;
    // A packet of noise costs a decoder a hundred times what one of sound costs (each makes it set up
    // channels anew): in a long damaged stretch only every n-th packet is decoded and the others are
    // kept unread. When a kept one decodes, the decoder goes back and decodes those kept before it in
    // order, so no sound is lost to the skipping; else they are lost with it. Rows: once that many
    // packets in a row did not decode, every n-th is tried (n - 1 packets kept at most).
    struct Sampling {
        int lostInRow;
        int every;
    };
    static constexpr Sampling kSampling[] = {{16, 8}, {256, 32}};
    // The most packets kept unread: a row's n - 1 and as many again that a try decoded to nothing.
    static constexpr size_t kMostSkipped = 64;

private:
    bool openDecoder();
    // Whether the packet read now is decoded (see kSampling).
    bool sampled() const;
    // The packets skipped since the last one tried are lost (that one did not decode), or decoded
    // again in order with the one tried (it did, or the input ended behind them).
    void loseSkipped();
    void replaySkipped();
    void dropPackets();
    AVCodecContext* newDecoder(const AVCodec* codec);
    void renewDecoder();
    bool makeConverter(int format, const void* layout, int rate);
    void releaseAll();
    void seekTo(int target);
    bool seekDemuxer(int64_t frame);
    // Reads and decodes packets until at least one frame is consumed or the input ends.
    // Returns false at the end of the input.
    bool decodeNext();
    // Whether a frame, a loss or a replay came of what was sent.
    bool receiveFrames();
    void skipPacket();
    int64_t packetFrames(const AVPacket* packet) const;
    void consumeFrame();
    int64_t placeNext(int64_t pts);
    // The packet sent last did not decode (or decoded to noise of this many frames).
    void loseFrames(int64_t frames);
    void lose(int64_t frames);
    // The longest a lost packet counts: what a packet of this stream decodes to, whatever its
    // damaged header claims.
    int64_t packetCeiling() const;
    // Where silence for a loss ends at the latest (the announced length and its margin); 0: none.
    int64_t silenceLimit() const;
    void noteLost(int64_t from, int64_t frames);
    void hold(const uint8_t* data, int64_t index, int samples);
    void dropHeld();
    // Sound after a loss proved itself: the silence of the loss and the held sound go out
    // (flushStep, a step at a time) before anything decodes after them.
    void startFlush();
    void flushStep();
    const uint8_t* convertFrame(int& samples);
    void emit(const uint8_t* data, int bytes);
    void ringPut(const uint8_t* data, int bytes);

    bool opened_ = false;
    int position_ = 0;
    TDSPAudioFormat format_;
    int frameBytes_ = 0;  // channels × 2

    std::unique_ptr<ZURingBuffer> ring_;
    AVFormatContext* formatCtx_ = nullptr;
    AVCodecContext* codecCtx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVIOContext* ioCtx_ = nullptr;
    // What the stream opened with; every frame is converted to it (uninitialised while closed).
    AVChannelLayout openedLayout_{};
    SwrContext* converter_ = nullptr;
    int converterFormat_ = -1;
    int converterRate_ = 0;
    int converterChannels_ = 0;
    uint8_t* converted_ = nullptr;
    int convertedCapacity_ = 0;  // in frames
    std::istream* stream_ = nullptr;
    int streamIndex_ = -1;

    double startTime_ = 0;
    bool startTimeTaken_ = false;
    int64_t lastPacketPts_ = 0;
    int64_t lastPacketFrames_ = 0;  // the duration of the packet sent last, in frames
    int64_t lostFrames_ = 0;
    std::map<int64_t, int64_t> lostRanges_;  // from index to end index, apart and merged
    int64_t pendingSilence_ = 0;             // frames lost since the last sound, played once sound follows
    int64_t silenceFrom_ = 0;                // index of the first of them
    int64_t soundRun_ = 0;
    // A loss since the last sound proved itself: what decodes is held (held_, from heldFrom_).
    bool lostSinceSound_ = false;
    bool flushing_ = false;
    std::vector<uint8_t> held_;
    int64_t heldFrom_ = 0;
    int64_t longestSoundRun_ = 0;
    int64_t longestFrame_ = 0;  // the most samples one frame decoded to since the open
    int reconfiguredSinceRenew_ = 0;
    int lossesInStretch_ = 0;
    int lostInRow_ = 0;  // packets lost or skipped since the last frame decoded
    // Read, not yet decoded (see kSampling): skipped since the last packet tried, that one (a
    // reference, while skipped_ holds any), and what is decoded again before the demuxer reads on.
    std::vector<AVPacket*> skipped_;
    AVPacket* tried_ = nullptr;
    std::deque<AVPacket*> replay_;

    // Linear frame index bookkeeping: index 0 is the first sample a plain decode delivers.
    int64_t firstPts_ = INT64_MIN;  // pts of that sample, stream time base; INT64_MIN: none
    int64_t firstPacketPts_ = INT64_MIN;
    bool firstFrameSeen_ = false;
    int64_t decodeIndex_ = 0;  // index of the next decoded sample
    int64_t discardTo_ = 0;    // decoded samples below this index are dropped
    bool resyncPending_ = false;
    int64_t resyncIndex_ = -1;  // index of the first frame after a seek
    int64_t lastSeekLanding_ = -1;
    bool endOfInput_ = false;

    // Output of the current getSamples call, filled before the ring.
    uint8_t* out_ = nullptr;
    int outRemaining_ = 0;
    int consumedFrames_ = 0;
};
