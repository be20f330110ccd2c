/*
 * Shows either a rectangle of the skin image or a cover picture, and passes mouse events to the
 * installed handlers. A cover asked for through cover_ is sized for the node, then waits there
 * until render calls takePendingArtwork, which uploads it into artworkTexture or deletes that
 * texture once the slot is inactive. After that, render chooses its drawing path only by whether
 * artworkTexture exists.
 */
#include "skin/gui_nodes/ZUNodeBackImage.h"

#include "drawing/gl/ZUTexture.h"
#include "skin/gui_nodes/ZUNodeMouseEvents.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Covers are decoded at least this many points a side, in whole multiples of 4 points.
constexpr float kMinArtworkSide = 64;
constexpr float kArtworkGrain = 4;
}  // namespace

ZUNodeBackImage::ZUNodeBackImage(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                                 int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

ZUNodeBackImage::~ZUNodeBackImage() {
    delete artworkTexture;
}

std::unique_ptr<ZUNodeAttributes> ZUNodeBackImage::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<ZUNodeAttributes>();
    readBaseAttributes(list, *read);
    return read;
}

void ZUNodeBackImage::artworkTargetSize(float w, float h, float s, int& targetWidth, int& targetHeight) {
    // Always raised by a whole grain, even when already a multiple of it.
    const int grain = static_cast<int>(std::lround(kArtworkGrain * s));
    // At scale 1 the grain is 4, so sides of 300 and 301 both become 304. At scale 2 the grain is
    // 8 and the minimum side of 128 becomes 136. A scale below 0.125 rounds the grain to 0, and
    // the test then avoids a division by zero.
    auto raise = [grain](float side) {
        const int v = static_cast<int>(side);
        return grain > 0 ? v + grain - v % grain : v;
    };
    targetWidth = raise(std::max(w * s, kMinArtworkSide * s));
    targetHeight = raise(std::max(h * s, kMinArtworkSide * s));
}

bool ZUNodeBackImage::setArtworkImage(const ZUString& filePath) {
    int w = 0, h = 0;
    artworkTargetSize(width, height, scale, w, h);
    return cover_->readNow(filePath, w, h);
}

void ZUNodeBackImage::requestArtworkImage(const ZUString& filePath) {
    int w = 0, h = 0;
    artworkTargetSize(width, height, scale, w, h);
    cover_->request(filePath, w, h);
}

void ZUNodeBackImage::clearArtworkImage() {
    cover_->clear();
}

void ZUNodeBackImage::destroyTexture() {
    delete artworkTexture;
    // Nulled because render tests this pointer and the destructor deletes it again.
    artworkTexture = nullptr;
    cover_->setInactive();
    cover_->drop();
    ZUDrawNode::destroyTexture();
}

void ZUNodeBackImage::takePendingArtwork() {
    // Taken even when the slot is inactive: a picture that arrives after a clear is then freed
    // here instead of being uploaded.
    std::unique_ptr<ZUCoverPicture> picture = cover_->take();
    if (picture && cover_->active()) {
        if (!artworkTexture) artworkTexture = ZUTexture::createTextureWithDefaultDevice(true, scale);
        if (artworkTexture) {
            artworkTexture->initWithOrRefreshData(picture->pixels, picture->width, picture->height,
                                                  picture->hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false);
            artworkWidth = picture->width;
            artworkHeight = picture->height;
            artworkHasAlpha = picture->hasAlpha;
        }
    }
    // The texture is deleted here and not in clearArtworkImage, because it belongs to the render
    // thread while a clear comes from another one.
    if (!cover_->active() && artworkTexture) {
        delete artworkTexture;
        artworkTexture = nullptr;
    }
}

bool ZUNodeBackImage::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                    int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    return routeBackgroundMouseEvent(
        this, {pressHandler, releaseHandler, rightPressHandler, rightReleaseHandler, moveHandler, doubleClickHandler},
        type, x, y, button);
}

void ZUNodeBackImage::render(double dt) {
    // Without the skin texture not even a cover is drawn, and a decoded one stays in its slot
    // until a pass gets beyond this line.
    if (!shown || !mainTexture()) return;
    takePendingArtwork();
    const bool masked = maskX > -1 && maskY > -1;
    const float turned = rotation.load(std::memory_order_relaxed);
    // Without a mask the whole picture is stretched over the node, its pixels turned into points
    // first: 304 pixels at scale 2 are 152 points. The rotation applies only to the sprite in the
    // other branch.
    if (artworkTexture) {
        if (masked)
            artworkTexture->drawRectInRectWithMask(0, 0, width, height, posX, posY, mainTexture(), maskX, maskY,
                                                   nullptr, -1, -1, 1, 1, 0);
        else
            artworkTexture->drawRectInRect(0, 0, static_cast<float>(artworkWidth) / scale,
                                           static_cast<float>(artworkHeight) / scale, posX, posY, width, height,
                                           kBlendAlpha, true, false);
    } else if (upX > -1 && upY > -1) {
        if (masked)
            mainTexture()->drawRectInRectWithMask(upX, upY, width, height, posX, posY, mainTexture(), maskX, maskY,
                                                  nullptr, -1, -1, 1, 1, turned > 0 ? turned : 0);
        else if (turned > 0)
            mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, turned, 1, true);
        else
            mainTexture()->drawRectInRect(upX, upY, width, height, posX, posY, -1, -1, kBlendAlpha, true, false);
    }
    ZUDrawNode::render(dt);
}
