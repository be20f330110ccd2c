/*
 * Checks the audio page of the settings dialog by writing the "AudioDevice" key and others to the
 * settings store and reading back what follows: the routing lists, the stored routing keys, the
 * labels and the calls recorded by a fake engine. The devices on offer are made up here from a
 * name and channel counts, and have to be added before build() puts the dialog together. Most
 * cases run against the fixture's fake engine; the last one links a real output over the ALSA path
 * instead. Tests that install links of their own put the fixture's links back, since their own are
 * local objects.
 */
#include "PumpedDevice.h"
#include "SettingsTestSupport.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "signal/dspcore/ZULiveInputBuffer.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettingsDialogAccess.h"

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/stattext.h>

namespace dravik::test {
namespace {

using settings_dialog::comboBox;
using Strings = std::vector<std::string>;

// Takes outputs before inputs, so "one in" below is pumped(name, 2, 1): two outputs and one input.
TCAdevice pumped(const char* name, int outputs, int inputs) {
    return dravik::test::pumpedDevice(name, nullptr, outputs, inputs, 512);
}

// The descriptor keeps both pointers as given, with const cast away, so the strings must outlive
// it. Literals do; a name built at run time needs a variable that stays in scope.
TCAdevice alsa(const char* name, const char* pcm, int outputs, int inputs) {
    TCAdevice d;
    d.kind = kCAdeviceAlsa;
    d.name = const_cast<char*>(name);
    d.pcmName = const_cast<char*>(pcm);
    d.outputChannels = outputs;  // for PCMs without a real channel limit
    d.inputChannels = inputs;
    return d;
}

// Gives an empty vector when there is no combo box with this id. The lists compared here have at
// least "none", so a missing control fails the comparison instead of passing as an empty list.
Strings entries(int id) {
    Strings all;
    if (wxComboBox* list = comboBox(id))
        for (unsigned i = 0; i < list->GetCount(); ++i)
            all.push_back(list->GetString(i).ToStdString());
    return all;
}

std::string labelText(int id) {
    auto* text = dynamic_cast<wxStaticText*>(settings_dialog::control(id));
    return text ? text->GetLabelText().ToStdString() : "<none>";
}

// Offers five devices whose channel counts cover the cases of the routing rules: no input, a
// single input, an odd number of outputs, and enough channels for several stereo pairs. It doesn't
// build the dialog, so a test can still add devices or replace the links before calling build().
class Audio : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A skip or a fatal failure inside the base SetUp() leaves only that function, so it must
        // be asked for here before going on with a half-made fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        addExtraAudioDevice(pumped("two by two", 2, 2));
        addExtraAudioDevice(pumped("three out", 3, 0));
        addExtraAudioDevice(pumped("one in", 2, 1));
        addExtraAudioDevice(pumped("eight", 8, 8));
        addExtraAudioDevice(pumped("six", 6, 6));
    }
    int routing(const char* key) { return intValue(key); }
};

