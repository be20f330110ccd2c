// Shut-down: saves what the program keeps only in memory, stops the controllers and the
// worker threads, and deletes the engine objects with the audio output first, so the audio
// callback never meets a deleted object.

#include "actions_dj/ActionVocabulary.h"
#include "app/ZUApplication.h"
#include "app/ZUMainThreadRequests.h"
#include "app/ZUNodeWiringVideo.h"
#include "app/ZUProgramControllerHost.h"
#include "app/ZUProgramLinks.h"
#include "app/ZUStartup.h"
#include "app/handlers/ZULoadHandlers.h"
#include "app/handlers/ZUSamplerHandlers.h"
#include "codecs/ZUAudioBroadcast.h"
#include "codecs/ZUVideoRecorder.h"
#include "common/ZUCurl.h"
#include "common/ZUGlobalTaskDispatch.h"
#include "common/ZULogging.h"
#include "common/ZUThread.h"
#include "common/ZUUtils.h"
#include "controllers/ZUHardwareController.h"
#include "controllers/ZUShortcuts.h"
#include "database/ZUDatabase.h"
#include "dsp/batch/BatchAnalysisQueue.h"
#include "dsp/deck/CSoundSource.h"
#include "dsp/effects/ExternalEffects.h"
#include "dsp/liveinput/CLiveInputSource.h"
#include "dsp/players/ZUPreviewPlayer.h"
#include "dsp/players/ZUSamplerPlayer.h"
#include "gui/ZUMainFrame.h"
#include "gui/ZUPreferences.h"
#include "gui/ZUVideoPreviewFrame.h"
#include "gui/settings/ZUSettings.h"
#include "gui_nodes/ZUArtworkCache.h"
#include "gui_nodes/ZUNodeBrowser.h"
#include "gui_nodes/ZUNodePlaylist.h"
#include "gui_nodes/ZUNodeSoundDisplay.h"
#include "soundio/device/CCAoutput.h"
#include "soundio/mixer/CZUMixer.h"
#include "soundio/mixer/CZUMixerChannel.h"
#include "soundio/mixer/ZUAudioMultiOutput.h"
#include "video/ZUVideoOutput.h"
#include "video/overlays/ZUSimpleOverlays.h"

#include <wx/window.h>

#include <utility>

namespace {

template <typename T>
void deleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

ZUNodePlaylist* trackTable(const char* action) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    return dynamic_cast<ZUNodePlaylist*>(frame->getNodeManager()->getNodeForAction(GetActionIndex(action), -1));
}

ZUNodeBrowser* browserNode() {
    ZUMainFrame* frame = GetApplicationMainWindow();
    return dynamic_cast<ZUNodeBrowser*>(frame->getNodeManager()->getNodeForAction(GetActionIndex("browser"), -1));
}

void saveFavorites() {
    ZUNodeBrowser* browser = browserNode();
    if (browser && loadedStores().favorites)
        browser->saveFavorites(appFolders().databaseDir + ZUString("favorites.xml"));
}

void saveColumnLayouts() {
    if (!loadedStores().columnLayouts) return;
    const ZUString base = appFolders().databaseDir;
    if (ZUNodePlaylist* list = trackTable("playlist")) list->saveColumns(base + ZUString("columns_currentlist.xml"));
    if (ZUNodePlaylist* list = trackTable("sidelist")) list->saveColumns(base + ZUString("columns_sidelist.xml"));
}

// The track tables' display modes, kept in the settings.
void storeDisplayModes() {
    if (!preferences) return;
    if (ZUNodePlaylist* list = trackTable("playlist"))
        preferences->setValue("UserInterfaceDisplayModeCurrentList", list->getDisplayMode(), 0, false, false);
    if (ZUNodePlaylist* list = trackTable("sidelist"))
        preferences->setValue("UserInterfaceDisplayModeSideList", list->getDisplayMode(), 0, false, false);
    ZUNodeBrowser* browser = browserNode();
    if (!browser) return;
    static const std::pair<const char*, ESpecialNodeType> kExpanded[] = {
        {"BrowserExpandedUserLists", kSpecialNodeUserLists},
        {"BrowserExpandediTunes", kSpecialNodeITunes},
        {"BrowserExpandedFavorites", kSpecialNodeFavorites},
        {"BrowserExpandedExplorer", kSpecialNodeFinder},
        {"BrowserExpandedPulselocker", kSpecialNodeStreaming}};
    for (const auto& [key, branch] : kExpanded)
        preferences->setValue(key, browser->getIsSpecialNodeExpanded(branch) ? 1 : 0, 0, false, false);
}

// The library is saved after every deck closed its track, so what the decks stored is in
// it; the plug-ins stop around the save as they started around the load.
void saveLibrary(ZUNodeBrowser* browser) {
    ZULOG("saving DB start");
    if (browser) browser->closePluginsPre();
    if (ZUDatabase* library = ZUDatabase::getInstance(); library && loadedStores().library)
        library->save(appFolders().databaseDir + ZUString("database.xml"), true);
    if (browser) browser->closePluginsPost();
}

