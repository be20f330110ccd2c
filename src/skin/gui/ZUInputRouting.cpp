// Mouse and keyboard routing into the node tree: hit testing with pixel masks, enter and leave
// events, the captured node, drag and drop, keyboard focus and hints. Main thread, no lock:
// what the render thread draws (pressed, pointer over, the hint's hiding) is posted to the
// update list, and the hint's text and placement change under the skin lock on entering a node.
//
// A handler may load another skin, which deletes the custom nodes: after every event sent,
// skinReplaced says whether the nodes in hand still exist.

#include "base/common/ZULogging.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"

#include <algorithm>
#include <cmath>

namespace {

// The first three values must equal the enter, leave and capture-lost types that ZUMainFrame
// sends; they are negative to stay apart from the events that nodes receive.
constexpr int kTypeWindowEntered = -101;
constexpr int kTypeWindowLeft = -102;
constexpr int kTypeCaptureLost = -103;
constexpr int kTypeStopDragging = -104;
// A mask value must be above this to count as a hit: 128 hits, 127 does not.
constexpr int kMaskThreshold = 127;
constexpr float kHintMargin = 4;
constexpr float kHintBelowPointer = 8;
constexpr int kCursorDefault = 0;
constexpr int kCursorNoEntry = 1;
constexpr int kCursorAccepts = 2;

bool send(ZUDrawNode* node, int type, int value, float x, float y, int button, int key, int modifiers) {
    return node->executeActionInternal(type, value, x, y, button, key, modifiers, 0, 0, 0, L' ', node->deck);
}

// Only presses and releases change the state; moves and wheel events pass through without effect.
void setPressed(ZUDrawNode* node, int type, int button) {
    if (type == kEventPress) node->setPressed(button, 1);
    if (type == kEventRelease) node->setPressed(button, 0);
}

}  // namespace

void ZUNodeManager::createSkinHostNodes() {
    hintNode = new ZUNodeHint(this, nullptr, scale, -1, -1, -1);
}

void ZUNodeManager::releaseSkinHostState() {
    // The leave pass comes first because it needs the over list and the hint node, which the next
    // lines take away. A node still marked by a routing call in progress gets no leave event here;
    // clearRoutingState resets it.
    sendMouseLeaveEventsToAllOverControls(true, false, -1, -1, 0, -1, -1, 0);
    clearRoutingState();
    delete hintNode;
    hintNode = nullptr;
    skinImage.release();
}

// Drops every node the routing holds without sending leave, drag or focus events, so no handler
// runs while the state is half cleared.
void ZUNodeManager::clearRoutingState() {
    for (ZUDrawNode* node : overNodes) {
        node->setMouseOver(0);
        node->mouseHitMark = 0;
    }
    overNodes.clear();
    capturedNode = nullptr;
    dropTargetNode = nullptr;
    kbFocusNode = nullptr;
    setLearnFocus(nullptr);
}

// Removes one node from the routing state without sending it an event. A pointer left behind here
// would be used by the next mouse or key event after the node is deleted.
void ZUNodeManager::forgetNodeInRouting(ZUDrawNode* node) {
    overNodes.erase(std::remove(overNodes.begin(), overNodes.end(), node), overNodes.end());
    if (capturedNode == node) capturedNode = nullptr;
    if (dropTargetNode == node) dropTargetNode = nullptr;
    if (kbFocusNode == node) kbFocusNode = nullptr;
    if (learnFocusedNode == node) setLearnFocus(nullptr);
}

// ---- hit test

