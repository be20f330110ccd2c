#pragma once
// What the video tests share: a deck stand-in whose position and length the test sets, a
// texture that keeps the last uploaded picture instead of drawing, and clips opened in a
// registered decoder.

#include "drawing/gl/ZUTexture.h"
#include "media/codecs/ZUDecoderVideo.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dravik::test {

class FakeDeck : public ZUAudioSignalSource {
public:
    void GetSamples(float* buffer, int frames) override { std::memset(buffer, 0, sizeof(float) * 2 * frames); }
    void GetSamplesShort(short* buffer, int frames) override { std::memset(buffer, 0, sizeof(short) * 2 * frames); }
    float GetCurrentBPM() override { return 0; }
    int GetCurrentPos() override { return position.load(); }
    int GetLength() override { return length.load(); }
    void BeforeGetSamples(int) override {}

    void setSeconds(double seconds) { position = static_cast<int>(std::lround(seconds * 44100)); }
    std::atomic<int> position{0};
    std::atomic<int> length{0};
};

// Keeps the blue value of the centre pixel of each upload (the counting clips are grey).
class CapturingTexture : public ZUTexture {
public:
    CapturingTexture() : ZUTexture(true, 1) {}
    static inline std::vector<int> uploads;
    bool initDrawToTexture(int w, int h, ZUPixelFormat) override {
        width = w;
        height = h;
        return true;
    }
    bool initWithOrRefreshData(void* pixels, int w, int h, ZUPixelFormat, bool) override {
        width = w;
        height = h;
        const auto* p = static_cast<const uint8_t*>(pixels);
        uploads.push_back(p[(static_cast<size_t>(h / 2) * w + w / 2) * 4]);
        return true;
    }
    void drawFull(float, float, float, float, float, float, bool, bool) override {}
    void drawRect(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRectInRect(float, float, float, float, float, float, float, float, int, bool, bool) override {}
    void drawRectInRectWithMask(float, float, float, float, float, float, ZUTexture*, float, float, ZUTexture*, float,
                                float, float, float, float) override {}
    bool drawToTexture(bool) override { return false; }
    bool getContentToBuffer(void*, int, int) override { return false; }
    bool applyPixelShader(const char*, const char*) override { return true; }
    void setPixelFloatConstant_Mix(float) override {}
    void setPixelFloatConstant_Time(float, float) override {}
    static ZUTexture* make(bool, float) { return new CapturingTexture; }
};

inline ZUCodecBase::OpenStruct openStructFor(const std::string& path) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    os.format.sampleRate = 44100;
    os.format.channels = 2;
    return os;
}

}  // namespace dravik::test
