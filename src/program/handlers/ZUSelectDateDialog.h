#pragma once
// The history date dialog's content. Main thread only.

#include <wx/calctrl.h>

class wxWindow;

// A calendar at the current moment above "OK" (5100, the default button) and "None" (5101),
// built into parent. Returns the calendar.
wxCalendarCtrl* SelectDateDialogFunc2(wxWindow* parent, bool callFit, bool setSizer);
