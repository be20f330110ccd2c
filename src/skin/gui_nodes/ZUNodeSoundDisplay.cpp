/*
 * Draws a deck's waveform around its play position as up to three layers laid over each other, and
 * hands mouse events to the node's handlers. Skin attributes are read into a separate object and
 * then applied, which sets up the size, direction and colours of the layers. In each drawn frame
 * render takes the source's display data, lets fillLayers copy its state into the layers and
 * updateFlash choose the first layer's colour, and then draws. The layers and the redraw flag are
 * shared by these steps: whatever alters the picture must set the flag, as otherwise the cached
 * texture is shown again.
 */
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Positions and lengths from the source are divided by this to index the display values: frame
// 44100 belongs to value 441.
constexpr int kFramesPerValue = 100;
constexpr float kDarkerLayer = 1.35f;
constexpr float kBrighterLayer = 1.25f;

// Alpha is left alone and each colour part is capped: 0.9 times 1.25 would be 1.125 and becomes 1.
ZUColorFloat scaled(ZUColorFloat c, float factor) {
    c.r = std::min(1.0f, c.r * factor);
    c.g = std::min(1.0f, c.g * factor);
    c.b = std::min(1.0f, c.b * factor);
    return c;
}

}  // namespace

ZUNodeSoundDisplay::ZUNodeSoundDisplay(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                                       int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    for (ZUWaveformPrivateData& layer : layers)
        resetWaveformPrivateData(&layer);
    // Without a list this only asks for a first drawing; sizes and colours arrive with
    // applyAttributes.
    refreshCoordinates(nullptr);
}

// The two extra fields are not kept in the node; applyAttributes turns them into settings of the
// layers.
struct ZUNodeSoundDisplay::Attributes : ZUNodeAttributes, ZUSoundDisplayAttributes {
    bool hideCursor = false;
    int cursorPos = -1;
};

void ZUNodeSoundDisplay::refreshCoordinates(CZUParameterList* list) {
    if (list)
        applyAttributes(*readAttributes(*list));
    else
        redraw = true;
}

std::unique_ptr<ZUNodeAttributes> ZUNodeSoundDisplay::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    read->dataColor = list.GetColorFloat("datacolor", nullptr);
    read->loopColor = list.GetColorFloat("loopcolor", nullptr);
    read->cueColor = list.GetColorFloat("cuecolor", nullptr);
    read->cursorColor = list.GetColorFloat("cursorcolor", nullptr);
    read->flashColor = list.GetColorFloat("dataflashcolor", nullptr);
    read->drawMode = list.GetInt("drawmode", -1);
    read->hideCursor = list.GetBool("dontshowcursor", false);
    read->cursorPos = list.GetInt("cursorpos", -1);
    // The defaults derive from datacolor, so it has to be read before them. A skin that gives only
    // datacolor gets a darker, an equal and a brighter layer.
    ZUColorFloat darker = scaled(read->dataColor, 1.0f / kDarkerLayer);
    ZUColorFloat brighter = scaled(read->dataColor, kBrighterLayer);
    read->dataColor1 = list.GetColorFloat("datacolor1", &darker);
    read->dataColor2 = list.GetColorFloat("datacolor2", &read->dataColor);
    read->dataColor3 = list.GetColorFloat("datacolor3", &brighter);
    return read;
}

void ZUNodeSoundDisplay::applyAttributes(const ZUNodeAttributes& base) {
    ZUDrawNode::applyAttributes(base);
    // The cast is unchecked: base must be an object made by this class's readAttributes.
    const auto& read = static_cast<const Attributes&>(base);
    static_cast<ZUSoundDisplayAttributes&>(*this) = read;
    redraw = true;

    ZUWaveformPrivateData& first = layers[0];
    first.width = static_cast<int>(width);
    first.height = static_cast<int>(height);
    // A square node counts as horizontal.
    first.vertical = height > width;
    first.hideCursor = read.hideCursor ? 1 : 0;
    first.cueColor = cueColor;
    first.loopColor = loopColor;
    first.cursorColor = cursorColor;
    const int scrollLength = first.vertical ? first.height : first.width;
    // A missing or out-of-range cursor position falls back to a third of the length: with 300
    // columns, both -1 and 300 give 100.
    first.cursorColumn = read.cursorPos >= 0 && read.cursorPos < scrollLength ? read.cursorPos : scrollLength / 3;
    // The other layers start as copies of the first, so a setting common to all must be made above
    // this line. Only the data colour is set apart.
    layers[1] = first;
    layers[1].dataColor = dataColor2;
    first.dataColor = dataColor1;
    layers[2] = first;
    layers[2].dataColor = dataColor3;
    // The first layer has just received its plain colour, so the flash state goes back to idle
    // with it. Near the end of a track the next frame starts the flash again.
    flashTimer = -1;
}

