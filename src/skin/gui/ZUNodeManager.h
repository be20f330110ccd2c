#pragma once
// Owns every node of the main window's skin. The constructor creates the standard nodes, one
// for every global action and one per deck for every per-deck action of the action vocabulary,
// before any skin exists, so the application can wire handlers into them once and reach any
// of them by its node identifier: action a of deck d (-1 global, 0 or 1) is entry
// a + kNodeDeckStride x (d + 1) of a table of kNodeTableSize entries. A skin places, shows and configures standard
// nodes and adds custom nodes of its own.
//
// Node classes live above this library: the manager is made over a table of them by skin tag
// (ZUNodeClasses), which it keeps. A tag with a node kind but no class in the table gets a
// plain container node, so the node table is complete whatever classes are given.
//
// Threads: construction, skin loading, input routing and the accessors on the main thread;
// the tick (the controllers thread) and rendering (the render thread), each under the skin lock held shared (and only
// where that needs no wait), which skin loading takes exclusively. The drawn state is the
// drawing's: what the main thread and the tick change in it either changes under the exclusive
// skin lock (the tree, the skin image, the hint's text and placement) or, where it changes with
// every pointer movement or handler (pressed, pointer over, the hint's hiding, captions), is
// posted to the update list that the next render pass applies. Learn mode and its node are
// atomics the drawing reads once a pass.

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUMutex.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThreadAnnotations.h"
#include "skin/gui/ZUDrawNode.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ZUNodeHint;
class ZUTexture;
struct _xmlNode;

// The decoded skin image: one pixel buffer per frame (3 or 4 bytes a pixel as hasAlpha says).
struct ZUSkinImage {
    unsigned char** frames = nullptr;
    int frameCount = 0;
    bool hasAlpha = false;
    int width = 0;
    int height = 0;
    void release();
};

// The node manager's view of the main window, which implements it (tests fake it).
class ZUNodeManagerWindow {
public:
    virtual ~ZUNodeManagerWindow() = default;
    virtual bool isMaximized() = 0;
    virtual bool isFullScreen() = 0;
    // Tells the window that the next size event comes from leaving full screen on purpose.
    virtual void setLeavingFullScreen() = 0;
    virtual void showFullScreen(bool on) = 0;
    // 0 default, 1 no entry, 2 cross, 3 text, 4 west-east, 5 north-south.
    virtual void setCursorKind(int kind) = 0;
};

// A creator may hold what its class's nodes are made with (the browser's library).
using ZUNodeCreator =
    std::function<ZUDrawNode*(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param)>;
// Position handlers: (value, x, y, button, handler parameter, deck, node).
using ZUPositionHandler = void (*)(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node);
// The keyboard fallback for keys the focused node does not take: (key, modifiers, 0) -> used.
using ZUKeyboardFallbackHandler = bool (*)(int key, int modifiers, int);

// The node classes a manager makes its nodes with, by skin tag; empty entries make plain
// container nodes. The program fills one with its widgets' classes, tests with their own.
struct ZUNodeClasses {
    // How a class installs the script handlers of a custom node that has script functions.
    using ScriptHandlerInstaller = void (*)(ZUDrawNode* node);
    std::array<ZUNodeCreator, ACTION_TAG_COUNT> creators{};
    std::array<ScriptHandlerInstaller, ACTION_TAG_COUNT> scriptInstallers{};
    // The root is the tag-4 class; its double-click slot is reached through this installer.
    void (*rootDoubleClickInstaller)(ZUDrawNode* root, ZUPositionHandler handler) = nullptr;

    // Tags outside the tag range are ignored.
    void add(int tag, ZUNodeCreator creator);
    void addScriptHandlerInstaller(int tag, ScriptHandlerInstaller installer);
};

