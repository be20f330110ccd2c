/*
 * Binds keys and MIDI notes or controllers to the actions of nodes, runs them on input, learns new
 * ones, and loads and saves them as XML. A binding is held twice: by the node, and in a table that
 * leads from the input code to an action and deck. FOnCharDefaultHandler and
 * GUISynched_MIDICallback take the input and either run or learn it, depending on the node
 * manager's learn mode. The MIDI callback, the learn switch and the MIDI load and save hold one
 * recursive lock while they work on the tables.
 */
#include "controllers/ZUShortcuts.h"

#include "actions_dj/ActionVocabulary.h"
#include "common/ZULogging.h"
#include "common/ZUXml.h"
#include "gui/ZUDrawNode.h"
#include "gui/ZUNodeManager.h"
#include "gui/ZUPreferences.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr const char* kFontAdjustKey = "UserInterfaceFontAdjust";
constexpr int kKeySpace = 32;
constexpr int kKeyCtrlF = 6;
constexpr int kKeyEscape = 7178;
constexpr int kMaskCommand = 0x10;
constexpr int kMaskShift = 4;
// Codes up to here (control characters) are never learnt.
constexpr int kLastUnlearnableCode = 29;

// Entries are found directly by input: keys by code and modifier mask, MIDI by number and channel.
// An action of 0 or less means that nothing is bound there.
struct ShortcutTables {
    TZUKBActionKey kb[kShortcutKeyCodes][kShortcutMasks];
    TZUMidiActionKey notes[kShortcutMidiNumbers][kShortcutMidiChannels];
    TZUMidiActionKey controllers[kShortcutMidiNumbers][kShortcutMidiChannels];
    // The slot that the next learnt key goes into. It is shared by all nodes, so it is reduced
    // modulo the slot count of the node being taught.
    int kbCurrentIndex = 0;
    // The note learnt last, or -1 for none; CheckIfNoteShouldBeInToggledMode uses it when learning
    // ends.
    int lastMidiKey = -1;
    int lastMidiChannel = -1;
};

// Made on first use: the keyboard table alone is 2 MB.
ShortcutTables& tables() {
    static std::unique_ptr<ShortcutTables> t = std::make_unique<ShortcutTables>();
    return *t;
}

// Learning runs node handlers while it holds the lock, and a handler may be the learn button's.
std::recursive_mutex& midiLock() {
    static std::recursive_mutex m;
    return m;
}

// Shared by all functions here. The node manager and the callbacks may be unset, so they are
// tested before use.
ZUShortcutsContext& context() {
    static ZUShortcutsContext c;
    return c;
}

int actionOf(const char* name) {
    return GetActionIndex(name);
}

ZUDrawNode* nodeFor(int action, int deck) {
    ZUNodeManager* manager = context().nodeManager;
    // Unbound table entries and unknown action names end here, so callers need only test for a
    // null node.
    if (!manager || action <= 0) return nullptr;
    return manager->getNodeForAction(action, deck);
}

// The selected node when it is the standard node of its own (action, deck): a custom node's
// id is no action, and binding it would run whatever node that number names.
ZUDrawNode* learnNode() {
    ZUNodeManager* manager = context().nodeManager;
    if (!manager) return nullptr;
    ZUDrawNode* node = manager->getLearnFocusedNode();
    if (!node || node->isCustom || nodeFor(node->nodeId, node->deck) != node) return nullptr;
    return node;
}

bool learnModeOn() {
    ZUNodeManager* manager = context().nodeManager;
    return manager && manager->getLearnMode();
}

// Keeps the table lookups in range, and also turns away the -1 that stands for no last note.
bool validMidiIndex(int number, int channel) {
    return number >= 0 && number < kShortcutMidiNumbers && channel >= 0 && channel < kShortcutMidiChannels;
}

void focusNodeOf(const char* action) {
    ZUNodeManager* manager = context().nodeManager;
    if (!manager) return;
    if (ZUDrawNode* node = nodeFor(actionOf(action), -1)) manager->changeKBFocusToNode(node);
}

// ---- loading

struct LoadedFile {
    // The root belongs to the document, which is closed when this object goes out of scope, so
    // nodes must not be kept beyond it.
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    ~LoadedFile() {
        if (doc) closeXMLFile(doc);
    }
};

