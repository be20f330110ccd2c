/*
 * Turns a script's call by name into an action on the host. callDj finds the name in a table built
 * once from the describe functions, checks the argument count, takes out the deck and fills in
 * defaults. It then runs the row's direct function, or passes its action through
 * controllerCallFunctionCallback to a skin node as a press, a switch or a slider move. The table
 * knows only argument counts, so range checks on sampler slots, crossfader sides and node ids sit
 * in the handlers.
 */
#include "program/controllers/ZUScriptCommands.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZULogging.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "skin/gui/ZUPreferences.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kSamplerSlots = 8;
// Stands in for value2 when a script leaves out the last argument of a jog wheel call.
constexpr int kJogWheelDefault = 100;
constexpr int kPressValue = 127;
constexpr int kStatusPress = 144;
constexpr int kStatusRelease = 128;
constexpr int kStatusMove = 176;
// With the tempo editor open, only values above this act, so the 0 of a button release does
// nothing.
constexpr int kEditorActValue = 63;
constexpr int kPitchStepPerValue = 5;

// One row as written below: an action name or a direct function.
struct RowSpec {
    std::string name;
    std::string action;
    // Null when the row works through an action; when set, the action text is ignored.
    TCallDjDirectFunction function;
    TheControllerActionType kind;
    bool global;
    // Arguments needed after the function name, the deck included for rows that are not global.
    int required;
    // Used for value and value2 alike when the script does not pass them.
    int defaultValue;
};

// Collects the rows in the order written. The settings of group stay in force for every row, fn
// and numbered call until the next group, so moving a row across a group call changes its kind,
// its argument count and its default.
class TableBuilder {
public:
    // The default of -1 makes a press row act as a full click when the script gives no value,
    // because utilFunc_PressButton reads -1 as press and release.
    TableBuilder& group(TheControllerActionType kind, bool global, int required = 1, int defaultValue = -1) {
        kind_ = kind;
        global_ = global;
        required_ = required;
        default_ = defaultValue;
        return *this;
    }
    TableBuilder& row(const std::string& name, const std::string& action) {
        specs.push_back({name, action, nullptr, kind_, global_, required_, default_});
        return *this;
    }
    // A required of 0 means the group's count, so a function row cannot ask for no arguments this
    // way.
    TableBuilder& fn(const std::string& name, TCallDjDirectFunction function, int required = 0) {
        specs.push_back({name, "", function, kind_, global_, required ? required : required_, default_});
        return *this;
    }
    // name1 ... nameN = action1 ... actionN, with %d replaced by 1..N.
    TableBuilder& numbered(const char* nameFormat, const char* actionFormat, int count) {
        // The number is put into both formats: for i = 3, deckCuePos%dClear and
        // deck_clearcuepos_%d give deckCuePos3Clear and deck_clearcuepos_3. Each format must hold
        // exactly one %d, and the result must fit 63 characters or it is cut.
        for (int i = 1; i <= count; ++i) {
            char name[64], action[64];
            std::snprintf(name, sizeof name, nameFormat, i);
            std::snprintf(action, sizeof action, actionFormat, i);
            row(name, action);
        }
        return *this;
    }
    std::vector<RowSpec> specs;

private:
    TheControllerActionType kind_ = kControllerActionPress;
    bool global_ = true;
    int required_ = 1;
    int default_ = -1;
};

// The two spellings of one effect: upper goes into the script name, lower into the action name.
struct EffectWord {
    const char* upper;
    const char* lower;
};
constexpr EffectWord kDeckEffects[] = {{"Pan", "pan"},        {"Flanger", "flanger"}, {"Phaser", "phaser"},
                                       {"Reverb", "reverb"},  {"Echo", "echo"},       {"Delay", "delay"},
                                       {"Beatwaw", "beatwaw"}};

