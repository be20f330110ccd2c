// The controller and skin scripts' view of the program: the node manager's table, the decks,
// the mixer and the sampler slots, behind the controller host interface.

#include "program/appcore/ZUProgramControllerHost.h"

#include "base/modal/ZUDialogs.h"
#include "engine/deck/CSoundSource.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUTick.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeGrid.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"
#include "skin/settings/ZUPreferenceKeys.h"
#include "skin/settings/ZUSettings.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Action numbers of the three list nodes, looked up with deck -1 as global nodes. They must agree
// with the node manager's action table.
constexpr int kPlaylistAction = 703;
constexpr int kSideListAction = 705;
constexpr int kBrowserAction = 706;

// Asked again on each call and never kept, because it is null until a manager or main window
// exists. Callers have to test the result.
ZUNodeManager* nodeManager() {
    ZUAppObjects& app = appObjects();
    if (app.nodeManager) return app.nodeManager;
    ZUMainFrame* frame = app.mainFrame.load();
    return frame ? frame->getNodeManager() : nullptr;
}

// Scripts can pass any number, so decks other than 0 and 1 give null instead of reading past the
// array.
CSoundSource* playerDeck(int deck) {
    return deck == 0 || deck == 1 ? engine().decks[deck] : nullptr;
}

ZUSamplerPlayer* samplerSlot(int slot) {
    return slot >= 0 && slot < ZUEngineObjects::kSamplerSlots ? engine().sampler[slot] : nullptr;
}

// A failed conversion leaves an empty string instead of a half-filled buffer. The size must be at
// least 1, since out[0] is written then.
void copyText(const ZUString& text, char* out, int size) {
    if (!text.toUTF8(out, size)) out[0] = 0;
}

// Kinds without a node of their own, such as kListOther, give 0, which the wiring also treats as
// no action.
int listAction(ZUControllerHost::List list) {
    switch (list) {
        case ZUControllerHost::kListBrowser:
            return kBrowserAction;
        case ZUControllerHost::kListSide:
            return kSideListAction;
        case ZUControllerHost::kListTracks:
            return kPlaylistAction;
        default:
            return 0;
    }
}

// Keeps no node or deck pointers. Scripts hold a TZUNodeRef or a number, which is resolved anew on
// each call, so a ref that no longer leads to a fitting node makes setters do nothing and getters
// return 0 or false.
class ProgramControllerHost final : public ZUControllerHost {
public:
    bool hasMainWindow() override { return nodeManager() != nullptr; }

    // Searches by name, with -1 in the id's place. The ref carries the node's id and custom set to
    // true, so that node() later looks among the extra nodes and not the numbered ones.
    TZUNodeRef customNode(const char* name) override {
        ZUNodeManager* m = nodeManager();
        ZUDrawNode* n = m && name ? m->getExtraNode(ZUString(name), -1) : nullptr;
        return n ? TZUNodeRef{n->nodeId, true} : TZUNodeRef{};
    }

    bool nodeExists(TZUNodeRef ref) override { return node(ref) != nullptr; }

    // Goes through the node's general event entry as a controller event, so it works for a node of
    // any class; x is narrowed to float on the way.
    void nodeControllerEvent(TZUNodeRef ref, int status, int value, double x, int deck) override {
        if (ZUDrawNode* n = node(ref))
            n->executeActionInternal(kEventMidi, status, static_cast<float>(x), 0, 0, 0, 0, -1, -1, value, L' ', deck);
    }

    // The handlers run too, so the program follows the new state and not just the button's look.
    void nodeSetSwitched(TZUNodeRef ref, bool on) override {
        if (auto* b = as<ZUNodeButton>(ref)) b->setSwitched(on, true);
    }
    bool nodeSwitched(TZUNodeRef ref) override {
        auto* b = as<ZUNodeButton>(ref);
        return b && b->getSwitched();
    }
    void nodeSetMouseOverBlocked(TZUNodeRef ref, bool blocked) override {
        if (auto* b = as<ZUNodeButton>(ref)) b->setMouseOverBlocked(blocked);
    }
    void nodeShow(TZUNodeRef ref, bool visible) override {
        if (ZUDrawNode* n = node(ref)) n->changeDrawn(kUpdateShown, visible ? 1 : 0);
    }

