#pragma once
// Ready-made dialogs for the openers of the program's small windows: each is built, filled
// with what it is opened for and returned unshown; the opener sets its captions and shows it.
// Main thread.

#include <wx/string.h>

class CCatchEventsDialog;
class ZUInfoWindow;
class ZUNodePlaylist;
class wxDialog;
class wxFrame;
class wxWindow;

// The tempo editor for deck, opened at tempoAtOpen: modeless; a tempo editor already open is
// closed first. Centred.
wxDialog* makeTempoWindow(wxWindow* parent, const wxString& title, int deck, float tempoAtOpen);
// The open tempo editor, or null once it is closed.
CCatchEventsDialog* openTempoEditor();
// The modal column-order dialog of table, its list filled with the table's columns. Centred.
wxDialog* makeColumnsDialog(wxWindow* parent, const wxString& title, ZUNodePlaylist* table);
// The information window with the picture, centred; closing it by the user only hides it.
wxFrame* makeInfoWindow(wxWindow* parent, const wxString& title, const wxString& imagePath);
