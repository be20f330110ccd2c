/*
 * Turns mouse, MIDI and shortcut input into an integer between two ends, as a straight slider or a
 * rotary knob, and reports it through handlers. The stored position is unmirrored, while GetPos
 * and SetPos use the outer value, which is mirrored when reversed is set. Values set from outside
 * pass through SetPos and setPosition, which derive the cursor offset or angle; drags run the
 * other way, from pixels to position. Attributes are read into a separate object and then applied
 * in one go. Display data is handed over in pending, guarded by displayLock.
 */
#include "skin/gui_nodes/ZUNodeSliderKnob.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Both the default and the floor: a smaller configured rotation is raised to it, which also keeps
// the division by rotation in knobDrag away from zero.
constexpr float kMinRotation = 270;
// A knob turns two degrees a pixel of drag.
constexpr double kDegreesPerPixel = 2;
constexpr int kMidiMax = 127;
}  // namespace

ZUNodeSliderKnob::ZUNodeSliderKnob(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                                   int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    canUseLearn = true;
    totalShortcutsKB = 2;
    totalShortcutsMIDI = 1;
    setDoubleClickAllowed(true);
    // Brings the stored value and the cursor or angle into step. A range without zero starts at
    // the end nearest to it.
    SetPos(0, false);
}

ZUNodeSliderKnob::~ZUNodeSliderKnob() {
    delete markerTexture;
    delete markerCanvas;
    delete progressTexture;
    delete progressCanvas;
}

// Mirroring is its own inverse, so setPosition uses the same formula to get back: in a reversed
// 0..100, stored 30 reads as 70, and setting 70 stores 30.
int ZUNodeSliderKnob::GetPos() const {
    const int p = position.load();
    return reversed ? max + min - p : p;
}

// The ends may come in descending order, such as min 100 and max 0. They are sorted here because
// std::clamp is undefined when its low bound exceeds its high one.
int ZUNodeSliderKnob::clampToRange(int value) const {
    return std::clamp(value, std::min(min, max), std::max(min, max));
}

// Pixels the cursor's leading edge can move. This is zero or negative when the cursor is as long
// as the track or longer, so callers must guard before dividing by it.
int ZUNodeSliderKnob::travel() const {
    return horizontal ? static_cast<int>(width) - cursorWidth : static_cast<int>(height) - cursorHeight;
}

void ZUNodeSliderKnob::recomputeSymmetric() {
    // The tolerance of one lets a range such as -64..63, whose ends sum to -1, count as symmetric.
    symmetric = std::abs(min + max) < 2;
}

void ZUNodeSliderKnob::reportChange(int value, float offset) {
    if (changeHandler) changeHandler(value, handlerParam, deck, this, offset);
}

// The deck is a parameter because MIDI and shortcut events carry their own, which may differ from
// the node's.
void ZUNodeSliderKnob::reportCommit(int value, int eventDeck) {
    if (commitHandler) commitHandler(value, handlerParam, eventDeck, this);
}

void ZUNodeSliderKnob::SetPos(int value, bool commit) {
    setPosition(value, commit, false);
}

// Takes an outer value. A knob accepts it at any time; a slider under a held button drops it
// without queuing it, unless forced is set or the node acts as a button.
void ZUNodeSliderKnob::setPosition(int value, bool commit, bool forced) {
    const int v = clampToRange(value);
    const int p = reversed ? max + min - v : v;
    if (isKnob) {
        position = p;
        if (max != min) angle = static_cast<double>(p - min) * rotation / (max - min);
        reportChange(p, 0);
        if (commit) reportCommit(GetPos(), deck);
        return;
    }
    // While the user holds the slider, values from the application wait.
    if (forced || emulateButton || (!isPressedNow(0) && !isPressedNow(1))) FSetPosition(p, commit);
}

// Takes a stored position, not an outer one. With equal ends it returns before the division by the
// range, and no handler runs even if commit is set.
void ZUNodeSliderKnob::FSetPosition(int p, bool commit) {
    if (min == max) {
        position = max;
        return;
    }
    p = clampToRange(p);
    const int t = travel();
    const double range = static_cast<double>(max) - min;
    // A vertical slider has max at the top, so its offset counts down from max: with 0..100 and
    // 200 pixels of travel, position 25 gives 200 * 75 / 100 = 150.
    const long offset =
        horizontal ? std::lrint(t * (p - min) / range) : std::lrint(t * (static_cast<double>(max) - p) / range);
    cursorOffset = static_cast<int>(std::clamp(offset, 0L, static_cast<long>(std::max(t, 0))));
    position = p;
    reportChange(GetPos(), static_cast<float>(cursorOffset));
    if (commit) reportCommit(GetPos(), deck);
}

