/*
 * Draws three position displays and turns clicks on them into handler calls. The ring paints its
 * filled part as a pie into a texture of its own and draws the selected image through it,
 * repainting the pie when the angle has changed; the lamps and the cells copy pieces of the skin
 * image directly. In all three a position update just stores a value, which the next render picks
 * up. Presses and releases of other buttons than 0 are taken without a handler call, so they do
 * not pass through the control.
 */
#include "skin/gui_nodes/ZUNodeIndicators.h"

#include "base/common/CZUParameterList.h"
#include "base/common/ZUUtils.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {
constexpr float kFullTurn = 360;
constexpr float kTwelveOClock = -90;  // degrees clockwise from +x with y downward

// Events 2 to 5 are taken without action; other codes are not handled.
bool quietEvent(int type) {
    return type == kEventDoubleClick || type == kEventEnter || type == kEventLeave || type == kEventMove;
}

// Handlers get the deck the node was created for, not the deck that came with the event.
void callIf(ZUNodeHandler handler, int value, ZUDrawNode* node) {
    if (handler) handler(value, node->handlerParam, node->deck, node);
}
}  // namespace

// ---- progress ring

ZUNodeRoundedProgress::ZUNodeRoundedProgress(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId,
                                             int deck, int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {}

ZUNodeRoundedProgress::~ZUNodeRoundedProgress() = default;

void ZUNodeRoundedProgress::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (list) {
        // Fewer than 2 positions, like the default of -1, leave the fill continuous.
        positions = list->GetInt("positions", -1);
        innerRadius = list->GetFloat("innerradius", -1);
        offsetAngle = list->GetFloat("offsetangle", 0);
        for (int i = 0; i < kCueMarks; ++i) {
            char name[16];
            // The order of the pointers must match that of the suffixes below: the same k picks
            // both. The names run from cue1x to cue16h, so the buffer has room to spare.
            float* fields[] = {&cueMarks[i].x, &cueMarks[i].y, &cueMarks[i].w, &cueMarks[i].h};
            const char suffix[] = {'x', 'y', 'w', 'h'};
            for (int k = 0; k < 4; ++k) {
                std::snprintf(name, sizeof name, "cue%d%c", i + 1, suffix[k]);
                *fields[k] = list->GetFloat(name, -1);
            }
        }
    }
    // Done without a list too. The angle of -1 matches no fill angle of a progress from 0 to 1
    // with an offset within one turn, so the pie is painted again even if the progress stays the
    // same, as a new size or radius needs.
    redraw = true;
    lastDrawnAngle = -1;
}

void ZUNodeRoundedProgress::updatePos(float fraction) {
    progress = fraction;
    redraw = true;
}

void ZUNodeRoundedProgress::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateProgress)
        updatePos(static_cast<float>(number));
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

// Rounds down to a whole step, then adds the offset and wraps once. With 8 positions the step is
// 45 degrees: a progress of 0.3 is 108 degrees, cut to 90, and an offset of 300 makes 390, wrapped
// to 30. A single wrap is enough while the offset stays within one turn either way. Exactly 360 is
// kept, since wrapping it to 0 would show a full ring as empty.
float ZUNodeRoundedProgress::fillAngle() const {
    float a = progress * kFullTurn;
    if (positions > 1) {
        const float step = kFullTurn / static_cast<float>(positions);
        a = std::floor(a / step) * step;
    }
    a += offsetAngle;
    if (a < 0) a += kFullTurn;
    if (a > kFullTurn) a -= kFullTurn;
    return a;
}

int ZUNodeRoundedProgress::positionFromPoint(float x, float y) const {
    const double alpha = getAngleOfLineWithHorizontalLine(width / 2, height / 2, x, y, true);
    // Moves the zero point a quarter turn and reverses the direction. An alpha of 0 gives 450,
    // wrapped to 90, reported as 250; an alpha of 90 gives 360, which is not wrapped and is
    // reported as 1000, while one slightly below 90 comes out near 0. Both ends of the range
    // therefore mean twelve o'clock.
    double beta = kFullTurn - alpha + 90;
    if (beta > kFullTurn) beta -= kFullTurn;
    if (beta < 0) beta += kFullTurn;
    return std::clamp(static_cast<int>(std::lrint(beta * kTurn / kFullTurn)), 0, kTurn);
}

