// The global wiring groups, the captions and hints, and the closing set-up.

#include "program/appcore/ZUNodeWiring.h"

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "drawing/gl/ZUShaders.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "program/handlers/ZURecordingHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/settings/ZUSettings.h"

using namespace wiring;

namespace {

// Connects the program-wide controls to their handlers and gives them ranges, start positions,
// switch modes, captions and hints. Constant tables of rows hold the bindings, and apply stores
// them, here with -1 in place of a deck number. Setting up a control follows the binding of its
// table, so each wiring function first applies rows and then adjusts single nodes by name. The
// second pass also reads live state, the crossfader lock and the ShowHints preference, so both
// must be loaded by then. Sampler controls are reached by adding the slot to the action index of
// slot one, which ties this code to the order of the action table.
constexpr int kLabelTextSubtype = 1;

const Row kGlobalFirst[] = {
    one("reload_skin", {release(reloadSkin)}),
    one("reload_midi", {release(reloadMidi)}),
    one("load_next_singer", {release(FLoadNextSinger)}),
};

// A row written out in braces covers neighbouring actions: first action, number of nodes, first
// parameter, step. So monitor_gain with 2, 0, 1 gives its first node parameter 0 and the next one
// 1. Where press and rightPress name the same handler, either button does the same thing.
const Row kGlobalRest[] = {
    one("autodj", {press(FAutoMixSwitch), rightPress(FAutoMixSwitch)}),
    one("autodj_next", {press(FAutoMixNext)}),
    one("mic_gain", {change<FGainMic>()}),
    one("master_balance", {change<FMasterBalance>()}),
    one("master_volume", {change<FVolumeMaster>()}),
    one("monitor_volume", {change<FVolumeMonitor>()}),
    one("microphone_volume", {change<FVolumeMicrophone>()}),
    one("master_gain", {change<FGainMaster>()}),
    {"monitor_gain", 2, 0, 1, {commit(FGainMonitor)}},
    one("cf_curve", {commit(FCFCurve)}),
    one("crossfader", {change<FCrossFader>(), commit(FCrossFaderTrack)}),
    one("cf_audio", {commit(FCFAudioTrack)}),
    {"cf_video", 2, kNoParam, 0, {commit(FCFVideoTrack)}},
    one("cue_pfl_mix", {change<FCuePflMixFader>()}),
    one("cue_pgm_mix", {change<FCuePgmMixFader>()}),
    one("phones_split", {press(FPhonesSplitClick), rightPress(FPhonesSplitClick)}),
    one("talkover", {press(FTalkOver), rightPress(FTalkOver)}),
    one("onair", {press(FOnAir), rightPress(FOnAir)}),
    one("mic_kill_low", {press(FMic_KillLow), rightPress(FMic_KillLow)}),
    one("mic_kill_mid", {press(FMic_KillMid), rightPress(FMic_KillMid)}),
    one("mic_kill_high", {press(FMic_KillHigh), rightPress(FMic_KillHigh)}),
    one("fx_mic_sel", {release(FMic_SelectFXtab)}),
    one("fx_master_sel", {release(FMaster_SelectFXtab)}),
    one("fx_mic_add", {release(FMic_AddFx)}),
    one("fx_master_add", {release(FMaster_AddFx)}),
    one("fx_samples_sel", {release(FSamples_SelectTab)}),
    one("mic_eq_low", {change<FMic_EqLow>()}),
    one("mic_eq_mid", {change<FMic_EqMid>()}),
    one("mic_eq_high", {change<FMic_EqHigh>()}),
    one("minimize", {release(FMinimizeApp)}),
    one("minimize2", {release(FMinimizeApp)}),
    one("maximize", {release(FMaximizeApp)}),
    one("maximize2", {release(FMaximizeApp)}),
    one("close", {release(FCloseApp)}),
    one("close2", {release(FCloseApp)}),
    {"about", 2, kNoParam, 0, {release(FAboutApp)}},
    one("random", {press(FRandom)}),
    one("shuffle", {release(FShuffle)}),
    one("recording", {release(FRecordingChooseType), rightRelease(FRecordingChooseType)}),
    one("recording_audio", {release(FRecording), rightRelease(FRecording)}),
    one("limiter", {release(FAudioMasterLimiter), rightRelease(FAudioMasterLimiter)}),
    {"cfg", 2, kNoParam, 0, {release(FCfgApp), rightRelease(FCfgApp)}},
    one("learn", {release(FLearnKeysMidi), rightRelease(FLearnKeysMidi)}),
    one("ss_preview", {press(FPreview), rightPress(FPreview)}),
    one("preview", {commit(FPreview_Pos)}),
};

// Kept for the second pass, where the switch modes and current states of the lock and hint buttons
// are set right after these bindings.
const Row kGlobalLast[] = {
    {"lock_crossfaders", 2, kNoParam, 0, {press(FLockCrossfaders)}},
    one("show_hints", {press(FShowHints)}),
    one("autodj_to_left", {press(FAutoDjToLeft)}),
    one("autodj_to_right", {press(FAutoDjToRight)}),
    one("sampler_master_volume", {change<OnSliderChange_SamplerMasterVolume>()}),
};

// Each family holds the eight sampler slots in order, the slot as parameter.
constexpr int kSlots = ZUEngineObjects::kSamplerSlots;
// Counting from 0 in steps of 1, sampler1_play carries 0 and the eighth slot's node 7, so one
// handler serves a whole family. sampler1_instant puts the stop handler on its release, so it ends
// when let go. Rows with empty braces bind no handler.
const Row kSamplerRows[] = {
    {"sampler1_play",
     kSlots,
     0,
     1,
     {press(OnButtonPress_SamplerPlayNew), release(OnButtonRelease_SamplerPlayNew),
      rightPress(OnButtonRightPress_SamplerPlayNew), rightRelease(OnButtonRightRelease_SamplerPlayNew)}},
    {"sampler1_instant", kSlots, 0, 1, {press(OnButtonPress_SamplerPlay), release(OnButtonPress_SamplerStop)}},
    {"sampler1_stop", kSlots, 0, 1, {press(OnButtonPress_SamplerStop)}},
    {"sampler1_loop", kSlots, 0, 1, {press(OnButtonPress_SamplerLoop)}},
    {"sampler1_load", kSlots, 0, 1, {release(OnButtonPress_SamplerLoad)}},
    {"sampler1_rec", kSlots, 0, 1, {release(OnButtonRelease_SamplerRec)}},
    {"sampler1_sync", kSlots, 0, 1, {release(OnButtonPress_SamplerSync)}},
    {"sampler1_monitor", kSlots, 0, 1, {press(OnButtonPress_SamplerMonitor)}},
    // The position slider acts as the play button and loads on a double click.
    {"sampler1_pos",
     kSlots,
     0,
     1,
     {press(OnButtonPress_SamplerPlayNew), release(OnButtonRelease_SamplerPlayNew),
      rightPress(OnButtonRightPress_SamplerPlayNew), rightRelease(OnButtonRightRelease_SamplerPlayNew),
      doubleClick(OnButtonPress_SamplerLoad), commit(OnSliderTrack_SamplerPos)}},
    {"sampler1_vol", kSlots, 0, 1, {change<OnSliderChange_SamplerVolume>()}},
    {"sampler1_pitch", kSlots, 0, 1, {change<OnSliderChange_SamplerPitch>()}},
    {"sampler1_filter", kSlots, 0, 1, {change<OnSliderChange_SamplerFilter>()}},
    {"sampler1_name", kSlots, 0, 1, {release(OnButtonPress_SamplerLoad)}},
    {"sampler1_vol_val", kSlots, 0, 1, {}},
    {"sampler1_bpm_val", kSlots, 0, 1, {release(OnButtonPress_SamplerBpmValue)}},
    {"sampler1_pitch_val", kSlots, 0, 1, {}},
    {"dropdown_sampler1", kSlots, 0, 1, {selection(OnDropdownChange_Sampler)}},
    {"dropdown_sampler1_beats", kSlots, 0, 1, {selection(OnDropdownChange_SamplerBeats)}},
};

// The current list and the side list.
const Row kTrackLists[] = {
    one("playlist", {focus(OnKBFocusPlaylistOrSideList)}),
    one("sidelist", {focus(OnKBFocusPlaylistOrSideList)}),
};

// Item i is transition number i of the shader table, with no prompt line in front, so a chosen
// index can be used as it is.
void videoTransitionList() {
    ZUNodeDropDown* list = dropDown("dropdown_video_transition", -1);
    if (!list) return;
    // Emptied first, so that filling the list again does not double its items.
    list->clearItems();
    for (int i = 0; i < getVideoTransitionsGLSLTotal(); ++i) {
        // Zeroed on every round, so a name that is not written comes out empty instead of
        // repeating the one before.
        char name[64] = {};
        getVideoTransitionGLSLName(i, name);
        list->addItem(ZUString(name));
    }
    // The false keeps the selection quiet: the list shows its first item without its handler being
    // called.
    list->setSelected(0, false);
}

bool showHintsSetting() {
    int value = 0;
    ZUPreferences* prefs = handlerContext().preferences;
    // Hints are off when there are no preferences, when the key is not stored, or when it holds 0.
    // The order matters, since value means something only after getValue has succeeded.
    return prefs && prefs->getValue("ShowHints", value) && value != 0;
}

void samplerControls() {
    rangeAndPosition("sampler_master_volume", -1, 0, 127, 127);
    // Action indexes of slot one for nine families, picked by position below, so an entry added in
    // the middle shifts the others. Adding s gives the other slots: first[1] + 3 is the position
    // slider of slot four. This works only while each family's eight actions stay next to each
    // other in the action table.
    const int first[] = {
        GetActionIndex("sampler1_monitor"), GetActionIndex("sampler1_pos"),     GetActionIndex("sampler1_vol"),
        GetActionIndex("sampler1_pitch"),   GetActionIndex("sampler1_filter"),  GetActionIndex("sampler1_name"),
        GetActionIndex("sampler1_bpm_val"), GetActionIndex("sampler1_vol_val"), GetActionIndex("sampler1_pitch_val")};
    for (int s = 0; s < ZUEngineObjects::kSamplerSlots; ++s) {
        // Each slot's monitor button starts on, unlike the deck monitor buttons, which the second
        // pass switches off.
        switched(GetActionName(first[0] + s), -1, true, true);
        if (ZUNodeSliderKnob* pos = slider(GetActionName(first[1] + s), -1)) {
            // Goes with the press and release handlers that kSamplerRows binds to this slider,
            // which make it work as a play button.
            pos->setEmulateButton(true);
            pos->setMinMaxPos(0, 1000, 0, false);
        }
        rangeAndPosition(GetActionName(first[2] + s), -1, 0, 127, 127);
        rangeAndPosition(GetActionName(first[3] + s), -1, -5000, 5000, 0);
        rangeAndPosition(GetActionName(first[4] + s), -1, -63, 63, 0);
        // The texts from here on are fixed and describe the start positions set above: volume at
        // the top of its range reads 100, pitch in the middle reads 0 %. Change a start position
        // and its text together.
        caption(GetActionName(first[5] + s), -1, ZUString("press to load"));
        caption(GetActionName(first[6] + s), -1, ZUString("---"));
        caption(GetActionName(first[7] + s), -1, ZUString("100"));
        caption(GetActionName(first[8] + s), -1, ZUString("0 %"));
    }
    // Each length is twice the one before, so the order carries meaning and an item cannot be
    // moved freely.
    const char* const beats[] = {"1 beat", "2 beats", "4 beats", "8 beats", "16 beats", "32 beats", "64 beats"};
    const int firstBeats = GetActionIndex("dropdown_sampler1_beats");
    for (int s = 0; s < ZUEngineObjects::kSamplerSlots; ++s) {
        ZUNodeDropDown* list = dropDown(GetActionName(firstBeats + s), -1);
        if (!list) continue;
        list->clearItems();
        // The prompt takes index 0, so the lengths start at 1 and index n stands for 2 to the
        // power n - 1 beats: index 3 is 4 beats, index 7 is 64.
        list->addItem(getTextName(txt_sampler_select));
        for (const char* item : beats)
            list->addItem(ZUString(item));
        list->setSelected(0, false);
    }
}

// The caption and hint of one standard node from the language tables.
void labelNode(ZUDrawNode* n, int action, int tag) {
    // A null node is simply passed over, so the caller can hand in lookups unchecked.
    if (!n) return;
    if (tag == kTagButton) {
        // The caption needs a real button node, but the hint is set even when the cast fails.
        if (auto* b = dynamic_cast<ZUNodeButton*>(n)) b->setCaption(getLabelName(action));
        n->hint = getHintName(action);
    } else if (tag == kTagTextArea && GetActionSubType(action) == kLabelTextSubtype) {
        // Text areas of this subtype get a caption and no hint. Other text areas fall to the last
        // branch and get only a hint, so a caption given to them earlier stays.
        if (auto* t = dynamic_cast<ZUNodeText*>(n)) t->setCaption(getLabelName(action));
    } else {
        // Sliders, lists and whatever else is neither a button nor a label: a hint alone.
        n->hint = getHintName(action);
    }
}

}  // namespace

