/*
 * Drives the tempo editor, the tag editor and the column dialog through simulated clicks and text
 * changes, then checks the shown text, the enabled controls, the modal result and the deck's log
 * lines. The fixture puts one real deck behind a dialog link: an editor opened for deck 0 reaches
 * it through deckAt, and what OK does to it is read back from the captured log. Time is faked
 * through tapNow, so tap tempos are exact. Dialogs are destroyed by request, and the event loop
 * has to be settled before the objects they use go away.
 */
#include "DialogTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/dialogs/ZUDialogFactories.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include <memory>

namespace dravik::test {
namespace {

// Milliseconds handed to the dialog in place of a real clock; a test sets it before each tap.
int64_t tapNow = 0;
int64_t tapClock() {
    return tapNow;
}

// Global because deckAt is installed as a plain function pointer and cannot capture the fixture.
// It borrows the deck owned by the fixture and is valid between SetUp and TearDown.
CSoundSource* testDeck = nullptr;
CSoundSource* deckAt(int index) {
    return index == 0 ? testDeck : nullptr;
}

class CatchEventsDialogTest : public ::testing::Test {
protected:
    // Declared before deck, which receives its address: members are destroyed in reverse order, so
    // the library outlives the deck.
    ZUDatabase library_;
    void SetUp() override {
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        deck = std::make_unique<CSoundSource>(0, ZUString(dir.path().c_str()), &library_);
        testDeck = deck.get();
        installDialogsLinks({.deckAt = &deckAt});
    }
    void TearDown() override {
        // A test that stops early can leave its editor open. The editor is destroyed and events
        // are settled while the links and the deck still exist.
        if (CCatchEventsDialog* open = ::openTempoEditor()) open->Destroy();
        settle(2);
        uninstallDialogsLinks();
        testDeck = nullptr;
    }

    // The tempo editor as its opener leaves it: shown without a modal run.
    CCatchEventsDialog* openTempoEditor(float tempoAtOpen) {
        // The member function hides the global one of the same name, so the global lookup needs
        // the leading ::. It also yields the pointer with its real class, where makeTempoWindow
        // gives a plain wxDialog.
        wxDialog* dialog = makeTempoWindow(nullptr, "BPM", 0, tempoAtOpen);
        EXPECT_EQ(dialog, ::openTempoEditor());
        dialog->Show();
        return ::openTempoEditor();
    }
    static wxTextCtrl* field(wxWindow* dialog) { return static_cast<wxTextCtrl*>(dialog->FindWindow(kIdBpmValue)); }
    static void chooseMode(wxWindow* dialog, int mode) {
        // Setting the selection from code sends no event in wxWidgets, so the command a user's
        // click would cause is sent by hand.
        static_cast<wxRadioBox*>(dialog->FindWindow(kIdBpmMode))->SetSelection(mode);
        sendCommand(dialog, wxEVT_RADIOBOX, kIdBpmMode, mode);
    }

