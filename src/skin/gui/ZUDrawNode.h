#pragma once
// The base of every skin control ("node"): where it sits in the skin, which sprites of the
// skin image show its states, whether it is shown and enabled, its parent and children in
// z-order, its own canvas and texture, its hint and shortcut texts and the shortcuts learnt
// for it. Every input reaches a node through executeActionInternal, which applies learn mode
// and double-click detection before the class's own executeAction. A plain ZUDrawNode is the
// skin's "group": a container that draws nothing itself.
//
// Threads: mouse, keyboard and shortcut events on the main thread; MIDI events, render and
// the graphics calls (createDrawContext, updateTextureFromDrawContext, destroyTexture,
// destroyAllGraphicsResources) on the render thread with its GL context current. No lock of
// its own: the node manager's skin lock keeps skin loading and rendering apart. What the main
// thread and the tick change that the render thread draws (pressed, pointer over, captions)
// goes through the manager's per-pass update list: the render pass applies it to the drawn
// copies. Never used on the audio thread.

#include "base/common/ZUString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CZUParameterList;
class ZUDrawContext;
class ZUDrawNode;
class ZUNodeManager;
class ZUTexture;

// Skin tag indexes (the element names of skin controls); 0, 6, 20 and 26 make no node.
enum ZUNodeTag : int {
    kTagNone = 0,
    kTagButton = 1,
    kTagSlider = 2,
    kTagTextArea = 3,
    kTagImage = 4,
    kTagBackSolid = 5,
    kTagDropZone = 6,
    kTagFlow = 20,
    kTagGrid = 24,
    kTagGroup = 25,
    kTagUnknown = 26,
};

// Event types of executeAction.
enum ZUNodeEvent : int {
    kEventPress = 0,
    kEventRelease = 1,
    kEventDoubleClick = 2,
    kEventEnter = 3,
    kEventLeave = 4,
    kEventMove = 5,
    kEventWheelVertical = 6,
    kEventWheelHorizontal = 7,
    kEventKey = 10,
    kEventMidi = 11,
    kEventShortcut = 12,
    kEventFocusGained = 13,
    kEventFocusLost = 14,
    kEventDragEntered = 15,
    kEventDragEnded = 16,
};

// MIDI status bytes that reach nodes as the value of kEventMidi.
constexpr int kMidiNoteOff = 0x80;
constexpr int kMidiNoteOn = 0x90;
constexpr int kMidiControlChange = 0xB0;

// The drag-and-drop payload, passed by value.
struct TZUDragDropData {
    char kind[16] = {};  // "trackid" for library tracks
    int32_t value = 0;   // the track id for "trackid"
    ZUDrawNode* source = nullptr;
};

// A button-like handler: (state, the node's handler parameter, its deck, the node).
using ZUNodeHandler = void (*)(int state, int param, int deck, ZUDrawNode* node);

// What an entry of the node manager's update list changes (applyDrawnUpdate).
enum ZUNodeUpdateKind : int {
    kUpdatePressed = 0,  // + the mouse button 0..2
    kUpdateMouseOver = 3,
    kUpdateShown = 4,
    kUpdateCaption = 5,
    kUpdateScrollCycle = 6,
    kUpdateEditState = 7,
    kUpdateShownTree = 8,  // shown, with the direct children
    kUpdatePlayLive = 9,
    kUpdateMeter = 10,    // number: the fraction of the meter
    kUpdateMeterDb = 11,  // number: the level in dB
    kUpdateProgress = 12,
};
using ZUDropCallbackUser = bool (*)(ZUDrawNode* node, TZUDragDropData* data, float x, float y, bool query);

// What a skin element's attributes give a node, read without touching the node: a skin load
// reads it with the skin lock free and only assigns it in its swap. A class that reads more
// derives its own.
struct ZUNodeAttributes {
    virtual ~ZUNodeAttributes() = default;
    int32_t zOrder = 0;
    int32_t hidden = 0;
    int32_t disabled = 0;
    float posX = -1, posY = -1, width = -1, height = -1;
    float upX = -1, upY = -1, overX = -1, overY = -1, downX = -1, downY = -1;
    float selX = -1, selY = -1, overSelX = -1, overSelY = -1, downSelX = -1, downSelY = -1;
    float maskX = -1, maskY = -1;
    // Empty keeps the node's hint.
    ZUString hint;
};

