#pragma once
// Writes recordings as RIFF WAVE files and reads such files back (raw interleaved samples,
// little-endian). Not registered with the master decoder: decks play WAV through FFmpeg.
// Used by one thread at a time.

#include "media/codecs/ZUPcmFileCodec.h"

class ZUDecoderWav : public ZUPcmFileCodec {
public:
    explicit ZUDecoderWav(int playerId) : ZUPcmFileCodec(playerId) {}
    ~ZUDecoderWav() override { closeFile(); }

    bool getNeedEndianConversion() override { return false; }
    float getSeconds() override;
    const char* getCodecName() override { return "wav"; }

private:
    bool acceptsPath(const ZUString& path) override { return path.endsWithNoCase("wav"); }
    bool writeHeader() override;
    bool readHeader() override;
    bool completeHeader() override;
    unsigned maxDataBytes() const override { return 0xFFFFFFFFu - 36; }  // the sizes count the header
};
