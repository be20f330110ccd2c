#pragma once
// The engine-neutral GPU picture that every skin node and the video mixer draw with: it takes
// pixels from memory, draws any rectangle of itself with a blend mode, an opacity, a rotation
// and a scale (optionally through one or two mask textures), can serve as a render target, can
// read pixels back and can run a user pixel shader when drawn full-frame.
//
// Thread: textures are made, filled, drawn and deleted only on the render thread (the thread
// whose OpenGL context is current); the class-wide defaults are written there too.

#include <cstdint>

enum ZURenderEngineType : int {
    ZURenderEngineNone = 0,
    ZURenderEngineOpenGL = 1,  // the only engine that creates textures
};

enum ZUPixelFormat : int {
    ZUPixelFormatBGRA = 1,  // four bytes a pixel, B, G, R, A
    ZUPixelFormatBGR = 2,   // three bytes a pixel, B, G, R
};

// Blend modes of drawRect: straight alpha, premultiplied alpha; others leave the blend state alone.
constexpr int kBlendAlpha = 1;
constexpr int kBlendPremultiplied = 2;

class ZUTexture {
public:
    ZUTexture(bool dynamic, float scale);
    virtual ~ZUTexture();
    ZUTexture(const ZUTexture&) = delete;
    ZUTexture& operator=(const ZUTexture&) = delete;

    // Gives the texture storage of the size and makes it a render target; false on any failure.
    virtual bool initDrawToTexture(int width, int height, ZUPixelFormat format) = 0;
    // Uploads pixels (rows top to bottom, tightly packed); null pixels only make the storage.
    // The last flag has no effect.
    virtual bool initWithOrRefreshData(void* pixels, int width, int height, ZUPixelFormat format, bool) = 0;
    virtual void setScallingNone(bool none) { scalingNone = none; }
    // The flag has no effect.
    virtual void setOtherTexture(ZUTexture* other, bool) { otherTexture = other; }
    // The whole picture on the video output's 16:9 perspective scene.
    virtual void drawFull(float x, float y, float scaleX, float scaleY, float angleDegrees, float alpha, bool flipY,
                          bool useShader) = 0;
    // Blend mode kBlendAlpha or kBlendPremultiplied; others leave the blend state alone.
    // Coordinates are skin points (multiplied by scale). The last flag has no effect.
    virtual void drawRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, int blendMode,
                          float scaleX, float scaleY, float angleDegrees, float alpha, bool) = 0;
    // dstW or dstH below 0 take the source size. The first flag has no effect.
    virtual void drawRectInRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, float dstW,
                                float dstH, int blendMode, bool, bool flipY) = 0;
    // mask2 may be null; both masks are read over a rectangle of the source's size.
    virtual void drawRectInRectWithMask(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY,
                                        ZUTexture* mask, float maskX, float maskY, ZUTexture* mask2, float mask2X,
                                        float mask2Y, float scaleX, float scaleY, float angleDegrees) = 0;
    // true begins drawing into this texture, false returns to the previous target; both return false.
    virtual bool drawToTexture(bool begin) = 0;
    // Reads RGBA pixels of the current framebuffer; false (and a zeroed buffer) when the size is not
    // the texture's.
    virtual bool getContentToBuffer(void* buffer, int width, int height) = 0;
    // Keeps the pixel shader source for the next drawFull; the second text has no effect.
    virtual bool applyPixelShader(const char* source, const char* secondSource) = 0;
    virtual void setPixelFloatConstant_Mix(float mix) = 0;
    virtual void setPixelFloatConstant_Time(float deltaTime, float totalTime) = 0;
    virtual int getWidth() { return width; }
    virtual int getHeight() { return height; }

    // The engine, device and context textures are made for; the main window sets them before
    // every render pass.
    static void setDefaultRenderDevice(ZURenderEngineType engine, void* device, void* context);
    // A new texture for the engine, or null (and a log line) for an engine that makes none.
    static ZUTexture* createTexture(bool dynamic, float scale, ZURenderEngineType engine, void* device, void* context);
    static ZUTexture* createTextureWithDefaultDevice(bool dynamic, float scale);
    // Pictures are always handed over with red and blue exchanged.
    static bool isReverseRBNeededForDefaultDevice();
    static ZURenderEngineType getDefaultRenderEngine();
    // The smallest power of two not below n (1 for 0; 0 when it does not fit 32 bits).
    static unsigned nextPow2(unsigned n);
    // 4, 3, or 0 for an unknown format.
    static int getBytesPerPixel(ZUPixelFormat format);
    // Switch the default engine into and out of 2D drawing in pixels (nothing for other engines).
    static void enable2D(int width, int height, int topLeftOrigin, float scale, void* device, void* context);
    static void disable2D(void* device, void* context);

    // Headless tests install a maker of fake textures here; every create call then uses it
    // whatever the engine. Null restores the real engines.
    using Factory = ZUTexture* (*)(bool dynamic, float scale);
    static void setTextureFactory(Factory factory);

    bool dynamic;
    bool scalingNone = false;
    int width = -1;
    int height = -1;
    int tag = 0;  // what the owner uses the texture for
    // Changes with every upload and every drawing into the texture (ZUFrameSignature).
    uint64_t contentStamp = 0;
    int textureWidth = -1;
    int textureHeight = -1;
    float scale;
    ZUPixelFormat pixelFormat = ZUPixelFormatBGRA;
    ZUTexture* otherTexture = nullptr;  // not owned
    ZURenderEngineType renderEngine = ZURenderEngineNone;
    void* renderDevice = nullptr;
    void* renderDeviceContext = nullptr;
};
