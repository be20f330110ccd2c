// The toolkit's list dialogs under Xvfb: the history date dialog, the tag editor and the add
// dialog over small layouts made here with the ids the real ones carry, run modally and
// answered by button clicks posted to the running dialog.

#include "DialogTestSupport.h"
#include "TempDir.h"
#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUSelectDateDialog.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cairo.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::saveWindowPng;
using dravik::test::settle;
using dravik::test::TempDir;

// Stays false when there is no display or the toolkit did not start. The fixture then skips its
// tests, and TearDown leaves out the cleanup.
bool started = false;

// Starts the toolkit once for the whole test run. wxEntryStart is used instead of wxEntry, so
// control returns to the test runner and no main loop runs; events are handled only inside modal
// dialogs or when a test calls settle().
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) return;
        // The argument count and strings are static so that they outlive SetUp, because the
        // application object may refer to them later. The array ends with a null pointer, as argv
        // does in main.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        // Has to precede wxEntryStart, which uses an application object that is already set
        // instead of creating one. wxEntryCleanup deletes it, so nothing here does.
        wxApp::SetInstance(new wxApp);
        started = wxEntryStart(argc, argv);
        // Without the variable no language file is loaded here. The tests compare labels with
        // getTextName rather than with fixed words, so they do not depend on a particular
        // language.
        if (const char* source = std::getenv("DRAVIK_SOURCE_DIR"))
            LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str()));
    }
    void TearDown() override {
        if (started) wxEntryCleanup();
    }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. The test framework takes ownership of the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Returns the first visible dialog and passes over frames and hidden windows; null when there is
// none. With two dialogs visible, the list order decides, so tests keep one open at a time.
wxDialog* shownDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

// Runs act on the modal dialog once it shows, then clicks the button.
void whenShown(std::function<void(wxDialog*)> act, int button) {
    // Only queues the work, so whenShown must be called before the modal call: that call blocks,
    // and its own event loop runs the queued function. The captures are copies because whenShown
    // has returned by then, while references inside act must stay valid until the dialog ends.
    wxTheApp->CallAfter([act, button] {
        wxDialog* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        act(dialog);
        // The event is handed straight to the dialog and handled before ProcessEvent returns.
        // Handlers bound on the dialog see it; a handler bound on the button itself would not,
        // since the button is only named as the source.
        wxCommandEvent click(wxEVT_BUTTON, button);
        click.SetEventObject(dialog->FindWindow(button));
        dialog->GetEventHandler()->ProcessEvent(click);
    });
}

// Builds the controls, installs the sizer in the parent and also returns it. The parent owns the
// sizer after SetSizer, so the caller must not delete the result. The two flags are ignored.
wxSizer* tagLayout(wxWindow* parent, bool, bool) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* file = new wxStaticBoxSizer(wxHORIZONTAL, parent, "Filename");
    file->Add(new wxTextCtrl(file->GetStaticBox(), 10075, "", wxDefaultPosition, wxSize(410, -1), wxTE_READONLY));
    top->Add(file, 0, wxEXPAND | wxALL, 5);
    auto* tags = new wxStaticBoxSizer(wxVERTICAL, parent, "Tag info");
    wxWindow* box = tags->GetStaticBox();
    // Labels and fields are paired by position: i = 3 puts label 10084 beside field 10085. The
    // eighth label, 10082, has no entry in fields because its row holds the choice 10083, so the
    // loop stops at 7.
    const int labels[] = {10076, 10078, 10080, 10084, 10086, 10088, 10090, 10082};
    const int fields[] = {10077, 10079, 10081, 10085, 10087, 10089, 10091};
    for (int i = 0; i < 7; ++i) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(box, labels[i], "label", wxDefaultPosition, wxSize(60, -1)));
        row->Add(new wxTextCtrl(box, fields[i], "", wxDefaultPosition, wxSize(340, -1)));
        tags->Add(row, 0, wxALL, 5);
    }
    auto* keyRow = new wxBoxSizer(wxHORIZONTAL);
    keyRow->Add(new wxStaticText(box, labels[7], "Key", wxDefaultPosition, wxSize(60, -1)));
    // The order matters to the tag editor test, which selects index 3 and expects "09m/Em" back.
    const wxString keys[] = {"--", "11/A", "08m/Am", "09m/Em"};
    keyRow->Add(new wxChoice(box, 10083, wxDefaultPosition, wxSize(80, -1), 4, keys));
    tags->Add(keyRow, 0, wxALL, 5);
    top->Add(tags, 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(parent, wxID_OK, "Update"), 0, wxALL, 5);
    buttons->Add(new wxButton(parent, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER);
    parent->SetSizer(top);
    // Fits the window to the smallest size the sizer needs and makes that its minimum, so it must
    // come after all rows have been added.
    top->SetSizeHints(parent);
    return top;
}

