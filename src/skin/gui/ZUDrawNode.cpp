/*
 * Keeps the tree of skin controls and the position, visibility, press and shortcut state they
 * share. A skin element's attributes are first read into a separate record, with missing sprite
 * corners filled in, and then assigned to the node in one step that also clears its input state.
 * Input passes through a filter for learn mode and double clicks before it reaches the class's own
 * handler. Changes to what is drawn are written at once on the drawing thread and posted to the
 * manager's list from others. Parent and child hold plain pointers to each other, so tree changes
 * must keep both sides in step.
 */
#include "skin/gui/ZUDrawNode.h"

#include "base/common/CZUParameterList.h"
#include "skin/gui/ZUNodeManager.h"

#include <algorithm>

namespace {

// A missing sprite corner (exactly -1) takes the value of the link before it.
void defaultFrom(float& value, float from) {
    // An attribute written as -1 in the skin is therefore treated as missing too.
    if (value == -1.0f) value = from;
}

}  // namespace

ZUTexture* ZUDrawNode::mainTexture() const {
    return manager ? manager->mainTexture() : nullptr;
}

ZUDrawNode::ZUDrawNode(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam)
    : manager(manager), handlerParam(handlerParam), nodeId(nodeId), deck(deck), scale(scale) {
    // The parameter hides the member of the same name; addChild sets the member.
    if (parent) parent->addChild(this);
}

ZUDrawNode::~ZUDrawNode() {
    // Queued updates hold a pointer to this node, so they must go before it does.
    if (manager && postedUpdates) manager->forgetNodeUpdates(this);
    // A node deleted while still listed by its parent would be drawn after its death.
    if (parent) parent->removeChild(this);
    if (children) {
        // Children are orphaned, not deleted. With the old pointer left in place, their own
        // destructors would call removeChild on a dead parent.
        for (ZUDrawNode* child : *children)
            if (child) child->parent = nullptr;
    }
    releaseGraphics();
    delete children;
}

// ---- tree

void ZUDrawNode::addChild(ZUDrawNode* child) {
    // A former parent's list is not touched here; reparent takes the node out of it first.
    if (!child) return;
    if (!children) children = new std::vector<ZUDrawNode*>();
    child->parent = this;
    children->push_back(child);
}

void ZUDrawNode::removeChild(ZUDrawNode* child) {
    if (!child || !children) return;
    children->erase(std::remove(children->begin(), children->end(), child), children->end());
    child->parent = nullptr;
}

void ZUDrawNode::removeAllChildren(int detach) {
    if (!children) return;
    // With detach 0 the children still point to this node, so it must outlive them unless they are
    // given another parent first.
    if (detach) {
        for (ZUDrawNode* child : *children)
            if (child) child->parent = nullptr;
    }
    children->clear();
}

void ZUDrawNode::replaceChild(ZUDrawNode* child, ZUDrawNode* with) {
    if (!children || !child || !with || child == with) return;
    // This must come before the search: with may be a sibling, and erasing it would invalidate the
    // iterator. For children A, B, C, replacing A with C first leaves A, B and then gives C, B.
    with->reparent(nullptr);
    auto at = std::find(children->begin(), children->end(), child);
    if (at == children->end()) return;
    *at = with;
    with->parent = this;
    child->parent = nullptr;
}

void ZUDrawNode::takeChildrenOf(ZUDrawNode* other) {
    // Passing the node itself is refused because the loop would append to the vector it is
    // walking.
    if (!other || other == this || !other->children || other->children->empty()) return;
    if (!children) children = new std::vector<ZUDrawNode*>();
    for (ZUDrawNode* child : *other->children) {
        if (!child) continue;
        child->parent = this;
        children->push_back(child);
    }
    other->children->clear();
}

void ZUDrawNode::sortByZOrder() {
    if (!children) return;
    // The comparison dereferences each entry, so it relies on addChild refusing null.
    std::stable_sort(children->begin(), children->end(),
                     [](const ZUDrawNode* a, const ZUDrawNode* b) { return a->zOrder < b->zOrder; });
}

void ZUDrawNode::reparent(ZUDrawNode* newParent) {
    // Giving the current parent again moves the node to the end of its list; null just detaches
    // it.
    if (parent) parent->removeChild(this);
    parent = nullptr;
    if (newParent) newParent->addChild(this);
}

