#pragma once
// The skin's deck waveform (tag "sounddisplay"): the attached deck's track as a scrolling
// waveform around a fixed play cursor, the full, low and high band as three coloured layers,
// the cue, the loop and the cursor on top, and a colour flash during the last 30 seconds.
// Mouse presses, moves and releases go to the handlers (the application scratches with them).
//
// Threads: render on the render thread; it reads the deck's display data only between the
// deck's StartUseDisplayData and StopUseDisplayData, so closing a track waits for the frame.
// Mouse events on the main thread. setCSoundSource and setZoom may come from other threads.

#include "base/common/ZUUtils.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <atomic>
#include <cstdint>

class CSoundSource;

// What the skin gives a deck waveform beyond every node's attributes. A skin load reads it with
// the skin lock free and its swap assigns it whole.
struct ZUSoundDisplayAttributes {
    ZUColorFloat dataColor{0, 0, 0, 1};
    ZUColorFloat loopColor{0, 0, 0, 1};
    ZUColorFloat cueColor{0, 0, 0, 1};
    ZUColorFloat cursorColor{0, 0, 0, 1};
    ZUColorFloat flashColor{0, 0, 0, 1};
    ZUColorFloat dataColor1{0, 0, 0, 1};
    ZUColorFloat dataColor2{0, 0, 0, 1};
    ZUColorFloat dataColor3{0, 0, 0, 1};
    int drawMode = -1;
};

// The display is its skin attributes: those fields are read by name across its code.
class ZUNodeSoundDisplay : public ZUDrawNode, public ZUSoundDisplayAttributes {
public:
    static constexpr int kTag = 12;
    // Flashing starts when this many values (29.998 s) or fewer are left.
    static constexpr int kFlashRemainingValues = 13229;
    static constexpr double kFlashPeriod = 0.33;
    static constexpr int kFlashMinimumFrames = 100;

    ZUNodeSoundDisplay(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    bool dropCallback(TZUDragDropData*, float, float, bool) override { return true; }

    void setCSoundSource(CSoundSource* source) { soundSource.store(source); }
    CSoundSource* getCSoundSource() const { return soundSource.load(); }
    int getZoom() const { return zoom.load(); }
    void setZoom(int z) { zoom.store(z); }
    bool isFlashing() const { return flashTimer >= 0; }
    const ZUWaveformPrivateData& getLayer(int i) const { return layers[i]; }

    // ---- handler slots
    ZUNodeHandler leftPressHandler = nullptr;
    ZUNodeHandler leftReleaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUPositionHandler moveHandler = nullptr;
    ZUPositionHandler pressWithPositionHandler = nullptr;
    ZUPositionHandler spareHandler = nullptr;  // kept for the application; never called here

    // What readAttributes reads: the class's attributes and the cursor's place and visibility.
    struct Attributes;

private:
    // Reads the deck into the layers; the deck's display lock is held.
    void fillLayers(CSoundSource* source, int& positionIndex, int& lengthIndex);
    void updateFlash(double dt, int positionIndex, int lengthIndex, int lengthFrames);
    void drawLayers(bool hasLow, bool hasHigh);

    std::atomic<CSoundSource*> soundSource{nullptr};
    CSoundSource* lastSource = nullptr;
    std::atomic<int> zoom{3};
    ZUWaveformPrivateData layers[3];
    bool redraw = true;
    // What the last picture was drawn from besides the position: the deck's display values
    // (their generation) and the settings of the layers.
    unsigned lastGeneration = 0;
    uint64_t lastLook = 0;
    int lastPosition = -1;
    int lastLength = -1;
    int lastCue = -1;
    double flashTimer = -1;
    bool flashPhase = false;
};