// The text given to control 10092 is a placeholder; the test checks that the dialog has replaced
// it with its message.
wxSizer* addLayout(wxWindow* parent, bool, bool) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(parent, 10092, "Add files", wxDefaultPosition, wxSize(480, -1), wxALIGN_CENTRE), 0, wxALL,
             10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // All four buttons carry the same label, so they can be told apart only by id.
    for (int id = 10093; id <= 10096; ++id)
        row->Add(new wxButton(parent, id, "button"), 0, wxALL, 5);
    top->Add(row);
    parent->SetSizer(top);
    top->SetSizeHints(parent);
    return top;
}

// The tempo window as the dialogs library makes it: its layout, and buttons that act on the
// window itself (Tap counts, OK and Cancel destroy the modeless window).
struct TempoWindowRecord {
    int deck = -1;
    float tempo = 0;
    int taps = 0;
};
// Global because the factory is passed as a plain function and has no object to write to. It also
// outlives the window, so a test can still read the taps after the window is gone.
TempoWindowRecord tempoRecord;

// Returns the window without showing it. The window destroys itself through the handlers bound
// below, so its opener must notice that and not keep using the pointer.
wxDialog* makeTempoWindow(wxWindow* parent, const wxString& title, int deck, float tempo) {
    // Each new window starts a new record, so taps counted for an earlier window are lost.
    tempoRecord = {deck, tempo, 0};
    auto* d = new wxDialog(parent, wxID_ANY, title);
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(d, 10097, "BPM value", wxDefaultPosition, wxSize(60, -1)), 0, wxALL, 5);
    row->Add(new wxTextCtrl(d, 10098, "000.0", wxDefaultPosition, wxSize(50, -1)), 0, wxALL, 10);
    top->Add(row);
    top->Add(new wxButton(d, 10099, "Tap Beat", wxDefaultPosition, wxSize(120, -1)), 0, wxALL, 5);
    const wxString modes[] = {"Manual input", "Automatic 75-150 BPM", "Automatic <100 BPM", "Automatic >100 BPM"};
    top->Add(new wxRadioBox(d, 10100, "Mode", wxDefaultPosition, wxDefaultSize, 4, modes, 1), 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(d, wxID_OK, "OK"), 0, wxALL, 5);
    buttons->Add(new wxButton(d, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
    top->Add(buttons);
    d->SetSizer(top);
    top->SetSizeHints(d);
    // Button events travel up from the button to its parents, so binding on the dialog with an id
    // catches the click. It also catches an event sent directly to the dialog.
    d->Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) { ++tempoRecord.taps; }, 10099);
    // Destroy on a top-level window only marks it for deletion, which happens later in event
    // processing. The handler can therefore return normally, and tests call settle() before they
    // expect the window to be gone.
    d->Bind(
        wxEVT_BUTTON, [d](wxCommandEvent&) { d->Destroy(); }, wxID_OK);
    // By default a closed wxDialog is hidden rather than deleted; this handler makes closing end
    // the window's life.
    d->Bind(wxEVT_CLOSE_WINDOW, [d](wxCloseEvent&) { d->Destroy(); });
    return d;
}

// The list box needs no variable: its parent deletes it, and it can be found again by its id,
// 10132.
wxDialog* makeColumnsDialog(wxWindow* parent, const wxString& title, ZUNodePlaylist*) {
    auto* d = new wxDialog(parent, wxID_ANY, title);
    new wxListBox(d, 10132, wxDefaultPosition, wxSize(140, 220));
    return d;
}

// Counts calls of the factory, which lets a test tell a window that is shown again from one that
// is made again.
int infoWindowsMade = 0;
wxFrame* makeInfoWindow(wxWindow* parent, const wxString& title, const wxString&) {
    ++infoWindowsMade;
    auto* frame = new wxFrame(parent, wxID_ANY, title);
    return frame;
}

