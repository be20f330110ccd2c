#pragma once
// The program's process-wide objects, folders and start-up flags. Start-up fills them on
// the main thread before the per-frame tick is installed; shut-down clears them.
//
// Threads: the pointers are set once at start-up and cleared at shut-down, when no other
// thread uses them any more. The flags that other threads read are atomics.

#include "common/ZUString.h"

#include <atomic>

class CLiveInputSource;
class CSoundSource;
class CZUMixer;
class CZUMixerChannel;
class ZUAudioBroadcast;
class ZUAudioMultiOutput;
class ZUDrawNode;
class ZUMainFrame;
class ZUNodeManager;
class ZUPreferences;
class ZUPreviewPlayer;
class ZUSamplerPlayer;
class ZUThread;
class ZUVideoRecorder;
class wxWindow;

struct ZUAppObjects {
    static constexpr int kDecks = 4;  // two of them are created
    static constexpr int kSamplerSlots = 8;
    CSoundSource* decks[kDecks] = {};
    CLiveInputSource* deckLiveIn[kDecks] = {};
    CLiveInputSource* microphoneLiveIn = nullptr;
    CZUMixerChannel* mixerChannelDeck[3] = {};
    CZUMixerChannel* mixerChannelMicrophone = nullptr;
    CZUMixerChannel* masterFxChannel = nullptr;
    ZUPreviewPlayer* previewPlayer = nullptr;
    ZUVideoRecorder* videoRecorder = nullptr;
    ZUAudioBroadcast* audioBroadcast = nullptr;
    CZUMixer* mixer = nullptr;
    ZUAudioMultiOutput* audioOutput = nullptr;
    ZUSamplerPlayer* sampler[kSamplerSlots] = {};
    ZUPreferences* preferences = nullptr;
    ZUThread* scratchThread = nullptr;
    ZUThread* analyzeThread = nullptr;
    wxWindow* loadingProgressFrame = nullptr;
    ZUDrawNode* lastFocusedPlaylist = nullptr;
    std::atomic<ZUMainFrame*> mainFrame{nullptr};
    // The main window's node manager when set; else the wiring and the controller host take
    // the main frame's. Tests set it without a frame.
    ZUNodeManager* nodeManager = nullptr;
};

ZUAppObjects& appObjects();

// Start-up and shut-down flags.
struct ZUAppFlags {
    std::atomic<bool> isFirstRun{false};
    std::atomic<bool> runFromIDE{false};
    std::atomic<bool> appCompletelyLoaded{false};
    std::atomic<bool> deinitStarted{false};
    // Seconds of frame time since start-up finished; -1 once the one-shot work is done.
    std::atomic<float> addNewTracksTimer{-1.0f};
};

ZUAppFlags& appFlags();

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
// getPreferencesObject: gui/ZUPreferences.h (the store the settings made, null before).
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
// GetEngineNodeId lives with the scripts that use it (controllers/ZUScriptHostFunctions.h).
bool OpenUrl(const ZUString& url);
