// The device-related lists of the preferences dialog and opening the chosen device.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "output/audiodevice/CCAoutput.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsDialogAccess.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/slider.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using settings_dialog::comboBox;
using settings_dialog::selection;
using settings_dialog::setLabel;

// The last device that opened, offered again when another one fails.
std::string gLastWorkingDevice;

// The row number is what TimecodeType stores (bound by index, range 0 to 7), so these eight
// entries must keep their order: moving one would turn a saved setting into another engine.
const char* const kTimecodeEngines[] = {
    "Quorbel native",
    "MsPinky(tm)/Torq(tm) vinyl",
    "MsPinky(tm)/Torq(tm) CD (gen.5)",
    "MsPinky(tm) Vinyl (gen.1)",
    "MsPinky(tm) Vinyl (gen.2)",
    "MsPinky(tm) Vinyl (gen.3)",
    "MsPinky(tm) Vinyl (gen.4)",
    "MsPinky(tm)/ZOLA(tm) Quiver vinyl",
};

// The routing keys in the order they are stored after a device change.
const char* const kRoutingKeys[] = {
    "RoutingOutDeckA",      "RoutingOutDeckB", "RoutingOutDeckC", "RoutingOutDeckD", "RoutingOutSamplerMic",
    "RoutingOutHeadphones", "RoutingOutZone2", "RoutingOutZone3", "RoutingOutZone4", "RoutingOutZone5",
    "RoutingInDeckA",       "RoutingInDeckB",  "RoutingInDeckC",  "RoutingInDeckD",  "RoutingInMicrophone",
};
// deriveRouting fills an array of this length by fixed positions, so a key inserted in the middle
// of the list would shift what positions 5 or 10 to 14 mean there.
constexpr int kRoutingKeyCount = static_cast<int>(std::size(kRoutingKeys));

std::string deviceName(int index) {
    char name[256];
    return getAudioDeviceNameFromIndex(index, name) ? std::string(name) : std::string();
}

// The row number is the routing value: 0 is "none", then come the stereo pairs, then the single
// channels. With 4 channels, rows 1 and 2 are "1 + 2" and "3 + 4", and rows 3 to 6 are channels 1
// to 4 alone. deriveRouting counts on this order.
void fillRoutingLists(const int* ids, int count, int channels) {
    for (int i = 0; i < count; ++i) {
        wxComboBox* list = comboBox(ids[i]);
        if (!list) continue;
        list->Clear();
        list->Append("none");
        // The device layer names no channels, so the name parts stay blank.
        if (channels > 1)
            for (int k = 0; k < channels / 2; ++k)
                list->Append(wxString::Format("%d + %d  %s %s", 2 * k + 1, 2 * k + 2, "", ""));
        for (int n = 1; n <= channels; ++n)
            list->Append(wxString::Format("%d (mono) %s", n, ""));
    }
}

// Routing values that suit a device with o outputs and i inputs (none for d < 1).
void deriveRouting(int d, int values[kRoutingKeyCount]) {
    std::fill(values, values + kRoutingKeyCount, 0);
    if (d < 1) return;
    const int o = getAudioDeviceOutputChannels(d - 1);
    const int i = getAudioDeviceInputChannels(d - 1);
    for (int k : {0, 1, 2, 3, 4, 6, 7, 8, 9})
        values[k] = o > 1 ? 1 : 0;
    // Headphones get the second pair, "3 + 4", and stay at "none" when the device has fewer than 4
    // outputs.
    values[5] = o > 3 ? 2 : 0;
    if (i == 1) {
        values[14] = 1;
    } else if (i >= 2) {
        // Decks take successive input pairs. With 2 inputs decks A and B share pair 1 while C and
        // D get none; with 8 inputs the four decks get 1, 2, 3 and 4.
        values[10] = 1;
        values[11] = i > 3 ? 2 : 1;
        values[12] = i > 5 ? 3 : 0;
        values[13] = i > 7 ? 4 : 0;
        // The microphone takes channel 1 alone, the first row after the pairs: 2 inputs make one
        // pair, so row 2; 8 inputs make four, so row 5.
        values[14] = i / 2 + 1;
    }
}

int nullDeviceIndex() {
    for (int n = 0; n < getAudioDeviceTotal(0, 0); ++n)
        if (const TCAdevice* entry = getAudioDeviceEntry(n); entry && entry->kind == kCAdeviceNull) return n;
    return -1;
}