// Call it only between StartUseDisplayData and StopUseDisplayData, since the layers keep pointers
// into the source's buffers instead of copies.
void ZUNodeSoundDisplay::fillLayers(CSoundSource* source, int& positionIndex, int& lengthIndex) {
    const float* values[3] = {source->displayBuffer(1), source->displayBuffer(2), source->displayBuffer(3)};
    // The length can run ahead of the buffers while a track grows or closes: never past them.
    const int count = values[0] ? source->displayCount() : 0;
    positionIndex = source->GetCurrentPosSmoothed() / kFramesPerValue;
    lengthIndex = source->GetLength() / kFramesPerValue;
    const int cueIndex = source->getCuePos(-1) / kFramesPerValue;
    // Compares values, not frames: moving from frame 1200 to 1299 stays on value 12 and needs no
    // new picture.
    if (positionIndex != lastPosition || lengthIndex != lastLength || cueIndex != lastCue) redraw = true;
    lastPosition = positionIndex;
    lastLength = lengthIndex;
    lastCue = cueIndex;

    int loopStart = 0, loopEnd = 0;
    source->getLoop(loopStart, loopEnd);
    const float gain = source->getDisplayGain();
    const double step = std::fabs(source->getDisplaySpeed());
    // Loaded once, so all three layers get the same zoom even if it is changed meanwhile.
    const int z = zoom.load();
    for (int i = 0; i < 3; ++i) {
        ZUWaveformPrivateData& layer = layers[i];
        layer.values = values[i];
        layer.gain = gain;
        layer.position = positionIndex;
        // With a length of 500 values but only 480 in the buffers, the layer ends at 480; without
        // a first buffer it is 0.
        layer.length = std::clamp(lengthIndex, 0, count);
        layer.cue = cueIndex;
        layer.step = step;
        layer.drawMode = drawMode;
        layer.zoom = z;
    }
    ZUWaveformPrivateData& first = layers[0];
    // The first layer also carries the other two buffers, and render tests these pointers to
    // decide which layers to draw.
    first.values2 = values[1];
    first.values3 = values[2];
    first.loopActive = source->isLoopActive() ? 1 : 0;
    first.loopPending = source->isLoopPending() ? 1 : 0;
    first.loopStart = loopStart / kFramesPerValue;
    first.loopEnd = loopEnd / kFramesPerValue;

    // The picture changes only with the values or the look; an unchanged one is not drawn again.
    const unsigned generation = source->displayGeneration();
    const float looks[] = {gain,
                           static_cast<float>(step),
                           static_cast<float>(z),
                           static_cast<float>(first.loopActive),
                           static_cast<float>(first.loopPending),
                           static_cast<float>(first.loopStart),
                           static_cast<float>(first.loopEnd),
                           static_cast<float>(count)};
    // An FNV-1a style hash, fed with whole words instead of bytes, reduces the look to one number
    // to compare with the last frame's.
    uint64_t look = 14695981039346656037ull;
    for (float value : looks) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        look = (look ^ bits) * 1099511628211ull;
    }
    // The buffer addresses count too, so a replaced buffer is drawn even if the generation is the
    // same.
    for (const float* buffer : values)
        look = (look ^ reinterpret_cast<uintptr_t>(buffer)) * 1099511628211ull;
    if (generation != lastGeneration || look != lastLook) redraw = true;
    lastGeneration = generation;
    lastLook = look;
}