// Rows without a deck. Their value is the first argument after the name, and since the groups here
// keep the required count of 1, it cannot be left out: minimize called with no argument is
// refused.
void describeGlobalRows(TableBuilder& t) {
    t.group(kControllerActionSlider, true)
        .row("setCrossfader", "crossfader")
        .row("setCFCurve", "cf_curve")
        .row("setCFAudio", "cf_audio")
        .row("setCFVideo", "cf_video")
        .row("setCuePflMix", "cue_pfl_mix")
        .row("setCuePgmMix", "cue_pgm_mix")
        .row("setMasterBalance", "master_balance")
        .row("setMasterVolume", "master_volume")
        .row("setMasterGain", "master_gain")
        .row("setMonitorVolume", "monitor_volume")
        .row("setMonitorGain", "monitor_gain")
        .row("setPreview", "preview")
        .row("setMicVolume", "microphone_volume")
        .row("setMicGain", "mic_gain")
        .row("setMicEqLow", "mic_eq_low")
        .row("setMicEqMid", "mic_eq_mid")
        .row("setMicEqHigh", "mic_eq_high")
        .row("setSamplerMasterVolume", "sampler_master_volume")
        .fn("lbMoveCursor", callDj_MoveLBCursorInc)
        .fn("setPitchRange", callDj_SetPitchRange);
    t.group(kControllerActionPress, true)
        .row("minimize", "minimize")
        .row("maximize", "maximize")
        .row("closeapp", "close")
        .row("listInsert", "insert")
        .row("listInsertAll", "insert_all")
        .row("listNew", "list_new")
        .row("listDelete", "list_delete")
        .row("listEdit", "list_edit")
        .row("listImport", "list_import")
        .row("listExport", "list_export")
        .row("listTagEdit", "list_tag_edit")
        .row("listAdd", "add")
        .row("listAddDir", "add_dir")
        .row("listRemove", "remove")
        .row("listClear", "clear")
        .row("listRandom", "random")
        .row("listShuffle", "shuffle")
        .row("listDragUp", "drag_up")
        .row("listDragDown", "drag_down")
        .row("listDragTop", "drag_top")
        .row("listDragBottom", "drag_bottom")
        .row("listSelect", "playlist_sel")
        .fn("record", callDj_RecordingAudio)
        .row("mixNext", "autodj_next")
        .row("mixNextToLeft", "autodj_to_left")
        .row("mixNextToRight", "autodj_to_right")
        .row("setAutoDj", "autodj")
        .row("previewSong", "ss_preview")
        .row("searchStop", "search_stop")
        .row("autoDjMore", "autodj_more")
        .row("autoDjLess", "autodj_less")
        .row("limiter", "limiter")
        .row("reloadSkin", "reload_skin")
        .row("reloadMidi", "reload_midi")
        .row("videoOverlays", "show_video_overlays")
        .row("phonesSplit", "phones_split")
        .row("syncLock", "sync_lock")
        .row("masterFxAdd", "fx_master_add")
        .row("masterFxSel", "fx_master_sel")
        .row("samplesSel", "fx_samples_sel")
        .row("micFxSel", "fx_mic_sel")
        .row("micFxAdd", "fx_mic_add")
        .row("micTalkOver", "talkover")
        .row("micOnAir", "onair");
    // The same actions as micTalkOver and micOnAir above, but set to a given state: a switch row
    // turns on for any non-zero value and off for 0, where a press row sends a button event.
    t.group(kControllerActionSwitch, true).row("setMicTalkOver", "talkover").row("setMicOnAir", "onair");
    t.group(kControllerActionPress, true)
        .row("micEqLowKill", "mic_kill_low")
        .row("micEqMidKill", "mic_kill_mid")
        .row("micEqHighKill", "mic_kill_high")
        .row("showHelp", "about")
        .row("showCfg", "cfg")
        .numbered("sampler%d", "sampler%d_play", kSamplerSlots)
        .fn("samplerPlay", callDj_SamplerPlay)
        .fn("samplerStop", callDj_SamplerStop)
        .fn("samplerInstant", callDj_SamplerInstant)
        .fn("samplerVolume", callDj_SamplerVolume)
        .fn("hide", callDj_Hide)
        .fn("show", callDj_Show)
        .fn("sleep", callDj_Sleep);
    t.group(kControllerActionSwitch, true).row("setPhonesSplit", "phones_split");
    t.group(kControllerActionPress, true)
        .fn("lbToggleSelect", callDj_LBToggleSelect)
        .fn("lbBrowserSelect", callDj_LBBrowserSelect)
        .fn("lbListSelect", callDj_LBListSelect);
}