bool ZUNodeRoundedProgress::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                          int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown) return false;
    if (type == kEventPress) {
        if (button == 0) {
            clickedPosition = positionFromPoint(x, y);
            callIf(pressHandler, clickedPosition, this);
        }
        return true;
    }
    if (type == kEventRelease) {
        // Reports the position of the press, not the place of the release, so a handler gets the
        // same value for both halves of a click.
        if (button == 0) callIf(releaseHandler, clickedPosition, this);
        return true;
    }
    return quietEvent(type);
}

void ZUNodeRoundedProgress::destroyTexture() {
    ZUDrawNode::destroyTexture();
    lastDrawnAngle = -1;
}

void ZUNodeRoundedProgress::render(double dt) {
    if (!shown || !mainTexture()) return;
    const bool masked = maskX > -1 && maskY > -1;
    const float spriteX = drawnMouseOver ? overX : upX, spriteY = drawnMouseOver ? overY : upY;
    // The background is skipped when its place in the skin image is the same as its place on
    // screen.
    if (spriteX != posX || spriteY != posY) {
        if (masked)
            mainTexture()->drawRectInRectWithMask(spriteX, spriteY, width, height, posX, posY, mainTexture(), maskX,
                                                  maskY, nullptr, -1, -1, 1, 1, 0);
        else
            mainTexture()->drawRect(spriteX, spriteY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    }
    if (redraw || graphicsLost || !texture) {
        redraw = false;
        const float a = fillAngle();
        createDrawContext(-1, -1);
        // The flag says that the progress was set, not that the picture differs. With 8 positions
        // many updates end in the same angle, and comparing it here saves the painting and the
        // upload for them.
        if (drawContext && (a != lastDrawnAngle || !texture)) {
            drawContext->clear();
            drawContext->setFillColor(1, 1, 1, 1);
            drawContext->beginPath();
            drawContext->drawFilledPieWithSize(0, 0, width, height, kTwelveOClock, a);
            drawContext->fill();
            // The pie serves as a mask: white lets the selected image through, and the black disc
            // painted over it afterwards leaves the middle of the ring open.
            if (innerRadius > 0) {
                drawContext->setFillColor(0, 0, 0, 1);
                drawContext->drawFilledCircle(width / 2, height / 2, innerRadius);
            }
            updateTextureFromDrawContext();
            lastDrawnAngle = a;
        }
    }
    // The skin's own mask, where there is one, is applied as a second mask on top of the pie.
    if (texture)
        mainTexture()->drawRectInRectWithMask(selX, selY, width, height, posX, posY, texture, 0, 0,
                                              masked ? mainTexture() : nullptr, maskX, maskY, 1, 1, 0);
    for (const CueMark& mark : cueMarks) {
        if (mark.position <= 0 || mark.x < 0) continue;
        const double turn = mark.position * kFullTurn;
        // Adding 270 degrees moves the start from three to twelve o'clock: a position of 0.25
        // gives 360 degrees, the right-hand side.
        const double rad = (turn + 270) * std::numbers::pi / 180;
        // The mark's centre lies half its height outside the ring, so its inner edge touches the
        // rim: a ring 100 wide with a mark 10 high gives 55.
        const double distance = (width + mark.h) / 2;
        const float cx = posX + width / 2 + static_cast<float>(distance * std::cos(rad));
        const float cy = posY + height / 2 + static_cast<float>(distance * std::sin(rad));
        mainTexture()->drawRect(mark.x, mark.y, mark.w, mark.h, cx - mark.w / 2, cy - mark.h / 2, kBlendAlpha, 1, 1,
                                static_cast<float>(turn), 1, false);
    }
    ZUDrawNode::render(dt);
}

// ---- beat lamps

ZUNodeBeatPos::ZUNodeBeatPos(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                             int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {}

void ZUNodeBeatPos::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (!list) return;
    onX = list->GetInt("onx", static_cast<int>(upX));
    onY = list->GetInt("ony", static_cast<int>(upY));
    elementWidth = list->GetFloat("elementwidth", 0);
    // Without a width the four lamps share the longer side: a node of 80 by 20 gets lamps of 20.
    if (elementWidth <= 0) elementWidth = std::max(width, height) / kBeats;
    elementWidth = std::max(2.0f, elementWidth);
    firstElementOffset = list->GetInt("firstelementoffset", 0);
}

bool ZUNodeBeatPos::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                  int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown) return false;
    if (type == kEventPress || type == kEventRelease) {
        if (button == 0) callIf(type == kEventPress ? pressHandler : releaseHandler, -1, this);
        return true;
    }
    return quietEvent(type);
}