void ZUNodeSliderKnob::SetMin(int newMin) {
    // Read before min changes, since GetPos mirrors through both ends. For a reversed 0..100 with
    // 30 stored, the outer value is 70; read after min became 20 it would come out as 90.
    const int outer = GetPos();
    min = newMin;
    recomputeSymmetric();
    SetPos(outer, false);
}

void ZUNodeSliderKnob::SetMax(int newMax) {
    const int outer = GetPos();
    max = newMax;
    recomputeSymmetric();
    SetPos(outer, false);
}

// Sets both ends before placing the value, so it is never clamped against a mix of old and new
// ends, as separate SetMin and SetMax calls could do.
void ZUNodeSliderKnob::setMinMaxPos(int newMin, int newMax, int value, bool commit) {
    min = newMin;
    max = newMax;
    recomputeSymmetric();
    SetPos(clampToRange(value), commit);
}

void ZUNodeSliderKnob::setResetOnDoubleClick(bool enable, int value) {
    resetOnDoubleClick = enable;
    // Kept as an outer value and clamped only when the double click applies it, so the range may
    // still change in between.
    resetValue = value;
}

// The caller's array is copied before the lock is taken, which keeps the locked part short. A null
// array or a count below one clears the data. The old buffer ends up in copy, which is freed after
// the lock is released.
void ZUNodeSliderKnob::updateData(float* values, int count, float scale) {
    std::vector<float> copy;
    if (values && count > 0) copy.assign(values, values + count);
    std::lock_guard<std::mutex> hold(displayLock);
    pending.values.swap(copy);
    pending.scale = scale;
    pending.dataChanged = true;
}

void ZUNodeSliderKnob::updateMarkersDisplayData(TTrackMarker* newMarkers, int count) {
    std::vector<TTrackMarker> copy;
    if (newMarkers && count > 0) copy.assign(newMarkers, newMarkers + count);
    std::lock_guard<std::mutex> hold(displayLock);
    // Must come before the move, which takes the contents out of copy.
    pending.hasMarkers = !copy.empty();
    pending.markers = std::move(copy);
    pending.markersChanged = true;
}

// Joins the three attribute groups in one object, so that a single base pointer can carry them
// from readAttributes to applyAttributes.
struct ZUNodeSliderKnob::Attributes : ZUNodeAttributes, ZUSliderAttributes, ZUKnobAttributes {};

void ZUNodeSliderKnob::refreshCoordinates(CZUParameterList* list) {
    if (list) applyAttributes(*readAttributes(*list));
}

std::unique_ptr<ZUNodeAttributes> ZUNodeSliderKnob::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    read->dataColor = list.GetColorFloat("datacolor", nullptr);
    read->cursorWidth = list.GetInt("cursorwidth", -1);
    read->cursorHeight = list.GetInt("cursorheight", -1);
    read->cursorUpX = list.GetInt("cursorupx", -1);
    read->cursorUpY = list.GetInt("cursorupy", -1);
    read->cursorOverX = list.GetInt("cursoroverx", read->cursorUpX);
    read->cursorOverY = list.GetInt("cursorovery", read->cursorUpY);
    // The defaults above cover absent entries only; this also catches an explicit negative, which
    // falls back to the normal cursor's coordinate.
    if (read->cursorOverX < 0) read->cursorOverX = read->cursorUpX;
    if (read->cursorOverY < 0) read->cursorOverY = read->cursorUpY;
    read->reversed = list.GetBool("reversed", false);
    read->forcedSymmetric = list.GetBool("selforcesymmetric", false);
    read->forcedNotSymmetric = list.GetBool("selforcenotsymmetric", false);
    read->isKnob = list.GetBool("isknob", false);
    read->rotation = std::max(kMinRotation, list.GetFloat("rotation", kMinRotation));
    // Knob entries are read, and later copied to the node, only for a knob; otherwise the node's
    // earlier knob settings stay as they were.
    if (read->isKnob) {
        read->knobRadius = list.GetFloat("radius", -1);
        read->knobCursorSize = list.GetInt("cursorsize", -1);
        read->useLine = list.GetBool("useline", false);
        read->lineWidth = std::max(1.0f, list.GetFloat("linewidth", 1));
        read->cursorColor = list.GetColorFloat("cursorcolor", nullptr);
        read->focusedCursorColor = list.GetColorFloat("focusedcursorcolor", &read->cursorColor);
        read->progressMaskX = list.GetFloat("progressmaskx", -1);
        read->progressMaskY = list.GetFloat("progressmasky", -1);
        read->innerRadius = list.GetFloat("innerradius", -1);
    }
    return read;
}