// Deck rows of the slider kind. Most need two arguments, deck and value, since a slider move has
// no useful default.
void describeDeckSliderRows(TableBuilder& t) {
    t.group(kControllerActionSlider, false, 2)
        .row("setDeckVolume", "deck_volume")
        .row("setDeckPitch", "deck_pitch")
        .row("setDeckPitchKey", "deck_pitch_key")
        .row("setDeckPos", "deck_pos")
        .row("setDeckCutoff", "deck_cutoff_filter")
        .row("setDeckGain", "deck_gain")
        .row("setDeckEqLow", "deck_eq_low")
        .row("setDeckEqMid", "deck_eq_mid")
        .row("setDeckEqHigh", "deck_eq_high");
    // The value itself is required, so the default only ever reaches value2: scratchDeckJW with
    // deck 1 and value 5 calls the function with 5 and 100.
    t.group(kControllerActionSlider, false, 2, kJogWheelDefault)
        .fn("searchDeckJW", callDj_DeckSearchJW)
        .fn("scratchDeckJW", callDj_DeckScratchJW)
        .fn("moveDeckJogWheel", callDj_DeckJogWheelMove);
    // Only the deck is required. A missing value becomes -1, which callDj_DeckJogWheelHold takes
    // as held because it is not 0.
    t.group(kControllerActionSlider, false, 1).fn("holdDeckJogWheel", callDj_DeckJogWheelHold);
    t.group(kControllerActionSlider, false, 2).fn("moveDeckPitch", callDj_DeckIncPitch);
    // Crossed with the 7 effects this gives 21 rows, for example deckFxPanDW for
    // deck_fx_pan_drywet.
    const char* parts[][2] = {{"DW", "drywet"}, {"P1", "param1"}, {"P2", "param2"}};
    for (const auto& part : parts)
        for (const EffectWord& e : kDeckEffects)
            t.row(std::string("deckFx") + e.upper + part[0], std::string("deck_fx_") + e.lower + "_" + part[1]);
    t.row("deckFx1DryWet", "deck_fx1_drywet")
        .row("deckFx1Param1", "deck_fx1_param1")
        .row("deckFx1Param2", "deck_fx1_param2")
        .row("deckFx2DryWet", "deck_fx2_drywet")
        .row("deckFx2Param1", "deck_fx2_param1")
        .row("deckFx2Param2", "deck_fx2_param2");
}

