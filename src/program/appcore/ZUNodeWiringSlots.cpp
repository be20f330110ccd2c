// Where each node class keeps the slots the wiring fills, and the set-up steps on nodes.

#include "base/common/ZULogging.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/handlers/ZULoadHandlers.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/gui_nodes/ZUNodeVideo.h"
#include "skin/gui_nodes/ZUNodeXYPad.h"

namespace wiring {

namespace {

// The four mouse-button slots of the classes that have them, by the class's own names.
template <class T>
ZUNodeHandler* buttonSlot(T* n, Slot slot) {
    // Hands out the address of the member, so install can write the handler through it. Slots
    // these classes lack, such as DoubleClick or Commit, give null, which applyRow ends up
    // logging.
    switch (slot) {
        case Slot::Press:
            return &n->pressHandler;
        case Slot::Release:
            return &n->releaseHandler;
        case Slot::RightPress:
            return &n->rightPressHandler;
        case Slot::RightRelease:
            return &n->rightReleaseHandler;
        default:
            return nullptr;
    }
}

// The slider's Change slot is missing here on purpose: its handler has another type, so install
// fills it itself.
ZUNodeHandler* sliderSlot(ZUNodeSliderKnob* n, Slot slot) {
    switch (slot) {
        case Slot::Press:
            return &n->leftPressHandler;
        case Slot::Release:
            return &n->leftReleaseHandler;
        case Slot::RightPress:
            return &n->rightPressHandler;
        case Slot::RightRelease:
            return &n->rightReleaseHandler;
        case Slot::DoubleClick:
            return &n->doubleClickHandler;
        case Slot::Commit:
            return &n->commitHandler;
        default:
            return nullptr;
    }
}

// The first cast that succeeds settles the matter, and a class without the asked slot gives null
// at once instead of trying the later ones. If one listed class ever derives from another, the
// derived one has to be tested first. Only slots that take the common ZUNodeHandler belong here.
ZUNodeHandler* handlerSlot(ZUDrawNode* n, Slot slot) {
    if (auto* b = dynamic_cast<ZUNodeButton*>(n)) return buttonSlot(b, slot);
    if (auto* t = dynamic_cast<ZUNodeText*>(n)) return buttonSlot(t, slot);
    if (auto* s = dynamic_cast<ZUNodeSliderKnob*>(n)) return sliderSlot(s, slot);
    if (auto* d = dynamic_cast<ZUNodeDropDown*>(n))
        return slot == Slot::Selection ? &d->afterSelectionHandler : nullptr;
    if (auto* e = dynamic_cast<ZUNodeEditText*>(n)) return slot == Slot::TextEvent ? &e->textEventHandler : nullptr;
    if (auto* sd = dynamic_cast<ZUNodeSoundDisplay*>(n))
        return slot == Slot::Release ? &sd->leftReleaseHandler : nullptr;
    // The wheel's move is absent because it reports a position; positionSlot has it.
    if (auto* w = dynamic_cast<ZUNodeJogWheel*>(n)) {
        if (slot == Slot::Press) return &w->pressHandler;
        if (slot == Slot::Release) return &w->releaseHandler;
        return nullptr;
    }
    if (auto* p = dynamic_cast<ZUNodePlayLive*>(n)) return slot == Slot::Press ? &p->leftPressHandler : nullptr;
    if (auto* v = dynamic_cast<ZUNodeVideo*>(n)) return slot == Slot::Release ? &v->leftReleaseHandler : nullptr;
    if (auto* r = dynamic_cast<ZUNodeRoundedProgress*>(n)) return slot == Slot::Press ? &r->pressHandler : nullptr;
    // A table's key and context menu slots take other handler types and are filled by
    // installListSlot.
    if (auto* list = dynamic_cast<ZUNodePlaylist*>(n)) {
        if (slot == Slot::Focus) return &list->focusHandler;
        if (slot == Slot::DoubleClick) return &list->doubleClickHandler;
        if (slot == Slot::ColumnMenu) return &list->changeColumnOrderHandler;
        return nullptr;
    }
    if (auto* browser = dynamic_cast<ZUNodeBrowser*>(n)) {
        if (slot == Slot::Focus) return &browser->focusHandler;
        if (slot == Slot::ListChanged) return &browser->listChangedHandler;
        return nullptr;
    }
    return nullptr;
}

// The slots whose handlers take other arguments than the common four.
bool installListSlot(ZUDrawNode* n, const SlotHandler& s) {
    // Both casts are made up front because ListKey fits either class. The result tells whether the
    // node had the slot, not whether the handler was set to something.
    auto* list = dynamic_cast<ZUNodePlaylist*>(n);
    auto* browser = dynamic_cast<ZUNodeBrowser*>(n);
    switch (s.slot) {
        case Slot::ListKey:
            if (list) list->keyHandler = s.listKey;
            if (browser) browser->keyHandler = s.listKey;
            return list || browser;
        case Slot::ListMenu:
            if (list) list->contextMenuHandler = s.listMenu;
            return list != nullptr;
        case Slot::BrowserMenu:
            if (browser) browser->menuHandler = s.browserMenu;
            return browser != nullptr;
        default:
            return false;
    }
}

// Sound display, jog wheel and XY pad are the classes with position handlers. They differ in what
// they offer: the wheel has just MoveAt, its press and release being plain handlers, and the sound
// display has no ReleaseAt.
ZUPositionHandler* positionSlot(ZUDrawNode* n, Slot slot) {
    if (auto* sd = dynamic_cast<ZUNodeSoundDisplay*>(n)) {
        if (slot == Slot::PressAt) return &sd->pressWithPositionHandler;
        if (slot == Slot::MoveAt) return &sd->moveHandler;
        return nullptr;
    }
    if (auto* w = dynamic_cast<ZUNodeJogWheel*>(n)) return slot == Slot::MoveAt ? &w->moveHandler : nullptr;
    if (auto* pad = dynamic_cast<ZUNodeXYPad*>(n)) {
        if (slot == Slot::PressAt) return &pad->pressHandler;
        if (slot == Slot::ReleaseAt) return &pad->releaseHandler;
        if (slot == Slot::MoveAt) return &pad->moveHandler;
        return nullptr;
    }
    return nullptr;
}

// Looks at all seven handler members whatever the slot. The builders in the header fill just the
// one their slot reads, so one non-null member is enough; a SlotHandler put together by hand must
// keep to that pairing.
bool hasHandler(const SlotHandler& s) {
    return s.handler || s.change || s.position || s.key || s.listKey || s.listMenu || s.browserMenu;
}

// Writes the one handler member that belongs to s.slot into the node and returns false when the
// node's class has no such slot. A slot holds a single handler, so a later row for the same node
// and slot replaces the earlier one.
bool install(ZUDrawNode* n, const SlotHandler& s) {
    switch (s.slot) {
        case Slot::None:
            return true;
        case Slot::Change: {
            auto* slider = dynamic_cast<ZUNodeSliderKnob*>(n);
            if (slider) slider->changeHandler = s.change;
            return slider != nullptr;
        }
        case Slot::Key: {
            auto* edit = dynamic_cast<ZUNodeEditText*>(n);
            if (edit) edit->keyHandler = s.key;
            return edit != nullptr;
        }
        case Slot::ListKey:
        case Slot::ListMenu:
        case Slot::BrowserMenu:
            return installListSlot(n, s);
        case Slot::PressAt:
        case Slot::ReleaseAt:
        case Slot::MoveAt: {
            ZUPositionHandler* target = positionSlot(n, s.slot);
            if (target) *target = s.position;
            return target != nullptr;
        }
        // The remaining slots all take the common handler type, so a new slot of that type needs a
        // line in handlerSlot but none here.
        default: {
            ZUNodeHandler* target = handlerSlot(n, s.slot);
            if (target) *target = s.handler;
            return target != nullptr;
        }
    }
}

}  // namespace

// Prefers the application's own pointer and falls back to the main window's. The frame is loaded
// once into a local, so the null test and the call see the same pointer.
ZUNodeManager* manager() {
    ZUAppObjects& app = appObjects();
    if (app.nodeManager) return app.nodeManager;
    ZUMainFrame* frame = app.mainFrame.load();
    return frame ? frame->getNodeManager() : nullptr;
}

ZUDrawNode* node(const char* action, int deck) {
    ZUNodeManager* m = manager();
    return m ? m->getNodeForAction(GetActionIndex(action), deck) : nullptr;
}

// Walks the row's consecutive actions. A missing node or an unfit slot is logged and passed over,
// so one mismatch does not stop the rest of the family.
void applyRow(const Row& row, int deck) {
    ZUNodeManager* m = manager();
    if (!m) return;
    const int first = GetActionIndex(row.action);
    for (int i = 0; i < row.count; ++i) {
        // An index of 0 or less counts as an unknown action. Without this test, first + i would
        // climb to a real number for larger i and wire some unrelated node.
        ZUDrawNode* n = first > 0 ? m->getNodeForAction(first + i, deck) : nullptr;
        if (!n) {
            ZULOG("wiring: no node for %s+%d of deck %d", row.action, i, deck);
            continue;
        }
        // The step is tested too because -1 can be a real first value: list_color_clear has param
        // -1 and step 1, so its eight actions get -1, 0, 1 up to 6. With doubling, a param of 1
        // gives 1, 2, 4, 8. A row made by one() has step 0 and leaves handlerParam alone.
        if (row.param != kNoParam || row.step != 0)
            n->handlerParam = row.doubling ? row.param << i : row.param + row.step * i;
        bool handled = false;
        for (const SlotHandler& s : row.slots) {
            if (s.slot == Slot::None) continue;
            if (!hasHandler(s))
                ZULOG("wiring: %s+%d of deck %d has an empty slot", row.action, i, deck);
            else if (!install(n, s))
                ZULOG("wiring: %s+%d of deck %d has no such slot", row.action, i, deck);
            else
                handled = true;
        }
        // One filled slot is enough to count the control as wired, and the set keeps a node once
        // however many rows touch it.
        if (handled) wiredControls().insert({first + i, deck});
    }
}

// The set is built on the first call and lives until the program ends, so the reference stays
// valid and callers share the same entries.
std::set<std::pair<int, int>>& wiredControls() {
    static std::set<std::pair<int, int>> wired;
    return wired;
}

// A null node passes through dynamic_cast as null, so a missing node and one of another class look
// the same to the caller. The three lookups below work alike.
ZUNodeButton* button(const char* action, int deck) {
    return dynamic_cast<ZUNodeButton*>(node(action, deck));
}
ZUNodeText* text(const char* action, int deck) {
    return dynamic_cast<ZUNodeText*>(node(action, deck));
}
ZUNodeSliderKnob* slider(const char* action, int deck) {
    return dynamic_cast<ZUNodeSliderKnob*>(node(action, deck));
}
ZUNodeDropDown* dropDown(const char* action, int deck) {
    return dynamic_cast<ZUNodeDropDown*>(node(action, deck));
}

void switchMode(const char* action, int deck) {
    if (ZUNodeButton* b = button(action, deck)) b->setSwitchMode(true);
}

void range(const char* action, int deck, int min, int max) {
    if (ZUNodeSliderKnob* s = slider(action, deck)) {
        s->SetMin(min);
        s->SetMax(max);
    }
}

void rangeAndPosition(const char* action, int deck, int min, int max, int value) {
    if (ZUNodeSliderKnob* s = slider(action, deck)) s->setMinMaxPos(min, max, value, false);
}

// The false keeps the slider's handlers from running, so setting a starting position does not act
// on the program.
void position(const char* action, int deck, int value) {
    if (ZUNodeSliderKnob* s = slider(action, deck)) s->SetPos(value, false);
}

// Looks the node up once, then tries the three classes that carry a caption; a node of another
// class is left as it is.
void caption(const char* action, int deck, const ZUString& value) {
    ZUDrawNode* n = node(action, deck);
    if (auto* t = dynamic_cast<ZUNodeText*>(n))
        t->setCaption(value);
    else if (auto* b = dynamic_cast<ZUNodeButton*>(n))
        b->setCaption(value);
    else if (auto* e = dynamic_cast<ZUNodeEditText*>(n))
        e->setCaption(value);
}

void switched(const char* action, int deck, bool on, bool callHandlers) {
    if (ZUNodeButton* b = button(action, deck)) b->setSwitched(on, callHandlers);
}

// No cast is needed, as the drop callback belongs to the base node class.
void dropHandler(const char* action, int deck) {
    if (ZUDrawNode* n = node(action, deck)) n->setDropCallbackUser(FDeck_DropItem);
}

}  // namespace wiring
