/*
 * Checks what happens after a preference is stored: which calls reach the engine and the main
 * window, and what the dialog's labels then say. The engine and the window are fakes that record
 * each call as a line of text, so a test writes one key and compares the recorded lines. Keys
 * written on the main thread take effect before setValue() returns, while those written on another
 * thread wait for the main thread's event queue. Some effects also depend on whether the change
 * came from the dialog, on the decks that are playing, or on start-up being finished.
 */
#include "SettingsTestSupport.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUAppFlags.h"
#include "base/modal/ZUDialogs.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettingsDialogAccess.h"

#include <wx/checkbox.h>
#include <wx/stattext.h>

#include <climits>
#include <thread>

namespace dravik::test {
namespace {

using Strings = std::vector<std::string>;

std::string label(int id) {
    auto* text = dynamic_cast<wxStaticText*>(settings_dialog::control(id));
    return text ? text->GetLabelText().ToStdString() : "<none>";
}

// Unlike fixtures that leave it to the test, this one builds the dialog in SetUp(), so the labels
// and check boxes exist before any key is written.
class Apply : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A skip or fatal failure in the base returns from the base function alone, so going on to
        // build() has to be prevented here.
        if (IsSkipped() || HasFatalFailure()) return;
        build();
        // Forgets whatever was recorded while the dialog was being built, so a test starts with
        // empty lists.
        engine.calls.clear();
        window.calls.clear();
    }
    // Empties both records first, so what a test reads afterwards belongs to this one change.
    // Calls that should be compared over several changes need setValue() directly, as in the
    // thread test below. With fromDialog true the change counts as made by the user in the dialog.
    void set(const char* key, int v, bool fromDialog = false) {
        engine.calls.clear();
        window.calls.clear();
        settingsStore()->setValue(key, v, 0, fromDialog, false);
    }
};

// What each key does to the engine and the window, against recording fakes.
TEST_F(Apply, EachKeyReachesTheEngineAndTheWindow) {
    // The lists are compared whole and in order, so an extra, missing or moved call fails. Two
    // empty lists state that the key calls neither fake, as for "HighQualityTimeStretch". The
    // order can matter: for "CutoffFilter" both sliders go to position 0 before their range
    // becomes 0 to 63. Per-deck settings reach decks 0 and 1 here, which is why "KeyLockC" does
    // nothing.
    const struct {
        const char* key;
        int value;
        Strings engineCalls;
        Strings windowCalls;
    } cases[] = {
        {"Limiter", 1, {"limiter 1"}, {"button limiter -1 1"}},
        {"Random", 0, {}, {"button random -1 0"}},
        {"DisableCrossfaderAndVolumes", 1, {"faders 0"}, {}},
        {"DisableCrossfaderAndVolumes", 0, {"faders 1"}, {}},
        {"SearchInMiddleOfWords", 1, {"middleOfWords 1"}, {}},
        {"KeyLockA", 1, {"keyLock 0 1"}, {}},
        {"KeyLockB", 0, {"keyLock 1 0"}, {}},
        {"KeyLockC", 1, {}, {}},
        {"UseSlipModeForLoops",
         1,
         {"loopMode 0 1", "notify loopMode -1 1", "loopMode 1 1"},
         {"button deck_loop_mode 0 1", "button deck_loop_mode 1 1"}},
        {"DetectMusicalKey", 1, {"deckKey 0 1", "deckKey 1 1", "batchKey 1"}, {}},
        {"UseSteadyBpmDetection", 0, {"steadyBpm 0 0", "steadyBpm 1 0"}, {}},
        {"UseAutoCueing", 1, {"autoCue 0 1", "autoCue 1 1"}, {}},
        {"UseSoftAutoCueDetection", 1, {"autoCueParams 0 1 -48 -48", "autoCueParams 1 1 -48 -48"}, {}},
        {"UseSoftAutoCueDetection", 0, {"autoCueParams 0 0 -10 -12", "autoCueParams 1 0 -10 -12"}, {}},
        {"RoutingOutDeckB", 2, {"outDeck 1 2"}, {}},
        {"RoutingOutDeckC", 2, {"outDeck 2 2"}, {}},
        {"RoutingOutSamplerMic", 3, {"outSamplerMic 3"}, {}},
        {"RoutingOutHeadphones", 2, {"outHeadphones 2"}, {}},
        {"RoutingOutZone3", 1, {"outZone 1 1"}, {}},
        {"RoutingInDeckA", 2, {"inDeck 0 2"}, {}},
        {"RoutingInMicrophone", 3, {"inMic 3"}, {}},
        {"UserInterfaceFontAdjust", -2, {}, {"font playlist -2", "font sidelist -2"}},
        {"UserInterfaceDisplayModeCurrentList", 1, {}, {"displayMode playlist 1"}},
        {"UserInterfaceDisplayModeSideList", 2, {}, {"displayMode sidelist 2"}},
        {"BrowserExpandediTunes", 0, {}, {"expand 1 0"}},
        {"BrowserExpandedPulselocker", 1, {}, {"expand 4 1"}},
        {"DisablePulselocker", 1, {}, {"removePlugin 2"}},
        {"ShowHints", 0, {}, {"hints 0"}},
        {"PitchRange",
         7,
         {"notify pitchRange -1 7"},
         {"sliderRange deck_pitch 0 -1600 1600", "sliderRange deck_pitch 1 -1600 1600"}},
        {"PitchRange",
         1,
         {"notify pitchRange -1 1"},
         {"sliderRange deck_pitch 0 -400 400", "sliderRange deck_pitch 1 -400 400"}},
        {"CutoffFilter",
         3,
         {},
         {"sliderPos deck_cutoff_filter 0 0", "sliderPos deck_cutoff_filter 1 0",
          "sliderRange deck_cutoff_filter 0 0 63", "sliderRange deck_cutoff_filter 1 0 63"}},
        {"CrossfaderCurve",
         80,
         {"curve 80"},
         {"caption cf_curve_val -1 " + getTextName(txt_hard).toStdString(), "sliderPos cf_curve -1 80"}},
        {"HighQualityTimeStretch", 1, {}, {}},
        {"TimecodeType", 3, {}, {}},
    };
    for (const auto& c : cases) {
        // The value is part of the trace because some keys, such as "PitchRange", appear in more
        // than one row.
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        set(c.key, c.value);
        EXPECT_EQ(engine.calls, c.engineCalls);
        EXPECT_EQ(window.calls, c.windowCalls);
    }
    // The skin's "show_hints" button stores the switch; the callback applies it.
    window.calls.clear();
    FShowHints(0, 0, -1, nullptr);
    EXPECT_EQ(intValue("ShowHints"), 0);
    // "ShowHints" was already 0 from its row in the table, so this also shows that the callback
    // runs when the stored value stays the same.
    EXPECT_EQ(window.calls, (Strings{"hints 0"}));
}