// Deck buttons need only the deck. deckSync with deck 0 alone gets value -1 and so clicks the
// button, while a controller passing on its own value sends a press with that value. Several
// actions appear twice, once as a press and once as a switch, under different script names.
void describeDeckButtonRows(TableBuilder& t) {
    t.group(kControllerActionPress, false)
        .fn("deckLBLoad", callDj_DeckLBLoad)
        .row("deckFxSel", "fx_sel")
        .row("deckFxAdd", "fx_add")
        .row("deckSync", "deck_sync")
        .row("deckMatch", "deck_match")
        .row("deckMonitor", "deck_monitor")
        .row("deckBoost", "deck_boost")
        .row("deckMute", "deck_mute")
        .row("deckInMaster", "deck_in_master")
        .fn("deckEditBpm", callDj_DeckEditBpm)
        .fn("deckSaveBpm", callDj_DeckSaveBpm)
        .fn("deckTapBpm", callDj_DeckTapBpm)
        .row("deckBackToTop", "deck_back_to_top")
        .row("deckSetCue", "deck_setcue")
        .row("deckCue", "deck_cue")
        .row("deckPlayPause", "deck_play_pause")
        .row("deckCuePlay", "deck_cue_play")
        .row("deckBendDown", "deck_bend_down")
        .row("deckBendUp", "deck_bend_up")
        .row("deckUnload", "deck_unload")
        .row("deckRev", "deck_rev")
        .row("deckFwd", "deck_fwd")
        .row("deckResetPitch", "deck_reset_pitch")
        .row("deckLoadNext", "deck_load")
        .row("deckLoopInEnd", "deck_loop_in_end")
        .row("deckLoopExit", "deck_loop_out")
        .row("deckLoopExitOrReloop", "deck_loop_out_or_reloop")
        .row("deckLoopReloop", "deck_loop_reloop")
        .row("deckLoopPrev", "deck_loop_prev")
        .row("deckLoopNext", "deck_loop_next")
        .row("deckLoopLess", "deck_loop_less")
        .row("deckLoopMore", "deck_loop_more")
        .row("deckLoop1_16", "deck_loop_sixteenth")
        .row("deckLoop1_8", "deck_loop_eighth")
        .row("deckLoop1_4", "deck_loop_quarter")
        .row("deckLoop1_2", "deck_loop_half")
        .row("deckLoop1", "deck_loop_1")
        .row("deckLoop2", "deck_loop_2")
        .row("deckLoop4", "deck_loop_4")
        .row("deckLoop8", "deck_loop_8")
        .row("deckLoop16", "deck_loop_16")
        .row("deckLoop32", "deck_loop_32");
    // The kind has no effect on these two, as a row with a function never reaches
    // controllerCallFunctionCallback. With the value left out they get -1, which ends the loop.
    t.group(kControllerActionNone, false)
        .fn("deckLoopNormal64ths", callDj_DeckLoopNormal64ths)
        .fn("deckLoopInstant64ths", callDj_DeckLoopInstant64ths);
    t.group(kControllerActionPress, false)
        .numbered("deckLoopPoint%d", "deck_loop%d", 8)
        .row("deckLoopSong", "deck_loop_song")
        .row("deckLoopMode", "deck_loop_mode")
        .row("deckSlowBpm", "deck_slow_bpm")
        .row("deckReverse", "deck_reverse")
        .row("deckBrake", "deck_brake")
        .row("deckEqLowKill", "deck_kill_low")
        .row("deckEqMidKill", "deck_kill_mid")
        .row("deckEqHighKill", "deck_kill_high")
        .row("deckSearchLeft", "deck_search_left")
        .row("deckSearchRight", "deck_search_right")
        .row("deckScratch", "deck_scratch")
        .row("deckSkipBeatPrev", "deck_skip_beat_prev")
        .row("deckSkipBeatNext", "deck_skip_beat")
        .row("deckSkipBarPrev", "deck_skip_bar_prev")
        .row("deckSkipBarNext", "deck_skip_bar")
        .row("deckKeyLock", "deck_key_lock")
        .row("deckAnalogIn", "deck_analogin")
        .row("deckTimecodeIn", "deck_timecodein");
    for (const EffectWord& e : kDeckEffects)
        t.row(std::string("deckFx") + e.upper, std::string("deck_fx_") + e.lower);
    t.row("deckCueIn", "deck_cue_in")
        .row("deckCueOut", "deck_cue_out")
        .numbered("deckCuePos%d", "deck_cuepos_%d", 16)
        .numbered("deckCuePos%dClear", "deck_clearcuepos_%d", 16)
        .row("deckCuePosClear", "deck_cuepos_clear")
        .row("deckFx1Prev", "deck_fx1_prev")
        .row("deckFx1Next", "deck_fx1_next");
    // Sets the state of the button that deckFx1ToggleOn presses. Without a value it switches on,
    // since the default -1 is not 0.
    t.group(kControllerActionSwitch, false).row("deckFx1SetOn", "deck_fx1_toggle");
    t.group(kControllerActionPress, false)
        .row("deckFx1ToggleOn", "deck_fx1_toggle")
        .row("deckFx2Prev", "deck_fx2_prev")
        .row("deckFx2Next", "deck_fx2_next");
    t.group(kControllerActionSwitch, false).row("deckFx2SetOn", "deck_fx2_toggle");
    t.group(kControllerActionPress, false).row("deckFx2ToggleOn", "deck_fx2_toggle");
    t.group(kControllerActionSwitch, false)
        .row("setDeckMonitor", "deck_monitor")
        .row("setDeckAnalogIn", "deck_analogin");
    t.group(kControllerActionPress, false)
        .numbered("deckSliceCue%d", "deck_slicecue_%d", 8)
        .numbered("deckSliceLoopCue%d", "deck_sliceloopcue_%d", 8)
        .numbered("deckLoopCue%d", "deck_loopcue_%d", 8)
        .numbered("deckLoopRoll%d", "deck_looproll_%d", 8)
        .numbered("deckPitchCue%d", "deck_pitchcue_%d", 8);
    // A missing value becomes -1, which callDj_DeckCFAssign ignores.
    t.group(kControllerActionNone, false).fn("deckSetCFAssign", callDj_DeckCFAssign);
    t.group(kControllerActionPress, false)
        .row("deckCFAssignToLeft", "deck_cfassign_left")
        .row("deckCFAssignToThru", "deck_cfassign_thru")
        .row("deckCFAssignToRight", "deck_cfassign_right");
}

