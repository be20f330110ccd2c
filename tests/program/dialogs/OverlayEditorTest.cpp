/*
 * Drives the video overlays editor through its own controls and checks that the overlay list, the
 * visible fields, the video layer, the stored setting and the files on disk agree. The fixture
 * installs a fresh preferences file, a temporary overlays folder and scripted answers in the
 * global handler context before it creates the editor, and takes them away again in the opposite
 * sense once the editor is gone. Tests send a gesture, then read the result from the context's
 * overlay list or from the editor's controls. Because the context is shared by the whole program,
 * what a test leaves there would reach the next one.
 */
#include "DialogTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUUtils.h"
#include "base/modal/ZUDialogs.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/dialogs/ZUVideoOverlaysDialog.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/video/LayerItems.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/checklst.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dravik::test {
namespace {

// The editor's file choosers and its question (the modal dialogs) and the handlers' messages,
// answered by the test.
class ScriptedDialogs : public ZUDialogProvider, public ZUHandlerDialogs {
public:
    bool confirm(const ZUString&, const ZUString&) override {
        // Counting the calls lets a test tell "asked and declined" from "not asked at all".
        ++questions;
        return yes;
    }
    void message(const ZUString& text, const ZUString&) override { messages.push_back(text.toStdString()); }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return {}; }
    ZUString chooseFile(const ZUString&, const ZUString& folder, const ZUString& wildcard, bool save) override {
        // Records how the chooser was opened and returns the prepared answer at once. An empty
        // answer plays the part of a cancelled chooser.
        chooserFolders.push_back(folder.toStdString());
        lastWildcard = wildcard.toStdString();
        lastSave = save;
        return ZUString(answer.c_str());
    }
    bool yes = true;
    int questions = 0;
    std::string answer;
    std::string lastWildcard;
    bool lastSave = false;
    std::vector<std::string> chooserFolders;
    std::vector<std::string> messages;
};

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk, so two reads can be compared exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class OverlayEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        // The trailing slash matters: tests build paths by appending a bare file name to this
        // string.
        overlays = dir.path() + "/";
        handlerContext().preferences = new ZUPreferences(dir.file("preferences.xml").c_str(), nullptr);
        installVideoHandlers(nullptr, ZUString(overlays.c_str()));
        // The same object answers both the editor's choosers and questions and the handlers'
        // messages, so both pointers are set before the editor exists.
        setDialogProvider(&dialogs);
        handlerContext().dialogs = &dialogs;
        // Overlays live in the global context, not in the editor, so the list is emptied before
        // the editor is built from it.
        handlerContext().video.overlays.clear();
        editor = makeVideoOverlaysDialog(nullptr);
        editor->Show();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no editor. Destroying a
        // top-level window is only completed by the event loop, so settle has to run before the
        // things the editor uses are taken away.
        if (editor) editor->Destroy();
        settle(2);
        handlerContext().video.overlays.clear();
        // With the list empty, the refresh and one pass make the layer let go of its items, and
        // only then is it useful to wait for the released ones. Leftover items would otherwise
        // show up in the next test.
        refreshSimpleOverlays(nullptr, -1, false);
        itemsAfterPass(handlerContext().video.simpleLayer.load());
        waitForReleasedOverlayItems();
        // The scripted dialogs are a member of the fixture and die with it, so no global pointer
        // to them may remain.
        setDialogProvider(nullptr);
        handlerContext().dialogs = nullptr;
        installVideoHandlers(nullptr, ZUString(""));
        // The context holds a plain pointer to the preferences made in SetUp. It is cleared after
        // the delete, so that nothing can reach the freed object.
        delete handlerContext().preferences;
        handlerContext().preferences = nullptr;
    }

    wxCheckListBox* list() { return static_cast<wxCheckListBox*>(editor->FindWindow(kIdOverlayList)); }
    wxSlider* slider(int id) { return static_cast<wxSlider*>(editor->FindWindow(id)); }
    wxRadioButton* radio(int id) { return static_cast<wxRadioButton*>(editor->FindWindow(id)); }
    ZUSimpleOverlays::Overlay* item(int n) { return handlerContext().video.overlays.getItem(n); }
    void addOverlays(int n) {
        // Goes through the button rather than the list, so the editor's rows and selection follow
        // as they do for a user.
        for (int i = 0; i < n; ++i)
            click(editor, kIdOverlayAdd);
    }
    void select(int row) {
        // Setting the selection from code raises no event in the toolkit. The event sent next is
        // what makes the editor load the row's details.
        list()->SetSelection(row);
        sendCommand(editor, wxEVT_LISTBOX, kIdOverlayList, row);
    }
    void slide(int id, int position) {
        // The value is set before the event, so a handler sees the same position whether it asks
        // the slider or the event.
        slider(id)->SetValue(position);
        wxScrollEvent event(wxEVT_SCROLL_CHANGED, id, position);
        event.SetEventObject(slider(id));
        slider(id)->ProcessWindowEvent(event);
    }
    void choose(int id) {
        // Changing the button from code sends nothing, so the command event is sent by hand, with
        // 1 for "checked".
        radio(id)->SetValue(true);
        sendCommand(editor, wxEVT_RADIOBUTTON, id, 1);
    }
    void pickFont(const wxFont& font) {
        auto* picker = static_cast<wxFontPickerCtrl*>(editor->FindWindow(kIdOverlayFont));
        // The font travels in the event alone; the picker's own selection is not changed.
        wxFontPickerEvent event(picker, kIdOverlayFont, font);
        picker->ProcessWindowEvent(event);
    }

    TempDir dir;
    std::string overlays;
    ScriptedDialogs dialogs;
    // Stays null when SetUp skips, which TearDown checks. The window is ended with Destroy, not
    // delete.
    CCatchEventsDialog* editor = nullptr;
};