    double sliderPosition(TZUNodeRef ref) override {
        auto* s = as<ZUNodeSliderKnob>(ref);
        return s ? s->GetPos() : 0;
    }
    // The slider takes whole positions. lround rounds halves away from zero, so 63.5 becomes 64,
    // where a plain cast would cut it to 63.
    void setSliderPosition(TZUNodeRef ref, double position, bool runHandlers) override {
        if (auto* s = as<ZUNodeSliderKnob>(ref)) s->SetPos(static_cast<int>(std::lround(position)), runHandlers);
    }

    void gridCellClick(TZUNodeRef ref, int x, int y) override {
        if (auto* g = as<ZUNodeGrid>(ref)) g->clickOnCell(x, y);
    }
    void gridCellSelect(TZUNodeRef ref, int x, int y, bool selected) override {
        if (auto* g = as<ZUNodeGrid>(ref)) g->setCell(x, y, selected, false);
    }
    double meterLevelDb(TZUNodeRef ref) override {
        auto* m = as<ZUNodeVUMeter>(ref);
        return m ? m->getValueDB() : 0;
    }
    double wheelAngle(TZUNodeRef ref) override {
        auto* w = as<ZUNodeJogWheel>(ref);
        return w ? w->getAngle() : 0;
    }
    // Null text becomes an empty caption. A missing node needs no test of its own, as both casts
    // of a null pointer give null.
    void setLabelText(TZUNodeRef ref, const char* text) override {
        ZUDrawNode* n = node(ref);
        const ZUString caption(text ? text : "");
        if (auto* t = dynamic_cast<ZUNodeText*>(n))
            t->setCaption(caption);
        else if (auto* b = dynamic_cast<ZUNodeButton*>(n))
            b->setCaption(caption);
    }

