#include "PumpedDevice.h"
#include "SettingsTestSupport.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUAppFlags.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "skin/settings/ZUPreferenceKeys.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettingsDialogAccess.h"

#include <sys/stat.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>

namespace dravik::test {
namespace {

const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences version=\"100\">\n";

std::string pref(const std::string& key, const std::string& value, int type) {
    return "\t<pref name=\"" + key + "\" value=\"" + value + "\" type=\"" + std::to_string(type) + "\" />\n";
}

TCAdevice pumped(const char* name, int outputs, int inputs) {
    return dravik::test::pumpedDevice(name, nullptr, outputs, inputs, 512);
}

using Settings = SettingsTest;

TEST_F(Settings, FirstRunStoresEveryDefaultRoutesByTheDefaultDeviceAndLoadsTheDefaultSkin) {
    writeSkin(resources + "/skins", "zirovodud", "Ziro Vodud (2 decks)", 1024, 640);
    writeSkin(resources + "/skins", "small", "Small", 800, 500);
    setNullAudioDeviceFormat(4, 2, 44100, 32, 8192);
    build();
    char device[256];
    ASSERT_TRUE(getAudioDeviceNameFromIndex(getDefaultAudioDeviceIndex(true), device));
    if (std::string(device) != "null") GTEST_SKIP() << "a sound card is present";

    for (int i = 0; i < kPreferenceDefaultCount; ++i)
        EXPECT_NE(settingsStore()->getValueType(kPreferenceDefaults[i].key), kPreferenceAbsent)
            << kPreferenceDefaults[i].key;
    EXPECT_EQ(textValue("AudioDevice"), "null");
    EXPECT_EQ(textValue("AudioDevice2"), getTextName(txt_no_audio).toStdString());
    EXPECT_EQ(textValue("BroadcastPass"), ZUAudioBroadcast::kPasswordSettingDefault);
    // Derived from the device (4 outputs, 2 inputs), not the fixed routing defaults.
    const struct {
        const char* key;
        int value;
    } routing[] = {{"RoutingOutDeckA", 1},      {"RoutingOutDeckD", 1}, {"RoutingOutSamplerMic", 1},
                   {"RoutingOutHeadphones", 2}, {"RoutingOutZone5", 1}, {"RoutingInDeckA", 1},
                   {"RoutingInDeckB", 1},       {"RoutingInDeckC", 0},  {"RoutingInMicrophone", 2}};
    for (const auto& r : routing)
        EXPECT_EQ(intValue(r.key), r.value) << r.key;
    EXPECT_TRUE(engine.has("outHeadphones 2"));
    EXPECT_TRUE(engine.has("devices 0 -1 1184 0"));

    EXPECT_EQ(textValue("UserInterface"), "Ziro Vodud (2 decks)");
    EXPECT_EQ(window.lastDescription, resources + "/skins/zirovodud.xml");
    EXPECT_FALSE(std::ifstream(settingsFile).good());  // written when the dialog closes or at shut-down
    // A second call changes nothing.
    ZUPreferences* store = settingsStore();
    ZUPreferencesDialog* dialog = settingsDialog();
    EXPECT_EQ(createPreferencesSystem(nullptr, settingsFile.c_str()), 1);
    EXPECT_EQ(settingsStore(), store);
    EXPECT_EQ(settingsDialog(), dialog);
}

TEST_F(Settings, LoadedRoutingIsAppliedAsStoredAndAMissingLatencyBecomes27) {
    addExtraAudioDevice(pumped("four by four", 4, 4));
    writeTextFile(settingsFile, std::string(kHead) + pref("AudioDevice", "FOUR BY FOUR", 3) +
                                    pref("RoutingOutDeckA", "3", 1) + pref("RoutingInMicrophone", "5", 1) +
                                    "</preferences>\n");
    build();
    const int index = [] {
        char name[256];
        for (int n = 0; n < getAudioDeviceTotal(0, 0); ++n)
            if (getAudioDeviceNameFromIndex(n, name) && std::string(name) == "four by four") return n;
        return -1;
    }();
    ASSERT_GE(index, 0);
    // The replay applies the file's values; nothing re-derives them from the device.
    EXPECT_EQ(intValue("RoutingOutDeckA"), 3);
    EXPECT_EQ(intValue("RoutingInMicrophone"), 5);
    EXPECT_TRUE(engine.has("outDeck 0 3"));
    EXPECT_TRUE(engine.has("inMic 5"));
    EXPECT_FALSE(engine.has("outDeck 0 1"));
    // The list entry matches the stored name ignoring case.
    EXPECT_EQ(settings_dialog::selection(kIdAudioDevice), index + 1);
    EXPECT_EQ(intValue("ALatency"), 27);
    EXPECT_EQ(engine.lastBuffer, 1184);
    EXPECT_TRUE(engine.has(join("devices %d -1 1184 0", index)));
}

// A file edited by hand or damaged: integers outside their key's range are clamped when read,
// before the callback applies them; keys without a range keep their values. A decimal under
// a ranged key (as a script's setSetting stores every number) is a whole number in the range.
TEST_F(Settings, IntegersReadFromTheFileAreClampedToTheirRange) {
    writeTextFile(settingsFile,
                  std::string(kHead) + pref("PitchRange", "-2147483648", 1) + pref("CutoffFilter", "-2147483648", 1) +
                      pref("KeyStepperSemitone", "-2147483648", 1) + pref("AutoMixFadeTime", "99999", 1) +
                      pref("ShowHints", "7", 1) + pref("SamplerMode", "2", 1) + pref("Zeta", "-9", 1) +
                      pref("CrossfaderCurve", "1e9", 2) + pref("AutoMixLimitTrack", "2.6", 2) + "</preferences>\n");
    build();
    const struct {
        const char* key;
        int value;
    } cases[] = {
        {"PitchRange", 1},  {"CutoffFilter", 1}, {"KeyStepperSemitone", 1}, {"AutoMixFadeTime", 200}, {"ShowHints", 1},
        {"SamplerMode", 2}, {"Zeta", -9},        {"CrossfaderCurve", 100},  {"AutoMixLimitTrack", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(intValue(c.key), c.value) << c.key;
    auto* label = dynamic_cast<wxStaticText*>(settings_dialog::control(kIdPitchRangeLabel));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabelText(), "4%");
}

// Mirroring a text field stores the text again while the load replays every key.
TEST_F(Settings, ReplayOfTextFieldsThatStoreAgainAppliesEveryKey) {
    writeTextFile(settingsFile, std::string(kHead) + pref("BroadcastHost", "stream.example", 3) +
                                    pref("LinkVideoFolder", "/videos", 3) + pref("Zeta", "1", 1) + "</preferences>\n");
    build();
    EXPECT_EQ(textValue("BroadcastHost"), "stream.example");
    auto* host = dynamic_cast<wxTextCtrl*>(settingsDialog()->FindWindow(10154));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetValue(), "stream.example");
    EXPECT_EQ(intValue("Zeta"), 1);
    EXPECT_TRUE(window.has("linkVideos /videos"));
}

TEST_F(Settings, TheDialogHasFivePagesAndTheVersion) {
    flags.runFromIDE = true;
    build();
    flags.runFromIDE = false;
    auto* notebook = dynamic_cast<wxNotebook*>(settingsDialog()->FindWindow(kIdNotebook));
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    const char* const titles[] = {"General", "Audio Routing", "Video", "Control", "Broadcast"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(notebook->GetPageText(i), titles[i]);
    auto* version = dynamic_cast<wxStaticText*>(settingsDialog()->FindWindow(kIdVersionLabel));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetLabel(), "v3.8.0.0 (IDE)");
    EXPECT_EQ(preferencesVersionText(), ZUString("v3.8.0.0"));
    EXPECT_EQ(settingsDialog()->GetTitle(), getTextName(txt_preferences).toWx());
    // Every bound key's control exists on its page.
    for (int i = 0; i < kPreferenceKeyBindingCount; ++i) {
        const TPreferenceKeyBinding& b = kPreferenceKeyBindings[i];
        EXPECT_NE(notebook->GetPage(b.page)->FindWindow(b.controlId), nullptr) << b.key;
    }
}

// The password: its default is the broadcaster's, the field shows dots and never the stored
// password (nor the default), an empty field keeps the stored one, it never reaches the log,
// and the file holding it is readable by the user alone.
TEST_F(Settings, TheBroadcastPasswordIsKeptSecret) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "broadcast page");
    auto* panel = new wxPanel(frame);
    CfgBroadcastPageFunc(panel, false, true);
    auto* fresh = dynamic_cast<wxTextCtrl*>(panel->FindWindow(10157));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(fresh->GetValue().empty());
    frame->Destroy();