// The routing lists follow the chosen device's channels: "none", the stereo pairs, then
// each channel alone.
TEST_F(Audio, RoutingListsFollowTheDevice) {
    // Has to come before build(). Its two outputs and four inputs show that the output and input
    // lists are sized separately.
    addExtraAudioDevice(alsa("alsa null", "null", 2, 4));
    build();
    const struct {
        const char* device;
        Strings outputs;
        Strings inputs;
    } cases[] = {
        {"two by two", {"none", "1 + 2   ", "1 (mono) ", "2 (mono) "}, {"none", "1 + 2   ", "1 (mono) ", "2 (mono) "}},
        {"three out", {"none", "1 + 2   ", "1 (mono) ", "2 (mono) ", "3 (mono) "}, {"none"}},
        {"one in", {"none", "1 + 2   ", "1 (mono) ", "2 (mono) "}, {"none", "1 (mono) "}},
        {"alsa null",
         {"none", "1 + 2   ", "1 (mono) ", "2 (mono) "},
         {"none", "1 + 2   ", "3 + 4   ", "1 (mono) ", "2 (mono) ", "3 (mono) ", "4 (mono) "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        settingsStore()->setValue("AudioDevice", c.device, 0, false, false);
        // One expected list serves every output id: the entries depend on the device alone, not on
        // the deck or bus that the list routes. The same goes for the inputs below.
        for (int id : kOutputRoutingListIds)
            EXPECT_EQ(entries(id), c.outputs) << id;
        for (int id : kInputRoutingListIds)
            EXPECT_EQ(entries(id), c.inputs) << id;
    }
    // No device: only "none", and every routing key 0.
    settingsStore()->setValue("AudioDevice", "no such device", 0, false, false);
    EXPECT_EQ(entries(10008), Strings{"none"});
    EXPECT_EQ(comboBox(kIdAudioDevice)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(routing("RoutingOutDeckA"), 0);
    EXPECT_EQ(routing("RoutingInMicrophone"), 0);
    // 1184 is the buffer size for the default "ALatency" of 27 ms: 27 x 44.1 is 1191 when rounded,
    // and 37 x 32 = 1184 is the multiple of 32 below it.
    EXPECT_TRUE(engine.has("devices -2 -1 1184 0"));
}

// A new device re-derives all fifteen routing keys from its channel counts.
TEST_F(Audio, ChoosingADeviceDerivesItsRouting) {
    // The expected numbers are positions in the routing list: 0 is "none", then come the stereo
    // pairs, then the single channels. "six" has three input pairs, so decks A to C get 1, 2 and
    // 3, deck D gets 0, and the microphone gets 4, the first mono entry. "two by two" has one
    // pair, which decks A and B share, and its first mono entry is 2. Headphones get the second
    // output pair where there is one, otherwise 0.
    build();
    const struct {
        const char* device;
        int outA, headphones, inA, inB, inC, inD, mic;
    } cases[] = {
        {"two by two", 1, 0, 1, 1, 0, 0, 2}, {"three out", 1, 0, 0, 0, 0, 0, 0}, {"one in", 1, 0, 0, 0, 0, 0, 1},
        {"six", 1, 2, 1, 2, 3, 0, 4},        {"eight", 1, 2, 1, 2, 3, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // Without this, a call recorded for the device before could satisfy the has() checks
        // below.
        engine.calls.clear();
        settingsStore()->setValue("AudioDevice", c.device, 0, false, false);
        EXPECT_EQ(routing("RoutingOutDeckA"), c.outA);
        // The zone keys have no list in the dialog, yet they are derived along with the rest and
        // follow deck A's output.
        EXPECT_EQ(routing("RoutingOutZone4"), c.outA);
        EXPECT_EQ(routing("RoutingOutHeadphones"), c.headphones);
        EXPECT_EQ(routing("RoutingInDeckA"), c.inA);
        EXPECT_EQ(routing("RoutingInDeckB"), c.inB);
        EXPECT_EQ(routing("RoutingInDeckC"), c.inC);
        EXPECT_EQ(routing("RoutingInDeckD"), c.inD);
        EXPECT_EQ(routing("RoutingInMicrophone"), c.mic);
        // Each stored value went through the callback: its list shows it and its route is set.
        EXPECT_EQ(comboBox(10028)->GetSelection(), c.mic);
        EXPECT_TRUE(engine.has(join("inMic %d", c.mic)));
        EXPECT_TRUE(engine.has(join("outHeadphones %d", c.headphones)));
    }
}

// Candidates are separated by "|||" and tried from left to right. One ending in "***" matches a
// device whose name begins with the text before it.
TEST_F(Audio, ScriptsChooseTheDeviceByCandidateNames) {
    build();
    const struct {
        const char* names;
        bool found;
        const char* device;
    } cases[] = {
        {"three***|||two by two", true, "three out"},  // the stem is tried before the next candidate
        {"missing|||two by two", true, "two by two"},
        {"two by***", true, "two by two"},
        {"TWO BY TWO", false, nullptr},  // whole names match exactly
        {"missing|||other***", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        // Starting each case from "six" makes a failed search visible: the key must still say
        // "six" afterwards.
        settingsStore()->setValue("AudioDevice", "six", 0, false, false);
        EXPECT_EQ(tryToSetAudioDevice(ZUString(c.names)), c.found);
        EXPECT_EQ(textValue("AudioDevice"), c.found ? c.device : "six");
    }
    // From a script on another thread: the list and the device follow on the main thread.
    std::thread script([] { EXPECT_TRUE(tryToSetAudioDevice(ZUString("one***"))); });
    script.join();
    // The script thread has finished and was told the device was found, but the list on the main
    // thread still shows the old one. The change waits in the event queue until
    // ProcessPendingEvents() runs it.
    EXPECT_EQ(comboBox(kIdAudioDevice)->GetStringSelection(), "six");
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(comboBox(kIdAudioDevice)->GetStringSelection(), "one in");
    EXPECT_EQ(routing("RoutingInMicrophone"), 1);

    // With this key at 0 a script may not choose the device: the call returns false even for a
    // name that exists, and "one in" stays.
    settingsStore()->setValue("ControllersConfigAudio", 0, 0, false, false);
    EXPECT_FALSE(tryToSetAudioDevice(ZUString("two by two")));
    EXPECT_EQ(textValue("AudioDevice"), "one in");
}

// The label shows the latency the engine reports, not the one asked for. 1024 frames / 44.1 is
// 23.2 ms, and choosing a device also moves the slider to the whole number, 23. The fake's value
// must be set before the key is written, because it is read while the change is applied.
TEST_F(Audio, LatencyLabelAndMasterEffectsNote) {
    build();
    engine.latency = 1024;
    settingsStore()->setValue("AudioDevice", "two by two", 0, false, false);
    EXPECT_EQ(labelText(kIdLatencyLabel), "23.2 ms");
    EXPECT_EQ(dynamic_cast<wxSlider*>(settings_dialog::control(kIdLatencySlider))->GetValue(), 23);
    // A latency change asks for the new buffer and moves no slider.
    engine.latency = 441;
    settingsStore()->setValue("ALatency", 50, 0, false, false);
    // 50 ms x 44.1 is 2205 frames, and 68 x 32 = 2176 is the multiple of 32 below it. The label
    // then shows 441 / 44.1 = 10.0 ms, while the slider keeps the 50 that was asked for.
    EXPECT_EQ(engine.lastBuffer, 2176);
    EXPECT_EQ(labelText(kIdLatencyLabel), "10.0 ms");
    EXPECT_EQ(dynamic_cast<wxSlider*>(settings_dialog::control(kIdLatencySlider))->GetValue(), 50);

    // Changing the fake alone updates nothing. The note is worked out again when an output routing
    // key is written, so each half of this check sets the flag first and then writes such a key.
    engine.internalMixer = true;
    settingsStore()->setValue("RoutingOutDeckA", 1, 0, false, false);
    EXPECT_EQ(labelText(kIdMasterFxNote), "Current audio settings: master FX can be used");
    engine.internalMixer = false;
    settingsStore()->setValue("RoutingOutSamplerMic", 2, 0, false, false);
    EXPECT_EQ(labelText(kIdMasterFxNote), "Current audio settings: master FX can NOT be used");
}

// In both groups index 0 has a script and index 1 has none. "Pads" is still listed without one,
// being a MIDI input, while "Bare" is left out, being a HID controller.
TEST_F(Audio, ControllerListShowsMidiInputsAndHidControllersWithScripts) {
    struct Controllers : ZUSettingsControllers {
        int midiInputCount() override { return 2; }
        ZUString midiInputName(int i) override { return ZUString(i ? "Pads" : "Decks"); }
        bool midiInputHasScript(int i) override { return i == 0; }
        int hidControllerCount() override { return 2; }
        ZUString hidControllerName(int i) override { return ZUString(i ? "Bare" : "Mixer"); }
        bool hidControllerHasScript(int i) override { return i == 0; }
    } listed;
    // The list is filled while the dialog is built, so these controllers must be installed before
    // build(). They can be taken out right after it, and should be, as "listed" lives only as long
    // as this test.
    installLinks(&engine, &listed);
    build();
    installLinks(&engine, &controllers);
    auto* list = dynamic_cast<wxListBox*>(settings_dialog::control(kIdControllerList));
    ASSERT_NE(list, nullptr);
    Strings lines;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        lines.push_back(list->GetString(i).ToStdString());
    // The extra parentheses are needed because the macro would otherwise split the braced list at
    // its commas.
    EXPECT_EQ(lines, (Strings{"Decks  |  MIDI, using script", "Pads  |  MIDI", "Mixer  |  HID, using script"}));
}

// The real output over the ALSA path: a device that cannot be opened leaves the null
// device playing, the dialog says so and names the device that worked before.
TEST_F(Audio, ADeviceThatCannotOpenLeavesTheNullDeviceRunning) {
    // Kept in a named variable because the device descriptor stores the c_str() pointer. ALSA's
    // file plugin writes the samples to this path, so the device can be opened without a sound
    // card.
    const std::string pcm = "file:'" + dir.file("played.raw") + "',raw";
    addExtraAudioDevice(alsa("alsa file", pcm.c_str(), 2, 0));
    // Listed by the scan, but nothing answers when it is opened (as a device unplugged).
    addExtraAudioDevice(pumped("vanishing", 2, 0));

    // The output holds the mixer's address and the link refers to the objects, so they are
    // declared in this order and destroyed in the reverse one.
    CZUMixer mixer(4410);
    ZUAudioMultiOutput output(&mixer, nullptr, nullptr, nullptr);
    ZUEngineObjects objects;
    objects.audioOutput = &output;
    // The settings' real engine link over this output alone.
    struct Link final : ZUSettingsEngineLink {
        explicit Link(const ZUEngineObjects& rig) : rig_(rig) {}
        const ZUEngineObjects& objects() const override { return rig_; }
        void batchSetDetectMusicalKey(bool) override {}
        void setKeyLock(int, bool) override {}
        void startAutoMixNext() override {}
        void controllerNotification(const char*, int, int) override {}
        const ZUEngineObjects& rig_;
    } link(objects);
    installLinks(&link, &controllers);
    build();
    char name[256];
    ASSERT_TRUE(getAudioDeviceNameFromIndex(getDefaultAudioDeviceIndex(true), name));
    // The fallback can be checked only where the default device is ALSA's "null". With a real card
    // the default is another device and the expectations below would not hold.
    if (std::string(name) != "null") GTEST_SKIP() << "a sound card is present";
    settingsStore()->setValue("AudioDevice", "alsa file", 0, false, false);
    ASSERT_TRUE(output.isDeviceOpen());
    EXPECT_EQ(labelText(kIdAudioDeviceStatus), "");

    FCfgApp(1, 0, -1, nullptr);
    settle();
    // Page 1 is the one the audio keys are bound to, so the picture saved below shows the failure
    // message.
    dynamic_cast<wxNotebook*>(settings_dialog::control(kIdNotebook))->SetSelection(1);
    settingsStore()->setValue("AudioDevice", "vanishing", 0, false, false);
    EXPECT_TRUE(output.isDeviceOpen());  // the null device took over
    EXPECT_EQ(labelText(kIdAudioDeviceStatus),
              "The audio device \"vanishing\" cannot be opened: no sound is played.\nChoose \"alsa file\" to go "
              "back to the device that worked.");
    saveDialogPng("settings_device_failed");
    // Choosing the working device again must clear the message as well as open the device.
    settingsStore()->setValue("AudioDevice", "alsa file", 0, false, false);
    EXPECT_TRUE(output.isDeviceOpen());
    EXPECT_EQ(labelText(kIdAudioDeviceStatus), "");
    // The link, the output and the mixer end with this function, so the fixture's links go back in
    // first.
    installLinks(&engine, &controllers);
}

}  // namespace
}  // namespace dravik::test
