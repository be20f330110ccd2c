#pragma once
// The look of the toolkit's own windows beside the skin: its pop-up menus, choosers and
// dialogs.
//
// Thread: main thread, once the toolkit is initialised and before any window is made.

// Asks GTK for the dark variant of its theme, so that the native menus and dialogs match the
// dark skins. A theme the user forces (GTK_THEME) is left as it is.
void preferDarkToolkitTheme();
// Whether the toolkit's windows take the dark variant (tests and the log).
bool toolkitThemeIsDark();
