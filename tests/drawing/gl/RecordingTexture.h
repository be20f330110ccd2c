#pragma once
// A texture that draws nothing and logs every call, for headless tests of whatever draws
// through ZUTexture (nodes, the node manager). Install it with RecordingTextureScope: every
// ZUTexture::createTexture... call then makes a RecordingTexture, whatever the engine.

#include "drawing/gl/ZUTexture.h"

#include <string>
#include <vector>

namespace dravik::test {

struct RecordedCall {
    std::string op;  // the ZUTexture operation's name, or "delete"
    const ZUTexture* texture = nullptr;
    float srcX = 0, srcY = 0, srcW = 0, srcH = 0;
    float dstX = 0, dstY = 0, dstW = -1, dstH = -1;
    int blendMode = 0;
    float scaleX = 1, scaleY = 1, angle = 0, alpha = 1;
    bool flipY = false;
    bool useShader = false;  // drawFull; drawToTexture's begin flag
    const ZUTexture* mask = nullptr;
    float maskX = 0, maskY = 0;
    const ZUTexture* mask2 = nullptr;
    float mask2X = 0, mask2Y = 0;
    int width = 0, height = 0;  // uploads, render targets and read-backs
    ZUPixelFormat format = ZUPixelFormatBGRA;
};

class RecordingTexture : public ZUTexture {
public:
    RecordingTexture(bool dynamic, float scale);
    ~RecordingTexture() override;

    bool initDrawToTexture(int width, int height, ZUPixelFormat format) override;
    bool initWithOrRefreshData(void* pixels, int width, int height, ZUPixelFormat format, bool) override;
    void drawFull(float x, float y, float scaleX, float scaleY, float angleDegrees, float alpha, bool flipY,
                  bool useShader) override;
    void drawRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, int blendMode, float scaleX,
                  float scaleY, float angleDegrees, float alpha, bool) override;
    void drawRectInRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, float dstW, float dstH,
                        int blendMode, bool, bool flipY) override;
    void drawRectInRectWithMask(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, ZUTexture* mask,
                                float maskX, float maskY, ZUTexture* mask2, float mask2X, float mask2Y, float scaleX,
                                float scaleY, float angleDegrees) override;
    bool drawToTexture(bool begin) override;
    bool getContentToBuffer(void* buffer, int width, int height) override;
    bool applyPixelShader(const char* source, const char* secondSource) override;
    void setPixelFloatConstant_Mix(float mix) override { mixConstant = mix; }
    void setPixelFloatConstant_Time(float delta, float total) override {
        deltaTime = delta;
        totalTime = total;
    }

    // Every call of every recording texture, in order. Cleared by RecordingTextureScope.
    static std::vector<RecordedCall>& calls();
    // Recording textures alive now.
    static int liveCount();
    // The calls of one operation ("drawRect", ...), in order.
    static std::vector<RecordedCall> callsOf(const std::string& op);

    // A copy of the bytes of the last upload with pixels (width x height x bytes per pixel).
    std::vector<unsigned char> lastPixels;
    int uploads = 0;
    std::string pixelShader;
    float mixConstant = 0, deltaTime = 0, totalTime = 0;
    // What the next upload answers (tests of failure paths).
    bool failUploads = false;
};

// Makes every texture a recording one while it lives, with an empty log.
class RecordingTextureScope {
public:
    RecordingTextureScope();
    ~RecordingTextureScope();
    RecordingTextureScope(const RecordingTextureScope&) = delete;
    RecordingTextureScope& operator=(const RecordingTextureScope&) = delete;
};

}  // namespace dravik::test