bool openShortcutFile(const char* path, const char* function, LoadedFile& file) {
    // A file that doesn't exist is no error: nothing is logged and the bindings stay as they are.
    if (!path || access(path, F_OK) != 0) return false;
    if (!openXMLFile(path, "settings", &file.doc, &file.root, 0, 0) || !file.root) {
        ZULOG("error: %s: XML not ok", function);
        file.doc = nullptr;
        return false;
    }
    return true;
}

bool isElement(xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The node an element names (null when none) and its deck; false when the element is skipped.
bool elementTarget(xmlNode* element, const char* path, int& action, int& deck, ZUDrawNode*& node) {
    deck = decodeIntNode(element, "deck");
    // Decks -1, 0 and 1 go on. Higher ones are passed over silently, while those below -1 are
    // logged.
    if (deck > 1) return false;
    if (deck < -1) {
        ZULOG("shortcuts: %s: <%s> skipped: deck %d", path, element->name, deck);
        return false;
    }
    bool found = false;
    ZUString name = decodeStrNode2(element, "action", &found);
    // A missing action becomes 0 and finds no node. The element still counts as readable, so its
    // children are checked and logged, but nothing gets bound.
    action = found ? actionOf(name.toStdString().c_str()) : 0;
    node = nodeFor(action, deck);
    return true;
}

// ---- saving

// The nodes a file lists, in file order: every action with a node, deck 0 before deck 1.
template <typename Visit>
void forEachSavedNode(Visit visit) {
    for (int action = kFirstNodeAction; action <= kLastNodeAction; ++action) {
        const bool global = GetActionGlobal(action) != 0;
        // A global action makes one pass with deck -1; any other makes two, with decks 0 and 1.
        for (int deck = global ? -1 : 0; deck <= (global ? -1 : 1); ++deck) {
            ZUDrawNode* node = nodeFor(action, deck);
            if (node && node->getCanUseLearn()) visit(action, deck, node);
        }
    }
}

void writeElementStart(ZUAtomicFileStream& out, const char* element, int action, int deck, int keys) {
    out << '<' << element << " action=\"" << GetActionName(action) << '"';
    if (deck >= 0) out << " deck=\"" << deck << '"';
    out << " keys=\"" << keys << "\">\n";
}

bool finishFile(ZUAtomicFileStream& out) {
    out << "</settings>\n";
    // The result of close() becomes the result of the save, so a failure there reaches the caller.
    return out.close();
}

// ---- keyboard

// Font size keys; true when the key was one of them.
bool fontAdjustKey(int code, int mask) {
    // "+" works with or without shift, the other keys only without modifiers.
    int step = 0;
    bool reset = false;
    if (mask == 0 && code == '-')
        step = -1;
    else if (mask == 0 && code == '0')
        reset = true;
    else if (mask == 0 && code == '=')
        step = 1;
    else if (code == '+' && (mask == 0 || mask == kMaskShift))
        step = 1;
    else
        return false;
    ZUShortcutsContext& c = context();
    int current = 0;
    // The track list's current value is preferred, then the stored preference, then 0. From 2, "-"
    // gives 1 and "=" gives 3, while "0" gives 0 whatever the value was.
    if (!c.trackListFontAdjust || !c.trackListFontAdjust(current)) {
        if (!c.preferences || !c.preferences->getValue(kFontAdjustKey, current)) current = 0;
    }
    const int next = reset ? 0 : current + step;
    if (c.preferences) c.preferences->setValue(kFontAdjustKey, next, 0, false, false);
    return true;
}

// These keys are tried before learnt shortcuts and also in learn mode, so they can't be bound to
// anything else. Space counts with any modifiers, the find key only with the command bit set.
bool fixedKey(int code, int mask) {
    if (code == kKeySpace || ((mask & kMaskCommand) && (code == kKeyCtrlF || code == 'F' || code == 'f'))) {
        focusNodeOf("et_search");
        return true;
    }
    if (fontAdjustKey(code, mask)) return true;
    if (code == kKeyEscape) {
        if (context().searchStop) context().searchStop();
        return true;
    }
    return false;
}

void runKeyShortcut(int code, int mask) {
    const TZUKBActionKey entry = tables().kb[code][mask];
    ZUDrawNode* node = entry.action > 0 ? nodeFor(entry.action, entry.deck) : nullptr;
    if (!node) return;
    // The table names only the node, so its slots are searched for the one holding this key. If
    // none matches, nothing runs.
    for (int slot = 0; slot < node->getTotalShortcutsKB(); ++slot) {
        int key = 0, modifiers = 0;
        node->getKBShortcut(slot, key, modifiers);
        if (key == code && modifiers == mask) {
            node->runKBShortcut(slot);
            return;
        }
    }
}

// True means that the key is used up, even if nothing was learnt, as when no node is selected.
// False is returned only for a node that has no key slots.
bool learnKey(int code, int mask) {
    ZUNodeManager* manager = context().nodeManager;
    if (!manager || !manager->getLearnFocusedNode()) return true;
    ZUDrawNode* selected = learnNode();
    if (!selected) return true;
    const int slots = selected->getTotalShortcutsKB();
    if (slots <= 0) return false;
    ShortcutTables& t = tables();
    TZUKBActionKey& entry = t.kb[code][mask];
    // A key starts one action only, so its present owner gives it up first, in each slot that
    // holds it. A code of -1 marks a slot as free.
    if (ZUDrawNode* owner = entry.action > 0 ? nodeFor(entry.action, entry.deck) : nullptr) {
        for (int slot = 0; slot < owner->getTotalShortcutsKB(); ++slot) {
            int key = 0, modifiers = 0;
            owner->getKBShortcut(slot, key, modifiers);
            if (key == code && modifiers == mask) owner->setKBShortcut(slot, -1, 0);
        }
        entry = TZUKBActionKey{};
    }
    // Tested only after the removal above: pressing a key that can't be learnt frees it from its
    // old owner and binds nothing new.
    if (code <= kLastUnlearnableCode || (mask != 0 && mask != 4 && mask != 24)) return true;
    entry = TZUKBActionKey{selected->nodeId, selected->deck};
    // The slots are filled in turn. With two slots, three keys learnt one after the other from
    // index 0 go to slots 0, 1 and 0, so the third replaces the first.
    const int slot = t.kbCurrentIndex % slots;
    int oldKey = -1, oldMask = -1;
    selected->getKBShortcut(slot, oldKey, oldMask);
    // The key that is pushed out of the slot must leave the table too, or it would still lead to
    // this node. A free slot reports -1 and fails the range test, and the last condition protects
    // the entry that was just written.
    if (oldKey >= 0 && oldKey < kShortcutKeyCodes && oldMask >= 0 && oldMask < kShortcutMasks &&
        !(oldKey == code && oldMask == mask))
        t.kb[oldKey][oldMask] = TZUKBActionKey{};
    selected->setKBShortcut(slot, code, mask);
    t.kbCurrentIndex = (slot + 1) % slots;
    return true;
}

// ---- MIDI

void dropMidiBinding(const TZUMidiActionKey& entry) {
    if (entry.action <= 0) return;
    // A number of -1 marks a node without MIDI binding, and saving skips such nodes. The table
    // entry stays untouched here, as the callers overwrite it.
    if (ZUDrawNode* owner = nodeFor(entry.action, entry.deck)) owner->setMIDIShortcut(0, false, -1, false);
}

// The caller holds the lock and has checked number and channel for note and controller messages,
// which index the tables here.
void learnMidi(int status, int channel, int data1, int data2) {
    ZUDrawNode* selected = learnNode();
    if (!selected || selected->getTotalShortcutsMIDI() <= 0) return;
    ShortcutTables& t = tables();
    const int action = selected->nodeId;
    const int deck = selected->deck;
    if (status == kMidiControlChange) {
        TZUMidiActionKey& entry = t.controllers[data1][channel];
        // The old owner is cleared before the new binding is set. The selected node may itself be
        // the owner, and the other order would wipe what it has just learnt.
        dropMidiBinding(entry);
        entry = TZUMidiActionKey{action, deck, false, false};
        selected->setMIDIShortcut(channel, false, data1, false);
    } else if (status == kMidiNoteOn || status == kMidiNoteOff) {
        TZUMidiActionKey& entry = t.notes[data1][channel];
        dropMidiBinding(entry);
        bool toggle;
        // A note on with velocity 0 is a release by the MIDI standard, so it takes the same path
        // as a note off. The press keeps the earlier toggle setting, because only the next
        // message, or the end of learning, shows what kind of control this is.
        if (status == kMidiNoteOn && data2 > 0) {
            t.lastMidiKey = data1;
            t.lastMidiChannel = channel;
            entry.pressed = true;
            toggle = entry.toggleMode;
        } else if (entry.pressed) {
            // The release that follows a press proves that the control sends both, so it is bound
            // without toggle mode. Note 60 on with velocity 100 and then off ends with pressed and
            // toggle both false.
            entry.pressed = false;
            toggle = false;
        } else {
            // A note off with no note on before it: a control that sends only releases.
            t.lastMidiKey = data1;
            t.lastMidiChannel = channel;
            toggle = true;
        }
        entry.action = action;
        entry.deck = deck;
        entry.toggleMode = toggle;
        selected->setMIDIShortcut(channel, true, data1, toggle);
    }
    for (auto* table : {t.notes, t.controllers}) {
        for (int number = 0; number < kShortcutMidiNumbers; ++number) {
            if (number == data1) continue;
            for (int ch = 0; ch < kShortcutMidiChannels; ++ch) {
                TZUMidiActionKey& entry = table[number][ch];
                if (ch != channel && entry.action == action && entry.deck == deck) entry = TZUMidiActionKey{};
            }
        }
    }
}

void runMidiShortcut(int status, int channel, int data1, int data2, int timeOffset) {
    ShortcutTables& t = tables();
    if (status == kMidiControlChange) {
        const TZUMidiActionKey entry = t.controllers[data1][channel];
        ZUDrawNode* node = entry.action > 0 ? nodeFor(entry.action, entry.deck) : nullptr;
        // The controller's value travels on unchanged in data2, and the node decides what to do
        // with it.
        if (node)
            node->executeActionInternal(kEventMidi, kMidiControlChange, 0, 0, 0, 0, timeOffset, channel, data1, data2,
                                        L' ', entry.deck);
        return;
    }
    // A copy, because the handler run for the press may change the table, and the release below
    // must still go to the same deck.
    const TZUMidiActionKey entry = t.notes[data1][channel];
    ZUDrawNode* node = entry.action > 0 ? nodeFor(entry.action, entry.deck) : nullptr;
    if (!node) return;
    // A toggle control sends one message per push, so each message is played as a full press and
    // release, with velocities 127 and 0. A control that sends only note offs therefore still
    // triggers its node.
    if (entry.toggleMode) {
        node->executeActionInternal(kEventMidi, kMidiNoteOn, 0, 0, 0, 0, timeOffset, channel, data1, 127, L' ',
                                    entry.deck);
        node->executeActionInternal(kEventMidi, kMidiNoteOff, 0, 0, 0, 0, timeOffset, channel, data1, 0, L' ',
                                    entry.deck);
    } else {
        // Otherwise press and release arrive as separate messages and are passed on as they came.
        node->executeActionInternal(kEventMidi, status, 0, 0, 0, 0, timeOffset, channel, data1, data2, L' ',
                                    entry.deck);
    }
}

}  // namespace