// The value labels of the dialog beside the sliders.
TEST_F(Apply, SliderLabels) {
    // The fade time is in tenths of a second, so 125 reads "12.5s". The track limit counts steps
    // of 30 seconds: 7 is 210 seconds, "3m30s", and 0 means no limit. Values beyond the texts for
    // pitch range and cutoff give an empty label.
    const struct {
        const char* key;
        int value;
        int label;
        const char* text;
    } cases[] = {
        {"AutoMixFadeTime", 60, kIdFadeTimeLabel, "6.0s"},
        {"AutoMixFadeTime", 125, kIdFadeTimeLabel, "12.5s"},
        {"AutoMixLimitTrack", 0, kIdLimitTrackLabel, "no limit"},
        {"AutoMixLimitTrack", 1, kIdLimitTrackLabel, "30s"},
        {"AutoMixLimitTrack", 2, kIdLimitTrackLabel, "1m0s"},
        {"AutoMixLimitTrack", 7, kIdLimitTrackLabel, "3m30s"},
        {"AutoMixLimitTrack", 10, kIdLimitTrackLabel, "5m0s"},
        {"PitchRange", 6, kIdPitchRangeLabel, "50%"},
        {"PitchRange", 7, kIdPitchRangeLabel, ""},
        {"CutoffFilter", 2, kIdCutoffLabel, "LowPass & HighPass"},
        {"CutoffFilter", 9, kIdCutoffLabel, ""},
        {"KeyStepperSemitone", 3, kIdKeyStepperLabel, "Quarter semitone"},
        {"KeyStepperSemitone", 1, kIdKeyStepperLabel, "Full semitone"},
        {"KeyStepperSemitone", 4, kIdKeyStepperLabel, "Full semitone"},  // other values leave it
        {"SamplerMode", 2, kIdSamplerModeLabel, "Instant"},
        {"SamplerMode", 0, kIdSamplerModeLabel, "Normal"},
        // Any int may arrive (a script, a key set by hand): no table index overflows.
        {"PitchRange", INT_MIN, kIdPitchRangeLabel, ""},
        {"CutoffFilter", INT_MIN, kIdCutoffLabel, ""},
        {"KeyStepperSemitone", INT_MIN, kIdKeyStepperLabel, "Full semitone"},
        {"SamplerMode", INT_MIN, kIdSamplerModeLabel, "Normal"},
    };
    // The rows depend on their order. "KeyStepperSemitone" 4 leaves the label alone, so it still
    // reads "Full semitone" from the row with 1 before it, and the INT_MIN row relies on that too.
    for (const auto& c : cases) {
        set(c.key, c.value);
        EXPECT_EQ(label(c.label), c.text) << c.key << " " << c.value;
    }
    // The crossfader curve's caption changes between 29 and 30 and between 70 and 71.
    const struct {
        int value;
        int text;
    } curves[] = {{29, txt_soft}, {30, txt_normal}, {70, txt_normal}, {71, txt_hard}};
    for (const auto& c : curves) {
        set("CrossfaderCurve", c.value);
        EXPECT_EQ(label(kIdCrossfaderCurveLabel), getTextName(c.text).toStdString()) << c.value;
    }
}