void ZUNodeSliderKnob::applyAttributes(const ZUNodeAttributes& base) {
    // Taken before anything is copied, because a change of reversed would alter what the stored
    // position means.
    const int outer = GetPos();
    ZUDrawNode::applyAttributes(base);
    // Valid only for an object made by readAttributes of this class; the cast is not checked.
    const auto& read = static_cast<const Attributes&>(base);
    static_cast<ZUSliderAttributes&>(*this) = read;
    if (isKnob)
        static_cast<ZUKnobAttributes&>(*this) = read;
    else
        horizontal = width > height;
    // Recomputes the cursor offset or angle for the new size, orientation and rotation.
    SetPos(outer, false);
    markersChanged = progressRedraw = true;
    {
        std::lock_guard<std::mutex> hold(displayLock);
        pending.dataChanged = true;
    }
    // Computed angles are never negative, so -1 cannot match one.
    lastDrawnAngle = -1;
}

// ---- mouse

void ZUNodeSliderKnob::sliderClick(float x, float y) {
    const float along = horizontal ? x : y;
    const int cursor = horizontal ? cursorWidth : cursorHeight;
    const int t = travel();
    if (cursorOffset <= along && along < cursorOffset + cursor) {
        // Remembers where inside the cursor it was grabbed, so a drag does not make it jump. A
        // press elsewhere centres the cursor on the mouse.
        grabOffset = static_cast<int>(along) - cursorOffset;
    } else {
        grabOffset = cursor / 2;
        const int start = along > cursor / 2 ? static_cast<int>(along) - cursor / 2 : 0;
        cursorOffset = std::max(0, std::min(start, t));
    }
    // A cursor as long as the track leaves no travel: the value stays at its end.
    const long steps = t > 0 ? std::lrint(cursorOffset * (static_cast<double>(max) - min) / t) : 0;
    // The value follows from whole pixels, so travel sets the resolution: 0..1000 over 200 pixels
    // moves in steps of 5.
    position = horizontal ? min + static_cast<int>(steps) : max - static_cast<int>(steps);
    reportChange(GetPos(), static_cast<float>(cursorOffset));
    reportCommit(GetPos(), deck);
}

void ZUNodeSliderKnob::sliderDrag(float x, float y) {
    const int t = travel();
    int offset = static_cast<int>((horizontal ? x : y) - grabOffset);
    if (offset < 1) offset = 0;
    offset = std::max(0, std::min(offset, t));
    cursorOffset = offset;
    const long steps = t > 0 ? std::lrint((static_cast<double>(max) - min) * offset / t) : 0;
    position = horizontal ? min + static_cast<int>(steps) : max - static_cast<int>(steps);
    reportChange(GetPos(), static_cast<float>(cursorOffset));
    reportCommit(GetPos(), deck);
}

void ZUNodeSliderKnob::knobDrag(float x, float y) {
    // Right and up both add. Distance counts from the press, not the last move: from angle 0, 30
    // pixels right and 15 up make 45, thus 90 degrees, and in 0..127 with 270 degrees of rotation
    // that gives 42.
    const double moved = (static_cast<int>(x) - knobDragStartX) - (static_cast<int>(y) - knobDragStartY);
    angle = std::clamp(knobDragStartAngle + kDegreesPerPixel * moved, 0.0, static_cast<double>(rotation));
    position = min + static_cast<int>(std::lrint((static_cast<double>(max) - min) * angle / rotation));
    // The knob's drag reports the stored position, unmirrored.
    reportChange(position, 0);
    reportCommit(position, deck);
}