// The context is copied, but the objects it points to must stay alive until another context
// replaces it.
void setShortcutsContext(const ZUShortcutsContext& c) {
    context() = c;
}

// The indexes aren't checked: code must be below kShortcutKeyCodes and mask below kShortcutMasks,
// neither of them negative.
TZUKBActionKey& kbActionKey(int code, int mask) {
    return tables().kb[code][mask];
}

// The reference leads straight into the table and no lock is taken; number and channel must
// already be in range.
TZUMidiActionKey& midiActionKey(int number, int channel) {
    return tables().notes[number][channel];
}

TZUMidiActionKey& midiActionCC(int number, int channel) {
    return tables().controllers[number][channel];
}

void resetShortcutTables() {
    // Only the tables and the learning state are reset. Nodes keep the shortcuts that were set on
    // them.
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    // In place: a fresh table as a temporary would put 2 MB on the stack.
    ShortcutTables& t = tables();
    std::fill(&t.kb[0][0], &t.kb[0][0] + kShortcutKeyCodes * kShortcutMasks, TZUKBActionKey{});
    std::fill(&t.notes[0][0], &t.notes[0][0] + kShortcutMidiNumbers * kShortcutMidiChannels, TZUMidiActionKey{});
    std::fill(&t.controllers[0][0], &t.controllers[0][0] + kShortcutMidiNumbers * kShortcutMidiChannels,
              TZUMidiActionKey{});
    t.kbCurrentIndex = 0;
    t.lastMidiKey = -1;
    t.lastMidiChannel = -1;
}