// Says in the dialog that the device did not open; empty when it did.
void showDeviceStatus(const std::string& failed) {
    if (failed.empty()) {
        setLabel(kIdAudioDeviceStatus, ZUString(""));
        if (wxWindow* status = settings_dialog::control(kIdAudioDeviceStatus)) status->GetParent()->Layout();
        return;
    }
    std::string text = "The audio device \"" + failed + "\" cannot be opened: no sound is played.";
    if (!gLastWorkingDevice.empty() && gLastWorkingDevice != failed)
        text += "\nChoose \"" + gLastWorkingDevice + "\" to go back to the device that worked.";
    setLabel(kIdAudioDeviceStatus, ZUString(text.c_str()));
    if (wxWindow* status = settings_dialog::control(kIdAudioDeviceStatus)) status->GetParent()->Layout();
}

}  // namespace

// Opens the devices selected in lists 10002 and 10032 with this buffer. A device that
// cannot be opened leaves the null device running (where the scan has one), and the
// dialog says so.
void openSelectedAudioDevices(int bufferFrames) {
    ZUSettingsEngine* engine = getSettingsEngine();
    if (!engine || !engine->hasOutput()) return;
    // Row 0 is "no audio", hence the - 1 below: row 1 is device 0, and row 0 becomes -1, no
    // device.
    const int d = selection(kIdAudioDevice);
    const int e = selection(kIdAudioDevice2);
    ZUSettingsWindow* window = getSettingsWindow();
    void* handle = window ? window->nativeHandle() : nullptr;
    engine->outputUpdateDevices(d - 1, e - 1, bufferFrames, handle, 0);
    if (d < 1) {
        showDeviceStatus("");
        return;
    }
    const std::string chosen = deviceName(d - 1);
    if (engine->outputIsOpen()) {
        gLastWorkingDevice = chosen;
        showDeviceStatus("");
        return;
    }
    ZULOG("error: cannot open the audio device '%s'", chosen.c_str());
    const int fallback = nullDeviceIndex();
    // If the null device is the one that failed, it is not tried again. The fallback drops the
    // second device, and the message still names the device that was chosen.
    if (fallback >= 0 && fallback != d - 1) engine->outputUpdateDevices(fallback, -1, bufferFrames, handle, 0);
    showDeviceStatus(chosen);
}

// Order matters here: the routing lists are refilled for the new channel counts, the device is
// opened, and only then is the latency display updated, because it shows the buffer the engine
// really has.
void changeAudioDevice(bool isReplay) {
    wxComboBox* devices = comboBox(kIdAudioDevice);
    populateComboBox_AudioDevice_Routings(devices);
    const int d = selection(kIdAudioDevice);
    int values[kRoutingKeyCount];
    deriveRouting(d, values);
    int latency = 0;
    if (settingsStore()) settingsStore()->getValue("ALatency", latency);
    openSelectedAudioDevices(latencyFrames(static_cast<float>(latency)));
    // Skipped on a replay, which brings back saved settings: storing the derived routing then
    // would overwrite the routing the user had saved.
    if (!isReplay && settingsStore())
        for (int k = 0; k < kRoutingKeyCount; ++k)
            settingsStore()->setValue(kRoutingKeys[k], values[k], 0, false, false);
    if (wxWindow* asio = settings_dialog::control(kIdAsioPanel)) asio->Hide();
    if (wxWindow* slider = settings_dialog::control(kIdLatencySlider)) slider->Enable();
    updateLatencyTextAndSlider(true);
}

// Device n lands in row n + 1, after "no audio". Code that turns a selection into a device index
// subtracts 1 for this reason.
void populateComboBox_AudioDevice(wxComboBox* list, int) {
    if (!list) return;
    list->Clear();
    list->Append(getTextName(txt_no_audio).toWx());
    for (int n = 0; n < getAudioDeviceTotal(0, 0); ++n)
        list->Append(wxString::FromUTF8(deviceName(n)));
}

// The buffer must have room for 4096 bytes, the limit given to snprintf. With no devices in the
// scan the output name is empty; for input the result is the "no audio" text.
void getDefaultAudioDevice(bool isOutput, char* out) {
    if (!out) return;
    out[0] = 0;
    std::string name;
    if (isOutput) {
        if (getAudioDeviceTotal(0, 0) > 0) name = deviceName(getDefaultAudioDeviceIndex(true));
    } else {
        name = getTextName(txt_no_audio).toStdString();
    }
    std::snprintf(out, 4096, "%s", name.c_str());
}

