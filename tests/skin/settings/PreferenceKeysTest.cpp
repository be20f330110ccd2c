/*
 * Compares the program's two preference tables, the keys bound to dialog controls and the default
 * values, with copies written out by hand here. Rows are matched by position, so a changed order
 * fails as surely as a changed value, and a new key needs a row in the same place in both. The
 * remaining tests cover the small functions around the tables: the lookup of known keys, the
 * conversion of latency to frames, and the splitting of candidate names. Nothing here opens a
 * dialog or an audio device.
 */
#include "media/codecs/ZUAudioBroadcast.h"
#include "skin/settings/ZUPreferenceKeys.h"
#include "skin/settings/ZUSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Written out from the documented key table, not from the code.
struct Bound {
    const char* key;
    // The id of the control that shows the key. The other settings tests look controls up by the
    // same numbers, for example 10028 for the microphone routing.
    int control;
    // The dialog page holding the control, counted from 0; the audio keys are on page 1.
    int page;
    // How the control stores its value. In these rows kinds 3 and 5 belong to keys holding
    // strings, such as "AudioDevice" and "BroadcastHost", and the other kinds to keys holding
    // integers.
    int kind;
};
// In the order of kPreferenceKeyBindings, which is neither alphabetical nor the order of the
// defaults below. A key without a control, such as "Limiter" or "VideoX", has no row here, and a
// bound key need not have a default: "LinkVideoEnabled" has none.
const Bound kBound[] = {
    {"HighQualityTimeStretch", 10050, 0, 0},
    {"ResetDeckAfterLoad", 10039, 0, 0},
    {"BeatMatchingWhenAutoMix", 10041, 0, 0},
    {"ResetPitchAfterAutoMix", 10040, 0, 0},
    {"ShowHints", 10038, 0, 0},
    {"UseSlowPitchReset", 10042, 0, 0},
    {"UseAutoGain", 10045, 0, 0},
    {"UseAutoCueing", 10046, 0, 0},
    {"UseSoftAutoCueDetection", 10047, 0, 0},
    {"UseSlipModeForLoops", 10048, 0, 0},
    {"DetectMusicalKey", 10052, 0, 0},
    {"RememberHistory", 10043, 0, 0},
    {"RememberSongEq", 10044, 0, 0},
    {"SearchInMiddleOfWords", 10051, 0, 0},
    {"UseSteadyBpmDetection", 10049, 0, 0},
    {"DisablePulselocker", 10053, 0, 0},
    {"AutoMixFadeTime", 10055, 0, 1},
    {"AutoMixLimitTrack", 10058, 0, 1},
    {"PitchRange", 10061, 0, 1},
    {"CutoffFilter", 10064, 0, 1},
    {"KeyStepperSemitone", 10067, 0, 1},
    {"CrossfaderCurve", 10070, 0, 1},
    {"SamplerMode", 10073, 0, 1},
    {"UserInterface", 10037, 0, 3},
    {"DisableCrossfaderAndVolumes", 10029, 1, 0},
    {"AudioDevice", 10002, 1, 3},
    {"AudioDevice2", 10032, 1, 3},
    {"RoutingOutDeckA", 10008, 1, 2},
    {"RoutingOutDeckB", 10010, 1, 2},
    {"RoutingOutDeckC", 10012, 1, 2},
    {"RoutingOutDeckD", 10014, 1, 2},
    {"RoutingOutSamplerMic", 10016, 1, 2},
    {"RoutingOutHeadphones", 10018, 1, 2},
    {"RoutingInDeckA", 10020, 1, 2},
    {"RoutingInDeckB", 10022, 1, 2},
    {"RoutingInDeckC", 10024, 1, 2},
    {"RoutingInDeckD", 10026, 1, 2},
    {"RoutingInMicrophone", 10028, 1, 2},
    {"ALatency", 10004, 1, 1},
    {"VideoEnabled", 10167, 2, 0},
    {"LinkVideoEnabled", 10168, 2, 0},
    {"LinkVideoRandom", 10169, 2, 0},
    {"KSRBackgroundEnabled", 10172, 2, 0},
    {"LinkVideoFolder", 10170, 2, 5},
    {"KSRBackgroundFile", 10173, 2, 5},
    {"ControllersConfigAudio", 10128, 3, 0},
    {"TimecodeType", 10130, 3, 2},
    {"BroadcastType", 10152, 4, 2},
    {"BroadcastHost", 10154, 4, 5},
    {"BroadcastPort", 10155, 4, 5},
    {"BroadcastUser", 10156, 4, 5},
    {"BroadcastPass", 10157, 4, 5},
    {"BroadcastMount", 10158, 4, 5},
    {"BroadcastEncFormat", 10159, 4, 2},
    {"BroadcastEncBitrate", 10160, 4, 2},
    {"BroadcastEncChannels", 10161, 4, 2},
    {"BroadcastStreamName", 10162, 4, 5},
    {"BroadcastStreamDesc", 10163, 4, 5},
    {"BroadcastStreamWeb", 10164, 4, 5},
    {"BroadcastStreamGenre", 10165, 4, 5},
    {"BroadcastUpdateMetadata", 10166, 4, 0},
    {"BroadcastAllowPlain", 10150, 4, 0},
};