// rows keeps the order of description for callers that walk it by index; byName maps a name to its
// place there. Neither changes after construction.
struct CommandTable {
    std::vector<TCallDjFunction> rows;
    std::unordered_map<std::string, int> byName;  // names are unique: the first row wins

    CommandTable() {
        TableBuilder t;
        describeGlobalRows(t);
        describeDeckSliderRows(t);
        describeDeckButtonRows(t);
        rows.reserve(t.specs.size());
        for (const RowSpec& s : t.specs) {
            TCallDjFunction row{};
            // A name too long for the field is cut. The map below is keyed by the stored name, so
            // the two always agree.
            std::snprintf(row.name, sizeof row.name, "%s", s.name.c_str());
            row.function = s.function;
            row.kind = s.kind;
            // Action names are resolved here once, so a call from a script costs one look-up, of
            // its function name. Function rows hold 0, which must not be read as an action.
            row.action = s.function ? 0 : actionIndexByName(s.action.c_str());
            row.global = s.global;
            row.requiredArguments = s.required;
            row.defaultValue = s.defaultValue;
            // Has to come before push_back: the current size is the index this row is about to
            // get.
            byName.emplace(row.name, int(rows.size()));
            rows.push_back(row);
        }
    }
};

// Built on the first call. The language makes that initialisation happen once even when several
// threads arrive together, and the table lives until the program ends.
const CommandTable& table() {
    static const CommandTable instance;
    return instance;
}

int action(const char* name) {
    return actionIndexByName(name);
}

void logUnknown(const char* name, int count) {
    ZULOG("js function '%s' (%d params) unknown or bad params", name, count);
}

int argInt(int count, const TJSParam* args, int index, int fallback) {
    return index < count ? args[index].intValue : fallback;
}

// Scripts count sampler slots from 1 to 8, while the host's calls take value - 1, from 0 to 7.
bool samplerSlot(int value) {
    return value >= 1 && value <= kSamplerSlots;
}

// Raises the lbBrowsing row with value 1. Without a controller layer there is no table to write
// to, and the call does nothing.
void setBrowsing(ZUControllerHost& host) {
    if (ZUControllers* layer = host.controllers()) layer->notifications().set("lbBrowsing", -1, 1, 0.0, nullptr);
}

bool haveListNodes(ZUControllerHost& host) {
    return host.nodeExists(actionNode(action("playlist"), -1)) && host.nodeExists(actionNode(action("browser"), -1));
}

// With the editor closed, the value goes to the edit button as a normal press. With it open, the
// same control closes it: 127 posts a close with the given save choice, while 0 or the default -1
// is ignored, so letting go of the button does not close it.
void pressEditBpm(ZUControllerHost& host, int value, int deck, bool save) {
    if (!host.tempoEditorOpen())
        utilFunc_PressButton(host, action("deck_edit_bpm"), deck, value, false);
    else if (value > kEditorActValue)
        host.postTempoEditorClose(save);
}

// value chooses the deck and value2 the node. From -1 up, the id is value2 plus the deck stride
// times value + 1: deck -1 gives value2 itself, deck 0 adds one stride, deck 1 adds two. Below -1,
// value2 is used directly with the second field of the reference set.
void showNode(ZUControllerHost& host, int value, int value2, bool visible) {
    // Also catches a call without value2, whose default is -1.
    if (value2 < 0) return;
    TZUNodeRef node{value2, true};
    if (value >= -1) {
        // An id past the node table names no node.
        const int64_t id = value2 + int64_t(kNodeDeckStride) * (int64_t(value) + 1);
        if (id >= kNodeTableSize) return;
        node = {int(id), false};
    }
    if (host.nodeExists(node)) host.nodeShow(node, visible);
}
}  // namespace

// The pointer stays valid for the life of the program, with getCallDjFunctionsTotal giving the
// number of rows behind it.
const TCallDjFunction* getCallDjFunctions() {
    return table().rows.data();
}

int getCallDjFunctionsTotal() {
    return int(table().rows.size());
}

