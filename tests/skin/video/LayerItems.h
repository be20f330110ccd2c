#pragma once
// What a layer shows after its next video pass: the pass runs here over recording textures
// (no OpenGL), so a test reads the items a commit handed over.

#include "RecordingTexture.h"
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
    RecordingTextureScope textures;
    layer->updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, 1280, 720, 0, 0);
    for (const TOverlayItem& item : layer->getCurrentItems())
        shown.push_back({item.kind, item.text, item.y});
    return shown;
}

}  // namespace dravik::test
