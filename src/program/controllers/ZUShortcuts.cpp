/*
 * Binds keys and MIDI controls to skin nodes, runs the bound node when its key or control is used,
 * teaches new bindings in learn mode, and loads and saves them as XML. A binding is held twice: a
 * table row leads from the key or message to (action, deck), and the node keeps its own record of
 * what is bound to it, so a change has to update both. The loaders fill both sides, while the
 * saves read the nodes alone. The keyboard table is used without a lock on the main thread; the
 * MIDI tables and the last-note state are guarded by midiLock. Turning learn mode off settles the
 * last learnt note.
 */
#include "program/controllers/ZUShortcuts.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUMutex.h"
#include "base/common/ZUThreadAnnotations.h"
#include "base/common/ZUXml.h"
#include "program/controllers/ZUShortcutNodes.h"
#include "skin/gui/ZUPreferences.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr const char* kFontAdjustKey = "UserInterfaceFontAdjust";
constexpr int kKeySpace = 32;
constexpr int kKeyCtrlF = 6;
constexpr int kKeyEscape = 7178;
constexpr int kMaskCommand = 0x10;
constexpr int kMaskShift = 4;
// Codes up to here (control characters) are never learnt.
constexpr int kLastUnlearnableCode = 29;
// MIDI status bytes.
constexpr int kMidiNoteOff = 0x80;
constexpr int kMidiNoteOn = 0x90;
constexpr int kMidiControlChange = 0xB0;

int actionOf(const char* name) {
    return GetActionIndex(name);
}

// Guards the indexing of both MIDI tables. It also serves as the test for "no last note", since -1
// fails it.
bool validMidiIndex(int number, int channel) {
    return number >= 0 && number < kShortcutMidiNumbers && channel >= 0 && channel < kShortcutMidiChannels;
}

// Closes the document when a loader returns, on whichever path. The xmlNode pointers a loader
// walks point into the document, so none may be kept beyond this object's life.
struct LoadedFile {
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    ~LoadedFile() {
        if (doc) closeXMLFile(doc);
    }
};

bool openShortcutFile(const char* path, const char* function, LoadedFile& file) {
    // A file that does not exist is an ordinary case and is not logged. Here and after a failed
    // parse the loader returns before it has touched a table or a node, so the bindings in place
    // stay.
    if (!path || access(path, F_OK) != 0) return false;
    if (!openXMLFile(path, "settings", &file.doc, &file.root, 0, 0) || !file.root) {
        ZULOG("error: %s: XML not ok", function);
        KeepUnreadFile(ZUString(path), "shortcuts file");
        file.doc = nullptr;
        return false;
    }
    return true;
}

bool isElement(xmlNode* node, const char* name) {
    // libxml2 lists the white space between elements as text nodes among the children, so the type
    // is tested before the name.
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

void writeElementStart(std::ostream& out, const char* element, int action, int deck, int keys) {
    // The action goes out by name, which elementTarget turns back into an index through actionOf,
    // so the file does not depend on how the actions are numbered. The deck is left out for a
    // global action, whose deck is -1.
    out << '<' << element << " action=\"" << GetActionName(action) << '"';
    if (deck >= 0) out << " deck=\"" << deck << '"';
    out << " keys=\"" << keys << "\">\n";
}

bool finishFile(ZUAtomicFileStream& out) {
    out << "</settings>\n";
    return out.close();
}

}  // namespace

// In one block: the keyboard table alone is 2 MB.
struct ZUShortcuts::State {
    explicit State(ZUShortcutsContext c) : context(std::move(c)) {}

    const ZUShortcutsContext context;

    // The keyboard's (main thread).
    TZUKBActionKey kb[kShortcutKeyCodes][kShortcutMasks];
    // The slot the next learnt key goes to. One counter serves all nodes, so learnKey reduces it
    // by the slot count of the node being taught before using it.
    int kbCurrentIndex = 0;