    // Compares the focused node with each list's node. The early return matters: with a null
    // focus, a list whose node is missing would compare equal and be reported as focused. It also
    // guarantees that m is not null in the loop.
    List focusedList() override {
        ZUNodeManager* m = nodeManager();
        ZUDrawNode* focus = m ? m->getKBFocusNode() : nullptr;
        if (!focus) return kListOther;
        for (List list : {kListBrowser, kListSide, kListTracks})
            if (focus == m->getNodeForAction(listAction(list), -1)) return list;
        return kListOther;
    }
    void focusList(List list) override {
        ZUNodeManager* m = nodeManager();
        ZUDrawNode* n = m ? m->getNodeForAction(listAction(list), -1) : nullptr;
        if (n) m->changeKBFocusToNode(n);
    }
    // The track table and the side list share one class and the browser has its own, so the node's
    // class picks the call. A missing node fails both casts and nothing moves.
    void moveListCursor(List list, int rows) override {
        ZUNodeManager* m = nodeManager();
        ZUDrawNode* n = m ? m->getNodeForAction(listAction(list), -1) : nullptr;
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(n))
            table->moveCursor(rows);
        else if (auto* browser = dynamic_cast<ZUNodeBrowser*>(n))
            browser->moveCursor(rows);
    }
    void expandBrowserCursor() override {
        ZUNodeManager* m = nodeManager();
        if (auto* browser = m ? dynamic_cast<ZUNodeBrowser*>(m->getNodeForAction(kBrowserAction, -1)) : nullptr)
            browser->expandAtCursor();
    }
    // Other deck numbers are dropped here, before the load handler sees them.
    void loadDeckFromCursor(int deck) override {
        if (deck == 0 || deck == 1) FDeck_LoadFromCursor(-1, 0, deck, nullptr);
    }

    // The leading :: is needed: without it the name would mean this method, which would call
    // itself without end. The same holds for requestSkinChange and tryToSetAudioDevice.
    void postMainThreadRequest(MainThreadRequest request) override { ::postMainThreadRequest(request); }
    void requestSkinChange(const char* name) override { ::requestSkinChange(name); }
    bool tempoEditorOpen() override { return isTempoWindowOpen(); }
    // The OK or Cancel click is posted to the window, as the user's would be.
    void postTempoEditorClose(bool save) override {
        if (save)
            EditBPMWindow_SaveAndClose();
        else
            handlerDialogs().pressTempoWindowButton(kTempoWindowCancel);
    }
    bool isSettingKnown(const char* key) override { return isKnownPreferenceKey(key); }
    ZUPreferences* settings() override { return appObjects().settings.store; }
    // Puts the whole message together before posting it, so name need only last for this call. For
    // a mapping named Mixer with memory true it reads: The controller mapping "Mixer" used too
    // much memory and was switched off. For a skin the name is not used.
    void postScriptSwitchedOff(const char* name, bool skin, bool memory) override {
        const std::string what = memory ? " used too much memory" : " took too long to run";
        const std::string text = (skin ? std::string("The skin's script")
                                       : "The controller mapping \"" + std::string(name ? name : "") + "\"") +
                                 what + " and was switched off.";
        // CallAfter shows the dialog later from the window's event loop, so the caller is not held
        // up by it. The text is captured by value because this function has returned by then.
        // Without a main window the message is dropped.
        if (ZUMainFrame* frame = appObjects().mainFrame.load())
            frame->CallAfter([text] { showMessageDialog(ZUString(text.c_str()), ZUString("")); });
    }

    // Uses the button handlers, with the slot in the parameter's place, no deck and no node, so a
    // script starts and stops a slot by the same route as a button.
    void samplerPlay(int slot) override { OnButtonPress_SamplerPlay(1, slot, -1, nullptr); }
    void samplerStop(int slot) override { OnButtonPress_SamplerStop(1, slot, -1, nullptr); }
    // An empty or out-of-range slot answers false, the same as one with nothing loaded.
    bool samplerLoaded(int slot) override {
        ZUSamplerPlayer* s = samplerSlot(slot);
        return s && s->loaded.load() != 0;
    }
    bool samplerPlaying(int slot) override {
        ZUSamplerPlayer* s = samplerSlot(slot);
        return s && s->playState.load() != 0;
    }

    bool deckState(int deck, TZUDeckState& state) override;

    // Like the deck calls below, does nothing when the deck number is out of range or the engine
    // has no such deck.
    void deckSearchJogWheelMove(int deck, int value, int value2) override {
        if (CSoundSource* d = playerDeck(deck)) d->SearchJogWheelMove(value, value2);
    }
    void deckScratchJogWheelMove(int deck, int value, int scratchMode, int value2) override {
        if (CSoundSource* d = playerDeck(deck)) d->ScratchJogWheelMove(value, -100, -1, scratchMode, value2);
    }
    void deckScratchJogWheelHold(int deck, bool touched) override {
        if (CSoundSource* d = playerDeck(deck)) d->ScratchJogWheelHold(touched ? 1 : 0);
    }
    void deckExitLoop(int deck, int mode) override {
        if (CSoundSource* d = playerDeck(deck)) d->ExitLoop(mode);
    }
    void deckLoopFixed(int deck, int sixtyFourths) override {
        if (CSoundSource* d = playerDeck(deck)) d->DoLoopFixed(sixtyFourths, true);
    }
    void deckInstantLoopFixed(int deck, int sixtyFourths) override {
        if (CSoundSource* d = playerDeck(deck)) d->DoInstantLoopFixed(sixtyFourths);
    }
    // Scripts name the sides -1 left, 0 through, 1 right; the assign buttons' handlers
    // translate them into the mixer's own numbering.
    void setCrossfaderChannel(int deck, int side) override {
        // Only the sign counts, so -5 goes left just as -1 does, and 3 goes right.
        if (side < 0)
            FDeck_CFAssignToLeft(-1, -1, deck, nullptr);
        else if (side == 0)
            FDeck_CFAssignToThru(-1, -1, deck, nullptr);
        else
            FDeck_CFAssignToRight(-1, -1, deck, nullptr);
    }

    // The lookup takes the unit first and the deck second, the reverse of this method. A negative
    // row means none and is reported as 0, so a script cannot tell it from row 0.
    int currentFx(int deck, int unit) override {
        const int row = currentFxBankRow(unit, deck);
        return row < 0 ? 0 : row;
    }
    // All three results are written in either case. An fx outside 0 to kInternalFxCount - 1 gives
    // zeros and never indexes the table.
    void fxSliderActions(int fx, int& dryWet, int& param1, int& param2) override {
        const bool known = fx >= 0 && fx < kInternalFxCount;
        dryWet = known ? internalFx[fx].dryWetAction : 0;
        param1 = known ? internalFx[fx].param1Action : 0;
        param2 = known ? internalFx[fx].param2Action : 0;
    }

    bool tryToSetAudioDevice(const char* names) override { return names && ::tryToSetAudioDevice(ZUString(names)); }

