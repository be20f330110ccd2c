#pragma once
// The skin's image (tag "image", also the root of the node tree): a part of the skin image,
// optionally through a mask and optionally rotated, or the cover picture embedded in an audio
// file's tags once the application gives it one. Mouse presses, releases, moves and double
// clicks go to handlers the application may install.
//
// Threads: requestArtworkImage and clearArtworkImage on the main thread or the tick;
// requestArtworkImage reads the file on a drive read of its own (ZUCoverSlot), since a song's
// file may be on a drive that does not answer; setArtworkImage reads it on the calling thread
// (tests, pictures of widgets). The decoded picture is handed to the render thread whole (one
// pointer exchanged), so no thread writes a buffer the render thread is reading. Upload and
// drawing on the render thread; mouse events on the main thread.

#include "base/common/ZUString.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUCoverSlot.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ZUNodeBackImage : public ZUDrawNode {
public:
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
    // The same read aside: the caller never waits for the file. The picture shown stays until
    // the file answers; a later request or clear wins over an earlier one.
    void requestArtworkImage(const ZUString& filePath);
    // The sprite shows again from the next render.
    void clearArtworkImage();
    bool isArtworkActive() const { return cover_->active(); }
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
    std::shared_ptr<ZUCoverSlot> cover_ = std::make_shared<ZUCoverSlot>();
    void takePendingArtwork();
};
