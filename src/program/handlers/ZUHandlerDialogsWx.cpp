// The handlers' dialogs as the toolkit's: the questions, messages and prompts over the modal
// dialogs, the list and track information dialogs over the parts the dialogs library makes.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUSelectDateDialog.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace {

// The header's kTempoWindowOk and kTempoWindowCancel repeat 5100 and 5101 as plain numbers, so
// they must stay equal to these toolkit ids.
constexpr int kOk = wxID_OK;          // 5100
constexpr int kCancel = wxID_CANCEL;  // 5101
constexpr int kNo = wxID_NO;          // 5104
constexpr int kAddMessage = 10092;
constexpr int kAddMessageWidth = 1000;
constexpr int kTagPath = 10075;
constexpr int kTagKeyChoice = 10083;
constexpr int kTempoLabel = 10097;
constexpr int kTempoField = 10098;
constexpr int kTempoMode = 10100;
constexpr int kTempoFieldChars = 6;
constexpr int kColumnsList = 10132;
// A note's text is wrapped at this width; its margins (both device-independent pixels).
constexpr int kNoteTextWidth = 420;
// Also the gap a note keeps above the main window's bottom edge.
constexpr int kNoteMargin = 12;

// Caption ids of the tag editor and their texts.
struct Caption {
    int id;
    int text;
};
// A caption's id is one below that of the control it names: 10076 captions the text field 10077,
// and 10082 the key choice 10083. The key has no row in kTagTexts, since it is a choice and is
// read back apart.
constexpr Caption kTagCaptions[] = {
    {10076, txt_tag_title}, {10078, txt_tag_artist}, {10080, txt_tag_album},   {10084, txt_tag_track},
    {10086, txt_tag_year},  {10088, txt_tag_genre},  {10090, txt_tag_comment}, {10082, txt_tag_key},
    {kOk, txt_update},      {kCancel, txt_cancel},
};
// Three steps walk this table: binding the buttons, labelling them, and telling in runAddDialog
// which one ended the run. A button without a row here would count as closing the dialog.
constexpr Caption kAddCaptions[] = {
    {kAddDialogFiles, txt_add_files},
    {kAddDialogFolder, txt_add_folder},
    {kAddDialogITunes, txt_import_itunes},
    {kAddDialogImportList, txt_import_list},
};

// The tag editor's text fields by control id.
struct TagText {
    int id;
    // A member pointer lets the one table serve both filling the editor and reading it back, so a
    // control cannot be shown from one field and stored into another.
    ZUString ZUTagEditorFields::*field;
};
constexpr TagText kTagTexts[] = {
    {10077, &ZUTagEditorFields::title},   {10079, &ZUTagEditorFields::artist}, {10081, &ZUTagEditorFields::album},
    {10085, &ZUTagEditorFields::track},   {10087, &ZUTagEditorFields::year},   {10089, &ZUTagEditorFields::genre},
    {10091, &ZUTagEditorFields::comment},
};

wxWindow* mainWindow() {
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

// Null when the parent has no window of that id or it is of another class. Callers test the
// result, so a control the layout lacks is skipped.
template <class T>
T* control(wxWindow* parent, int id) {
    return dynamic_cast<T*>(parent->FindWindow(id));
}

// A text the language file lacks leaves the layout's own label.
void setLabel(wxWindow* parent, int id, int text) {
    const ZUString label = getTextName(text);
    if (wxWindow* w = parent->FindWindow(id); w && !label.isEmpty()) w->SetLabel(label.toWx());
}

// The add dialog: each of its four buttons ends the modal run with its own id.
class CEventsAddDialog : public wxDialog {
public:
    CEventsAddDialog(wxWindow* parent, const wxString& title)
        : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
        // The id is copied into the handler, because the reference c ends with its turn of the
        // loop while the handler lives as long as the dialog.
        for (const Caption& c : kAddCaptions)
            Bind(
                wxEVT_BUTTON, [this, id = c.id](wxCommandEvent&) { EndModal(id); }, c.id);
    }
};

