// The wiring on the real node table: events fired at chosen nodes reach the right handler
// with the right parameter and deck and act on a real engine; ranges, initial positions,
// lists and captions from the language file.

#include "LogCapture.h"
#include "TestFiles.h"
#include "WiredNodes.h"
#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "output/mixer/CZUMixerChannel.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/dialogs/ZUVideoOverlaysDialog.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUScratchHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/gui_nodes/ZUNodeVideo.h"
#include "skin/video/ZUVideoOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace {

using NodeWiring = handlertest::WiredNodes;

// A row that cannot be attached leaves a log line starting with "wiring:", as the "sidelist" row
// further down shows, so a log without that prefix means every row of the program's tables fitted
// its node.
TEST_F(NodeWiring, EveryRowFindsItsNodeAndSlot) {
    // The capture has to exist before wireAll, because the messages are written while the rows are
    // applied.
    dravik::test::LogCapture log;
    wireAll();
    EXPECT_EQ(log.text().find("wiring:"), std::string::npos) << log.text();
}

// The first half only compares the function pointers stored in the nodes. The second half selects
// items and reads the result back from the video handlers, which also shows that the deck is
// passed on.
TEST_F(NodeWiring, VideoControlsReachTheVideoHandlers) {
    wireAll();
    for (const char* action : {"enable_video", "enable_karaoke"})
        EXPECT_EQ(as<ZUNodeButton>(action, -1)->releaseHandler, &enableVideoWindow) << action;
    EXPECT_EQ(as<ZUNodeVideo>("video_preview", -1)->leftReleaseHandler, &enableVideoWindow);
    EXPECT_EQ(as<ZUNodeButton>("show_video_overlays", -1)->releaseHandler, &showVideoOverlaysDialog);
    EXPECT_EQ(as<ZUNodeButton>("enable_video_overlays", -1)->pressHandler, &setVisibleVideoOverlays);
    EXPECT_EQ(as<ZUNodeDropDown>("dropdown_video_overlay", -1)->afterSelectionHandler, &FVideoOverlaysOnChange);

    // Choosing an item runs the handler with the item and the node's deck.
    auto* effects = as<ZUNodeDropDown>("dropdown_video_fx", 1);
    // Item 2 is the third entry, so the list needs at least three items before it can be selected.
    ASSERT_GT(effects->getTotalItems(), 2);
    effects->setSelected(2, true);
    EXPECT_EQ(getVideoEffect(1), 2);
    // Deck 0 keeps effect 0. If the handler ignored the node's deck, this would be the check that
    // notices.
    EXPECT_EQ(getVideoEffect(0), 0);
    auto* transitions = as<ZUNodeDropDown>("dropdown_video_transition", -1);
    ASSERT_GT(transitions->getTotalItems(), 1);
    transitions->setSelected(1, true);
    EXPECT_EQ(getVideoTransition(), 1);
    // Both choices go back to item 0. They are read through free functions and not through the
    // fixture's objects, so the test puts them back itself.
    effects->setSelected(0, true);
    transitions->setSelected(0, true);
}