// Defaults in registration order: a number, a text, or "*" for one worked out at start-up.
struct Default {
    const char* key;
    // Compared only when text is null; in rows with a text the 0 just fills the place.
    int number;
    const char* text;  // null: an integer
};
// Besides "*" there is a second marker, "*web", for a fixed text that is checked only by how it
// begins. The order is that of kPreferenceDefaults, and it counts.
const Default kDefaults[] = {
    {"HighQualityTimeStretch", 0, nullptr},
    {"ResetDeckAfterLoad", 1, nullptr},
    {"ResetPitchAfterAutoMix", 0, nullptr},
    {"ShowHints", 1, nullptr},
    {"UseSlowPitchReset", 1, nullptr},
    {"UseAutoGain", 0, nullptr},
    {"DetectMusicalKey", 0, nullptr},
    {"RememberHistory", 1, nullptr},
    {"RememberSongEq", 1, nullptr},
    {"SearchInMiddleOfWords", 0, nullptr},
    {"UseAutoCueing", 1, nullptr},
    {"UseSoftAutoCueDetection", 1, nullptr},
    {"UseSlipModeForLoops", 0, nullptr},
    {"BeatMatchingWhenAutoMix", 0, nullptr},
    {"UseSteadyBpmDetection", 1, nullptr},
    {"DisablePulselocker", 0, nullptr},
    {"AutoMixFadeTime", 60, nullptr},
    {"AutoMixLimitTrack", 0, nullptr},
    {"PitchRange", 3, nullptr},
    {"CutoffFilter", 2, nullptr},
    {"KeyStepperSemitone", 1, nullptr},
    {"CrossfaderCurve", 50, nullptr},
    {"SamplerMode", 1, nullptr},
    {"UserInterface", 0, "*"},
    {"ALatency", 27, nullptr},
    {"DisableCrossfaderAndVolumes", 0, nullptr},
    {"AudioDevice", 0, "*"},
    {"AudioDevice2", 0, "*"},
    {"RoutingOutDeckA", 1, nullptr},
    {"RoutingOutDeckB", 1, nullptr},
    {"RoutingOutDeckC", 1, nullptr},
    {"RoutingOutDeckD", 1, nullptr},
    {"RoutingOutSamplerMic", 1, nullptr},
    {"RoutingOutHeadphones", 0, nullptr},
    {"RoutingOutZone2", 1, nullptr},
    {"RoutingOutZone3", 1, nullptr},
    {"RoutingOutZone4", 1, nullptr},
    {"RoutingOutZone5", 1, nullptr},
    {"RoutingInDeckA", 0, nullptr},
    {"RoutingInDeckB", 0, nullptr},
    {"RoutingInDeckC", 0, nullptr},
    {"RoutingInDeckD", 0, nullptr},
    {"RoutingInMicrophone", 0, nullptr},
    {"ControllersConfigAudio", 1, nullptr},
    {"TimecodeType", 0, nullptr},
    {"BroadcastType", 0, nullptr},
    {"BroadcastHost", 0, "127.0.0.1"},
    {"BroadcastPort", 0, "8000"},
    {"BroadcastUser", 0, "source"},
    {"BroadcastPass", 0, "tolvek"},
    {"BroadcastMount", 0, "/stream1"},
    {"BroadcastEncFormat", 0, nullptr},
    {"BroadcastEncBitrate", 2, nullptr},
    {"BroadcastEncChannels", 1, nullptr},
    {"BroadcastStreamName", 0, "stream1"},
    {"BroadcastStreamDesc", 0, "Live DJ mixing stream"},
    {"BroadcastStreamWeb", 0, "*web"},
    {"BroadcastStreamGenre", 0, "Live"},
    {"BroadcastUpdateMetadata", 1, nullptr},
    {"BroadcastAllowPlain", 0, nullptr},
    {"RemainingTime", 0, nullptr},
    {"Random", 0, nullptr},
    {"KeyLockA", 0, nullptr},
    {"KeyLockB", 0, nullptr},
    {"KeyLockC", 0, nullptr},
    {"KeyLockD", 0, nullptr},
    {"UserInterfaceFontAdjust", 0, nullptr},
    {"UserInterfaceDisplayModeCurrentList", 0, nullptr},
    {"UserInterfaceDisplayModeSideList", 0, nullptr},
    {"BrowserExpandedUserLists", 1, nullptr},
    {"BrowserExpandediTunes", 1, nullptr},
    {"BrowserExpandedFavorites", 1, nullptr},
    {"BrowserExpandedExplorer", 1, nullptr},
    {"VideoEnabled", 0, nullptr},
    {"VideoFullScreen", 0, nullptr},
    {"VideoX", 16, nullptr},
    {"VideoY", 100, nullptr},
    {"VideoW", 400, nullptr},
    {"VideoH", 295, nullptr},
    {"AutoMixOn", 0, nullptr},
    {"Limiter", 1, nullptr},
    {"GenericMidi2DeckDisplay", 0, nullptr},
};

