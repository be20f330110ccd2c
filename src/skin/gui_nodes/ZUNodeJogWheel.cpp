/*
 * Shows a record that turns with the play position and turns drags on it into frame distances. The
 * tick stores the angle and the speed as separate atomic values: render draws with the angle, and
 * the drag code needs the speed to convert degrees into seconds. Cover pictures go through cover_,
 * which is asked for a pixel size derived from the node and the scale; the render pass collects
 * the finished picture, loads it into a texture this class owns and draws it beneath the wheel.
 */
#include "skin/gui_nodes/ZUNodeJogWheel.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kFullTurn = 360;
constexpr float kMinimumCoverPoints = 64;

// The turns of a record at a position: 33 1/3 or rpm turns a minute.
double turnsAt(double seconds, int rpm) {
    // 1.8 seconds at 33 1/3 rpm are 0.03 minutes, times 100 / 3, exactly one turn; the fraction is
    // spelled out because an integer rpm cannot hold it.
    return rpm == ZUNodeJogWheel::kRpm33 ? seconds / 60 * 100 / 3 : seconds / 60 * rpm;
}

// The next multiple of step above a side of at least 64 points, in pixels.
int coverSide(float side, float scale) {
    const int m = std::max(static_cast<int>(side * scale), static_cast<int>(kMinimumCoverPoints * scale));
    // A scale below one half would make a step of 0: the step is at least 4 pixels.
    const int step = std::max(4, 4 * static_cast<int>(std::lrintf(scale)));
    // A size already on a multiple still grows by a whole step: side 100 at scale 2 is 200 pixels,
    // the step is 8, and the result is 208.
    return m + step - m % step;
}
}  // namespace

ZUNodeJogWheel::ZUNodeJogWheel(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

ZUNodeJogWheel::~ZUNodeJogWheel() {
    delete coverTexture;
}

void ZUNodeJogWheel::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (!list) return;
    positions = list->GetInt("positions", -1);
    wheelX = list->GetFloat("transparentwheelx", upX);
    wheelY = list->GetFloat("transparentwheely", upY);
    defaultImageX = list->GetFloat("defimgx", -1);
    defaultImageY = list->GetFloat("defimgy", -1);
    showArtwork = list->GetBool("showartwork", false);
    spinArtwork = list->GetBool("spinartwork", false);
    clipArtwork = list->GetBool("clipartwork", false);
    clipSize = list->GetFloat("clipartworksize", 1);
    if (cover_->active()) requestArtworkImage(cover_->path());  // decoded again for the new size
    // The clip circle depends on the node's size, so it has to be painted again.
    clipRedraw = true;
}

void ZUNodeJogWheel::updatePos(double seconds, int newRpm) {
    const double turns = turnsAt(seconds, newRpm);
    // Leaves the part of the last turn: 2.25 turns give 2.25 - 2, or 90 degrees, and -0.25 turns
    // give 270, so positions before the start work as well. A whole number of turns lies on a
    // rounding tie and may give 360 instead of 0, which is the same direction.
    double turned = (turns - std::lrint(turns - 0.5)) * kFullTurn;
    if (positions >= 2) {
        const double snap = kFullTurn / positions;
        turned = std::floor(turned / snap) * snap;
    }
    angle.store(turned, std::memory_order_relaxed);
    rpm.store(newRpm, std::memory_order_relaxed);
}

void ZUNodeJogWheel::coverPixelSize(int& w, int& h) const {
    w = coverSide(width, scale);
    h = coverSide(height, scale);
}

void ZUNodeJogWheel::requestArtworkImage(const ZUString& path) {
    int w = 0, h = 0;
    coverPixelSize(w, h);
    cover_->request(path, w, h);
}

void ZUNodeJogWheel::setArtworkImage(const ZUString& path) {
    int w = 0, h = 0;
    coverPixelSize(w, h);
    cover_->readNow(path, w, h);
}

void ZUNodeJogWheel::clearArtworkImage() {
    cover_->clear();
}

void ZUNodeJogWheel::destroyTexture() {
    delete coverTexture;
    // Must be null afterwards: coverUpkeep creates a texture when it finds none, and the
    // destructor deletes whatever is left here.
    coverTexture = nullptr;
    cover_->setInactive();
    cover_->drop();
    ZUDrawNode::destroyTexture();
}

void ZUNodeJogWheel::coverUpkeep() {
    // Taken before the check, so a picture that arrives after the cover was cleared is collected
    // and freed on return rather than shown. Without a new picture the existing texture stays as
    // it is.
    std::unique_ptr<ZUCoverPicture> picture = cover_->take();
    if (!cover_->active()) {
        delete coverTexture;
        coverTexture = nullptr;
        return;
    }
    if (!picture) return;
    if (!coverTexture) coverTexture = ZUTexture::createTextureWithDefaultDevice(false, scale);
    if (coverTexture)
        coverTexture->initWithOrRefreshData(picture->pixels, picture->width, picture->height,
                                            picture->hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false);
}

