#pragma once
// The skin's drop-down list (tag "dropdownlist"): a caption that opens a popup menu of items
// on a left click. The application fills the items and reacts to choices through the two
// selection handlers.
//
// Threads: events and items on the main thread; a selection, and so the caption, also from
// handlers in the tick. The caption is one value under its own lock; render on the render
// thread draws its own copy of it, which a caption set on another thread reaches through the
// node manager's update list.

#include "base/common/ZUMutex.h"
#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui_nodes/ZUMenu.h"

#include <atomic>

// What the skin gives a drop-down list beyond every node's attributes. A skin load reads it
// with the skin lock free and its swap assigns it whole.
struct ZUDropDownAttributes {
    int fontOffsetX = 0;
    int fontOffsetY = 0;
    bool transparent = false;
    bool hideCaption = false;
    ZUColorFloat backColor{0, 0, 0, 1};
    ZUColorFloat fontColor{0, 0, 0, 1};
    ZUString fontName{"Arial"};
    float fontSize = 12;
    textAlign align = textAlignUnknown;
    textStyle style = static_cast<textStyle>(-1);
};

// The list is its skin attributes: those fields are read by name across its code.
class ZUNodeDropDown : public ZUDrawNode, private ZUDropDownAttributes {
public:
    static constexpr int kTag = 7;

    ZUNodeDropDown(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    ~ZUNodeDropDown() override;

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    void setCaption(const ZUString& text) EXCLUDES(captionMutex);
    ZUString getCaption() const EXCLUDES(captionMutex);
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    void addItem(const ZUString& text);
    // The selection and the caption stay.
    void clearItems();
    // Ignored outside the items; with notify the handlers see the old and then the new index.
    void setSelected(int index, bool notify);
    int getSelected() const { return selected.load(std::memory_order_acquire); }
    int getTotalItems() const { return itemCount.load(std::memory_order_acquire); }
    void triggerSelection();
    ZUMenu* getMenu() const { return menu; }

    static void menuCallbackFunctionForDropDown(void* userData, int index, void* itemData);

    // ---- handler slots: (index, handler parameter, deck, node)
    ZUNodeHandler beforeSelectionHandler = nullptr;
    ZUNodeHandler afterSelectionHandler = nullptr;

private:
    ZUMenu* menu;
    // Items change on the main thread, a selection also in the tick: each read whole.
    std::atomic<int> itemCount{0};
    std::atomic<int> selected{-1};
    mutable ZUMutex captionMutex;
    ZUString caption GUARDED_BY(captionMutex);
    // Render thread.
    ZUString drawnCaption;
    bool redraw = false;

    void showCaption(const ZUString& text);

    // What readAttributes reads: the class's attributes and the skin's caption.
    struct Attributes;
};