// The toolkit side of the dialogs. It touches windows without checking the thread, so it relies on
// MainThreadDialogs to bring calls to the main thread; shownTempoWindow is the one member made for
// reading elsewhere.
class WxListDialogs {
public:
    explicit WxListDialogs(const ZUDialogParts& parts) : parts_(parts) {}

    std::vector<ZUString> chooseFiles(const ZUString& title, const ZUString& filter, bool multiple) {
        long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
        if (multiple) style |= wxFD_MULTIPLE;
        wxFileDialog dialog(mainWindow(), title.toWx(), lastFolder_, wxEmptyString, filter.toWx(), style);
        std::vector<ZUString> out;
        // A cancelled chooser returns before lastFolder_ is set, so the next one still opens where
        // the last file was chosen.
        if (dialog.ShowModal() != wxID_OK) return out;
        lastFolder_ = dialog.GetDirectory();
        wxArrayString paths;
        dialog.GetPaths(paths);
        for (const wxString& p : paths)
            out.emplace_back(p);
        return out;
    }

    // Shares lastFolder_ with chooseFiles: a save chooser opens in the folder of the file last
    // opened, and the other way round.
    ZUString chooseSaveFile(const ZUString& title, const ZUString& filter) {
        wxFileDialog dialog(mainWindow(), title.toWx(), lastFolder_, wxEmptyString, filter.toWx(),
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() != wxID_OK) return ZUString();
        lastFolder_ = dialog.GetDirectory();
        return ZUString(dialog.GetPath());
    }

    ZUString chooseFolder(const ZUString& title) {
        wxDirDialog dialog(mainWindow(), title.toWx());
        return dialog.ShowModal() == wxID_OK ? ZUString(dialog.GetPath()) : ZUString();
    }

    // The layout has to run first, as it makes the controls that the captions and the message are
    // then set on by id. Fitting and centring come last, when the texts have their final lengths.
    ZUAddDialogButton runAddDialog(const ZUString& title, const ZUString& message) {
        CEventsAddDialog dialog(mainWindow(), title.toWx());
        parts_.addToListLayout.get()(&dialog, true, true);
        for (const Caption& c : kAddCaptions)
            setLabel(&dialog, c.id, c.text);
        setLabel(&dialog, kCancel, txt_cancel);
        if (auto* label = control<wxStaticText>(&dialog, kAddMessage)) {
            // The label gets ample room before the message goes in, then takes the size the text
            // itself needs.
            label->SetSize(kAddMessageWidth, -1);
            label->SetLabel(message.toWx());
            label->SetSize(label->GetBestSize());
        }
        // Fitted to the captions and message by its client size, as the layout fitted it: a dialog
        // sized as a whole waits, under a window manager, for its frame's size before it shows, and
        // then the toolkit maps it at the screen's corner instead of where it was centred.
        if (wxSizer* sizer = dialog.GetSizer()) sizer->SetSizeHints(&dialog);
        dialog.Centre(wxBOTH);
        const int id = dialog.ShowModal();
        // 10094 comes back as kAddDialogFolder, for example, while an id outside the table, such
        // as 5101 from the cancel button, falls through to kAddDialogClosed.
        for (const Caption& c : kAddCaptions)
            if (id == c.id) return static_cast<ZUAddDialogButton>(id);
        return kAddDialogClosed;
    }

