#pragma once
// The program's entry and its start-up and shut-down: the application object, the data
// folder, the language, the splash window, the main window, and the start-up that creates
// every engine object, wires the skin, loads the settings and the stored state, starts the
// worker threads and installs the per-frame tick; shut-down saves what start-up loaded and
// deletes the engine objects in an order the audio callback never notices.
//
// Thread: main thread, inside the toolkit's start-up and its close of the main window.

#include "base/common/ZUString.h"

#include <wx/app.h>

class ZUList;
class ZUMainFrame;

class VelmoraApp : public wxApp {
public:
    ~VelmoraApp() override;
    bool OnInit() override;
    int OnExit() override;

private:
    void OnClose(wxCloseEvent& event);
    ZUMainFrame* mainWindow = nullptr;
    wxDECLARE_EVENT_TABLE();
};

// The stores start-up has read (or found missing and left at their defaults). Shut-down
// writes only these, so a start-up that stopped early overwrites none of the user's files.
struct ZULoadedStores {
    bool settings = false;
    bool library = false;
    bool externalEffects = false;
    bool shortcuts = false;
    bool samplerBanks = false;
    // How many samples the banks file named when it was read.
    int samplerBankSamples = 0;
    bool columnLayouts = false;
    bool favorites = false;
    bool overlays = false;
};
ZULoadedStores& loadedStores();
// The overlay list file the settings name ("CurrentOverlaysFilename"), else the default one.
ZUString currentOverlayListPath();

// False when another copy of the program owns the data folder: nothing in it was touched.
bool InitializeApplicationFolders();
bool LoadLanguageFileOrShowLanguageSelector();
void initApp(ZUMainFrame* frame);
void InitializeApplication();
void deinitApp(ZUMainFrame* frame);
void UninitializeApplication(int, int, int);
// The process's exit status as the close left it: not 0 when the user quit without saving
// files that could not be written.
int closeExitStatus();
// Deletes the engine object's library, once the main window and every engine object are gone.
void deleteLibrary();
// The library's list factory while it loads: forwards to the browser node, null without one.
ZUList* loadListInBrowserCallback(const ZUString& name, int type, int value, void* browser);
// On the main thread once the library file is read and start-up is complete (whichever comes
// last): makes the saved lists, starts the browser's plug-ins' second half and lets the
// first frames' one-shot work run. Once per run; nothing after shut-down began.
void finishLibraryLoad();
