#pragma once
// What the script layer needs of the skin's nodes, the decks and the application: one
// method per service. The layer never reaches those objects otherwise; start-up hands an
// adapter over them to the controller layer when it makes it (ZUControllers), tests a
// recording fake.
//
// Threads: called from controller scripts in the tick (controllers thread) and from the skin
// script on the main thread. An adapter must make no toolkit call off the main thread: the
// methods named post... hand their work to the main thread and return at once.

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUEngineRate.h"

#include <cstdint>

class ZUControllers;
class ZUPreferences;

// A skin node: the node of an action and deck (its entry in the node table, see
// kNodeDeckStride) or a custom node by its id.
struct TZUNodeRef {
    int id = -1;
    bool custom = false;
};

// The index of an action by name, as GetActionIndex gives it, from a table made once: the
// notification pass and the commands look actions up many times per tick.
int actionIndexByName(const char* name);

// The node of (action, deck), or id -1 for an action without a node or a deck outside -1..1.
TZUNodeRef actionNode(int action, int deck);

// A deck's state as one snapshot, so that the values read together belong together.
struct TZUDeckState {
    static constexpr int kCuePoints = 16;
    static constexpr int kSavedLoops = 8;
    static constexpr int kTextBytes = 512;
    // A position this close to the main cue (a hundredth of a second) stands at the cue.
    static constexpr double kAtCueFrames = kEngineRateHz / 100;
    double lengthFrames = 0;  // below 1: no track
    double positionFrames = 0;
    bool playing = false;
    double bpm = 0;
    double speed = 1;  // signed playback speed, read while timecode drives the deck
    bool timecodeActive = false;
    int pitch = 0;  // hundredths of a percent
    double mainCue = 0;
    bool canSetCue = false;
    double cuePoints[kCuePoints] = {};
    double cueIn = 0, cueOut = 0;
    double loopStarts[kSavedLoops] = {};  // negative when empty
    char cueColors[kCuePoints][16] = {};
    int loopSize = 0;  // 64ths of a beat
    bool looping = false;
    bool loopIn = false;
    char artist[kTextBytes] = {};
    char title[kTextBytes] = {};
};

class ZUControllerHost {
public:
    enum List { kListOther = 0, kListBrowser = 1, kListSide = 2, kListTracks = 3 };
    enum MainThreadRequest { kRequestTapTempo = 0, kRequestToggleRecording = 5 };

    virtual ~ZUControllerHost() = default;

    virtual bool hasMainWindow() = 0;
    // A custom node by name; id -1 when none.
    virtual TZUNodeRef customNode(const char* name) = 0;
    virtual bool nodeExists(TZUNodeRef node) = 0;
    // A controller event (status 144 press, 128 release, 176 move) with x -1.0 for sliders.
    virtual void nodeControllerEvent(TZUNodeRef node, int status, int value, double x, int deck) = 0;
    // Sets a button's switched state and runs its handlers.
    virtual void nodeSetSwitched(TZUNodeRef node, bool on) = 0;
    virtual bool nodeSwitched(TZUNodeRef node) = 0;
    virtual void nodeSetMouseOverBlocked(TZUNodeRef node, bool blocked) = 0;
    virtual void nodeShow(TZUNodeRef node, bool visible) = 0;
    // Slider positions 0 to 1000 (the pitch slider -1000 to 1000).
    virtual double sliderPosition(TZUNodeRef node) = 0;
    virtual void setSliderPosition(TZUNodeRef node, double position, bool runHandlers) = 0;
    virtual void gridCellClick(TZUNodeRef node, int x, int y) = 0;
    virtual void gridCellSelect(TZUNodeRef node, int x, int y, bool selected) = 0;
    virtual double meterLevelDb(TZUNodeRef node) = 0;
    virtual double wheelAngle(TZUNodeRef node) = 0;
    virtual void setLabelText(TZUNodeRef node, const char* text) = 0;

    // The list that holds the keyboard focus, and moving it.
    virtual List focusedList() = 0;
    virtual void focusList(List list) = 0;
    virtual void moveListCursor(List list, int rows) = 0;
    virtual void expandBrowserCursor() = 0;
    virtual void loadDeckFromCursor(int deck) = 0;

    virtual void postMainThreadRequest(MainThreadRequest request) = 0;
    // Copies the name (bounded) and then raises the skin-change flag.
    virtual void requestSkinChange(const char* name) = 0;
    virtual bool tempoEditorOpen() = 0;
    virtual void postTempoEditorClose(bool save) = 0;

    // Sampler slots 0 to 7.
    virtual void samplerPlay(int slot) = 0;
    virtual void samplerStop(int slot) = 0;
    virtual bool samplerLoaded(int slot) = 0;
    virtual bool samplerPlaying(int slot) = 0;

    // Decks 0 and 1 only.
    virtual bool deckState(int deck, TZUDeckState& state) = 0;
    virtual void deckSearchJogWheelMove(int deck, int value, int value2) = 0;
    virtual void deckScratchJogWheelMove(int deck, int value, int scratchMode, int value2) = 0;
    virtual void deckScratchJogWheelHold(int deck, bool touched) = 0;
    virtual void deckExitLoop(int deck, int mode) = 0;
    virtual void deckLoopFixed(int deck, int sixtyFourths) = 0;
    virtual void deckInstantLoopFixed(int deck, int sixtyFourths) = 0;
    // -1 left, 0 through, 1 right.
    virtual void setCrossfaderChannel(int deck, int side) = 0;
    // The selected effect of a deck's unit (0 or 1), and that effect's slider actions.
    virtual int currentFx(int deck, int unit) = 0;
    virtual void fxSliderActions(int fx, int& dryWet, int& param1, int& param2) = 0;

    // Tries the "|||"-separated device names; true when one was set.
    virtual bool tryToSetAudioDevice(const char* names) = 0;

    // Tells the user that a script overran its run time or its memory (memory true) and was
    // switched off: a controller's mapping by its name, or the skin's script (skin true).
    // Returns at once.
    virtual void postScriptSwitchedOff(const char* name, bool skin, bool memory) {}
    // True for a key of the program's own settings; scripts write no other.
    virtual bool isSettingKnown(const char* key) { return false; }
    // The program's settings store; null before start-up made it (nothing is read or kept).
    virtual ZUPreferences* settings() { return nullptr; }

    // The controller layer made with this host, null while there is none: the commands reach
    // the layer's notification table and their own state here. Set and cleared by the layer
    // (main thread, the tick not running).
    ZUControllers* controllers() const { return controllers_; }

private:
    friend class ZUControllers;
    ZUControllers* controllers_ = nullptr;
};