TEST_F(OverlayEditorTest, SlidersEditTheSelectedOverlayAndItsDetailsShowTheInverse) {
    addOverlays(2);
    ASSERT_EQ(list()->GetCount(), 2u);
    EXPECT_EQ(list()->GetSelection(), 1) << "a new overlay is selected";
    slide(kIdOverlayRotation, 4);
    slide(kIdOverlaySize, 20);
    slide(kIdOverlayOpacity, 7);
    // One rotation step is 15 degrees with the sign turned round: 4 gives -60.
    EXPECT_FLOAT_EQ(item(1)->rotation, -60.0f);
    // The size slider has 40 steps to a full width: 20 / 40 = 0.5. The same value goes to the
    // height.
    EXPECT_FLOAT_EQ(item(1)->width, 0.5f);
    EXPECT_FLOAT_EQ(item(1)->height, 0.5f);
    // Opacity runs in tenths, so 7 becomes 0.7.
    EXPECT_FLOAT_EQ(item(1)->opacity, 0.7f);
    EXPECT_FLOAT_EQ(item(0)->opacity, 1.0f) << "only the selected overlay changes";

    ZUSimpleOverlays::Overlay* first = item(0);
    // These values are written behind the editor's back. Its controls still show the second
    // overlay until select(0) loads the first one.
    first->width = 0.25f;
    first->rotation = 30.0f;
    first->opacity = 0.5f;
    first->type = 1;
    first->textAlign = textAlignTopRight;
    first->nameText = ZUString("Hello");
    first->cr = 1.0f, first->cg = 0.5f, first->cb = 0.0f;
    first->textStyle = textStyleItalicBold;
    first->fontSize = 30;
    select(0);
    // The inverse of the steps above: 0.25 * 40 = 10, 30 / -15 = -2 and 0.5 * 10 = 5.
    EXPECT_EQ(slider(kIdOverlaySize)->GetValue(), 10);
    EXPECT_EQ(slider(kIdOverlayRotation)->GetValue(), -2);
    EXPECT_EQ(slider(kIdOverlayOpacity)->GetValue(), 5);
    EXPECT_TRUE(radio(kIdOverlayTypeMedia)->GetValue());
    // The position buttons have consecutive ids, row by row with three to a row, so offset 2 is
    // top right and offset 6 is bottom left.
    EXPECT_TRUE(radio(kIdOverlayPositionFirst + 2)->GetValue());
    EXPECT_TRUE(radio(kIdOverlayTypeMedia)->GetValue()) << "the position never clears the type";
    EXPECT_EQ(static_cast<wxTextCtrl*>(editor->FindWindow(kIdOverlayName))->GetValue(), "Hello");
    const wxColour colour = static_cast<wxColourPickerCtrl*>(editor->FindWindow(kIdOverlayColour))->GetColour();
    // The green part 0.5 * 255 = 127.5 is rounded up to 128.
    EXPECT_EQ(colour, wxColour(255, 128, 0));
    const wxFont font = static_cast<wxFontPickerCtrl*>(editor->FindWindow(kIdOverlayFont))->GetSelectedFont();
    EXPECT_EQ(font.GetPointSize(), 30);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    saveWindowPng(editor, "overlay-editor-details");
}