    // The MIDI tables and the last-note state, which the tick and the learn button share. The
    // lock is held only to read or change them: a node handler never runs under it, so a
    // handler may take it again (the learn button's does).
    ZUMutex midiLock;
    // Indexed by note number, then channel. A row names the node that gets the message and holds
    // the toggle and pressed state; the channel and number are also recorded in the node, through
    // bindMidi.
    TZUMidiActionKey notes[kShortcutMidiNumbers][kShortcutMidiChannels] GUARDED_BY(midiLock);
    TZUMidiActionKey controllers[kShortcutMidiNumbers][kShortcutMidiChannels] GUARDED_BY(midiLock);
    // The note whose press or lone release was learnt last, kept for settleLastNote; both are -1
    // when there is none.
    int lastMidiKey GUARDED_BY(midiLock) = -1;
    int lastMidiChannel GUARDED_BY(midiLock) = -1;

    // Grow with every binding a node takes; the saver reads them on the main thread.
    std::atomic<uint64_t> keyboardChanges{0};
    std::atomic<uint64_t> midiChanges{0};

    ZUShortcutNodes* nodes() const { return context.nodes; }
    // Changes only the node's side and the count; the caller sets or clears the kb row itself. A
    // code of -1 empties the slot. Clearing and loading come through here too, so they raise the
    // count as well. Relaxed order is enough because the count publishes no other data.
    void bindKey(int action, int deck, int slot, int code, int mask) {
        nodes()->setKeyShortcut(action, deck, slot, code, mask);
        keyboardChanges.fetch_add(1, std::memory_order_relaxed);
    }
    // The counterpart of bindKey for the single MIDI binding a node has; the caller updates the
    // notes or controllers row. A number of -1 unbinds the node.
    void bindMidi(int action, int deck, int channel, bool isKey, int number, bool toggle) {
        nodes()->setMidiShortcut(action, deck, channel, isKey, number, toggle);
        midiChanges.fetch_add(1, std::memory_order_relaxed);
    }
    // Everything that follows a table row to its node asks this first. Action 0, which
    // elementTarget gives for an element without an action name, never has a node, and a null
    // context.nodes has none either, so after true nodes() may be dereferenced.
    bool hasNode(int action, int deck) const { return action > 0 && nodes() && nodes()->exists(action, deck); }
    bool learnModeOn() const { return nodes() && nodes()->learnMode(); }
    void focusNodeOf(const char* action) const {
        if (hasNode(actionOf(action), -1)) nodes()->focus(actionOf(action), -1);
    }

    bool elementTarget(xmlNode* element, const char* path, int& action, int& deck, bool& node) const;
    template <typename Visit>
    void forEachSavedNode(Visit visit) const;

    bool fontAdjustKey(int code, int mask) const;
    bool fixedKey(int code, int mask) const;
    void runKeyShortcut(int code, int mask);
    bool learnKey(int code, int mask);

    void dropMidiBinding(const TZUMidiActionKey& entry) REQUIRES(midiLock);
    void learnMidi(int status, int channel, int data1, int data2) REQUIRES(midiLock);
    TZUMidiActionKey midiRow(int status, int channel, int data1) REQUIRES(midiLock);
    void runMidiShortcut(const TZUMidiActionKey& entry, int status, int channel, int data1, int data2,
                         int timeOffset) const;
    void settleLastNote() REQUIRES(midiLock);
};

// ---- loading

// The action and deck an element names, and whether they have a node; false when the element
// is skipped.
bool ZUShortcuts::State::elementTarget(xmlNode* element, const char* path, int& action, int& deck, bool& node) const {
    deck = decodeIntNode(element, "deck");
    // Decks run from -1 (global) to 1. A higher deck is passed over silently, a deck below -1 is
    // logged.
    if (deck > 1) return false;
    if (deck < -1) {
        ZULOG("shortcuts: %s: <%s> skipped: deck %d", path, element->name, deck);
        return false;
    }
    bool found = false;
    ZUString name = decodeStrNode2(element, "action", &found);
    action = found ? actionOf(name.toStdString().c_str()) : 0;
    // A missing node does not make the element fail: the loader still walks its children, so
    // values out of range are logged, and then binds nothing.
    node = hasNode(action, deck);
    return true;
}

// ---- saving

