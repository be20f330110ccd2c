#pragma once
// The OpenGL texture: RGBA8 or RGB8 storage, uploads streamed through a pixel (unpack) buffer
// when the driver has pixel buffer objects and non-power-of-two textures (else power-of-two
// squares), fixed-function drawing with the shared masking programs, a framebuffer for
// drawing into it, and a user pixel shader for full-frame drawing.
//
// Thread: render thread only, with the OpenGL context current (GLEW initialised).

#include "drawing/gl/ZUTexture.h"

class ZUTextureOpenGL : public ZUTexture {
public:
    // The longest pixel shader source applyPixelShader takes.
    static constexpr int kMaxShaderSource = 1026;

    ZUTextureOpenGL(bool dynamic, float scale);
    ~ZUTextureOpenGL() override;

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
    // false (and a log line) for a null source or one longer than kMaxShaderSource.
    bool applyPixelShader(const char* source, const char* secondSource) override;
    void setPixelFloatConstant_Mix(float mix) override { mixConstant = mix; }
    void setPixelFloatConstant_Time(float delta, float total) override {
        deltaTime = delta;
        totalTime = total;
    }

    // The projection under which drawFull fills the viewport (the one drawToTexture leaves behind);
    // a window drawn without a texture pass before it sets it with this.
    static void setFullScene();
    // Deletes the two masking programs shared by all textures; call it before the context that
    // made them goes away (the next masked draw makes them again).
    static void releaseSharedPrograms();
    // The shared masking program for one or two masks (0 until a masked draw made it).
    static unsigned maskingProgram(int masks);
    // Tests: textures constructed while this is on take the power-of-two path without pixel buffers.
    static void forcePowerOfTwoFallback(bool on);

    unsigned getTextureId() const { return textureId; }
    unsigned getFramebufferId() const { return framebufferId; }
    bool usesPixelBuffer() const { return usePixelBuffer; }
    // The compiled user pixel shader, 0 when none.
    unsigned getShaderProgram() const { return shaderProgram; }

private:
    struct Quad;
    void deleteStorage();
    bool makeStorage(int bytesPerPixel);
    void drawQuadRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, float dstW, float dstH,
                      int blendMode, float scaleX, float scaleY, float angleDegrees, float alpha, bool flipY,
                      ZUTextureOpenGL* mask, float maskX, float maskY, ZUTextureOpenGL* mask2, float mask2X,
                      float mask2Y);
    void compilePendingShader();
    static bool swizzleSupported();
    void setRedBlueSwizzle(bool on);

    bool usePixelBuffer;
    unsigned pixelBufferId = 0;
    unsigned textureId = 0;
    bool swizzledRedBlue = false;  // uploads are stored R/B-exchanged and swapped back on sampling
    int savedViewport[4] = {0, 0, 0, 0};
    int savedFramebuffer = 0;
    bool savedScissor = false;
    unsigned framebufferId = 0;
    float mixConstant = 0;
    float deltaTime = 0;
    float totalTime = 0;
    bool shaderPending = false;
    char pendingShaderSource[kMaxShaderSource + 1] = {};
    unsigned shaderProgram = 0;
    int locationMix = -1;
    int locationDeltaTime = -1;
    int locationTotalTime = -1;
    int locationTexture = -1;
};
