/*
 * Builds the table of standard nodes, keeps the list of custom ones, and carries changes of drawn
 * state from other threads to the render pass. The constructor fills the table through
 * createNodeType, and lookups go through nodeIndex and getNode. A change made off the drawing
 * thread is queued by postNodeUpdate and applied by applyNodeUpdates; drawsOnThisThread tells
 * which way applies, from two thread-local flags and the render thread's id. A node must leave the
 * queue, the routing and the tree before it is deleted. Learn focus, drag state and the cursor
 * kind are kept here too.
 */
#include "skin/gui/ZUNodeManager.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUDrawContext.h"
#include "skin/gui/ZUNodeHint.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

namespace {

// Set for the length of runTick: the tick posts what it changes in drawn state, whichever
// thread runs it, so that it never writes what a pass may be drawing.
thread_local bool tickRunning = false;
// Set while a skin load builds its nodes outside the skin lock (BuildScope).
thread_local bool buildingDetached = false;

}  // namespace

void ZUNodeClasses::add(int tag, ZUNodeCreator creator) {
    // A second add for the same tag replaces the first. The manager keeps its table const, so
    // everything has to be added before it is constructed.
    if (tag >= 0 && tag < ACTION_TAG_COUNT) creators[tag] = std::move(creator);
}

void ZUNodeClasses::addScriptHandlerInstaller(int tag, ScriptHandlerInstaller installer) {
    if (tag >= 0 && tag < ACTION_TAG_COUNT) scriptInstallers[tag] = installer;
}

bool ZUNodeManager::tagHasNodeKind(int tag) {
    // The bounds also guard the creators array, which createNodeType indexes with the tag once
    // this has passed.
    return tag > kTagNone && tag < ACTION_TAG_COUNT && tag != kTagDropZone && tag != kTagFlow && tag != kTagUnknown;
}

int ZUNodeManager::nodeIndex(int action, int deck) {
    if (action < kFirstNodeAction || action > kLastNodeAction || deck < -1 || deck > 1) return -1;
    // Global nodes (deck -1) sit at the action number itself, deck 0 one stride higher and deck 1
    // two strides higher.
    return action + kNodeDeckStride * (deck + 1);
}

int64_t ZUNodeManager::monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the seconds cannot overflow a narrower type. 12 s and
    // 345678901 ns give 12345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ZUNodeManager::ZUNodeManager(ZUNodeManagerWindow* mainWindow, ZUNodeClasses classes)
    : mainWindow(mainWindow), classes(std::move(classes)) {
    // Comes before any node is made; the destructor undoes it last, after the final node is
    // deleted.
    initZUGraphicsSystem();
    initializeAllNodes();
    createSkinHostNodes();
}

void ZUNodeManager::initializeAllNodes() {
    // The trailing parentheses null every entry, so slots that no action fills read as empty and
    // can be deleted harmlessly.
    nodes = new ZUDrawNode*[kNodeTableSize]();
    mainTexture_ = nullptr;

    const ZUNodeCreator& rootCreator = classes.creators[kTagImage];
    rootNode =
        rootCreator ? rootCreator(this, nullptr, scale, -1, -1, -1) : new ZUDrawNode(this, nullptr, scale, -1, -1, -1);
    rootNode->nodeType = kTagImage;
    rootNode->setDoubleClickAllowed(true);
    if (classes.rootDoubleClickInstaller) classes.rootDoubleClickInstaller(rootNode, onDoubleClickRootNode);

    createdNodes = 0;
    for (int action = kFirstNodeAction; action <= kLastNodeAction; ++action) {
        const int tag = GetActionType(action);
        if (GetActionGlobal(action)) {
            // Null for an action whose tag has no node kind; the entry then stays null, so callers
            // of getNode must check.
            ZUDrawNode* node = createNodeType(tag, action, -1, nullptr, false);
            nodes[nodeIndex(action, -1)] = node;
            if (node)
                ++createdNodes;
            else
                ZULOG_DEBUG("global control NOT created - id %d '%s'", action, GetActionName(action));
            continue;
        }
        for (int deck = 0; deck <= 1; ++deck) {
            const int index = nodeIndex(action, deck);
            ZUDrawNode* node = createNodeType(tag, action, deck, nullptr, false);
            nodes[index] = node;
            if (node)
                ++createdNodes;
            else
                ZULOG_DEBUG("deck control NOT created - id %d '%s' (idx %d)", action, GetActionName(action), index);
        }
    }
    ZULOG("%d/%d nodes were created", createdNodes, kNodeTableSize);
}

