/*
 * Draws a deck's play button: a ring of radial ticks that turns while the deck plays, over an up
 * picture and a pressed picture that fades out. The ring is painted into a texture when its look
 * changes, and each pass only turns that finished texture, so spinning needs no repainting. State
 * and skin changes set the redraw flag, which render takes up. Input goes through executeAction to
 * the press and release handlers.
 */
#include "skin/gui_nodes/ZUNodePlayLive.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <cmath>

namespace {
constexpr float kTickWidth = 2;
}  // namespace

ZUNodePlayLive::ZUNodePlayLive(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    canUseLearn = true;
    totalShortcutsKB = 1;
    totalShortcutsMIDI = 1;
    refreshCoordinates(nullptr);
}

void ZUNodePlayLive::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    redraw = true;
    if (!list) return;
    radius = list->GetFloat("radius", 0);
    cursorSize = list->GetFloat("cursorsize", 0);
    cursorColor = list->GetColorFloat("cursorcolor", nullptr);
    trailCursorColor = list->GetColorFloat("trailcursorcolor", nullptr);
    // Blends from the trail colour at tick 0 towards the cursor colour: tick 16 is halfway and
    // tick 31 at 31/32, so tick 32, drawn in the plain cursor colour, carries the ramp on without
    // a jump.
    for (int i = 0; i < kTrailTicks; ++i) {
        const float f = static_cast<float>(i) / kTrailTicks;
        const ZUColorFloat& t = trailCursorColor;
        trailColors[i] = {t.r + (cursorColor.r - t.r) * f, t.g + (cursorColor.g - t.g) * f,
                          t.b + (cursorColor.b - t.b) * f, t.a + (cursorColor.a - t.a) * f};
    }
}

void ZUNodePlayLive::updateState(bool nowPlaying) {
    // The same state may be given again and must not send a spinning ring back to zero.
    if (nowPlaying == playing) return;
    playing = nowPlaying;
    ringAngle = 0;
    // The trail is painted only while playing, so the texture has to be made anew.
    redraw = true;
}

void ZUNodePlayLive::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdatePlayLive)
        updateState(value != 0);
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

// Rounds up to a multiple of 5.625 degrees: 7 becomes 11.25, 0 stays 0. Ticks then land where
// other ticks were, so just the colour trail seems to move.
double ZUNodePlayLive::getDrawnAngle() const {
    return std::ceil(ringAngle / kTickStep) * kTickStep;
}

void ZUNodePlayLive::drawRing() {
    drawContext->clear();
    const float cx = width / 2, cy = height / 2, outer = radius, inner = radius - cursorSize;
    drawContext->setPenWidth(kTickWidth);
    for (int i = 0; i < kTicks; ++i) {
        const double a = i * kTickStep * M_PI / 180;
        const ZUColorFloat& c = playing && i < kTrailTicks ? trailColors[i] : cursorColor;
        drawContext->setPenColor(c.r, c.g, c.b, c.a);
        drawContext->beginPath();
        drawContext->drawLine(
            cx + outer * static_cast<float>(std::cos(a)), cy - outer * static_cast<float>(std::sin(a)),
            cx + inner * static_cast<float>(std::cos(a)), cy - inner * static_cast<float>(std::sin(a)));
        drawContext->stroke();
    }
    updateTextureFromDrawContext();
}

void ZUNodePlayLive::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (playing) {
        ringAngle += dt * kDegreesPerSecond;
        if (ringAngle > 360) ringAngle -= 360;
    }
    // While the button is held the fade is put back to 0.5 s after the subtraction, so it starts
    // from full opacity on release; 0.25 s left gives 0.5. Once below zero it stops counting.
    if (pressFade >= 0) pressFade -= dt;
    if (drawnPressed[0]) pressFade = kPressFadeSeconds;
    const double fade = getFadeAmount();
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    if (fade > 0)
        mainTexture()->drawRect(downX, downY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, static_cast<float>(fade),
                                false);
    createDrawContext(static_cast<int>(width), static_cast<int>(height));
    // The flag is cleared only when a context exists, so a request made without one waits for a
    // later pass.
    if (drawContext && (redraw || graphicsLost)) {
        redraw = false;
        ringAngle = 0;
        drawRing();
    }
    if (drawContext && texture)
        texture->drawRect(0, 0, static_cast<float>(canvasWidth), static_cast<float>(canvasHeight), posX, posY,
                          kBlendPremultiplied, 1, 1, static_cast<float>(getDrawnAngle()), 1, false);
    ZUDrawNode::render(dt);
}

bool ZUNodePlayLive::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                   int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!enabled || type > kEventShortcut) return false;
    switch (type) {
        case kEventPress:
            if (button == 0) call(leftPressHandler);
            if (button == 1) call(rightPressHandler);
            return true;
        case kEventRelease:
            if (button == 0) call(leftReleaseHandler);
            if (button == 1) call(rightReleaseHandler);
            return true;
        case kEventDoubleClick:
            call(doubleClickHandler);
            return true;
        case kEventEnter:
        case kEventLeave:
        case kEventMove:
            return true;
        case kEventMidi:
            // A note-on with velocity 0 is a release by MIDI convention and falls to the second
            // branch. A control change gives press and release together.
            if (value == kMidiNoteOn && midiValue > 0) {
                call(leftPressHandler);
            } else if (value == kMidiNoteOff || value == kMidiNoteOn) {
                call(leftReleaseHandler);
            } else if (value == kMidiControlChange) {
                call(leftPressHandler);
                call(leftReleaseHandler);
            }
            return true;
        case kEventShortcut:
            call(leftPressHandler);
            call(leftReleaseHandler);
            return true;
        default:
            return false;
    }
}