TEST_F(NodeWiring, HandlersAndParametersAtChosenNodes) {
    wireAll();
    // Deck 1's play button is entry 88 + 707 x 2.
    auto* play = dynamic_cast<ZUNodeButton*>(manager->getNode(1502));
    // The cast gives null both for an empty entry and for a node of another type. The assertion
    // ends the test there, before the pointer is used.
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->pressHandler, &FDeck_PlayPause);
    EXPECT_EQ(play->deck, 1);

    // Names count from 1 and parameters from 0: deck_cuepos_1 carries 0 and deck_cuepos_16 carries
    // 15. The cue-in and cue-out points continue the same numbering with 16 and 17, so the clear
    // button for cue out must also carry 17 to hit the same point.
    struct Case {
        const char* action;
        ZUNodeHandler press;
        // For the loop buttons this is the length in 64ths of the deck_loop_1 length, whatever the
        // handler's name suggests: a sixteenth is 64 / 16 = 4, one is 64, and 32 is 32 x 64 =
        // 2048.
        int param;
    } cases[] = {
        {"deck_loop_sixteenth", FDeck_LoopHalfBeats, 4},
        {"deck_loop_1", FDeck_LoopHalfBeats, 64},
        {"deck_loop_32", FDeck_LoopHalfBeats, 2048},
        {"deck_loop1", FDeck_LoopNo_Press, 0},
        {"deck_loop8_clear", FDeck_ClearLoopPoint_Click, 7},
        {"deck_cuepos_1", FDeck_CuePoint_Click, 0},
        {"deck_cuepos_16", FDeck_CuePoint_Click, 15},
        {"deck_cue_in", FDeck_CuePoint_Click, 16},
        {"deck_cue_out", FDeck_CuePoint_Click, 17},
        {"deck_clearcueout", FDeck_ClearCuePoint_Click, 17},
        {"deck_key_up", FDeck_PitchKey_StepAdjust, 1},
        {"deck_key_down", FDeck_PitchKey_StepAdjust, -1},
        {"deck_fx_echo", FDeck_FX, 9},
        {"deck_fx_cutoffhp", FDeck_FX, 18},
        {"deck_pitchcue_8", FDeck_PitchCue_Click, 7},
        {"deck_sync2", FDeck_Sync, -1},
    };
    // Each row is checked on both decks with the same handler and parameter. Only the deck stored
    // in the node may differ, so handlers must take the deck from there and not from the
    // parameter.
    for (int deck = 0; deck < 2; ++deck)
        for (const Case& c : cases) {
            auto* b = as<ZUNodeButton>(c.action, deck);
            // Without a node the row is skipped, since the checks below dereference it; the
            // remaining rows still run.
            if (!b) continue;
            EXPECT_EQ(b->pressHandler, c.press) << c.action;
            EXPECT_EQ(b->handlerParam, c.param) << c.action;
            EXPECT_EQ(b->deck, deck) << c.action;
        }
    auto* tempo = as<ZUNodeText>("deck_pitch_tempo", 1);
    // EXPECT_EQ deduces its argument types and cannot do so from an overloaded function name. The
    // cast fixes the type to the handler signature stored in the node.
    EXPECT_EQ(tempo->rightPressHandler, static_cast<ZUNodeHandler>(FDeck_ResetPitch));
    EXPECT_EQ(tempo->handlerParam, 0);
    // The two waveform displays share their handlers and differ in parameter.
    for (int alt = 0; alt < 2; ++alt) {
        auto* sd = as<ZUNodeSoundDisplay>(alt ? "sd_deck_alt" : "sd_deck", 0);
        EXPECT_EQ(sd->pressWithPositionHandler, &FDeck_Scratch_Begin);
        // The parameter is what lets the shared handler tell the displays apart: 0 for sd_deck, 1
        // for sd_deck_alt.
        EXPECT_EQ(sd->handlerParam, alt);
    }
    // One slider carries two handlers but has a single parameter, so both get the same sampler
    // index: sampler5 is index 4. The second effect unit and the second monitor gain below follow
    // the same rule and carry 1.
    auto* pos = as<ZUNodeSliderKnob>("sampler5_pos", -1);
    EXPECT_EQ(pos->doubleClickHandler, &OnButtonPress_SamplerLoad);
    EXPECT_EQ(pos->commitHandler, &OnSliderTrack_SamplerPos);
    EXPECT_EQ(pos->handlerParam, 4);
    auto* unit = as<ZUNodeDropDown>("deck_fx2_choose_fx", 1);
    EXPECT_EQ(unit->afterSelectionHandler, &FAudioFX_OnChange);
    EXPECT_EQ(unit->handlerParam, 1);
    EXPECT_EQ(as<ZUNodeSliderKnob>("monitor_gain2", -1)->handlerParam, 1);
    for (const char* list : {"playlist", "sidelist"})
        EXPECT_EQ(as<ZUNodePlaylist>(list, -1)->focusHandler, &OnKBFocusPlaylistOrSideList) << list;
    // Only the presence of a commit handler is required here, not which function it is.
    EXPECT_NE(as<ZUNodeSliderKnob>("monitor_gain2", -1)->commitHandler, nullptr);
}