// The nodes a file lists, in file order: every action with a node, deck 0 before deck 1.
template <typename Visit>
void ZUShortcuts::State::forEachSavedNode(Visit visit) const {
    for (int action = kFirstNodeAction; action <= kLastNodeAction; ++action) {
        const bool global = GetActionGlobal(action) != 0;
        // A global action is visited once, with deck -1: the loop runs from -1 to -1. Any other
        // action is visited for decks 0 and 1. The visitor may use nodes() unchecked, because
        // hasNode has passed.
        for (int deck = global ? -1 : 0; deck <= (global ? -1 : 1); ++deck) {
            if (hasNode(action, deck) && nodes()->canLearn(action, deck)) visit(action, deck);
        }
    }
}

// ---- keyboard

// Font size keys; true when the key was one of them.
bool ZUShortcuts::State::fontAdjustKey(int code, int mask) const {
    int step = 0;
    bool reset = false;
    // Apart from '+', the keys count only without modifiers. '=' with shift, for example, is not a
    // font key and remains free for a shortcut.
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
    const ZUShortcutsContext& c = context;
    int current = 0;
    // The size the track list reports comes first, then the stored preference, then 0. From a
    // current value of 2, '-' stores 1, '=' stores 3 and '0' stores 0.
    if (!c.trackListFontAdjust || !c.trackListFontAdjust(current)) {
        if (!c.preferences || !c.preferences->getValue(kFontAdjustKey, current)) current = 0;
    }
    const int next = reset ? 0 : current + step;
    if (c.preferences) c.preferences->setValue(kFontAdjustKey, next, 0, false, false);
    return true;
}

bool ZUShortcuts::State::fixedKey(int code, int mask) const {
    // Space counts with any modifiers. The find key needs the command bit, but other bits may be
    // set beside it; it is matched as the control code as well as the letter in either case.
    if (code == kKeySpace || ((mask & kMaskCommand) && (code == kKeyCtrlF || code == 'F' || code == 'f'))) {
        focusNodeOf("et_search");
        return true;
    }
    if (fontAdjustKey(code, mask)) return true;
    if (code == kKeyEscape) {
        if (context.searchStop) context.searchStop();
        return true;
    }
    return false;
}

// The table row gives only the node, so its slots are searched for the one that holds this exact
// key and mask. The first match runs and ends the search; if the node no longer holds the key,
// nothing runs. The row is copied, so it stays valid even if the handler changes the table.
void ZUShortcuts::State::runKeyShortcut(int code, int mask) {
    const TZUKBActionKey entry = kb[code][mask];
    if (!hasNode(entry.action, entry.deck)) return;
    ZUShortcutNodes& n = *nodes();
    for (int slot = 0; slot < n.keySlots(entry.action, entry.deck); ++slot) {
        int key = 0, modifiers = 0;
        n.keyShortcut(entry.action, entry.deck, slot, key, modifiers);
        if (key == code && modifiers == mask) {
            n.runKeyShortcut(entry.action, entry.deck, slot);
            return;
        }
    }
}

