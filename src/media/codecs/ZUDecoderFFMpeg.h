#pragma once
// The audio decoder every master decoder tries: any file or input stream FFmpeg can
// demultiplex and decode, delivered as interleaved 16-bit samples at the file's own rate
// and channel count. Used on its player's loading thread only.

#include "media/codecs/ZUCodecBase.h"
#include "media/codecs/ZUFFMpegAudio.h"

class ZUDecoderFFMpeg : public ZUCodecBase {
public:
    explicit ZUDecoderFFMpeg(int playerId) : ZUCodecBase(playerId) {}

    bool open(OpenStruct* os) override;
    int getSamples(char* buffer, int frames, int startFrame) override;
    int putSamples(const char* buffer, int frames) override { return 0; }
    bool getNeedEndianConversion() override { return false; }
    float getSeconds() override { return audio_.getSeconds(); }
    void close() override { audio_.closeAudioStream(); }
    const char* getCodecName() override { return "ffmpeg-audio"; }
    bool canOpenStream() override { return true; }
    int64_t getLostFrames() const override { return audio_.lostFrames(); }
    int64_t getLongestSoundRun() const override { return audio_.longestSoundRun(); }

    ZUFFMpegAudio& audio() { return audio_; }

private:
    ZUFFMpegAudio audio_;
};
