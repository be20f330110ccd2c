#pragma once
// The skin's slider (tag "slider"): a linear slider, horizontal or vertical, or with "isknob"
// a rotary knob. It holds an integer value in [min, max], turns mouse drags, MIDI messages and
// keyboard shortcut steps into values and reports every change to the change handler and
// final or user changes to the commit handler. A reversed control stores the mirror image of
// its value; handlers see the outer value. A position slider can draw a deck's overview
// waveform behind its cursor and the track's markers over it.
//
// Threads: mouse and shortcut events on the main thread, MIDI events and render on the render
// thread; the application sets values from both. Handlers run on the thread of the input.
// The value (position, cursor offset, angle) is set from both threads, so each of its fields is
// one atomic; the rest of the mouse state is the main thread's, the drawing state the render
// thread's. Display data and markers are handed to the render thread under a small lock of
// their own, so a replaced marker array is never read while it is freed.

#include "base/common/ZUUtils.h"
#include "engine/deck/CSoundSource.h"
#include "skin/gui/ZUDrawNode.h"

#include <atomic>
#include <mutex>
#include <vector>

// (value, handler parameter, deck, node, cursor offset in pixels; 0 where there is none).
using ZUSliderChangeHandler = void (*)(int value, int param, int deck, ZUDrawNode* node, float cursorOffset);

// What the skin gives a slider or knob beyond every node's attributes. A skin load reads it
// with the skin lock free and its swap assigns it whole.
struct ZUSliderAttributes {
    ZUColorFloat dataColor{0, 0, 0, 1};
    int32_t cursorWidth = -1, cursorHeight = -1;
    int32_t cursorUpX = -1, cursorUpY = -1, cursorOverX = -1, cursorOverY = -1;
    bool reversed = false;
    bool forcedSymmetric = false;
    bool forcedNotSymmetric = false;
    bool isKnob = false;
    float rotation = 270;
};

// What the skin gives a knob only: a skin that makes the node a slider leaves it as it was.
struct ZUKnobAttributes {
    float knobRadius = -1;
    int32_t knobCursorSize = -1;
    bool useLine = false;
    float lineWidth = 1;
    ZUColorFloat cursorColor{0, 0, 0, 1};
    ZUColorFloat focusedCursorColor{0, 0, 0, 1};
    float progressMaskX = -1, progressMaskY = -1;
    float innerRadius = -1;
};

// The slider is its skin attributes: those fields are read by name across its code.
class ZUNodeSliderKnob : public ZUDrawNode, public ZUSliderAttributes, public ZUKnobAttributes {
public:
    static constexpr int kTag = 2;
    static constexpr int kMidiPitchBend = 0xE0;
    // Markers of these kinds (loop ends) draw no line.
    static constexpr int kMarkerKindLoopIn = 32;
    static constexpr int kMarkerKindLoopOut = 128;

    ZUNodeSliderKnob(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    ~ZUNodeSliderKnob() override;

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
    void render(double dt) override;
    void destroyTexture() override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // ---- values (outer form: what handlers and callers see)
    void SetPos(int value, bool commit);
    void FSetPosition(int position, bool commit);
    int GetPos() const;
    void SetMin(int min);
    void SetMax(int max);
    void setMinMaxPos(int min, int max, int value, bool commit);
    void setResetOnDoubleClick(bool enable, int value);
    void setEmulateButton(bool emulate) { emulateButton = emulate; }

    // The graph behind a position slider, copied: the caller may free or change the values once
    // it returns (a thread beside the drawing hands them). Null or count <= 0 clears it.
    void updateData(float* values, int count, float scale);
    // Copies the markers; null or count <= 0 removes them.
    void updateMarkersDisplayData(TTrackMarker* markers, int count);

    // The knob's angle on screen for its current angle, degrees clockwise from +x.
    double screenAngle() const;

    // ---- handler slots
    ZUSliderChangeHandler changeHandler = nullptr;
    ZUNodeHandler commitHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    ZUNodeHandler leftPressHandler = nullptr;
    ZUNodeHandler leftReleaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUNodeHandler doubleClickHandler = nullptr;

    int32_t stepCount = 20;
    bool emulateButton = false;
    int32_t knobDragStartX = 0, knobDragStartY = 0;
    std::atomic<double> angle{0};
    double knobDragStartAngle = 0;
    bool horizontal = false;
    bool symmetric = false;
    int32_t min = 0, max = 100;
    std::atomic<int32_t> position{0};
    int32_t valueBeforeRightClick = 0;
    std::atomic<int32_t> cursorOffset{0};
    int32_t grabOffset = 0;
    // Render thread: the angle and the lit look the knob was last drawn with.
    double lastDrawnAngle = -1;
    bool lastDrawnLit = false;
    bool resetOnDoubleClick = true;
    int32_t resetValue = 0;

    // What readAttributes reads: both groups, the knob's read for a knob only.
    struct Attributes;

private:
    // What the application hands over, under displayLock, which the render thread holds while
    // it draws the values.
    struct DisplayInput {
        std::vector<float> values;
        float scale = 1;
        bool dataChanged = false;
        std::vector<TTrackMarker> markers;
        bool hasMarkers = false;
        bool markersChanged = false;
    };

    // forced: also while the user holds the slider.
    void setPosition(int value, bool commit, bool forced);
    void reportChange(int value, float offset);
    void reportCommit(int value, int eventDeck);
    void recomputeSymmetric();
    int travel() const;
    int clampToRange(int value) const;
    // Slider mouse: a click on or off the cursor, and a drag.
    void sliderClick(float x, float y);
    void sliderDrag(float x, float y);
    void knobDrag(float x, float y);
    void midiMessage(int status, int value, int eventDeck);
    bool handlePress(int button, float x, float y);
    bool handleRelease(int button);

    // Drawing (render thread).
    void takeDisplayInput();
    void drawSlider();
    void drawSliderFill(float spriteX, float spriteY);
    void drawDataGraph();
    void drawMarkers();
    void drawKnob();
    void drawKnobProgress(double a);
    void drawKnobCursor(double a);

    std::mutex displayLock;
    DisplayInput pending;
    // The render thread's own view.
    std::vector<TTrackMarker> markers;
    bool hasMarkers = false;
    bool markersChanged = false;
    ZUTexture* markerTexture = nullptr;
    ZUDrawContext* markerCanvas = nullptr;
    ZUTexture* progressTexture = nullptr;
    ZUDrawContext* progressCanvas = nullptr;
    bool progressRedraw = true;
};