// Teaches the key to the selected node. The key is first taken from the node that had it, then put
// into the next slot in turn, and the key that slot held before loses its table row. Returns false
// only when the selected node has no key slots; with no selection the key is swallowed.
bool ZUShortcuts::State::learnKey(int code, int mask) {
    int action = 0, deck = -1;
    if (!nodes() || !nodes()->learnSelection(action, deck)) return true;
    ZUShortcutNodes& n = *nodes();
    const int slots = n.keySlots(action, deck);
    if (slots <= 0) return false;
    TZUKBActionKey& entry = kb[code][mask];
    // One key leads to one node, so each slot of the previous owner that holds it is emptied.
    // entry refers to the table row itself, so it is cleared only after the loop has finished
    // reading the owner from it.
    if (hasNode(entry.action, entry.deck)) {
        for (int slot = 0; slot < n.keySlots(entry.action, entry.deck); ++slot) {
            int key = 0, modifiers = 0;
            n.keyShortcut(entry.action, entry.deck, slot, key, modifiers);
            if (key == code && modifiers == mask) bindKey(entry.action, entry.deck, slot, -1, 0);
        }
        entry = TZUKBActionKey{};
    }
    // This test comes after the old binding was dropped: a key that may not be learnt still loses
    // the binding it had, but gains none. Only masks 0, 4 and 24 can be learnt.
    if (code <= kLastUnlearnableCode || (mask != 0 && mask != 4 && mask != 24)) return true;
    entry = TZUKBActionKey{action, deck};
    // The slots are filled in turn. With two slots and an index of 1, slot 1 is taken and the
    // index wraps to 0; an index of 2 left by a node with more slots gives slot 0. The division
    // needs slots above 0, which was checked above.
    const int slot = kbCurrentIndex % slots;
    int oldKey = -1, oldMask = -1;
    n.keyShortcut(action, deck, slot, oldKey, oldMask);
    // Without this the replaced key would still lead to the node. An empty slot reads as a
    // negative key and is passed over. The last condition protects the row just written when the
    // slot already held the same key and mask.
    if (oldKey >= 0 && oldKey < kShortcutKeyCodes && oldMask >= 0 && oldMask < kShortcutMasks &&
        !(oldKey == code && oldMask == mask))
        kb[oldKey][oldMask] = TZUKBActionKey{};
    bindKey(action, deck, slot, code, mask);
    kbCurrentIndex = (slot + 1) % slots;
    return true;
}

// ---- MIDI

void ZUShortcuts::State::dropMidiBinding(const TZUMidiActionKey& entry) {
    // Unbinds the node only and leaves the row as it is, so learnMidi can still read the row's
    // pressed and toggleMode afterwards.
    if (hasNode(entry.action, entry.deck)) bindMidi(entry.action, entry.deck, 0, false, -1, false);
}

// Binds the message to the selected node, taking it from its previous node first. For notes it
// also finds out whether the control sends press and release or just one of them, which decides
// the toggle mode. data1 and channel index the tables, so the caller must have checked them for
// note and controller messages.
void ZUShortcuts::State::learnMidi(int status, int channel, int data1, int data2) {
    int action = 0, deck = -1;
    if (!nodes() || !nodes()->learnSelection(action, deck) || nodes()->midiSlots(action, deck) <= 0) return;
    if (status == kMidiControlChange) {
        TZUMidiActionKey& entry = controllers[data1][channel];
        dropMidiBinding(entry);
        entry = TZUMidiActionKey{action, deck, false, false};
        bindMidi(action, deck, channel, false, data1, false);
    } else if (status == kMidiNoteOn || status == kMidiNoteOff) {
        TZUMidiActionKey& entry = notes[data1][channel];
        dropMidiBinding(entry);
        bool toggle;
        // A note on with velocity 0 is a release in MIDI, so it goes to the branches below. Note
        // 60 at velocity 100 sets pressed and keeps the row's toggle mode; the release that
        // follows clears pressed and binds it again with toggle off. If no release comes, pressed
        // stays set and settleLastNote turns toggle on.
        if (status == kMidiNoteOn && data2 > 0) {
            lastMidiKey = data1;
            lastMidiChannel = channel;
            entry.pressed = true;
            toggle = entry.toggleMode;
        } else if (entry.pressed) {
            entry.pressed = false;
            toggle = false;
        } else {
            // A note off with no note on before it: a control that sends only releases.
            lastMidiKey = data1;
            lastMidiChannel = channel;
            toggle = true;
        }
        entry.action = action;
        entry.deck = deck;
        entry.toggleMode = toggle;
        bindMidi(action, deck, channel, true, data1, toggle);
    }
    for (auto* table : {notes, controllers}) {
        for (int number = 0; number < kShortcutMidiNumbers; ++number) {
            if (number == data1) continue;
            for (int ch = 0; ch < kShortcutMidiChannels; ++ch) {
                TZUMidiActionKey& entry = table[number][ch];
                if (ch != channel && entry.action == action && entry.deck == deck) entry = TZUMidiActionKey{};
            }
        }
    }
}

// The row a note or controller message is bound to, copied under the MIDI lock.
TZUMidiActionKey ZUShortcuts::State::midiRow(int status, int channel, int data1) {
    return status == kMidiControlChange ? controllers[data1][channel] : notes[data1][channel];
}