void FLearnKeysMidi(int value, int param, int deck, ZUDrawNode* node) {
    // A plain function, so that kGlobalRest can bind it like the other handlers. It passes all
    // arguments on, and does nothing while no shortcuts object exists.
    if (ZUShortcuts* shortcuts = appObjects().shortcuts.get()) shortcuts->FLearnKeysMidi(value, param, deck, node);
}

void wireGlobalNodesFirst() {
    apply(kGlobalFirst, -1);
}

void wireGlobalNodesRest() {
    apply(kGlobalRest, -1);
    // The numbers are lowest value, highest value and start position; a control that can cut and
    // boost starts in the middle, at 0.
    rangeAndPosition("mic_gain", -1, -120, 120, 0);
    rangeAndPosition("master_balance", -1, -64, 64, 0);
    for (const char* volume : {"master_volume", "monitor_volume", "microphone_volume"})
        rangeAndPosition(volume, -1, 0, 127, 127);
    rangeAndPosition("master_gain", -1, -120, 120, 0);
    // These gains can only cut: the range ends at 0, which is also where they start.
    for (const char* gain : {"monitor_gain", "monitor_gain2"})
        rangeAndPosition(gain, -1, -40, 0, 0);
    rangeAndPosition("cf_curve", -1, 0, 100, 50);
    for (const char* fader : {"crossfader", "cf_audio", "cf_video", "cf_video_alt"}) {
        // 0 to 127 has no whole middle (it would be 63.5), so 63 serves as the centre. The double
        // click below returns to the same number, and the two must stay equal.
        rangeAndPosition(fader, -1, 0, 127, 63);
        if (ZUNodeSliderKnob* s = slider(fader, -1)) s->setResetOnDoubleClick(true, 63);
    }
    // Only the range is set here; no start position is given to the two mix controls.
    for (const char* mix : {"cue_pfl_mix", "cue_pgm_mix"})
        range(mix, -1, 0, 127);
    for (const char* toggle : {"phones_split", "talkover", "onair", "mic_kill_low", "mic_kill_mid", "mic_kill_high",
                               "recording_audio", "autodj", "random", "limiter", "learn"})
        switchMode(toggle, -1);
    for (const char* eq : {"mic_eq_low", "mic_eq_mid", "mic_eq_high"})
        range(eq, -1, -120, 120);
    // Keeps the learn button itself out of learn mode, so that no control is assigned to the
    // button that runs it.
    if (ZUDrawNode* learn = node("learn", -1)) learn->setCanUseLearn(false);
    caption("et_search", -1, getTextName(txt_search_song_msg));
}

