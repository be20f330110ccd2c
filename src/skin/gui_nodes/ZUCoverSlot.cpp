#include "skin/gui_nodes/ZUCoverSlot.h"

#include "base/common/ZUDriveReads.h"
#include "drawing/gl/ZUTexture.h"
#include "media/tags/ZUTag.h"
#include "skin/gui/ZUImageRawData.h"

std::unique_ptr<ZUCoverPicture> ZUCoverSlot::decode(const ZUString& path, int width, int height) {
    char* encoded = nullptr;
    int encodedSize = 0;
    bool found = false;
    {
        ZUTag tag;
        found = tag.open(path) && tag.getPictureData(&encoded, &encodedSize) && encoded && encodedSize > 0;
        tag.close();
    }
    auto picture = std::make_unique<ZUCoverPicture>();
    if (found) {
        int byteSize = 0;
        getImageRawData(encoded, encodedSize, false, false, picture->pixels, picture->hasAlpha, picture->width,
                        picture->height, byteSize, width, height, ZUTexture::isReverseRBNeededForDefaultDevice());
    }
    delete[] encoded;
    if (!picture->pixels) return nullptr;
    return picture;
}

uint64_t ZUCoverSlot::ask(const ZUString& path) {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
    return ++asked_;
}

void ZUCoverSlot::offer(uint64_t number, std::unique_ptr<ZUCoverPicture> picture) {
    std::lock_guard<std::mutex> hold(lock_);
    if (number != asked_) return;
    // Active before the picture is offered, so the render thread never drops a fresh one. The
    // render thread takes the picture whole; one it never took is freed here.
    active_ = picture != nullptr;
    delete pending_.exchange(picture.release());
}

void ZUCoverSlot::request(const ZUString& path, int width, int height) {
    const uint64_t number = ask(path);
    // The node may go before the read ends: the read holds only the slot, and that weakly.
    std::weak_ptr<ZUCoverSlot> slot = weak_from_this();
    auto wanted = [slot, number] {
        std::shared_ptr<ZUCoverSlot> still = slot.lock();
        if (!still) return false;
        std::lock_guard<std::mutex> hold(still->lock_);
        return still->asked_ == number;  // a newer request or a clear wins
    };
    ZUDriveReads::shared().ask(
        path.toFileSystem(),
        [slot, number, path, width, height] {
            std::unique_ptr<ZUCoverPicture> picture = decode(path, width, height);
            if (std::shared_ptr<ZUCoverSlot> now = slot.lock()) now->offer(number, std::move(picture));
        },
        wanted);
}

bool ZUCoverSlot::readNow(const ZUString& path, int width, int height) {
    const uint64_t number = ask(path);
    std::unique_ptr<ZUCoverPicture> picture = decode(path, width, height);
    const bool found = picture != nullptr;
    offer(number, std::move(picture));
    return found;
}

void ZUCoverSlot::clear() {
    ask(ZUString());
    active_ = false;
    drop();
}

ZUString ZUCoverSlot::path() {
    std::lock_guard<std::mutex> hold(lock_);
    return path_;
}