// A new fixture object is built for each test, so what a dialogs object remembers, such as an open
// window or the last folder, does not pass through it to the next test.
class ListDialogsWx : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so the tests themselves need no check
    // for a display.
    void SetUp() override {
        if (!started) GTEST_SKIP() << "needs a display";
    }
    ZUHandlerDialogs& listDialogs() { return *toolkit; }
    // This initialiser runs when the fixture is constructed, before SetUp, and so also for tests
    // that are then skipped. The designated fields must stay in the order in which the struct
    // declares them.
    std::unique_ptr<ZUHandlerDialogs> toolkit = makeToolkitDialogs({
        .editTagLayout = tagLayout,
        .addToListLayout = addLayout,
        .makeTempoWindow = makeTempoWindow,
        .makeColumnsDialog = makeColumnsDialog,
        .makeInfoWindow = makeInfoWindow,
    });
};

TEST_F(ListDialogsWx, DateDialogGivesTheCalendarsMomentOrNone) {
    int64_t seconds = 0;
    // Taken before the dialog opens, so the lower bound holds however long the dialog takes.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    whenShown([](wxDialog* d) { saveWindowPng(d, "list_dialogs_date"); }, wxID_OK);
    EXPECT_EQ(listDialogs().selectDate(seconds), ZUDateChoice::Day);
    // Today, at the time of day the calendar keeps (its midnight here).
    EXPECT_GT(seconds, before - 86400);
    // At 15:00, midnight lies 54000 seconds back, which is inside the day allowed by the lower
    // bound. The extra second here leaves room for rounding.
    EXPECT_LE(seconds, static_cast<int64_t>(std::time(nullptr)) + 1);
    // Cancel is tried with the same variable, and only the returned choice is checked.
    whenShown([](wxDialog*) {}, wxID_CANCEL);
    EXPECT_EQ(listDialogs().selectDate(seconds), ZUDateChoice::None);
}

TEST_F(ListDialogsWx, TagEditorShowsTheRecordAndReturnsWhatTheUserLeft) {
    ZUTagEditorFields fields;
    fields.path = ZUString("/music/song.mp3");
    fields.title = ZUString("Title");
    fields.track = ZUString("3");
    fields.key = ZUString("08M/AM");  // matched ignoring case
    // Copied out inside the callback, because the dialog and its controls can no longer be relied
    // on once editTags has returned.
    std::string keyShown;
    whenShown(
        [&](wxDialog* d) {
            EXPECT_EQ(static_cast<wxTextCtrl*>(d->FindWindow(10075))->GetValue(), "/music/song.mp3");
            EXPECT_EQ(static_cast<wxTextCtrl*>(d->FindWindow(10077))->GetValue(), "Title");
            auto* key = static_cast<wxChoice*>(d->FindWindow(10083));
            keyShown = key->GetStringSelection().ToStdString();
            saveWindowPng(d, "list_dialogs_tag_editor");
            // ChangeValue sets the text without sending a change event, unlike SetValue, so the
            // dialog has to read the field itself when OK is pressed.
            static_cast<wxTextCtrl*>(d->FindWindow(10079))->ChangeValue("Artist");
            key->SetSelection(3);
        },
        wxID_OK);
    ASSERT_TRUE(listDialogs().editTags(fields));
    // The record held "08M/AM"; the choice shows its own spelling of that entry, which proves it
    // was found and not left at "--".
    EXPECT_EQ(keyShown, "08m/Am");
    EXPECT_EQ(fields.artist.toStdString(), "Artist");
    EXPECT_EQ(fields.title.toStdString(), "Title");
    EXPECT_TRUE(fields.keyChanged);
    EXPECT_EQ(fields.key.toStdString(), "09m/Em");

    // Second case: the title is overwritten in the dialog and then cancelled. The caller's struct
    // must come back as it went in, with keyChanged still false.
    ZUTagEditorFields untouched;
    untouched.title = ZUString("Kept");
    whenShown([](wxDialog* d) { static_cast<wxTextCtrl*>(d->FindWindow(10077))->ChangeValue("Gone"); }, wxID_CANCEL);
    EXPECT_FALSE(listDialogs().editTags(untouched));
    EXPECT_EQ(untouched.title.toStdString(), "Kept");
    EXPECT_FALSE(untouched.keyChanged);
}

