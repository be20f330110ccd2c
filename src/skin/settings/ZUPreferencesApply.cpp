// The store's change callback: one table from key to what the key does.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUAppFlags.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsDialogAccess.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/tooltip.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

void changeAudioDevice(bool isReplay);  // ZUAudioSettings.cpp
void openSelectedAudioDevices(int bufferFrames);

namespace {

using settings_dialog::setLabel;

// One change of a key, with its own copies of the key and the text, because it may wait in the
// main thread's queue after the caller's pointers have gone.
struct Change {
    std::string key;
    int v = 0;
    std::string text;
    bool fromDialog = false;
    bool isReplay = false;
};

ZUSettingsEngine* engine() {
    return getSettingsEngine();
}
ZUSettingsWindow* window() {
    return getSettingsWindow();
}

ZUString format(const char* pattern, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return ZUString(text);
}

// A label from a table of texts indexed from `first`; other values leave it (or empty it).
void labelFromTable(int id, int v, int first, std::initializer_list<const char*> texts, bool emptyOtherwise) {
    // PitchRange 3 with first 1 gives index 2, "16%". Widened before subtracting, since the lowest
    // int minus 1 would overflow.
    const int64_t index = static_cast<int64_t>(v) - first;  // any int, scripts set keys too
    if (index >= 0 && index < static_cast<int64_t>(texts.size()))
        setLabel(id, ZUString(texts.begin()[index]));
    else if (emptyOtherwise)
        setLabel(id, ZUString(""));
}

void switchButton(const char* action, int deck, bool on) {
    if (ZUSettingsWindow* w = window()) w->setButtonSwitched(action, deck, on);
}

void notify(const char* name, int value) {
    if (ZUSettingsEngine* e = engine()) e->controllerNotification(name, -1, value);
}

void forDecks(void (*apply)(ZUSettingsEngine*, int deck, int v), int v) {
    if (ZUSettingsEngine* e = engine())
        for (int deck = 0; deck < 2; ++deck)
            apply(e, deck, v);
}

// ---- the handlers

void autoMixOn(const Change& c) {
    switchButton("autodj", -1, c.v != 0);
    ZUSettingsEngine* e = engine();
    if (c.v != 0 && e && !e->deckIsPlayingTrack(0) && !e->deckIsPlayingTrack(1)) e->startAutoMixNext();
    notify("autoDj", c.v);
}

void autoMixFadeTime(const Change& c) {
    // The value counts tenths of a second: 60 gives "6.0s".
    setLabel(kIdFadeTimeLabel, format("%d.%ds", c.v / 10, c.v % 10));
}

void autoMixLimitTrack(const Change& c) {
    // The value counts half minutes: 5 gives "2m30s" and 10 gives "5m0s". 0 means no limit, and 1
    // is written in seconds alone.
    if (c.v == 0)
        setLabel(kIdLimitTrackLabel, ZUString("no limit"));
    else if (c.v == 1)
        setLabel(kIdLimitTrackLabel, ZUString("30s"));
    else
        setLabel(kIdLimitTrackLabel, format("%dm%ds", c.v / 2, (c.v % 2) * 30));
}

void audioDevice(const Change& c) {
    // The device is read from the dialog's list, not from the change, so without a dialog there is
    // no selection to open. By now the list shows the new value.
    if (settingsDialog()) changeAudioDevice(c.isReplay);
}

void audioDevice2(const Change&) {
    if (!settingsDialog()) return;
    // This change carries a device name, so the latency has to come from the store. Routing is not
    // derived again, as it follows the main device alone.
    int latency = 0;
    if (settingsStore()) settingsStore()->getValue("ALatency", latency);
    openSelectedAudioDevices(latencyFrames(static_cast<float>(latency)));
}

void aLatency(const Change& c) {
    if (!settingsDialog()) return;
    // The buffer length is a parameter of the open, so a new latency opens both devices again. The
    // label then shows what the engine got, while the slider stays where it is.
    openSelectedAudioDevices(latencyFrames(static_cast<float>(c.v)));
    updateLatencyTextAndSlider(false);
}

template <int deck>
void routingOutDeck(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->outputRouteDeck(deck, c.v);
    audioRoutingChanged();
}

void routingOutSamplerMic(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->outputRouteSamplerMic(c.v);
    audioRoutingChanged();
}

void routingOutHeadphones(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->outputRouteHeadphones(c.v);
}

// Zones count from 0 while the keys start at 2: RoutingOutZone2 is zone 0 and RoutingOutZone5 is
// zone 3.
template <int zone>
void routingOutZone(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->outputRouteZone(zone, c.v);
}

template <int deck>
void routingInDeck(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->inputRouteDeck(deck, c.v);
}

void routingInMicrophone(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->inputRouteMic(c.v);
}

void showHints(const Change& c) {
    if (wxTheApp) wxToolTip::Enable(c.v != 0);
    if (ZUSettingsWindow* w = window()) w->setHintsShown(c.v != 0);
}

void disableCrossfaderAndVolumes(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->mixerSetEnableCrossfaderAndVolume(c.v == 0 ? 1 : 0);
}

void searchInMiddleOfWords(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->librarySetSearchInMiddleOfWords(c.v != 0);
}

void random(const Change& c) {
    switchButton("random", -1, c.v != 0);
}

void userInterface(const Change& c) {
    loadSkin(c.text.c_str());
}

void keyStepperSemitone(const Change& c) {
    labelFromTable(kIdKeyStepperLabel, c.v, 1, {"Full semitone", "Half semitone", "Quarter semitone"}, false);
}

void pitchRange(const Change& c) {
    // Each call reads PitchRange back from the store instead of taking c.v, so the store must hold
    // the new value before this handler runs.
    updatePitchRangeFromSettings(0);
    updatePitchRangeFromSettings(1);
    labelFromTable(kIdPitchRangeLabel, c.v, 1, {"4%", "8%", "16%", "24%", "32%", "50%"}, true);
    notify("pitchRange", c.v);
}

void cutoffFilter(const Change& c) {
    updateCutoffFilterModeForAllDecks();
    labelFromTable(kIdCutoffLabel, c.v, 1, {"LowPass", "LowPass && HighPass", "HighPass"}, true);
}

void crossfaderCurve(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->mixerSetCrossfaderCurve(c.v);
    // The mixer takes the curve with or without a dialog; the captions and the slider below are
    // set only when there is one. Up to 29 is soft, 30 to 70 normal, 71 and above hard.
    if (!settingsDialog()) return;
    const int text = c.v <= 29 ? txt_soft : c.v <= 70 ? txt_normal : txt_hard;
    const ZUString caption = getTextName(text);
    setLabel(kIdCrossfaderCurveLabel, caption);
    if (ZUSettingsWindow* w = window()) {
        w->setTextCaption("cf_curve_val", -1, caption);
        w->setSliderPos("cf_curve", -1, c.v);
    }
}

void samplerMode(const Change& c) {
    labelFromTable(kIdSamplerModeLabel, c.v, 0, {"Normal", "Stutter", "Instant"}, false);
}

template <int deck>
void keyLock(const Change& c) {
    if (ZUSettingsEngine* e = engine()) e->setKeyLock(deck, c.v != 0);
}

void videoEnabled(const Change& c) {
    ZUSettingsWindow* w = window();
    const ZUAppFlags* flags = getSettingsAppFlags();
    // A change that arrives before the application has finished loading leaves the video window as
    // it is.
    if (flags && flags->appCompletelyLoaded.load() && w && w->hasVideoWindow()) w->showVideoWindow(c.v != 0);
}

void linkVideoFolder(const Change& c) {
    if (ZUSettingsWindow* w = window()) w->refreshLinkVideoFiles(ZUString(c.text.c_str()));
}

void singersBackground(const Change& c) {
    // Only a change made in the dialog rebuilds the singers list. The background chooser relies on
    // this by setting its text field in a way that counts as such a change.
    if (!c.fromDialog) return;
    if (ZUSettingsWindow* w = window()) w->refreshKaraokeSingersList();
}

void disablePulselocker(const Change& c) {
    // Removing the plugin works at once, but bringing it back needs a restart. The message is kept
    // to changes made in the dialog, so that replayed or scripted values open no box.
    if (c.v != 0) {
        if (ZUSettingsWindow* w = window()) w->browserRemovePlugin(2);
    } else if (c.fromDialog) {
        showMessageDialog(ZUString("You must restart the app before this setting will take effect"), ZUString(""));
    }
}

void limiter(const Change& c) {
    switchButton("limiter", -1, c.v != 0);
    if (ZUSettingsEngine* e = engine()) e->outputSetLimiter(c.v != 0);
}

void useSlipModeForLoops(const Change& c) {
    ZUSettingsEngine* e = engine();
    for (int deck = 0; deck < 2; ++deck) {
        if (e) e->deckSetLoopMode(deck, c.v != 0 ? 1 : 0);
        switchButton("deck_loop_mode", deck, c.v != 0);
        // The mode is one setting for both decks, so controllers are told once, not per deck.
        if (deck == 0) notify("loopMode", c.v);
    }
}

void detectMusicalKey(const Change& c) {
    ZUSettingsEngine* e = engine();
    if (!e) return;
    for (int deck = 0; deck < 2; ++deck)
        if (e->deckExists(deck)) e->deckSetDetectMusicalKey(deck, c.v != 0);
    e->batchSetDetectMusicalKey(c.v != 0);
}

void useSteadyBpmDetection(const Change& c) {
    forDecks([](ZUSettingsEngine* e, int deck, int v) { e->deckSetSteadyBpmDetection(deck, v != 0); }, c.v);
}

void useAutoCueing(const Change& c) {
    forDecks([](ZUSettingsEngine* e, int deck, int v) { e->deckSetAutoCueEnabled(deck, v != 0); }, c.v);
}

void useSoftAutoCueDetection(const Change& c) {
    forDecks(
        [](ZUSettingsEngine* e, int deck, int v) {
            // The switch and both numbers travel in one call, so turning the option off also puts
            // back the -10 and -12 pair.
            if (v != 0)
                e->deckSetAutoCueDetectParams(deck, true, -48.0f, -48.0f);
            else
                e->deckSetAutoCueDetectParams(deck, false, -10.0f, -12.0f);
        },
        c.v);
}

void fontAdjust(const Change& c) {
    if (ZUSettingsWindow* w = window()) {
        w->setTrackTableFontStep("playlist", c.v);
        w->setTrackTableFontStep("sidelist", c.v);
    }
}

template <bool sideList>
void displayMode(const Change& c) {
    if (ZUSettingsWindow* w = window()) w->setTrackTableDisplayMode(sideList ? "sidelist" : "playlist", c.v);
}

template <int branch>
void browserExpanded(const Change& c) {
    if (ZUSettingsWindow* w = window()) w->browserExpandSpecialNode(branch, c.v != 0);
}

using Handler = void (*)(const Change&);

// Built on first use. The string_view keys point at literals, which live as long as the program; a
// key taken from a temporary string would dangle. A key with no entry, such as RememberHistory, is
// mirrored in the dialog but starts no action here.
const std::unordered_map<std::string_view, Handler>& handlers() {
    static const std::unordered_map<std::string_view, Handler> table = {
        {"AutoMixOn", autoMixOn},
        {"AutoMixFadeTime", autoMixFadeTime},
        {"AutoMixLimitTrack", autoMixLimitTrack},
        {"AudioDevice", audioDevice},
        {"AudioDevice2", audioDevice2},
        {"ALatency", aLatency},
        {"RoutingOutDeckA", routingOutDeck<0>},
        {"RoutingOutDeckB", routingOutDeck<1>},
        {"RoutingOutDeckC", routingOutDeck<2>},
        {"RoutingOutDeckD", routingOutDeck<3>},
        {"RoutingOutSamplerMic", routingOutSamplerMic},
        {"RoutingOutHeadphones", routingOutHeadphones},
        {"RoutingOutZone2", routingOutZone<0>},
        {"RoutingOutZone3", routingOutZone<1>},
        {"RoutingOutZone4", routingOutZone<2>},
        {"RoutingOutZone5", routingOutZone<3>},
        {"RoutingInDeckA", routingInDeck<0>},
        {"RoutingInDeckB", routingInDeck<1>},
        {"RoutingInDeckC", routingInDeck<2>},
        {"RoutingInDeckD", routingInDeck<3>},
        {"RoutingInMicrophone", routingInMicrophone},
        {"ShowHints", showHints},
        {"DisableCrossfaderAndVolumes", disableCrossfaderAndVolumes},
        {"SearchInMiddleOfWords", searchInMiddleOfWords},
        {"Random", random},
        {"UserInterface", userInterface},
        {"KeyStepperSemitone", keyStepperSemitone},
        {"PitchRange", pitchRange},
        {"CutoffFilter", cutoffFilter},
        {"CrossfaderCurve", crossfaderCurve},
        {"SamplerMode", samplerMode},
        {"KeyLockA", keyLock<0>},
        {"KeyLockB", keyLock<1>},
        {"VideoEnabled", videoEnabled},
        {"LinkVideoFolder", linkVideoFolder},
        {"KSRBackgroundEnabled", singersBackground},
        {"KSRBackgroundFile", singersBackground},
        {"DisablePulselocker", disablePulselocker},
        {"Limiter", limiter},
        {"UseSlipModeForLoops", useSlipModeForLoops},
        {"DetectMusicalKey", detectMusicalKey},
        {"UseSteadyBpmDetection", useSteadyBpmDetection},
        {"UseAutoCueing", useAutoCueing},
        {"UseSoftAutoCueDetection", useSoftAutoCueDetection},
        {"UserInterfaceFontAdjust", fontAdjust},
        {"UserInterfaceDisplayModeCurrentList", displayMode<false>},
        {"UserInterfaceDisplayModeSideList", displayMode<true>},
        {"BrowserExpandedUserLists", browserExpanded<0>},
        {"BrowserExpandediTunes", browserExpanded<1>},
        {"BrowserExpandedFavorites", browserExpanded<2>},
        {"BrowserExpandedExplorer", browserExpanded<3>},
        {"BrowserExpandedPulselocker", browserExpanded<4>},
    };
    return table;
}

// A change made in the dialog is not mirrored, since the control already shows it. AudioDevice
// shows why the order matters: its handler opens whichever row the list has selected, so with the
// steps swapped it would open the previous device.
void apply(const Change& c) {
    // Mirrored first, so the handlers that read a dialog control see the new value.
    if (settingsDialog() && !c.fromDialog) settingsDialog()->preferenceHasChanged(c.key.c_str());
    auto found = handlers().find(c.key);
    if (found != handlers().end()) found->second(c);
}

}  // namespace

