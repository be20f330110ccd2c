/*
 * Builds each dialog layout into an empty wxDialog and compares the resulting controls with tables
 * of expected ids, classes, captions and slider ranges. The fixture's build() runs a layout
 * function, keeps the returned sizer for the ownership checks and records the dialog, so that
 * TearDown can destroy it. expectControls() walks a table and relies on hasKind() for the class
 * and captionOf() for the text. The order in which dialogs are built matters, since the large test
 * later picks them by index. Further tests cover parent boxes, sizer ownership and radio groups.
 */
#include "DialogTestSupport.h"
#include "skin/gui/ZUDialogLayouts.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/dialog.h>
#include <wx/fontpicker.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <vector>

namespace dravik::test {
namespace {

using Builder = wxSizer* (*)(wxWindow*, bool, bool);

// What a table row expects a control to be. hasKind() maps each value to a wxWidgets class, and
// captionOf() uses it to choose which text to compare, so a new value needs a look at both.
enum class Kind { Label, Field, Button, Choice, RadioBox, RadioButton, ListBox, CheckList, Font, Colour, Slider };

// One expected control. Rows for anything but a slider leave out the last three numbers, which
// then stay 0 and are not compared.
struct Control {
    int id;
    Kind kind;
    const char* label;                        // caption, text or first entry; null: not compared
    int minimum = 0, maximum = 0, value = 0;  // sliders
};

// What each control must be: its class, its caption or content, and a slider's range.
const std::vector<Control>& tagEditor() {
    // Built on the first call and shared afterwards; callers get a reference and must copy it
    // before changing anything.
    static const std::vector<Control> all = {
        {kIdTagFilename, Kind::Field, ""},    {kIdTagTitleLabel, Kind::Label, "Title"},
        {kIdTagTitle, Kind::Field, ""},       {kIdTagArtistLabel, Kind::Label, "Artist"},
        {kIdTagArtist, Kind::Field, ""},      {kIdTagAlbumLabel, Kind::Label, "Album"},
        {kIdTagAlbum, Kind::Field, ""},       {kIdTagKeyLabel, Kind::Label, "Key"},
        {kIdTagKey, Kind::Choice, "--"},      {kIdTagTrackLabel, Kind::Label, "Track"},
        {kIdTagTrack, Kind::Field, ""},       {kIdTagYearLabel, Kind::Label, "Year"},
        {kIdTagYear, Kind::Field, ""},        {kIdTagGenreLabel, Kind::Label, "Genre"},
        {kIdTagGenre, Kind::Field, ""},       {kIdTagCommentLabel, Kind::Label, "Comment"},
        {kIdTagComment, Kind::Field, ""},     {wxID_OK, Kind::Button, "Update"},
        {wxID_CANCEL, Kind::Button, "Cancel"}};
    return all;
}

// Controls of the add, tempo, language and column dialogs in one list, without saying which dialog
// holds which. The test finds each by id in the first dialog that has it, so an id used in two of
// these dialogs would be checked in one of them. The language choice has a null label because its
// entries are not compared.
const std::vector<Control>& others() {
    static const std::vector<Control> all = {{kIdAddNote, Kind::Label, "Add files\nThis may take some time"},
                                             {kIdAddFiles, Kind::Button, "Add files"},
                                             {kIdAddFolder, Kind::Button, "Add folder"},
                                             {kIdAddITunes, Kind::Button, "Import iTunes Library"},
                                             {kIdAddPlaylist, Kind::Button, "Add Playlist"},
                                             {kIdBpmLabel, Kind::Label, "BPM value"},
                                             {kIdBpmValue, Kind::Field, "000.0"},
                                             {kIdBpmTap, Kind::Button, "Tap Beat"},
                                             {kIdBpmMode, Kind::RadioBox, "Manual input"},
                                             {kIdLanguageChoice, Kind::Choice, nullptr},
                                             {kIdColumnsNote, Kind::Label, "Select column and move up or down"},
                                             {kIdColumnsList, Kind::ListBox, "Item"},
                                             {kIdColumnsUp, Kind::Button, "Move Up"},
                                             {kIdColumnsDown, Kind::Button, "Move Down"}};
    return all;
}

// Slider rows end with minimum, maximum and starting value: size runs from 1 to 80 and starts at
// 4. The position cells are missing here because the test walks their id range itself.
const std::vector<Control>& overlayEditor() {
    static const std::vector<Control> all = {{kIdOverlayHeading, Kind::Label, "Activate video overlays"},
                                             {kIdOverlayList, Kind::CheckList, nullptr},
                                             {kIdOverlayAdd, Kind::Button, "+"},
                                             {kIdOverlayRemove, Kind::Button, "-"},
                                             {kIdOverlayUp, Kind::Button, "Up"},
                                             {kIdOverlayDown, Kind::Button, "Down"},
                                             {kIdOverlayClear, Kind::Button, "Clear"},
                                             {kIdOverlayLoad, Kind::Button, "Load"},
                                             {kIdOverlaySave, Kind::Button, "Save"},
                                             {kIdOverlayTypeLabel, Kind::Label, "Overlay type"},
                                             {kIdOverlayTypeText, Kind::RadioButton, "Text"},
                                             {kIdOverlayTypeMedia, Kind::RadioButton, "Image or Video"},
                                             {kIdOverlayNameLabel, Kind::Label, "Text (name)"},
                                             {kIdOverlayName, Kind::Field, ""},
                                             {kIdOverlaySetText, Kind::Button, "Set text"},
                                             {kIdOverlayFont, Kind::Font, nullptr},
                                             {kIdOverlayColour, Kind::Colour, nullptr},
                                             {kIdOverlayFileLabel, Kind::Label, "Image or video"},
                                             {kIdOverlayFile, Kind::Field, ""},
                                             {kIdOverlayChooseFile, Kind::Button, "Choose file"},
                                             {kIdOverlayPositionLabel, Kind::Label, "Position"},
                                             {kIdOverlaySizeLabel, Kind::Label, "Size"},
                                             {kIdOverlaySize, Kind::Slider, nullptr, 1, 80, 4},
                                             {kIdOverlayRotationLabel, Kind::Label, "Rotation"},
                                             {kIdOverlayRotation, Kind::Slider, nullptr, -12, 12, 0},
                                             {kIdOverlayOpacityLabel, Kind::Label, "Opacity"},
                                             {kIdOverlayOpacity, Kind::Slider, nullptr, 1, 10, 10}};
    return all;
}

// Text fields are compared by content and list-like controls by their first entry, because their
// label is something else: for the tempo mode box, entry 0 is "Manual input" while GetLabel()
// would give the title of the box. Entry 0 must exist, so a row for a list that may be empty needs
// a null label.
wxString captionOf(wxWindow* window, Kind kind) {
    switch (kind) {
        case Kind::Field:
            return static_cast<wxTextCtrl*>(window)->GetValue();
        case Kind::Choice:
            return static_cast<wxChoice*>(window)->GetString(0);
        case Kind::RadioBox:
            return static_cast<wxRadioBox*>(window)->GetString(0);
        case Kind::ListBox:
            return static_cast<wxListBox*>(window)->GetString(0);
        default:
            return window->GetLabel();
    }
}

// Tests the real class with dynamic_cast, so a control of another class with the right id and
// caption still fails.
bool hasKind(wxWindow* window, Kind kind) {
    switch (kind) {
        case Kind::Label:
            return dynamic_cast<wxStaticText*>(window) != nullptr;
        case Kind::Field:
            return dynamic_cast<wxTextCtrl*>(window) != nullptr;
        case Kind::Button:
            return dynamic_cast<wxButton*>(window) != nullptr;
        case Kind::Choice:
            return dynamic_cast<wxChoice*>(window) != nullptr;
        case Kind::RadioBox:
            return dynamic_cast<wxRadioBox*>(window) != nullptr;
        case Kind::RadioButton:
            return dynamic_cast<wxRadioButton*>(window) != nullptr;
        case Kind::ListBox:
            // wxCheckListBox derives from wxListBox, so a plain list has to rule it out or a check
            // list would pass as one.
            return dynamic_cast<wxListBox*>(window) != nullptr && dynamic_cast<wxCheckListBox*>(window) == nullptr;
        case Kind::CheckList:
            return dynamic_cast<wxCheckListBox*>(window) != nullptr;
        case Kind::Font:
            return dynamic_cast<wxFontPickerCtrl*>(window) != nullptr;
        case Kind::Colour:
            return dynamic_cast<wxColourPickerCtrl*>(window) != nullptr;
        case Kind::Slider:
            return dynamic_cast<wxSlider*>(window) != nullptr;
    }
    // Reached just for a value outside the enumeration, as each enumerator returns above. Leaving
    // out a default lets the compiler warn when a new kind is not handled.
    return false;
}

class DialogLayoutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
    }
    void TearDown() override {
        // These dialogs have no parent that would delete them, so each is destroyed here.
        for (wxDialog* dialog : dialogs)
            dialog->Destroy();
        // After a skipped SetUp the list is empty, and the event loop is left alone because no
        // toolkit was started.
        if (!dialogs.empty()) settle(2);
    }

