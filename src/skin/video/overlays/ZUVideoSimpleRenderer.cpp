/*
 * Draws decoded clip frames through one texture, created on the first pass that needs it, and
 * settles between two threads who deletes it. graphicsFreed_ asks for the release and
 * textureReleased_ answers that it is done. A pass that finds only the request set deletes the
 * texture and answers; freeAllGraphicsResourcesInUse does both at once.
 */
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "drawing/gl/ZUTexture.h"

namespace {

constexpr int kDestroyWaitStepMs = 10;

std::atomic<int> liveRenderers{0};

}  // namespace

ZUVideoSimpleRenderer::ZUVideoSimpleRenderer() {
    liveRenderers++;
}

ZUVideoSimpleRenderer::~ZUVideoSimpleRenderer() {
    // The exchange returns the old value, so the wait runs only if no release was requested
    // before. It lasts at most 10 × 10 ms = 100 ms; if a pass has answered by then, texture_ is
    // null and the delete does nothing.
    if (!graphicsFreed_.exchange(1)) {
        // The render thread may still hold the texture; it lets go within a few passes.
        for (int i = 0; i < 10 && !textureReleased_.load(); i++)
            ZUThread::sleep_ms(kDestroyWaitStepMs);
        delete texture_;
        texture_ = nullptr;
    }
    liveRenderers--;
}

int ZUVideoSimpleRenderer::getLiveCount() {
    return liveRenderers.load();
}

void ZUVideoSimpleRenderer::setSizePos(float x, float y, float width, float height, float rotation, float opacity) {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    rotation_ = rotation;
    opacity_ = opacity;
    placed_ = true;
}

void ZUVideoSimpleRenderer::freeAllGraphicsResourcesInUse() {
    graphicsFreed_ = 1;
    delete texture_;
    texture_ = nullptr;
    textureReleased_ = 1;
}

void ZUVideoSimpleRenderer::updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float, float,
                                                   int freeze, int hidden) {
    if (graphicsFreed_.load()) {
        if (!textureReleased_.load()) {
            delete texture_;
            texture_ = nullptr;
            textureReleased_ = 1;
        }
        return;
    }
    if (!freeze) {
        if (!texture_) {
            texture_ =
                ZUTexture::createTexture(true, 1.0f, opengl ? ZURenderEngineOpenGL : ZURenderEngineNone, ctx1, ctx2);
            if (!texture_) return;
        }
        // Frames are taken while hidden too, so the clip moves on without uploads.
        if (ZUOverlayClipDecoder::Frame* frame = decoder_.takeDueFrame(dt)) {
            if (!hidden &&
                !texture_->initWithOrRefreshData(frame->pixels, frame->width, frame->height, ZUPixelFormatBGRA, true)) {
                ZULOG("*** error: initWithOrRefreshData: can not refresh data");
                delete texture_;
                texture_ = nullptr;
            }
            decoder_.releaseFrame(frame);
        }
    }
    // A frozen clip skips the update above and still draws its last texture.
    if (hidden || !texture_) return;
    if (placed_)
        texture_->drawFull(x_, y_, width_, height_, rotation_, opacity_, false, false);
    else
        texture_->drawFull(0, 0, 1, 1, 0, 1, false, false);
}