int kbCurrentIndex() {
    return tables().kbCurrentIndex;
}

void lastMidiNote(int& key, int& channel) {
    // Key and channel are read under one lock, so that they belong to the same note. Both are -1
    // when there is none.
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    key = tables().lastMidiKey;
    channel = tables().lastMidiChannel;
}

// Adds to the bindings already present without emptying the tables first. When two elements name
// the same key, the later one takes the table entry.
void FLoadShortcuts_KB(const char* path) {
    LoadedFile file;
    if (!openShortcutFile(path, "FLoadShortcuts_KB", file)) return;
    for (xmlNode* element = file.root->children; element; element = element->next) {
        if (!isElement(element, "shortcut_kb")) continue;
        int action = 0, deck = -1;
        ZUDrawNode* node = nullptr;
        if (!elementTarget(element, path, action, deck, node)) continue;
        int slot = 0;
        for (xmlNode* key = element->children; key; key = key->next) {
            if (!isElement(key, "key")) continue;
            const int code = decodeIntNode(key, "code");
            const int shift = decodeIntNode(key, "shift");
            // Counted before the checks, so a skipped key still uses up its slot: if the second of
            // three keys is out of range, the third goes to slot 2 all the same.
            const int thisSlot = slot++;
            if (code < 0 || code >= kShortcutUsedKeyCodes || shift < 0 || shift >= kShortcutMasks) {
                ZULOG("shortcuts: %s: <key> of %s skipped: code %d shift %d", path, GetActionName(action), code, shift);
                continue;
            }
            if (!node) continue;
            node->setKBShortcut(thisSlot, code, shift);
            tables().kb[code][shift] = TZUKBActionKey{action, deck};
        }
    }
}

