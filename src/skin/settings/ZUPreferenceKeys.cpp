/*
 * Holds the constant tables that tie preference keys to a dialog control, a default value and an
 * allowed range, with two lookups over them. The tables are joined by nothing but the spelling of
 * the key, so a rename has to be made in each of them and in the handler table that acts on
 * changes. A key need not be in all: AutoMixOn has a default and a range but no control,
 * LinkVideoFolder a control but no default. One lookup searches the bindings alone, the other also
 * accepts a key that has just a default, and neither looks at the ranges.
 */
#include "skin/settings/ZUPreferenceKeys.h"

#include "media/codecs/ZUAudioBroadcast.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cstring>
#include <iterator>

// clang-format off
const TPreferenceKeyBinding kPreferenceKeyBindings[] = {
    {"HighQualityTimeStretch", 10050, kPageGeneral, kGuiCheckBox},
    {"ResetDeckAfterLoad", 10039, kPageGeneral, kGuiCheckBox},
    {"BeatMatchingWhenAutoMix", 10041, kPageGeneral, kGuiCheckBox},
    {"ResetPitchAfterAutoMix", 10040, kPageGeneral, kGuiCheckBox},
    {"ShowHints", 10038, kPageGeneral, kGuiCheckBox},
    {"UseSlowPitchReset", 10042, kPageGeneral, kGuiCheckBox},
    {"UseAutoGain", 10045, kPageGeneral, kGuiCheckBox},
    {"UseAutoCueing", 10046, kPageGeneral, kGuiCheckBox},
    {"UseSoftAutoCueDetection", 10047, kPageGeneral, kGuiCheckBox},
    {"UseSlipModeForLoops", 10048, kPageGeneral, kGuiCheckBox},
    {"DetectMusicalKey", 10052, kPageGeneral, kGuiCheckBox},
    {"RememberHistory", 10043, kPageGeneral, kGuiCheckBox},
    {"RememberSongEq", 10044, kPageGeneral, kGuiCheckBox},
    {"SearchInMiddleOfWords", 10051, kPageGeneral, kGuiCheckBox},
    {"UseSteadyBpmDetection", 10049, kPageGeneral, kGuiCheckBox},
    {"DisablePulselocker", 10053, kPageGeneral, kGuiCheckBox},
    {"AutoMixFadeTime", 10055, kPageGeneral, kGuiSlider},
    {"AutoMixLimitTrack", 10058, kPageGeneral, kGuiSlider},
    {"PitchRange", 10061, kPageGeneral, kGuiSlider},
    {"CutoffFilter", 10064, kPageGeneral, kGuiSlider},
    {"KeyStepperSemitone", 10067, kPageGeneral, kGuiSlider},
    {"CrossfaderCurve", 10070, kPageGeneral, kGuiSlider},
    {"SamplerMode", 10073, kPageGeneral, kGuiSlider},
    {"UserInterface", 10037, kPageGeneral, kGuiChoiceByText},
    {"DisableCrossfaderAndVolumes", 10029, kPageAudio, kGuiCheckBox},
    {"AudioDevice", 10002, kPageAudio, kGuiChoiceByText},
    {"AudioDevice2", 10032, kPageAudio, kGuiChoiceByText},
    {"RoutingOutDeckA", 10008, kPageAudio, kGuiChoiceByIndex},
    {"RoutingOutDeckB", 10010, kPageAudio, kGuiChoiceByIndex},
    {"RoutingOutDeckC", 10012, kPageAudio, kGuiChoiceByIndex},
    {"RoutingOutDeckD", 10014, kPageAudio, kGuiChoiceByIndex},
    {"RoutingOutSamplerMic", 10016, kPageAudio, kGuiChoiceByIndex},
    {"RoutingOutHeadphones", 10018, kPageAudio, kGuiChoiceByIndex},
    {"RoutingInDeckA", 10020, kPageAudio, kGuiChoiceByIndex},
    {"RoutingInDeckB", 10022, kPageAudio, kGuiChoiceByIndex},
    {"RoutingInDeckC", 10024, kPageAudio, kGuiChoiceByIndex},
    {"RoutingInDeckD", 10026, kPageAudio, kGuiChoiceByIndex},
    {"RoutingInMicrophone", 10028, kPageAudio, kGuiChoiceByIndex},
    {"ALatency", 10004, kPageAudio, kGuiSlider},
    {"VideoEnabled", 10167, kPageVideo, kGuiCheckBox},
    {"LinkVideoEnabled", 10168, kPageVideo, kGuiCheckBox},
    {"LinkVideoRandom", 10169, kPageVideo, kGuiCheckBox},
    {"KSRBackgroundEnabled", 10172, kPageVideo, kGuiCheckBox},
    {"LinkVideoFolder", 10170, kPageVideo, kGuiTextField},
    {"KSRBackgroundFile", 10173, kPageVideo, kGuiTextField},
    {"ControllersConfigAudio", 10128, kPageControl, kGuiCheckBox},
    {"TimecodeType", 10130, kPageControl, kGuiChoiceByIndex},
    {"BroadcastType", 10152, kPageBroadcast, kGuiChoiceByIndex},
    {"BroadcastHost", 10154, kPageBroadcast, kGuiTextField},
    {"BroadcastPort", 10155, kPageBroadcast, kGuiTextField},
    {"BroadcastUser", 10156, kPageBroadcast, kGuiTextField},
    {"BroadcastPass", 10157, kPageBroadcast, kGuiTextField},
    {"BroadcastMount", 10158, kPageBroadcast, kGuiTextField},
    {"BroadcastEncFormat", 10159, kPageBroadcast, kGuiChoiceByIndex},
    {"BroadcastEncBitrate", 10160, kPageBroadcast, kGuiChoiceByIndex},
    {"BroadcastEncChannels", 10161, kPageBroadcast, kGuiChoiceByIndex},
    {"BroadcastStreamName", 10162, kPageBroadcast, kGuiTextField},
    {"BroadcastStreamDesc", 10163, kPageBroadcast, kGuiTextField},
    {"BroadcastStreamWeb", 10164, kPageBroadcast, kGuiTextField},
    {"BroadcastStreamGenre", 10165, kPageBroadcast, kGuiTextField},
    {"BroadcastUpdateMetadata", 10166, kPageBroadcast, kGuiCheckBox},
    {"BroadcastAllowPlain", 10150, kPageBroadcast, kGuiCheckBox},
};
// Worked out here because the header declares the table without a length, so std::size cannot be
// used on it in other files. The two counts further down exist for the same reason, and all three
// follow their tables when a row is added.
const int kPreferenceKeyBindingCount = static_cast<int>(std::size(kPreferenceKeyBindings));

