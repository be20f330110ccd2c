#pragma once
// Keyboard and MIDI shortcuts of skin nodes and learn mode. Two lookup tables map a key
// (code x modifier mask) or a MIDI note or controller (number x channel) straight to the
// node of (action, deck); the nodes themselves hold the bindings, which the two shortcut
// files keep across runs. The default keyboard handler runs a few fixed keys first. Nodes are
// reached only through the context's ZUShortcutNodes.
//
// Threads: the keyboard table, the keyboard handler and the files belong to the main thread.
// The MIDI tables are changed by the tick (GUISynched_MIDICallback, controllers thread) and by
// the learn button's handler (main thread); one lock guards them and the last-note state.
// A MIDI shortcut's row is copied under that lock and its node's handlers run after it is
// released, so no handler runs or waits while it is held. Nothing here runs on the audio thread.

#include <cstdint>
#include <functional>
#include <memory>

class ZUDrawNode;
class ZUPreferences;
class ZUShortcutNodes;

struct TZUKBActionKey {
    int action = -1;
    int deck = -1;
};

struct TZUMidiActionKey {
    int action = -1;
    int deck = -1;
    bool toggleMode = false;
    bool pressed = false;
};

constexpr int kShortcutKeyCodes = 8192;
constexpr int kShortcutUsedKeyCodes = 8000;
constexpr int kShortcutMasks = 32;
constexpr int kShortcutMidiNumbers = 256;
constexpr int kShortcutMidiChannels = 16;

// What the shortcuts act on; tests fake it.
struct ZUShortcutsContext {
    ZUShortcutNodes* nodes = nullptr;  // not owned; outlives the shortcuts
    ZUPreferences* preferences = nullptr;
    // Empty: the main window counts as enabled.
    std::function<bool()> mainWindowEnabled;
    // The track list's own font adjustment; false (or empty) when the skin has no track list.
    std::function<bool(int& value)> trackListFontAdjust;
    std::function<void()> searchStop;
};

// One set of shortcut tables with its learn state. The program makes one at start-up (the
// controller layer hands it the MIDI of controllers without a script); each test its own.
class ZUShortcuts {
public:
    // The tables start empty (all entries -1 and unmarked).
    explicit ZUShortcuts(ZUShortcutsContext context);
    ~ZUShortcuts();
    ZUShortcuts(const ZUShortcuts&) = delete;
    ZUShortcuts& operator=(const ZUShortcuts&) = delete;

    // The tables, by number first, then channel or mask. The MIDI ones unguarded: only while no
    // other thread reads them (tests).
    TZUKBActionKey& kbActionKey(int code, int mask);
    TZUMidiActionKey& midiActionKey(int number, int channel);
    TZUMidiActionKey& midiActionCC(int number, int channel);
    int kbCurrentIndex() const;
    void lastMidiNote(int& key, int& channel);

    // A missing file changes nothing; a file that does not parse loads nothing.
    void FLoadShortcuts_KB(const char* path);
    void FLoadShortcuts_MIDI(const char* path);
    // Temporary file and rename: a failed write keeps the old file. False when nothing was written.
    bool FSaveShortcuts_KB(const char* path);
    bool FSaveShortcuts_MIDI(const char* path);
    // Grow with every binding of a key, or of a MIDI note or controller, learnt, dropped or
    // loaded: a saver compares them with what it wrote. Any thread.
    uint64_t keyboardChanges() const;
    uint64_t midiChanges() const;

    // The main window's default keyboard handler; false when the key was not taken.
    bool FOnCharDefaultHandler(int keyCode, int modifierMask, ZUDrawNode* node);
    // MIDI shortcuts and MIDI learning, for messages of controllers without a script. The
    // controller pointer is not used.
    void GUISynched_MIDICallback(void* controller, int status, int channel, int data1, int data2, int timeOffset);
    // What the learn button does: non-zero switches learn mode on, 0 off.
    void FLearnKeysMidi(int value, int param, int deck, ZUDrawNode* node);
    void CheckIfNoteShouldBeInToggledMode();

private:
    struct State;
    std::unique_ptr<State> state_;
};