// Rows of another file reach the track tables' and the browser's own slots; a key the browser
// does not take itself goes to the wired handler.
namespace listrows {
// Counts the calls of key(). It starts at 0 with the process and is not reset, so the expected
// value of 1 relies on exactly one key event having been sent.
int keys = 0;
// This function and the next two have the same signature, so the compiler would accept them in
// each other's slots. Being separate functions, they let the pointer comparisons tell the slots
// apart.
void doubleClick(int, int, int, ZUDrawNode*) {}
void columns(int, int, int, ZUDrawNode*) {}
void changed(int, int, int, ZUDrawNode*) {}
bool key(int, int, ZUDrawNode*) {
    ++keys;
    return true;
}
// The track tables and the browser take context menu handlers of different signatures, hence the
// two slot builders listMenu and browserMenu. The key slot, in contrast, is shared by both kinds
// of node.
void tableMenu(ZUDrawNode*, int, int) {}
void browserMenu(void*, int, void*) {}
const wiring::Row kRows[] = {
    wiring::one("playlist", {wiring::doubleClick(doubleClick), wiring::columnMenu(columns), wiring::listKey(key),
                             wiring::listMenu(tableMenu)}),
    wiring::one("browser", {wiring::listChanged(changed), wiring::listKey(key), wiring::browserMenu(browserMenu)}),
};
}  // namespace listrows

// wireAll is not called here, so the handlers compared below are put in by the rows of listrows
// alone.
TEST_F(NodeWiring, ListRowsFromAnotherFileReachTheTablesAndTheBrowser) {
    dravik::test::LogCapture log;
    wiring::apply(listrows::kRows, -1);
    EXPECT_EQ(log.text().find("wiring:"), std::string::npos) << log.text();
    auto* table = as<ZUNodePlaylist>("playlist", -1);
    EXPECT_EQ(table->doubleClickHandler, &listrows::doubleClick);
    EXPECT_EQ(table->changeColumnOrderHandler, &listrows::columns);
    EXPECT_EQ(table->keyHandler, &listrows::key);
    EXPECT_EQ(table->contextMenuHandler, &listrows::tableMenu);
    auto* browser = as<ZUNodeBrowser>("browser", -1);
    EXPECT_EQ(browser->listChangedHandler, &listrows::changed);
    EXPECT_EQ(browser->menuHandler, &listrows::browserMenu);
    // The key is sent through the browser's own event entry instead of calling the slot, so the
    // test covers the forwarding as well. The letter is passed twice, once as key code and once as
    // wide character.
    browser->executeAction(kEventKey, 0, 0, 0, 0, 'q', 0, 0, 0, 0, L'q', -1);
    EXPECT_EQ(listrows::keys, 1);
    // A row that does not fit its node is logged and left out.
    const wiring::Row wrong[] = {wiring::one("sidelist", {wiring::browserMenu(listrows::browserMenu)})};
    // The side list is a track table and has no browser menu slot. The same capture held no
    // "wiring:" line before this call, so the message found next must come from this row, and it
    // names the node's action.
    wiring::apply(wrong, -1);
    EXPECT_NE(log.text().find("wiring: sidelist"), std::string::npos);
}