// Runs the node of a copied row; called without the MIDI lock.
void ZUShortcuts::State::runMidiShortcut(const TZUMidiActionKey& entry, int status, int channel, int data1, int data2,
                                         int timeOffset) const {
    if (!hasNode(entry.action, entry.deck)) return;
    ZUShortcutNodes& n = *nodes();
    // A toggle control sends only one half of a press, so either half is turned into a complete
    // one. A lone note on for note 60 at velocity 100 reaches the node as 60 on at 127 and then 60
    // off at 0, with the same time offset. Controller messages pass through unchanged.
    if (status != kMidiControlChange && entry.toggleMode) {
        n.midiEvent(entry.action, entry.deck, kMidiNoteOn, channel, data1, 127, timeOffset);
        n.midiEvent(entry.action, entry.deck, kMidiNoteOff, channel, data1, 0, timeOffset);
    } else {
        n.midiEvent(entry.action, entry.deck, status, channel, data1, data2, timeOffset);
    }
}

// Marks the last learnt note as a toggle when it was pressed and not released.
void ZUShortcuts::State::settleLastNote() {
    if (validMidiIndex(lastMidiKey, lastMidiChannel)) {
        TZUMidiActionKey& entry = notes[lastMidiKey][lastMidiChannel];
        // Still pressed means that no release arrived while learning. After a normal press and
        // release the flag is clear and the binding stays as it was learnt.
        if (entry.pressed) {
            entry.pressed = false;
            entry.toggleMode = true;
            if (hasNode(entry.action, entry.deck)) {
                int channel = 0, number = -1;
                bool isKey = false, toggle = false;
                // The node's binding is read back and written again with the same channel and
                // number, so that only the toggle flag changes, in the node as well as in the row.
                nodes()->midiShortcut(entry.action, entry.deck, channel, isKey, number, toggle);
                bindMidi(entry.action, entry.deck, channel, isKey, number, true);
            }
        }
    }
    lastMidiKey = -1;
    lastMidiChannel = -1;
}

// ---- the object

ZUShortcuts::ZUShortcuts(ZUShortcutsContext context) : state_(std::make_unique<State>(std::move(context))) {}

// Defined here because State is complete only in this source file, and unique_ptr needs the
// complete type to delete it.
ZUShortcuts::~ZUShortcuts() = default;

// The indexes are not checked: code must be from 0 to below kShortcutKeyCodes and mask from 0 to
// below kShortcutMasks. Writing through the reference changes the table alone, not the node's
// slots or the change count.
TZUKBActionKey& ZUShortcuts::kbActionKey(int code, int mask) {
    return state_->kb[code][mask];
}

TZUMidiActionKey& ZUShortcuts::midiActionKey(int number, int channel) NO_THREAD_SAFETY_ANALYSIS {
    return state_->notes[number][channel];
}

TZUMidiActionKey& ZUShortcuts::midiActionCC(int number, int channel) NO_THREAD_SAFETY_ANALYSIS {
    return state_->controllers[number][channel];
}

uint64_t ZUShortcuts::keyboardChanges() const {
    return state_->keyboardChanges.load(std::memory_order_relaxed);
}

uint64_t ZUShortcuts::midiChanges() const {
    return state_->midiChanges.load(std::memory_order_relaxed);
}

int ZUShortcuts::kbCurrentIndex() const {
    return state_->kbCurrentIndex;
}

// Both values are read under one lock, so they belong to the same note. They are -1 before a note
// is learnt and again after settleLastNote.
void ZUShortcuts::lastMidiNote(int& key, int& channel) {
    State& s = *state_;
    ZUMutexLock lock(s.midiLock);
    key = s.lastMidiKey;
    channel = s.lastMidiChannel;
}