    // Creates a dialog, fills it with the given layout and leaves its ownership with the fixture.
    // A later call overwrites returned, so a test that needs the sizer must take it before
    // building again.
    wxDialog* build(Builder builder, const char* title, bool fit = true, bool setSizer = true) {
        auto* dialog = new wxDialog(nullptr, wxID_ANY, title);
        // Recorded before the layout runs, so the dialog is cleaned up whatever the checks that
        // follow do.
        dialogs.push_back(dialog);
        returned = builder(dialog, fit, setSizer);
        return dialog;
    }

    void expectControls(wxWindow* dialog, const std::vector<Control>& controls) {
        for (const Control& c : controls) {
            wxWindow* window = dialog->FindWindow(c.id);
            // A missing control ends this function but not the calling test: the remaining rows
            // are skipped and the test goes on after the call.
            ASSERT_NE(window, nullptr) << c.id;
            EXPECT_TRUE(hasKind(window, c.kind)) << c.id;
            if (c.label) {
                EXPECT_EQ(captionOf(window, c.kind), wxString::FromUTF8(c.label)) << c.id;
            }
            if (c.kind == Kind::Slider) {
                auto* slider = static_cast<wxSlider*>(window);
                EXPECT_EQ(slider->GetMin(), c.minimum) << c.id;
                EXPECT_EQ(slider->GetMax(), c.maximum) << c.id;
                EXPECT_EQ(slider->GetValue(), c.value) << c.id;
            }
        }
    }

