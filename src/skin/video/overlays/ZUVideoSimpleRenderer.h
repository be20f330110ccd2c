#pragma once
// Shows a video file as an overlay clip: on each pass the render thread takes the frame its
// ZUOverlayClipDecoder (media/codecs: the decoding thread and the queue of frames ahead) hands
// on, uploads it into the clip's texture and draws it at the item's place.
//
// Threads: setSizePos, updateFromRenderThread and freeAllGraphicsResourcesInUse on the render
// thread, with the decoder's showing side. The destructor waits for the decoder's thread:
// never run it on the render thread.

#include "media/codecs/ZUOverlayClipDecoder.h"
#include "skin/video/overlays/ZUOverlayItem.h"

#include <atomic>

class ZUVideoSimpleRenderer : public ZUOverlayItemRenderer {
public:
    ZUVideoSimpleRenderer();
    ~ZUVideoSimpleRenderer() override;
    ZUVideoSimpleRenderer(const ZUVideoSimpleRenderer&) = delete;
    ZUVideoSimpleRenderer& operator=(const ZUVideoSimpleRenderer&) = delete;

    void setSizePos(float x, float y, float width, float height, float rotation, float opacity);
    void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float, float, int freeze,
                                int hidden) override;
    void freeAllGraphicsResourcesInUse() override;
    static int getLiveCount();

    ZUOverlayClipDecoder& decoder() { return decoder_; }
    ZUTexture* getTexture() const { return texture_; }

private:
    // Declared first: destroyed last, after the texture is let go.
    ZUOverlayClipDecoder decoder_;
    ZUTexture* texture_ = nullptr;
    std::atomic<int> graphicsFreed_{0}, textureReleased_{0};
    bool placed_ = false;
    float x_ = 0, y_ = 0, width_ = 1, height_ = 1, rotation_ = 0, opacity_ = 1;
};