TEST(PreferenceKeys, EveryBoundKeyHasItsControlPageAndKind) {
    // The loop uses one index for both tables, so the sizes must agree first. ASSERT ends the test
    // here; EXPECT would go on and read past the end of the shorter table.
    ASSERT_EQ(kPreferenceKeyBindingCount, static_cast<int>(std::size(kBound)));
    for (int i = 0; i < kPreferenceKeyBindingCount; ++i) {
        // Names the row in each failure message, since the index alone would not tell which key is
        // meant.
        SCOPED_TRACE(kBound[i].key);
        const TPreferenceKeyBinding& b = kPreferenceKeyBindings[i];
        EXPECT_STREQ(b.key, kBound[i].key);
        EXPECT_EQ(b.controlId, kBound[i].control);
        EXPECT_EQ(b.page, kBound[i].page);
        EXPECT_EQ(b.kind, kBound[i].kind);
        // A key with a control must also pass the check made on key names, or the dialog would be
        // bound to a key that does not count as valid.
        EXPECT_TRUE(ZUPreferences::isValidKey(b.key));
    }
}

TEST(PreferenceKeys, EveryDefaultInRegistrationOrderWithItsValueAndType) {
    // Stops on a different size for the same reason as in the test above: both tables are read
    // with one index.
    ASSERT_EQ(kPreferenceDefaultCount, static_cast<int>(std::size(kDefaults)));
    for (int i = 0; i < kPreferenceDefaultCount; ++i) {
        const Default& want = kDefaults[i];
        const TPreferenceDefault& have = kPreferenceDefaults[i];
        SCOPED_TRACE(want.key);
        EXPECT_STREQ(have.key, want.key);
        // The null test must come first, because the branches after it build a std::string from
        // the pointer, which is undefined for null.
        if (!want.text) {
            EXPECT_EQ(have.source, ZUDefaultSource::kInteger);
            EXPECT_EQ(have.number, want.number);
        } else if (std::string(want.text) == "*") {
            // A default worked out at start-up can differ from one machine to the next, so just
            // its source is checked: neither a fixed integer nor a fixed text.
            EXPECT_NE(have.source, ZUDefaultSource::kInteger);
            EXPECT_NE(have.source, ZUDefaultSource::kText);
        } else if (std::string(want.text) == "*web") {
            // ASSERT and not EXPECT, because the next line reads the text, which has a meaning
            // only for this source.
            ASSERT_EQ(have.source, ZUDefaultSource::kText);
            // Searching backwards from position 0 can match only at the very start, so the result
            // is 0 if the text begins with "http" and npos otherwise.
            EXPECT_EQ(std::string(have.text).rfind("http", 0), 0u);
        } else {
            ASSERT_EQ(have.source, ZUDefaultSource::kText);
            EXPECT_STREQ(have.text, want.text);
        }
        // A bound key's default has the type its control stores: strings for choices by text and fields.
        if (const TPreferenceKeyBinding* b = findPreferenceKeyBinding(have.key)) {
            // Keys without a control, such as "Random", find no binding and skip this check. For
            // "AudioDevice" the binding is a choice by text, so its default must not be an
            // integer; for "PitchRange", a slider, it must be one.
            const bool stringKind = b->kind == kGuiChoiceByText || b->kind == kGuiTextField;
            EXPECT_EQ(have.source != ZUDefaultSource::kInteger, stringKind);
        }
    }
    // The broadcaster and the settings agree on the password's key and default.
    EXPECT_STREQ(ZUAudioBroadcast::kPasswordSettingName, "BroadcastPass");
}