// How the current skin is laid out on the display, and the flags its root element sets. A skin
// load reads it with the skin lock free and its swap installs it whole.
struct ZUSkinLayout {
    static constexpr int kDefaultHintFontSize = 10;
    // In skin pixels, after resizing to the display.
    int skinWidth = 0;
    int skinHeight = 0;
    // The skin was drawn for another width: positions and sizes are scaled by resizeFactor.
    bool resizingActive = false;
    double resizeFactor = 1.0;
    float displayAspectRatio = 0;
    bool dontUsePercentOnPitch = false;
    bool highlightAllControls = false;
    int hintFontSize = kDefaultHintFontSize;
};

// The manager is its skin's layout: those fields are read by name across the skin's code.
class ZUNodeManager : public ZUSkinLayout {
public:
    // A double click on the root toggles full screen above this skin row.
    static constexpr int kFullScreenRows = 50;

    static bool tagHasNodeKind(int tag);
    // The table entry of an action and deck; -1 for an action without a node or a deck outside -1..1.
    static int nodeIndex(int action, int deck);

    // The standard nodes are made here, so the classes come with the manager, not after it.
    ZUNodeManager(ZUNodeManagerWindow* mainWindow, ZUNodeClasses classes);
    virtual ~ZUNodeManager();
    ZUNodeManager(const ZUNodeManager&) = delete;
    ZUNodeManager& operator=(const ZUNodeManager&) = delete;

    // Null for a tag without a node kind.
    ZUDrawNode* createNodeType(int tag, int id, int deck, ZUDrawNode* parent, bool custom) {
        return createNodeType(tag, id, deck, parent, custom, scale);
    }
    ZUDrawNode* createNodeType(int tag, int id, int deck, ZUDrawNode* parent, bool custom, float nodeScale);

    // Null outside the table (ids from scripts and files are checked here) and for empty entries.
    ZUDrawNode* getNode(int index) const;
    ZUDrawNode* getNodeForAction(int action, int deck) const { return getNode(nodeIndex(action, deck)); }
    int getNodeTableCount() const { return kNodeTableSize; }
    int getCreatedNodeCount() const { return createdNodes; }
    ZUDrawNode* getRootNode() const { return rootNode; }
    // The skin image's first frame, the sprite sheet the nodes draw from: each pass sets it
    // before it draws; null before a skin image has textures and after a skin load or the
    // graphics are freed. Render thread (under the skin lock; tests hand their own, not owned).
    ZUTexture* mainTexture() const { return mainTexture_; }
    void setMainTexture(ZUTexture* sheet) { mainTexture_ = sheet; }
    // The millisecond clock its nodes measure double clicks by: the monotonic clock, which tests
    // replace with their own. Main thread.
    static int64_t monotonicMs();
    int64_t (*clockMs)() = &ZUNodeManager::monotonicMs;

    // ---- custom nodes
    // id < 0: the first custom node named name; else the first with that id.
    ZUDrawNode* getExtraNode(const ZUString& name, int id) const;
    // The id of the next custom node (ids are used up even when no node results).
    int takeNextCustomId() { return ++lastCustomId; }
    void addExtraNode(ZUDrawNode* node);
    const std::vector<ZUDrawNode*>& getExtraNodes() const { return extraNodes; }
    void destroyAllExtraNodes();

    // The root's double-click handler: toggles full screen in the top rows of the skin.
    static void onDoubleClickRootNode(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node);
    void toggleFullScreenMode();
    void setNewWindowSize(int width, int height);
    void setScale(float scale);
    float getScale() const { return scale; }

    // Set by the main thread or the tick (a controller's learn button), read from any thread.
    // The node must be in the tree while the caller holds it still: the main thread, where
    // skins load (a load forgets it under the skin lock), or the tick, which holds the lock
    // shared. No lock is taken, so the tick may set them while it holds the lock.
    void setLearnMode(bool on);
    bool getLearnMode() const { return learnMode.load(std::memory_order_acquire); }
    void setLearnFocusedNode(ZUDrawNode* node);
    // The node itself is for the main thread and the render pass: another thread (the tick)
    // asks getLearnSelection, which never touches a node a skin load may have deleted.
    ZUDrawNode* getLearnFocusedNode() const { return learnFocusedNode.load(std::memory_order_acquire); }
    // The learn focus as a standard node's action and deck; false for none or a custom node.
    bool getLearnSelection(int& action, int& deck) const;

