#pragma once
// What start-up installs into the lower libraries' upward links, in one place: each library's
// one link set (the codecs', the effects', the players', the batch analysis's, the video output's,
// the node widgets', the main window's, the settings', the handlers', the streaming client's and
// the tick's), each built whole, so a set without one of its links does not compile. What is
// still one slot at a time, filled by other start-up steps, reportMissingProgramLinks checks.
//
// Threads: installed and removed on the main thread, before the engine objects exist and
// after they are gone.

#include "program/handlers/ZUHandlerDialogs.h"

class ZUMainFrame;

// The streaming client's links, before the main window is made (its browser makes the client);
// uninstallProgramLinks removes them with the others.
void installStreamingProgramLinks();
// Installs every other link; what they point at lives until uninstallProgramLinks.
void installProgramLinks(ZUMainFrame& frame);
void uninstallProgramLinks();
// The dialogs library's parts of the handlers' toolkit dialogs.
ZUDialogParts programDialogParts();
// The loaded skin's flags for the handlers; after every skin load.
void refreshSkinFlags();
// Names every upward slot still empty in a log line ("link missing: NAME"); the number of
// them. Called once start-up is complete.
int reportMissingProgramLinks();
