// The per-deck wiring: transport, cues, loops, pitch, mixer strip and effects in the first
// pass; pads, labels, lists, waveform displays and effect units in the second.

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "drawing/gl/ZUShaders.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUScratchHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <cstdio>

using namespace wiring;

namespace {

// Connects one deck's controls to their handlers in two passes, called once for each deck with the
// deck number. The first pass binds transport, loops, pitch, mixer and internal effects, then sets
// ranges, drop targets and the texts of an empty deck. The second binds pads and effect units,
// fills the lists, and gives the waveform displays their sound source. Its order counts: lists are
// filled and handlers bound before the stored effects are selected, because that selection is
// meant to reach the handler. Index positions in the effect lists are rows of the internalFx
// table, which the stored choices use too.
const Row kDeckFirstPass[] = {
    one("deck_play_pause", {press(FDeck_PlayPause)}),
    one("deck_setcue", {press(FDeck_SetCue)}),
    one("deck_cue", {press(FDeck_CueClick), release(FDeck_CueUnClick)}),
    one("deck_unload", {release(FDeck_Unload)}),
    one("deck_rev", {press(FDeck_RevClick), release(FDeck_RevUnClick)}),
    one("deck_fwd", {press(FDeck_FwdClick), release(FDeck_FwdUnClick)}),
    one("deck_cue_play", {press(FDeck_CuePlay)}),
    one("deck_loop_in_end", {press(FDeck_LoopInEnd)}),
    one("deck_loop_out", {press(FDeck_LoopOut)}),
    one("deck_loop_out_or_reloop", {press(FDeck_LoopOutOrReloop)}),
    one("deck_loop_reloop", {press(FDeck_LoopReloop)}),
    one("deck_loop_less", {press(FDeck_LoopLess)}),
    one("deck_loop_more", {press(FDeck_LoopMore)}),
    one("deck_loop_prev", {press(FDeck_LoopPrev)}),
    one("deck_loop_next", {press(FDeck_LoopNext)}),
    one("deck_load", {release(FDeck_LoadFromCursor)}),
    one("deck_back_to_top", {press(FDeck_BackToTop)}),
    one("deck_kill_low", {press(FDeck_KillLow), rightPress(FDeck_KillLow)}),
    one("deck_kill_mid", {press(FDeck_KillMid), rightPress(FDeck_KillMid)}),
    one("deck_kill_high", {press(FDeck_KillHigh), rightPress(FDeck_KillHigh)}),
    one("deck_bend_down", {press(FDeck_BendDown_Click), release(FDeck_BendDown_UnClick)}),
    one("deck_bend_up", {press(FDeck_BendUp_Click), release(FDeck_BendUp_UnClick)}),
    one("deck_search_left", {press(FDeck_SearchLeft_Click), release(FDeck_SearchLeft_UnClick)}),
    one("deck_search_right", {press(FDeck_SearchRight_Click), release(FDeck_SearchRight_UnClick)}),
    one("deck_scratch", {press(FDeck_JogWheel_Scratch_Mode)}),
    one("deck_reverse", {press(FDeck_ReversePlay), rightPress(FDeck_ReversePlay)}),
    one("deck_brake", {press(FDeck_Brake), rightPress(FDeck_Brake)}),
    one("deck_progress", {press(OnProgressPress)}),
};

// After the internal effects.
const Row kDeckFirstPassRest[] = {
    one("fx_sel", {release(FDeck_SelectFXtab)}),
    one("fx_add", {release(FDeck_AddFx)}),
    one("deck_volume", {change<FFaderDeck>()}),
    one("deck_gain", {change<FGainDeck>()}),
    // Loop lengths in 64ths of a beat, a sixteenth up to 32 beats.
    {"deck_loop_sixteenth",
     10,
     4,
     0,
     {press(FDeck_LoopHalfBeats), rightPress(FDeck_LoopHalfBeats_RightPress),
      rightRelease(FDeck_LoopHalfBeats_RightRelease)},
     true},
    {"deck_loop1",
     8,
     0,
     1,
     {press(FDeck_LoopNo_Press), release(FDeck_LoopNo_Release), rightPress(FDeck_LoopNo_RightPress),
      rightRelease(FDeck_LoopNo_RightRelease)}},
    {"deck_loop1_clear", 8, 0, 1, {press(FDeck_ClearLoopPoint_Click)}},
    one("deck_loop_mode", {press(FDeck_LoopMode_Click)}),
    one("deck_skip_beat_prev", {press(FDeck_SkipBeat_Prev)}),
    one("deck_skip_beat", {press(FDeck_SkipBeat_Next)}),
    one("deck_skip_bar_prev", {press(FDeck_SkipBar_Prev)}),
    one("deck_skip_bar", {press(FDeck_SkipBar_Next)}),
    one("deck_key_lock", {press(FDeck_KeyLock), rightPress(FDeck_KeyLock)}),
    one("deck_analogin", {press(FDeck_AnalogIn), rightPress(FDeck_AnalogIn)}),
    one("deck_timecodein", {press(FDeck_TimecodeIn), rightPress(FDeck_TimecodeIn)}),
    one("deck_reset_pitch", {press(FDeck_ResetPitch)}),
    one("deck_pitch", {change<FDeck_Pitch>(), commit(FDeck_Pitch_Track)}),
    one("deck_pos", {commit(FDeck_Pos)}),
    one("deck_pitch_key", {change<FDeck_PitchKey>(), commit(FDeck_PitchKey_Track)}),
    {"deck_key_up", 2, 1, -2, {press(FDeck_PitchKey_StepAdjust)}},
    one("deck_eq_low", {change<FDeck_EqLow>()}),
    one("deck_eq_mid", {change<FDeck_EqMid>()}),
    one("deck_eq_high", {change<FDeck_EqHigh>()}),
    one("deck_cutoff_filter", {change<FDeck_Cutoff>()}),
    {"deck_sync", 2, kNoParam, 0, {press(FDeck_Sync)}},
    one("deck_sync_to_a", {press(FDeck_SyncToA)}),
    one("deck_sync_to_b", {press(FDeck_SyncToB)}),
    one("deck_match", {press(FDeck_Match)}),
    one("deck_monitor", {press(FDeck_Monitor)}),
    {"deck_pitch_tempo", 1, 0, 0, {press(FDeck_ResetPitch), rightPress(FDeck_ResetPitch)}},
    {"deck_elapsed", 2, kNoParam, 0, {press(FToggleTimeMode), rightPress(FToggleTimeMode)}},
    // The main and the alternative waveform display.
    {"sd_deck", 2, 0, 1, {pressAt(FDeck_Scratch_Begin), release(FDeck_Scratch_End), moveAt(FDeck_Scratch_Move)}},
    one("deck_wheel",
        {press(FDeck_Scratch_Begin_Wheel), release(FDeck_Scratch_End_Wheel), moveAt(FDeck_Scratch_Move_Wheel)}),
};

// The cue rows share one set of handlers over 18 points: the hot cues carry parameters 0 to 15,
// then the mix points 16 and 17. The pads of eight each carry 0 to 7 and need both press and
// release, as each has a separate handler for letting go.
const Row kDeckSecondPass[] = {
    one("deck_playlive", {press(FDeck_PlayLive)}),
    {"deck_cuepos_1",
     16,
     0,
     1,
     {press(FDeck_CuePoint_Click), release(FDeck_CuePoint_UnClick), rightPress(FDeck_CuePoint_RightClick)}},
    {"deck_clearcuepos_1", 16, 0, 1, {press(FDeck_ClearCuePoint_Click)}},
    // The mix-in and mix-out points follow the sixteen hot cues.
    {"deck_cue_in",
     2,
     16,
     1,
     {press(FDeck_CuePoint_Click), release(FDeck_CuePoint_UnClick), rightPress(FDeck_CuePoint_RightClick)}},
    {"deck_clearcuein", 2, 16, 1, {press(FDeck_ClearCuePoint_Click)}},
    one("deck_cuepos_clear", {press(FDeck_CuePointClear)}),
    one("deck_sd_zoom_less", {press(FDeck_SoundDisplayZoomLess)}),
    one("deck_sd_zoom_more", {press(FDeck_SoundDisplayZoomMore)}),
    one("deck_timecode_relative", {press(FDeck_TimecodeRelative)}),
    one("deck_cfassign_left", {press(FDeck_CFAssignToLeft)}),
    one("deck_cfassign_thru", {press(FDeck_CFAssignToThru)}),
    one("deck_cfassign_right", {press(FDeck_CFAssignToRight)}),
    {"deck_slicecue_1", 8, 0, 1, {press(FDeck_SliceCue_Click), release(FDeck_SliceCue_UnClick)}},
    {"deck_sliceloopcue_1", 8, 0, 1, {press(FDeck_SliceLoopCue_Click), release(FDeck_SliceLoopCue_UnClick)}},
    {"deck_loopcue_1", 8, 0, 1, {press(FDeck_LoopCue_Click), release(FDeck_LoopCue_UnClick)}},
    {"deck_looproll_1", 8, 0, 1, {press(FDeck_LoopRoll_Click), release(FDeck_LoopRoll_UnClick)}},
    {"deck_pitchcue_1", 8, 0, 1, {press(FDeck_PitchCue_Click), release(FDeck_PitchCue_UnClick)}},
    {"dropdown_send_loop_to", 2, kNoParam, 0, {selection(FSendLoopToOnChange)}},
};

// Pressing, moving and letting go on the pad all reach one handler, which gets the position each
// time. The axis choosers are a pair, with parameter 0 for the first axis and 1 for the second.
// For the effect units the parameter alone tells the shared handlers which unit is meant, so a
// wrong number here would steer the other unit.
const Row kDeckEffectPad[] = {
    one("deck_padfx", {pressAt(FAudioPadFX_OnMove), releaseAt(FAudioPadFX_OnMove), moveAt(FAudioPadFX_OnMove)}),
    {"deck_padfx_choose_px", 2, 0, 1, {selection(FAudioPadFX_OnChange)}},
    one("deck_audio_fx_x_prev", {press(OnButtonPress_DeckFXPrevX)}),
    one("deck_audio_fx_x_next", {press(OnButtonPress_DeckFXNextX)}),
    one("deck_audio_fx_y_prev", {press(OnButtonPress_DeckFXPrevY)}),
    one("deck_audio_fx_y_next", {press(OnButtonPress_DeckFXNextY)}),
    // The two effect units, parameter 0 and 1.
    {"deck_fx1_prev", 1, 0, 0, {press(OnButtonPress_DeckFX_Prev)}},
    {"deck_fx2_prev", 1, 1, 0, {press(OnButtonPress_DeckFX_Prev)}},
    {"deck_fx1_next", 1, 0, 0, {press(OnButtonPress_DeckFX_Next)}},
    {"deck_fx2_next", 1, 1, 0, {press(OnButtonPress_DeckFX_Next)}},
    {"deck_fx1_toggle", 1, 0, 0, {press(OnButtonPress_DeckFX_Toggle)}},
    {"deck_fx2_toggle", 1, 1, 0, {press(OnButtonPress_DeckFX_Toggle)}},
    {"deck_fx1_drywet", 1, 0, 0, {commit(OnSliderTrack_DeckFX_DryWet)}},
    {"deck_fx2_drywet", 1, 1, 0, {commit(OnSliderTrack_DeckFX_DryWet)}},
    {"deck_fx1_param1", 1, 0, 0, {commit(OnSliderTrack_DeckFX_Param1)}},
    {"deck_fx2_param1", 1, 1, 0, {commit(OnSliderTrack_DeckFX_Param1)}},
    {"deck_fx1_param2", 1, 0, 0, {commit(OnSliderTrack_DeckFX_Param2)}},
    {"deck_fx2_param2", 1, 1, 0, {commit(OnSliderTrack_DeckFX_Param2)}},
    {"deck_fx1_choose_fx", 1, 0, 0, {selection(FAudioFX_OnChange)}},
    {"deck_fx2_choose_fx", 1, 1, 0, {selection(FAudioFX_OnChange)}},
};

// The sliders of both units that the second pass gives the range 0 to kSliderMax.
const char* const kEffectUnitSliders[] = {"deck_fx1_drywet", "deck_fx1_param1", "deck_fx1_param2",
                                          "deck_fx2_drywet", "deck_fx2_param1", "deck_fx2_param2"};
// One scale for the internal effects and the effect units, so that half way is 500 on each of
// these sliders.
constexpr int kSliderMax = 1000;
// Sets how many samplers the send-loop lists offer; it has to agree with
// ZUEngineObjects::kSamplerSlots, which sizes the sampler rows.
constexpr int kSamplerSlots = 8;

void wireInternalEffects(int deck) {
    // The rows are built while running because the action numbers stand in the internalFx table.
    // All four controls of an effect carry its slot as parameter, which is how the shared handlers
    // tell the effects apart.
    for (const TInternalFx& fx : internalFx) {
        const Row rows[] = {
            {GetActionName(fx.toggleAction), 1, fx.slot, 0, {press(FDeck_FX), rightPress(FDeck_FX)}},
            {GetActionName(fx.dryWetAction), 1, fx.slot, 0, {change<FDeck_FX_DryWet>()}},
            {GetActionName(fx.param1Action), 1, fx.slot, 0, {change<FDeck_FX_Param1>()}},
            {GetActionName(fx.param2Action), 1, fx.slot, 0, {change<FDeck_FX_Param2>()}},
        };
        apply(rows, deck);
        // Row 0 is the on/off button and becomes a switch; rows 1 to 3 are sliders and get a
        // range. The order of the rows above must therefore stay.
        switchMode(rows[0].action, deck);
        for (int s = 1; s < 4; ++s)
            range(rows[s].action, deck, 0, kSliderMax);
    }
}

// Item i is names[i], so an index in the list is also an index in the array. Selecting an item is
// left to the caller.
void fillItems(ZUNodeDropDown* list, const char* const* names, int count) {
    list->clearItems();
    for (int i = 0; i < count; ++i)
        list->addItem(ZUString(names[i]));
}

void sendLoopLists(int deck) {
    // A deck can have two of these lists with the same content; one that is not found is skipped
    // and the other is still filled.
    for (const char* action : {"dropdown_send_loop_to", "dropdown_send_loop_to2"}) {
        ZUNodeDropDown* list = dropDown(action, deck);
        if (!list) continue;
        list->clearItems();
        // The prompt sits at index 0, which makes the index of a sampler equal its printed number:
        // Sampler 3 is item 3, while its slot counted from 0 is 2.
        list->addItem(getTextName(txt_send_loop_to));
        for (int s = 1; s <= kSamplerSlots; ++s) {
            // Sampler 8 needs nine characters and the terminator, so 16 bytes leave room, and
            // snprintf would cut a longer name short.
            char name[16];
            std::snprintf(name, sizeof name, "Sampler %d", s);
            list->addItem(ZUString(name));
        }
        // Quiet, because the selection handler is already bound by now and filling the list must
        // not count as a choice by the user.
        list->setSelected(0, false);
    }
}

void videoEffectList(int deck) {
    ZUNodeDropDown* list = dropDown("dropdown_video_fx", deck);
    if (!list) return;
    list->clearItems();
    // Items follow the shader table one to one, so the chosen index is the number of the video
    // effect.
    for (int i = 0; i < getVideoEffectsGLSLTotal(); ++i) {
        char name[64] = {};
        getVideoEffectGLSLName(i, name);
        list->addItem(ZUString(name));
    }
    // Shows the first effect without calling a handler.
    list->setSelected(0, false);
}

void effectChoosers(int deck) {
    // Holds only pointers to the names in internalFx; fillItems makes a string of each, so the
    // array may end with this function.
    const char* names[kInternalFxCount];
    for (int row = 0; row < kInternalFxCount; ++row)
        names[row] = internalFx[row].name;
    // All four choosers list the same effects in the same order, so a row number means the same
    // effect in each of them.
    for (const char* action :
         {"deck_padfx_choose_px", "deck_padfx_choose_py", "deck_fx1_choose_fx", "deck_fx2_choose_fx"})
        if (ZUNodeDropDown* list = dropDown(action, deck)) fillItems(list, names, kInternalFxCount);
    if (ZUNodeDropDown* list = dropDown("deck_padfx_choose_fx", deck)) {
        // A list with a single entry: the address of this one pointer serves as an array of length
        // 1.
        const char* internal = "Internal FX";
        fillItems(list, &internal, 1);
        list->setSelected(0, false);
    }
    // The pad's axes start on Flanger and LP Cutoff, quietly: nothing is switched on yet.
    if (ZUNodeDropDown* x = dropDown("deck_padfx_choose_px", deck)) x->setSelected(2, false);
    // The numbers 2 and 0 are rows of internalFx, so reordering that table changes the effects the
    // pad starts with.
    if (ZUNodeDropDown* y = dropDown("deck_padfx_choose_py", deck)) y->setSelected(0, false);
}

}  // namespace

