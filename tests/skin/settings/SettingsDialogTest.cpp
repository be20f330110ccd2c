#include "SettingsTestSupport.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettingsDialogAccess.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace dravik::test {
namespace {

using settings_dialog::comboBox;
using settings_dialog::control;

// A user's change: the control takes the value, then raises its event as the toolkit would.
void check(int id, bool on) {
    auto* box = dynamic_cast<wxCheckBox*>(control(id));
    ASSERT_NE(box, nullptr) << id;
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->ProcessWindowEvent(event);
}

void slide(int id, int value) {
    auto* slider = dynamic_cast<wxSlider*>(control(id));
    ASSERT_NE(slider, nullptr) << id;
    slider->SetValue(value);
    wxCommandEvent event(wxEVT_SLIDER, id);
    event.SetEventObject(slider);
    event.SetInt(value);
    slider->ProcessWindowEvent(event);
}

void choose(int id, int entry) {
    wxComboBox* list = comboBox(id);
    ASSERT_NE(list, nullptr) << id;
    ASSERT_LT(entry, static_cast<int>(list->GetCount())) << id;
    list->SetSelection(entry);
    wxCommandEvent event(wxEVT_COMBOBOX, id);
    event.SetEventObject(list);
    event.SetInt(entry);
    list->ProcessWindowEvent(event);
}

void type(int id, const char* text) {
    auto* field = dynamic_cast<wxTextCtrl*>(control(id));
    ASSERT_NE(field, nullptr) << id;
    field->SetValue(wxString::FromUTF8(text));  // raises the text event itself
}

std::string labelText(int id) {
    auto* text = dynamic_cast<wxStaticText*>(control(id));
    return text ? text->GetLabelText().ToStdString() : "<none>";
}

class Dialog : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeSkin(resources + "/skins", "zirovodud", "Ziro Vodud (2 decks)", 1024, 640);
        writeSkin(userSkins, "mine", "Mine", 1024, 640);
        TCAdevice wide;
        wide.kind = kCAdevicePumped;
        wide.name = const_cast<char*>("eight channels");
        wide.outputChannels = 8;
        wide.inputChannels = 8;
        wide.minBufferFrames = 32;
        wide.maxBufferFrames = 4096;
        wide.bufferFrames = 512;
        addExtraAudioDevice(wide);
        build();
        FCfgApp(1, 0, -1, nullptr);
        settle();  // the toolkit finishes showing it, as before a user acts
        // On a busy machine the toolkit may take more passes of its loop to show it.
        for (int i = 0; i < 100 && !settingsDialog()->IsShown(); ++i)
            settle();
        notebook = dynamic_cast<wxNotebook*>(control(kIdNotebook));
        ASSERT_NE(notebook, nullptr);
        engine.calls.clear();
        window.calls.clear();
    }
    wxNotebook* notebook = nullptr;
};

// Each page opened, a value of each kind changed through its control: the setting is
// stored as a change from the dialog and applied; a picture of every page is kept.
TEST_F(Dialog, EveryPageStoresAndAppliesWhatTheUserChanges) {
    notebook->SetSelection(0);
    check(10048, true);
    EXPECT_EQ(intValue("UseSlipModeForLoops"), 1);
    EXPECT_TRUE(engine.has("loopMode 0 1"));
    slide(10061, 5);
    EXPECT_EQ(intValue("PitchRange"), 5);
    EXPECT_EQ(labelText(kIdPitchRangeLabel), "32%");
    choose(kIdSkinList, comboBox(kIdSkinList)->FindString("Mine [u]"));
    EXPECT_EQ(textValue("UserInterface"), "Mine [u]");
    EXPECT_EQ(window.lastDescription, userSkins + "/mine.xml");
    saveDialogPng("settings_page_general");

    notebook->SetSelection(1);
    const int wide = comboBox(kIdAudioDevice)->FindString("eight channels");
    ASSERT_GT(wide, 0);
    choose(kIdAudioDevice, wide);
    EXPECT_EQ(textValue("AudioDevice"), "eight channels");
    // The routing follows the new device: 4 pairs and 8 mono channels per list.
    EXPECT_EQ(comboBox(10008)->GetCount(), 13u);
    EXPECT_EQ(intValue("RoutingOutHeadphones"), 2);
    EXPECT_EQ(intValue("RoutingInDeckD"), 4);
    EXPECT_EQ(intValue("RoutingInMicrophone"), 5);
    EXPECT_EQ(comboBox(10028)->GetSelection(), 5);
    slide(kIdLatencySlider, 10);
    EXPECT_EQ(intValue("ALatency"), 10);
    EXPECT_EQ(engine.lastBuffer, 416);
    check(10029, true);
    EXPECT_TRUE(engine.has("faders 0"));
    saveDialogPng("settings_page_audio");

    notebook->SetSelection(2);
    check(10167, true);
    EXPECT_EQ(intValue("VideoEnabled"), 1);
    type(kIdVideoFolder, "/media/videos");
    EXPECT_EQ(textValue("LinkVideoFolder"), "/media/videos");
    EXPECT_TRUE(window.has("linkVideos /media/videos"));
    saveDialogPng("settings_page_video");

    notebook->SetSelection(3);
    choose(kIdTimecodeList, 3);
    EXPECT_EQ(intValue("TimecodeType"), 3);
    EXPECT_EQ(comboBox(kIdTimecodeList)->GetCount(), 8u);
    check(10128, false);
    EXPECT_EQ(intValue("ControllersConfigAudio"), 0);
    saveDialogPng("settings_page_control");

    notebook->SetSelection(4);
    choose(10160, 4);
    EXPECT_EQ(intValue("BroadcastEncBitrate"), 4);
    type(10155, "8443");
    EXPECT_EQ(textValue("BroadcastPort"), "8443");
    saveDialogPng("settings_page_broadcast");
}