void ZUNodeBeatPos::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    // Read once, so the range check and the drawing below use the same beat even if the tick sets
    // another in between.
    const int32_t beat = currentBeat.load(std::memory_order_relaxed);
    if (beat >= 0 && beat < kBeats) {
        // The same distance is applied in the image and on screen, so each lamp lights with its
        // own part of the lit image. Beat 2 with lamps of 20 and an offset of 3 starts at 43. A
        // square node counts as vertical.
        const float u = static_cast<float>(beat) * elementWidth + static_cast<float>(firstElementOffset);
        if (width > height)
            mainTexture()->drawRect(onX + u, onY, elementWidth, height, posX + u, posY, kBlendAlpha, 1, 1, 0, 1, false);
        else
            mainTexture()->drawRect(onX, onY + u, width, elementWidth, posX, posY + u, kBlendAlpha, 1, 1, 0, 1, false);
    }
    ZUDrawNode::render(dt);
}

// ---- sequencer cells

ZUNodeSequencerPos::ZUNodeSequencerPos(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                                       int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {}

void ZUNodeSequencerPos::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (!list) return;
    // Cells default to squares as wide as the strip is thick.
    const float side = std::min(width, height);
    cellOffset = list->GetFloat("celloffset", 0);
    cellWidth = list->GetFloat("cellwidth", side);
    cellHeight = list->GetFloat("cellheight", side);
    cellCursorX = list->GetFloat("cellcursorx", 0);
    cellCursorY = list->GetFloat("cellcursory", 0);
    cellSelectedX = list->GetFloat("cellselectedx", cellCursorX);
    cellSelectedY = list->GetFloat("cellselectedy", cellCursorY);
    // The states hold 32 cells; no cells at all would leave no pitch to divide by.
    totalCells = std::clamp(list->GetInt("totalcells", 16), 1, kMaxCells);
    horizontal = width > height;
}

bool ZUNodeSequencerPos::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                       int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown) return false;
    if (type == kEventPress) {
        const float length = horizontal ? width : height;
        if (button == 0 && length > 0) {
            // The strip is divided evenly: 160 long with 16 cells has a pitch of 10, and 37 falls
            // in cell 3. Rounding down before the range check matters for points just before the
            // strip: -0.5 becomes -1 and is refused, where a plain cast would give cell 0.
            const double cell = std::floor((horizontal ? x : y) / (length / static_cast<float>(totalCells)));
            if (cell >= 0 && cell < totalCells) {
                const int index = static_cast<int>(cell);
                // Flipped before the call, so the handler finds the new state in cellStates.
                cellStates[index] = !cellStates[index];
                callIf(cellHandler, index, this);
            }
        }
        return true;
    }
    if (type == kEventRelease) {
        if (button == 0) callIf(releaseHandler, -1, this);
        return true;
    }
    return quietEvent(type);
}

void ZUNodeSequencerPos::render(double dt) {
    if (!shown || !mainTexture()) return;
    const float pitch = (horizontal ? width : height) / static_cast<float>(totalCells);
    auto drawCell = [&](int i, float spriteX, float spriteY) {
        // The offset shifts the sprites along the strip but plays no part in finding the clicked
        // cell.
        const float along = static_cast<float>(i) * pitch + cellOffset;
        mainTexture()->drawRect(spriteX, spriteY, cellWidth, cellHeight, posX + (horizontal ? along : 0),
                                posY + (horizontal ? 0 : along), kBlendAlpha, 1, 1, 0, 1, false);
    };
    for (int i = 0; i < totalCells; ++i)
        if (cellStates[i]) drawCell(i, cellSelectedX, cellSelectedY);
    // Drawn after the selected cells, so the cursor stays visible on a cell that is on.
    if (currentCell >= 0 && currentCell < totalCells) drawCell(currentCell, cellCursorX, cellCursorY);
    ZUDrawNode::render(dt);
}
