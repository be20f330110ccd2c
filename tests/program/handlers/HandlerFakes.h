/*
 * Gives handlers in-memory controls and dialogs to act on, so a test can prepare state, run a
 * handler and read what it did. Control values are stored in maps keyed by action and deck, while
 * moves, switches made with handlers, and dialog texts are appended to vectors that keep their
 * order. ContextScope ties this to the code under test: it clears the process-wide context, then
 * points it at its own two fakes until it is destroyed. The context is shared by the whole
 * process, so scopes must not overlap; the end of one clears the pointers of the other.
 */
#pragma once
// Recording stand-ins for the skin's controls and the dialogs, and a context filled with
// them for the length of a test.

#include "base/actions_dj/ActionVocabulary.h"
#include "program/handlers/ZUHandlerContext.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace handlertest {

// Positions, switch states, selections and zooms are read with operator[], which inserts a zero,
// so a control that was never set reads as 0 or false. Texts, ranges and items are looked up with
// find, so reading them adds no entry.
class FakeControls : public ZUHandlerControls {
public:
    using Key = std::pair<int, int>;  // action, deck
    // Lets a test name an action by its text while the maps are keyed by the number handlers pass.
    // An entry is matched only when both the action index and the deck are equal.
    static Key key(const char* action, int deck) { return {GetActionIndex(action), deck}; }

    bool hasMainWindow() override { return mainWindow; }
    // Only the existence of the entry counts, not its bool: present[k] = false still makes the
    // control present. Erase the key to make it absent.
    bool hasControl(int action, int deck) override { return present.count({action, deck}) != 0; }
    void setText(int action, int deck, const ZUString& text) override { texts[{action, deck}] = text.toStdString(); }
    int getPosition(int action, int deck) override { return positions[{action, deck}]; }
    void setPosition(int action, int deck, int value) override {
        // Held to its range, as the skin's slider is, once one was given.
        int low = 0, high = 0;
        // With a range of 0 to 127, a value of 200 is stored as 127; without a range it is stored
        // as given. std::clamp requires low to be no greater than high.
        if (getRange(action, deck, low, high)) value = std::clamp(value, low, high);
        positions[{action, deck}] = value;
        // Logged even when the value did not change, and before the handler runs, so moves made
        // inside the handler come later in the list.
        moves.push_back({action, deck});
        // A slider runs its change handler when moved.
        auto handler = changeHandlers.find({action, deck});
        // The position is already stored, so a handler that reads it back sees the new, clamped
        // value. A handler that moves its own control calls itself again.
        if (handler != changeHandlers.end()) handler->second(value, deck);
    }
    void setSwitched(int action, int deck, bool on, bool callHandlers) override {
        switched[{action, deck}] = on;
        // A silent switch changes the state but leaves no entry in switchedWithHandlers, which
        // lets a test tell the two kinds of call apart.
        if (!callHandlers) return;
        switchedWithHandlers.push_back({action, deck});
        auto handler = switchHandlers.find({action, deck});
        if (handler != switchHandlers.end()) handler->second(on ? 1 : 0, deck);
    }
    bool getSwitched(int action, int deck) override { return switched[{action, deck}]; }
    void setRange(int action, int deck, int min, int max) override { ranges[{action, deck}] = {min, max}; }
    // On false, min and max keep whatever the caller had in them, so they may be used only after a
    // true result, as setPosition does.
    bool getRange(int action, int deck, int& min, int& max) override {
        auto range = ranges.find({action, deck});
        if (range == ranges.end()) return false;
        min = range->second.first;
        max = range->second.second;
        return true;
    }
    void setIndicator(int action, int deck, float value) override { indicators[{action, deck}] = value; }
    void setMarked(int action, int deck, bool marked) override { marks[{action, deck}] = marked; }
    // As with hasControl, a flag is on when its name is in the map, whatever value is stored
    // there.
    bool skinFlag(const char* name) override { return flags.count(name) != 0; }
    void selectItem(int action, int deck, int index, bool callHandlers) override {
        // Like the skin's drop-downs, an index outside known items is ignored.
        auto list = items.find({action, deck});
        // With three items, -1 and 3 are dropped without changing the selection, the log or
        // calling a handler. If setItems was never called for the control, any index is accepted;
        // after an empty list, none is.
        if (list != items.end() && (index < 0 || index >= static_cast<int>(list->second.size()))) return;
        selected[{action, deck}] = index;
        if (!callHandlers) return;
        selectedWithHandlers.push_back({action, deck});
        auto handler = selectHandlers.find({action, deck});
        if (handler != selectHandlers.end()) handler->second(index, deck);
    }
    int getSelectedItem(int action, int deck) override { return selected[{action, deck}]; }
    void openDropDown(int action, int deck) override { openedDropDowns.push_back({action, deck}); }
    // Replaces the whole list but keeps the stored selection, and runs no select handler.
    void setItems(int action, int deck, const std::vector<ZUString>& list) override {
        auto& out = items[{action, deck}];
        out.clear();
        for (const ZUString& item : list)
            out.push_back(item.toStdString());
    }
    // Gives 0 both for a control without a list and for one with an empty list, although
    // selectItem treats those two differently.
    int getItemCount(int action, int deck) override {
        auto found = items.find({action, deck});
        return found == items.end() ? 0 : static_cast<int>(found->second.size());
    }
    ZUString getText(int action, int deck) override {
        auto found = texts.find({action, deck});
        return found == texts.end() ? ZUString() : ZUString(found->second.c_str());
    }
    // Keeps the caller's pointer, not a copy of the values, so a test may read through it only
    // while the caller's buffer is alive. The last argument is not recorded.
    void setGraph(int action, int deck, float* values, int count, float) override {
        graphs[{action, deck}] = {values, count};
    }
    bool isFullScreen() override { return fullScreen; }
    // Logs the state after the change: starting from windowed, the first call writes "full screen"
    // and the second "windowed".
    void toggleFullScreen() override {
        fullScreen = !fullScreen;
        windowLog.push_back(fullScreen ? "full screen" : "windowed");
    }
    void minimizeWindow() override { windowLog.push_back("minimised"); }
    void closeWindow() override { windowLog.push_back("close asked"); }
    int getZoom(int action, int deck) override { return zooms[{action, deck}]; }
    void setZoom(int action, int deck, int zoom) override { zooms[{action, deck}] = zoom; }
    void setArtwork(int action, int deck, const ZUString& file) override {
        artwork[{action, deck}] = file.toStdString();
    }

