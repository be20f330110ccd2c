/*
 * Keeps the state of one logical Ogg stream at a time, from initEncoder until the next initEncoder
 * or the destructor releases it.
 */
#pragma once
// Ogg Vorbis encoder for the broadcaster: two channels, average bit rate, pages to a delegate.
// Not thread-safe; the broadcast thread owns it.

#include "media/codecs/ZUEncoderBase.h"
#include "media/codecs/ZUEncoderDelegate.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

class ZUEncoderVorbis : public ZUEncoderBase {
public:
    explicit ZUEncoderVorbis(ZUEncoderDelegate* delegate);
    ~ZUEncoderVorbis() override;
    // The libvorbis structs point to one another and own heap memory, so a copy would refer to the
    // original and free its memory again.
    ZUEncoderVorbis(const ZUEncoderVorbis&) = delete;
    ZUEncoderVorbis& operator=(const ZUEncoderVorbis&) = delete;

    int initEncoder(int bitRate, int sampleRate) override;
    void encodeBuffer(const float* frames, int count) override;
    void updateMetaData(const ZUString& artist, const ZUString& title, const ZUString& album) override;
    void flush() override;

    bool isInitialised() const { return initialised_; }

private:
    void writePages();
    void release();

    // Not owned, and called without a null check: it must outlive encodeBuffer and flush calls.
    ZUEncoderDelegate* delegate_;
    bool initialised_ = false;
    // True from initEncoder until writePages has sent the header pages.
    bool headerFlushPending_ = false;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    ogg_stream_state stream_{};
    ogg_page page_{};
    ZUString artist_;
    ZUString title_;
    ZUString album_;
};