void FLoadShortcuts_MIDI(const char* path) {
    LoadedFile file;
    if (!openShortcutFile(path, "FLoadShortcuts_MIDI", file)) return;
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    for (xmlNode* element = file.root->children; element; element = element->next) {
        if (!isElement(element, "shortcut_midi")) continue;
        int action = 0, deck = -1;
        ZUDrawNode* node = nullptr;
        if (!elementTarget(element, path, action, deck, node)) continue;
        for (xmlNode* midi = element->children; midi; midi = midi->next) {
            if (!isElement(midi, "midi")) continue;
            const int channel = decodeIntNode(midi, "channel");
            const int number = decodeIntNode(midi, "keyorcc");
            const bool isKey = decodeBooleanNode(midi, "iskey");
            const bool toggle = decodeBooleanNode(midi, "togglemode");
            // Negative values stand for an unbound shortcut and are passed over without a log
            // line, unlike values that are too high.
            if (channel < 0 || number < 0) continue;
            if (channel >= kShortcutMidiChannels || number > 127) {
                ZULOG("shortcuts: %s: <midi> of %s skipped: channel %d keyorcc %d", path, GetActionName(action),
                      channel, number);
                continue;
            }
            if (!node) continue;
            // The call names no slot, so several midi children set the same node again and again,
            // while each of them also gets its own table entry.
            node->setMIDIShortcut(channel, isKey, number, toggle);
            (isKey ? tables().notes : tables().controllers)[number][channel] =
                TZUMidiActionKey{action, deck, toggle, false};
        }
    }
}

bool FSaveShortcuts_KB(const char* path) {
    ZUAtomicFileStream out;
    if (!path || !writeXmlHeaderUTF8(out, ZUString(path))) return false;
    out << "<settings version=\"2\">\n";
    forEachSavedNode([&](int action, int deck, ZUDrawNode* node) {
        const int slots = node->getTotalShortcutsKB();
        // The keys are collected first, so that a node without any gets no element at all.
        std::string keys;
        for (int slot = 0; slot < slots; ++slot) {
            int code = -1, mask = 0;
            node->getKBShortcut(slot, code, mask);
            // Free slots leave no trace in the file. The loader counts positions, so a key in slot
            // 1 with slot 0 free comes back in slot 0.
            if (code < 0) continue;
            keys += "\t<key code=\"" + std::to_string(code) + "\" shift=\"" + std::to_string(mask) + "\" ch=\"0\" />\n";
        }
        if (keys.empty()) return;
        writeElementStart(out, "shortcut_kb", action, deck, slots);
        out << keys << "</shortcut_kb>\n";
    });
    return finishFile(out);
}