// Takes a change from the store. Only the integer and the text are kept; the type and the float
// are not used. A null text becomes an empty string, because std::string cannot be built from
// null.
void preferenceChanged(void*, const char* key, ZUPreferenceType, int intValue, float, const char* text, bool fromDialog,
                       bool isReplay) {
    if (!key) return;
    Change change{key, intValue, text ? text : "", fromDialog, isReplay};
    // Dialog controls and the audio device belong to the main thread: a key set elsewhere
    // (a controller script on the render thread) is applied there.
    if (!wxThread::IsMain() && wxTheApp) {
        // The lambda copies the change, as the key and text pointers may be gone when it runs. The
        // call returns before the change is applied, so a script cannot count on its effect right
        // away. Without wxTheApp there is no queue, and the change is applied on the calling
        // thread.
        wxTheApp->CallAfter([change] { apply(change); });
        return;
    }
    apply(change);
}

// Takes 44.1 frames per millisecond and rounds down to a multiple of 32: 27 ms gives 1191, then 37
// * 32 = 1184. The lowest setting, 1 ms, gives 44 and then 32; a time that comes to fewer than 32
// frames becomes 0.
int latencyFrames(float milliseconds) {
    const long frames = std::lround(milliseconds * 44.1);
    return static_cast<int>(frames / 32 * 32);
}

