#pragma once
// What the video tests share: the deck stand-in and clip opening of the decoder's tests, and
// a texture that keeps the last uploaded picture instead of drawing.

#include "drawing/gl/ZUTexture.h"
#include "media/codecs/VideoDeckFixtures.h"
#include "media/codecs/ZUDecoderVideo.h"

#include <cstdint>
#include <vector>

namespace dravik::test {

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

}  // namespace dravik::test