void ZUNodeJogWheel::drawCover(double coverAngle) {
    const float a = static_cast<float>(coverAngle);
    const bool masked = maskX > -1 && maskY > -1;
    // The order decides which outline wins: the clip circle comes before the skin's mask, and the
    // default image appears just while there is no cover texture.
    if (coverTexture && clipArtwork) {
        createDrawContext(static_cast<int>(width), static_cast<int>(height));
        // The circle is a mask that does not depend on the angle, so it is painted once and reused
        // while the cover turns.
        if (drawContext && (clipRedraw || graphicsLost)) {
            clipRedraw = false;
            drawContext->clear();
            drawContext->setFillColor(1, 1, 1, 1);
            drawContext->drawFilledCircle(width / 2, height / 2, std::max(width, height) / 2);
            updateTextureFromDrawContext();
        }
        if (texture)
            coverTexture->drawRectInRectWithMask(0, 0, width, height, posX, posY, texture, 0, 0, nullptr, 0, 0,
                                                 clipSize, clipSize, a);
    } else if (coverTexture && masked) {
        coverTexture->drawRectInRectWithMask(0, 0, width, height, posX, posY, mainTexture(), maskX, maskY, nullptr, 0,
                                             0, 1, 1, a);
    } else if (coverTexture) {
        coverTexture->drawRect(0, 0, width, height, posX, posY, kBlendAlpha, 1, 1, a, 1, false);
    } else if (defaultImageX > -1 && defaultImageY > -1) {
        mainTexture()->drawRect(defaultImageX, defaultImageY, width, height, posX, posY, kBlendAlpha, 1, 1, a, 1,
                                false);
    }
}

void ZUNodeJogWheel::render(double dt) {
    if (!shown || !mainTexture()) return;
    coverUpkeep();
    // Read once: the tick sets it while the pass draws.
    const double turned = angle.load(std::memory_order_relaxed);
    // The cover goes first because the wheel image is drawn over it.
    if (showArtwork) drawCover(spinArtwork ? turned : 0);
    const float a = static_cast<float>(turned);
    if (maskX > -1 && maskY > -1)
        mainTexture()->drawRectInRectWithMask(wheelX, wheelY, width, height, posX, posY, mainTexture(), maskX, maskY,
                                              nullptr, 0, 0, 1, 1, a);
    else
        mainTexture()->drawRect(wheelX, wheelY, width, height, posX, posY, kBlendAlpha, 1, 1, a, 1, false);
    ZUDrawNode::render(dt);
}

// With y pointing down atan2 grows clockwise; subtracting from 360 makes the angle grow
// counterclockwise. A point straight below the centre has 90 and returns 270, one straight to the
// right returns 360.
double ZUNodeJogWheel::pointAngle(float x, float y) const {
    double degrees = std::atan2(y - height / 2, x - width / 2) * 180 / M_PI;
    if (degrees < 0) degrees += kFullTurn;
    return kFullTurn - degrees;
}

bool ZUNodeJogWheel::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                   int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown) return false;
    switch (type) {
        case kEventPress:
            if (button == 0) {
                // The first move is measured from here; without it the drag would start with a
                // jump from the end of the previous one.
                lastDragAngle = pointAngle(x, y);
                if (pressHandler) pressHandler(-1, handlerParam, this->deck, this);
            }
            return true;
        case kEventRelease:
            if (button == 0 && releaseHandler) releaseHandler(-1, handlerParam, this->deck, this);
            return true;
        case kEventMove: {
            if (!pressed[0]) return false;
            const double a = pointAngle(x, y);
            // Old minus new makes a clockwise drag positive. Crossing three o'clock needs the
            // correction below: from 10 to 350 is -340, which becomes 20 degrees forward. The
            // shorter way round is assumed, so more than half a turn between two moves counts as
            // going backwards.
            double delta = lastDragAngle - a;
            if (delta > kFullTurn / 2) delta -= kFullTurn;
            if (delta < -kFullTurn / 2) delta += kFullTurn;
            lastDragAngle = a;
            // One full turn is 1.8 s at 33 1/3 rpm and 60 / rpm seconds otherwise.
            double seconds = delta / 6;
            const int turning = rpm.load(std::memory_order_relaxed);
            seconds = turning == kRpm33 ? seconds * 3 / 100 : (turning != 0 ? seconds / turning : 0);
            if (moveHandler)
                moveHandler(static_cast<int>(std::lrint(seconds * kFramesPerSecond)), static_cast<int>(x),
                            static_cast<int>(y), button, handlerParam, this->deck, this);
            return true;
        }
        case kEventDoubleClick:
        case kEventEnter:
        case kEventLeave:
            return true;
        default:
            return false;
    }
}