void updatePitchRangeFromSettings(int deck) {
    ZUSettingsWindow* w = window();
    if (!w) return;
    static constexpr int kRanges[] = {400, 800, 1600, 2400, 3200, 5000};
    int setting = 0;
    const bool found = settingsStore() && settingsStore()->getValue("PitchRange", setting);
    // The steps are hundredths of a percent, in the order of the labels in pitchRange: setting 3
    // gives 1600, labelled "16%". A missing or out-of-range setting also gets 1600, and the test
    // keeps the index inside the array.
    const int range = found && setting >= 1 && setting <= 6 ? kRanges[setting - 1] : 1600;
    w->setSliderRange("deck_pitch", deck, -range, range);
}

void updateCutoffFilterModeForAllDecks() {
    ZUSettingsWindow* w = window();
    if (!w) return;
    // The sliders go to 0 before the range changes, because 0 lies in each of the possible ranges,
    // while an old position such as -40 would fall outside that of mode 3.
    for (int deck = 0; deck < 2; ++deck)
        w->setSliderPos("deck_cutoff_filter", deck, 0);
    int mode = 0;
    if (settingsStore()) settingsStore()->getValue("CutoffFilter", mode);
    // Mode 1 gives -64 to 0, mode 3 gives 0 to 63, and any other value, including the 0 left when
    // nothing is stored, gives the full -64 to 63.
    const int minimum = mode == 3 ? 0 : -64;
    const int maximum = mode == 1 ? 0 : 63;
    for (int deck = 0; deck < 2; ++deck)
        w->setSliderRange("deck_cutoff_filter", deck, minimum, maximum);
}