bool ZUDrawNode::getIsShownAndTestParentsToo() const {
    for (const ZUDrawNode* node = this; node; node = node->parent)
        if (!node->shown) return false;
    return true;
}

bool ZUDrawNode::getIsNodeOrAnyOfItsParentsHidden() const {
    return !getIsShownAndTestParentsToo();
}

bool ZUDrawNode::isCoordinateInside(float x, float y) const {
    // Shown is tested up the whole tree, enabled on this node alone. The far edges are outside:
    // with posX 10 and width 20, x = 10 hits and x = 30 does not, so adjoining nodes never share a
    // point. A missing width of -1 can hit nothing.
    if (!enabled || !getIsShownAndTestParentsToo()) return false;
    return posX <= x && x < posX + width && posY <= y && y < posY + height;
}

void ZUDrawNode::show(int value, bool propagate) {
    shown = value;
    if (!propagate || !children) return;
    // This overwrites the child's own state: a child hidden by itself reappears when its parent is
    // shown with propagate.
    for (ZUDrawNode* child : *children)
        if (child) child->show(value, false);
}

void ZUDrawNode::enable(int value, bool propagate) {
    enabled = value;
    if (!propagate || !children) return;
    for (ZUDrawNode* child : *children)
        if (child) child->enable(value, false);
}

// ---- skin attributes

void ZUDrawNode::refreshCoordinates(CZUParameterList* list) {
    if (!list) return;
    ZUNodeAttributes read;
    readBaseAttributes(*list, read);
    // The qualified call bypasses overrides, which may expect their own derived record rather than
    // this plain one.
    ZUDrawNode::applyAttributes(read);
}

void ZUDrawNode::readBaseAttributes(CZUParameterList& list, ZUNodeAttributes& read) {
    read.zOrder = list.GetInt("zorder", 0);
    read.hidden = list.GetBool("hidden", false) ? 1 : 0;
    read.disabled = list.GetBool("disabled", false) ? 1 : 0;

    read.width = static_cast<float>(list.GetInt("width", -1));
    read.height = static_cast<float>(list.GetInt("height", -1));
    read.posX = static_cast<float>(list.GetInt("posx", -1));
    read.posY = static_cast<float>(list.GetInt("posy", -1));
    int size = list.GetInt("size", -1);
    // A positive size wins over both width and height: width 40, height 20 and size 32 give 32 x
    // 32.
    if (size > 0) read.width = read.height = static_cast<float>(size);

    struct Corner {
        const char* attribute;
        float* field;
    };
    const Corner corners[] = {
        {"upx", &read.upX},           {"upy", &read.upY},           {"overx", &read.overX},
        {"overy", &read.overY},       {"downx", &read.downX},       {"downy", &read.downY},
        {"selx", &read.selX},         {"sely", &read.selY},         {"overselx", &read.overSelX},
        {"oversely", &read.overSelY}, {"downselx", &read.downSelX}, {"downsely", &read.downSelY},
        {"maskx", &read.maskX},       {"masky", &read.maskY},
    };
    // The mask corners stay at -1 when missing, since neither chain below covers them.
    for (const Corner& corner : corners)
        *corner.field = static_cast<float>(list.GetInt(corner.attribute, -1));

    // Two chains: up, over, down from the position; sel, oversel, downsel from the position too.
    defaultFrom(read.upX, read.posX);
    defaultFrom(read.upY, read.posY);
    // Each link must be settled before the next one reads it. With only posx 100 and overx 140
    // given, upX is 100, overX and downX are 140, and all three sel values are 100.
    defaultFrom(read.overX, read.upX);
    defaultFrom(read.overY, read.upY);
    defaultFrom(read.downX, read.overX);
    defaultFrom(read.downY, read.overY);
    defaultFrom(read.selX, read.posX);
    defaultFrom(read.selY, read.posY);
    defaultFrom(read.overSelX, read.selX);
    defaultFrom(read.overSelY, read.selY);
    defaultFrom(read.downSelX, read.overSelX);
    defaultFrom(read.downSelY, read.overSelY);

    read.hint = list.GetStr("hint", ZUString(""));
}

