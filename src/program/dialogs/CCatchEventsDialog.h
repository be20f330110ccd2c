#pragma once
// The one dialog class behind the tag editor, the tempo editor, the column-order dialog and the
// video overlay editor (their layouts are in skin/gui/ZUDialogLayouts.h). Its static event table
// sends every control event, whatever the id, to a handful of handlers, and each handler tells
// the dialogs apart by the control id. The handlers act at once: a tempo goes to the deck, a
// column move to the track table, an overlay edit to the overlay list and the video output.
// The tag editor only ends its modal run; its opener reads the fields.
//
// Thread: main thread only (the toolkit's event loop, or a modal run's own loop there).

#include "base/common/ZUHighPrecisionTimeCounter.h"
#include "base/common/ZULink.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/clrpicker.h>
#include <wx/dialog.h>
#include <wx/fontpicker.h>

#include <cstdint>

class CSoundSource;
class ZUNodePlaylist;
class wxTextCtrl;

class CCatchEventsDialog : public wxDialog {
public:
    CCatchEventsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxDialogNameStr);
    ~CCatchEventsDialog() override;

    // Tempo editor: the deck edited (its index among the decks) and the tempo shown at opening.
    int deckIndex = -1;
    float bpmAtOpen = 0.0f;
    // The tempo field, looked up on first use.
    wxTextCtrl* bpmTextCtrl = nullptr;
    int tapCount = 0;
    ZUHighPrecisionTimeCounter tapTimer;
    // Column-order dialog: the table whose columns move.
    ZUNodePlaylist* columnsPlaylist = nullptr;
    // The tempo field after the last accepted edit.
    wxString lastBpmText;
    // The tap clock in whole milliseconds; null: tapTimer's own clock. Tests set it.
    int64_t (*tapClock)() = nullptr;

    // The tempo editor's opener marks it; closing ends it, so a late click applies nothing.
    void markTempoEditor() { tempoEditor = true; }
    bool isTempoEditor() const { return tempoEditor; }

    void OnSlider(wxScrollEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    void OnRadioButton(wxCommandEvent& event);
    void OnRadioBox(wxCommandEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnFontPicker(wxFontPickerEvent& event);
    void OnColourPicker(wxColourPickerEvent& event);
    void OnCheckListBox(wxCommandEvent& event);
    void OnListBox(wxCommandEvent& event);
    void OnListBoxDClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    bool tempoEditor = false;
    wxTextCtrl* bpmField();
    void applyTempo();
    void tapTempo();
    int64_t takeTapReading();
    void moveColumn(bool towardsFront);
    // The overlay editor (CCatchEventsDialogOverlays.cpp). overlayButton: false for an id that
    // is none of its buttons.
    int selectedOverlayRow();
    ZUSimpleOverlays::Overlay* selectedOverlay();
    bool overlayButton(int id);
    void loadOverlayList();
    void saveOverlayList();
    void setOverlayText();
    void chooseOverlayMedia();

    wxDECLARE_EVENT_TABLE();
};

// The tempo's parse: a decimal number at the start of text (after blanks), "." as the
// separator whatever the locale; 0 when the text does not start with one.
double parseBpmText(const wxString& text);

// What the dialogs library takes from the program, its one set of links: where the tempo editor
// finds deck i (null: no deck). Main thread, before any dialog opens.
struct ZUDialogsLinks {
    ZULink<CSoundSource* (*)(int index)> deckAt;
};
void installDialogsLinks(const ZUDialogsLinks& links);
void uninstallDialogsLinks();