TEST_F(NodeWiring, EventsReachTheEngineOfTheirDeck) {
    wireAll();
    // A slider moved on deck 1 sets deck 1's gain only.
    as<ZUNodeSliderKnob>("deck_gain", 1)->SetPos(60, false);
    // The gain slider counts tenths of a decibel: position 60 becomes 6.0.
    EXPECT_NEAR(rig->mixer.GetChannelGain(1), 6.0f, 0.05f);
    EXPECT_NEAR(rig->mixer.GetChannelGain(0), 0.0f, 0.05f);

    // An effect's dry/wet slider carries the effect slot.
    as<ZUNodeSliderKnob>("deck_fx_echo_drywet", 0)->SetPos(500, false);
    // Dry/wet runs from 0 to 1000, so 500 gives 0.5. Slot 9 is the same number that the
    // deck_fx_echo button carries as its parameter.
    EXPECT_NEAR(rig->channelA.GetFxDryWet(9), 0.5f, 0.01f);
    EXPECT_NEAR(rig->channelB.GetFxDryWet(9), 0.0f, 0.01f);

    // Key down on deck 1 steps deck 1's key slider down; deck 0 stays.
    prefs->setValue("KeyStepperSemitone", 1, 0, false, false);
    press("deck_key_down", 1);
    // Only the direction of the step is checked, not its size. The key-up press below must then
    // land on exactly 0, which shows that both directions use the same step.
    EXPECT_LT(as<ZUNodeSliderKnob>("deck_pitch_key", 1)->GetPos(), 0);
    EXPECT_EQ(as<ZUNodeSliderKnob>("deck_pitch_key", 0)->GetPos(), 0);
    press("deck_key_up", 1);
    EXPECT_EQ(as<ZUNodeSliderKnob>("deck_pitch_key", 1)->GetPos(), 0);

    // The crossfader-assign buttons of deck 1.
    press("deck_cfassign_right", 1);
    // The mixer numbers its sides 1 for right and 0 for left. Deck 0 is on side 0 at the end, so
    // the presses on deck 1 have not moved it to the right.
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(1), 1);
    press("deck_cfassign_left", 1);
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(1), 0);
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(0), 0);
}

TEST_F(NodeWiring, RangesPositionsAndModes) {
    // The preference must be in place before the wiring runs, because the show_hints button takes
    // its starting state from it; the button is checked to be off further down.
    prefs->setValue("ShowHints", 0, 0, false, false);
    wireAll();
    // The last column is the position right after wiring, before anything moves the slider. It is
    // not always the middle or the minimum: the cutoff filter runs from -64 to 0 and starts at its
    // upper end, while cf_video_alt starts at 127 / 2, rounded down to 63.
    struct Range {
        const char* action;
        int deck, min, max, pos;
    } ranges[] = {
        {"deck_volume", 1, 0, 127, 127},
        {"deck_gain", 0, -120, 120, 0},
        {"deck_pitch", 1, -1600, 1600, 0},
        {"deck_pitch_key", 0, -48, 48, 0},
        {"deck_eq_mid", 1, -120, 120, 0},
        {"deck_cutoff_filter", 0, -64, 0, 0},
        {"deck_fx_flanger_param2", 1, 0, 1000, 0},
        {"deck_fx2_drywet", 0, 0, 1000, 0},
        {"master_balance", -1, -64, 64, 0},
        {"monitor_gain2", -1, -40, 0, 0},
        {"cf_curve", -1, 0, 100, 50},
        {"cf_video_alt", -1, 0, 127, 63},
        {"sampler_master_volume", -1, 0, 127, 127},
        {"sampler8_pitch", -1, -5000, 5000, 0},
        {"sampler3_filter", -1, -63, 63, 0},
        {"sampler1_pos", -1, 0, 1000, 0},
    };
    for (const Range& r : ranges) {
        auto* s = as<ZUNodeSliderKnob>(r.action, r.deck);
        if (!s) continue;
        EXPECT_EQ(s->min, r.min) << r.action;
        EXPECT_EQ(s->max, r.max) << r.action;
        EXPECT_EQ(s->GetPos(), r.pos) << r.action;
    }
    // The crossfader returns to the middle on a double click; the deck position never resets.
    auto* fader = as<ZUNodeSliderKnob>("crossfader", -1);
    // Moving the fader away first makes the check meaningful: 63 can then only come from the
    // double click.
    fader->SetPos(10, false);
    fader->executeActionInternal(kEventDoubleClick, 0, 0, 0, 0, 0, 0, -1, -1, -1, L' ', -1);
    EXPECT_EQ(fader->GetPos(), 63);
    EXPECT_FALSE(as<ZUNodeSliderKnob>("deck_pos", 0)->getDoubleClickAllowed());
    EXPECT_TRUE(as<ZUNodeSliderKnob>("sampler2_pos", -1)->emulateButton);

    // Switch buttons toggle; the effect buttons start off with the deck's effect off.
    auto* kill = as<ZUNodeButton>("deck_kill_low", 0);
    EXPECT_TRUE(kill->isSwitch);
    EXPECT_TRUE(as<ZUNodeButton>("talkover", -1)->isSwitch);
    auto* flanger = as<ZUNodeButton>("deck_fx_flanger", 1);
    EXPECT_TRUE(flanger->isSwitch);
    EXPECT_FALSE(flanger->getSwitched());
    // Both headphone cues go off with their handlers last; the cue rule leaves deck 0 cued.
    EXPECT_TRUE(as<ZUNodeButton>("deck_monitor", 0)->getSwitched());
    EXPECT_FALSE(as<ZUNodeButton>("deck_monitor", 1)->getSwitched());
    EXPECT_EQ(as<ZUNodeSliderKnob>("cue_pfl_mix", -1)->GetPos(), 0);
    EXPECT_TRUE(as<ZUNodeButton>("lock_crossfaders", -1)->getSwitched());
    EXPECT_FALSE(as<ZUNodeButton>("show_hints", -1)->getSwitched());
    EXPECT_FALSE(nodeOf("learn", -1)->getCanUseLearn());
    EXPECT_EQ(as<ZUNodeButton>("learn", -1)->releaseHandler, &FLearnKeysMidi);

    // The waveform displays show their deck at their own zoom.
    auto* main = as<ZUNodeSoundDisplay>("sd_deck", 1);
    auto* alt = as<ZUNodeSoundDisplay>("sd_deck_alt", 1);
    EXPECT_EQ(main->getZoom(), 8);
    EXPECT_EQ(alt->getZoom(), 4);
    // The display must point at the rig's own deck object, so addresses are compared; deck 1 is
    // deckB.
    EXPECT_EQ(main->getCSoundSource(), &rig->deckB);
}

