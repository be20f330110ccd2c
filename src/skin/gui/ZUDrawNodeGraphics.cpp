// The node's graphics: its canvas and texture, and the base render pass. Render thread.

#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUDrawNode.h"

void ZUDrawNode::releaseGraphics() {
    delete texture;
    texture = nullptr;
    delete drawContext;
    drawContext = nullptr;
}

void ZUDrawNode::setScale(float newScale, bool propagate) {
    scale = newScale;
    if (texture) texture->scale = newScale;
    if (!propagate || !children) return;
    for (ZUDrawNode* child : *children)
        if (child) child->setScale(newScale, false);
}

void ZUDrawNode::render(double dt) {
    graphicsLost = false;
    if (!shown || !children) return;
    for (ZUDrawNode* child : *children)
        if (child) child->render(dt);
}

void ZUDrawNode::destroyTexture() {
    delete texture;
    texture = nullptr;
    graphicsLost = true;
}

void ZUDrawNode::destroyTexturesOfTree() {
    destroyTexture();
    if (!children) return;
    for (ZUDrawNode* child : *children)
        if (child) child->destroyTexturesOfTree();
}

void ZUDrawNode::destroyAllGraphicsResources() {
    // Every descendant, not only the direct children: textures left for later would be freed
    // after the GL context that owns them is gone.
    destroyTexturesOfTree();
}

void ZUDrawNode::createDrawContext(int w, int h) {
    if (w < 0) w = static_cast<int>(width);
    if (h < 0) h = static_cast<int>(height);
    canvasWidth = w;
    canvasHeight = h;
    if (w <= 0 || h <= 0) {
        // A node without a size (no "width" or "height" in the skin) gets no canvas at all.
        delete drawContext;
        drawContext = nullptr;
        return;
    }
    if (drawContext && static_cast<int>(drawContext->pixelWidth / drawContext->scale) == w &&
        static_cast<int>(drawContext->pixelHeight / drawContext->scale) == h && drawContext->scale == scale)
        return;
    delete drawContext;
    drawContext = new ZUDrawContext(w, h, scale);
}

void ZUDrawNode::updateTextureFromDrawContext() {
    // A canvas that could not be made (too large for the drawing library) has no pixels to give.
    if (!drawContext || !drawContext->isValid()) return;
    if (!texture) texture = ZUTexture::createTextureWithDefaultDevice(true, scale);
    if (!texture) return;
    // The canvas's own pixel size: at a fractional scale, canvas size x scale truncated can be one
    // pixel short of the canvas's rounded size and would shear every row.
    texture->initWithOrRefreshData(drawContext->getDataAlwaysInRGBA(false), drawContext->pixelWidth,
                                   drawContext->pixelHeight, ZUPixelFormatBGRA, false);
}
