#pragma once
// The fixed action vocabulary: every control a skin can hold, every shortcut and
// every controller command names an action, and the action's index identifies it
// everywhere (skin nodes, label and hint tables, shortcut and mapping files).
// Beside it: the text ids of the language tables, the control tag names of skin
// elements, the window names and the skin attributes that scale with the skin.
// The tables are constant; every function may be called from any thread.

constexpr int ACTION_COUNT = 708;
constexpr int ACTION_TAG_COUNT = 27;
constexpr int WINDOW_NAME_COUNT = 4;
constexpr int TEXT_ID_COUNT = 282;
constexpr int RESIZE_TAG_COUNT = 88;

// The table of skin nodes: one block per deck (-1 global, 0, 1) holding every action but the
// last (action_lastaction has no node); action a of deck d is entry a + kNodeDeckStride x (d + 1).
constexpr int kNodeDeckStride = ACTION_COUNT - 1;
constexpr int kFirstNodeAction = 1;
constexpr int kLastNodeAction = ACTION_COUNT - 2;
constexpr int kNodeTableSize = 3 * kNodeDeckStride;

struct TZUAction {
    const char* name;  // "" for a row that holds no action
    int type;          // index into CACTIONTYPES_TAGNAMES
    int subtype;       // 1: a text area showing the action's label
    int global;        // 1: one node for the application, 0: one per deck
    int reserved;
};

extern const TZUAction CZUGETACTIONS[ACTION_COUNT];
extern const char* const CACTIONTYPES_TAGNAMES[ACTION_TAG_COUNT];
extern const char* const CZUGETWINDOWS[WINDOW_NAME_COUNT];
extern const char* const CTXTIDS_REALNAMES[TEXT_ID_COUNT];  // "" for ids that hold no text
extern const char* const resizingTags[RESIZE_TAG_COUNT];

// Index of the action called `name` (exact case); 0 ("action_none") when unknown or null.
int GetActionIndex(const char* name);
// Columns of row `index`; an index outside 0..707 reads as row 0.
const char* GetActionName(int index);
int GetActionType(int index);
int GetActionSubType(int index);
int GetActionGlobal(int index);

// Index of a text id name; -1 when unknown or null. "_txt_none" is 0.
int GetTextIndex(const char* name);
// Name of a text id; "" outside 0..273.
const char* GetTextIdName(int id);
// Index of a control tag name; 0 ("none") when unknown or null.
int GetActionTypeTagIndex(const char* tag);
// Index of a window name; -1 when unknown, 0 for null.
int GetWindowIndex(const char* name);
// True when values of the skin attribute `attribute` are sizes or positions.
bool isActionOkForResize(const char* attribute);
