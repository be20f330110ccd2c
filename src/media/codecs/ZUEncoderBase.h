#pragma once
// A live encoder: takes interleaved float frames and hands each finished page to its
// ZUEncoderDelegate. Used on the broadcast thread only.

#include "base/common/ZUString.h"

class ZUEncoderBase {
public:
    virtual ~ZUEncoderBase() = default;
    // 0 when ready, -1 when the encoder refuses these settings.
    virtual int initEncoder(int bitRate, int sampleRate) = 0;
    virtual void encodeBuffer(const float* frames, int count) = 0;
    // Takes effect at the next initEncoder.
    virtual void updateMetaData(const ZUString& artist, const ZUString& title, const ZUString& album) = 0;
    // Ends the stream and delivers its last pages.
    virtual void flush() = 0;
};