    std::vector<wxDialog*> dialogs;
    wxSizer* returned = nullptr;
};

TEST_F(DialogLayoutsTest, EveryControlHasItsIdKindCaptionAndRange) {
    struct Case {
        Builder builder;
        const char* name;
    };
    // First of six dialogs. With the loop below, the indexes are 0 tag, 1 add, 2 tempo, 3
    // language, 4 columns and 5 overlays; the lookups and the picture names further down depend on
    // that order.
    wxDialog* tag = build(EditTagDialogFunc, "Tag");
    expectControls(tag, tagEditor());
    auto* keys = static_cast<wxChoice*>(tag->FindWindow(kIdTagKey));
    // Entry 0 is the "--" placeholder, so 24 keys follow at indexes 1 to 24.
    ASSERT_EQ(keys->GetCount(), 25u);
    EXPECT_EQ(keys->GetString(13), "08m/Am");
    EXPECT_EQ(keys->GetString(24), "01m/Abm");
    EXPECT_TRUE(static_cast<wxTextCtrl*>(tag->FindWindow(kIdTagFilename))->HasFlag(wxTE_READONLY));
    EXPECT_TRUE(static_cast<wxTextCtrl*>(tag->FindWindow(kIdTagComment))->IsMultiLine());

    for (Case c :
         {Case{AddToListDialogFunc, "add"}, Case{EditDialogFunc, "tempo"}, Case{LanguageDialogFunc, "language"},
          Case{OrderColumnsDialogFunc, "columns"}, Case{CfgVideoOverlayPageFunc, "overlays"}})
        build(c.builder, c.name);
    // A copy, because found rows are erased from it and the shared table must stay whole.
    std::vector<Control> rest = others();
    for (wxDialog* dialog : dialogs)
        for (auto it = rest.begin(); it != rest.end();)
            if (dialog->FindWindow(it->id) && it->id != wxID_OK) {
                expectControls(dialog, {*it});
                // erase() invalidates the iterator and returns the next row, so the step forward
                // belongs to the other branch alone.
                it = rest.erase(it);
            } else {
                ++it;
            }
    // What remains was found in no dialog. The message is evaluated on failure alone, so front()
    // is not called on an empty list.
    EXPECT_TRUE(rest.empty()) << rest.front().id;
    // The overlay layout was built last, which makes it back().
    expectControls(dialogs.back(), overlayEditor());

    auto* modes = static_cast<wxRadioBox*>(dialogs[2]->FindWindow(kIdBpmMode));
    // Four entries, matching the mode numbers 0 to 3 that the radio box reports.
    ASSERT_EQ(modes->GetCount(), 4u);
    EXPECT_EQ(modes->GetString(3), "Automatic >100 BPM");
    EXPECT_EQ(modes->GetSelection(), 0);
    EXPECT_EQ(static_cast<wxListBox*>(dialogs[4]->FindWindow(kIdColumnsList))->GetCount(), 14u);
    // The cell ids must be consecutive, with both ends included. Exactly the centre cell may start
    // selected.
    for (int id = kIdOverlayPositionFirst; id <= kIdOverlayPositionLast; ++id) {
        auto* cell = dynamic_cast<wxRadioButton*>(dialogs.back()->FindWindow(id));
        ASSERT_NE(cell, nullptr) << id;
        EXPECT_EQ(cell->GetValue(), id == kIdOverlayPositionCentre) << id;
    }
    EXPECT_TRUE(static_cast<wxRadioButton*>(dialogs.back()->FindWindow(kIdOverlayTypeText))->GetValue());

    // One name for each dialog, in the order they were built; another dialog needs another name
    // here.
    const char* names[] = {"dialog-tag-editor", "dialog-add-to-list", "dialog-tempo",
                           "dialog-language",   "dialog-columns",     "dialog-overlay-editor"};
    for (size_t i = 0; i < dialogs.size(); ++i) {
        dialogs[i]->Show();
        saveWindowPng(dialogs[i], names[i]);
    }
}