namespace {
// The source tells the reader of a row which field counts. For an integer that is the number, and
// the text stays null, so code must look at the source before it touches the text.
constexpr TPreferenceDefault number(const char* key, int value) {
    return {key, ZUDefaultSource::kInteger, value, nullptr};
}
// The row keeps the pointer and makes no copy, so the value has to live as long as the table does.
// String literals and static constants do; the buffer of a local string would not.
constexpr TPreferenceDefault text(const char* key, const char* value) {
    return {key, ZUDefaultSource::kText, 0, value};
}
// For defaults that depend on the machine, such as its output device. The row carries only the
// source, with number 0 and a null text as fillers, because the real value is worked out when the
// defaults are registered.
constexpr TPreferenceDefault computed(const char* key, ZUDefaultSource source) {
    return {key, source, 0, nullptr};
}
}  // namespace

// Values are in the units the change handlers read. AutoMixFadeTime counts tenths of a second, so
// 60 is labelled "6.0s"; PitchRange 3 is the third step, 16%; ALatency 27 is in milliseconds,
// which latencyFrames turns into 1184 frames. Routing numbers are rows of the routing lists: 1 is
// the first channel pair on a device with at least two channels, 0 is "none". An integer default
// has to lie inside its key's range, or a file holding that same value would read back as
// something else.
const TPreferenceDefault kPreferenceDefaults[] = {
    number("HighQualityTimeStretch", 0), number("ResetDeckAfterLoad", 1), number("ResetPitchAfterAutoMix", 0),
    number("ShowHints", 1), number("UseSlowPitchReset", 1), number("UseAutoGain", 0),
    number("DetectMusicalKey", 0), number("RememberHistory", 1), number("RememberSongEq", 1),
    number("SearchInMiddleOfWords", 0), number("UseAutoCueing", 1), number("UseSoftAutoCueDetection", 1),
    number("UseSlipModeForLoops", 0), number("BeatMatchingWhenAutoMix", 0), number("UseSteadyBpmDetection", 1),
    number("DisablePulselocker", 0), number("AutoMixFadeTime", 60), number("AutoMixLimitTrack", 0),
    number("PitchRange", 3), number("CutoffFilter", 2), number("KeyStepperSemitone", 1),
    number("CrossfaderCurve", 50), number("SamplerMode", 1),
    computed("UserInterface", ZUDefaultSource::kDefaultSkin),
    number("ALatency", 27), number("DisableCrossfaderAndVolumes", 0),
    computed("AudioDevice", ZUDefaultSource::kDefaultOutputDevice),
    computed("AudioDevice2", ZUDefaultSource::kNoDevice),
    number("RoutingOutDeckA", 1), number("RoutingOutDeckB", 1), number("RoutingOutDeckC", 1),
    number("RoutingOutDeckD", 1), number("RoutingOutSamplerMic", 1), number("RoutingOutHeadphones", 0),
    number("RoutingOutZone2", 1), number("RoutingOutZone3", 1), number("RoutingOutZone4", 1),
    number("RoutingOutZone5", 1),
    number("RoutingInDeckA", 0), number("RoutingInDeckB", 0), number("RoutingInDeckC", 0),
    number("RoutingInDeckD", 0), number("RoutingInMicrophone", 0),
    number("ControllersConfigAudio", 1), number("TimecodeType", 0),
    number("BroadcastType", 0), text("BroadcastHost", "127.0.0.1"), text("BroadcastPort", "8000"),
    text("BroadcastUser", "source"), text("BroadcastPass", ZUAudioBroadcast::kPasswordSettingDefault),
    text("BroadcastMount", "/stream1"), number("BroadcastEncFormat", 0), number("BroadcastEncBitrate", 2),
    number("BroadcastEncChannels", 1), text("BroadcastStreamName", "stream1"),
    text("BroadcastStreamDesc", "Live DJ mixing stream"), text("BroadcastStreamWeb", "https://example.com/"),
    text("BroadcastStreamGenre", "Live"), number("BroadcastUpdateMetadata", 1), number("BroadcastAllowPlain", 0),
    number("RemainingTime", 0), number("Random", 0),
    number("KeyLockA", 0), number("KeyLockB", 0), number("KeyLockC", 0), number("KeyLockD", 0),
    number("UserInterfaceFontAdjust", 0), number("UserInterfaceDisplayModeCurrentList", 0),
    number("UserInterfaceDisplayModeSideList", 0),
    number("BrowserExpandedUserLists", 1), number("BrowserExpandediTunes", 1),
    number("BrowserExpandedFavorites", 1), number("BrowserExpandedExplorer", 1),
    number("VideoEnabled", 0), number("VideoFullScreen", 0),
    number("VideoX", 16), number("VideoY", 100), number("VideoW", 400), number("VideoH", 295),
    number("AutoMixOn", 0), number("Limiter", 1),
    // The shipped generic MIDI mapping keeps its display mode here (scripts write only known keys).
    number("GenericMidi2DeckDisplay", 0),
};
// clang-format on
const int kPreferenceDefaultCount = static_cast<int>(std::size(kPreferenceDefaults));