// A key runs an on/off control that no skin places as its button would: each press turns it
// over and the handler takes the state, so a key switches deck A's line input on and off again.
TEST_F(NodeWiring, AKeyTurnsOverAnOnOffControlTheSkinDoesNotPlace) {
    wireAll();
    // The test owns the line input and the engine only gets a raw pointer, so the source has to
    // stay alive while the key presses below use it.
    const auto live = std::make_unique<CLiveInputSource>(&rig->deckA, 4410);
    engine().deckLiveIn[0] = live.get();
    // Runs the node's shortcut directly, without going through the keyboard or a shortcut
    // assignment.
    const auto key = [&](const char* action, int deck) { nodeOf(action, deck)->runKBShortcut(0); };
    key("deck_analogin", 0);
    EXPECT_TRUE(rig->deckA.isTimecodedVinylMode()) << "the line input is on";
    key("deck_analogin", 0);
    EXPECT_FALSE(rig->deckA.isTimecodedVinylMode()) << "and off again";
    // Starts at a value that is neither on nor off, so a read that leaves it untouched cannot pass
    // for either. In the checks below, the && makes sure the preference is read before its value
    // is compared.
    int keyLock = -1;
    key("deck_key_lock", 1);
    EXPECT_TRUE(prefs->getValue("KeyLockB", keyLock) && keyLock == 1);
    key("deck_key_lock", 1);
    EXPECT_TRUE(prefs->getValue("KeyLockB", keyLock) && keyLock == 0);

    const struct {
        const char* action;
        int deck;
    } controls[] = {
        {"deck_analogin", 1},
        {"deck_timecodein", 1},
        {"deck_timecode_relative", 0},
        {"deck_key_lock", 0},
        {"deck_loop_mode", 1},
        {"deck_fx2_toggle", 0},
        {"deck_kill_mid", 1},
        {"autodj", -1},
        {"random", -1},
        {"limiter", -1},
        {"sampler3_loop", -1},
        {"sampler5_sync", -1},
        {"enable_video_overlays", -1},
    };
    for (const auto& c : controls) {
        auto* button = as<ZUNodeButton>(c.action, c.deck);
        if (!button) continue;
        // A precondition of the test: only a control that is not shown goes through the path
        // examined here. The assertion stops the whole test if a skin does place the control.
        ASSERT_FALSE(button->shown) << c.action << ": no skin places it";
        // The starting state is read and not assumed, as some switches may start on. The first
        // press must invert it and the second must restore it.
        const bool was = button->getSwitched();
        key(c.action, c.deck);
        EXPECT_NE(button->getSwitched(), was) << c.action << " " << c.deck;
        key(c.action, c.deck);
        EXPECT_EQ(button->getSwitched(), was) << c.action << " " << c.deck;
    }
}