ZUNodeManager::~ZUNodeManager() {
    // The tree is taken apart first, while all its nodes still exist; then the references to nodes
    // are dropped, and only then are custom nodes, standard nodes and the root deleted.
    if (rootNode) rootNode->removeAllChildren(1);
    releaseSkinHostState();
    dropTargetNode = nullptr;
    setLearnFocus(nullptr);
    destroyAllExtraNodes();
    for (int i = 0; i < kNodeTableSize; ++i)
        delete nodes[i];
    delete[] nodes;
    delete rootNode;
    deinitZUGraphicsSystem();
}

ZUDrawNode* ZUNodeManager::createNodeType(int tag, int id, int deck, ZUDrawNode* parent, bool custom, float nodeScale) {
    if (!tagHasNodeKind(tag)) return nullptr;
    // A group gets the plain container even if the table holds a class for its tag.
    const ZUNodeCreator creator = tag == kTagGroup ? ZUNodeCreator() : classes.creators[tag];
    ZUDrawNode* node = creator ? creator(this, parent, nodeScale, id, deck, -1)
                               : new ZUDrawNode(this, parent, nodeScale, id, deck, -1);
    node->isCustom = custom;
    node->nodeType = tag;
    return node;
}

ZUDrawNode* ZUNodeManager::getNode(int index) const {
    // Also catches the -1 of nodeIndex, so getNodeForAction gives null for a bad action or deck.
    if (!nodes || index < 0 || index >= kNodeTableSize) return nullptr;
    return nodes[index];
}

ZUDrawNode* ZUNodeManager::getExtraNode(const ZUString& name, int id) const {
    for (ZUDrawNode* node : extraNodes) {
        if (id < 0 ? node->name == name : node->nodeId == id) return node;
    }
    return nullptr;
}

// The list owns the node from here on: destroyAllExtraNodes deletes it.
void ZUNodeManager::addExtraNode(ZUDrawNode* node) {
    if (node) extraNodes.push_back(node);
}

void ZUNodeManager::destroyAllExtraNodes() {
    // All nodes are unlinked before the first is deleted. With one loop, a later reparent could
    // touch a parent that is already freed, since custom nodes may be nested.
    for (ZUDrawNode* node : extraNodes) {
        forgetNodeInRouting(node);
        node->reparent(nullptr);
    }
    for (ZUDrawNode* node : extraNodes)
        delete node;
    extraNodes.clear();
    // Numbering starts again, so the next takeNextCustomId returns 0.
    lastCustomId = -1;
}

void ZUNodeManager::onDoubleClickRootNode(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node) {
    // Static, to fit a plain function pointer, so it reaches the manager through the node. Row 49
    // toggles, row 50 does not.
    if (node && node->manager && y < kFullScreenRows) node->manager->toggleFullScreenMode();
}

void ZUNodeManager::toggleFullScreenMode() {
    if (!mainWindow) return;
    if (mainWindow->isMaximized()) ZULOG("IsMaximized");
    if (mainWindow->isFullScreen()) {
        ZULOG("IsFullScreen");
        // Must precede showFullScreen, so that the window already knows the reason when the size
        // event arrives.
        mainWindow->setLeavingFullScreen();
        mainWindow->showFullScreen(false);
    } else {
        ZULOG("NOT IsFullScreen");
        mainWindow->showFullScreen(true);
    }
}

void ZUNodeManager::setNewWindowSize(int width, int height) {
    // A skin 1920 wide in a window 960 wide gives 2.0, so window x 100 is skin x 200. A zero size
    // falls back to 1 instead of dividing by zero.
    ratioHorizontal = width > 0 ? static_cast<float>(skinWidth) / static_cast<float>(width) : 1.0f;
    ratioVertical = height > 0 ? static_cast<float>(skinHeight) / static_cast<float>(height) : 1.0f;
    ZULOG("new w=%d, h=%d, currentRatioWidth=%f, currentRatioWidth=%f", width, height, ratioHorizontal, ratioVertical);
}

void ZUNodeManager::setScale(float newScale) {
    scale = newScale;
    if (rootNode) rootNode->setScale(newScale, false);
    if (hintNode) hintNode->setScale(newScale, false);
    for (int i = 0; i < kNodeTableSize; ++i)
        if (nodes[i]) nodes[i]->setScale(newScale, false);
}

void ZUNodeManager::setLearnMode(bool on) {
    learnMode.store(on, std::memory_order_release);
}