void wireDeckNodesFirstPass(int deck) {
    apply(kDeckFirstPass, deck);
    // These buttons stay on or off between clicks. The others in the table, such as cue or pitch
    // bend, act on press and release and are left as they are.
    for (const char* action : {"deck_kill_low", "deck_kill_mid", "deck_kill_high", "deck_reverse", "deck_brake",
                               "deck_key_lock", "deck_analogin", "deck_timecodein", "deck_monitor", "deck_loop_mode"})
        switchMode(action, deck);
    wireInternalEffects(deck);
    // Two rows here do not simply count up. The loop lengths double from 4, so the ten buttons
    // carry 4, 8, 16 and so on to 2048, which is 32 beats of 64 parts. The key buttons start at 1
    // with step -2, which gives 1 for up and -1 for down.
    apply(kDeckFirstPassRest, deck);

    // Lowest value, highest value, start position: the deck volume starts fully up, the gain in
    // the middle.
    rangeAndPosition("deck_volume", deck, 0, 127, 127);
    rangeAndPosition("deck_gain", deck, -120, 120, 0);
    range("deck_pitch", deck, -1600, 1600);
    if (ZUNodeSliderKnob* pos = slider("deck_pos", deck)) {
        // Both double-click settings are turned off for the position slider, so that a double
        // click cannot throw a playing track back to position 0.
        pos->setResetOnDoubleClick(false, 0);
        pos->setDoubleClickAllowed(false);
    }
    range("deck_pitch_key", deck, -48, 48);
    for (const char* eq : {"deck_eq_low", "deck_eq_mid", "deck_eq_high"})
        range(eq, deck, -120, 120);
    // One-sided, unlike the equalizers: 0 is the top end of the range, and the second pass places
    // the control there.
    range("deck_cutoff_filter", deck, -64, 0);

    // A file can be dropped on the texts, on either waveform display or on the wheel.
    // setNodeCaptionsAndHints later adds the position slider, the video and the live button.
    for (const char* action :
         {"deck_songname", "deck_artistname", "deck_titlename", "sd_deck", "sd_deck_alt", "deck_wheel"})
        dropHandler(action, deck);
    // The cast gives null both when there is no node and when it is of another type, so either
    // case is skipped. The main display starts at zoom 8, the alternative one at 4.
    if (auto* sd = dynamic_cast<ZUNodeSoundDisplay*>(node("sd_deck", deck))) sd->setZoom(8);
    if (auto* sd = dynamic_cast<ZUNodeSoundDisplay*>(node("sd_deck_alt", deck))) sd->setZoom(4);
    // An empty deck invites the user to drop a file, in both the song name and the title, as a
    // skin may show either of them.
    caption("deck_songname", deck, getTextName(txt_drag_file_here_to_load));
    caption("deck_titlename", deck, getTextName(txt_drag_file_here_to_load));
    caption("deck_artistname", deck, ZUString(""));
    // Only the song name is allowed to scroll; the title and artist texts keep their setting.
    if (ZUNodeText* song = text("deck_songname", deck)) song->setAllowScrolling(1);
}