    bool editTags(ZUTagEditorFields& fields) {
        wxDialog dialog(mainWindow(), wxID_ANY, getTextName(txt_taginfo).toWx(), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
        parts_.editTagLayout.get()(&dialog, true, true);
        fillTagEditor(dialog, fields);
        dialog.Centre(wxBOTH);
        wxChoice* key = control<wxChoice>(&dialog, kTagKeyChoice);
        // Read after fillTagEditor has selected the record's key, so that a later difference is
        // the user's doing.
        const int keyAtOpen = key ? key->GetSelection() : wxNOT_FOUND;
        const int result = dialog.ShowModal();
        // The fields are first written below this line, which is what keeps them unchanged on
        // Cancel or No.
        if (result == kCancel || result == kNo) return false;
        for (const TagText& t : kTagTexts)
            if (auto* text = control<wxTextCtrl>(&dialog, t.id)) fields.*t.field = ZUString(text->GetValue());
        // Opened on entry 3 and left there, the key text stays as the caller gave it; moved to
        // entry 5, that entry's text is returned and keyChanged is set. If no entry matched at
        // first, keyAtOpen is wxNOT_FOUND and whatever is picked counts as a change. keyChanged is
        // not cleared here, so the caller passes it in as false.
        if (key && key->GetSelection() != keyAtOpen && key->GetSelection() != wxNOT_FOUND) {
            fields.key = ZUString(key->GetString(static_cast<unsigned>(key->GetSelection())));
            fields.keyChanged = true;
        }
        return true;
    }

    ZUDateChoice selectDate(int64_t& seconds) {
        wxDialog dialog(mainWindow(), wxID_ANY, "Select date");
        wxCalendarCtrl* calendar = SelectDateDialogFunc2(&dialog, true, true);
        dialog.Centre(wxBOTH);
        const int result = dialog.ShowModal();
        if (result == wxID_OK || result == wxID_YES) {
            // seconds is written in this branch alone; for None and Closed it keeps the caller's
            // value.
            seconds = static_cast<int64_t>(calendar->GetDate().GetTicks());
            return ZUDateChoice::Day;
        }
        // The button labelled "None" carries wxID_CANCEL, so that id is an answer here, the choice
        // of no date.
        return result == wxID_CANCEL || result == wxID_NO ? ZUDateChoice::None : ZUDateChoice::Closed;
    }

    bool tempoWindowOpen() { return tempoWindow.get() != nullptr; }
    bool tempoWindowActive() { return tempoWindow && tempoWindow->IsActive(); }
    void closeTempoWindow() {
        if (!tempoWindow) return;
        // Close sends the window its close event, so its own handling runs before it goes; Destroy
        // alone would skip that.
        tempoWindow->Close(false);
        // Replaced either way: a window that only hid itself goes too.
        if (tempoWindow) tempoWindow->Destroy();
    }

    // An earlier window is left standing, so closeTempoWindow comes first where one may be open.
    // The texts are set before Show, so the window appears complete.
    void openTempoWindow(int deck, float tempoAtOpen, const ZUString& fieldText) {
        wxDialog* window = parts_.makeTempoWindow.get()(mainWindow(), "BPM", deck, tempoAtOpen);
        if (!window) return;
        setLabel(window, kTempoWindowTap, txt_bpm_tap_beat);
        setLabel(window, kTempoLabel, txt_bpm_value);
        if (auto* mode = control<wxRadioBox>(window, kTempoMode)) {
            const wxString automatic = getTextName(txt_bpm_automatic).toWx();
            const wxString labels[] = {getTextName(txt_bpm_manual_input).toWx(), automatic + " 75-150 BPM",
                                       automatic + " <100 BPM", automatic + " >100 BPM"};
            // Bounded both ways: a radio box with fewer entries is not written past its end, and
            // entries beyond the fourth keep the layout's text.
            for (unsigned i = 0; i < mode->GetCount() && i < 4; ++i)
                mode->SetString(i, labels[i]);
        }
        if (auto* field = control<wxTextCtrl>(window, kTempoField)) {
            field->SetMaxLength(kTempoFieldChars);
            // ChangeValue raises no text event, so the window's handlers do not take the initial
            // text for typing.
            field->ChangeValue(fieldText.toWx());
        }
        window->Centre(wxBOTH);
        tempoWindow = window;
        // The same window is recorded twice: the weak reference serves the main thread, while this
        // mark tells other threads whether one is open. They compare it with null and do not
        // follow the pointer.
        shownTempoWindow.store(window);
        // A replaced window may go after its successor came: only its own end clears the mark.
        window->Bind(wxEVT_DESTROY, [this, window](wxWindowDestroyEvent& event) {
            wxDialog* expected = window;
            // Destroy events of child controls climb to the window too, hence the check of the
            // event's object. If window A is followed by B, the mark holds B; when A ends, the
            // exchange expects A, finds B and leaves the mark alone.
            if (event.GetEventObject() == window) shownTempoWindow.compare_exchange_strong(expected, nullptr);
            event.Skip();
        });
        window->Show();
    }

    // True means the button was found and its click delivered, not that a handler acted on it. The
    // handler runs inside ProcessEvent and may close the window, so nothing touches the window
    // after that.
    bool pressTempoWindowButton(ZUTempoWindowButton button) {
        if (!tempoWindow) return false;
        auto* b = control<wxButton>(tempoWindow.get(), button);
        if (!b) return false;
        wxCommandEvent click(wxEVT_BUTTON, button);
        // A handler that asks the event for its source gets the button, as with a real click.
        click.SetEventObject(b);
        tempoWindow->GetEventHandler()->ProcessEvent(click);
        return true;
    }

    void reorderColumns(ZUNodePlaylist* table) {
        if (!table) return;
        wxDialog* dialog = parts_.makeColumnsDialog.get()(mainWindow(), "Reorder columns", table);
        if (!dialog) return;
        if (auto* list = control<wxListBox>(dialog, kColumnsList)) table->populateListBox_HeaderColumns(list);
        dialog->Centre(wxBOTH);
        // The result is not read, since the dialog's buttons act on the table's columns
        // themselves. ShowModal does not free the dialog, so it is destroyed afterwards.
        dialog->ShowModal();
        dialog->Destroy();
    }

    // Modeless and shown without taking the keyboard: the skin's clicks and keys go on. One at a
    // time, over the lower middle of the main window, where the decks are not.
    void showNote(const ZUString& text, const ZUString& caption) {
        // The earlier note goes before the checks below, so it is removed even when the new one is
        // then refused.
        if (noteWindow) noteWindow->Destroy();
        wxWindow* main = mainWindow();
        // Once the close began, a note would be a window the close does not know of, which kept
        // the program open; without the main window it would have no parent.
        ZUHandlerControls* c = handlers::controls();
        // The flag is optional: a null pointer counts as not closing.
        const std::atomic<bool>* closing = handlerContext().shutdownStarted;
        if (!main || (closing && closing->load()) || (c && !c->hasMainWindow())) {
            ZULOG("note not shown: the window is closing");
            return;
        }
        const wxString title = caption.isEmpty() ? wxString(kProgramName) : caption.toWx();
        auto* note = new wxDialog(main, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* label = new wxStaticText(note, wxID_ANY, text.toWx());
        // FromDIP scales to the screen: at 150 % the width of 420 becomes 630 pixels and the
        // margin of 12 becomes 18.
        label->Wrap(note->FromDIP(kNoteTextWidth));
        sizer->Add(label, 0, wxALL, note->FromDIP(kNoteMargin));
        sizer->Add(new wxButton(note, kOk, "OK"), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM,
                   note->FromDIP(kNoteMargin));
        note->SetSizerAndFit(sizer);
        // The note has no cancel button, so Escape is made to work as OK.
        note->SetEscapeId(kOk);
        note->Bind(
            wxEVT_BUTTON, [note](wxCommandEvent&) { note->Close(); }, kOk);
        // OK, Escape and the close box all end here. A dialog's default close would merely hide
        // it; destroying it frees the window and empties noteWindow.
        note->Bind(wxEVT_CLOSE_WINDOW, [note](wxCloseEvent&) { note->Destroy(); });
        // Needs the note's final size, so it follows SetSizerAndFit.
        placeNote(note, main);
        noteWindow = note;
        note->ShowWithoutActivating();
    }

    void withdrawNote(const ZUString& caption) {
        // The same fallback as in showNote, so that a note shown with an empty caption is found
        // again by an empty caption. The title is the note's one mark of identity.
        const wxString title = caption.isEmpty() ? wxString(kProgramName) : caption.toWx();
        if (!noteWindow || noteWindow->GetTitle() != title) return;
        ZULOG("note withdrawn: %s", title.utf8_string().c_str());
        noteWindow->Destroy();
    }

    // imagePath counts when the window is made; later calls raise the kept one. Should the frame
    // have been destroyed, the weak reference is empty and a new one is made.
    void showInfoWindow(const ZUString& imagePath) {
        if (!infoFrame) {
            infoFrame = parts_.makeInfoWindow.get()(mainWindow(), "Info", imagePath.toWx());
            if (!infoFrame) return;
            infoFrame->Centre(wxBOTH);
        }
        infoFrame->Show();
        infoFrame->Raise();
    }

private:
    // Has to run after the layout made the controls and before editTags notes the key selection at
    // opening.
    static void fillTagEditor(wxDialog& dialog, const ZUTagEditorFields& fields) {
        for (const Caption& c : kTagCaptions)
            setLabel(&dialog, c.id, c.text);
        // The layout's two group boxes: the file's, then the tags'.
        int box = 0;
        // The boxes are told apart by their order among the children, which is the order the
        // layout made them in. A layout that made the tags' box first would swap the two labels.
        for (wxWindow* child : dialog.GetChildren())
            if (auto* group = dynamic_cast<wxStaticBox*>(child)) {
                const ZUString label = getTextName(box++ == 0 ? txt_tag_filename : txt_taginfo);
                if (!label.isEmpty()) group->SetLabel(label.toWx());
            }
        if (auto* path = control<wxTextCtrl>(&dialog, kTagPath)) path->ChangeValue(fields.path.toWx());
        for (const TagText& t : kTagTexts)
            if (auto* text = control<wxTextCtrl>(&dialog, t.id)) text->ChangeValue((fields.*t.field).toWx());
        if (auto* key = control<wxChoice>(&dialog, kTagKeyChoice)) {
            // Cleared first, so a key that matches no entry shows as no choice instead of one the
            // layout preselected. Otherwise the first entry that icmp finds equal is selected.
            key->SetSelection(wxNOT_FOUND);
            for (unsigned i = 0; i < key->GetCount(); ++i)
                if (ZUString(key->GetString(i)).icmp(fields.key) == 0) {
                    key->SetSelection(static_cast<int>(i));
                    break;
                }
        }
    }

    static void placeNote(wxDialog* note, wxWindow* main) {
        const wxSize size = note->GetSize();
        const wxRect over = main ? main->GetScreenRect() : wxRect(wxPoint(0, 0), size);
        // The display is the one under the middle of the main window, so a window lying across two
        // screens puts its note on the screen holding its centre. If that point is on no display,
        // the first one is used.
        const int display = wxDisplay::GetFromPoint(over.GetPosition() + over.GetSize() / 2);
        const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
        // For a main window at (100, 100) of 1000 by 700 and a note of 300 by 150 at plain scale,
        // x is 100 + 350 = 450. GetBottom is 799, so y is 799 - 150 - 12 = 637.
        const int x = over.x + (over.width - size.x) / 2;
        // The position is then clamped to the display's client area. The inner max keeps the upper
        // bound from falling below the lower, which std::clamp requires: in an area 200 wide
        // starting at 0, a note of 300 gives -100, raised to 0, so its left edge stays in view.
        const int y = over.GetBottom() - size.y - note->FromDIP(kNoteMargin);
        // Without a window manager nothing else keeps it on the screen.
        note->Move(std::clamp(x, area.x, std::max(area.x, area.GetRight() + 1 - size.x)),
                   std::clamp(y, area.y, std::max(area.y, area.GetBottom() + 1 - size.y)));
    }

    // An own copy, so the caller's may go after construction. The links are called without a
    // check, which rests on start-up having filled them all.
    ZUDialogParts parts_;
    // Where the list choosers open: the folder of the last file chosen (the process's working
    // folder, which every thread's relative path resolves against, until then).
    wxString lastFolder_;
    // Cleared by the toolkit as the window is destroyed.
    wxWeakRef<wxDialog> tempoWindow;
    wxWeakRef<wxFrame> infoFrame;
    // Empties itself when the user closes the note, so showNote and withdrawNote can test it
    // without being told.
    wxWeakRef<wxDialog> noteWindow;

public:
    // The tempo window as other threads may read it: set when it opens, cleared as it goes.
    std::atomic<wxDialog*> shownTempoWindow{nullptr};
};

// A modal dialog asked off the main thread would hold its caller until a user answers: it is
// refused (logged) and answers as cancelled. Handlers reach dialogs through runWithDialogs.
template <class F>
auto askOnMainThread(const char* dialog, F ask, decltype(ask()) cancelled) -> decltype(ask()) {
    // ask runs before this function returns or not at all, so the callers' lambdas may capture
    // their arguments by reference.
    if (onMainThreadNow()) return ask();
    ZULOG("error: %s asked off the main thread: answered as cancelled", dialog);
    return cancelled;
}

// Decides by thread how a call reaches the toolkit. Calls that need the user's answer go through
// askOnMainThread, those that give none through onToolkit, and the tempo window's state and
// buttons have a path of their own for other threads.
class MainThreadDialogs : public ZUHandlerDialogs {
public:
    // Shared ownership exists for the sake of onToolkit, whose posted work needs a weak pointer to
    // test.
    explicit MainThreadDialogs(const ZUDialogParts& parts) : toolkit(std::make_shared<WxListDialogs>(parts)) {}

    bool confirm(const ZUString& text, const ZUString& caption) override {
        return askOnMainThread(
            "confirmation", [&] { return showConfirmationDialog(text, caption); }, false);
    }
    void message(const ZUString& text, const ZUString& caption) override {
        if (onMainThreadNow())
            showMessageDialog(text, caption);
        else
            postMessage(text, caption);
    }
    void postMessage(const ZUString& text, const ZUString& caption) override {
        // Posted even from the main thread, so the caller returns before the message opens. The
        // texts are copied because they are read later.
        wxTheApp->CallAfter([text, caption] { showMessageDialog(text, caption); });
    }
    void note(const ZUString& text, const ZUString& caption) override {
        ZULOG("note shown: %s", text.toStdString().c_str());
        // Captured by value, as in the other onToolkit calls: off the main thread the work runs
        // after the caller's arguments may be gone.
        onToolkit([=](WxListDialogs& t) { t.showNote(text, caption); });
    }
    void withdrawNote(const ZUString& caption) override {
        onToolkit([=](WxListDialogs& t) { t.withdrawNote(caption); });
    }
    ZUString getText(const ZUString& text, const ZUString& caption, const ZUString& initial) override {
        return askOnMainThread(
            "text prompt", [&] { return showGetTextFromUserDialog(text, caption, initial); }, ZUString());
    }
    ZUString chooseFile(const ZUString& title, const ZUString& folder, const ZUString& filter, bool save) override {
        return askOnMainThread(
            "file chooser", [&] { return chooseFileDialog(title, folder, filter, save); }, ZUString());
    }
    std::vector<ZUString> chooseFiles(const ZUString& title, const ZUString& filter, bool multiple) override {
        return askOnMainThread("file chooser", [&, this] { return toolkit->chooseFiles(title, filter, multiple); }, {});
    }
    ZUString chooseSaveFile(const ZUString& title, const ZUString& filter) override {
        return askOnMainThread(
            "save chooser", [&, this] { return toolkit->chooseSaveFile(title, filter); }, ZUString());
    }
    ZUString chooseFolder(const ZUString& title) override {
        return askOnMainThread(
            "folder chooser", [&, this] { return toolkit->chooseFolder(title); }, ZUString());
    }
    ZUAddDialogButton runAddDialog(const ZUString& title, const ZUString& message) override {
        return askOnMainThread(
            "add dialog", [&, this] { return toolkit->runAddDialog(title, message); }, kAddDialogClosed);
    }
    bool editTags(ZUTagEditorFields& fields) override {
        return askOnMainThread(
            "tag editor", [&, this] { return toolkit->editTags(fields); }, false);
    }
    ZUDateChoice selectDate(int64_t& seconds) override {
        return askOnMainThread(
            "date dialog", [&, this] { return toolkit->selectDate(seconds); }, ZUDateChoice::Closed);
    }
    // A controller command asks without waiting for the main thread.
    bool tempoWindowOpen() override {
        // The weak reference changes on the main thread and is not made for reading elsewhere, so
        // other threads use the atomic mark. An opening that is still posted reads as closed
        // there.
        if (onMainThreadNow()) return toolkit->tempoWindowOpen();
        return toolkit->shownTempoWindow.load() != nullptr;
    }
    bool tempoWindowActive() override {
        return askOnMainThread(
            "tempo window focus", [this] { return toolkit->tempoWindowActive(); }, false);
    }
    void closeTempoWindow() override {
        onToolkit([=](WxListDialogs& t) { t.closeTempoWindow(); });
    }
    void openTempoWindow(int deck, float tempoAtOpen, const ZUString& fieldText) override {
        // A close and then an open posted by one thread run in that order, so the pair replaces
        // the window from other threads too.
        onToolkit([=](WxListDialogs& t) { t.openTempoWindow(deck, tempoAtOpen, fieldText); });
    }
    // The controller command that saves the tempo does not wait: the click is posted.
    bool pressTempoWindowButton(ZUTempoWindowButton button) override {
        if (onMainThreadNow()) return toolkit->pressTempoWindowButton(button);
        onToolkit([button](WxListDialogs& t) { t.pressTempoWindowButton(button); });
        // Here true means the click was posted; whether a window was open to take it is found out
        // later, on the main thread.
        return true;
    }
    void reorderColumns(ZUNodePlaylist* table) override {
        // Just the pointer is kept while the work waits, so the table must still exist when the
        // main thread gets to it.
        onToolkit([=](WxListDialogs& t) { t.reorderColumns(table); });
    }
    void showInfoWindow(const ZUString& imagePath) override {
        onToolkit([=](WxListDialogs& t) { t.showInfoWindow(imagePath); });
    }

private:
    // Work posted from another thread may run after the close removed these dialogs (a note from a
    // broadcast that ended meanwhile): it holds them only weakly.
    template <class F>
    void onToolkit(F work) {
        if (onMainThreadNow()) {
            work(*toolkit);
            return;
        }
        wxTheApp->CallAfter([weak = std::weak_ptr<WxListDialogs>(toolkit), work] {
            // The locked pointer holds the dialogs until work returns, even if their owner goes
            // while a modal dialog inside work is handling events.
            if (const std::shared_ptr<WxListDialogs> alive = weak.lock()) work(*alive);
        });
    }

    std::shared_ptr<WxListDialogs> toolkit;
};

}  // namespace

std::unique_ptr<ZUHandlerDialogs> makeToolkitDialogs(const ZUDialogParts& parts) {
    return std::make_unique<MainThreadDialogs>(parts);
}

bool onMainThreadNow() {
    // With no application object each thread counts as the main one. A false result therefore also
    // means that wxTheApp is set, which the callers rely on when they post without checking it.
    return wxThread::IsMain() || !wxTheApp;
}

void postToMainThread(std::function<void()> step) {
    // Posting from the main thread as well lets the event now being handled finish before step
    // runs.
    if (step && wxTheApp) wxTheApp->CallAfter(std::move(step));
}

// On the main thread step has finished, with the user's answer, when this returns; elsewhere it
// has yet to run, so it must own what it captures. An empty step is ignored.
void runWithDialogs(std::function<void()> step) {
    if (!step) return;
    if (onMainThreadNow())
        step();
    else
        wxTheApp->CallAfter(std::move(step));
}

// Returns the calendar so that the caller can read the chosen day. The calendar belongs to parent,
// so it must be read before the dialog goes, as selectDate does.
wxCalendarCtrl* SelectDateDialogFunc2(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* calendar =
        new wxCalendarCtrl(parent, wxID_ANY, wxDateTime::Now(), wxDefaultPosition, wxDefaultSize, wxCAL_SHOW_HOLIDAYS);
    top->Add(calendar, 0, wxALIGN_CENTER | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(parent, kOk, "OK");
    // Makes Enter accept the shown day.
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(parent, kCancel, "None"), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    if (setSizer) {
        parent->SetSizer(top);
        // Fits the dialog to its contents and makes that its smallest size. It is done only once
        // the sizer belongs to parent, so callFit has no effect without setSizer.
        if (callFit) top->SetSizeHints(parent);
    }
    return calendar;
}
