#include "program/dialogs/ZUDialogFactories.h"

#include "program/dialogs/CCatchEventsDialog.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUInfoWindow.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/listbox.h>
#include <wx/weakref.h>

namespace {
// At most one tempo editor is open: a new one closes the one before.
wxWeakRef<CCatchEventsDialog> tempoEditor;
}  // namespace

CCatchEventsDialog* openTempoEditor() {
    CCatchEventsDialog* dialog = tempoEditor.get();
    return dialog && dialog->isTempoEditor() ? dialog : nullptr;
}

wxDialog* makeTempoWindow(wxWindow* parent, const wxString& title, int deck, float tempoAtOpen) {
    if (CCatchEventsDialog* open = openTempoEditor()) open->Close(false);
    auto* dialog = new CCatchEventsDialog(parent, wxID_ANY, title);
    EditDialogFunc(dialog, true, true);
    dialog->deckIndex = deck;
    dialog->bpmAtOpen = tempoAtOpen;
    dialog->Centre(wxBOTH);
    dialog->markTempoEditor();
    tempoEditor = dialog;
    return dialog;
}

wxDialog* makeColumnsDialog(wxWindow* parent, const wxString& title, ZUNodePlaylist* table) {
    auto* dialog = new CCatchEventsDialog(parent, wxID_ANY, title);
    OrderColumnsDialogFunc(dialog, true, true);
    dialog->columnsPlaylist = table;
    if (table) table->populateListBox_HeaderColumns(dynamic_cast<wxListBox*>(dialog->FindWindow(kIdColumnsList)));
    dialog->Centre(wxBOTH);
    return dialog;
}

wxFrame* makeInfoWindow(wxWindow* parent, const wxString& title, const wxString& imagePath) {
    auto* window = new ZUInfoWindow(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                                    wxCAPTION | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW);
    window->loadImage(imagePath);
    window->Centre(wxBOTH);
    return window;
}
