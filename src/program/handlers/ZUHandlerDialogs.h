#pragma once
// The handlers' one way to ask a dialog: questions and messages, text prompts, file and folder
// choosers, and the list and track information dialogs (the add dialog, the tag editor, the
// tempo window, the column order, the history date and the information picture). The
// handlers reach it through their context (`handlerContext().dialogs`); the program's are the
// toolkit's dialogs (makeToolkitDialogs) over the modal dialogs and the parts the dialogs
// library makes, tests install a scripted answerer. What an implementation leaves out
// answers as cancelled and shows nothing.
//
// Threads: the dialogs are the main thread's. No dialog waits for another thread: a handler
// that may be reached off the main thread (a controller command on the `controllers` thread)
// runs its dialog and what follows the answer through runWithDialogs, and goes on at once.
// Asked off the main thread, a modal dialog answers as cancelled (logged); messages, notes and
// the modeless windows are posted there; whether the tempo window is open is read from a mark
// the main thread keeps.

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZUNodePlaylist;
class wxDialog;
class wxFrame;
class wxSizer;
class wxString;
class wxWindow;

// The add dialog's buttons, by control id.
enum ZUAddDialogButton : int {
    kAddDialogClosed = 0,
    kAddDialogFiles = 10093,
    kAddDialogFolder = 10094,
    kAddDialogITunes = 10095,
    kAddDialogImportList = 10096,
};

// The tempo window's buttons that others press, by control id.
enum ZUTempoWindowButton : int {
    kTempoWindowOk = 5100,
    kTempoWindowCancel = 5101,
    kTempoWindowTap = 10099,
};

// The tag editor's fields as texts; the editor shows them and returns what the user left there.
struct ZUTagEditorFields {
    ZUString path;  // shown, not edited
    ZUString title, artist, album, track, year, genre, comment;
    // In: the record's key text. Out, when keyChanged: the key entry the user chose.
    ZUString key;
    bool keyChanged = false;
};

enum class ZUDateChoice { Closed, Day, None };

class ZUHandlerDialogs {
public:
    virtual ~ZUHandlerDialogs() = default;

    // ---- questions and messages
    // True for Yes (or OK).
    virtual bool confirm(const ZUString& text, const ZUString& caption) = 0;
    virtual void message(const ZUString& text, const ZUString& caption) = 0;
    // A message shown on the main thread that nobody waits for (the tick calls it).
    virtual void postMessage(const ZUString& text, const ZUString& caption) { message(text, caption); }
    // A note that needs no answer: shown beside the skin, which takes clicks and keys on as
    // before, until the user closes it. A later note takes its place.
    virtual void note(const ZUString& text, const ZUString& caption) { (void)text, (void)caption; }
    // Closes the note with this caption if one shows: what it said holds no longer. Nothing when
    // the user closed it or a later note took its place.
    virtual void withdrawNote(const ZUString& caption) { (void)caption; }
    // The entered text; "" when cancelled.
    virtual ZUString getText(const ZUString& text, const ZUString& caption, const ZUString& initial) {
        (void)text, (void)caption, (void)initial;
        return ZUString();
    }

    // ---- file and folder choosers
    // A file chooser starting in folder; filter as "Name (*.x)|*.x". save: asks before
    // replacing a file; otherwise the file must exist. "" when cancelled.
    virtual ZUString chooseFile(const ZUString& title, const ZUString& folder, const ZUString& filter, bool save) {
        (void)title, (void)folder, (void)filter, (void)save;
        return ZUString();
    }
    // The lists' choosers, which start in the working folder the last of them left (they
    // change it to the chosen file's). Open (files must exist; several paths when multiple),
    // save (asks before replacing) and folder; empty when cancelled.
    virtual std::vector<ZUString> chooseFiles(const ZUString& title, const ZUString& filter, bool multiple) {
        (void)title, (void)filter, (void)multiple;
        return {};
    }
    virtual ZUString chooseSaveFile(const ZUString& title, const ZUString& filter) {
        (void)title, (void)filter;
        return ZUString();
    }
    virtual ZUString chooseFolder(const ZUString& title) {
        (void)title;
        return ZUString();
    }

    // ---- the list and track information dialogs
    // The modal add dialog with its message; the button that ended it.
    virtual ZUAddDialogButton runAddDialog(const ZUString& title, const ZUString& message) {
        (void)title, (void)message;
        return kAddDialogClosed;
    }
    // The modal tag editor; false for Cancel (or No): fields then unchanged.
    virtual bool editTags(ZUTagEditorFields& fields) {
        (void)fields;
        return false;
    }
    // The modal date dialog; Day gives the calendar's moment in seconds since 1970.
    virtual ZUDateChoice selectDate(int64_t& seconds) {
        (void)seconds;
        return ZUDateChoice::Closed;
    }
    // The modeless tempo window, at most one.
    virtual bool tempoWindowOpen() { return false; }
    virtual bool tempoWindowActive() { return false; }
    virtual void closeTempoWindow() {}
    virtual void openTempoWindow(int deck, float tempoAtOpen, const ZUString& fieldText) {
        (void)deck, (void)tempoAtOpen, (void)fieldText;
    }
    // Clicks a button of the open tempo window as the user would; false without one.
    virtual bool pressTempoWindowButton(ZUTempoWindowButton button) {
        (void)button;
        return false;
    }
    // The modal column-order dialog of table.
    virtual void reorderColumns(ZUNodePlaylist* table) { (void)table; }
    // Shows and raises the information window with the picture (made on first use, kept).
    virtual void showInfoWindow(const ZUString& imagePath) { (void)imagePath; }
};

// Runs step on the main thread: at once when called there, otherwise posted and the caller
// goes on without waiting. A handler runs a dialog and the rest of its action through it, so
// the action completes when the user answers, and the tick never waits for a user.
void runWithDialogs(std::function<void()> step);
// True on the main thread, and without a running toolkit (where there is no other).
bool onMainThreadNow();
// Posts step to the main thread, also from the main thread; without a running toolkit it is not
// run (a test runs what it waits for itself).
void postToMainThread(std::function<void()> step);

// What the toolkit's dialogs take from the dialogs library: the designer layouts and the
// dialogs that catch the tempo and column dialogs' events. Start-up builds it whole.
struct ZUDialogParts {
    using Layout = wxSizer* (*)(wxWindow* parent, bool callFit, bool setSizer);
    ZULink<Layout> editTagLayout;    // ids 10075-10091, 5100, 5101
    ZULink<Layout> addToListLayout;  // ids 10092-10096
    // The tempo window with its layout (10097-10100, 5100, 5101) whose buttons act on deck.
    ZULink<wxDialog* (*)(wxWindow* parent, const wxString& title, int deck, float tempoAtOpen)> makeTempoWindow;
    // The column-order dialog (10131-10134) whose buttons move table's columns.
    ZULink<wxDialog* (*)(wxWindow* parent, const wxString& title, ZUNodePlaylist* table)> makeColumnsDialog;
    // The information window; closing it only hides it.
    ZULink<wxFrame* (*)(wxWindow* parent, const wxString& title, const wxString& imagePath)> makeInfoWindow;
};

// The toolkit's dialogs: the questions, messages, prompts and the choosers with a folder
// through the modal dialogs (base/modal), the rest the toolkit's own over parts.
std::unique_ptr<ZUHandlerDialogs> makeToolkitDialogs(const ZUDialogParts& parts);
