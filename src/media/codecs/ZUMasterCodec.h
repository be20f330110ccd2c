#pragma once
// The front each decoding player owns (a deck, a preview player, the sampler, the batch
// analyser): tries its registered decoders in order and delivers frames converted to the
// format the player asked for (rate, channels), as floats or 16-bit integers. Used by one
// thread at a time (its player's loading thread); never on the audio thread (it decodes and
// allocates per open).
//
// It takes no lock: players open, read and close side by side, so a file whose drive does not
// answer holds its own player only. What the decoders share is safe so: FFmpeg opens its inputs
// and codecs thread-safely (a codec's one-time set-up is guarded inside FFmpeg), the video
// decoders' registry is atomic, each karaoke archive is extracted into a folder of its own, and
// everything else of a decoder (its demuxer, codec and converter contexts, its buffers) is its
// player's.

#include "base/common/ZULink.h"
#include "media/codecs/KaraokeCompanion.h"
#include "media/codecs/ZUCodecBase.h"
#include "signal/dspcore/TDSPAudioFormat.h"

#include <memory>

class ZUMasterCodec {
public:
    static constexpr int kMaxCodecs = 16;
    static constexpr int kSamplerPlayerId = 50;

    // The video decoder (CDG graphics and the sound of video files) is built above the
    // audio decoders; its maker comes with the codecs' links (ZUCodecsLinks).
    using VideoDecoderFactory = ZUCodecBase* (*)(int playerId);

    explicit ZUMasterCodec(int playerId);
    ~ZUMasterCodec();
    ZUMasterCodec(const ZUMasterCodec&) = delete;
    ZUMasterCodec& operator=(const ZUMasterCodec&) = delete;

    // Takes ownership; false (and the codec deleted) when 16 are registered already.
    bool addCodec(ZUCodecBase* codec);

    // maxFrames: the largest request later reads make, in output frames. A local path that is no
    // regular file (links followed) is refused like a missing one.
    bool openFileOrStream(ZUCodecBase::OpenStruct* os, int maxFrames);
    // Interleaved floats at the requested format; frames delivered in output frames.
    int getSamples(float* dst, int frames, int startFrame);
    // Interleaved 16-bit samples at the requested format.
    int getSamplesShort(short* dst, int frames, int startFrame);
    void announceSeekToSample(int sample, bool flag);
    // What the open decoder read since the open and could not decode, in output frames.
    int lostFrames() const;
    // The longest stretch the open decoder decoded with nothing lost in it, in output frames.
    int longestSoundRun() const;
    void close();

    bool isOpen() const { return openIndex_ >= 0; }
    ZUCodecBase* openCodec() const { return openIndex_ >= 0 ? codecs_[openIndex_] : nullptr; }
    const TDSPAudioFormat& fileFormat() const { return fileFormat_; }
    const TDSPAudioFormat& requestedFormat() const { return requestedFormat_; }
    const ZUString& extractedKaraokePath() const { return karaoke_.cdgPath(); }
    int codecCount() const { return codecCount_; }

private:
    bool resolveKaraoke(ZUCodecBase::OpenStruct* os);
    bool validRead(const void* dst, int frames, int startFrame) const;
    // File frames as frames of the requested rate.
    int outputFrames(int64_t fileFrames) const;
    void convertToFloat(int samples);
    void mapChannels(int frames);

    TDSPAudioFormat fileFormat_;
    TDSPAudioFormat requestedFormat_;
    int maxFrames_ = 0;
    int capacity_ = 0;  // samples
    std::unique_ptr<unsigned char[]> raw_;
    std::unique_ptr<float[]> floats_;
    int codecCount_ = 0;
    int openIndex_ = -1;
    ZUCodecBase* codecs_[kMaxCodecs] = {};
    bool hasVideoDecoder_ = false;
    KaraokeArchive karaoke_;
};

// What the decoders need from above, the codecs' one set of links: start-up installs it whole
// before any track opens and removes it after the last one closed; tests install their own.
struct ZUCodecsLinks {
    ZULink<ZUMasterCodec::VideoDecoderFactory> videoDecoder;
};
void installCodecsLinks(const ZUCodecsLinks& links);
// Back to no video decoder.
void uninstallCodecsLinks();