int ZUNodeManager::getPixelMask(int x, int y) const {
    // A point outside the image, or a missing image, gives 0, so a masked node cannot be hit
    // there.
    if (!skinImage.frames || !skinImage.frames[0] || x < 0 || y < 0 || x >= skinImage.width || y >= skinImage.height)
        return 0;
    const int bytes = skinImage.hasAlpha ? 4 : 3;
    const unsigned char* pixel =
        skinImage.frames[0] + (static_cast<size_t>(y) * skinImage.width + static_cast<size_t>(x)) * bytes;
    // Any transparency decides alone: alpha 100 returns 100 whatever the colour. Opaque pixels
    // count by brightness: 200, 100, 90 gives 130, a hit, while opaque black gives 0, a miss.
    if (skinImage.hasAlpha && pixel[3] != 255) return pixel[3];
    return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

// Finds the node under a point, later children before earlier ones and children before their
// parent. Children are tried before the parent's bounds, so one that reaches outside its parent
// can still be hit. A hidden or disabled node takes its whole subtree out of the test.
ZUDrawNode* ZUNodeManager::traverseClick(ZUDrawNode* node, float x, float y) const {
    if (!node || !node->shown || !node->enabled) return nullptr;
    if (const std::vector<ZUDrawNode*>* children = node->getChildren()) {
        for (auto it = children->rbegin(); it != children->rend(); ++it)
            if (ZUDrawNode* hit = traverseClick(*it, x, y)) return hit;
    }
    if (!node->isCoordinateInside(x, y)) return nullptr;
    if (node->maskX >= 0 && node->maskY >= 0) {
        // Moves the point from the node's place into the mask's place in the skin image: with posX
        // 100, maskX 40 and x 107.4 the pixel column is 47.
        const int px = static_cast<int>(std::lrintf(node->maskX + x - node->posX));
        const int py = static_cast<int>(std::lrintf(node->maskY + y - node->posY));
        if (getPixelMask(px, py) <= kMaskThreshold) return nullptr;
    }
    return node;
}

// ---- mouse

void ZUNodeManager::sendMouseLeaveEventsToAllOverControls(bool onlyUnmarked, bool releaseLeft, float x, float y,
                                                          int value, int button, int key, int modifiers) {
    // A release or leave handler called below can lead back here; the inner call does nothing and
    // the outer pass goes on.
    if (leavePassRunning) {
        ZULOG("error: sendMouseLeaveEventsToAllOverControls > protectReentrant is already TRUE, exiting!");
        return;
    }
    leavePassRunning = true;
    std::vector<ZUDrawNode*> leaving;
    // Splits off the nodes to leave before any handler runs, so handlers already see the new over
    // list. A mark lasts for one pass: a staying node loses it here and must be hit again by the
    // next event.
    if (onlyUnmarked) {
        std::vector<ZUDrawNode*> staying;
        for (ZUDrawNode* node : overNodes) {
            if (node->mouseHitMark) {
                node->mouseHitMark = 0;
                staying.push_back(node);
            } else {
                leaving.push_back(node);
            }
        }
        overNodes.swap(staying);
    } else {
        leaving.swap(overNodes);
    }
    // The flag may already be set when the pass starts, so only a change during this pass ends the
    // loop.
    const bool replacedBefore = skinReplaced;
    for (ZUDrawNode* node : leaving) {
        node->setMouseOver(0);
        node->mouseHitMark = 0;
        // A negative coordinate means no known pointer position and becomes 0 relative to the
        // node.
        const float px = (x < 0 ? node->posX : x) - node->posX;
        const float py = (y < 0 ? node->posY : y) - node->posY;
        // A held right button is always released on leaving. The left one stays pressed unless
        // releaseLeft is set, because its release normally reaches the captured node later.
        if (node->pressed[1]) {
            node->setPressed(1, 0);
            send(node, kEventRelease, value, px, py, 1, key, modifiers);
        }
        if (releaseLeft && node->pressed[0]) {
            node->setPressed(0, 0);
            send(node, kEventRelease, value, px, py, 0, key, modifiers);
        }
        send(node, kEventLeave, value, px, py, button, key, modifiers);
        hideHint();
        // A handler that replaced the skin took the remaining nodes with it.
        if (skinReplaced && !replacedBefore) break;
    }
    leavePassRunning = false;
}

void ZUNodeManager::actionRouteMouse(int type, float x, float y, int button, int captured, float wheel, int modifiers) {
    // Events carry the wheel as an integer in tenths: 2.5 becomes 25.
    const int value = static_cast<int>(std::lrintf(wheel * 10));
    // Reset for each mouse event, so the checks below tell only of a skin replaced by this event's
    // handlers.
    skinReplaced = false;
    switch (type) {
        case kTypeStopDragging:
            stopDragging();
            return;
        case kTypeCaptureLost:
            // No left release will follow a lost capture, so the drag ends here and every node
            // under the pointer is left with its left button released.
            stopDragging();
            capturedNode = nullptr;
            sendMouseLeaveEventsToAllOverControls(false, true, -1, -1, 0, -1, -1, 0);
            return;
        case kTypeWindowLeft:
            sendMouseLeaveEventsToAllOverControls(false, false, x, y, 0, button, -1, 0);
            return;
        case kTypeWindowEntered:
            return;
        default:
            break;
    }
    if (!nodes || !rootNode) return;

    bool delivered = false;
    // The window gives up its capture before it routes the left release, so captured is already 0
    // while capturedNode still names the pressed node. That node gets the release wherever the
    // pointer is.
    if (button == 0 && type == kEventRelease && !captured && capturedNode) {
        ZUDrawNode* node = capturedNode;
        node->setPressed(0, 0);
        send(node, kEventRelease, value, x - node->posX, y - node->posY, 0, -1, modifiers);
        capturedNode = nullptr;
        if (dragging && !skinReplaced) {
            if (ZUDrawNode* target = traverseClick(rootNode, x, y))
                target->internalDropCallback(&dragPayload, x - target->posX, y - target->posY, false);
        }
        stopDragging();
        // The code below still updates enter and leave for the node under the pointer, but must
        // not send this release a second time.
        delivered = true;
    }

    // While a node is captured it gets each event, even outside its bounds, and no enter, leave or
    // hint is handled. The hit test here only serves the drag.
    if (capturedNode) {
        ZUDrawNode* node = capturedNode;
        setPressed(node, type, button);
        send(node, type, value, x - node->posX, y - node->posY, button, -1, modifiers);
        if (dragging && !skinReplaced) {
            ZUDrawNode* under = traverseClick(rootNode, x, y);
            if (under) {
                // The old target hears that the drag ended before the new one hears that it
                // entered.
                if (under != dropTargetNode) {
                    if (dropTargetNode) send(dropTargetNode, kEventDragEnded, 0, 0, 0, -1, -1, 0);
                    dropTargetNode = under;
                    send(under, kEventDragEntered, 0, x - under->posX, y - under->posY, button, -1, 0);
                }
                // The last argument is true for this trial on each move, whose answer picks the
                // cursor, and false for the drop itself.
                const bool accepts = under->internalDropCallback(&dragPayload, x - under->posX, y - under->posY, true);
                changeCursor(accepts ? kCursorAccepts : kCursorNoEntry);
            } else if (dropTargetNode) {
                send(dropTargetNode, kEventDragEnded, 0, 0, 0, -1, -1, 0);
                dropTargetNode = nullptr;
            }
        }
        return;
    }

    ZUDrawNode* node = skinReplaced ? nullptr : traverseClick(rootNode, x, y);
    if (!node) {
        sendMouseLeaveEventsToAllOverControls(true, false, x, y, value, button, -1, modifiers);
        return;
    }
    const bool entered = std::find(overNodes.begin(), overNodes.end(), node) == overNodes.end();
    if (entered) {
        overNodes.push_back(node);
        node->setMouseOver(1);
        send(node, kEventEnter, value, x - node->posX, y - node->posY, button, -1, modifiers);
        if (skinReplaced) return;
    }
    // The mark keeps this node in the over list when the pass at the end sends leave events to the
    // others. A new node thus gets its enter event before the old one gets its leave event.
    node->mouseHitMark = 1;
    if (!delivered) {
        setPressed(node, type, button);
        send(node, type, value, x - node->posX, y - node->posY, button, -1, modifiers);
        if (skinReplaced) return;
        if (type == kEventPress && node != kbFocusNode && node->canHaveKBFocus()) changeKBFocusToNode(node);
    }
    if (captured && !capturedNode) capturedNode = node;
    sendMouseLeaveEventsToAllOverControls(true, false, x, y, value, button, -1, modifiers);
    // Must follow the leave pass, which hides the hint for each node left and would hide this one
    // too.
    if (entered && !skinReplaced) showHint(node, x, y);
}

// ---- drag and drop, cursor

void ZUNodeManager::stopDragging() {
    if (dragging) {
        dragging = false;
        if (ZUDrawNode* target = dropTargetNode) {
            // Cleared before the event is sent, so a handler that stops the drag again finds
            // nothing left to end.
            dropTargetNode = nullptr;
            send(target, kEventDragEnded, 0, 0, 0, -1, -1, 0);
        }
    }
    changeCursor(kCursorDefault);
}

// ---- keyboard

bool ZUNodeManager::actionRouteKeyboard(int key, int modifiers) {
    // The fallback gets a key when no node has the focus or the focused node's handler returns
    // false.
    if (kbFocusNode && send(kbFocusNode, kEventKey, 0, 0, 0, -1, key, modifiers)) return true;
    return keyboardFallbackHandler ? keyboardFallbackHandler(key, modifiers, 0) : false;
}

void ZUNodeManager::changeKBFocusToNode(ZUDrawNode* node) {
    if (node == kbFocusNode) return;
    if (ZUDrawNode* old = kbFocusNode) {
        // The old node hears of the loss when nothing has the focus. Null, or a node that cannot
        // take it, leaves the focus empty.
        kbFocusNode = nullptr;
        send(old, kEventFocusLost, 0, 0, 0, 0, -1, 0);
    }
    if (node && node->canHaveKBFocus()) {
        kbFocusNode = node;
        send(node, kEventFocusGained, 0, 0, 0, 0, -1, 0);
    }
}

// ---- hints

void ZUNodeManager::hideHint() {
    showHintBox(false);
}

void ZUNodeManager::showHintBox(bool shown) {
    if (!hintNode) return;
    // Posted like a hiding posted before, so that the pass applies both in their order; the
    // other posted changes are the render thread's to apply, never this thread's.
    if (drawsOnThisThread())
        hintNode->show(shown, false);
    else
        hintNode->postDrawnUpdate(kUpdateShown, shown ? 1 : 0);
}

void ZUNodeManager::showHint(ZUDrawNode* node, float x, float y) {
    if (!hintNode || (!hintsEnabled && !learnMode)) return;
    // The render thread draws the hint's text and box: they change only under the skin lock.
    ExclusiveHold lock(this);
    if (!node || node->hint.isEmpty()) {
        showHintBox(false);
        return;
    }
    ZUString text = node->hint;
    if (!node->shortcutText.isEmpty()) text = text + ZUString("\n\n") + node->shortcutText;
    hintNode->setHint(text);
    // Keeps the box inside the skin: at skin width 800 a hint 200 wide asked for at x 700 goes to
    // 596. If the hint is too wide to fit, the left margin wins.
    hintNode->posX = std::max(kHintMargin, std::min(x, static_cast<float>(skinWidth) - hintNode->width - kHintMargin));
    hintNode->posY = std::max(
        kHintMargin, std::min(y + kHintBelowPointer, static_cast<float>(skinHeight) - hintNode->height - kHintMargin));
    showHintBox(true);
}
