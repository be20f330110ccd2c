#pragma once
// The skin's jog wheel (tag "wheel"): a platter sprite turned to the angle a record would have
// at the deck's play position, optionally over the loaded track's cover picture, turning mouse
// drags around its centre into signed frame counts for scratching.
//
// Threads: updatePos in the per-frame tick publishes the angle and rpm, each one atomic that the
// drawing reads once a pass and a mouse drag reads for its speed; requestArtworkImage and
// clearArtworkImage on the tick or the main thread, the cover read on a drive read of its own
// and handed over whole (ZUCoverSlot), as every cover image's is; setArtworkImage reads on the
// calling thread (tests); render on the render thread; mouse events on the main thread touch only
// the drag angle and the handlers.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUString.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUCoverSlot.h"

#include <atomic>
#include <memory>

class ZUNodeJogWheel : public ZUDrawNode {
public:
    static constexpr int kTag = 16;
    // 33 stands for 33 1/3 rpm.
    static constexpr int kRpm33 = 33;
    static constexpr int kFramesPerSecond = kEngineRate;

    ZUNodeJogWheel(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    ~ZUNodeJogWheel() override;

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    void destroyTexture() override;

    // The platter angle for a play position in seconds.
    void updatePos(double seconds, int rpm);
    double getAngle() const { return angle.load(std::memory_order_relaxed); }
    // The file's embedded cover picture, read aside, for upload at the render after it came; the
    // cover shown stays until the file answers, and none shows when it has none.
    void requestArtworkImage(const ZUString& path);
    // The same read on the calling thread.
    void setArtworkImage(const ZUString& path);
    void clearArtworkImage();
    bool isArtworkLoaded() const { return cover_->active(); }
    bool hasArtworkTexture() const { return coverTexture != nullptr; }
    // The size the cover is decoded at, in pixels.
    void coverPixelSize(int& w, int& h) const;

    // (-1, handler parameter, deck, node)
    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    // (frames, x, y, button, handler parameter, deck, node): clockwise is positive.
    ZUPositionHandler moveHandler = nullptr;

private:
    // The angle of a point about the centre, growing counter-clockwise on the screen.
    double pointAngle(float x, float y) const;
    void coverUpkeep();
    void drawCover(double coverAngle);

    std::atomic<double> angle{0};
    double lastDragAngle = 0;
    std::atomic<int> rpm{kRpm33};
    int positions = -1;
    float wheelX = 0, wheelY = 0;
    float defaultImageX = -1, defaultImageY = -1;
    bool clipRedraw = true;
    bool showArtwork = false, spinArtwork = false, clipArtwork = false;
    float clipSize = 1;
    std::shared_ptr<ZUCoverSlot> cover_ = std::make_shared<ZUCoverSlot>();
    ZUTexture* coverTexture = nullptr;
};