TEST_F(ListDialogsWx, AddDialogEndsWithTheButtonPressed) {
    std::string message;
    // The label is read while the dialog is up and compared after it has closed.
    whenShown(
        [&](wxDialog* d) {
            message = static_cast<wxStaticText*>(d->FindWindow(10092))->GetLabel().ToStdString();
            saveWindowPng(d, "list_dialogs_add");
        },
        kAddDialogImportList);
    // The dialog returns the id of the pressed button, so the constant clicked is also the one
    // expected.
    EXPECT_EQ(listDialogs().runAddDialog(ZUString("Add songs"), ZUString("Your library is empty.")),
              kAddDialogImportList);
    EXPECT_EQ(message, "Your library is empty.");
}

// The modeless tempo window: labelled and filled, its buttons clicked from the main thread or
// posted from another, and forgotten once the window destroys itself.
TEST_F(ListDialogsWx, TempoWindowIsLabelledFilledPressedAndForgottenWhenDestroyed) {
    ZUHandlerDialogs& dialogs = listDialogs();
    // With no window open a press reports false, and the same is checked again at the end, after
    // the window has destroyed itself.
    EXPECT_FALSE(dialogs.pressTempoWindowButton(kTempoWindowTap));
    // The tempo is passed twice: the number goes to the factory, and the text is what field 10098
    // must show.
    dialogs.openTempoWindow(1, 128.46f, ZUString("128.46"));
    ASSERT_TRUE(dialogs.tempoWindowOpen());
    EXPECT_EQ(tempoRecord.deck, 1);
    EXPECT_FLOAT_EQ(tempoRecord.tempo, 128.46f);
    wxDialog* window = shownDialog();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(static_cast<wxTextCtrl*>(window->FindWindow(10098))->GetValue(), "128.46");
    EXPECT_EQ(window->FindWindow(10099)->GetLabel().ToStdString(), getTextName(txt_bpm_tap_beat).toStdString());
    auto* mode = static_cast<wxRadioBox*>(window->FindWindow(10100));
    // Entry 2 was created as "Automatic <100 BPM". Its first word is replaced by the translated
    // one while the limit stays, so the order of the modes in makeTempoWindow matters.
    EXPECT_EQ(mode->GetString(2).ToStdString(), getTextName(txt_bpm_automatic).toStdString() + " <100 BPM");
    saveWindowPng(window, "list_dialogs_tempo");

    EXPECT_TRUE(dialogs.pressTempoWindowButton(kTempoWindowTap));
    // A press from another thread is posted and not run there. Joining only ensures that it was
    // posted; settle() then lets the main thread deliver it, giving one direct tap plus one posted
    // tap, or 2.
    std::thread controller([&] { dialogs.pressTempoWindowButton(kTempoWindowTap); });
    controller.join();
    settle();
    EXPECT_EQ(tempoRecord.taps, 2);
    // The press runs the handler that destroys the window, but the window counts as closed only
    // after the events have been processed.
    EXPECT_TRUE(dialogs.pressTempoWindowButton(kTempoWindowOk));
    settle();
    EXPECT_FALSE(dialogs.tempoWindowOpen());
    EXPECT_FALSE(dialogs.pressTempoWindowButton(kTempoWindowTap));

    // A window that is replaced closes first.
    dialogs.openTempoWindow(0, 0, ZUString("000.0"));
    dialogs.closeTempoWindow();
    settle();
    EXPECT_FALSE(dialogs.tempoWindowOpen());
}

TEST_F(ListDialogsWx, InformationWindowIsMadeOnceAndShownAgain) {
    // The counter is shared by the whole program, so it is set to zero before the first call.
    infoWindowsMade = 0;
    listDialogs().showInfoWindow(ZUString("/res/images/info.png"));
    wxFrame* frame = nullptr;
    // Keeps the last visible frame in the list, which works because the information window is the
    // only frame shown at this point.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<wxFrame*>(w); f && f->IsShown()) frame = f;
    ASSERT_NE(frame, nullptr);
    frame->Hide();  // as its close box does
    settle();
    listDialogs().showInfoWindow(ZUString("/res/images/info.png"));
    // The old pointer is still valid because the frame was hidden and not destroyed. Being visible
    // again, with the count still at 1, shows that the same window was reused.
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(infoWindowsMade, 1);
    // Nothing else in the test removes the frame, and settle() carries out the delayed deletion
    // before the next test looks through the top-level windows.
    frame->Destroy();
    settle();
}

