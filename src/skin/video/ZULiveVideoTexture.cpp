/*
 * Turns the capture's pictures into a texture, at most one upload per renderToTexture call. A call
 * first serves a pending release request, then takes the newest picture, makes the texture if
 * there is none, and uploads the pixels. A release or a failed upload leaves getTexture() null, so
 * a caller has to fetch the pointer again after each call.
 */
#include "skin/video/ZULiveVideoTexture.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUTexture.h"

#include <cstdint>

namespace {
constexpr int kLiveTextureTag = 1;
}  // namespace

ZULiveVideoTexture::ZULiveVideoTexture(int selfId, int useOpenGL, int width, int height, double frameRate,
                                       bool interlaced)
    : capture_(selfId, width, height, frameRate, interlaced), useOpenGL_(useOpenGL) {
    ZULOG("ZULiveVideoTexture CREATE selfId=%d, useOpenGL=%d (%dx%d, %.2f fps, interlaced=%d)", selfId, useOpenGL,
          width, height, frameRate, interlaced ? 1 : 0);
}

ZULiveVideoTexture::~ZULiveVideoTexture() {
    ZULOG("ZULiveVideoTexture DESTROY selfId=%d, useOpenGL=%d", capture_.getSelfId(), useOpenGL_);
    delete texture_;
}

void ZULiveVideoTexture::renderToTexture(void* ctx1, void* ctx2) {
    if (capture_.takeReleaseRequest()) {
        delete texture_;
        texture_ = nullptr;
        // The picture is taken and left unused, so one still waiting at the release is not what
        // the next call draws.
        capture_.takeNewestPicture();
        return;
    }
    const ZULiveCapture::Picture* picture = capture_.takeNewestPicture();
    // Without a usable picture an existing texture keeps its last upload.
    if (!picture || picture->width <= 0 || picture->height <= 0) return;
    if (!texture_) {
        texture_ =
            ZUTexture::createTexture(true, 1.0f, useOpenGL_ ? ZURenderEngineOpenGL : ZURenderEngineNone, ctx1, ctx2);
        if (!texture_) return;
        texture_->tag = kLiveTextureTag;
        ZULOG("texture created tag=1, %X [blackmagic]",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(texture_)));
    }
    const ZUPixelFormat format =
        picture->selector == ZULiveCapture::kSelectorBGRA ? ZUPixelFormatBGRA : ZUPixelFormatBGR;
    if (!texture_->initWithOrRefreshData(picture->bytes.get(), picture->width, picture->height, format, false)) {
        ZULOG("error: RenderToTexture: can not refresh data [blackmagic]");
        // Dropping the texture makes the next usable picture start with a new one.
        delete texture_;
        texture_ = nullptr;
    }
}

// At 59.94 the comparison is true, so the capture is created as interlaced; a rate of 30 or below
// would pass false.
ZULiveVideoInput* makeLiveVideoTexture(int opengl) {
    return new ZULiveVideoTexture(-1, opengl, 1920, 1080, cfg_live_video_fps, cfg_live_video_fps > 30);
}
