// The node manager's render pass: the skin image becomes the textures every node draws its
// sprites from, then the tree, the outlines of highlight and learn mode and the hint box are
// drawn over the canvas's viewport in skin pixels.
//
// Render thread only, with the skin canvas's context current. The pass holds the skin lock
// shared, as the tick does, so skin loading on the main thread never changes the tree or the
// image under it; neither waits for it. Every other thread (and the tick) posts what it changes
// in drawn state, so the drawn copies are the pass's alone. The textures of a replaced image
// are deleted by the next pass, on the thread that made them. The pass first applies the node
// changes posted since the last one.

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"

#include <GL/glew.h>

namespace {

// Lines in skin pixels (x1, y1, x2, y2 each) through the waveforms' shared line batch, which
// scales them; a batch that fills up is drawn and begun again, so no outline is lost.
void drawLines(const std::vector<float>& lines, float width, const float colour[4]) {
    if (lines.empty()) return;
    startDrawingBulkLines(width, colour[0], colour[1], colour[2], colour[3]);
    for (size_t i = 0; i + 3 < lines.size(); i += 4) {
        if (getBulkLineCount() == kBulkLinesMax) {
            finishDrawingBulkLines(nullptr, nullptr);
            startDrawingBulkLines(width, colour[0], colour[1], colour[2], colour[3]);
        }
        addBulkLine(lines[i], lines[i + 1], lines[i + 2], lines[i + 3]);
    }
    finishDrawingBulkLines(nullptr, nullptr);
    glColor4f(1, 1, 1, 1);
}

// Skin pixels x scale over the current viewport, for the length of one pass.
class Projection2D {
public:
    Projection2D(int width, int height, float scale) { glEnable2D(true, width, height, scale); }
    ~Projection2D() { glDisable2D(); }
    Projection2D(const Projection2D&) = delete;
    Projection2D& operator=(const Projection2D&) = delete;
};

void deleteTextures(std::vector<ZUTexture*>& textures, ZUTexture*& sheet) {
    if (!textures.empty() && sheet == textures[0]) sheet = nullptr;
    for (ZUTexture* texture : textures)
        delete texture;
    textures.clear();
}

}  // namespace

ZUNodeManager::ExclusiveHold::ExclusiveHold(ZUNodeManager* owner) : owner(owner) {
    owner->skinLock.enterExclusive();
}

ZUNodeManager::ExclusiveHold::~ExclusiveHold() {
    owner->skinLock.leaveExclusive();
    if (void (*wake)() = owner->skippedTickWake.exchange(nullptr)) wake();
}

bool ZUNodeManager::runTick(void (*tick)(float), float dt, void (*wakeWhenFree)()) {
    if (tryTick(tick, dt)) return true;
    if (!wakeWhenFree) return false;
    // Tried again after leaving the wake: a hold that ended between the two tries either finds
    // the wake (a spare run) or lets the second try in.
    skippedTickWake.store(wakeWhenFree);
    return tryTick(tick, dt);
}

bool ZUNodeManager::tryTick(void (*tick)(float), float dt) {
    ZUTryLock tree(skinLock);
    if (!tree.shared()) return false;
    TickScope scope;
    if (tick) tick(dt);
    return true;
}

bool ZUNodeManager::render(double dt) {
    ZUTryLock lock(skinLock);
    if (!lock.shared()) return false;
    renderThread.store(std::this_thread::get_id(), std::memory_order_release);
    // What the main thread changed since the last pass, before anything is drawn.
    applyNodeUpdates();
    if (texturesStale) {
        // Every texture we made goes, also when more than one image was loaded since the last
        // pass (the previous frame count then describes an image that never got textures).
        deleteTextures(skinTextures, mainTexture_);
        texturesStale = false;
        texturesWanted = true;
    }
    const bool freshTextures = skinTextures.empty() || !skinTextures[0];
    if (freshTextures) {
        if (!texturesWanted || skinImage.frameCount <= 0) return true;
        skinTextures.resize(skinImage.frameCount, nullptr);
        for (int i = 0; i < skinImage.frameCount; ++i) {
            if (!skinTextures[i]) {
                skinTextures[i] = ZUTexture::createTextureWithDefaultDevice(false, scale);
                if (!skinTextures[i]) break;
                ZULOG("creating main texture (actual image size=%dx%d) alpha=%d, animation=%d", skinImage.width,
                      skinImage.height, skinImage.hasAlpha ? 1 : 0, skinImage.frameCount > 1 ? 1 : 0);
            }
            // Decoded with red and blue exchanged for this device.
            skinTextures[i]->initWithOrRefreshData(skinImage.frames[i], skinImage.width, skinImage.height,
                                                   skinImage.hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false);
        }
        if (skinTextures.empty() || !skinTextures[0]) return true;
        texturesWanted = false;
    }
    mainTexture_ = skinTextures[0];

    updateWaveformScaleFactor(scale);
    Projection2D projection(skinWidth, skinHeight, scale);
    if (rootNode) rootNode->render(dt);
    // Each read once: the main thread and the tick change them while the pass draws.
    const bool learning = learnMode.load(std::memory_order_acquire);
    if (highlightAllControls || learning) {
        std::vector<float> lines;
        traverseBorderDraw(rootNode, learning, false, lines);
        drawLines(lines, scale, kOutlineColour);
        if (ZUDrawNode* focused = learnFocusedNode.load(std::memory_order_acquire)) {
            lines.clear();
            traverseBorderDraw(focused, false, true, lines);
            drawLines(lines, scale, kLearnFocusColour);
        }
    }
    if (hintNode) hintNode->render(dt);
    // A skin loaded (or its textures made again) is on the screen from this pass on.
    if (freshTextures) ZULOG("skin drawn with its new textures");
    return true;
}

void ZUNodeManager::destroyAllGraphicsResources() {
    ExclusiveHold lock(this);
    deleteTextures(skinTextures, mainTexture_);
    texturesWanted = true;
    if (rootNode) rootNode->destroyAllGraphicsResources();
    if (hintNode) hintNode->destroyAllGraphicsResources();
    // Standard nodes the current skin does not place still hold what an earlier skin drew.
    for (int i = 0; i < kNodeTableSize; ++i)
        if (nodes[i] && !nodes[i]->parent) nodes[i]->destroyAllGraphicsResources();
}

void ZUNodeManager::traverseBorderDraw(ZUDrawNode* node, bool learnOnly, bool notRecursive,
                                       std::vector<float>& lines) const {
    if (!node || !node->shown) return;
    bool drawn = true;
    if (learnOnly && !node->getCanUseLearn()) {
        // Groups and the root pass the question on to their children.
        if (node->nodeType != kTagGroup && node != rootNode) return;
        drawn = false;
    }
    if (drawn) {
        const float x = node->posX, y = node->posY, w = node->width, h = node->height;
        const float outline[16] = {x, y, x + w, y, x + w, y, x + w, y + h, x, y + h, x + w, y + h, x, y, x, y + h};
        lines.insert(lines.end(), outline, outline + 16);
    }
    if (notRecursive || !node->getChildren()) return;
    for (ZUDrawNode* child : *node->getChildren())
        traverseBorderDraw(child, learnOnly, false, lines);
}
