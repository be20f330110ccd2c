#pragma once
// The video overlay editor: the user's overlay list with its details, every edit shown on the
// video output at once. Main thread.

class CCatchEventsDialog;
class ZUDrawNode;
class wxWindow;

// The editor built and filled over parent, not yet shown.
CCatchEventsDialog* makeVideoOverlaysDialog(wxWindow* parent);
// Skin handler: runs the editor modally over the main window. Its arguments are not used.
void showVideoOverlaysDialog(int, int, int, ZUDrawNode*);
