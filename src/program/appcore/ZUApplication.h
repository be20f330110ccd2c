#pragma once
// The program's engine object, windows, flags and folders.
// Start-up fills them on the main thread before the per-frame tick is installed; shut-down
// clears them.
//
// Threads: the pointers are set once at start-up and cleared at shut-down, when no other
// thread uses them any more. The flags that other threads read are atomics.

#include "base/common/ZUAppFlags.h"
#include "base/common/ZUString.h"
#include "engine/effects/ExternalEffects.h"
#include "output/mixer/ZUEngineObjects.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <atomic>
#include <memory>

class ZUArtworkCache;
class ZUCaptureSound;
class ZUControllers;
class ZULibrarySaver;
class ZUSettingsSaver;
class ZUShortcutNodes;
class ZUShortcuts;
class ZUTickClock;
class ZUMainFrame;
class ZUNodeManager;
class ZUThread;
class wxWindow;

// The one engine object: start-up makes every engine object into it and shut-down deletes
// them from it. The handlers' context and the settings refer to it (ZUEngineObjects).
struct ZUEngine : ZUEngineObjects {
    // The live input's sound, a mixer channel of its own; made before the render thread starts.
    ZUCaptureSound* captureSound = nullptr;
    ZUThread* scratchThread = nullptr;
    ZUThread* analyzeThread = nullptr;
    // Read at start-up, written back at shut-down (main thread).
    ZUExternalEffectsList externalEffects;
};

ZUEngine& engine();

// The program's windows and settings.
struct ZUAppObjects {
    // The settings' store, window and skin catalogue: the settings make them at start-up
    // (through their links), shut-down saves and deletes them.
    ZUSettingsObjects settings;
    wxWindow* loadingProgressFrame = nullptr;
    std::atomic<ZUMainFrame*> mainFrame{nullptr};
    // The main window's node manager when set; else the wiring and the controller host take
    // the main frame's. Tests set it without a frame.
    ZUNodeManager* nodeManager = nullptr;
    // The controller layer: made before the skin loads (the skin's script reaches the program
    // through its host), deleted once the tick's clock has stopped.
    std::unique_ptr<ZUControllers> controllers;
    // The keyboard and MIDI shortcuts and learn mode over the main window's nodes: made once the
    // settings' store exists and before the controllers open (the MIDI of controllers without a
    // script goes there), deleted once saved, after the controller layer.
    std::unique_ptr<ZUShortcutNodes> shortcutNodes;
    std::unique_ptr<ZUShortcuts> shortcuts;
    // The tick's clock (the "controllers" thread): made last by start-up, deleted first by
    // shut-down, before anything the tick reaches goes.
    std::unique_ptr<ZUTickClock> tickClock;
    ZUAppObjects();
    ~ZUAppObjects();
    ZUAppFlags flags;
    // The track tables' cover pictures: made with the program's links, its worker stopped by
    // shut-down, deleted once the links are gone.
    std::unique_ptr<ZUArtworkCache> artwork;
    // Saves the library file while the program runs: made once the library file is read whole,
    // deleted by shut-down before the close's own save of it.
    std::unique_ptr<ZULibrarySaver> librarySaver;
    // Saves the settings files while the program runs (main thread): made once start-up read
    // them, deleted first by shut-down, before the close's own saves.
    std::unique_ptr<ZUSettingsSaver> settingsSaver;
};

ZUAppObjects& appObjects();
inline ZUAppFlags& appFlags() {
    return appObjects().flags;
}

// The per-user data folder and its subfolders, each with a trailing separator once start-up
// has made them; appDir (the working directory at start) has none. Empty before start-up.
struct ZUAppFolders {
    ZUString appDir;
    ZUString usrHomeDir;
    ZUString usrDocumentsDir;
    ZUString appDataDir;
    ZUString databaseDir;
    ZUString settingsDir;
    ZUString controllersDir;
    ZUString skinsDir;
    ZUString samplesDir;
    ZUString stripesDir;
    ZUString overlaysDir;
    ZUString demoSongsDir;
};

ZUAppFolders& appFolders();

// Accessors through which the other subsystems reach the program.
// The settings' store: appObjects().settings.store (null before the settings made it).
int getIntPreference(const char* key, int defaultValue);
bool getRunFromIDE();
void setRunFromIDE(bool on);
ZUMainFrame* GetApplicationMainWindow();
ZUString GetAppDir();
ZUString GetAppDataDir();
ZUString GetUserHomeDir();
ZUString GetControllersDir();
ZUString GetSamplesDir();
ZUString GetOverlaysDir();
ZUString getResourcesDir(const ZUString& subfolder);
// GetEngineNodeId lives with the scripts that use it (program/controllers/ZUScriptHostFunctions.h).
bool OpenUrl(const ZUString& url);