TEST_F(DialogLayoutsTest, TagEditorFieldsSitInTheirLabelledBoxes) {
    // Two copies of the same layout are alive at once, with the same ids in both. The lookups go
    // through the second, so a box created on the first dialog or shared between them would show
    // up as a wrong parent.
    build(EditTagDialogFunc, "first");
    wxDialog* second = build(EditTagDialogFunc, "second");
    // Gives null both when the field is missing and when its parent is not a static box, so each
    // use is preceded by an assertion.
    auto boxOf = [&](int id) {
        wxWindow* field = second->FindWindow(id);
        return field ? dynamic_cast<wxStaticBox*>(field->GetParent()) : nullptr;
    };
    ASSERT_NE(boxOf(kIdTagFilename), nullptr);
    EXPECT_EQ(boxOf(kIdTagFilename)->GetLabel(), "Filename");
    for (int id : {kIdTagTitle, kIdTagArtist, kIdTagKey, kIdTagComment}) {
        ASSERT_NE(boxOf(id), nullptr) << id;
        EXPECT_EQ(boxOf(id)->GetLabel(), "Tag info") << id;
        // The box itself must hang directly on the second dialog, which the caption alone would
        // not prove.
        EXPECT_EQ(boxOf(id)->GetParent(), second) << id;
    }
}

TEST_F(DialogLayoutsTest, SizerFlagsDecideWhoOwnsTheSizerAndTheSize) {
    // With setSizer false the layout leaves the sizer unattached, and the caller has to delete it.
    wxDialog* loose = build(EditDialogFunc, "loose", true, false);
    EXPECT_EQ(loose->GetSizer(), nullptr);
    ASSERT_NE(returned, nullptr);
    // Freed when the test body ends, before TearDown destroys the dialog whose controls the sizer
    // arranges.
    std::unique_ptr<wxSizer> owned(returned);
    EXPECT_GT(owned->CalcMin().x, 0);

    // Made by hand because build() offers no starting size, then added to the list so that
    // TearDown destroys it. With fit false the 700 by 500 must survive the layout.
    auto* kept = new wxDialog(nullptr, wxID_ANY, "kept", wxDefaultPosition, wxSize(700, 500));
    dialogs.push_back(kept);
    wxSizer* top = EditDialogFunc(kept, false, true);
    EXPECT_EQ(top, kept->GetSizer());
    EXPECT_EQ(kept->GetSize(), wxSize(700, 500));

    wxDialog* fitted = build(EditDialogFunc, "fitted");
    // Fitting sets the current size as the minimum too, so the user cannot shrink the dialog below
    // its content.
    EXPECT_EQ(fitted->GetMinSize(), fitted->GetSize());
    EXPECT_LT(fitted->GetSize().x, 700);
}

TEST_F(DialogLayoutsTest, TypeAndPositionAreSeparateRadioGroups) {
    wxDialog* dialog = build(CfgVideoOverlayPageFunc, "overlays");
    dialog->Show();
    settle(2);
    auto radio = [&](int id) { return static_cast<wxRadioButton*>(dialog->FindWindow(id)); };
    // Selecting a radio button clears the others in its own group. This cell must clear the centre
    // one yet leave "Text" selected; in one common group "Text" would go off as well.
    radio(kIdOverlayPositionFirst + 2)->SetValue(true);
    EXPECT_TRUE(radio(kIdOverlayTypeText)->GetValue());
    EXPECT_FALSE(radio(kIdOverlayPositionCentre)->GetValue());
    // The same check in the other direction: changing the type clears "Text" and must keep the
    // chosen cell.
    radio(kIdOverlayTypeMedia)->SetValue(true);
    EXPECT_TRUE(radio(kIdOverlayPositionFirst + 2)->GetValue());
    EXPECT_FALSE(radio(kIdOverlayTypeText)->GetValue());
}

}  // namespace
}  // namespace dravik::test