    const std::string secret = "pa55-w0rd-xyz";
    writeTextFile(settingsFile, std::string(kHead) + pref("BroadcastPass", secret, 3) + "</preferences>\n");
    LogCapture log;
    build();
    auto* field = dynamic_cast<wxTextCtrl*>(settingsDialog()->FindWindow(10157));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->GetValue().empty());
    EXPECT_EQ(textValue("BroadcastPass"), secret);
    field->SetValue("n3w-s3cret");  // typed in the dialog
    EXPECT_EQ(textValue("BroadcastPass"), "n3w-s3cret");
    field->SetValue("");  // wiped: the stored one stays
    EXPECT_EQ(textValue("BroadcastPass"), "n3w-s3cret");
    settingsDialog()->Close();
    EXPECT_EQ(log.text().find(secret), std::string::npos);
    EXPECT_EQ(log.text().find("n3w-s3cret"), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat(settingsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The password field's hint and its clear button say what is so: a fresh install holds the
// default, which is nothing of the user's to clear; a typed password is saved and may be cleared.
TEST_F(Settings, ThePasswordFieldSaysWhetherAPasswordIsSaved) {
    build();
    auto* field = dynamic_cast<wxTextCtrl*>(settingsDialog()->FindWindow(10157));
    wxWindow* clear = settingsDialog()->FindWindow(kIdClearBroadcastPassword);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(clear, nullptr);
    const auto shown = [&] { return field->GetHint().utf8_string() + (clear->IsEnabled() ? ", clear" : ""); };
    EXPECT_EQ(shown(), "(default: type to replace)");
    field->SetValue("s3cret-typed");
    field->SetValue("");
    EXPECT_EQ(shown(), "(saved: type to replace), clear");
    wxCommandEvent press(wxEVT_BUTTON, kIdClearBroadcastPassword);
    press.SetEventObject(clear);
    clear->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(textValue("BroadcastPass"), "");
    EXPECT_EQ(shown(), "(none)");
    if (auto* notebook = dynamic_cast<wxNotebook*>(settingsDialog()->FindWindow(kIdNotebook)))
        notebook->SetSelection(4);
    saveDialogPng("settings_password_cleared");
}

}  // namespace
}  // namespace dravik::test