private:
    // Custom refs and numbered nodes live in separate tables, so the same id can mean two
    // different nodes and the custom flag decides. A negative id is refused before either lookup.
    ZUDrawNode* node(TZUNodeRef ref) {
        ZUNodeManager* m = nodeManager();
        if (!m || ref.id < 0) return nullptr;
        return ref.custom ? m->getExtraNode(ZUString(""), ref.id) : m->getNode(ref.id);
    }
    // Gives null both for a missing node and for one of another class, so the methods above need a
    // single test.
    template <class T>
    T* as(TZUNodeRef ref) {
        return dynamic_cast<T*>(node(ref));
    }
};

// Returns false without touching state when there is no such deck, so the caller must check the
// result before reading it.
bool ProgramControllerHost::deckState(int deck, TZUDeckState& state) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return false;
    // Clears what an earlier call left in the caller's struct before the fields are filled.
    state = TZUDeckState{};
    state.lengthFrames = d->GetLength();
    state.positionFrames = d->GetCurrentPos();
    state.playing = d->isPlaying();
    state.bpm = d->GetCurrentBPM();
    state.timecodeActive = d->isTimecodedVinylMode();
    // Depends on timecodeActive from the line before, so the two must stay in this order: under
    // timecode control the speed comes from the timecode, otherwise from the deck's display speed.
    state.speed = state.timecodeActive ? d->getTimecodeSpeed() : d->getDisplaySpeed();
    state.pitch = d->GetPitch();
    // getCuePos serves several kinds of cue by index: -1 is the main cue, the loop below reads the
    // numbered ones from 0, and 16 and 17 are the cue in and out points.
    state.mainCue = d->getCuePos(-1);
    state.canSetCue = d->GetCanSetCuePointNow();
    for (int i = 0; i < TZUDeckState::kCuePoints; ++i) {
        state.cuePoints[i] = d->getCuePos(i);
        // Zeroed first, so a cue for which no color is written comes out as zeros and not as
        // leftover bytes. All 8 bytes are copied, so each cueColors entry must have room for 8.
        char color[8] = {};
        d->getCueColor(i, color);
        std::memcpy(state.cueColors[i], color, sizeof color);
    }
    state.cueIn = d->getCuePos(16);
    state.cueOut = d->getCuePos(17);
    for (int n = 0; n < TZUDeckState::kSavedLoops; ++n)
        state.loopStarts[n] = d->GetLoopNoStart(n);
    state.loopSize = d->GetLoopSizeIn64Divisions();
    state.looping = d->isLoopActive();
    state.loopIn = d->isLoopPending();
    // The limit passed must not exceed the size of the artist and title arrays, as the copy relies
    // on it alone.
    copyText(d->GetArtist(), state.artist, TZUDeckState::kTextBytes);
    copyText(d->GetTitle(), state.title, TZUDeckState::kTextBytes);
    return true;
}

// The single host for the whole program. It can be built before the main window because its
// methods look up the program's objects only when called.
ProgramControllerHost programHost;

}  // namespace

ZUControllerHost& programControllerHost() {
    return programHost;
}