// A negative flashTimer means idle. lengthFrames is in frames while the two indices are in display
// values, so they must not be swapped.
void ZUNodeSoundDisplay::updateFlash(double dt, int positionIndex, int lengthIndex, int lengthFrames) {
    const int remaining = lengthIndex - positionIndex;
    // A position past the end makes remaining negative and still counts as near the end.
    const bool nearEnd = lengthFrames >= kFlashMinimumFrames && remaining <= kFlashRemainingValues;
    if (flashTimer < 0) {
        if (!nearEnd) return;
        flashTimer = 0;
        flashPhase = true;
        layers[0].dataColor = flashColor;
        return;
    }
    if (!nearEnd) {
        flashTimer = -1;
        layers[0].dataColor = dataColor1;
        return;
    }
    flashTimer += dt;
    // A long frame can cover several periods: from 0, a dt of 2.5 periods switches the colour
    // twice and keeps half a period.
    while (flashTimer >= kFlashPeriod) {
        flashTimer -= kFlashPeriod;
        // flashPhase tells that the flash colour is showing now, so true switches back to the
        // plain one.
        layers[0].dataColor = flashPhase ? dataColor1 : flashColor;
        flashPhase = !flashPhase;
    }
}

// Later layers cover earlier ones, and the extras come last so that no waveform hides them. They
// use the first layer, the only one given the loop's current state.
void ZUNodeSoundDisplay::drawLayers(bool hasLow, bool hasHigh) {
    drawContext->clear();
    const ZUWaveformPrivateData& first = layers[0];
    ZUAdaptiveDrawingContext canvas(drawContext, 0, 0, first.width, first.height, first.vertical);
    updateWaveformDisplay(&canvas, &layers[0]);
    if (hasLow) updateWaveformDisplay(&canvas, &layers[1]);
    if (hasHigh) updateWaveformDisplay(&canvas, &layers[2]);
    updateWaveformDisplayExtras(&canvas, &layers[0]);
    updateTextureFromDrawContext();
}

void ZUNodeSoundDisplay::render(double dt) {
    // Loaded once, so the whole frame works on one source even if another is set meanwhile.
    CSoundSource* source = soundSource.load();
    if (!shown || !mainTexture() || !source) return;
    if (source != lastSource) redraw = true;
    lastSource = source;

    // Must be paired with StopUseDisplayData below; a return added in between would skip that
    // call.
    source->StartUseDisplayData();
    int positionIndex = 0, lengthIndex = 0;
    fillLayers(source, positionIndex, lengthIndex);
    // A copy, not a reference: updateFlash may change the colour, and the comparison after it
    // needs the old one.
    const ZUColorFloat shownColour = layers[0].dataColor;
    updateFlash(dt, positionIndex, lengthIndex, source->GetLength());
    const ZUColorFloat& colour = layers[0].dataColor;
    if (colour.r != shownColour.r || colour.g != shownColour.g || colour.b != shownColour.b ||
        colour.a != shownColour.a)
        redraw = true;

    createDrawContext(static_cast<int>(width), static_cast<int>(height));
    if (drawContext && (redraw || graphicsLost)) drawLayers(layers[0].values2 != nullptr, layers[0].values3 != nullptr);
    if (drawContext && texture)
        texture->drawRect(0, 0, static_cast<float>(canvasWidth), static_cast<float>(canvasHeight), posX, posY,
                          kBlendPremultiplied, 1, 1, 0, 1, false);
    redraw = false;
    source->StopUseDisplayData();
    ZUDrawNode::render(dt);
}

// Returns true for the mouse events it knows even if no handler is set, and false for other types.
bool ZUNodeSoundDisplay::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                       int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const int vertical = layers[0].vertical ? 1 : 0;
    // The deck parameter hides the member, so this->deck is needed to give handlers the node's own
    // deck instead of the event's.
    auto call = [this](ZUNodeHandler handler) {
        if (handler) handler(-1, handlerParam, this->deck, this);
    };
    // The fourth argument is the button for moves and 0 for a left press; coordinates are cut to
    // whole numbers.
    auto callAt = [&](ZUPositionHandler handler, int withButton) {
        if (handler) handler(vertical, ix, iy, withButton, handlerParam, this->deck, this);
    };
    switch (type) {
        case kEventPress:
            if (button == 0) {
                call(leftPressHandler);
                callAt(pressWithPositionHandler, 0);
            } else if (button == 1) {
                call(rightPressHandler);
            }
            return true;
        case kEventRelease:
            if (button == 0) call(leftReleaseHandler);
            if (button == 1) call(rightReleaseHandler);
            return true;
        case kEventMove:
            callAt(moveHandler, button);
            return true;
        case kEventDoubleClick:
        case kEventEnter:
        case kEventLeave:
        case kEventDragEntered:
        case kEventDragEnded:
            return true;
        default:
            return false;
    }
}
