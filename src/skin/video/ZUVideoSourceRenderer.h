#pragma once
// Shows one deck's video: on every video pass the render thread takes the new picture its
// ZUVideoSourceDecoder (media/codecs: the decoding thread and the ring of pictures ahead of
// the deck) hands on and uploads it into the deck's texture; also keeps the render target the
// video effects draw into at the video's size.
//
// Threads: everything here runs on the render thread with its OpenGL context current; the
// decoder's own thread is the decoder's.

#include "drawing/gl/ZUTexture.h"
#include "media/codecs/ZUVideoSourceDecoder.h"

#include <memory>

class ZUVideoSourceRenderer {
public:
    static constexpr int kVideoTextureTag = 1;
    static constexpr int kEffectTextureTag = 2;

    using TextureCreated = void (*)(ZUVideoSourceRenderer*);

    ZUVideoSourceRenderer(int selfId, int useOpenGL, ZUAudioSignalSource* deck, TextureCreated textureCreated);
    ~ZUVideoSourceRenderer();
    ZUVideoSourceRenderer(const ZUVideoSourceRenderer&) = delete;
    ZUVideoSourceRenderer& operator=(const ZUVideoSourceRenderer&) = delete;

    // Render thread, once per video pass.
    void RenderToTexture(void* ctx1, void* ctx2);

    ZUVideoSourceDecoder& decoder() { return videoDecoder; }
    int GetPlaying() const { return videoDecoder.GetPlaying(); }
    int GetVideoWidth() { return videoDecoder.GetVideoWidth(); }

    ZUTexture* getVideoTexture() const { return videoTexture.get(); }
    ZUTexture* getEffectTexture() const { return effectTexture.get(); }
    // Pictures uploaded so far.
    long getUploadCount() const { return uploads; }

private:
    void upload(const unsigned char* pixels, void* ctx1, void* ctx2);

    ZUVideoSourceDecoder videoDecoder;
    std::unique_ptr<ZUTexture> videoTexture;
    std::unique_ptr<ZUTexture> effectTexture;
    TextureCreated textureCreated;
    const int useOpenGL;
    long uploads = 0;
};