    bool mainWindow = true;
    std::map<Key, bool> present;
    std::map<Key, std::string> texts;
    std::map<Key, int> positions;
    // Holds one entry per setPosition call, repeats included, whereas positions keeps only the
    // last value.
    std::vector<Key> moves;
    std::map<Key, bool> switched;
    std::vector<Key> switchedWithHandlers;
    std::map<Key, bool> marks;
    std::map<Key, float> indicators;
    std::map<Key, std::pair<int, int>> ranges;
    std::map<std::string, bool> flags;
    std::map<Key, std::function<void(int value, int deck)>> changeHandlers;
    // Switch buttons' handlers, run when switched with handlers.
    std::map<Key, std::function<void(int state, int deck)>> switchHandlers;
    std::map<Key, std::function<void(int item, int deck)>> selectHandlers;
    std::map<Key, int> selected;
    std::map<Key, std::vector<std::string>> items;
    std::vector<Key> selectedWithHandlers;
    std::vector<Key> openedDropDowns;
    std::map<Key, std::pair<float*, int>> graphs;
    bool fullScreen = false;
    std::vector<std::string> windowLog;
    std::map<Key, int> zooms;
    std::map<Key, std::string> artwork;
};

class FakeDialogs : public ZUHandlerDialogs {
public:
    // Every question gets the same reply until the test changes answer. The second argument is not
    // recorded.
    bool confirm(const ZUString& text, const ZUString&) override {
        questions.push_back(text.toStdString());
        return answer;
    }
    void message(const ZUString& text, const ZUString&) override { messages.push_back(text.toStdString()); }
    void postMessage(const ZUString& text, const ZUString&) override { posted.push_back(text.toStdString()); }
    void note(const ZUString& text, const ZUString&) override { notes.push_back(text.toStdString()); }
    // Records the caption, while note() records the text, so entries of notes and withdrawn cannot
    // be compared with each other directly.
    void withdrawNote(const ZUString& caption) override { withdrawn.push_back(caption.toStdString()); }
    // Answers with the next of `files`; "" (cancel) when none is left.
    ZUString chooseFile(const ZUString& title, const ZUString& folder, const ZUString& filter, bool save) override {
        // Recorded before the answer is chosen, so a cancelled chooser is logged too.
        chooserCalls.push_back({title.toStdString(), folder.toStdString(), filter.toStdString(), save});
        if (files.empty()) return ZUString();
        // Copied out before erase destroys the front element. With files {"a", "b"}, the calls
        // return "a", then "b", then an empty string.
        std::string next = files.front();
        files.erase(files.begin());
        return ZUString(next.c_str());
    }
    struct ChooserCall {
        std::string title, folder, filter;
        bool save;
    };
    std::vector<std::string> files;
    std::vector<ChooserCall> chooserCalls;
    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    std::vector<std::string> posted;
    std::vector<std::string> notes;
    std::vector<std::string> withdrawn;
};