// Fields are overwritten even by -1, so nothing but the hint survives from the previous
// attributes.
void ZUDrawNode::applyAttributes(const ZUNodeAttributes& read) {
    zOrder = read.zOrder;
    hiddenAttr = read.hidden;
    disabledAttr = read.disabled;
    width = read.width;
    height = read.height;
    posX = read.posX;
    posY = read.posY;
    upX = read.upX;
    upY = read.upY;
    overX = read.overX;
    overY = read.overY;
    downX = read.downX;
    downY = read.downY;
    selX = read.selX;
    selY = read.selY;
    overSelX = read.overSelX;
    overSelY = read.overSelY;
    downSelX = read.downSelX;
    downSelY = read.downSelY;
    maskX = read.maskX;
    maskY = read.maskY;
    if (!read.hint.isEmpty()) hint = read.hint;

    // Both copies are tested because the drawn one can lag behind the input state; buttons already
    // clear in both post nothing.
    for (int button = 0; button < 3; ++button)
        if (pressed[button] || drawnPressed[button]) setPressed(button, 0);
    if (mouseOver || drawnMouseOver) setMouseOver(0);
    // The skin's attributes replace whatever enable and show set at run time. Children are left
    // alone, as they take their own attributes.
    enable(!disabledAttr, false);
    show(!hiddenAttr, false);
}

// ---- input state

void ZUDrawNode::setPressed(int button, int32_t value) {
    if (button < 0 || button > 2) return;
    // The input state changes at once, so the main thread reads its own press back before the next
    // pass has drawn it.
    pressed[button] = value;
    if (manager && !manager->drawsOnThisThread())
        postDrawnUpdate(kUpdatePressed + button, value);
    else
        drawnPressed[button] = value;
}

void ZUDrawNode::setMouseOver(int32_t value) {
    mouseOver = value;
    if (manager && !manager->drawsOnThisThread())
        postDrawnUpdate(kUpdateMouseOver, value);
    else
        drawnMouseOver = value;
}

bool ZUDrawNode::isPressedNow(int button) const {
    if (button < 0 || button > 2) return false;
    const bool drawnView = !manager || manager->drawsOnThisThread() || ZUNodeManager::ticksOnThisThread();
    return drawnView ? drawnPressed[button] != 0 : pressed[button] != 0;
}

bool ZUDrawNode::drawsOnThisThread() const {
    return !manager || manager->drawsOnThisThread();
}

void ZUDrawNode::postDrawnUpdate(int kind, int32_t value, const ZUString* text, double number) {
    if (!manager) return;
    // The destructor asks the manager to forget this node only when this flag is set.
    postedUpdates.store(true, std::memory_order_relaxed);
    manager->postNodeUpdate(this, kind, value, text, number);
}

void ZUDrawNode::changeDrawn(int kind, int32_t value, double number, const ZUString* text) {
    // A null text becomes an empty string when applied directly, but is passed on as null when
    // posted.
    if (drawsOnThisThread())
        applyDrawnUpdate(kind, value, text ? *text : ZUString(), number);
    else
        postDrawnUpdate(kind, value, text, number);
}

// Kinds 0 to 2 index the mouse buttons directly, so kind 2 sets drawnPressed[2]. Kinds that match
// no test are ignored.
void ZUDrawNode::applyDrawnUpdate(int kind, int32_t value, const ZUString&, double) {
    if (kind >= kUpdatePressed && kind < kUpdatePressed + 3) drawnPressed[kind - kUpdatePressed] = value;
    if (kind == kUpdateMouseOver) drawnMouseOver = value;
    if (kind == kUpdateShown || kind == kUpdateShownTree) show(value, kind == kUpdateShownTree);
}

// ---- events

bool ZUDrawNode::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                               int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    return false;
}

