#pragma once
// What a layer shows after its next video pass: the pass runs here over recording textures
// (no OpenGL), so a test reads the items a commit handed over. The pictures asked are read first
// (they are read aside); a text or picture that has nothing to draw then (a picture whose file
// is missing) is not shown.

#include "RecordingTexture.h"
#include "TestWait.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <string>
#include <vector>

namespace dravik::test {

struct ShownItem {
    int kind;
    std::string text;
    double y;
};

inline std::vector<ShownItem> itemsAfterPass(ZUOverlayGraphicsLayer* layer) {
    std::vector<ShownItem> shown;
    if (!layer) return shown;
    waitFor([] { return overlayPictureReadsPending() == 0; });
    RecordingTextureScope textures;
    layer->updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, 1280, 720, 0, 0);
    for (const TOverlayItem& item : layer->getCurrentItems()) {
        const bool still = item.kind == kOverlayText || item.kind == kOverlayPicture;
        if (!still || item.textures[0]) shown.push_back({item.kind, item.text, item.y});
    }
    return shown;
}

}  // namespace dravik::test
