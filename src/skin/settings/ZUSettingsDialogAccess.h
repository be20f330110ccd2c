#pragma once
// Small helpers over the preferences dialog's controls by id; each does nothing (or answers
// "none") without the dialog or the control. Main thread.

#include "base/common/ZUString.h"

class wxComboBox;
class wxWindow;

namespace settings_dialog {

wxWindow* control(int id);
wxComboBox* comboBox(int id);
void setLabel(int id, const ZUString& text);
// The selected entry, -1 when none (or no such list).
int selection(int id);

}  // namespace settings_dialog