TEST_F(NodeWiring, ListsStartOnTheirFirstChoices) {
    wireAll();
    // The effect units start on Flanger and Echo, the pad's axes on Flanger and LP Cutoff.
    struct List {
        const char* action;
        int items, selected;
    } lists[] = {
        {"deck_fx1_choose_fx", kInternalFxCount, 2},
        {"deck_fx2_choose_fx", kInternalFxCount, 3},
        {"deck_padfx_choose_px", kInternalFxCount, 2},
        {"deck_padfx_choose_py", kInternalFxCount, 0},
        {"deck_padfx_choose_fx", 1, 0},
        {"dropdown_send_loop_to2", 9, 0},
        {"dropdown_video_fx", 11, 0},
    };
    // Both decks must start with the same choices, so each row is checked twice.
    for (int deck = 0; deck < 2; ++deck)
        for (const List& l : lists) {
            auto* d = as<ZUNodeDropDown>(l.action, deck);
            if (!d) continue;
            EXPECT_EQ(d->getTotalItems(), l.items) << l.action;
            EXPECT_EQ(d->getSelected(), l.selected) << l.action;
        }
    auto* beats = as<ZUNodeDropDown>("dropdown_sampler8_beats", -1);
    EXPECT_EQ(beats->getTotalItems(), 8);
    EXPECT_EQ(beats->getSelected(), 0);
    EXPECT_EQ(as<ZUNodeDropDown>("dropdown_video_transition", -1)->getTotalItems(), 11);
}

TEST_F(NodeWiring, CaptionsAndHintsComeFromTheLanguageFile) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    // Building a std::string from a null pointer is undefined, so the test stops here when the
    // variable is not set.
    ASSERT_NE(source, nullptr);
    // The language has to be loaded before wireAll, since captions and hints are copied into the
    // nodes during wiring.
    ASSERT_TRUE(LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str())));
    wireAll();
    const int play = GetActionIndex("deck_play_pause");
    auto* button = as<ZUNodeButton>("deck_play_pause", 1);
    EXPECT_EQ(button->caption, getLabelName(play));
    EXPECT_EQ(button->hint, getHintName(play));
    // Two empty strings would also compare equal above, so this makes sure that a label was really
    // found. The crossfader's hint gets the same check below.
    EXPECT_FALSE(button->caption.isEmpty());

    // A label text shows its label and has no hint; other controls only get their hint.
    const int label = GetActionIndex("label_pitch");
    auto* text = as<ZUNodeText>("label_pitch", 0);
    EXPECT_EQ(text->caption, getLabelName(label));
    EXPECT_TRUE(text->hint.isEmpty());
    const int fader = GetActionIndex("crossfader");
    EXPECT_EQ(nodeOf("crossfader", -1)->hint, getHintName(fader));
    EXPECT_FALSE(nodeOf("crossfader", -1)->hint.isEmpty());

    // Texts the wiring sets itself.
    EXPECT_EQ(as<ZUNodeText>("deck_titlename", 0)->caption, getTextName(txt_drag_file_here_to_load));
    // These captions are literals of the wiring and do not depend on the loaded language, unlike
    // the deck title above, which comes from the language texts.
    EXPECT_EQ(as<ZUNodeText>("sampler4_name", -1)->caption, ZUString("press to load"));
    EXPECT_EQ(as<ZUNodeText>("sampler4_pitch_val", -1)->caption, ZUString("0 %"));
    EXPECT_EQ(as<ZUNodeText>("deck_cue_out_label", 1)->caption, ZUString("-"));
}