bool ZUDrawNode::executeActionInternal(int type, int value, float x, float y, int button, int key, int modifiers,
                                       int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // In learn mode the pointer events, types 0 to 7, are swallowed so that picking a control does
    // not operate it. Key, MIDI and shortcut events still go through. Returning here also keeps
    // learn clicks out of the double-click timing.
    if (manager && manager->getLearnMode() && type >= kEventPress && type <= kEventWheelHorizontal && canUseLearn) {
        if (type == kEventPress) manager->setLearnFocusedNode(this);
        return true;
    }
    if (type == kEventPress && button == 0 && doubleClickAllowed) {
        int64_t now = manager ? manager->clockMs() : ZUNodeManager::monotonicMs();
        // The first press gets interval 0, which is below the minimum and so stays a plain press.
        int64_t interval = lastLeftPressMs < 0 ? 0 : now - lastLeftPressMs;
        // The time restarts at each left press, even after a double click: presses at 1000, 1300
        // and 1600 ms arrive as press, double click, double click.
        lastLeftPressMs = now;
        if (interval > kDoubleClickMinMs && interval <= kDoubleClickMaxMs) type = kEventDoubleClick;
    }
    return executeAction(type, value, x, y, button, key, modifiers, midiChannel, midiNumber, midiValue, character,
                         deck);
}

void ZUDrawNode::setDoubleClickAllowed(bool allowed) {
    // Forgetting the last press keeps it from pairing with the first one after double clicks are
    // allowed again.
    if (!allowed) lastLeftPressMs = -1;
    doubleClickAllowed = allowed;
}

bool ZUDrawNode::startDrag(TZUDragDropData data) {
    return manager ? manager->startDrag(data) : false;
}

bool ZUDrawNode::internalDropCallback(TZUDragDropData* data, float x, float y, bool query) {
    // An installed handler's answer is final; dropCallback is not tried when it returns false.
    if (dropCallbackUser) return dropCallbackUser(this, data, x, y, query);
    return dropCallback(data, x, y, query);
}

// ---- shortcuts

void ZUDrawNode::setMIDIShortcut(int channel, bool isKey, int number, bool toggle) {
    // A negative number means no MIDI shortcut, and the text then leaves it out.
    midiChannel = channel;
    midiIsKey = isKey;
    midiNumber = number;
    midiToggle = toggle;
    updateShortcutsString();
}

void ZUDrawNode::getMIDIShortcut(int& channel, bool& isKey, int& number, bool& toggle) const {
    channel = midiChannel;
    isKey = midiIsKey;
    number = midiNumber;
    toggle = midiToggle;
}

void ZUDrawNode::setKBShortcut(int slot, int key, int modifiers) {
    // The first bound is the number of slots this node offers, 0 by default, the second the size
    // of the arrays.
    if (slot < 0 || slot >= totalShortcutsKB || slot >= kMaxShortcutsKB) return;
    kbKey[slot] = key;
    kbModifiers[slot] = modifiers;
    updateShortcutsString();
}

void ZUDrawNode::getKBShortcut(int slot, int& key, int& modifiers) const {
    if (slot < 0 || slot >= totalShortcutsKB || slot >= kMaxShortcutsKB) {
        key = 0;
        modifiers = 0;
        return;
    }
    key = kbKey[slot];
    modifiers = kbModifiers[slot];
}

void ZUDrawNode::runKBShortcut(int slot) {
    // The slot travels in the key argument. This event type is outside the range learn mode
    // swallows, so shortcuts keep working there.
    executeActionInternal(kEventShortcut, 0, -1, -1, -1, slot, 0, -1, -1, -1, L' ', -1);
}

void ZUDrawNode::updateShortcutsString() {
    ZUString midi;
    if (midiNumber >= 0) midi.printf(midiIsKey ? "MIDI: K%d" : "MIDI: C%d", midiNumber);
    ZUString keys;
    for (int slot = 0; slot < totalShortcutsKB && slot < kMaxShortcutsKB; ++slot) {
        // Unset slots hold -1, and key 0 also counts as none.
        if (kbKey[slot] <= 0) continue;
        // The trailing space separates the names from each other and from the MIDI part: keys
        // named A and S with controller 7 give "Shortcuts: A S MIDI: C7".
        keys += ZUNodeManager::kbGetFullName(kbKey[slot], kbModifiers[slot]) + ZUString(" ");
    }
    if (midi.isEmpty() && keys.isEmpty())
        shortcutText = ZUString("");
    else
        shortcutText = ZUString("Shortcuts: ") + keys + midi;
}