    // ---- the per-pass update list
    // True on the thread that renders the skin outside the tick, and on any other thread but in
    // the tick before the first pass: there a node's drawn state may change at once. The tick
    // always posts, whichever thread runs it.
    bool drawsOnThisThread() const;
    // True inside runTick's tick.
    static bool ticksOnThisThread();
    // Leaves a change of a node's drawn state for the next pass (a copy of text for captions).
    void postNodeUpdate(ZUDrawNode* node, int kind, int32_t value, const ZUString* text = nullptr, double number = 0)
        EXCLUDES(updatesMutex);
    // Drops what is still posted for a node about to be deleted.
    void forgetNodeUpdates(ZUDrawNode* node) EXCLUDES(updatesMutex);
    void forgetNodeUpdates(const std::vector<ZUDrawNode*>& gone) EXCLUDES(updatesMutex);
    // Applies everything posted, in order: the render pass at its start, the one place that
    // changes drawn state while others may hold the lock shared.
    void applyNodeUpdates() REQUIRES_SHARED(skinLock) EXCLUDES(updatesMutex);

    // False while a drag runs; otherwise keeps a copy of the payload and shows the no-entry cursor.
    bool startDrag(TZUDragDropData data);
    bool isDragging() const { return dragging; }
    const TZUDragDropData& getDragPayload() const { return dragPayload; }
    void changeCursor(int kind);
    int getCursorKind() const { return cursorKind; }

    // ---- skin loading (main thread; the tree changes under the exclusive skin lock)
    // The skin's "os" bit of this system.
    static constexpr int kSkinOsBit = 2;
    // Places the nodes of a skin file and its image, resized to the display. False leaves the
    // previous skin, its image and its nodes as they were.
    bool loadSkin(const char* skinFile, const char* imageFile, int displayWidth, int displayHeight);
    // Decodes and installs the skin image; false keeps the previous one.
    bool loadMainTexture(const char* imageFile);
    const ZUSkinImage& getSkinImage() const { return skinImage; }
    // The frame count of the image before the last one installed (its textures are stale).
    int getPreviousFrameCount() const { return previousFrameCount; }
    bool texturesStale = false;
    bool isResizingActive() const { return resizingActive; }
    double getResizeFactor() const { return resizeFactor; }
    // The skin script text built by the last successful load.
    const std::string& getSkinScriptText() const { return skinScriptText; }
    // Script handlers of custom controls: (value, parameter, deck, node).
    static void FScriptOnMouseDown(int value, int param, int deck, ZUDrawNode* node);
    static void FScriptOnMouseUp(int value, int param, int deck, ZUDrawNode* node);
    static void FScriptOnCellClick(int row, int param, int column, ZUDrawNode* node);

    // ---- input routing (main thread, no lock)
    // type: 0 press, 1 release, 5 move, 6/7 wheel, -101 entered, -102 left the window,
    // -103 capture lost, -104 stop dragging. x, y in skin pixels.
    void actionRouteMouse(int type, float x, float y, int button, int captured, float wheel, int modifiers);
    ZUDrawNode* traverseClick(ZUDrawNode* node, float x, float y) const;
    // 0..255 from frame 0 of the skin image; 0 outside it.
    int getPixelMask(int x, int y) const;
    void sendMouseLeaveEventsToAllOverControls(bool onlyUnmarked, bool releaseLeft, float x, float y, int value,
                                               int button, int key, int modifiers);
    bool actionRouteKeyboard(int key, int modifiers);
    void changeKBFocusToNode(ZUDrawNode* node);
    ZUDrawNode* getKBFocusNode() const { return kbFocusNode; }
    ZUDrawNode* getCapturedNode() const { return capturedNode; }
    ZUDrawNode* getDropTargetNode() const { return dropTargetNode; }
    const std::vector<ZUDrawNode*>& getNodesUnderPointer() const { return overNodes; }
    void stopDragging();
    // Takes the skin lock: on entering a node, not on every movement.
    void showHint(ZUDrawNode* node, float x, float y) EXCLUDES(skinLock);
    // Posted (or at once where this thread draws): the leave pass may run under the skin lock.
    void hideHint();
    void showHintBox(bool shown);
    ZUNodeHint* getHintNode() const { return hintNode; }
    bool skinReplaced = false;