// Adds to the bindings in place; the table is not cleared first. When two keys in the file have
// the same code and shift, the later one takes over the table row.
void ZUShortcuts::FLoadShortcuts_KB(const char* path) {
    State& s = *state_;
    LoadedFile file;
    if (!openShortcutFile(path, "FLoadShortcuts_KB", file)) return;
    for (xmlNode* element = file.root->children; element; element = element->next) {
        if (!isElement(element, "shortcut_kb")) continue;
        int action = 0, deck = -1;
        bool node = false;
        if (!s.elementTarget(element, path, action, deck, node)) continue;
        int slot = 0;
        for (xmlNode* key = element->children; key; key = key->next) {
            if (!isElement(key, "key")) continue;
            const int code = decodeIntNode(key, "code");
            const int shift = decodeIntNode(key, "shift");
            // The slot is counted before the key is checked, so a skipped key still uses up its
            // place. If the first key of an element is out of range, the second one goes to slot
            // 1.
            const int thisSlot = slot++;
            if (code < 0 || code >= kShortcutUsedKeyCodes || shift < 0 || shift >= kShortcutMasks) {
                ZULOG("shortcuts: %s: <key> of %s skipped: code %d shift %d", path, GetActionName(action), code, shift);
                continue;
            }
            if (!node) continue;
            s.bindKey(action, deck, thisSlot, code, shift);
            s.kb[code][shift] = TZUKBActionKey{action, deck};
        }
    }
}

void ZUShortcuts::FLoadShortcuts_MIDI(const char* path) {
    State& s = *state_;
    LoadedFile file;
    if (!openShortcutFile(path, "FLoadShortcuts_MIDI", file)) return;
    // Taken only after the file has been read and parsed. As file is declared before the lock, it
    // is also destroyed after it, so the document is closed with the lock already released.
    ZUMutexLock lock(s.midiLock);
    for (xmlNode* element = file.root->children; element; element = element->next) {
        if (!isElement(element, "shortcut_midi")) continue;
        int action = 0, deck = -1;
        bool node = false;
        if (!s.elementTarget(element, path, action, deck, node)) continue;
        for (xmlNode* midi = element->children; midi; midi = midi->next) {
            if (!isElement(midi, "midi")) continue;
            const int channel = decodeIntNode(midi, "channel");
            const int number = decodeIntNode(midi, "keyorcc");
            const bool isKey = decodeBooleanNode(midi, "iskey");
            const bool toggle = decodeBooleanNode(midi, "togglemode");
            // Negative values stand for no binding and are skipped without a log line; values that
            // are too high are logged below.
            if (channel < 0 || number < 0) continue;
            if (channel >= kShortcutMidiChannels || number > 127) {
                ZULOG("shortcuts: %s: <midi> of %s skipped: channel %d keyorcc %d", path, GetActionName(action),
                      channel, number);
                continue;
            }
            if (!node) continue;
            // The row starts as not pressed, whatever the control is doing. An element repeats the
            // same line for each slot of its node, so binding it again changes nothing but the
            // count.
            s.bindMidi(action, deck, channel, isKey, number, toggle);
            (isKey ? s.notes : s.controllers)[number][channel] = TZUMidiActionKey{action, deck, toggle, false};
        }
    }
}

bool ZUShortcuts::FSaveShortcuts_KB(const char* path) {
    const State& s = *state_;
    ZUAtomicFileStream out;
    if (!path || !writeXmlHeaderUTF8(out, ZUString(path))) return false;
    out << "<settings version=\"2\">\n";
    s.forEachSavedNode([&](int action, int deck) {
        const int slots = s.nodes()->keySlots(action, deck);
        std::string keys;
        for (int slot = 0; slot < slots; ++slot) {
            int code = -1, mask = 0;
            s.nodes()->keyShortcut(action, deck, slot, code, mask);
            // An empty slot gets no line, and a node whose slots are all empty gets no element.
            // The keys attribute still gives the number of slots, not the number of keys written.
            if (code < 0) continue;
            keys += "\t<key code=\"" + std::to_string(code) + "\" shift=\"" + std::to_string(mask) + "\" ch=\"0\" />\n";
        }
        if (keys.empty()) return;
        writeElementStart(out, "shortcut_kb", action, deck, slots);
        out << keys << "</shortcut_kb>\n";
    });
    return finishFile(out);
}