// The questions, prompts and folder choosers go through the modal dialogs, on the main thread
// only: asked from another thread they answer as cancelled without showing anything, and a
// message from there is shown once the main thread runs.
class AnsweringProvider : public ZUDialogProvider {
public:
    // The answers here, true, "typed" and "/chosen", all differ from what a cancelled dialog
    // gives, so a test can tell whether the provider was really asked. Each entry starts with its
    // kind, so one list shows the order across all kinds.
    bool confirm(const ZUString& message, const ZUString&) override {
        asked.push_back("confirm " + message.toStdString());
        return true;
    }
    void message(const ZUString& message, const ZUString&) override {
        asked.push_back("message " + message.toStdString());
    }
    ZUString getText(const ZUString& message, const ZUString&, const ZUString&) override {
        asked.push_back("text " + message.toStdString());
        return ZUString("typed");
    }
    ZUString chooseFile(const ZUString& message, const ZUString&, const ZUString&, bool) override {
        asked.push_back("file " + message.toStdString());
        return ZUString("/chosen");
    }
    std::vector<std::string> asked;
};

TEST_F(ListDialogsWx, QuestionsAreTheModalDialogsAndAnsweredOnTheMainThreadOnly) {
    AnsweringProvider provider;
    // The provider is a local object and only its address is handed over, so it must be unset
    // again before the test returns.
    setDialogProvider(&provider);
    ZUHandlerDialogs& dialogs = listDialogs();
    EXPECT_TRUE(dialogs.confirm(ZUString("sure?"), ZUString("")));
    EXPECT_EQ(dialogs.getText(ZUString("name?"), ZUString(""), ZUString("")).toStdString(), "typed");
    EXPECT_EQ(dialogs.chooseFile(ZUString("which?"), ZUString("/"), ZUString("*"), false).toStdString(), "/chosen");
    dialogs.message(ZUString("hello"), ZUString(""));
    EXPECT_EQ(provider.asked,
              (std::vector<std::string>{"confirm sure?", "text name?", "file which?", "message hello"}));

    provider.asked.clear();
    // The starting values are the opposite of the cancelled answers; the checks below therefore
    // fail if a call does not give its result.
    bool confirmed = true;
    std::string typed = "x", chosen = "x";
    std::thread other([&] {
        confirmed = dialogs.confirm(ZUString("sure?"), ZUString(""));
        typed = dialogs.getText(ZUString("name?"), ZUString(""), ZUString("")).toStdString();
        chosen = dialogs.chooseFile(ZUString("which?"), ZUString("/"), ZUString("*"), false).toStdString();
        dialogs.message(ZUString("from elsewhere"), ZUString(""));
    });
    // After the join the variables can be read without a lock. The main thread handles no events
    // while it waits, so a question that waited for it here would never return.
    other.join();
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(typed, "");
    EXPECT_EQ(chosen, "");
    EXPECT_TRUE(provider.asked.empty()) << "nothing shown off the main thread";
    // Delivers the message posted by the other thread; the three questions left nothing behind to
    // deliver.
    settle();
    EXPECT_EQ(provider.asked, (std::vector<std::string>{"message from elsewhere"}));
    setDialogProvider(nullptr);
}