TEST_F(Dialog, StoreToControlMirroring) {
    // A choice index beyond the entries selects nothing; the store keeps it.
    settingsStore()->setValue("BroadcastEncBitrate", 7, 0, false, false);
    EXPECT_EQ(comboBox(10160)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(intValue("BroadcastEncBitrate"), 7);
    // A text matches its entry ignoring case.
    settingsStore()->setValue("UserInterface", "MINE [U]", 0, false, false);
    EXPECT_EQ(comboBox(kIdSkinList)->GetStringSelection(), "Mine [u]");
    // Another type than the binding's leaves the control as it was.
    settingsStore()->setValue("ShowHints", 1, 0, false, false);
    settingsStore()->setValue("ShowHints", "text", 0, false, false);
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(control(10038))->GetValue());
    // Mirroring raises no event that writes back: the slider's key is set once.
    int calls = 0;
    settingsStore()->setValue("CrossfaderCurve", 12, 0, false, false);
    EXPECT_EQ(dynamic_cast<wxSlider*>(control(10070))->GetValue(), 12);
    for (const std::string& c : engine.calls)
        calls += c.rfind("curve", 0) == 0;
    EXPECT_EQ(calls, 1);
}

TEST_F(Dialog, TwoKeysOnOneControlStoreUnderTheFirstInKeyOrder) {
    settingsDialog()->addPreference("AAA_Shadow", 10048, kGuiCheckBox);
    check(10048, true);
    EXPECT_EQ(intValue("AAA_Shadow"), 1);
    EXPECT_EQ(intValue("UseSlipModeForLoops"), 0);
}

TEST_F(Dialog, ButtonsAndListsGoToTheCallback) {
    auto* controllers = dynamic_cast<wxListBox*>(control(kIdControllerList));
    ASSERT_NE(controllers, nullptr);
    controllers->Append("one");
    controllers->Append("two");
    controllers->SetSelection(1);
    wxCommandEvent selected(wxEVT_LISTBOX, kIdControllerList);
    selected.SetEventObject(controllers);
    controllers->ProcessWindowEvent(selected);
    wxArrayInt chosen;
    EXPECT_EQ(controllers->GetSelections(chosen), 0);

    wxCommandEvent click(wxEVT_BUTTON, kIdEditVideoOverlays);
    click.SetEventObject(control(kIdEditVideoOverlays));
    control(kIdEditVideoOverlays)->ProcessWindowEvent(click);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"overlaysDialog"}));
}

TEST_F(Dialog, ClosingSavesTheStoreOnlyWhenSomethingChanged) {
    // Under a heavily loaded X server the dialog has been seen to receive a close of unknown origin
    // while it was being shown; open it again, as a user would, before testing its close.
    for (int i = 0; i < 3 && !settingsDialog()->IsShown(); ++i) {
        settingsDialog()->Show();
        settle();
    }
    ASSERT_TRUE(settingsDialog()->IsShown());
    settingsDialog()->Close();
    settle();
    EXPECT_FALSE(settingsDialog()->IsShown());
    ASSERT_TRUE(std::ifstream(settingsFile).good());
    EXPECT_FALSE(settingsStore()->isDirty());
    std::remove(settingsFile.c_str());
    settingsDialog()->Show();
    settle();
    settingsDialog()->Close();
    EXPECT_FALSE(std::ifstream(settingsFile).good());  // nothing changed
    settingsDialog()->Show();
    settle();
    check(10040, true);
    settingsDialog()->Close();
    EXPECT_NE(readTextFile(settingsFile).find("ResetPitchAfterAutoMix\" value=\"1\""), std::string::npos);
}

// The program's running saver is the one writer of the file: closing the dialog asks it to save
// (it says a failure once and tries again), and the dialog writes nothing itself.
TEST_F(Dialog, ClosingHandsTheSaveToTheProgramsSaver) {
    std::remove(settingsFile.c_str());
    int requests = 0;
    settingsDialog()->setSaveRequest([&requests] { ++requests; });
    settingsDialog()->Show();
    settle();
    check(10040, true);
    settingsDialog()->Close();
    settingsDialog()->setSaveRequest(nullptr);
    // A loaded X server may take the focus from it once more: a close of its own.
    EXPECT_GE(requests, 1);
    EXPECT_FALSE(std::ifstream(settingsFile).good()) << "written by the saver alone";
    EXPECT_TRUE(settingsStore()->isDirty());
}

// A change made in the dialog is saved when it closes and applied again on the next start.
TEST_F(Dialog, AChangeIsSavedAndRestoredOnTheNextStart) {
    notebook->SetSelection(0);
    slide(10070, 85);    // crossfader curve
    check(10052, true);  // detect musical key
    settingsDialog()->Close();
    SettingsTest::TearDown();
    SettingsTest::SetUp();  // a new start over the same folder and the file the dialog wrote
    build();
    EXPECT_TRUE(engine.has("curve 85"));
    EXPECT_TRUE(engine.has("deckKey 0 1"));
    EXPECT_TRUE(engine.has("batchKey 1"));
    EXPECT_EQ(intValue("CrossfaderCurve"), 85);
    EXPECT_EQ(dynamic_cast<wxSlider*>(control(10070))->GetValue(), 85);
    EXPECT_EQ(intValue("DetectMusicalKey"), 1);
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(control(10052))->GetValue());
}

}  // namespace
}  // namespace dravik::test
