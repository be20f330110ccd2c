#pragma once
// A texture that keeps the last picture uploaded into it instead of drawing: what the live
// input's render pass handed over, for the tests to look at.

#include "drawing/gl/ZUTexture.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace dravik::test {

// Keeps the last picture uploaded into it instead of drawing.
class PictureKeepingTexture : public ZUTexture {
public:
    PictureKeepingTexture() : ZUTexture(true, 1) {}
    static inline std::vector<uint8_t> pixels;
    static inline ZUPixelFormat format = ZUPixelFormatBGRA;
    static inline std::atomic<int> uploads{0};
    bool initDrawToTexture(int, int, ZUPixelFormat) override { return false; }
    bool initWithOrRefreshData(void* data, int w, int h, ZUPixelFormat f, bool) override {
        width = w;
        height = h;
        format = f;
        const auto* bytes = static_cast<const uint8_t*>(data);
        pixels.assign(bytes, bytes + static_cast<size_t>(w) * h * getBytesPerPixel(f));
        uploads++;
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
    static ZUTexture* make(bool, float) { return new PictureKeepingTexture; }
};

}  // namespace dravik::test
