#pragma once
// What the shortcuts need of the skin's nodes: the part of the controller host's view that
// binds keys and MIDI controls to the standard node of (action, deck) and runs it, and learn
// mode. The shortcuts reach nodes through nothing else; start-up installs the program's
// adapter over the node manager (program/appcore/ZUProgramShortcutNodes.h).
//
// Threads: the keyboard methods on the main thread; learn mode, the MIDI bindings and
// midiEvent also on the tick (controllers thread), which runs node handlers through midiEvent.

class ZUShortcutNodes {
public:
    virtual ~ZUShortcutNodes() = default;
    // Whether (action, deck) has a standard node, and whether it learns shortcuts.
    virtual bool exists(int action, int deck) = 0;
    virtual bool canLearn(int action, int deck) = 0;

    virtual bool learnMode() = 0;
    virtual void setLearnMode(bool on) = 0;
    // The node selected for learning; false without one or when it is not the standard node
    // of its own (action, deck) (a custom node's id names no action).
    virtual bool learnSelection(int& action, int& deck) = 0;
    virtual void focus(int action, int deck) = 0;

    virtual int keySlots(int action, int deck) = 0;
    virtual void keyShortcut(int action, int deck, int slot, int& key, int& modifiers) = 0;
    virtual void setKeyShortcut(int action, int deck, int slot, int key, int modifiers) = 0;
    virtual void runKeyShortcut(int action, int deck, int slot) = 0;

    virtual int midiSlots(int action, int deck) = 0;
    virtual void midiShortcut(int action, int deck, int& channel, bool& isKey, int& number, bool& toggle) = 0;
    virtual void setMidiShortcut(int action, int deck, int channel, bool isKey, int number, bool toggle) = 0;
    // A MIDI message for the node, as its own input; runs its handlers.
    virtual void midiEvent(int action, int deck, int status, int channel, int number, int value, int timeOffset) = 0;
};
