#pragma once
// The dialogs of the list and track information handlers: file and folder choosers, the add
// dialog, the tag editor, the tempo window, the column order, the history date and the
// information picture. One replaceable seam: the toolkit's dialogs by default, a scripted
// answerer in tests. Confirmations and messages go through the handler context's dialogs, the
// singer prompt through the common text prompt.
//
// Threads: the dialogs are the main thread's. No dialog waits for another thread: a handler
// that may be reached off the main thread (a controller command on the render thread) runs
// its dialog and what follows the answer through runWithDialogs, and goes on at once. Asked
// off the main thread, a modal dialog answers as cancelled (logged); the modeless windows are
// posted there; whether the tempo window is open is read from a mark the main thread keeps.

#include "base/common/ZUString.h"

#include <cstdint>
#include <functional>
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

class ZUListDialogs {
public:
    virtual ~ZUListDialogs() = default;
    // Open-file chooser (files must exist); several paths when multiple. Empty when cancelled.
    virtual std::vector<ZUString> chooseFiles(const ZUString& title, const ZUString& filter, bool multiple) = 0;
    // Save-file chooser that asks before replacing; "" when cancelled.
    virtual ZUString chooseSaveFile(const ZUString& title, const ZUString& filter) = 0;
    virtual ZUString chooseFolder(const ZUString& title) = 0;
    // The modal add dialog with its message; the button that ended it.
    virtual ZUAddDialogButton runAddDialog(const ZUString& title, const ZUString& message) = 0;
    // The modal tag editor; false for Cancel (or No): fields then unchanged.
    virtual bool editTags(ZUTagEditorFields& fields) = 0;
    // The modal date dialog; Day gives the calendar's moment in seconds since 1970.
    virtual ZUDateChoice selectDate(int64_t& seconds) = 0;
    // The modeless tempo window, at most one.
    virtual bool tempoWindowOpen() = 0;
    virtual bool tempoWindowActive() = 0;
    virtual void closeTempoWindow() = 0;
    virtual void openTempoWindow(int deck, float tempoAtOpen, const ZUString& fieldText) = 0;
    // Clicks a button of the open tempo window as the user would; false without one.
    virtual bool pressTempoWindowButton(ZUTempoWindowButton button) = 0;
    // The modal column-order dialog of table.
    virtual void reorderColumns(ZUNodePlaylist* table) = 0;
    // Shows and raises the information window with the picture (made on first use, kept).
    virtual void showInfoWindow(const ZUString& imagePath) = 0;
};

// Null returns to the toolkit's dialogs. Not owned.
void setListDialogs(ZUListDialogs* dialogs);
ZUListDialogs& listDialogs();

// Runs step on the main thread: at once when called there, otherwise posted and the caller
// goes on without waiting. A handler runs a dialog and the rest of its action through it, so
// the action completes when the user answers, and the tick never waits for a user.
void runWithDialogs(std::function<void()> step);
// True on the main thread, and without a running toolkit (where there is no other).
bool onMainThreadNow();

// What the toolkit's dialogs take from the dialogs library: the designer layouts and the
// dialog that catches the tempo and column dialogs' events. Start-up installs them; a
// dialog whose part is missing is not shown (logged).
struct ZUDialogParts {
    using Layout = wxSizer* (*)(wxWindow* parent, bool callFit, bool setSizer);
    Layout editTagLayout = nullptr;    // ids 10075-10091, 5100, 5101
    Layout addToListLayout = nullptr;  // ids 10092-10096
    // The tempo window with its layout (10097-10100, 5100, 5101) whose buttons act on deck.
    wxDialog* (*makeTempoWindow)(wxWindow* parent, const wxString& title, int deck, float tempoAtOpen) = nullptr;
    // The column-order dialog (10131-10134) whose buttons move table's columns.
    wxDialog* (*makeColumnsDialog)(wxWindow* parent, const wxString& title, ZUNodePlaylist* table) = nullptr;
    // The information window; closing it only hides it.
    wxFrame* (*makeInfoWindow)(wxWindow* parent, const wxString& title, const wxString& imagePath) = nullptr;
};
ZUDialogParts& dialogParts();
