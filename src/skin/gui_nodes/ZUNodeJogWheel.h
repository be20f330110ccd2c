#pragma once
// The skin's jog wheel (tag "wheel"): a platter sprite turned to the angle a record would have
// at the deck's play position, optionally over the loaded track's cover picture, turning mouse
// drags around its centre into signed frame counts for scratching.
//
// Threads: updatePos in the per-frame tick publishes the angle and rpm, each one atomic that the
// drawing reads once a pass and a mouse drag reads for its speed; setArtworkImage,
// clearArtworkImage and render on the render thread (the tick posts the cover's path for the
// next pass); mouse events on the main thread touch only the drag angle and the handlers.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUString.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <atomic>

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
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    void destroyTexture() override;

    // The platter angle for a play position in seconds.
    void updatePos(double seconds, int rpm);
    double getAngle() const { return angle.load(std::memory_order_relaxed); }
    // Reads the file's embedded cover picture for upload at the next render; nothing changes
    // when the file has none.
    void setArtworkImage(const ZUString& path);
    void clearArtworkImage();
    bool isArtworkLoaded() const { return loaded; }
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
    void freePendingPixels();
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
    bool loaded = false;
    ZUString artworkPath;
    ZUTexture* coverTexture = nullptr;
    unsigned char* pendingPixels = nullptr;
    int pendingWidth = 0, pendingHeight = 0;
    bool fourChannels = false;
};