TEST_F(Apply, AutoMixStartsOnlyWhenNoDeckPlays) {
    // Set before the key is written, because the callback looks at the decks while it runs.
    engine.playing[1] = true;
    set("AutoMixOn", 1);
    // A playing deck holds back just the start of the next track. The notification and the button
    // still follow the setting.
    EXPECT_EQ(engine.calls, (Strings{"notify autoDj -1 1"}));
    EXPECT_EQ(window.calls, (Strings{"button autodj -1 1"}));
    engine.playing[1] = false;
    set("AutoMixOn", 1);
    // With the decks silent the mix is started first and the notification comes after it.
    EXPECT_EQ(engine.calls, (Strings{"autoMixNext", "notify autoDj -1 1"}));
    set("AutoMixOn", 0);
    // Switching off sends the notification and never starts a track, though no deck is playing
    // here.
    EXPECT_EQ(engine.calls, (Strings{"notify autoDj -1 0"}));
}

TEST_F(Apply, RestartMessageOnlyForAChangeInTheDialog) {
    messages.shown.clear();
    set("DisablePulselocker", 0, false);
    // The same value is written from outside the dialog and then from inside it. The message
    // therefore depends on where the change came from, not on the value being different.
    EXPECT_TRUE(messages.shown.empty());
    set("DisablePulselocker", 0, true);
    EXPECT_EQ(messages.shown, (Strings{"You must restart the app before this setting will take effect"}));
}

TEST_F(Apply, VideoWindowFollowsTheSettingOnceStartUpIsDone) {
    // While start-up is unfinished the key is stored, but the video window is left alone.
    flags.appCompletelyLoaded = false;
    set("VideoEnabled", 1);
    EXPECT_TRUE(window.calls.empty());
    flags.appCompletelyLoaded = true;
    set("VideoEnabled", 0);
    // The call was recorded during set(), so the flag can go back before the check; the remaining
    // lines then run with start-up unfinished again.
    flags.appCompletelyLoaded = false;
    EXPECT_EQ(window.calls, (Strings{"videoWindow 0"}));
    // The singers list is rebuilt only for changes made in the dialog.
    set("KSRBackgroundEnabled", 1);
    // The value 1 came from outside the dialog, so no rebuild follows; the same value from the
    // dialog causes one below.
    EXPECT_TRUE(window.calls.empty());
    set("KSRBackgroundEnabled", 1, true);
    EXPECT_EQ(window.calls, (Strings{"singersList"}));
}

// A controller script sets keys on the render thread: the dialog and the engine see them
// on the main thread.
TEST_F(Apply, KeysSetOnAnotherThreadAreAppliedOnTheMainThread) {
    auto* fadersBox = dynamic_cast<wxCheckBox*>(settings_dialog::control(10029));
    ASSERT_NE(fadersBox, nullptr);
    // Both writes happen on one thread, so their order is fixed and can be checked later.
    std::thread script([] {
        settingsStore()->setValue("Limiter", 1, 0, false, false);
        settingsStore()->setValue("DisableCrossfaderAndVolumes", 1, 0, false, false);
    });
    // Joining first means the keys are already stored, and the records can be read without a race.
    script.join();
    // Storing on the other thread must touch neither the engine nor the check box; both wait for
    // the event queue.
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_FALSE(fadersBox->GetValue());
    wxTheApp->ProcessPendingEvents();
    // The queued changes are applied in the order they were written.
    EXPECT_EQ(engine.calls, (Strings{"limiter 1", "faders 0"}));
    // The fake notes the thread of its calls, and each must be this one, not the script's.
    for (std::thread::id id : engine.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(fadersBox->GetValue());
}

}  // namespace
}  // namespace dravik::test