// The file chooser's own toolkit calls, as a user's choice of folder, name and button. The
// chooser is the toolkit's own window, found among its top-level windows.
struct Chooser {
    using SetText = int (*)(void*, const char*);
    using GetText = char* (*)(void*);
    using Respond = void (*)(void*, int);
    static constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT
    static constexpr int kCancel = -6;  // GTK_RESPONSE_CANCEL
    template <class F>
    static F symbol(const char* name) {
        // Looks the function up among the libraries already loaded into the process, so the test
        // needs neither the toolkit's headers nor a link to it. A missing name gives null, which
        // ok() detects.
        return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }
    SetText setFolder = symbol<SetText>("gtk_file_chooser_set_current_folder");
    SetText setName = symbol<SetText>("gtk_file_chooser_set_current_name");
    GetText folder = symbol<GetText>("gtk_file_chooser_get_current_folder");
    Respond respond = symbol<Respond>("gtk_dialog_response");
    // The folder string returned by the toolkit belongs to the caller and must be freed with
    // g_free, not with free or delete.
    void (*release)(void*) = symbol<void (*)(void*)>("g_free");
    GList* (*toplevels)() = symbol<GList* (*)()>("gtk_window_list_toplevels");
    void (*freeList)(GList*) = symbol<void (*)(GList*)>("g_list_free");
    unsigned long (*chooserType)() = symbol<unsigned long (*)()>("gtk_file_chooser_get_type");
    int (*isA)(void*, unsigned long) = symbol<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    int (*visible)(void*) = symbol<int (*)(void*)>("gtk_widget_get_visible");
    // Must be checked before any other method is used, since they call these pointers without
    // testing them.
    bool ok() const {
        return setFolder && setName && folder && respond && release && toplevels && freeList && chooserType && isA &&
               visible;
    }

    void* shown() {
        void* found = nullptr;
        GList* all = toplevels();
        // The type is tested first, so visible is called only on choosers. If several are visible,
        // the last in the list is returned.
        for (GList* w = all; w; w = w->next)
            if (isA(w->data, chooserType()) && visible(w->data)) found = w->data;
        // Frees the list only; the windows in it still belong to the toolkit.
        freeList(all);
        return found;
    }
    // Runs act on the chooser once it shows, then answers it with response, as its buttons do.
    void whenShown(std::function<void(void*)> act, int response, int tries = 500) {
        // The chooser may appear later than the first queued call, so the function queues itself
        // again and lets the event loop run in between. With 500 tries of 10 ms it waits at least
        // 5 seconds before the assertion fails. It captures this, so the Chooser must outlive the
        // wait.
        wxTheApp->CallAfter([this, act, response, tries] {
            void* chooser = shown();
            if (!chooser && tries > 0) {
                wxMilliSleep(10);
                whenShown(act, response, tries - 1);
                return;
            }
            ASSERT_NE(chooser, nullptr);
            act(chooser);
            // Lets the chooser take in the new folder and name before it is answered; the toolkit
            // may apply a change of folder only while events are processed.
            settle();
            respond(chooser, response);
        });
    }
    std::string currentFolder(void* chooser) {
        char* path = folder(chooser);
        // A null path means that there is no current folder and becomes an empty string. g_free
        // accepts null, so no check is needed before the release.
        const std::string out = path ? path : "";
        release(path);
        return out;
    }
};

// The list choosers leave the process's working folder alone (every thread's relative paths
// resolve against it) and open where the last file was chosen.
TEST_F(ListDialogsWx, ListChoosersOpenWhereTheLastFileWasChosenAndLeaveTheWorkingFolder) {
    Chooser chooser;
    ASSERT_TRUE(chooser.ok());
    TempDir chosen;
    const wxString workingFolder = wxGetCwd();
    // If both folders were the same, the later checks that the working folder is unchanged would
    // prove nothing.
    ASSERT_NE(workingFolder.ToStdString(), chosen.path());
    chooser.whenShown(
        [&](void* c) {
            chooser.setFolder(c, chosen.path().c_str());
            chooser.setName(c, "set.m3u");
        },
        Chooser::kAccept);
    EXPECT_EQ(listDialogs().chooseSaveFile(ZUString("Save"), ZUString("Lists (*.m3u)|*.m3u")).toStdString(),
              chosen.file("set.m3u"));
    EXPECT_EQ(wxGetCwd().ToStdString(), workingFolder.ToStdString());

    // The folder is read while the second chooser is open, before it is cancelled. That call
    // passes no folder, so the one shown must have been remembered from the save.
    std::string opensIn;
    chooser.whenShown([&](void* c) { opensIn = chooser.currentFolder(c); }, Chooser::kCancel);
    // Cancelling gives an empty list. The remembered folder is thus shown to carry over from the
    // save chooser to the open chooser.
    EXPECT_TRUE(listDialogs().chooseFiles(ZUString("Open"), ZUString("Lists (*.m3u)|*.m3u"), true).empty());
    EXPECT_EQ(opensIn, chosen.path());
    EXPECT_EQ(wxGetCwd().ToStdString(), workingFolder.ToStdString());
}

}  // namespace
