/*
 * Draws the skin in layers: the node tree first, then the optional outlines, then the hint node,
 * so that later layers cover earlier ones. The pixel frames stay in memory as the source from
 * which textures can be rebuilt. Two flags steer this: stale says that the textures belong to an
 * older image, and texturesWanted that new ones may be made. render acts on both before it draws a
 * node.
 */
#include "ZUSkinRenderer.h"

#include "ZUDrawNode.h"
#include "ZUGLUtils.h"
#include "ZULogging.h"
#include "ZUNodeManager.h"
#include "ZUTexture.h"

#include <GL/glew.h>

namespace {
// The line batch of the outlines: fixed-pipeline lines in skin pixels x scale.
void drawLines(const std::vector<float>& lines, float width, float scale, const float colour[4]) {
    if (lines.empty()) return;
    // An active shader would take over these fixed-pipeline vertices, and texturing would tint the
    // lines. White and texturing are put back below for the sprites that follow.
    glUseProgram(0);
    glDisable(GL_TEXTURE_2D);
    glLineWidth(width);
    glColor4f(colour[0], colour[1], colour[2], colour[3]);
    glBegin(GL_LINES);
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        glVertex2f(lines[i] * scale, lines[i + 1] * scale);
    glEnd();
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}
}  // namespace

ZUSkinRenderer::~ZUSkinRenderer() {
    // Textures belong to the render thread's context, which releaseGraphics has freed by now;
    // only the pixel buffers are ours to free here.
    freeFrames();
}

void ZUSkinRenderer::freeFrames() {
    for (unsigned char* frame : frames)
        delete[] frame;
    frames.clear();
}

void ZUSkinRenderer::setSkinImage(unsigned char** newFrames, int frameCount, int newWidth, int newHeight,
                                  bool newHasAlpha) {
    // The old buffers go before the new pointers are stored, so a caller must not pass buffers
    // this object already holds. The array that carries the pointers stays the caller's.
    freeFrames();
    for (int i = 0; i < frameCount; ++i)
        frames.push_back(newFrames[i]);
    width = newWidth;
    height = newHeight;
    hasAlpha = newHasAlpha;
    stale = true;
}

void ZUSkinRenderer::deleteTextures() {
    // Nodes draw from this shared static pointer, so it is cleared before the texture behind it is
    // deleted. It is left alone when it points to a texture from elsewhere.
    if (!textures.empty() && ZUDrawNode::mainTexture == textures[0]) ZUDrawNode::mainTexture = nullptr;
    for (ZUTexture* texture : textures)
        delete texture;
    textures.clear();
}

void ZUSkinRenderer::releaseGraphics() {
    deleteTextures();
    // Without this flag makeTextures would refuse, and later passes would draw nothing.
    texturesWanted = true;
}

bool ZUSkinRenderer::makeTextures(float scale) {
    if (!texturesWanted || frames.empty()) return false;
    textures.resize(frames.size(), nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!textures[i]) {
            textures[i] = ZUTexture::createTextureWithDefaultDevice(false, scale);
            if (!textures[i]) return false;
            ZULOG("creating main texture (actual image size=%dx%d) alpha=%d, animation=%d", width, height,
                  hasAlpha ? 1 : 0, frames.size() > 1 ? 1 : 0);
        }
        textures[i]->initWithOrRefreshData(frames[i], width, height, hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR,
                                           false);
    }
    return true;
}

namespace {
// Skin pixels x scale over the whole current viewport, for the length of one pass.
class Projection2D {
public:
    Projection2D(int width, int height, float scale) { glEnable2D(true, width, height, scale); }
    // The destructor ends the projection on every way out of render, including the early return.
    ~Projection2D() { glDisable2D(); }
    Projection2D(const Projection2D&) = delete;
    Projection2D& operator=(const Projection2D&) = delete;
};
}  // namespace

void ZUSkinRenderer::render(ZUNodeManager& manager, double dt) {
    // Declared before the projection and so released after it: glDisable2D has run before another
    // thread gets the lock.
    ZUExclusiveLock lock(manager.getSkinLock());
    Projection2D projection(manager.skinWidth, manager.skinHeight, manager.getScale());
    if (stale) {
        deleteTextures();
        stale = false;
        texturesWanted = true;
    }
    if (textures.empty() || !textures[0]) {
        // texturesWanted drops only after success, so when the first texture cannot be created
        // this pass draws nothing and the next one tries again.
        if (!makeTextures(manager.getScale()) || textures.empty() || !textures[0]) return;
        texturesWanted = false;
    }
    ZUDrawNode::mainTexture = textures[0];

    ZUDrawNode* root = manager.getRootNode();
    if (root) root->render(dt);

    const float scale = manager.getScale();
    if (manager.highlightAllControls || manager.getLearnMode()) {
        std::vector<float> lines;
        // Learn mode outlines just the nodes that can learn, even when highlighting is also on;
        // highlighting alone outlines every node reached. Line width follows the scale, so an
        // outline stays one skin pixel wide.
        collectBorders(root, manager.getLearnMode(), false, manager, lines);
        drawLines(lines, scale, scale, kOutlineColour);
        if (ZUDrawNode* focused = manager.getLearnFocusedNode()) {
            lines.clear();
            // The focused node is outlined alone, without its children, and after the others so
            // that its colour lies on top.
            collectBorders(focused, false, true, manager, lines);
            drawLines(lines, scale, scale, kLearnFocusColour);
        }
    }
    if (hintNode) hintNode->render(dt);
}

void ZUSkinRenderer::collectBorders(ZUDrawNode* node, bool learnOnly, bool notRecursive, const ZUNodeManager& manager,
                                    std::vector<float>& lines) {
    // A hidden node ends its whole branch, so shown children of a hidden parent get no outline.
    if (!node || !node->shown) return;
    bool drawn = true;
    if (learnOnly && !node->getCanUseLearn()) {
        // Groups and the root pass the question on to their children.
        if (node->nodeType != kTagGroup && node != manager.getRootNode()) return;
        drawn = false;
    }
    if (drawn) {
        const float x = node->posX, y = node->posY, w = node->width, h = node->height;
        // Top, right, bottom and left edge. A node at 10,20 sized 30x5 gives (10,20)-(40,20),
        // (40,20)-(40,25), (10,25)-(40,25) and (10,20)-(10,25). No parent offset is added, so
        // positions must already be in skin coordinates.
        const float outline[16] = {x, y, x + w, y, x + w, y, x + w, y + h, x, y + h, x + w, y + h, x, y, x, y + h};
        lines.insert(lines.end(), outline, outline + 16);
    }
    if (notRecursive || !node->getChildren()) return;
    for (ZUDrawNode* child : *node->getChildren())
        collectBorders(child, learnOnly, false, manager, lines);
}