    // ---- the tick (run by the controllers thread's clock)
    // Runs tick(dt) with the tree held still (the skin lock shared), so that controller
    // commands, MIDI shortcuts and the tick's own writes reach nodes a skin load can neither
    // delete nor rebuild meanwhile, and returns true. The tick is a role of its own, not the
    // drawing: what it changes in drawn state is posted for the next pass. While the main thread
    // holds the lock (a skin load) it returns false at once without running it: the tick never
    // waits for the main thread, and what it would do stays queued for its next run. A caller
    // that hands wakeWhenFree has it called by the holder as soon as that hold ends, so its
    // skipped run comes then, not at its next wake; it must not block.
    bool runTick(void (*tick)(float), float dt, void (*wakeWhenFree)() = nullptr) EXCLUDES(skinLock);

    // ---- rendering (render thread, its GL context current; see ZUNodeManagerRender.cpp)
    // One skin frame under the skin lock held shared: textures of a new skin image, the tree,
    // the outlines of highlight and learn mode, the hint node. Draws nothing and returns false
    // at once while the main thread holds the lock (a skin load): the pass does not wait.
    bool render(double dt) EXCLUDES(skinLock);
    // Frees the skin textures and every node's graphics; the next pass makes them again.
    void destroyAllGraphicsResources() EXCLUDES(skinLock);
    // Four lines (x1, y1, x2, y2 each) for every outlined node under node.
    void traverseBorderDraw(ZUDrawNode* node, bool learnOnly, bool notRecursive, std::vector<float>& lines) const;
    static constexpr float kOutlineColour[4] = {0.33f, 0.33f, 1.0f, 1.0f};
    static constexpr float kLearnFocusColour[4] = {1.0f, 0.33f, 0.33f, 1.0f};

    ZUCriticalSection& getSkinLock() RETURN_CAPABILITY(skinLock) { return skinLock; }
    ZUNodeManagerWindow* getMainWindow() const { return mainWindow; }

    ZUKeyboardFallbackHandler keyboardFallbackHandler = nullptr;
    // Skin pixels per window pixel.
    float ratioHorizontal = 0;
    float ratioVertical = 0;
    bool retinaDisplay = false;
    bool hintsEnabled = true;

    // ---- key names (shortcut texts, hints)
    // The skin key code of a toolkit key code, 0 for keys without one.
    static int kbTranslateWxSpecialKey(int wxKey);
    // A special key's name, or the character of the code's low byte.
    static ZUString kbGetKeyName(int key);
    // "Cmd+", "Ctrl+", "Alt+", "Shift+" (bits 8, 1, 2, 4) before the key's name.
    static ZUString kbGetFullName(int key, int modifiers);

protected:
    void initializeAllNodes();
    // The hint node and the routing state: made by the constructor, released by the destructor.
    void createSkinHostNodes();
    void releaseSkinHostState();
    // Forgets every node reference of the routing (the tree is about to change).
    void clearRoutingState();
    // Drops every routing reference to a node about to be deleted.
    void forgetNodeInRouting(ZUDrawNode* node);
    // Hands back the previous image in image, for the caller to release after the lock.
    void installSkinImage(ZUSkinImage& image);
    // Skin loading: the new tree is built with the skin lock free, then swapped in under it
    // (ZUSkinLoader.cpp).
    struct SkinBuild;
    void buildSkin(_xmlNode* root, int displayWidth, int displayHeight, SkinBuild& build);
    void parseContainerXML(_xmlNode* first, ZUDrawNode* container, SkinBuild& build);
    // Returns the old skin's custom nodes, out of reach of the tree, the routing and the update
    // list, for the caller to delete after the lock.
    std::vector<ZUDrawNode*> swapInSkin(SkinBuild& build) REQUIRES(skinLock);

