#pragma once
// What start-up installs into the lower libraries' upward slots: the settings' view of the
// main window and of the engine, the handlers' controls, dialogs and video crossfader, the
// main window's menu commands and its set-up of a fresh skin, the controller layer as the
// settings see it, the batch analysis host, the effects' tempo reader, the sampler's master
// deck and the master decoder's video decoder. reportMissingProgramLinks checks these and
// the slots that other start-up steps fill.
//
// Threads: installed and removed on the main thread, before the engine objects exist and
// after they are gone.

class ZUMainFrame;

// Installs every slot; the frame may be null (the slots that need it then see none).
void installProgramLinks(ZUMainFrame* frame);
void uninstallProgramLinks();
// The loaded skin's flags for the handlers; after every skin load.
void refreshSkinFlags();
// Names every upward slot still empty in a log line ("link missing: NAME"); the number of
// them. Called once start-up is complete.
int reportMissingProgramLinks();
