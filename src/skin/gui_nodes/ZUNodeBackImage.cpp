#include "skin/gui_nodes/ZUNodeBackImage.h"

#include "drawing/gl/ZUTexture.h"
#include "media/tags/ZUTag.h"
#include "skin/gui/ZUImageRawData.h"
#include "skin/gui_nodes/ZUNodeMouseEvents.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
    dropPendingArtwork();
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
    auto raise = [grain](float side) {
        const int v = static_cast<int>(side);
        return grain > 0 ? v + grain - v % grain : v;
    };
    targetWidth = raise(std::max(w * s, kMinArtworkSide * s));
    targetHeight = raise(std::max(h * s, kMinArtworkSide * s));
}

std::unique_ptr<ZUNodeBackImage::ArtworkPicture> ZUNodeBackImage::decodeCover(const ZUString& filePath, float width,
                                                                              float height, float scale) {
    char* encoded = nullptr;
    int encodedSize = 0;
    bool found = false;
    {
        ZUTag tag;
        found = tag.open(filePath) && tag.getPictureData(&encoded, &encodedSize) && encoded && encodedSize > 0;
        tag.close();
    }
    auto picture = std::make_unique<ArtworkPicture>();
    if (found) {
        int targetWidth = 0, targetHeight = 0, byteSize = 0;
        artworkTargetSize(width, height, scale, targetWidth, targetHeight);
        getImageRawData(encoded, encodedSize, false, false, picture->pixels, picture->hasAlpha, picture->width,
                        picture->height, byteSize, targetWidth, targetHeight,
                        ZUTexture::isReverseRBNeededForDefaultDevice());
    }
    delete[] encoded;
    if (!picture->pixels) return nullptr;
    return picture;
}

void ZUNodeBackImage::CoverSlot::offer(uint64_t number, std::unique_ptr<ArtworkPicture> picture) {
    std::lock_guard<std::mutex> hold(lock);
    if (number != asked) return;
    // Active before the picture is offered, so the render thread never drops a fresh one. The
    // render thread takes the picture whole; one it never took is freed here.
    active = picture != nullptr;
    delete pending.exchange(picture.release());
}

bool ZUNodeBackImage::setArtworkImage(const ZUString& filePath) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> hold(cover_->lock);
        number = ++cover_->asked;
    }
    std::unique_ptr<ArtworkPicture> picture = decodeCover(filePath, width, height, scale);
    const bool found = picture != nullptr;
    cover_->offer(number, std::move(picture));
    return found;
}

namespace {

// Reads covers one at a time, the newest request of each node only mattering; never destroyed
// and never joined: a read of a file on a drive that does not answer may outlast the program.
class CoverReader {
public:
    static CoverReader& shared() {
        static auto* reader = new CoverReader;
        return *reader;
    }
    void ask(std::function<void()> read) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            reads_.push_back(std::move(read));
        }
        wake_.notify_one();
    }

private:
    CoverReader() {
        std::thread thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "covers");
        thread.detach();
    }
    void run() {
        for (;;) {
            std::function<void()> read;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !reads_.empty(); });
                read = std::move(reads_.front());
                reads_.pop_front();
            }
            read();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> reads_;
};

}  // namespace

void ZUNodeBackImage::requestArtworkImage(const ZUString& filePath) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> hold(cover_->lock);
        number = ++cover_->asked;
    }
    // The node may go before the read ends: the read holds only what it shares with it.
    std::weak_ptr<CoverSlot> slot = cover_;
    const float w = width, h = height, s = scale;
    CoverReader::shared().ask([slot, number, filePath, w, h, s] {
        std::shared_ptr<CoverSlot> still = slot.lock();
        if (!still) return;
        {
            std::lock_guard<std::mutex> hold(still->lock);
            if (still->asked != number) return;  // a newer request or a clear came meanwhile
        }
        still.reset();  // the read may last: the node goes freely meanwhile
        std::unique_ptr<ArtworkPicture> picture = decodeCover(filePath, w, h, s);
        if (std::shared_ptr<CoverSlot> now = slot.lock()) now->offer(number, std::move(picture));
    });
}

void ZUNodeBackImage::clearArtworkImage() {
    {
        std::lock_guard<std::mutex> hold(cover_->lock);
        ++cover_->asked;
    }
    cover_->active = false;
    dropPendingArtwork();
}

void ZUNodeBackImage::dropPendingArtwork() {
    delete cover_->pending.exchange(nullptr);
}

void ZUNodeBackImage::destroyTexture() {
    delete artworkTexture;
    artworkTexture = nullptr;
    cover_->active = false;
    dropPendingArtwork();
    ZUDrawNode::destroyTexture();
}

void ZUNodeBackImage::takePendingArtwork() {
    std::unique_ptr<ArtworkPicture> picture(cover_->pending.exchange(nullptr));
    if (picture && cover_->active) {
        if (!artworkTexture) artworkTexture = ZUTexture::createTextureWithDefaultDevice(true, scale);
        if (artworkTexture) {
            artworkTexture->initWithOrRefreshData(picture->pixels, picture->width, picture->height,
                                                  picture->hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false);
            artworkWidth = picture->width;
            artworkHeight = picture->height;
            artworkHasAlpha = picture->hasAlpha;
        }
    }
    if (!cover_->active && artworkTexture) {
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
    if (!shown || !mainTexture()) return;
    takePendingArtwork();
    const bool masked = maskX > -1 && maskY > -1;
    const float turned = rotation.load(std::memory_order_relaxed);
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
