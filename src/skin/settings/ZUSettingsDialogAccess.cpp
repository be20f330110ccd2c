/*
 * Looks the preferences dialog up again on every call and finds its controls by id, so no pointer
 * to a control is kept here.
 */
#include "skin/settings/ZUSettingsDialogAccess.h"

#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/combobox.h>
#include <wx/stattext.h>

namespace settings_dialog {

wxWindow* control(int id) {
    ZUPreferencesDialog* dialog = settingsDialog();
    return dialog ? dialog->FindWindow(id) : nullptr;
}

// The cast also gives null when the id belongs to a control of another class.
wxComboBox* comboBox(int id) {
    return dynamic_cast<wxComboBox*>(control(id));
}

void setLabel(int id, const ZUString& text) {
    if (auto* label = dynamic_cast<wxStaticText*>(control(id))) label->SetLabel(text.toWx());
}

int selection(int id) {
    wxComboBox* list = comboBox(id);
    return list ? list->GetSelection() : -1;
}

}  // namespace settings_dialog
