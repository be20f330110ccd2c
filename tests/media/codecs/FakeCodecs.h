/*
 * Serves synthetic sine samples through the codec interface, at a chosen bit depth and byte order,
 * so that a test can compare a decoder's output with values from the same formula. getSamples
 * takes each value from rawSignal and writes it with store, while expected repeats store's
 * rounding and scales the result back to float. Open attempts and sample requests are kept in
 * public lists for the test to inspect.
 */
#pragma once
// Codecs for master-decoder tests: a reader of synthetic raw samples at any depth and byte
// order, and a stand-in for the video decoder that accepts CDG files.

#include "media/codecs/ZUCodecBase.h"
#include "signal/dspcore/DSPHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dravik::test {

// The value of channel ch at frame i, in [-1, 1).
inline float rawSignal(long i, int ch) {
    // The channel number changes both frequency and phase, so swapped channels show: at frame 0
    // channel 0 gives 0 and channel 1 gives 0.9 sin(1), about 0.757.
    return static_cast<float>(0.9 * std::sin(0.05 * static_cast<double>(i) * (ch + 1) + ch));
}

class RawCodec : public ZUCodecBase {
public:
    RawCodec(TDSPAudioFormat format, bool bigEndian, const char* suffix = ".raw")
        : ZUCodecBase(0), format_(format), bigEndian_(bigEndian), suffix_(suffix) {}

    bool open(OpenStruct* os) override {
        attempts.push_back(os->path.toStdString());
        // A stream is accepted whatever its path. The attempt is recorded before this check, so
        // refused paths are listed too.
        if (!os->stream && !ZUString(os->path).endsWithNoCase(ZUString(suffix_.c_str()))) return false;
        os->format = format_;
        opened = true;
        return true;
    }
    int getSamples(char* buffer, int frames, int startFrame) override {
        requests.push_back({frames, startFrame});
        int start = startFrame < 0 ? position_ : startFrame;
        // With a length of 100, a request for 64 frames from frame 80 writes and returns 20; a
        // start past the end returns 0.
        int n = std::max(0, std::min(frames, format_.length - start));
        const int bytes = std::max(format_.bitDepth2, 8) / 8;
        for (long i = 0; i < n; i++)
            for (int ch = 0; ch < format_.channels; ch++)
                store(buffer + (i * format_.channels + ch) * bytes, rawSignal(start + i, ch));
        // Advances by the frames asked for, not those delivered, so a sequential read after a
        // short one returns 0.
        position_ = start + frames;
        return n;
    }
    int putSamples(const char*, int) override { return 0; }
    bool getNeedEndianConversion() override { return bigEndian_; }
    float getSeconds() override { return static_cast<float>(format_.length) / format_.sampleRate; }
    void close() override { opened = false; }
    const char* getCodecName() override { return "raw"; }
    bool canOpenStream() override { return streams; }

    // The raw sample as the codec stores it.
    void store(char* out, float v) const {
        switch (format_.bitDepth2) {
            case 8: {
                unsigned char b = static_cast<unsigned char>(std::lrint(v * 127) + 128);
                std::memcpy(out, &b, 1);
                return;
            }
            case 16: {
                short s = static_cast<short>(std::lrint(v * 32767));
                if (bigEndian_) ReverseEndian(s);
                std::memcpy(out, &s, 2);
                return;
            }
            case 24: {
                int32_t s = static_cast<int32_t>(std::lrint(v * 8388607));
                myInt24 t{{static_cast<unsigned char>(s), static_cast<unsigned char>(s >> 8),
                           static_cast<unsigned char>(s >> 16)}};
                if (bigEndian_) ReverseEndian(t);
                std::memcpy(out, &t, 3);
                return;
            }
            default: {
                unsigned u;
                // The bits are reversed as an integer, so the swapped pattern is never handled as
                // a float.
                std::memcpy(&u, &v, 4);
                if (bigEndian_) ReverseEndian(u);
                std::memcpy(out, &u, 4);
            }
        }
    }
    // What the master decoder should make of a raw sample: the documented full scales.
    float expected(long i, int ch) const {
        float v = rawSignal(i, ch);
        switch (format_.bitDepth2) {
            case 8:
                // Stored with a scale of 127 but read with 1/128: 0.9 is stored as 114 above the
                // centre of 128 and comes back as 0.890625.
                return (static_cast<int>(std::lrint(v * 127) + 128) - 128) * 0.0078125f;
            case 16:
                return static_cast<short>(std::lrint(v * 32767)) * 3.0518e-5f;
            case 24:
                return static_cast<float>(std::lrint(v * 8388607)) / 8388608.0f;
            default:
                return v;
        }
    }

    struct Request {
        int frames, start;
    };
    std::vector<Request> requests;
    std::vector<std::string> attempts;
    bool opened = false;
    bool streams = false;

private:
    TDSPAudioFormat format_;
    bool bigEndian_;
    std::string suffix_;
    int position_ = 0;
};

inline TDSPAudioFormat makeFormat(int rate, int channels, int bits, int length) {
    TDSPAudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.bitDepth = bits;
    // Both depth fields get the same value; RawCodec itself reads bitDepth2.
    f.bitDepth2 = bits;
    f.length = length;
    return f;
}

}  // namespace dravik::test
