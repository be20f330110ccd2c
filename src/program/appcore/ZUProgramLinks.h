#pragma once
// What start-up installs into the lower libraries' upward links, in one place: the settings'
// link set (ZUSettingsLinks: their view of the engine, of the main window and of the
// controllers), the handlers' (ZUHandlerLinks: the engine object, controls, dialogs,
// controller notifications, video crossfader, linked videos and the list handlers' links),
// the main window's menu commands and its set-up of a fresh skin, the batch analysis host,
// the effects' tempo reader, the sampler's master deck and the master decoder's video
// decoder. A link set built without one of its links does not compile; what is still one
// slot at a time, here and in other start-up steps, reportMissingProgramLinks checks.
//
// Threads: installed and removed on the main thread, before the engine objects exist and
// after they are gone.

class ZUMainFrame;

// Installs every link; what they point at lives until uninstallProgramLinks.
void installProgramLinks(ZUMainFrame& frame);
void uninstallProgramLinks();
// The loaded skin's flags for the handlers; after every skin load.
void refreshSkinFlags();
// Names every upward slot still empty in a log line ("link missing: NAME"); the number of
// them. Called once start-up is complete.
int reportMissingProgramLinks();