TEST_F(OverlayEditorTest, RadioButtonsFontAndColourReachTheSelectedOverlay) {
    addOverlays(1);
    choose(kIdOverlayTypeMedia);
    // Type and position are separate groups of radio buttons: choosing a position must leave the
    // type chosen just before at 1.
    choose(kIdOverlayPositionFirst + 6);
    EXPECT_EQ(item(0)->type, 1);
    EXPECT_EQ(item(0)->textAlign, textAlignBottomLeft);
    choose(kIdOverlayPositionFirst);
    EXPECT_EQ(item(0)->textAlign, textAlignTopLeft);

    struct Case {
        wxFontWeight weight;
        wxFontStyle style;
        int stored;
    };
    // Weight and style are folded into one stored number. The last case shows that a slanted font
    // counts as italic.
    for (Case c : {Case{wxFONTWEIGHT_BOLD, wxFONTSTYLE_ITALIC, textStyleItalicBold},
                   Case{wxFONTWEIGHT_NORMAL, wxFONTSTYLE_NORMAL, textStylePlain},
                   Case{wxFONTWEIGHT_BOLD, wxFONTSTYLE_NORMAL, textStyleBold},
                   Case{wxFONTWEIGHT_NORMAL, wxFONTSTYLE_SLANT, textStyleItalic}}) {
        // The size and the face name are the same for each case, so they are checked once after
        // the loop.
        pickFont(wxFont(36, wxFONTFAMILY_DEFAULT, c.style, c.weight, false, "DejaVu Sans"));
        EXPECT_EQ(item(0)->textStyle, c.stored) << c.weight << " " << c.style;
    }
    EXPECT_EQ(item(0)->fontSize, 36);
    EXPECT_EQ(item(0)->font.toStdString(), "DejaVu Sans");

    auto* picker = static_cast<wxColourPickerCtrl*>(editor->FindWindow(kIdOverlayColour));
    wxColourPickerEvent event(picker, kIdOverlayColour, wxColour(255, 51, 0, 7));
    picker->ProcessWindowEvent(event);
    EXPECT_FLOAT_EQ(item(0)->cr, 1.0f);
    // Colour parts are stored as fractions of 255: 51 / 255 = 0.2. The alpha of 7 has no
    // counterpart among the values checked.
    EXPECT_FLOAT_EQ(item(0)->cg, 0.2f);
    EXPECT_FLOAT_EQ(item(0)->cb, 0.0f);
}