bool ZUShortcuts::FSaveShortcuts_MIDI(const char* path) {
    State& s = *state_;
    ZUAtomicFileStream out;
    if (!path || !writeXmlHeaderUTF8(out, ZUString(path))) return false;
    out << "<settings version=\"2\">\n";
    // Gathered under the lock, written after it: the tick takes the lock for each MIDI message
    // and must never wait for the disk (this save runs while the program plays).
    std::ostringstream entries;
    {
        ZUMutexLock lock(s.midiLock);
        s.forEachSavedNode([&](int action, int deck) {
            // A node has one MIDI binding however many slots it reports, so that binding is
            // written once per slot: with two slots, two equal lines.
            const int slots = s.nodes()->midiSlots(action, deck);
            int channel = 0, number = -1;
            bool isKey = false, toggle = false;
            s.nodes()->midiShortcut(action, deck, channel, isKey, number, toggle);
            if (slots <= 0 || number < 0) return;
            writeElementStart(entries, "shortcut_midi", action, deck, slots);
            for (int slot = 0; slot < slots; ++slot)
                entries << "\t<midi channel=\"" << channel << "\" iskey=\"" << (isKey ? 1 : 0) << "\" keyorcc=\""
                        << number << "\" togglemode=\"" << (toggle ? 1 : 0) << "\" />\n";
            entries << "</shortcut_midi>\n";
        });
    }
    out << entries.str();
    return finishFile(out);
}

// Fixed keys are tried before learn mode, so space, escape and the font keys cannot be learnt and
// keep working while learning. With learn mode off, a key within range counts as handled even when
// nothing is bound to it. A missing mainWindowEnabled callback counts as enabled.
bool ZUShortcuts::FOnCharDefaultHandler(int keyCode, int modifierMask, ZUDrawNode* /*node*/) {
    State& s = *state_;
    if (s.context.mainWindowEnabled && !s.context.mainWindowEnabled()) return false;
    if (keyCode < 0 || keyCode >= kShortcutUsedKeyCodes || modifierMask < 0 || modifierMask >= kShortcutMasks)
        return false;
    if (s.fixedKey(keyCode, modifierMask)) return true;
    if (!s.learnModeOn()) {
        s.runKeyShortcut(keyCode, modifierMask);
        return true;
    }
    return s.learnKey(keyCode, modifierMask);
}

void ZUShortcuts::GUISynched_MIDICallback(void* /*controller*/, int status, int channel, int data1, int data2,
                                          int timeOffset) {
    State& s = *state_;
    const bool noteOrCC = status == kMidiNoteOn || status == kMidiNoteOff || status == kMidiControlChange;
    // Checked before either path, because learning and running both index the tables with data1
    // and channel.
    if (noteOrCC && !validMidiIndex(data1, channel)) return;
    TZUMidiActionKey row;
    {
        ZUMutexLock lock(s.midiLock);
        // Learn mode is read under the lock, so a message either finishes learning before
        // FLearnKeysMidi settles the last note or finds learn mode already off.
        if (s.learnModeOn()) {
            s.learnMidi(status, channel, data1, data2);
            return;
        }
        if (!noteOrCC) return;
        row = s.midiRow(status, channel, data1);
    }
    // Works on the copy, after the lock is released, because the node's handler may itself take
    // the lock.
    s.runMidiShortcut(row, status, channel, data1, data2, timeOffset);
}

void ZUShortcuts::CheckIfNoteShouldBeInToggledMode() {
    State& s = *state_;
    ZUMutexLock lock(s.midiLock);
    s.settleLastNote();
}

void ZUShortcuts::FLearnKeysMidi(int value, int /*param*/, int /*deck*/, ZUDrawNode* /*node*/) {
    State& s = *state_;
    if (value != 0) s.focusNodeOf("playlist");
    // Learn mode is one atomic, taken by no lock: the tick (a controller's learn button) switches
    // it too, while it holds the skin lock.
    if (s.nodes()) s.nodes()->setLearnMode(value != 0);
    // Learn mode is switched off before the note is settled. In the opposite order, a note learnt
    // on the tick in between would stay pressed and never get its toggle mode.
    if (value != 0) return;
    ZUMutexLock lock(s.midiLock);
    s.settleLastNote();
}