void ZUNodeManager::setLearnFocusedNode(ZUDrawNode* node) {
    setLearnFocus(node);
}

void ZUNodeManager::setLearnFocus(ZUDrawNode* node) {
    // Standard nodes live as long as the manager; a custom one may go with the next skin.
    const int64_t selection =
        node && !node->isCustom ? (static_cast<int64_t>(node->nodeId) << 8) | (node->deck + 1) : -1;
    learnSelection.store(selection, std::memory_order_release);
    learnFocusedNode.store(node, std::memory_order_release);
}

bool ZUNodeManager::getLearnSelection(int& action, int& deck) const {
    const int64_t selection = learnSelection.load(std::memory_order_acquire);
    if (selection < 0) return false;
    action = static_cast<int>(selection >> 8);
    deck = static_cast<int>(selection & 0xff) - 1;
    return true;
}

// ---- the per-pass update list

bool ZUNodeManager::drawsOnThisThread() const {
    // Tested first, because the tick must post even when it runs on the render thread or before
    // any pass.
    if (tickRunning) return false;
    if (buildingDetached) return true;
    const std::thread::id drawing = renderThread.load(std::memory_order_acquire);
    // A default id means that no render thread is recorded yet.
    return drawing == std::thread::id() || drawing == std::this_thread::get_id();
}

bool ZUNodeManager::ticksOnThisThread() {
    return tickRunning;
}

// The previous value is kept and restored, so a nested scope does not end the outer one early.
ZUNodeManager::TickScope::TickScope() : outer(tickRunning) {
    tickRunning = true;
}

ZUNodeManager::TickScope::~TickScope() {
    tickRunning = outer;
}

ZUNodeManager::BuildScope::BuildScope() : outer(buildingDetached) {
    buildingDetached = true;
}

ZUNodeManager::BuildScope::~BuildScope() {
    buildingDetached = outer;
}

void ZUNodeManager::postNodeUpdate(ZUDrawNode* node, int kind, int32_t value, const ZUString* text, double number) {
    ZUMutexLock lock(updatesMutex);
    // The text is copied, so the caller's string may go at once. Repeated posts for a node are not
    // merged; they are applied in posting order.
    pendingUpdates.push_back(NodeUpdate{node, kind, value, text ? *text : ZUString(), number});
}

void ZUNodeManager::forgetNodeUpdates(ZUDrawNode* node) {
    ZUMutexLock lock(updatesMutex);
    pendingUpdates.erase(std::remove_if(pendingUpdates.begin(), pendingUpdates.end(),
                                        [node](const NodeUpdate& update) { return update.node == node; }),
                         pendingUpdates.end());
}

void ZUNodeManager::forgetNodeUpdates(const std::vector<ZUDrawNode*>& gone) {
    if (gone.empty()) return;
    // Copied and sorted before taking the mutex, so posting threads wait only for the erase. The
    // binary search relies on this order.
    std::vector<const ZUDrawNode*> sorted(gone.begin(), gone.end());
    std::sort(sorted.begin(), sorted.end());
    ZUMutexLock lock(updatesMutex);
    pendingUpdates.erase(std::remove_if(pendingUpdates.begin(), pendingUpdates.end(),
                                        [&sorted](const NodeUpdate& update) {
                                            return std::binary_search(sorted.begin(), sorted.end(), update.node);
                                        }),
                         pendingUpdates.end());
}

void ZUNodeManager::applyNodeUpdates() {
    {
        ZUMutexLock lock(updatesMutex);
        if (pendingUpdates.empty()) return;
        // Only the swap needs the mutex. What is posted while the updates below run lands in
        // pendingUpdates and waits for the next call.
        applyingUpdates.swap(pendingUpdates);
    }
    for (const NodeUpdate& update : applyingUpdates)
        update.node->applyDrawnUpdate(update.kind, update.value, update.text, update.number);
    // Without this, the next swap would hand the old entries back to pendingUpdates and they would
    // be applied again.
    applyingUpdates.clear();
}

bool ZUNodeManager::startDrag(TZUDragDropData data) {
    // A running drag keeps its payload and drop target; the new data is dropped.
    if (dragging) return false;
    dragPayload = data;
    dragging = true;
    dropTargetNode = nullptr;
    changeCursor(1);
    return true;
}

void ZUNodeManager::changeCursor(int kind) {
    // The window is called only when the kind changes, so this is cheap to call on every pointer
    // movement.
    if (kind == cursorKind) return;
    cursorKind = kind;
    if (mainWindow) mainWindow->setCursorKind(kind);
}
