#pragma once
// The skin's deck play button (tag "playlive"): a ring of 64 ticks that spins while the deck
// plays, with a colour trail over half the ring; its pressed picture fades out after a
// press. It answers mouse presses, MIDI notes and keyboard shortcuts.
//
// Threads: updateState and render on the render thread (the tick, on the controllers thread,
// posts the state for the pass); mouse and keyboard-shortcut events on the main thread, MIDI events where they are
// dispatched.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

class ZUNodePlayLive : public ZUDrawNode {
public:
    static constexpr int kTag = 15;
    static constexpr int kTicks = 64;
    static constexpr int kTrailTicks = 32;
    static constexpr double kTickStep = 360.0 / kTicks;
    static constexpr double kDegreesPerSecond = 180;  // half a turn a second
    static constexpr double kPressFadeSeconds = 0.5;

    ZUNodePlayLive(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // Whether the deck has a track and plays; a change restarts the ring.
    void updateState(bool playing);
    bool isPlaying() const { return playing; }
    double getRingAngle() const { return ringAngle; }
    // The angle the ring texture is drawn at: the ring angle in whole tick steps.
    double getDrawnAngle() const;
    // The opacity of the pressed picture.
    double getFadeAmount() const { return pressFade >= 0 ? 2 * pressFade : 0; }

    // (-1, handler parameter, deck, node)
    ZUNodeHandler leftPressHandler = nullptr;
    ZUNodeHandler leftReleaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUNodeHandler doubleClickHandler = nullptr;

    float radius = 0;
    float cursorSize = 0;
    ZUColorFloat cursorColor{0, 0, 0, 1};
    ZUColorFloat trailCursorColor{0, 0, 0, 1};

private:
    void drawRing();
    void call(ZUNodeHandler handler) {
        if (handler) handler(-1, handlerParam, deck, this);
    }

    double pressFade = -1;
    double ringAngle = 0;
    bool redraw = true;
    bool playing = false;
    ZUColorFloat trailColors[kTrailTicks];
};
