/*
 * Moves decoded pictures from a deck's video decoder into the texture the skin draws. A render
 * pass lets the decoder follow its requests, pins a new picture if there is one, uploads it and
 * unpins it. The textures are made lazily at the first picture, because that needs the render
 * context, and the owner is then told through a callback.
 */
#include "skin/video/ZUVideoSourceRenderer.h"

#include "base/common/ZULogging.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeManager.h"

namespace {
float nodeManagerScale() {
    ZUMainFrame* frame = getMainFrame();
    ZUNodeManager* manager = frame ? frame->getNodeManager() : nullptr;
    return manager ? manager->getScale() : 1.0f;
}
}  // namespace

ZUVideoSourceRenderer::ZUVideoSourceRenderer(int selfId, int useOpenGL, ZUAudioSignalSource* deck,
                                             TextureCreated textureCreated)
    : videoDecoder(selfId, deck), textureCreated(textureCreated), useOpenGL(useOpenGL) {}

ZUVideoSourceRenderer::~ZUVideoSourceRenderer() {
    // The decoding thread stops before the textures go.
    videoDecoder.StopPlayback();
    effectTexture.reset();
    videoTexture.reset();
}

// With no new picture the pass ends early and the texture keeps the one before. The pin spans the
// whole upload, since the pixels are the decoder's own memory.
void ZUVideoSourceRenderer::RenderToTexture(void* ctx1, void* ctx2) {
    videoDecoder.followRequests();
    const unsigned char* pixels = videoDecoder.pinNewPicture();
    if (!pixels) return;
    upload(pixels, ctx1, ctx2);
    videoDecoder.unpinPicture();
}

void ZUVideoSourceRenderer::upload(const unsigned char* pixels, void* ctx1, void* ctx2) {
    bool created = false;
    const ZURenderEngineType engine = useOpenGL ? ZURenderEngineOpenGL : ZURenderEngineNone;
    if (!videoTexture) {
        videoTexture.reset(ZUTexture::createTexture(true, nodeManagerScale(), engine, ctx1, ctx2));
        if (videoTexture) {
            videoTexture->tag = kVideoTextureTag;
            created = true;
        }
    }
    if (!effectTexture) {
        effectTexture.reset(ZUTexture::createTexture(true, nodeManagerScale(), engine, ctx1, ctx2));
        if (effectTexture) {
            effectTexture->tag = kEffectTextureTag;
            created = true;
        }
    }
    if (!videoTexture) return;
    const bool cdg = videoDecoder.isCdg();
    const int width = videoDecoder.GetVideoWidth(), height = videoDecoder.GetVideoHeight();
    videoTexture->setScallingNone(cdg);
    // The upload only reads the pixels.
    if (!videoTexture->initWithOrRefreshData(const_cast<unsigned char*>(pixels), width, height, ZUPixelFormatBGRA,
                                             false)) {
        ZULOG("error: RenderToTexture: can not refresh data");
        // Without a texture the next picture starts again with a fresh one, and so calls the
        // callback again.
        videoTexture.reset();
    } else {
        uploads++;
    }
    // Effects are off, so the render target only has to keep the video's size.
    if (effectTexture && (effectTexture->getWidth() != width || effectTexture->getHeight() != height)) {
        effectTexture->setScallingNone(cdg);
        if (!effectTexture->initDrawToTexture(width, height, ZUPixelFormatBGRA)) {
            ZULOG("error: RenderToTexture: can not init renderToTexture special texture");
            effectTexture.reset();
        }
    }
    // Called last, so that on success both textures already have the picture's size; one whose
    // set-up failed is null by then.
    if (created && textureCreated) textureCreated(this);
}