// ---- buttons and lists of the dialog

namespace {

void setFieldNotifying(int id, const wxString& text) {
    // A notifying set: the dialog stores the key as a change made in the dialog.
    if (auto* field = dynamic_cast<wxTextCtrl*>(settings_dialog::control(id))) field->SetValue(text);
}

wxWindow* chooserParent() {
    ZUSettingsWindow* w = window();
    return w && w->window() ? w->window() : settingsDialog();
}

void chooseVideosFolder() {
    wxDirDialog chooser(chooserParent(), getTextName(txt_addfolder_title).toWx(), wxEmptyString,
                        wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    // Only the field is set here; its notification stores the key, which leads on to the key's
    // handler. Cancelling changes nothing.
    if (chooser.ShowModal() == wxID_OK) setFieldNotifying(kIdVideoFolder, chooser.GetPath());
}

void chooseSingersBackground() {
    const wxString wildcard =
        getTextName(txt_all_supported_files).toWx() +
        "|*.jpg;*.jpeg;*.png;*.mp4;*.mpg;*.m4v;*.avi;*.asf;*.wmv;*.m2v;*.mkv;*.flv;*.mpeg;*.divx;*.mov";
    // Opens where the background chosen last is.
    wxString folder;
    if (auto* field = dynamic_cast<wxTextCtrl*>(settings_dialog::control(kIdSingersBackgroundFile)))
        folder = wxFileName(field->GetValue()).GetPath();
    wxFileDialog chooser(chooserParent(), getTextName(txt_addfile_title).toWx(), folder, wxEmptyString, wildcard,
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK) return;
    // Switched on before the path is set, so that the background is already enabled when the
    // field's notification refreshes the singers list.
    if (settingsStore()) settingsStore()->setValue("KSRBackgroundEnabled", 1, 0, false, false);
    setFieldNotifying(kIdSingersBackgroundFile, chooser.GetPath());
}

}  // namespace

void preferenceGuiControlChanged(void*, int controlId) {
    switch (controlId) {
        case kIdControllerList:
            // The rows are for reading only, so whatever the user selects is cleared again at
            // once.
            if (auto* list = dynamic_cast<wxListBox*>(settings_dialog::control(kIdControllerList)))
                for (unsigned i = 0; i < list->GetCount(); ++i)
                    list->Deselect(static_cast<int>(i));
            break;
        case kIdChooseVideoFolder:
            if (settingsDialog()) chooseVideosFolder();
            break;
        case kIdChooseSingersBackground:
            if (settingsDialog()) chooseSingersBackground();
            break;
        case kIdEditVideoOverlays:
            if (ZUSettingsWindow* w = window()) w->showVideoOverlaysDialog();
            break;
        default:
            break;
    }
}