// args[0] is the function name, followed by the deck for deck rows, then value and value2. The
// result is true on every path, so a script learns of a refused call only through the log.
bool callDj(int count, TJSParam* args, TJSParam*, void* user) {
    if (!user) return true;
    ZUControllerHost& host = *static_cast<ZUControllerHost*>(user);
    if (count < 1) {
        logUnknown("", 0);
        return true;
    }
    const std::string name = args[0].text.toStdString();
    const CommandTable& t = table();
    const auto found = t.byName.find(name);
    if (found == t.byName.end()) {
        logUnknown(name.c_str(), 0);
        return true;
    }
    const TCallDjFunction& row = t.rows[size_t(found->second)];
    // count includes the name, so it must exceed the required number: setDeckVolume requires 2 and
    // needs a count of 3. This check also guarantees that args[1] exists for deck rows, all of
    // which require at least 1.
    if (count <= row.requiredArguments) {
        logUnknown(name.c_str(), count - 1);
        return true;
    }
    int deck = -1, first = 1;
    if (!row.global) {
        deck = args[1].intValue;
        // A negative deck is taken as deck 0, while a deck above 1 is dropped without a log line.
        if (deck < 0) deck = 0;
        if (deck > 1) return true;
        first = 2;
    }
    const int value = argInt(count, args, first, row.defaultValue);
    const int value2 = argInt(count, args, first + 1, row.defaultValue);
    if (row.function)
        row.function(host, value, value2, deck);
    else
        controllerCallFunctionCallback(host, row.kind, row.action, deck, value, value2);
    return true;
}

// Translates the row's kind into the value codes of utilFunc_PressButton. The last parameter is
// not used, so value2 has an effect only in direct functions.
void controllerCallFunctionCallback(ZUControllerHost& host, int kind, int actionIndex, int deck, int value, int) {
    switch (kind) {
        // The value is passed on as it is, so a script giving -1 gets a click and one giving -2
        // switches the button off.
        case kControllerActionPress:
            utilFunc_PressButton(host, actionIndex, deck, value, false);
            break;
        case kControllerActionClick:
            utilFunc_PressButton(host, actionIndex, deck, -1, false);
            break;
        case kControllerActionSwitch:
            utilFunc_PressButton(host, actionIndex, deck, -2, value != 0);
            break;
        case kControllerActionSlider:
            utilFunc_MoveSlider(host, actionIndex, deck, value);
            break;
        default:
            break;
    }
}

// The values -1 and -2 are codes, not data: -1 sends a press of 127 followed by a release, and -2
// sets the switched state without any event. Other values go out with the press status, 0
// included, so the node must tell a release by its value.
void utilFunc_PressButton(ZUControllerHost& host, int actionIndex, int deck, int value, bool switched) {
    const TZUNodeRef node = actionNode(actionIndex, deck);
    if (node.id < 0 || !host.nodeExists(node)) return;
    if (value == -1) {
        host.nodeControllerEvent(node, kStatusPress, kPressValue, 0.0, deck);
        host.nodeControllerEvent(node, kStatusRelease, 0, 0.0, deck);
    } else if (value == -2) {
        host.nodeSetSwitched(node, switched);
    } else {
        host.nodeControllerEvent(node, kStatusPress, value, 0.0, deck);
    }
}

// Sends the raw value with the move status; the -1.0 in the real argument sets it apart from
// button events, which pass 0.0.
void utilFunc_MoveSlider(ZUControllerHost& host, int actionIndex, int deck, int value) {
    const TZUNodeRef node = actionNode(actionIndex, deck);
    if (node.id >= 0 && host.nodeExists(node)) host.nodeControllerEvent(node, kStatusMove, value, -1.0, deck);
}