bool FSaveShortcuts_MIDI(const char* path) {
    ZUAtomicFileStream out;
    if (!path || !writeXmlHeaderUTF8(out, ZUString(path))) return false;
    out << "<settings version=\"2\">\n";
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    forEachSavedNode([&](int action, int deck, ZUDrawNode* node) {
        const int slots = node->getTotalShortcutsMIDI();
        int channel = 0, number = -1;
        bool isKey = false, toggle = false;
        // A node reports a single MIDI binding, which is then written once per slot: two slots
        // give two identical lines.
        node->getMIDIShortcut(channel, isKey, number, toggle);
        if (slots <= 0 || number < 0) return;
        writeElementStart(out, "shortcut_midi", action, deck, slots);
        for (int slot = 0; slot < slots; ++slot)
            out << "\t<midi channel=\"" << channel << "\" iskey=\"" << (isKey ? 1 : 0) << "\" keyorcc=\"" << number
                << "\" togglemode=\"" << (toggle ? 1 : 0) << "\" />\n";
        out << "</shortcut_midi>\n";
    });
    return finishFile(out);
}

bool FOnCharDefaultHandler(int keyCode, int modifierMask, ZUDrawNode* /*node*/) {
    ZUShortcutsContext& c = context();
    if (c.mainWindowEnabled && !c.mainWindowEnabled()) return false;
    // Must come before the rest, as both values are later used as table indexes. False leaves the
    // key to the caller.
    if (keyCode < 0 || keyCode >= kShortcutUsedKeyCodes || modifierMask < 0 || modifierMask >= kShortcutMasks)
        return false;
    if (fixedKey(keyCode, modifierMask)) return true;
    if (!learnModeOn()) {
        // The key counts as handled even when no shortcut is bound to it.
        runKeyShortcut(keyCode, modifierMask);
        return true;
    }
    return learnKey(keyCode, modifierMask);
}

void GUISynched_MIDICallback(void* /*controller*/, int status, int channel, int data1, int data2, int timeOffset) {
    const bool noteOrCC = status == kMidiNoteOn || status == kMidiNoteOff || status == kMidiControlChange;
    // Only notes and controller changes use the number and channel as table indexes, so other
    // messages skip this test.
    if (noteOrCC && !validMidiIndex(data1, channel)) return;
    // Taken before learn mode is read: FLearnKeysMidi switches the mode under the same lock, so it
    // can't change between the test and the work that follows.
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    if (learnModeOn()) {
        learnMidi(status, channel, data1, data2);
    } else if (noteOrCC) {
        runMidiShortcut(status, channel, data1, data2, timeOffset);
    }
}

void CheckIfNoteShouldBeInToggledMode() {
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    ShortcutTables& t = tables();
    if (validMidiIndex(t.lastMidiKey, t.lastMidiChannel)) {
        TZUMidiActionKey& entry = t.notes[t.lastMidiKey][t.lastMidiChannel];
        // Still pressed when learning ends means that a note on came without its release. A button
        // that sends only note 36 on is such a case, and toggle mode then supplies the release
        // each time.
        if (entry.pressed) {
            entry.pressed = false;
            entry.toggleMode = true;
            if (ZUDrawNode* owner = nodeFor(entry.action, entry.deck)) {
                int channel = 0, number = -1;
                bool isKey = false, toggle = false;
                // The node's binding is read and written back with only the toggle flag changed,
                // so that it agrees with the table.
                owner->getMIDIShortcut(channel, isKey, number, toggle);
                owner->setMIDIShortcut(channel, isKey, number, true);
            }
        }
    }
    // Forgetting the note makes a second call do nothing.
    t.lastMidiKey = -1;
    t.lastMidiChannel = -1;
}

void FLearnKeysMidi(int value, int /*param*/, int /*deck*/, ZUDrawNode* /*node*/) {
    ZUNodeManager* manager = context().nodeManager;
    // CheckIfNoteShouldBeInToggledMode below takes this lock again, which works only because the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(midiLock());
    if (value != 0) {
        focusNodeOf("playlist");
        if (manager) manager->setLearnMode(true);
        return;
    }
    // Learning must end before the last note is judged, since no release can then be learnt for
    // it.
    if (manager) manager->setLearnMode(false);
    CheckIfNoteShouldBeInToggledMode();
}