class ZUDrawNode {
public:
    static constexpr int kMaxShortcutsKB = 8;
    // Double clicks: a left press more than kDoubleClickMinMs and at most kDoubleClickMaxMs
    // after the previous one.
    static constexpr int64_t kDoubleClickMinMs = 100;
    static constexpr int64_t kDoubleClickMaxMs = 500;

    // The skin image (sprite sheet) every node draws its sprites from: its manager's, null
    // without a manager or before a skin image has textures. Render thread.
    ZUTexture* mainTexture() const;

    ZUDrawNode(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    virtual ~ZUDrawNode();
    ZUDrawNode(const ZUDrawNode&) = delete;
    ZUDrawNode& operator=(const ZUDrawNode&) = delete;

    // ---- virtual operations
    virtual void setScale(float scale, bool propagate);
    virtual void reparent(ZUDrawNode* newParent);
    // Reads the skin element's attributes and takes them; nothing with null. Subclasses read the
    // base first.
    virtual void refreshCoordinates(CZUParameterList* attributes);
    // The same in two steps, for a skin load: readAttributes reads no node state (any thread,
    // beside the drawing and the tick), applyAttributes takes what it read (under the skin
    // lock). Null from a class that reads its attributes only in refreshCoordinates.
    virtual std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const { return nullptr; }
    // Subclasses take the base first.
    virtual void applyAttributes(const ZUNodeAttributes& read);
    // propagate reaches the direct children only.
    virtual void show(int shown, bool propagate);
    virtual void enable(int enabled, bool propagate);
    // dt: seconds since the previous skin frame. Renders the children while shown.
    virtual void render(double dt);
    virtual void destroyTexture();
    // Negative sizes take the node's own; the canvas is kept while size and scale match.
    virtual void createDrawContext(int width, int height);
    virtual void updateTextureFromDrawContext();
    // x, y relative to the node; true when the event was handled. The base handles nothing.
    virtual bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                               int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck);
    virtual bool canHaveKBFocus() { return false; }
    virtual bool canPassUntreatedKBEvents() { return true; }
    virtual void setCanUseLearn(bool canUse) { canUseLearn = canUse; }
    virtual bool getCanUseLearn() { return canUseLearn; }
    virtual bool dropCallback(TZUDragDropData* data, float x, float y, bool query) { return false; }
    // One entry of the manager's update list, applied by the render pass (or at once where the
    // caller may draw). Subclasses take their own kinds and pass the rest on.
    virtual void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number);
    // Posts one to the manager's list (for the next pass).
    void postDrawnUpdate(int kind, int32_t value, const ZUString* text = nullptr, double number = 0);
    // Applies one at once where this thread may (drawsOnThisThread), else posts it: the tick
    // always posts.
    void changeDrawn(int kind, int32_t value, double number = 0, const ZUString* text = nullptr);
    // Whether this thread may change the drawn state at once (no manager, or the thread that
    // draws, or any thread before the first pass); others post.
    bool drawsOnThisThread() const;
    // The user drop handler when installed, else dropCallback.
    virtual bool internalDropCallback(TZUDragDropData* data, float x, float y, bool query);

    // ---- input state: the main thread's pressed and mouseOver, the drawn copies follow
    void setPressed(int button, int32_t value);
    void setMouseOver(int32_t value);
    // The calling thread's view: the drawn copy on the render thread (the tick too, which runs
    // there), else the input state.
    bool isPressedNow(int button) const;

    // ---- the one entry point of events
    bool executeActionInternal(int type, int value, float x, float y, int button, int key, int modifiers,
                               int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck);

    // ---- tree
    void addChild(ZUDrawNode* child);
    void removeChild(ZUDrawNode* child);
    void removeAllChildren(int detach);
    // Puts with in child's place among the children; child leaves the tree.
    void replaceChild(ZUDrawNode* child, ZUDrawNode* with);
    // Moves other's children, in their order, after this node's own.
    void takeChildrenOf(ZUDrawNode* other);
    // Stable: equal z-orders keep the order of the skin file.
    void sortByZOrder();
    const std::vector<ZUDrawNode*>* getChildren() const { return children; }
    bool getIsShownAndTestParentsToo() const;
    bool getIsNodeOrAnyOfItsParentsHidden() const;
    bool isCoordinateInside(float x, float y) const;

    // Frees the textures of this node and its descendants, then the skin image texture.
    void destroyAllGraphicsResources();

    bool startDrag(TZUDragDropData data);
    void setDropCallbackUser(ZUDropCallbackUser callback) { dropCallbackUser = callback; }
    void setDoubleClickAllowed(bool allowed);
    bool getDoubleClickAllowed() const { return doubleClickAllowed; }

    // ---- shortcuts
    int getTotalShortcutsKB() const { return totalShortcutsKB; }
    int getTotalShortcutsMIDI() const { return totalShortcutsMIDI; }
    void setMIDIShortcut(int channel, bool isKey, int number, bool toggle);
    void getMIDIShortcut(int& channel, bool& isKey, int& number, bool& toggle) const;
    // Slots not below getTotalShortcutsKB() are ignored, and read as key 0, modifiers 0.
    void setKBShortcut(int slot, int key, int modifiers);
    void getKBShortcut(int slot, int& key, int& modifiers) const;
    // Delivers kEventShortcut with key = slot.
    void runKBShortcut(int slot);
    void updateShortcutsString();

    // ---- fields, in the order the skin engine knows them
    ZUString name;
    ZUString hint;
    ZUString shortcutText;
    int32_t mouseHitMark = 0;
    bool isCustom = false;
    int32_t nodeType = -1;
    ZUNodeManager* manager;
    ZUDrawNode* parent = nullptr;
    int32_t handlerParam;
    int32_t nodeId;
    int32_t deck;
    int32_t shown = 0;
    int32_t enabled = 1;
    int32_t hiddenAttr = 0;
    int32_t disabledAttr = 0;
    // Input state (main thread); set through setPressed and setMouseOver.
    int32_t pressed[3] = {0, 0, 0};
    int32_t mouseOver = 0;
    // What the render thread draws: the input state as of the last pass. Only the drawing
    // writes them (after the first pass); atomics, so that the tick reads them on any thread.
    std::atomic<int32_t> drawnPressed[3] = {0, 0, 0};
    std::atomic<int32_t> drawnMouseOver{0};
    bool graphicsLost = false;
    ZUTexture* texture = nullptr;
    ZUDrawContext* drawContext = nullptr;
    int32_t canvasWidth = -1;
    int32_t canvasHeight = -1;
    int32_t zOrder = 0;
    float posX = 0, posY = 0, width = 128, height = 128;
    float scale;
    float upX = 0, upY = 0, overX = 0, overY = 0, downX = 0, downY = 0;
    float selX = 0, selY = 0, overSelX = 0, overSelY = 0, downSelX = 0, downSelY = 0;
    float maskX = -1, maskY = -1;

protected:
    // The base's share of readAttributes.
    static void readBaseAttributes(CZUParameterList& list, ZUNodeAttributes& read);
    // Deletes the texture and the canvas (the destructor's share of the graphics).
    void releaseGraphics();
    void destroyTexturesOfTree();

    std::vector<ZUDrawNode*>* children = nullptr;
    // The double-click stopwatch: the time of the previous left press, -1 before the first.
    int64_t lastLeftPressMs = -1;
    bool doubleClickAllowed = false;
    ZUDropCallbackUser dropCallbackUser = nullptr;
    bool canUseLearn = false;
    int32_t totalShortcutsKB = 0;
    int32_t totalShortcutsMIDI = 0;
    int32_t midiChannel = 0;
    int32_t midiNumber = -1;
    bool midiIsKey = false;
    bool midiToggle = false;
    int32_t kbKey[kMaxShortcutsKB] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t kbModifiers[kMaxShortcutsKB] = {};
    // Only a node that posted must be forgotten by the list when it goes (and only such a node
    // must go before its manager).
    std::atomic<bool> postedUpdates{false};
};
