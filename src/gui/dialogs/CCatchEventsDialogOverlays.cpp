// The overlay editor's handlers of CCatchEventsDialog.

#include "gui/dialogs/CCatchEventsDialog.h"

// Skip leaves the event unhandled, so the search goes on to further handlers and the default
// processing.
void CCatchEventsDialog::OnSlider(wxScrollEvent& event) {
    event.Skip();
}

// With no Skip, the event counts as handled and ends here.
void CCatchEventsDialog::OnRadioButton(wxCommandEvent&) {}

void CCatchEventsDialog::OnFontPicker(wxFontPickerEvent& event) {
    event.Skip();
}

void CCatchEventsDialog::OnColourPicker(wxColourPickerEvent& event) {
    event.Skip();
}

void CCatchEventsDialog::OnCheckListBox(wxCommandEvent& event) {
    event.Skip();
}

void CCatchEventsDialog::OnListBox(wxCommandEvent& event) {
    event.Skip();
}