TEST_F(OverlayEditorTest, ListButtonsKeepTheListTheLayerAndTheSelectionTogether) {
    addOverlays(3);
    // Names are given directly so that each overlay can be followed while the rows change places.
    item(0)->nameText = ZUString("A");
    item(1)->nameText = ZUString("B");
    item(2)->nameText = ZUString("C");
    select(2);
    // C swaps with B and the selection moves along with it, so pressing Down afterwards acts on C
    // again.
    click(editor, kIdOverlayUp);
    EXPECT_EQ(item(1)->nameText.toStdString(), "C");
    EXPECT_EQ(list()->GetSelection(), 1);
    click(editor, kIdOverlayDown);
    EXPECT_EQ(item(2)->nameText.toStdString(), "C");
    EXPECT_EQ(list()->GetSelection(), 2);
    click(editor, kIdOverlayDown);
    EXPECT_EQ(list()->GetSelection(), 2) << "the last row cannot move down";

    click(editor, kIdOverlayRemove);
    ASSERT_EQ(handlerContext().video.overlays.getTotalItems(), 2);
    EXPECT_EQ(list()->GetSelection(), 1) << "removing the last row selects the new last one";

    // Ticking a row enables its overlay, which the layer then shows.
    EXPECT_TRUE(itemsAfterPass(handlerContext().video.simpleLayer.load()).empty());
    // Ticking from code raises no event, so the checklist event must follow before the overlay is
    // enabled.
    list()->Check(0, true);
    sendCommand(editor, wxEVT_CHECKLISTBOX, kIdOverlayList, 0);
    EXPECT_TRUE(item(0)->enabled);
    const std::vector<ShownItem> shown = itemsAfterPass(handlerContext().video.simpleLayer.load());
    // Only one of the two remaining overlays is enabled, so the layer shows exactly one item.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "A");

    static_cast<wxTextCtrl*>(editor->FindWindow(kIdOverlayName))->ChangeValue("Renamed");
    select(0);
    // Selecting a row refills the name field from its overlay. The text therefore has to be
    // entered after the selection, or the button would take the old name.
    static_cast<wxTextCtrl*>(editor->FindWindow(kIdOverlayName))->ChangeValue("Renamed");
    click(editor, kIdOverlaySetText);
    EXPECT_EQ(item(0)->nameText.toStdString(), "Renamed");
    EXPECT_EQ(list()->GetString(0), "Renamed (text)");
    saveWindowPng(editor, "overlay-editor-list");

    // Declining leaves both overlays in place; the second click, answered with yes, empties the
    // list and the layer.
    dialogs.yes = false;
    click(editor, kIdOverlayClear);
    EXPECT_EQ(dialogs.questions, 1);
    EXPECT_EQ(handlerContext().video.overlays.getTotalItems(), 2);
    dialogs.yes = true;
    click(editor, kIdOverlayClear);
    EXPECT_EQ(handlerContext().video.overlays.getTotalItems(), 0);
    EXPECT_EQ(list()->GetCount(), 0u);
    EXPECT_TRUE(itemsAfterPass(handlerContext().video.simpleLayer.load()).empty());
    click(editor, kIdOverlayClear);
    EXPECT_EQ(dialogs.questions, 2) << "an empty list is not asked about";
}

TEST_F(OverlayEditorTest, RemovingTheOnlyOverlayLeavesAnEmptyList) {
    addOverlays(1);
    click(editor, kIdOverlayRemove);
    EXPECT_EQ(handlerContext().video.overlays.getTotalItems(), 0);
    EXPECT_EQ(list()->GetCount(), 0u);
    // With nothing selected and no rows left, the buttons have nothing to act on. Getting through
    // these clicks without a crash is the check.
    click(editor, kIdOverlayRemove);
    click(editor, kIdOverlayUp);
}

TEST_F(OverlayEditorTest, SaveAsNamesTheFileAndMakesItTheCurrentList) {
    addOverlays(1);
    struct Case {
        std::string chosen, written;
    };
    // The ending is added only when the name holds no ".xml" in either case. "show" becomes
    // "show.xml", "X.XML" stays, and "in.xml.d" stays too, although ".xml" is not at its end.
    for (const Case& c : {Case{overlays + "show", overlays + "show.xml"}, Case{overlays + "X.XML", overlays + "X.XML"},
                          Case{overlays + "in.xml.d", overlays + "in.xml.d"}}) {
        dialogs.answer = c.chosen;
        click(editor, kIdOverlaySave);
        EXPECT_TRUE(dialogs.lastSave);
        EXPECT_EQ(dialogs.lastWildcard, "Overlays List (*.xml)|*.xml");
        EXPECT_TRUE(std::filesystem::exists(c.written)) << c.written;
        EXPECT_EQ(currentOverlaysFilename().toStdString(), c.written);
        // The chosen name must also reach the preferences, not just the running program.
        ZUString stored;
        ASSERT_TRUE(handlerContext().preferences->getValue("CurrentOverlaysFilename", &stored));
        EXPECT_EQ(stored.toStdString(), c.written);
    }
    EXPECT_EQ(dialogs.chooserFolders[0], overlays);

    // The current name is still the one from the last case of the loop, since an empty answer
    // stands for a cancelled chooser.
    dialogs.answer = "";
    click(editor, kIdOverlaySave);
    EXPECT_EQ(currentOverlaysFilename().toStdString(), overlays + "in.xml.d") << "a cancelled save changes nothing";
}