void saveShortcuts() {
    if (!loadedStores().shortcuts) return;
    const ZUString folder = appFolders().settingsDir;
    FSaveShortcuts_KB((folder + ZUString("shortcuts_kb.xml")).toStdString().c_str());
    FSaveShortcuts_MIDI((folder + ZUString("shortcuts_midi.xml")).toStdString().c_str());
}

void saveSettings() {
    ZUAppObjects& o = appObjects();
    if (preferencesDialog) {
        preferencesDialog->setPreferencesObject(nullptr);
        ZUPreferencesDialog* dialog = preferencesDialog;
        preferencesDialog = nullptr;
        dialog->Destroy();
    }
    if (preferences && loadedStores().settings) preferences->saveAll();
    if (loadedStores().externalEffects) SavePluginsList(appFolders().settingsDir + ZUString("fx_scanned.xml"));
    if (loadedStores().samplerBanks) SaveSamplerBanks(appFolders().settingsDir + ZUString("sampler.xml"));
    // Where the list was last read or written; a list that could not be read is not saved over.
    if (loadedStores().overlays) saveVideoOverlays();
    delete preferences;
    preferences = nullptr;
    o.preferences = nullptr;
}

// Audio output first: nothing below it is pulled once it is gone.
void deleteEngineObjects() {
    ZUAppObjects& o = appObjects();
    // The render thread is gone; the video output lets go of the decks and the recorder.
    uninstallVideoOutput();
    unlinkEngineObjects();
    deleteBatchAudioDetection();
    if (o.audioOutput) {
        o.audioOutput->setAudioRecordingCallback(nullptr, nullptr);
        deleteAndClear(o.audioOutput);
    }
    deleteAndClear(o.videoRecorder);
    deleteAndClear(o.audioBroadcast);
    deleteAndClear(o.mixer);
    deleteAndClear(o.previewPlayer);
    deleteAndClear(o.mixerChannelDeck[0]);
    deleteAndClear(o.mixerChannelDeck[1]);
    deleteAndClear(o.mixerChannelMicrophone);
    deleteAndClear(o.masterFxChannel);
    for (auto& slot : o.sampler)
        deleteAndClear(slot);
    DeinitializeMixerChannels();
    deleteAndClear(o.microphoneLiveIn);
    // The inputs without a deck go too: nothing else owns them.
    for (int i = 0; i < ZUAppObjects::kDecks; ++i) {
        deleteAndClear(o.deckLiveIn[i]);
        deleteAndClear(o.decks[i]);
    }
    freeScanAudioDevices();
}

void unbindWaveformDisplays() {
    ZUMainFrame* frame = GetApplicationMainWindow();
    for (int deck = 0; deck < 2; ++deck)
        for (const char* action : {"sd_deck", "sd_deck_alt"})
            if (auto* display = dynamic_cast<ZUNodeSoundDisplay*>(
                    frame->getNodeManager()->getNodeForAction(GetActionIndex(action), deck)))
                display->setCSoundSource(nullptr);
}

void closeWindow(wxWindow*& window) {
    if (!window) return;
    window->Close(true);
    window->Destroy();
    window = nullptr;
}

}  // namespace

void deinitApp(ZUMainFrame*) {
    ZULOG("deinitApp");
    UninitializeApplication(0, 0, 0);
    ZULOG("deinitApp (after 'UninitializeApplication')");
}

void UninitializeApplication(int, int, int) {
    ZUAppObjects& o = appObjects();
    appFlags().deinitStarted = true;
    closeAllOpenedDecks(0, false);
    if (loadedStores().settings) stopVideoWindow();
    ZUArtworkCache::getInstance()->stopProcessingThread();
    // A start-up that stopped before the library left its splash open.
    closeWindow(o.loadingProgressFrame);
    if (!GetApplicationMainWindow()) return;

    wxWindow* saving = showSpecialMessageWindow(
        ZUString("Saving..."), ZUString("Saving database and settings. Please wait."), ZUString("saving.png"));
    deinitControllers();
    uninstallProgramControllerHost();
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.syncQueueMainThread();
    dispatch.syncQueueGUIThread();
    dispatch.stopService(true);
    unbindWaveformDisplays();

    saveFavorites();
    saveColumnLayouts();
    saveShortcuts();
    storeDisplayModes();
    saveSettings();
    deleteAndClear(o.analyzeThread);
    deleteAndClear(o.scratchThread);
    // The window and its nodes stay until the toolkit deletes it; the browser outlives the save.
    ZUNodeBrowser* browser = browserNode();
    o.mainFrame = nullptr;
    setMainFrame(nullptr);
    deleteEngineObjects();

    saveLibrary(browser);
    ZUCurlGlobalDeinit();
    screenSaverDeinit();
    uninstallProgramLinks();
    closeWindow(saving);
    ZULOG("UninitializeApplication finished ok");
}