void wireDeckControlsSecondPass(int deck) {
    // Comes first, so the handlers are in place before the lists and switches of the same nodes
    // are set further down.
    apply(kDeckSecondPass, deck);
    switchMode("deck_timecode_relative", deck);
    // The label names count from 1, while the parameters of the cue pads count from 0:
    // deck_cue1_label belongs to parameter 0. The dash marks a point that is not set.
    for (int cue = 1; cue <= 10; ++cue) {
        char action[32];
        std::snprintf(action, sizeof action, "deck_cue%d_label", cue);
        caption(action, deck, ZUString("-"));
    }
    caption("deck_cue_in_label", deck, ZUString("-"));
    caption("deck_cue_out_label", deck, ZUString("-"));
    // Eight labels for the eight numbered loops bound in the first pass, again counted from 1.
    for (int loop = 1; loop <= 8; ++loop) {
        char action[32];
        std::snprintf(action, sizeof action, "deck_loop%d_label", loop);
        caption(action, deck, ZUString("-"));
    }
    sendLoopLists(deck);
    videoEffectList(deck);

    // The deck number is checked before it is used as an index; one outside the engine's decks
    // gives null in place of a source.
    CSoundSource* source = deck >= 0 && deck < ZUEngineObjects::kDecks ? engine().decks[deck] : nullptr;
    // Both displays of a deck get the same source, so they show the same track at their own zoom.
    for (const char* action : {"sd_deck", "sd_deck_alt"})
        if (auto* sd = dynamic_cast<ZUNodeSoundDisplay*>(node(action, deck))) sd->setCSoundSource(source);

    // Has to run before the stored effects are selected below, since filling a list empties it
    // first.
    effectChoosers(deck);
    // The unit choosers get their handler only now, after the quiet filling and before the
    // selection that is meant to reach it.
    apply(kDeckEffectPad, deck);
    for (const char* action : {"deck_fx1_toggle", "deck_fx2_toggle"})
        switchMode(action, deck);
    dropHandler("deck_padfx", deck);
    for (const char* action : kEffectUnitSliders)
        range(action, deck, 0, kSliderMax);
    // Each unit shows the effect chosen for it in the last run; its handler applies the choice.
    for (int unit = 0; unit < 2; ++unit) {
        // A row below 0 means there is no effect to restore, and the chooser is left alone.
        // Otherwise the true passes the choice on to FAudioFX_OnChange: row 2 selects item 2 and
        // calls the handler for this unit.
        const int row = storedFxBankRow(unit, deck);
        if (ZUNodeDropDown* list = dropDown(unit == 0 ? "deck_fx1_choose_fx" : "deck_fx2_choose_fx", deck))
            if (row >= 0) list->setSelected(row, true);
    }
    // Shows each internal effect button as off; the choice restored above belongs to the effect
    // units and does not light these.
    for (const TInternalFx& fx : internalFx)
        switched(GetActionName(fx.toggleAction), deck, false, true);
    // The first pass gave the equalizers and the filter only a range, so this is where they get
    // their start position: the middle for the equalizers, the upper end for the filter. The gain
    // was already at 0 and is set once more.
    for (const char* action : {"deck_eq_low", "deck_eq_mid", "deck_eq_high", "deck_gain", "deck_cutoff_filter"})
        position(action, deck, 0);
}