void setNodeCaptionsAndHints() {
    ZUNodeManager* m = manager();
    if (!m) return;
    // Both ends belong to the range, hence the <= comparison.
    for (int action = kFirstNodeAction; action <= kLastNodeAction; ++action) {
        const int tag = GetActionType(action);
        // Drop zones and flow nodes get neither a caption nor a hint.
        if (tag == kTagDropZone || tag == kTagFlow) continue;
        // A global action has one node, filed under deck -1. Any other action has one for deck 0
        // and one for deck 1, and both get the same texts, so a text cannot tell the decks apart.
        if (GetActionGlobal(action)) {
            labelNode(m->getNodeForAction(action, -1), action, tag);
        } else {
            labelNode(m->getNodeForAction(action, 0), action, tag);
            labelNode(m->getNodeForAction(action, 1), action, tag);
        }
    }
    // These three nodes join the drop targets that wireDeckNodesFirstPass sets up for each deck.
    for (int deck = 0; deck < 2; ++deck)
        for (const char* action : {"deck_pos", "deck_video", "deck_playlive"})
            dropHandler(action, deck);
}

void wireListAndBrowserNodes() {
    apply(kTrackLists, -1);
    wireListNodes();
}

void wireGlobalControlsSecondPass() {
    videoTransitionList();
    apply(kGlobalLast, -1);
    for (const char* toggle : {"lock_crossfaders", "lock_crossfaders_alt", "show_hints"})
        switchMode(toggle, -1);
    // Read once, so both lock buttons start out showing the same state, whatever the flag does
    // meanwhile.
    const bool locked = handlerContext().crossfadersLocked.load() != 0;
    switched("lock_crossfaders", -1, locked, false);
    switched("lock_crossfaders_alt", -1, locked, false);
    switched("show_hints", -1, showHintsSetting(), false);
    apply(kSamplerRows, -1);
    // Four families of eight, so 32 buttons become switches; sampler1_play is left out and keeps
    // its separate press and release handlers.
    for (const char* first : {"sampler1_loop", "sampler1_rec", "sampler1_sync", "sampler1_monitor"})
        for (int s = 0; s < kSlots; ++s)
            switchMode(GetActionName(GetActionIndex(first) + s), -1);
    // Follows the rows and modes above, as it sets the states, ranges and texts of the same nodes.
    samplerControls();
    for (int deck = 0; deck < 2; ++deck)
        switched("deck_monitor", deck, false, true);
}