    TempDir dir;
    std::unique_ptr<CSoundSource> deck;
};

TEST_F(CatchEventsDialogTest, TapsShowTheTempoOfTheSeriesAndALongPauseStartsANewOne) {
    CCatchEventsDialog* dialog = openTempoEditor(0.0f);
    dialog->tapClock = &tapClock;
    struct Tap {
        int64_t at;
        const char* shown;
    };
    // The tempo is the number of intervals times 60000, divided by the time since the first tap of
    // the series. After the restart at 4001, the tap at 5501 gives 60000 / 1500 = 40, the first at
    // 6001 gives 2 * 60000 / 2000 = 60, and the second at 6001 gives 3 * 60000 / 2000 = 90.
    const Tap taps[] = {
        {1000, "0.00"},   {1500, "120.00"}, {2000, "120.00"},
        {2500, "120.00"}, {4001, "0.00"},  // 1501 ms after the last tap: a new series
        {5501, "40.00"},                   // exactly 1500 ms: the series goes on
        {6001, "60.00"},  {6001, "90.00"},
    };
    for (const Tap& tap : taps) {
        tapNow = tap.at;
        click(dialog, kIdBpmTap);
        EXPECT_EQ(field(dialog)->GetValue(), tap.shown) << tap.at;
    }
    EXPECT_EQ(dialog->lastBpmText, "") << "taps are shown without a text event";
    saveWindowPng(dialog, "dialog-tempo-tapped");
}

// With no time elapsed there is nothing to divide by, so 0.00 stays. Both taps still count: at
// 7250 there are two intervals in 250 ms, hence 2 * 60000 / 250 = 480.
TEST_F(CatchEventsDialogTest, ATapInTheFirstTapsMillisecondShowsNoTempo) {
    CCatchEventsDialog* dialog = openTempoEditor(0.0f);
    dialog->tapClock = &tapClock;
    tapNow = 7000;
    click(dialog, kIdBpmTap);
    click(dialog, kIdBpmTap);
    EXPECT_EQ(field(dialog)->GetValue(), "0.00");
    tapNow = 7250;
    click(dialog, kIdBpmTap);
    EXPECT_EQ(field(dialog)->GetValue(), "480.00");
}

TEST_F(CatchEventsDialogTest, OkAppliesTheChosenTempoToTheDeckAndCloses) {
    struct Case {
        const char* text;
        int mode;
        const char* forced;  // the deck's forced tempo as logged; null: none
    };
    // In mode 0 the limits 45 and 180 are themselves excluded, and 120.00 equals the tempo the
    // editor was opened with, so nothing is forced. Modes 1 to 3 force -1 to -3 whatever the text
    // says. The odd decimals are the nearest float values, as with 45.01 logged as 45.009998.
    const Case cases[] = {
        {"45", 0, nullptr},         {"180", 0, nullptr},      {"45.01", 0, "value=45.009998"},
        {"abc", 0, nullptr},        {"120.00", 0, nullptr},   {"179.99", 0, "value=179.990005"},
        {"128.5", 1, "value=-1.0"}, {"abc", 2, "value=-2.0"}, {"", 3, "value=-3.0"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        CCatchEventsDialog* dialog = openTempoEditor(120.0f);
        field(dialog)->ChangeValue(c.text);
        chooseMode(dialog, c.mode);
        click(dialog, wxID_OK);
        EXPECT_EQ(::openTempoEditor(), nullptr) << c.text;
        settle(2);
        if (c.forced) {
            EXPECT_TRUE(log.contains(std::string("SetForceLockBPM -- ") + c.forced)) << c.text << " " << c.mode;
        } else {
            EXPECT_FALSE(log.contains("SetForceLockBPM")) << c.text;
        }
    }
}

TEST_F(CatchEventsDialogTest, CancelAndTheCloseBoxCloseWithoutTouchingTheDeck) {
    LogCapture log;
    CCatchEventsDialog* dialog = openTempoEditor(100.0f);
    // 130 differs from the opening tempo and lies within the accepted range, so OK would have
    // applied it; a missing log line therefore means the edit was dropped.
    field(dialog)->ChangeValue("130");
    click(dialog, wxID_CANCEL);
    EXPECT_EQ(::openTempoEditor(), nullptr);
    dialog = openTempoEditor(100.0f);
    field(dialog)->ChangeValue("130");
    dialog->Close();
    EXPECT_EQ(::openTempoEditor(), nullptr);
    settle(2);
    EXPECT_FALSE(log.contains("SetForceLockBPM"));
}

TEST_F(CatchEventsDialogTest, TheTempoFieldRefusesTextWithoutANumber) {
    CCatchEventsDialog* dialog = openTempoEditor(0.0f);
    wxTextCtrl* text = field(dialog);
    text->ChangeValue("");
    struct Typed {
        const char* typed;
        const char* kept;
    };
    // Each row starts from the text the previous one left. A refused entry puts that text back, so
    // "x" leaves "128.5x". Zero is refused like a letter, while trailing characters after a number
    // are accepted.
    for (Typed t : {Typed{"a", ""},
                    {"0", ""},
                    {"1", "1"},
                    {"12", "12"},
                    {"128", "128"},
                    {"128.", "128."},
                    {"128.5", "128.5"},
                    {"128.5x", "128.5x"},
                    {"x", "128.5x"}}) {
        // SetValue sends a text event, which the check depends on; ChangeValue, used above to
        // empty the field, sends none.
        text->SetValue(t.typed);
        EXPECT_EQ(text->GetValue(), t.kept) << t.typed;
        EXPECT_EQ(dialog->lastBpmText, t.kept) << t.typed;
    }
}

TEST_F(CatchEventsDialogTest, AnAutomaticModeDisablesTheManualControls) {
    CCatchEventsDialog* dialog = openTempoEditor(0.0f);
    // Manual mode sits between two automatic ones, so the controls must also come back on and go
    // off again.
    for (int mode : {2, 0, 3}) {
        chooseMode(dialog, mode);
        for (int id : {kIdBpmLabel, kIdBpmValue, kIdBpmTap})
            EXPECT_EQ(dialog->FindWindow(id)->IsEnabled(), mode == 0) << mode << " " << id;
        if (mode == 2) saveWindowPng(dialog, "dialog-tempo-automatic");
    }
}

TEST_F(CatchEventsDialogTest, TheTagEditorsButtonsEndItsModalRunWithTheirIds) {
    for (int id : {wxID_OK, wxID_CANCEL}) {
        auto* dialog = new CCatchEventsDialog(nullptr, wxID_ANY, "Tag info");
        EditTagDialogFunc(dialog, true, true);
        // Queued before ShowModal because that call blocks: the click then runs inside the modal
        // loop and ends it.
        wxTheApp->CallAfter([dialog, id] { click(dialog, id); });
        EXPECT_EQ(dialog->ShowModal(), id);
        dialog->Destroy();
    }
}

TEST_F(CatchEventsDialogTest, ColumnButtonsMoveTheTablesColumns) {
    // The column captions come from the language file, found through the environment variable
    // DRAVIK_SOURCE_DIR, which must name the source tree.
    ASSERT_TRUE(LoadLanguage(
        ZUString((std::string(std::getenv("DRAVIK_SOURCE_DIR")) + "/resources/languages/language.xml").c_str())));
    ZUNodeManager manager(nullptr, ZUNodeClasses{});
    ZUNodePlaylist table(&manager, nullptr, 1.0f, 703, -1, 7);
    wxDialog* dialog = makeColumnsDialog(nullptr, "Reorder columns", &table);
    dialog->Show();
    auto* list = static_cast<wxListBox*>(dialog->FindWindow(kIdColumnsList));
    ASSERT_GT(list->GetCount(), 3u);
    const wxString second = list->GetString(1), third = list->GetString(2);
    // With equal captions a swap could not be seen.
    ASSERT_NE(second, third);
    // The selection must follow the moved entry: Up takes it from index 2 to 1, and Down then acts
    // on the same entry and returns it to 2.
    list->SetSelection(2);
    click(dialog, kIdColumnsUp);
    EXPECT_EQ(list->GetString(1), third);
    EXPECT_EQ(list->GetString(2), second);
    EXPECT_EQ(list->GetSelection(), 1);
    click(dialog, kIdColumnsDown);
    EXPECT_EQ(list->GetString(1), second);
    EXPECT_EQ(list->GetSelection(), 2);
    saveWindowPng(dialog, "dialog-columns-filled");
    // The dialog was given a pointer to the local table, so it is destroyed and settled before the
    // table leaves scope.
    dialog->Destroy();
    settle(2);
}

}  // namespace
}  // namespace dravik::test
