#pragma once
// The wiring's rows and what applies them: which handler goes into which slot of the node of
// an action, and the node's fixed parameter. Shared by the wiring group files only.

#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"

#include <array>
#include <set>
#include <utility>

class ZUNodeButton;
class ZUNodeDropDown;
class ZUNodeText;

namespace wiring {

enum class Slot {
    None,
    Press,
    Release,
    RightPress,
    RightRelease,
    DoubleClick,
    Change,
    Commit,
    Selection,
    TextEvent,
    Focus,
    Key,
    PressAt,
    ReleaseAt,
    MoveAt,
    // The track tables' and the browser's own slots.
    ColumnMenu,
    ListKey,
    ListMenu,
    BrowserMenu,
    ListChanged,
};

// A key the track tables and the browser pass on; true when it was taken.
using ZUListKeyHandler = ZUNodePlaylist::KeyHandler;

struct SlotHandler {
    Slot slot = Slot::None;
    ZUNodeHandler handler = nullptr;
    ZUSliderChangeHandler change = nullptr;
    ZUPositionHandler position = nullptr;
    ZUNodeKeyHandler key = nullptr;
    ZUListKeyHandler listKey = nullptr;
    ZUNodePlaylist::MenuCommandHandler listMenu = nullptr;
    ZUNodeBrowser::MenuHandler browserMenu = nullptr;
};

constexpr SlotHandler press(ZUNodeHandler h) {
    return {Slot::Press, h};
}
constexpr SlotHandler release(ZUNodeHandler h) {
    return {Slot::Release, h};
}
constexpr SlotHandler rightPress(ZUNodeHandler h) {
    return {Slot::RightPress, h};
}
constexpr SlotHandler rightRelease(ZUNodeHandler h) {
    return {Slot::RightRelease, h};
}
constexpr SlotHandler doubleClick(ZUNodeHandler h) {
    return {Slot::DoubleClick, h};
}
constexpr SlotHandler commit(ZUNodeHandler h) {
    return {Slot::Commit, h};
}
constexpr SlotHandler selection(ZUNodeHandler h) {
    return {Slot::Selection, h};
}
constexpr SlotHandler textEvent(ZUNodeHandler h) {
    return {Slot::TextEvent, h};
}
constexpr SlotHandler focus(ZUNodeHandler h) {
    return {Slot::Focus, h};
}
constexpr SlotHandler key(ZUNodeKeyHandler h) {
    return {Slot::Key, nullptr, nullptr, nullptr, h};
}
// Track tables: the column menu (the column-order dialog), the keys a table leaves, the context
// menu's commands. The browser: its keys, its menu's commands, the list it shows changed.
constexpr SlotHandler columnMenu(ZUNodeHandler h) {
    return {Slot::ColumnMenu, h};
}
constexpr SlotHandler listKey(ZUListKeyHandler h) {
    SlotHandler s{Slot::ListKey};
    s.listKey = h;
    return s;
}
constexpr SlotHandler listMenu(ZUNodePlaylist::MenuCommandHandler h) {
    SlotHandler s{Slot::ListMenu};
    s.listMenu = h;
    return s;
}
constexpr SlotHandler browserMenu(ZUNodeBrowser::MenuHandler h) {
    SlotHandler s{Slot::BrowserMenu};
    s.browserMenu = h;
    return s;
}
constexpr SlotHandler listChanged(ZUNodeHandler h) {
    return {Slot::ListChanged, h};
}
constexpr SlotHandler pressAt(ZUPositionHandler h) {
    return {Slot::PressAt, nullptr, nullptr, h};
}
constexpr SlotHandler releaseAt(ZUPositionHandler h) {
    return {Slot::ReleaseAt, nullptr, nullptr, h};
}
constexpr SlotHandler moveAt(ZUPositionHandler h) {
    return {Slot::MoveAt, nullptr, nullptr, h};
}

// The slider reports a cursor offset that the handlers do not take.
template <ZUNodeHandler H>
void sliderChange(int value, int param, int deck, ZUDrawNode* node, float) {
    H(value, param, deck, node);
}
template <ZUNodeHandler H>
constexpr SlotHandler change() {
    return {Slot::Change, nullptr, &sliderChange<H>};
}

constexpr int kNoParam = -1;

// A family of consecutive actions wired alike: action i of the family gets param + i x step,
// or param << i when doubling.
struct Row {
    const char* action;
    int count;
    int param;
    int step;
    std::array<SlotHandler, 6> slots;
    bool doubling = false;
};

// One action, its parameter left as it is.
constexpr Row one(const char* action, std::array<SlotHandler, 6> slots) {
    return {action, 1, kNoParam, 0, slots};
}

// The node manager the wiring works on; null before the main window exists.
ZUNodeManager* manager();
ZUDrawNode* node(const char* action, int deck);
// Applies rows to the nodes of deck (-1 for global rows). A row that does not fit its node's
// class, or names a slot without a handler, is logged and skipped.
void applyRow(const Row& row, int deck);
// The (action index, deck) of every node a row gave at least one handler.
std::set<std::pair<int, int>>& wiredControls();
template <size_t N>
void apply(const Row (&rows)[N], int deck) {
    for (const Row& row : rows)
        applyRow(row, deck);
}

// The nodes by class; null when the node is missing or of another class.
ZUNodeButton* button(const char* action, int deck);
ZUNodeText* text(const char* action, int deck);
ZUNodeSliderKnob* slider(const char* action, int deck);
ZUNodeDropDown* dropDown(const char* action, int deck);

// Set-up steps; each does nothing when the node is missing.
// Makes an on/off control a switch whatever the skin says: a node the skin does not place is
// pressed by a key or a controller alone, and only a switch turns over on a press (its
// handlers take the state). A skin that places the node sets it again.
void switchMode(const char* action, int deck);
void range(const char* action, int deck, int min, int max);
void rangeAndPosition(const char* action, int deck, int min, int max, int position);
void position(const char* action, int deck, int value);
void caption(const char* action, int deck, const ZUString& text);
void switched(const char* action, int deck, bool on, bool callHandlers);
void dropHandler(const char* action, int deck);

}  // namespace wiring
