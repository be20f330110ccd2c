/*
 * Draws a caption on a canvas and opens a popup menu when the left button is released. A choice
 * comes back through the menu's callback into setSelected, which calls the handlers around the
 * change and sets the caption from the item's text. setCaption keeps the shared caption under the
 * lock and passes it on to drawnCaption, directly on the drawing thread and otherwise as a posted
 * update that arrives in applyDrawnUpdate. Skin attributes take two steps: readAttributes fills a
 * separate object, and applyAttributes copies it into the node.
 */
#include "skin/gui_nodes/ZUNodeDropDown.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>

namespace {

constexpr float kDefaultFontSize = 12;

}  // namespace

ZUNodeDropDown::ZUNodeDropDown(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam),
      menu(new ZUMenu(manager, parent, scale, nodeId, deck, handlerParam)) {
    // The node goes along as user data, which is how the static callback finds its way back to
    // setSelected.
    menu->setCallback(menuCallbackFunctionForDropDown, this);
}

ZUNodeDropDown::~ZUNodeDropDown() {
    delete menu;
}

struct ZUNodeDropDown::Attributes : ZUNodeAttributes, ZUDropDownAttributes {
    ZUString caption;
};

void ZUNodeDropDown::refreshCoordinates(CZUParameterList* list) {
    if (list) applyAttributes(*readAttributes(*list));
}

std::unique_ptr<ZUNodeAttributes> ZUNodeDropDown::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    // A negative offset counts as 0: -5 in the skin starts the text at the canvas edge.
    read->fontOffsetX = std::max(0, list.GetInt("fontoffsetx", 0));
    read->fontOffsetY = std::max(0, list.GetInt("fontoffsety", 0));
    read->transparent = list.GetBool("transparent", false);
    read->hideCaption = list.GetBool("dontshowcaption", false);
    ZUColorFloat black{0, 0, 0, 1};
    read->backColor = list.GetColorFloat("backcolor", &black);
    read->fontColor = list.GetColorFloat("fontcolor", &black);
    read->fontName = list.GetStr("fontname", ZUString("Arial"));
    read->fontSize = list.GetFloat("fontsize", kDefaultFontSize);
    read->align = list.GetTextAlign("fontalign", textAlignUnknown);
    read->style = list.GetTextStyle("fontstyle", static_cast<textStyle>(-1));
    read->caption = list.GetStr("caption", ZUString(""));
    return read;
}

void ZUNodeDropDown::applyAttributes(const ZUNodeAttributes& base) {
    ZUDrawNode::applyAttributes(base);
    const auto& read = static_cast<const Attributes&>(base);
    // Copies just the ZUDropDownAttributes part of what was read; the caption is left out because
    // it may have to give way to a chosen item.
    static_cast<ZUDropDownAttributes&>(*this) = read;
    // The skin's caption stands for "nothing chosen": a skin loaded over a chosen item (a skin
    // switch) keeps showing that item.
    const int chosenIndex = selected.load();
    // clearItems leaves selected as it was, so a non-negative index is not enough: with selected
    // at 3 and no items left, 3 < 0 fails and the skin's caption is taken.
    const bool chosen = chosenIndex >= 0 && chosenIndex < itemCount.load();
    if (!read.caption.isEmpty() && !chosen) setCaption(read.caption);
    redraw = true;
}

void ZUNodeDropDown::setCaption(const ZUString& text) {
    // Posted under the lock too, so that two threads' captions reach the drawing in the order
    // they were set.
    ZUMutexLock hold(captionMutex);
    if (text == caption) return;
    caption = text;
    if (drawsOnThisThread())
        showCaption(text);
    else
        postDrawnUpdate(kUpdateCaption, 0, &text);
}

ZUString ZUNodeDropDown::getCaption() const {
    ZUMutexLock hold(captionMutex);
    return caption;
}

void ZUNodeDropDown::showCaption(const ZUString& text) {
    drawnCaption = text;
    redraw = true;
}

void ZUNodeDropDown::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateCaption)
        showCaption(text);
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

void ZUNodeDropDown::addItem(const ZUString& text) {
    menu->addItem(text, nullptr, false);
    itemCount = menu->getCount();
}

void ZUNodeDropDown::clearItems() {
    menu->clearItems();
    itemCount = 0;
}

void ZUNodeDropDown::setSelected(int index, bool notify) {
    // -1 is refused too, so a selection cannot be taken back through here.
    if (index < 0 || index >= itemCount) return;
    if (notify && beforeSelectionHandler) beforeSelectionHandler(selected.load(), handlerParam, deck, this);
    // Stored between the two handlers, so the first still reads the old index from getSelected,
    // and the second reads the new index and the new caption.
    selected.store(index);
    setCaption(menu->getItem(index));
    if (notify && afterSelectionHandler) afterSelectionHandler(index, handlerParam, deck, this);
}

void ZUNodeDropDown::triggerSelection() {
    menu->showMenu(posX, posY);
}

void ZUNodeDropDown::menuCallbackFunctionForDropDown(void* userData, int index, void*) {
    if (userData) static_cast<ZUNodeDropDown*>(userData)->setSelected(index, true);
}

bool ZUNodeDropDown::executeAction(int type, int, float, float, int button, int, int, int, int, int, wchar_t, int) {
    if (type == kEventRelease && button == 0) triggerSelection();
    // Takes every event type numbered from press to move, so a right click is consumed although
    // only the left button opens the menu.
    return type >= kEventPress && type <= kEventMove;
}

void ZUNodeDropDown::render(double dt) {
    if (!shown || !mainTexture()) return;
    if ((redraw || graphicsLost) && !hideCaption) {
        createDrawContext(-1, -1);
        if (drawContext) {
            drawContext->clear();
            if (!transparent) {
                drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
                drawContext->drawFilledRect(-1, -1, canvasWidth + 1, canvasHeight + 1, 0);
                drawContext->fill();
            }
            drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
            // The offsets move the text and shrink its box alike: a canvas 100 wide with an offset
            // of 4 leaves 96 for the text.
            drawContext->drawText(fontOffsetX, fontOffsetY, drawnCaption, fontName, fontSize, style, align,
                                  canvasWidth - fontOffsetX, canvasHeight - fontOffsetY);
            updateTextureFromDrawContext();
        }
        redraw = false;
    }
    // The canvas is premultiplied: blended as straight alpha, a transparent list's caption greys at its edges.
    if (texture && !hideCaption)
        texture->drawRect(0, 0, canvasWidth, canvasHeight, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
    ZUDrawNode::render(dt);
}
