#pragma once
// The skin's image (tag "image", also the root of the node tree): a part of the skin image,
// optionally through a mask and optionally rotated, or the cover picture embedded in an audio
// file's tags once the application gives it one. Mouse presses, releases, moves and double
// clicks go to handlers the application may install.
//
// Threads: setArtworkImage, requestArtworkImage and clearArtworkImage on the main thread or the
// tick; requestArtworkImage reads the file on the `covers` thread, since a song's file may be on
// a drive that does not answer. The decoded picture is handed to the render thread whole (one
// pointer exchanged), so no thread writes a buffer the render thread is reading. Upload and
// drawing on the render thread; mouse events on the main thread.

#include "base/common/ZUString.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZUNodeBackImage : public ZUDrawNode {
public:
    // A cover picture decoded for the node, waiting for the render thread.
    struct ArtworkPicture {
        unsigned char* pixels = nullptr;  // owned, new[]; 4 bytes a pixel with alpha, else 3
        int32_t width = 0;
        int32_t height = 0;
        bool hasAlpha = false;
        ~ArtworkPicture() { delete[] pixels; }
    };

    ZUNodeBackImage(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    ~ZUNodeBackImage() override;

    // It has no attributes beyond every node's.
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;

    void render(double dt) override;
    void destroyTexture() override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // Decodes the cover picture of an audio file for the node's size; false (and the sprite
    // shown) when the file has none or it cannot be decoded.
    bool setArtworkImage(const ZUString& filePath);
    // The same on the `covers` thread: the caller never waits for the file. The picture shown
    // stays until the file's answers; a later request or clear wins over an earlier one.
    void requestArtworkImage(const ZUString& filePath);
    // The sprite shows again from the next render.
    void clearArtworkImage();
    bool isArtworkActive() const { return cover_->active.load(); }

    // What the node and a read on the `covers` thread share: the read may end after the node.
    struct CoverSlot {
        std::mutex lock;     // a read's delivery against a newer request or a clear
        uint64_t asked = 0;  // the newest request's number, under lock
        std::atomic<bool> active{false};
        // The hand-over slot: written under lock, taken by render.
        std::atomic<ArtworkPicture*> pending{nullptr};
        ~CoverSlot() { delete pending.exchange(nullptr); }
        // Offers a picture (null: none) for request `number` unless a newer one came.
        void offer(uint64_t number, std::unique_ptr<ArtworkPicture> picture);
    };
    // The decoded size in pixels for a node of this size and scale.
    static void artworkTargetSize(float width, float height, float scale, int& targetWidth, int& targetHeight);

    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUPositionHandler moveHandler = nullptr;
    ZUPositionHandler doubleClickHandler = nullptr;
    // Set by the tick, read once a pass.
    std::atomic<float> rotation{0};
    ZUTexture* artworkTexture = nullptr;  // render thread
    // The size of the picture in artworkTexture (render thread).
    int32_t artworkWidth = 0;
    int32_t artworkHeight = 0;
    bool artworkHasAlpha = false;

private:
    std::shared_ptr<CoverSlot> cover_ = std::make_shared<CoverSlot>();
    // The picture of the file decoded for a node of that size, null when none.
    static std::unique_ptr<ArtworkPicture> decodeCover(const ZUString& filePath, float width, float height,
                                                       float scale);
    void takePendingArtwork();
    void dropPendingArtwork();
};