void populateComboBox_AudioDevice_Routings(wxComboBox* deviceList) {
    // A null list, "no audio" and no selection all give a negative d, which leaves "none" as the
    // only row of the routing lists.
    const int d = deviceList ? deviceList->GetSelection() - 1 : -1;
    const int outputs = d >= 0 ? getAudioDeviceOutputChannels(d) : 0;
    const int inputs = d >= 0 ? getAudioDeviceInputChannels(d) : 0;
    fillRoutingLists(kOutputRoutingListIds, static_cast<int>(std::size(kOutputRoutingListIds)), outputs);
    fillRoutingLists(kInputRoutingListIds, static_cast<int>(std::size(kInputRoutingListIds)), inputs);
}

void updateLatencyTextAndSlider(bool moveSlider) {
    auto* slider = dynamic_cast<wxSlider*>(settings_dialog::control(kIdLatencySlider));
    if (!slider || !settings_dialog::control(kIdLatencyLabel)) return;
    ZUSettingsEngine* engine = getSettingsEngine();
    // Shows the engine's buffer, not the requested time. A 27 ms request becomes 1184 frames in
    // latencyFrames; if the engine keeps that, the text reads "26.8 ms" and the slider goes to 27.
    const int frames = engine ? engine->outputLatency() : 0;
    const float ms = static_cast<float>(frames) / 44.1f;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    setLabel(kIdLatencyLabel, ZUString(text));
    if (moveSlider) slider->SetValue(static_cast<int>(std::lround(ms)));
}

void audioRoutingChanged() {
    ZUSettingsEngine* engine = getSettingsEngine();
    if (!engine || !engine->hasOutput()) return;
    setLabel(kIdMasterFxNote,
             ZUString(engine->outputIsFullyInternalMixer() ? "Current audio settings: master FX can be used"
                                                           : "Current audio settings: master FX can NOT be used"));
}

void populateComboBox_TimecodeType(wxComboBox* list) {
    if (!list) return;
    list->Clear();
    for (const char* name : kTimecodeEngines)
        list->Append(name);
}

void populateComboBox_MidiSelection(wxListBox* list) {
    if (!list) return;
    list->Clear();
    ZUSettingsControllers* controllers = getSettingsControllers();
    if (!controllers) return;
    for (int i = 0; i < controllers->midiInputCount(); ++i) {
        wxString line = controllers->midiInputName(i).toWx() + "  |  MIDI";
        if (controllers->midiInputHasScript(i)) line += ", using script";
        list->Append(line);
    }
    for (int j = 0; j < controllers->hidControllerCount(); ++j)
        if (controllers->hidControllerHasScript(j))
            list->Append(controllers->hidControllerName(j).toWx() + "  |  HID, using script");
}

std::vector<std::string> splitByString(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Empty pieces between separators are dropped, but the last piece is kept even when empty:
    // with "|||", "A||||||B" gives A and B, and "A|||" gives A and an empty string. An empty
    // separator returns the whole text as one piece.
    for (size_t at; !separator.empty() && (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        if (at > start) pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

bool strHasEnding(const std::string& text, const std::string& ending) {
    // The sizes are compared first because the unsigned subtraction would wrap around for an
    // ending longer than the text.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool tryToSetAudioDevice(const ZUString& names) {
    // Called by scripts on the render thread: the entries of list 10002 are taken from
    // where the list got them, not from the toolkit's control.
    if (!settingsStore() || !settingsDialog()) return false;
    int allowed = 1;
    if (settingsStore()->getValue("ControllersConfigAudio", allowed) && allowed == 0) return false;
    std::vector<std::string> devices = {getTextName(txt_no_audio).toStdString()};
    for (int n = 0; n < getAudioDeviceTotal(0, 0); ++n)
        devices.push_back(deviceName(n));
    // Candidates are tried in the order given, so the first that matches any device wins.
    // "USB***|||Null" takes the first entry containing "USB" and looks for one named exactly
    // "Null" only if there is none.
    for (const std::string& candidate : splitByString(names.toStdString(), "|||")) {
        const bool partial = strHasEnding(candidate, "***");
        const std::string stem = partial ? candidate.substr(0, candidate.size() - 3) : candidate;
        for (const std::string& entry : devices) {
            if ((partial && entry.find(stem) != std::string::npos) || entry == candidate) {
                // The full entry is stored, not the pattern, since the dialog's list is bound by
                // text. True means only that a name was stored; opening the device is left to the
                // key's change handler.
                settingsStore()->setValue("AudioDevice", entry.c_str(), 0, false, false);
                return true;
            }
        }
    }
    return false;
}
