/*
 * Makes textures for a chosen engine and keeps the class-wide state they start from: one default
 * engine with its device and context, and one optional factory. setDefaultRenderDevice has to run
 * before createTextureWithDefaultDevice, enable2D or disable2D are useful: until then the default
 * engine is ZURenderEngineNone, which makes no texture unless a factory is installed and turns the
 * 2D calls into no-ops. Callers have to test a created texture for null.
 */
#include "drawing/gl/ZUTexture.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUTextureOpenGL.h"

namespace {
struct DefaultDevice {
    ZURenderEngineType engine = ZURenderEngineNone;
    void* device = nullptr;
    void* context = nullptr;
};
DefaultDevice defaults;
ZUTexture::Factory factory = nullptr;
}  // namespace

ZUTexture::ZUTexture(bool isDynamic, float pixelScale) : dynamic(isDynamic), scale(pixelScale) {}

ZUTexture::~ZUTexture() = default;

void ZUTexture::setDefaultRenderDevice(ZURenderEngineType engine, void* device, void* context) {
    defaults = {engine, device, context};
}

ZUTexture* ZUTexture::createTexture(bool isDynamic, float pixelScale, ZURenderEngineType engine, void* device,
                                    void* context) {
    ZUTexture* texture = nullptr;
    // An installed factory replaces the engine's own texture completely: if it returns null, the
    // engine is not tried and the call ends in the log line below.
    if (factory)
        texture = factory(isDynamic, pixelScale);
    else if (engine == ZURenderEngineOpenGL)
        texture = new ZUTextureOpenGL(isDynamic, pixelScale);
    if (!texture) {
        ZULOG("error creating texture: please set the rendering engine first");
        return nullptr;
    }
    texture->renderEngine = engine;
    texture->renderDevice = device;
    texture->renderDeviceContext = context;
    return texture;
}

ZUTexture* ZUTexture::createTextureWithDefaultDevice(bool isDynamic, float pixelScale) {
    return createTexture(isDynamic, pixelScale, defaults.engine, defaults.device, defaults.context);
}

ZURenderEngineType ZUTexture::getDefaultRenderEngine() {
    return defaults.engine;
}

bool ZUTexture::isReverseRBNeededForDefaultDevice() {
    if (defaults.engine != ZURenderEngineOpenGL) ZULOG("error: please set the rendering engine first");
    return true;
}

unsigned ZUTexture::nextPow2(unsigned n) {
    unsigned p = 1;
    while (p < n) {
        // Here p is the highest power of two in 32 bits and still below n; another shift would
        // make it 0 and the loop would never end. For 300 the loop leaves with 512.
        if (p == 0x80000000u) return 0;
        p <<= 1;
    }
    return p;
}

int ZUTexture::getBytesPerPixel(ZUPixelFormat format) {
    switch (format) {
        case ZUPixelFormatBGRA:
            return 4;
        case ZUPixelFormatBGR:
            return 3;
    }
    return 0;
}

void ZUTexture::enable2D(int w, int h, int topLeftOrigin, float pixelScale, void*, void*) {
    if (defaults.engine == ZURenderEngineOpenGL) glEnable2D(topLeftOrigin != 0, w, h, pixelScale);
}

void ZUTexture::disable2D(void*, void*) {
    if (defaults.engine == ZURenderEngineOpenGL) glDisable2D();
}

void ZUTexture::setTextureFactory(Factory f) {
    factory = f;
}
