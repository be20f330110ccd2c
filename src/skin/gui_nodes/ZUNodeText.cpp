/*
 * Rasterises a caption into a texture and reuses it on each render, so text is measured and drawn
 * again only after captionChanged or graphicsLost. A new text passes through setCaption, directly
 * or as a posted update, into changeCaption, which raises the flag; applying attributes raises it
 * too. The next render rebuilds the canvas in one of three ways and, outside designer mode,
 * restarts the scroll from the new text width before moving the visible window by the frame's
 * time. A press reaches the same scroll state through grantScrollCycle.
 */
#include "skin/gui_nodes/ZUNodeText.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUNodeManager.h"

#include <algorithm>
#include <cmath>

namespace {
// Side given to a canvas whose text measures zero, such as an empty caption, so that it still has
// an area.
constexpr float kEmptyTextSide = 4;
const char* const kSampleText = "Text pt. test (normal)";
constexpr float kSampleFontSize = 24;
}  // namespace

ZUNodeText::ZUNodeText(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

// The caption sits outside ZUTextAttributes because applyAttributes assigns that part whole, and
// an empty caption must not replace the current one.
struct ZUNodeText::Attributes : ZUNodeAttributes, ZUTextAttributes {
    // Empty keeps the node's caption.
    ZUString caption;
};

void ZUNodeText::refreshCoordinates(CZUParameterList* list) {
    if (list) applyAttributes(*readAttributes(*list));
}

std::unique_ptr<ZUNodeAttributes> ZUNodeText::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    read->testAlign = list.GetBool("testalign", false) ? 1 : 0;
    read->transparent = list.GetBool("transparent", false) ? 1 : 0;
    read->multiLine = list.GetBool("multiline", false);
    read->backColor = list.GetColorFloat("backcolor", nullptr);
    read->fontColor = list.GetColorFloat("fontcolor", nullptr);
    read->fontName = list.GetStr("fontname", ZUString("Arial"));
    read->fontSize = list.GetFloat("fontsize", 12);
    read->fontAlign = list.GetTextAlign("fontalign", textAlignUnknown);
    read->fontStyle = list.GetTextStyle("fontstyle", textStylePlain);
    read->caption = list.GetStr("caption", ZUString(""));
    return read;
}

void ZUNodeText::applyAttributes(const ZUNodeAttributes& base) {
    ZUDrawNode::applyAttributes(base);
    // The cast is unchecked: base must come from this class's readAttributes.
    const auto& read = static_cast<const Attributes&>(base);
    static_cast<ZUTextAttributes&>(*this) = read;
    if (!read.caption.isEmpty()) setCaption(read.caption);
    // Set even when the caption is the same, since a new font, colour or alignment also needs a
    // fresh canvas and changeCaption ignores an equal text.
    captionChanged = true;
}

// Records the text for latestCaption first and releases the lock before posting or applying it.
// Without a manager the change is applied at once on the calling thread.
void ZUNodeText::setCaption(const ZUString& text) {
    {
        ZUMutexLock hold(latestMutex);
        latest = text;
    }
    if (manager && !manager->drawsOnThisThread()) {
        postDrawnUpdate(kUpdateCaption, 0, &text);
        return;
    }
    changeCaption(text);
}

ZUString ZUNodeText::latestCaption() const {
    ZUMutexLock hold(latestMutex);
    return latest;
}

void ZUNodeText::changeCaption(const ZUString& text) {
    // Compares with the caption being drawn, not with latest: setCaption has already stored the
    // new text there, so that comparison would drop the change.
    if (text == caption) return;
    caption = text;
    captionChanged = true;
}

// Acts on a line that has used up its cycles: with a maximum of 2 the count goes back to 1, which
// allows one more trip. Clearing the pause makes it start at once. Presses during a running cycle
// add nothing, so clicks don't pile up.
void ZUNodeText::grantScrollCycle() {
    if (scrolling && scrollCycles >= maxScrollCycles) {
        scrollCycles = maxScrollCycles - 1;
        pauseTimer = -1;
    }
}

void ZUNodeText::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateCaption)
        changeCaption(text);
    else if (kind == kUpdateScrollCycle)
        grantScrollCycle();
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

bool ZUNodeText::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                               int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // Unlike buttons, a disabled text node still reacts.
    switch (type) {
        case kEventPress:
            if (button != 0 && button != 1) return true;
            // The scroll state is the render thread's.
            if (manager && !manager->drawsOnThisThread())
                postDrawnUpdate(kUpdateScrollCycle, 0);
            else
                grantScrollCycle();
            // The handler runs here on the event's thread, even when the scroll grant above is
            // still waiting in the update list.
            call(button == 0 ? pressHandler : rightPressHandler);
            return true;
        case kEventRelease:
            if (button == 0 || button == 1) call(button == 0 ? releaseHandler : rightReleaseHandler);
            return true;
        case kEventDoubleClick:
        case kEventEnter:
        case kEventLeave:
        case kEventMove:
            return true;
        default:
            return false;
    }
}

// Reads textWidth and replaces drawX, so it has to follow the rebuild that sets both. A line wider
// than the node gives up its horizontal alignment and starts at the node's left edge; a text that
// fits keeps its place and stays still.
void ZUNodeText::restartScrolling() {
    scrolling = 0;
    scrollOffset = 0;
    scrollDirection = 1;
    scrollCycles = 0;
    pauseTimer = -1;
    if (textWidth > width) {
        drawX = posX;
        if (allowScrolling) scrolling = 1;
    }
}

