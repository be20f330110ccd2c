/*
 * Stands in for the program behind the controller layer: getters answer from public fields, and
 * calls that act become text lines. A test makes nodes with add() or addCustom(), sets the fields,
 * runs the code and compares what take() returns. Switches, sliders, labels and the list focus are
 * also stored, so later getters see them, while sampler and deck commands are noted and change
 * nothing. A mutex guards the lines; the other fields are plain, apart from the atomic gate, so a
 * test must not change them while another thread uses them.
 */
#pragma once
// A controller host for tests: nodes that exist are listed by the test, state is plain
// fields, and every call that acts is noted as one line in order.

#include "base/actions_dj/ActionVocabulary.h"
#include "program/controllers/ZUControllerHost.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dravik::test {

// Node state is keyed by the id alone, without the custom flag. A custom id equal to an action
// node's id would share its switch, slider and label entries, so the ids a test picks must not
// collide.
class FakeControllerHost : public ZUControllerHost {
public:
    FakeControllerHost() = default;
    FakeControllerHost(const FakeControllerHost&) = delete;
    FakeControllerHost& operator=(const FakeControllerHost&) = delete;

    // The node of a named action and deck, made to exist.
    TZUNodeRef add(const char* action, int deck) {
        // The id combines action and deck, so a node added for deck 1 does not exist for deck 0.
        const TZUNodeRef node = actionNode(GetActionIndex(action), deck);
        nodes.insert(node.id);
        return node;
    }
    // Fills both lookups: customNode() finds the id by name, nodeExists() asks for the id.
    TZUNodeRef addCustom(const char* name, int id) {
        customs[name] = id;
        customIds.insert(id);
        return {id, true};
    }
    static std::string describe(TZUNodeRef node) {
        if (node.custom) return "custom" + std::to_string(node.id);
        // Undoes id = (deck + 1) * kNodeDeckStride + action. The global deck -1 takes the first
        // stride, so for an action number a, id a is deck -1 and kNodeDeckStride + a is deck 0.
        // The crossfader added for deck -1 reads "crossfader/-1".
        const int deck = node.id / kNodeDeckStride - 1;
        return std::string(GetActionName(node.id % kNodeDeckStride)) + "/" + std::to_string(deck);
    }
    // Hands over the lines noted since the last take() and leaves the list empty, so a check
    // covers just the calls made in between.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    bool hasMainWindow() override { return mainWindow; }
    TZUNodeRef customNode(const char* name) override {
        const auto it = customs.find(name);
        return it == customs.end() ? TZUNodeRef{} : TZUNodeRef{it->second, true};
    }
    // A negative id exists nowhere; otherwise the custom flag chooses which set is asked.
    bool nodeExists(TZUNodeRef node) override {
        if (node.id < 0) return false;
        return node.custom ? customIds.count(node.id) > 0 : nodes.count(node.id) > 0;
    }
    void nodeControllerEvent(TZUNodeRef node, int status, int value, double x, int deck) override {
        char line[160];
        std::snprintf(line, sizeof line, "event %s %d %d x%g d%d", describe(node).c_str(), status, value, x, deck);
        note(line);
        // Runs after the line is noted and with the mutex free again, so the handler may call back
        // into this host, and its lines follow the event's own.
        if (onEvent) onEvent(node, status);
    }
    void nodeSetSwitched(TZUNodeRef node, bool on) override {
        switched[node.id] = on;
        note("switch " + describe(node) + " " + std::to_string(on));
    }
    // A node that was not set reads as false. The lookup adds the missing entry, so even this
    // getter writes to its map; the slider and meter getters do the same with 0.
    bool nodeSwitched(TZUNodeRef node) override { return switched[node.id]; }
    void nodeSetMouseOverBlocked(TZUNodeRef node, bool blocked) override {
        overBlocked[node.id] = blocked;
        note("over " + describe(node) + " " + std::to_string(blocked));
    }
    // Visibility is noted but not kept, so it cannot be read back.
    void nodeShow(TZUNodeRef node, bool visible) override {
        note(std::string(visible ? "show " : "hide ") + describe(node));
    }
    double sliderPosition(TZUNodeRef node) override { return sliders[node.id]; }
    // runHandlers ends up in the line as 0 or 1; no handler runs here.
    void setSliderPosition(TZUNodeRef node, double position, bool runHandlers) override {
        sliders[node.id] = position;
        char line[160];
        std::snprintf(line, sizeof line, "slider %s %g %d", describe(node).c_str(), position, int(runHandlers));
        note(line);
    }
    void gridCellClick(TZUNodeRef node, int x, int y) override {
        note("gridClick " + describe(node) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void gridCellSelect(TZUNodeRef node, int x, int y, bool selected) override {
        note("gridSelect " + describe(node) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string(selected));
    }
    double meterLevelDb(TZUNodeRef node) override { return meters[node.id]; }
    // Any wheel reads the gate, which a script on another thread may poll to wait for the test.
    double wheelAngle(TZUNodeRef) override { return gate.load(); }
    void setLabelText(TZUNodeRef node, const char* text) override {
        labels[node.id] = text;
        note("label " + describe(node) + " " + text);
    }
    List focusedList() override { return focus; }
    // Lists appear in the lines by their enum number.
    void focusList(List list) override {
        focus = list;
        note("focus " + std::to_string(list));
    }
    void moveListCursor(List list, int rows) override {
        note("cursor " + std::to_string(list) + " " + std::to_string(rows));
    }
    void expandBrowserCursor() override { note("expand"); }
    void loadDeckFromCursor(int deck) override { note("load " + std::to_string(deck)); }
    void postMainThreadRequest(MainThreadRequest request) override { note("main " + std::to_string(request)); }
    void requestSkinChange(const char* name) override { note(std::string("skin ") + name); }
    // Asks the test's own set and not store, so a key saved in the preferences is unknown until
    // the test lists it here.
    bool isSettingKnown(const char* key) override { return knownSettings.count(key) > 0; }
    ZUPreferences* settings() override { return store; }
    // With both flags set the line reads "skin script off (memory) " and the name.
    void postScriptSwitchedOff(const char* name, bool skin, bool memory) override {
        note(std::string(skin ? "skin script off " : "script off ") + (memory ? "(memory) " : "") + name);
    }
    bool tempoEditorOpen() override { return tempoEditor; }
    void postTempoEditorClose(bool save) override { note("tempoClose " + std::to_string(save)); }
    // Playing and stopping leave samplers alone; samplerPlaying() goes on reporting what the test
    // put there.
    void samplerPlay(int slot) override { note("samplerPlay " + std::to_string(slot)); }
    void samplerStop(int slot) override { note("samplerStop " + std::to_string(slot)); }
    // The slot counts from 0 and must stay below 8, the size of samplers. The value
    // sampler3playing reads slot 2.
    bool samplerLoaded(int slot) override { return samplers[slot].loaded; }
    bool samplerPlaying(int slot) override { return samplers[slot].playing; }
    bool deckState(int deck, TZUDeckState& state) override {
        // A deck outside 0..1 leaves a line, which lets a test prove that no such deck was asked
        // for, and state is not touched. A valid request copies the whole struct and notes
        // nothing.
        if (deck < 0 || deck > 1) {
            note("deckState out of range");
            return false;
        }
        state = decks[deck];
        return true;
    }
    void deckSearchJogWheelMove(int deck, int value, int value2) override {
        note("search d" + std::to_string(deck) + " " + std::to_string(value) + " " + std::to_string(value2));
    }
    void deckScratchJogWheelMove(int deck, int value, int scratchMode, int value2) override {
        note("scratch d" + std::to_string(deck) + " " + std::to_string(value) + " " + std::to_string(scratchMode) +
             " " + std::to_string(value2));
    }
    void deckScratchJogWheelHold(int deck, bool touched) override {
        note("hold d" + std::to_string(deck) + " " + std::to_string(touched));
    }
    void deckExitLoop(int deck, int mode) override {
        note("exitLoop d" + std::to_string(deck) + " " + std::to_string(mode));
    }
    void deckLoopFixed(int deck, int n) override { note("loop d" + std::to_string(deck) + " " + std::to_string(n)); }
    void deckInstantLoopFixed(int deck, int n) override {
        note("instantLoop d" + std::to_string(deck) + " " + std::to_string(n));
    }
    void setCrossfaderChannel(int deck, int side) override {
        note("cfSide d" + std::to_string(deck) + " " + std::to_string(side));
    }
    // Deck and unit both count from 0, with two of each, so fxBank[0][0] is what fx1 reads on the
    // first deck.
    int currentFx(int deck, int unit) override { return fxBank[deck][unit]; }
    // An effect without an entry gets action 0 for all three sliders. An entry must hold three
    // numbers, since they are read by index.
    void fxSliderActions(int fx, int& dryWet, int& param1, int& param2) override {
        const auto it = fxActions.find(fx);
        dryWet = it == fxActions.end() ? 0 : it->second[0];
        param1 = it == fxActions.end() ? 0 : it->second[1];
        param2 = it == fxActions.end() ? 0 : it->second[2];
    }
    bool tryToSetAudioDevice(const char* names) override {
        // The attempt is noted whatever the outcome, which the test chooses beforehand in
        // audioDeviceResult.
        note(std::string("audioDevice ") + names);
        return audioDeviceResult;
    }

    struct Sampler {
        bool loaded = false, playing = false;
    };
    bool mainWindow = true;
    std::set<int> nodes, customIds;
    std::map<std::string, int> customs;
    std::map<int, bool> switched, overBlocked;
    std::map<int, double> sliders, meters;
    std::map<int, std::string> labels;
    List focus = kListOther;
    bool tempoEditor = false;
    Sampler samplers[8];
    TZUDeckState decks[2];
    int fxBank[2][2] = {};
    std::map<int, std::vector<int>> fxActions;
    bool audioDeviceResult = false;
    std::set<std::string> knownSettings;
    // Not owned: the test keeps the preferences alive for as long as this points at them. Null,
    // the start value, stands for a host without settings.
    ZUPreferences* store = nullptr;
    // Atomic because wheelAngle() may read it on a script's thread while the test sets it.
    std::atomic<int> gate{0};
    std::function<void(TZUNodeRef, int status)> onEvent;  // the node's handler, when a test needs one

private:
    // Takes the mutex itself, and that mutex is not recursive, so a caller must not hold it
    // already.
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

}  // namespace dravik::test