// Every control a shipped skin places acts: its action is known and a wiring row gave its node
// a handler, for the deck the skin places it on. Texts and meters only show; the custom nodes
// ("_" names) are the skin script's.
TEST_F(NodeWiring, EveryControlOfTheShippedSkinsHasAWiringRowThatReachesAHandler) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    dravik::test::LogCapture log;
    // The record of wired controls is shared and may hold entries of earlier wirings. Clearing it
    // makes sure that only rows applied by the next call count.
    wiring::wiredControls().clear();
    wireAll();
    EXPECT_EQ(log.text().find("wiring:"), std::string::npos) << "every row's slots reach a handler\n" << log.text();

    // Element names that must lead to a handler. Elements missing from this set are still checked
    // for a known action, but not for a wiring row.
    const std::set<std::string> controls = {"button", "slider",           "dropdownlist", "editarea",
                                            "list",   "browser",          "wheel",        "sounddisplay",
                                            "video",  "rounded_progress", "xypad",        "playlive"};
    // Group 1 is the element name, group 2 everything up to the closing bracket. For <button
    // action="autodj" deck="1"> that gives button and both attributes. Closing tags do not match,
    // since a slash is not in the name's character set.
    const std::regex element(R"(<([a-z_]+)\s([^>]*)>)");
    // The delimiter re is needed because the patterns contain a parenthesis followed by a quote,
    // which would end a plain raw string. The word boundary keeps the name from matching at the
    // end of a longer word.
    const std::regex actionAttribute(R"re(\baction="([^"]*)")re"), deckAttribute(R"re(\bdeck="(-?[0-9]+)")re");
    // The skins' "SYNC LOCK" button: the program has no handler for that action.
    const std::set<std::string> kWithoutHandler = {"sync_lock"};
    int skins = 0, checked = 0;
    // Collects every miss across all skins, so one run reports the full list instead of stopping
    // at the first.
    std::string unwired;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(source) + "/resources/skins")) {
        if (entry.path().extension() != ".xml") continue;
        ++skins;
        // The match iterators below point into this string, so it must be a named variable that
        // lives for the whole loop.
        const std::string text = dravik::test::readTextFile(entry.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
            // Both groups are copied out. The later searches store positions within attributes, so
            // it too has to outlive them.
            const std::string tag = (*it)[1], attributes = (*it)[2];
            std::smatch found;
            if (!std::regex_search(attributes, found, actionAttribute)) continue;
            // Copied now because the deck search below overwrites found.
            const std::string action = found[1];
            if (action.empty() || action[0] == '_' || tag == "window" || kWithoutHandler.count(action)) continue;
            const int index = GetActionIndex(action.c_str());
            // Zero and negative indexes both count as unknown. This comes before the element
            // filter, so a misspelt action on a text or meter is reported too.
            if (index <= 0) {
                unwired += entry.path().filename().string() + ": unknown action " + action + "\n";
                continue;
            }
            if (!controls.count(tag)) continue;
            // An element without a deck attribute gets -1, the value used throughout for nodes
            // that belong to no deck. The match is only read when the search succeeded.
            const int deck = std::regex_search(attributes, found, deckAttribute) ? std::stoi(found[1]) : -1;
            ++checked;
            // Action and deck are looked up as a pair, so a row that covers deck 0 does not excuse
            // a missing one for deck 1.
            if (!wiring::wiredControls().count({index, deck}))
                unwired += entry.path().filename().string() + ": " + tag + " " + action + " of deck " +
                           std::to_string(deck) + "\n";
        }
    }
    // The two lower bounds keep the test from passing on nothing: with no skins found or a pattern
    // that matches no element, the list of misses would be empty as well.
    EXPECT_GE(skins, 2);
    EXPECT_GT(checked, 100);
    EXPECT_EQ(unwired, "");
}

}  // namespace