// A pauseTimer of -1 means no rest is running. For a 160 wide text in a 100 wide node the far end
// is 60: at speed 50 the window gets there in 1.2 s, rests 1.1 s and returns in another 1.2 s.
void ZUNodeText::advanceScroll(double dt) {
    if (pauseTimer >= 0) {
        pauseTimer += static_cast<float>(dt);
        if (pauseTimer >= scrollPause) pauseTimer = -1;
    }
    if (!scrolling || scrollCycles >= maxScrollCycles || pauseTimer >= 0) return;
    scrollOffset += scrollDirection * scrollSpeed * static_cast<float>(dt);
    const float farEnd = textWidth - width;
    if (scrollOffset > farEnd) {
        scrollOffset = farEnd;
        scrollDirection = -1;
        pauseTimer = 0;
    } else if (scrollOffset < 0) {
        scrollOffset = 0;
        scrollDirection = 1;
        pauseTimer = 0;
        // Counted on return to the start, so one cycle is a trip out and back and the text comes
        // to rest showing its beginning.
        ++scrollCycles;
    }
}

void ZUNodeText::rebuildSample() {
    float sampleWidth = 0, sampleHeight = 0;
    ZUDrawContext::measureTextStatic(ZUString(kSampleText), ZUString("Arial"), kSampleFontSize, textStyleItalicBold,
                                     sampleWidth, sampleHeight, scale);
    // Several times the sample's own size, which leaves room to tell the alignments apart.
    createDrawContext(static_cast<int>(sampleWidth * 4), static_cast<int>(sampleHeight * 5));
    if (!drawContext) return;
    drawContext->clearToBlack();
    drawContext->setFillColor(1, 0, 0, 0.5f);
    drawContext->drawFilledRect(-1, -1, canvasWidth + 1, canvasHeight + 1, 0);
    drawContext->fill();
    drawContext->setFontColor(1, 0.5f, 0, 1);
    drawContext->drawText(0, 0, ZUString(kSampleText), ZUString("Arial"), kSampleFontSize, textStyleItalicBold,
                          textAlignUnknown, canvasWidth, canvasHeight);
    // Walks the enumerators by number, so the alignments from textAlignCenter to textAlignTopLeft
    // must stay consecutive.
    for (int align = textAlignCenter; align <= textAlignTopLeft; ++align)
        drawContext->drawText(0, 0, ZUString(kSampleText), ZUString("Arial"), kSampleFontSize, textStyleItalicBold,
                              static_cast<textAlign>(align), canvasWidth, canvasHeight);
    updateTextureFromDrawContext();
}

void ZUNodeText::rebuildMultiLine() {
    createDrawContext(static_cast<int>(width), static_cast<int>(height));
    drawX = posX;
    drawY = posY;
    // Wrapped text counts as exactly as wide as the node, which keeps restartScrolling from
    // starting a scroll.
    textWidth = width;
    textHeight = height;
    if (!drawContext) return;
    drawContext->clear();
    if (!transparent) {
        drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
        drawContext->drawFilledRect(-1, -1, canvasWidth + 1, canvasHeight + 1, 0);
        drawContext->fill();
    }
    drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
    drawContext->drawTextInRect(0, 0, width, height, caption, fontName, fontSize, fontStyle);
    updateTextureFromDrawContext();
}

void ZUNodeText::rebuildOneLine() {
    float measuredWidth = 0, measuredHeight = 0;
    ZUDrawContext::measureTextStatic(caption, fontName, fontSize, fontStyle, measuredWidth, measuredHeight, scale);
    if (measuredWidth <= 0) measuredWidth = kEmptyTextSide;
    if (measuredHeight <= 0) measuredHeight = kEmptyTextSide;
    // Rounded up because the canvas size is cut to whole numbers: a measured 41.2 gives 42, where
    // a plain cast would lose the last column.
    textWidth = std::ceil(measuredWidth);
    textHeight = std::ceil(measuredHeight);
    createDrawContext(static_cast<int>(textWidth), static_cast<int>(textHeight));
    if (drawContext) {
        if (transparent) {
            drawContext->clear();
        } else {
            drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
            drawContext->drawFilledRect(-0.5f, -0.5f, textWidth + 0.5f, textHeight + 0.5f, 0);
            drawContext->fill();
        }
        drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
        // Drawn without alignment, as the canvas fits the text; alignBoxInBox below places the
        // finished box within the node instead.
        drawContext->drawText(0, 0, caption, fontName, fontSize, fontStyle, textAlignUnknown, 0, 0);
        updateTextureFromDrawContext();
    }
    alignBoxInBox(fontAlign, width, height, textWidth, textHeight, drawX, drawY, posX, posY);
}

void ZUNodeText::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (testAlign) {
        if (captionChanged || graphicsLost) {
            captionChanged = false;
            rebuildSample();
        }
        if (drawContext && texture)
            texture->drawRect(0, 0, canvasWidth, canvasHeight, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
        ZUDrawNode::render(dt);
        return;
    }
    if (captionChanged || graphicsLost) {
        captionChanged = false;
        if (multiLine)
            rebuildMultiLine();
        else
            rebuildOneLine();
        // Also runs after lost graphics, so a scrolling line then begins again from its start with
        // its full number of cycles.
        restartScrolling();
    }
    if (texture) {
        advanceScroll(dt);
        const float visibleWidth = std::min(width, textWidth);
        const float visibleHeight = std::min(height, textHeight);
        // A scrolling line keeps fractional positions so that slow movement stays smooth; a still
        // one is rounded to whole coordinates to keep its glyphs sharp.
        if (scrolling)
            texture->drawRect(scrollOffset, 0, visibleWidth, visibleHeight, drawX, drawY, kBlendPremultiplied, 1, 1, 0,
                              1, false);
        else
            texture->drawRect(std::round(scrollOffset), 0, visibleWidth, visibleHeight, std::round(drawX),
                              std::round(drawY), kBlendPremultiplied, 1, 1, 0, 1, false);
    }
    ZUDrawNode::render(dt);
}