// Every path returns -1, so the result tells a script nothing about success. The last parameter is
// ignored.
int callNode_impl(ZUControllerHost& host, const char* nodeName, int nodeDeck, const char* what, int p1, int p2, int p3,
                  const char*) {
    if (!nodeName || !host.hasMainWindow()) return -1;
    // Handled before the look-up because skinChange is a request to the host and names no node.
    if (std::strcmp(nodeName, "skinChange") == 0) {
        host.requestSkinChange(what ? what : "");
        return -1;
    }
    // A deck below -1 or a leading underscore selects the skin's custom nodes by name; other names
    // go through the action vocabulary.
    const TZUNodeRef node =
        nodeDeck < -1 || nodeName[0] == '_' ? host.customNode(nodeName) : actionNode(action(nodeName), nodeDeck);
    if (node.id < 0 || !host.nodeExists(node) || !what) return -1;
    if (std::strcmp(what, "buttonSetOver") == 0)
        host.nodeSetMouseOverBlocked(node, p1 != 0);
    else if (std::strcmp(what, "buttonSetSwitch") == 0)
        host.nodeSetSwitched(node, p1 != 0);
    else if (std::strcmp(what, "gridCellClick") == 0)
        host.gridCellClick(node, p1, p2);
    else if (std::strcmp(what, "gridCellSelect") == 0)
        host.gridCellSelect(node, p1, p2, p3 != 0);
    return -1;
}

void callDj_MoveLBCursorInc(ZUControllerHost& host, int value, int, int) {
    if (!haveListNodes(host)) return;
    ZUControllerHost::List list = host.focusedList();
    // Focus outside the side list and the browser is treated as the track list, so the cursor
    // always has a list to move in.
    if (list != ZUControllerHost::kListSide && list != ZUControllerHost::kListBrowser)
        list = ZUControllerHost::kListTracks;
    host.moveListCursor(list, value);
    host.focusList(list);
    setBrowsing(host);
}

void callDj_SetPitchRange(ZUControllerHost& host, int value, int, int) {
    if (ZUPreferences* p = host.settings()) p->setValue("PitchRange", value, 0, false, false);
}

void callDj_RecordingAudio(ZUControllerHost& host, int value, int, int) {
    // Acts on 0 only, the value of a release, so pressing and letting go of a button toggles
    // recording once.
    if (value == 0) host.postMainThreadRequest(ZUControllerHost::kRequestToggleRecording);
}

void callDj_SamplerPlay(ZUControllerHost& host, int value, int, int) {
    if (samplerSlot(value)) host.samplerPlay(value - 1);
}

void callDj_SamplerStop(ZUControllerHost& host, int value, int, int) {
    if (samplerSlot(value)) host.samplerStop(value - 1);
}

// Plays while value2 is non-zero and stops at 0, which suits a pad that sends 0 on release.
// Without value2 the default -1 starts the slot.
void callDj_SamplerInstant(ZUControllerHost& host, int value, int value2, int) {
    if (!samplerSlot(value)) return;
    if (value2 != 0)
        host.samplerPlay(value - 1);
    else
        host.samplerStop(value - 1);
}

void callDj_SamplerVolume(ZUControllerHost& host, int value, int value2, int) {
    if (!samplerSlot(value)) return;
    char name[32];
    std::snprintf(name, sizeof name, "sampler%d_vol", value);
    const TZUNodeRef node = actionNode(action(name), -1);
    if (node.id >= 0 && host.nodeExists(node)) host.setSliderPosition(node, value2, true);
}

void callDj_Hide(ZUControllerHost& host, int value, int value2, int) {
    showNode(host, value, value2, false);
}

void callDj_Show(ZUControllerHost& host, int value, int value2, int) {
    showNode(host, value, value2, true);
}

// Scripts run in the tick: a pause is capped, and counts against the script's run time.
void callDj_Sleep(ZUControllerHost& host, int requested, int, int) {
    // The granted time can be shorter than the one asked for, so the pause below must use value
    // and not requested.
    const int value = ZUJavaScript::grantSleepMs(requested);
    if (value <= 0) return;
    // The layer's own pause is preferred; a plain thread sleep serves a host that has no
    // controller layer.
    if (ZUControllers* layer = host.controllers())
        layer->pause(value);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
}

// Cycles the focus from side list to browser to tracks and back to the side list. Any other focus
// also leads to the side list.
void callDj_LBToggleSelect(ZUControllerHost& host, int, int, int) {
    switch (host.focusedList()) {
        case ZUControllerHost::kListSide:
            host.focusList(ZUControllerHost::kListBrowser);
            break;
        case ZUControllerHost::kListBrowser:
            host.focusList(ZUControllerHost::kListTracks);
            break;
        default:
            host.focusList(ZUControllerHost::kListSide);
            break;
    }
    setBrowsing(host);
}