namespace {
// The range of an on/off key. Clamping turns a 5 in the file into 1 and a -3 into 0. This covers
// reading the file; a script can set a key to another number later, which is why the handlers of
// such keys test for "not 0" instead of comparing with 1.
constexpr TPreferenceRange flag(const char* key) {
    return {key, 0, 1};
}
// A choice list's index, or an output or input channel of the sound card.
constexpr int kMaxRoute = 63;
// The video window's place and size, in screen pixels.
constexpr int kMaxScreenCoordinate = 16384;
}  // namespace

// clang-format off
const TPreferenceRange kPreferenceRanges[] = {
    flag("HighQualityTimeStretch"), flag("ResetDeckAfterLoad"), flag("ResetPitchAfterAutoMix"), flag("ShowHints"),
    flag("UseSlowPitchReset"), flag("UseAutoGain"), flag("DetectMusicalKey"), flag("RememberHistory"),
    flag("RememberSongEq"), flag("SearchInMiddleOfWords"), flag("UseAutoCueing"), flag("UseSoftAutoCueDetection"),
    flag("UseSlipModeForLoops"), flag("BeatMatchingWhenAutoMix"), flag("UseSteadyBpmDetection"),
    flag("DisablePulselocker"), flag("DisableCrossfaderAndVolumes"), flag("ControllersConfigAudio"),
    flag("BroadcastUpdateMetadata"), flag("VideoEnabled"), flag("LinkVideoEnabled"), flag("LinkVideoRandom"),
    flag("KSRBackgroundEnabled"), flag("RemainingTime"), flag("Random"), flag("KeyLockA"), flag("KeyLockB"),
    flag("KeyLockC"), flag("KeyLockD"), flag("VideoFullScreen"), flag("AutoMixOn"), flag("Limiter"),
    flag("BrowserExpandedUserLists"), flag("BrowserExpandediTunes"), flag("BrowserExpandedFavorites"),
    flag("BrowserExpandedExplorer"), flag("BrowserExpandedPulselocker"),
    {"AutoMixFadeTime", 10, 200}, {"AutoMixLimitTrack", 0, 10}, {"PitchRange", 1, 6}, {"CutoffFilter", 1, 3},
    {"KeyStepperSemitone", 1, 3}, {"CrossfaderCurve", 0, 100}, {"SamplerMode", 0, 2}, {"ALatency", 1, 90},
    {"TimecodeType", 0, 7}, {"BroadcastType", 0, 0}, {"BroadcastEncFormat", 0, 0}, {"BroadcastEncBitrate", 0, 4},
    {"BroadcastEncChannels", 0, 1},
    {"RoutingOutDeckA", 0, kMaxRoute}, {"RoutingOutDeckB", 0, kMaxRoute}, {"RoutingOutDeckC", 0, kMaxRoute},
    {"RoutingOutDeckD", 0, kMaxRoute}, {"RoutingOutSamplerMic", 0, kMaxRoute},
    {"RoutingOutHeadphones", 0, kMaxRoute}, {"RoutingOutZone2", 0, kMaxRoute}, {"RoutingOutZone3", 0, kMaxRoute},
    {"RoutingOutZone4", 0, kMaxRoute}, {"RoutingOutZone5", 0, kMaxRoute}, {"RoutingInDeckA", 0, kMaxRoute},
    {"RoutingInDeckB", 0, kMaxRoute}, {"RoutingInDeckC", 0, kMaxRoute}, {"RoutingInDeckD", 0, kMaxRoute},
    {"RoutingInMicrophone", 0, kMaxRoute},
    {"UserInterfaceFontAdjust", -ZUNodePlaylist::kMaxFontStep, ZUNodePlaylist::kMaxFontStep},
    {"UserInterfaceDisplayModeCurrentList", ZUNodePlaylist::kDisplayNewFormat, ZUNodePlaylist::kDisplayListFormat},
    {"UserInterfaceDisplayModeSideList", ZUNodePlaylist::kDisplayNewFormat, ZUNodePlaylist::kDisplayListFormat},
    {"VideoX", -kMaxScreenCoordinate, kMaxScreenCoordinate}, {"VideoY", -kMaxScreenCoordinate, kMaxScreenCoordinate},
    {"VideoW", 0, kMaxScreenCoordinate}, {"VideoH", 0, kMaxScreenCoordinate},
};
// clang-format on
const int kPreferenceRangeCount = static_cast<int>(std::size(kPreferenceRanges));

// Walks the table from the top and returns a pointer into it, which stays valid for the whole run
// and must not be freed. The match is exact, including case: "ShowHints" is found, "showhints" is
// not. Null comes back both for a null key and for a key without a control, such as Limiter.
const TPreferenceKeyBinding* findPreferenceKeyBinding(const char* key) {
    if (!key) return nullptr;
    for (const TPreferenceKeyBinding& binding : kPreferenceKeyBindings)
        if (std::strcmp(binding.key, key) == 0) return &binding;
    return nullptr;
}

// Accepts a key found in either table. ShowHints is in both, LinkVideoFolder passes through its
// binding alone, and AutoMixOn through its default alone. A new key needs a row in at least one of
// the two tables to count as known; a row in the ranges does not help.
bool isKnownPreferenceKey(const char* key) {
    // Null has to be caught here as well: findPreferenceKeyBinding would turn it down, but the
    // loop below would still hand it to strcmp, which must not get a null pointer.
    if (!key) return false;
    if (findPreferenceKeyBinding(key)) return true;
    // Reached only by keys without a control, such as the routing zones or the place of the video
    // window.
    for (const TPreferenceDefault& entry : kPreferenceDefaults)
        if (std::strcmp(entry.key, key) == 0) return true;
    return false;
}
