#pragma once
// Writes recordings as AIFF files and reads such files back (raw interleaved samples,
// big-endian: the recorder hands it samples already swapped). Not registered with the
// master decoder. Used by one thread at a time.

#include "media/codecs/ZUPcmFileCodec.h"

class ZUDecoderAiff : public ZUPcmFileCodec {
public:
    explicit ZUDecoderAiff(int playerId) : ZUPcmFileCodec(playerId) {}
    ~ZUDecoderAiff() override { closeFile(); }

    bool getNeedEndianConversion() override { return true; }
    float getSeconds() override;
    const char* getCodecName() override { return "aiff"; }

private:
    bool acceptsPath(const ZUString& path) override;
    bool writeHeader() override;
    bool readHeader() override;
    bool completeHeader() override;
    unsigned maxDataBytes() const override { return 0xFFFFFFFFu - 46; }  // the sizes count the header
};