void callDj_LBBrowserSelect(ZUControllerHost& host, int, int, int) {
    if (!haveListNodes(host)) return;
    host.focusList(ZUControllerHost::kListBrowser);
    setBrowsing(host);
}

// Goes back and forth between two places: from the browser or the side list to the tracks, and
// from anywhere else to the side list.
void callDj_LBListSelect(ZUControllerHost& host, int, int, int) {
    if (!haveListNodes(host)) return;
    const ZUControllerHost::List list = host.focusedList();
    host.focusList(list == ZUControllerHost::kListBrowser || list == ZUControllerHost::kListSide
                       ? ZUControllerHost::kListTracks
                       : ZUControllerHost::kListSide);
    setBrowsing(host);
}

void callDj_DeckSearchJW(ZUControllerHost& host, int value, int value2, int deck) {
    host.deckSearchJogWheelMove(deck, value, value2);
}

// Differs from callDj_DeckJogWheelMove only in the third argument, 1 here and 0 there.
void callDj_DeckScratchJW(ZUControllerHost& host, int value, int value2, int deck) {
    host.deckScratchJogWheelMove(deck, value, 1, value2);
}

void callDj_DeckJogWheelMove(ZUControllerHost& host, int value, int value2, int deck) {
    host.deckScratchJogWheelMove(deck, value, 0, value2);
}

void callDj_DeckJogWheelHold(ZUControllerHost& host, int value, int, int deck) {
    host.deckScratchJogWheelHold(deck, value != 0);
}

// Moves the pitch slider relative to where it stands, and against the sign of value: from 100, a
// value of 2 gives 90 and a value of -2 gives 110.
void callDj_DeckIncPitch(ZUControllerHost& host, int value, int, int deck) {
    const TZUNodeRef node = actionNode(action("deck_pitch"), deck);
    if (node.id < 0 || !host.nodeExists(node)) return;
    host.setSliderPosition(node, host.sliderPosition(node) - kPitchStepPerValue * double(value), false);
}

// One button for two steps: with the browser focused it expands the entry under the cursor,
// otherwise it loads the deck from the cursor.
void callDj_DeckLBLoad(ZUControllerHost& host, int, int, int deck) {
    if (!host.nodeExists(actionNode(action("browser"), -1))) return;
    if (host.focusedList() == ZUControllerHost::kListBrowser) {
        host.expandBrowserCursor();
        setBrowsing(host);
    } else {
        host.loadDeckFromCursor(deck);
    }
}

void callDj_DeckEditBpm(ZUControllerHost& host, int value, int, int deck) {
    pressEditBpm(host, value, deck, false);
}

void callDj_DeckSaveBpm(ZUControllerHost& host, int value, int, int deck) {
    pressEditBpm(host, value, deck, true);
}

void callDj_DeckTapBpm(ZUControllerHost& host, int value, int, int deck) {
    // The tap is stored before the request is posted; the other way round, the main thread could
    // take up the request before the tap is there.
    if (ZUControllers* layer = host.controllers()) layer->commands().requestTap(deck, value);
    host.postMainThreadRequest(ZUControllerHost::kRequestTapTempo);
}

// Below 1 there is no loop length, so the value ends the loop instead. The instant variant has the
// same shape but passes 1 to deckExitLoop and starts its loop through deckInstantLoopFixed.
void callDj_DeckLoopNormal64ths(ZUControllerHost& host, int value, int, int deck) {
    if (value < 1)
        host.deckExitLoop(deck, 0);
    else
        host.deckLoopFixed(deck, value);
}

void callDj_DeckLoopInstant64ths(ZUControllerHost& host, int value, int, int deck) {
    if (value < 1)
        host.deckExitLoop(deck, 1);
    else
        host.deckInstantLoopFixed(deck, value);
}

void callDj_DeckCFAssign(ZUControllerHost& host, int value, int, int deck) {
    static constexpr int kSides[] = {0, -1, 1};  // through, left, right
    // Checked before value indexes kSides: 0, 1 and 2 give 0, -1 and 1, and anything else leaves
    // the assignment as it is.
    if (value < 0 || value > 2 || deck < 0 || deck > 1) return;
    host.setCrossfaderChannel(deck, kSides[value]);
}