bool ZUNodeSliderKnob::handlePress(int button, float x, float y) {
    if (emulateButton) {
        if (button == 0 || button == 1) {
            ZUNodeHandler h = button == 0 ? leftPressHandler : rightPressHandler;
            if (h) h(-1, handlerParam, deck, this);
        }
        return true;
    }
    if (isKnob) {
        if (button == 0) {
            knobDragStartX = static_cast<int>(x);
            knobDragStartY = static_cast<int>(y);
            knobDragStartAngle = angle;
        } else if (button == 1 && !pressed[0]) {
            SetPos(0, true);
        }
        return true;
    }
    // Saved before sliderClick moves the value; release or leaving restores it.
    if (button == 1) valueBeforeRightClick = GetPos();
    if (button == 0 || button == 1) sliderClick(x, y);
    return true;
}

bool ZUNodeSliderKnob::handleRelease(int button) {
    if (emulateButton) {
        if (button == 0 || button == 1) {
            ZUNodeHandler h = button == 0 ? leftReleaseHandler : rightReleaseHandler;
            if (h) h(-1, handlerParam, deck, this);
        }
        return true;
    }
    if (button == 0) {
        // Passes the outer value without changing it, as the press and drags have already
        // committed theirs.
        if (releaseHandler) releaseHandler(GetPos(), handlerParam, deck, this);
    } else if (button == 1 && !isKnob && !pressed[0]) {
        // A right click is a temporary jump.
        SetPos(valueBeforeRightClick, true);
    }
    return true;
}

// ---- MIDI and shortcut steps

void ZUNodeSliderKnob::midiMessage(int status, int value, int eventDeck) {
    int target;
    if (status == kMidiControlChange || status == kMidiPitchBend) {
        target = min + static_cast<int>(std::lrintf(static_cast<float>(max - min) * value / kMidiMax));
        // An even number of steps has no middle: in -100..100, 63 gives -1 and 64 gives 1, so both
        // are pulled to 0.
        if (min + max == 0 && (value == 63 || value == 64)) target = 0;
    } else if (status == kMidiNoteOn && value > 0) {
        // A symmetric control cycles 0 -> max -> min -> 0; others flip between their ends.
        const int u = GetPos();
        const int toMin = std::abs(u - min), toMax = std::abs(u - max);
        if (min + max != 0)
            target = toMin >= toMax ? min : max;
        else if (toMin < toMax)
            target = toMin >= std::abs(u) ? min : 0;
        else
            target = std::abs(u) >= toMax ? min : max;
    } else {
        return;
    }
    // Commits separately so that the event's deck is reported, with the value read back after
    // clamping.
    SetPos(target, false);
    reportCommit(GetPos(), eventDeck);
}

bool ZUNodeSliderKnob::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                     int midiChannel, int midiNumber, int midiValue, wchar_t character, int eventDeck) {
    switch (type) {
        case kEventPress:
            return handlePress(button, x, y);
        case kEventRelease:
            return handleRelease(button);
        case kEventDoubleClick:
            if (emulateButton) {
                if (doubleClickHandler) doubleClickHandler(-1, handlerParam, deck, this);
            } else if (resetOnDoubleClick) {
                // Forced, since a button may still count as held during a double click.
                setPosition(resetValue, true, true);
            }
            return true;
        case kEventEnter:
            return true;
        case kEventLeave:
            if (!emulateButton && !isKnob && pressed[1]) {
                // The button is still held, which would make SetPos wait: leaving ends the jump.
                setPosition(valueBeforeRightClick, false, true);
            }
            return true;
        case kEventMove:
            if (isKnob) {
                if (pressed[0]) knobDrag(x, y);
            } else if (pressed[0] || pressed[1]) {
                sliderDrag(x, y);
            }
            return true;
        case kEventMidi:
            midiMessage(value, midiValue, eventDeck);
            return true;
        case kEventShortcut: {
            // With 0..127 and a stepCount of 10, the step is 12.7 rounded to 13. SetPos clamps a
            // step past either end.
            const int step = static_cast<int>(std::lrintf(static_cast<float>(max - min) / stepCount));
            SetPos(GetPos() + (key != 0 ? step : -step), false);
            reportCommit(GetPos(), eventDeck);
            return true;
        }
        default:
            return false;
    }
}