// Fills the process-wide context with the fakes and empties it again afterwards.
struct ContextScope {
    // The reset comes first, because it sets controls and dialogs to null and would undo the two
    // assignments below. Both fakes are already constructed when the body runs, so their addresses
    // can be handed out.
    ContextScope() {
        reset();
        ZUHandlerContext& c = handlerContext();
        c.controls = &controls;
        c.dialogs = &dialogs;
    }
    // The destructor body runs before the members are destroyed, so the context drops its pointers
    // while the fakes still exist.
    ~ContextScope() { reset(); }
    // The engine objects the context refers to during a test.
    static ZUEngineObjects& objects() {
        // A static instance outlives every scope, so the engine pointer in the context stays valid
        // between tests.
        static ZUEngineObjects instance;
        return instance;
    }
    static void reset() {
        ZUHandlerContext& c = handlerContext();
        // Replaces the contents and keeps the address, so pointers to the object itself remain
        // good.
        objects() = ZUEngineObjects();
        c.engine = &objects();
        c.linkVideo = nullptr;
        // Deck state is put back field by field. A field that is not listed here carries its value
        // from one test into the next.
        for (int d = 0; d < ZUHandlerContext::kDecks; d++) {
            ZUDeckHandlerState& s = c.deckState[d];
            s.playAfterLoading = 0;
            s.slowResetPitch = 0;
            s.refusedMatchPitch = ZUDeckHandlerState::kNoRefusal;
            for (auto& t : s.cuePointTimer)
                t = -1;
            for (auto& t : s.loopTimer)
                t = -1;
            s.searchLeft = -1;
            s.searchRight = -1;
        }
        c.preferences = nullptr;
        c.notify = nullptr;
        c.mainList = nullptr;
        c.sideList = nullptr;
        c.lastFocusedList = nullptr;
        c.sideListNode = nullptr;
        c.playlistHasFocus = false;
        c.crossfadersLocked = 1;
        c.setVideoFader = nullptr;
        c.automix.store({});
        // About 0.0167 seconds. The operands must be floating point, since 1 / 60 in integers
        // would be 0.
        c.frameSeconds = 1.0 / 60.0;
        c.currentDiff[0] = c.currentDiff[1] = c.theDiff = 0.0f;
        c.controls = nullptr;
        c.dialogs = nullptr;
        c.hqTimePitchWarningShown = false;
        c.userHomeDir = ZUString();
        c.samplesDir = ZUString();
        c.audioBroadcastStarted = false;
        c.videoRecorderStarted = false;
        c.broadcastTimer = 0.0f;
        c.loadingSamplerNo = -1;
        c.lastFocusedPlaylist = nullptr;
        c.runFromIDE = false;
        c.mouseScreenPosition = nullptr;
    }
    FakeControls controls;
    FakeDialogs dialogs;
};

}  // namespace handlertest