    ZUNodeManagerWindow* mainWindow;
    const ZUNodeClasses classes;
    float scale = 1.0f;
    ZUDrawNode* rootNode = nullptr;
    ZUDrawNode** nodes = nullptr;
    int createdNodes = 0;
    std::vector<ZUDrawNode*> extraNodes;
    int lastCustomId = -1;
    bool dragging = false;
    ZUDrawNode* dropTargetNode = nullptr;
    TZUDragDropData dragPayload;
    int cursorKind = 0;
    ZUCriticalSection skinLock;
    bool tryTick(void (*tick)(float), float dt) EXCLUDES(skinLock);
    // The wake of the tick whose run last found skinLock held exclusively; the holder takes it
    // and calls it as it lets go.
    std::atomic<void (*)()> skippedTickWake{nullptr};
    // skinLock held exclusively by this manager: a tick run skipped meanwhile is woken at its end.
    class SCOPED_CAPABILITY ExclusiveHold {
    public:
        explicit ExclusiveHold(ZUNodeManager* owner) ACQUIRE(owner->skinLock);
        ~ExclusiveHold() RELEASE();
        ExclusiveHold(const ExclusiveHold&) = delete;
        ExclusiveHold& operator=(const ExclusiveHold&) = delete;

    private:
        ZUNodeManager* owner;
    };
    std::atomic<bool> learnMode{false};
    std::atomic<ZUDrawNode*> learnFocusedNode{nullptr};
    // (action << 8) | (deck + 1) of learnFocusedNode, -1 for none or a custom node.
    std::atomic<int64_t> learnSelection{-1};
    // Both of the above, with the skin lock held or while nothing draws.
    void setLearnFocus(ZUDrawNode* node);

    struct NodeUpdate {
        ZUDrawNode* node;
        int kind;
        int32_t value;
        ZUString text;
        double number;
    };
    ZUMutex updatesMutex;
    std::vector<NodeUpdate> pendingUpdates GUARDED_BY(updatesMutex);
    // Swapped with pendingUpdates by applyNodeUpdates, so both keep their capacity; the render
    // pass's alone.
    std::vector<NodeUpdate> applyingUpdates;
    std::atomic<std::thread::id> renderThread{};
    // Marks the calling thread as running the tick for its lifetime.
    class TickScope {
    public:
        TickScope();
        ~TickScope();
        TickScope(const TickScope&) = delete;
        TickScope& operator=(const TickScope&) = delete;

    private:
        bool outer;
    };
    // Marks the calling thread as building a skin's nodes for its lifetime: no pass can reach
    // them before the swap, so what they change in drawn state changes at once, never posted.
    class BuildScope {
    public:
        BuildScope();
        ~BuildScope();
        BuildScope(const BuildScope&) = delete;
        BuildScope& operator=(const BuildScope&) = delete;

    private:
        bool outer;
    };

    ZUSkinImage skinImage;
    int previousFrameCount = 0;
    std::string skinScriptText;
    std::vector<ZUDrawNode*> overNodes;
    ZUDrawNode* capturedNode = nullptr;
    ZUDrawNode* kbFocusNode = nullptr;
    bool leavePassRunning = false;
    ZUNodeHint* hintNode = nullptr;
    // The textures of the skin image's frames, made by render (render thread only).
    std::vector<ZUTexture*> skinTextures;
    ZUTexture* mainTexture_ = nullptr;
    bool texturesWanted = true;
};