TEST_F(OverlayEditorTest, ChoosingAMediaFileMakesTheOverlayAPicture) {
    // The test never writes logo.png: choosing it only passes a path along.
    dialogs.answer = dir.file("logo.png");
    click(editor, kIdOverlayChooseFile);
    EXPECT_EQ(static_cast<wxTextCtrl*>(editor->FindWindow(kIdOverlayFile))->GetValue(), dir.file("logo.png"));
    EXPECT_EQ(handlerContext().video.overlays.getTotalItems(), 0) << "without a selection only the field shows it";
    addOverlays(1);
    click(editor, kIdOverlayChooseFile);
    // Choosing a file also switches the type to 1, the value the media button sets, and the row's
    // label follows.
    EXPECT_EQ(item(0)->type, 1);
    EXPECT_EQ(item(0)->file.toStdString(), dir.file("logo.png"));
    EXPECT_EQ(list()->GetString(0), "New Item (image/video)");
    EXPECT_NE(dialogs.lastWildcard.find("|*.jpg;*.jpeg;*.png;*.mp4"), std::string::npos);
}

TEST_F(OverlayEditorTest, AnUnreadableListLeavesTheSettingAndIsNeverOverwritten) {
    writeTextFile(dir.file("good.xml"),
                  "<?xml version=\"1.0\"?>\n<overlays version=\"1\">\n<overlay enabled=\"1\" "
                  "type=\"text\" nametext=\"Good\" fontsize=\"40\" opacity=\"1\" posx=\"0.5\" "
                  "posy=\"0.5\" width=\"0.2\" height=\"0.2\" />\n</overlays>\n");
    // The text breaks off inside a tag, so it cannot be parsed as XML.
    writeTextFile(dir.file("broken.xml"), "<overlays version=\"1\"><overlay");
    dialogs.answer = dir.file("good.xml");
    click(editor, kIdOverlayLoad);
    ASSERT_EQ(handlerContext().video.overlays.getTotalItems(), 1);
    EXPECT_EQ(list()->GetString(0), "Good (text)");
    EXPECT_FALSE(dialogs.lastSave);

    // Taken before the failed load, so that any later write to this file would show as a
    // difference.
    const std::string brokenBytes = readFile(dir.file("broken.xml"));
    dialogs.answer = dir.file("broken.xml");
    click(editor, kIdOverlayLoad);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    ZUString stored;
    ASSERT_TRUE(handlerContext().preferences->getValue("CurrentOverlaysFilename", &stored));
    // The setting still names the last list that loaded. Were it to name broken.xml, the save
    // below would write over a file the user might still repair.
    EXPECT_EQ(stored.toStdString(), dir.file("good.xml"));
    EXPECT_EQ(handlerContext().video.overlays.getTotalItems(), 1) << "the overlays shown stay";

    // An edit makes the save recognisable: it has to turn up in good.xml and leave broken.xml byte
    // for byte the same.
    item(0)->nameText = ZUString("Edited");
    EXPECT_TRUE(saveCurrentOverlays());
    EXPECT_EQ(readFile(dir.file("broken.xml")), brokenBytes);
    EXPECT_NE(readFile(dir.file("good.xml")).find("Edited"), std::string::npos);
}

}  // namespace
}  // namespace dravik::test