// What scripts may write: bound keys and keys with a default, nothing else.
TEST(PreferenceKeys, KnownKeysAreTheBoundAndTheDefaultOnes) {
    // The four keys cover the ways of being known: "LinkVideoEnabled" is bound but has no default,
    // "PitchRange" is both, and "VideoX" and "RoutingOutZone5" have a default but no control.
    for (const char* key : {"LinkVideoEnabled", "PitchRange", "VideoX", "RoutingOutZone5"})
        EXPECT_TRUE(isKnownPreferenceKey(key)) << key;
    // The match is exact: a different case, a longer name that starts with a known key, and the
    // empty string are all refused.
    for (const char* key : {"", "pitchrange", "Invented", "PitchRange2"})
        EXPECT_FALSE(isKnownPreferenceKey(key)) << key;
    // Null is an accepted argument and counts as unknown, so a caller need not test for it first.
    EXPECT_FALSE(isKnownPreferenceKey(nullptr));
}

// Traced for 27 ms: 1190.7 rounds to 1191, and 37 x 32 = 1184 is the multiple below. 10 ms gives
// 441 and then 13 x 32 = 416. Half a millisecond gives 22 frames, less than one step, so the
// result is 0 and not a smallest buffer.
TEST(PreferenceKeys, LatencyInBufferFrames) {
    // ms x 44.1 rounded, then down to a multiple of 32.
    const struct {
        float ms;
        int frames;
    } cases[] = {{27, 1184}, {1, 32}, {0, 0}, {10, 416}, {50, 2176}, {90, 3968}, {0.5f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(latencyFrames(c.ms), c.frames) << c.ms;
}

// An empty piece is dropped unless it is the last one: "|||B" gives just "B" and "A||||||B" loses
// its middle, but "A|||" keeps an empty second piece and "" gives one empty piece. Code that walks
// the candidates must therefore expect an empty name at the end.
TEST(PreferenceKeys, SplittingCandidateNamesAndEndings) {
    using List = std::vector<std::string>;
    const struct {
        const char* text;
        List pieces;
    } cases[] = {{"A|||B", {"A", "B"}},    {"|||B", {"B"}}, {"A|||", {"A", ""}}, {"", {""}},
                 {"A||||||B", {"A", "B"}}, {"one", {"one"}}};
    for (const auto& c : cases)
        EXPECT_EQ(splitByString(c.text, "|||"), c.pieces) << c.text;
    EXPECT_TRUE(strHasEnding("Device***", "***"));
    // A text equal to the ending counts as having it, which leaves an empty stem in front.
    EXPECT_TRUE(strHasEnding("***", "***"));
    // A text shorter than the ending must give false; the length has to be compared before any
    // position is worked out from it.
    EXPECT_FALSE(strHasEnding("**", "***"));
    EXPECT_FALSE(strHasEnding("Device**", "***"));
}

}  // namespace
