// Shut-down: saves what the program keeps only in memory, stops the controllers and the
// worker threads, and deletes the engine objects with the audio output first, so the audio
// callback never meets a deleted object.

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUCurl.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/common/ZUUtils.h"
#include "engine/deck/CSoundSource.h"
#include "engine/effects/ExternalEffects.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZULibrarySaver.h"
#include "media/capture/ZUCaptureDevice.h"
#include "media/capture/ZUCaptureLinks.h"
#include "media/capture/ZUCaptureSound.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "media/tags/ZUTagSave.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUCloseWait.h"
#include "program/appcore/ZUClosingSaves.h"
#include "program/appcore/ZUFirstStart.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUProgramLinks.h"
#include "program/appcore/ZUSettingsSaver.h"
#include "program/appcore/ZUStandardNodes.h"
#include "program/appcore/ZUStartup.h"
#include "program/appcore/ZUTickClock.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUShortcutNodes.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/settings/ZUSettings.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/window.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Cleared before it is deleted: whoever refers to the engine object finds it missing.
template <typename T>
void deleteAndClear(T*& object) {
    T* gone = object;
    object = nullptr;
    delete gone;
}

// What the user chose when saves of the close failed: the process's exit status.
int closeStatus = 0;
constexpr int kExitUnsaved = 1;
// How long a tag save may keep the close waiting before it says how far it got.
constexpr std::chrono::milliseconds kTagSaveMoment{500};

// The browser and the track tables live until the toolkit deletes the window, after the
// close: a save tried again reaches them.
void saveFavorites(ZUClosingSaves& closing) {
    ZUNodeBrowser* browser = browserNode();
    if (browser && loadedStores().favorites)
        closing.run([browser] { return browser->saveFavorites(appFolders().databaseDir + ZUString(kFavoritesFile)); });
}

void saveColumnLayouts(ZUClosingSaves& closing) {
    if (!loadedStores().columnLayouts) return;
    for (const ZUColumnLayoutFile& layout : kColumnLayoutFiles)
        if (ZUNodePlaylist* list = trackTable(layout.table)) {
            const ZUString path = appFolders().databaseDir + ZUString(layout.file);
            closing.run([list, path] { return list->saveColumns(path); });
        }
}

// The track tables' display modes, kept in the settings.
void storeDisplayModes() {
    if (!appObjects().settings.store) return;
    if (ZUNodePlaylist* list = trackTable("playlist"))
        appObjects().settings.store->setValue("UserInterfaceDisplayModeCurrentList", list->getDisplayMode(), 0, false,
                                              false);
    if (ZUNodePlaylist* list = trackTable("sidelist"))
        appObjects().settings.store->setValue("UserInterfaceDisplayModeSideList", list->getDisplayMode(), 0, false,
                                              false);
    ZUNodeBrowser* browser = browserNode();
    if (!browser) return;
    static const std::pair<const char*, ESpecialNodeType> kExpanded[] = {
        {"BrowserExpandedUserLists", kSpecialNodeUserLists},
        {"BrowserExpandediTunes", kSpecialNodeITunes},
        {"BrowserExpandedFavorites", kSpecialNodeFavorites},
        {"BrowserExpandedExplorer", kSpecialNodeFinder},
        {"BrowserExpandedPulselocker", kSpecialNodeStreaming}};
    for (const auto& [key, branch] : kExpanded)
        appObjects().settings.store->setValue(key, browser->getIsSpecialNodeExpanded(branch) ? 1 : 0, 0, false, false);
}

// The library is saved after every deck closed its track, so what the decks stored is in
// it; the plug-ins stop around the save as they started around the load. It is the close's
// last save: what failed, of all of them, is asked about here. True when nothing was lost.
bool saveLibraryAndSettle(ZUNodeBrowser* browser, ZUClosingSaves& closing, const ZUClosingSaves::Ask& ask) {
    ZULOG("saving DB start");
    if (browser) browser->closePluginsPre();
    if (ZUDatabase* library = engine().library; library && loadedStores().library) {
        const ZUString path = appFolders().databaseDir + ZUString("database.xml");
        closing.run([library, path] { return library->save(path, true); });
    }
    const bool saved = closing.settle(ask);
    if (browser) browser->closePluginsPost();
    return saved;
}

// They go once the saves are settled: nothing that reaches them (the tick, the controller
// layer) is left by then.
void saveShortcuts(ZUClosingSaves& closing) {
    ZUShortcuts* shortcuts = appObjects().shortcuts.get();
    if (!shortcuts || !loadedStores().shortcuts) return;
    const ZUString folder = appFolders().settingsDir;
    const std::string keys = (folder + ZUString("shortcuts_kb.xml")).toStdString();
    const std::string midi = (folder + ZUString("shortcuts_midi.xml")).toStdString();
    closing.run([shortcuts, keys] { return shortcuts->FSaveShortcuts_KB(keys.c_str()); });
    closing.run([shortcuts, midi] { return shortcuts->FSaveShortcuts_MIDI(midi.c_str()); });
}

void deleteShortcuts() {
    appObjects().shortcuts.reset();
    appObjects().shortcutNodes.reset();
}

// The settings leave the program's reach here; the store itself is handed back, to be kept
// until a failed save of it has been tried again.
std::unique_ptr<ZUPreferences> saveSettings(ZUClosingSaves& closing) {
    ZUSettingsObjects& settings = appObjects().settings;
    if (ZUPreferencesDialog* dialog = settings.dialog) {
        dialog->setPreferencesObject(nullptr);
        settings.dialog = nullptr;
        dialog->Destroy();
    }
    std::unique_ptr<ZUPreferences> store(std::exchange(settings.store, nullptr));
    if (ZUPreferences* kept = store.get(); kept && loadedStores().settings)
        closing.run([kept] { return kept->saveAll(); });
    if (loadedStores().externalEffects) {
        const ZUString path = appFolders().settingsDir + ZUString("fx_scanned.xml");
        closing.run([path] { return engine().externalEffects.save(path); });
    }
    // The slots go before a save could be tried again: their file as it is now.
    if (loadedStores().samplerBanks) {
        const ZUString path = appFolders().settingsDir + ZUString("sampler.xml");
        const std::string banks = SamplerBanksXml();
        closing.run([path, banks] { return writeFileAtomically(path, banks); });
    }
    // Where the list was last read or written; a list that could not be read is not saved over.
    if (loadedStores().overlays) closing.run(&saveVideoOverlays, &saveVideoOverlaysTo);
    handlerContext().preferences = nullptr;
    deleteAndClear(settings.skins);
    return store;
}

// Audio output first: nothing below it is pulled once it is gone.
void deleteEngineObjects() {
    ZUEngine& o = engine();
    // The render thread is gone; the video output lets go of the decks and the recorder.
    uninstallVideoOutput();
    // The "analyze" thread is gone: the queue goes with its analysers.
    deleteAndClear(o.analysisQueue);
    if (o.audioOutput) {
        o.audioOutput->setAudioRecordingCallback(nullptr, nullptr);
        deleteAndClear(o.audioOutput);
    }
    deleteAndClear(o.videoRecorder);
    deleteAndClear(o.audioBroadcast);
    deleteAndClear(o.mixer);
    deleteAndClear(o.preview);
    deleteAndClear(o.deckChannel[0]);
    deleteAndClear(o.deckChannel[1]);
    deleteAndClear(o.micChannel);
    deleteAndClear(o.masterFxChannel);
    for (auto& slot : o.sampler)
        deleteAndClear(slot);
    deleteAndClear(o.samplerSlots);
    DeinitializeMixerChannels();
    // The live input went with the render thread; its backend and sound are no longer reached.
    uninstallCaptureLinks();
    deleteAndClear(o.captureSound);
    deleteAndClear(o.micLiveIn);
    // The inputs without a deck go too: nothing else owns them.
    for (int i = 0; i < ZUEngineObjects::kDecks; ++i) {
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

// A tag save under way ends before anything it reaches goes: its song whole, its record in the
// library the close saves. One that takes more than a moment shows how far its copy is.
void finishTagSavesAtClose() {
    const auto since = std::chrono::steady_clock::now();
    wxWindow* line = nullptr;
    int shown = -1;
    finishTagSaves([&] {
        if (std::chrono::steady_clock::now() - since < kTagSaveMoment) return;
        const ZUTagSaveProgress now = tagSaveProgress();
        if (now.path.empty()) return;
        const int percent = static_cast<int>(now.copied * 100.0);
        const std::string name = std::filesystem::path(now.path).filename().string();
        const ZUString text =
            ZUString::fromFileSystem(("Writing the tags of '" + name + "': " + std::to_string(percent) + "%").c_str());
        if (percent != shown) ZULOG("closing: %s", text.toStdString().c_str());
        shown = percent;
        if (!line) line = showMessageLineWindow(ZUString("Saving..."), text);
        // Each time: the window is mapped and drawn over several of the toolkit's turns.
        setMessageLine(line, text);
    });
    closeWindow(line);
}

// One line each, for the window of a step that waits for them.
std::string lines(const std::vector<std::string>& files) {
    std::string text;
    for (const std::string& path : files)
        text += (text.empty() ? "" : "\n") + path;
    return text;
}

// The files the decks' threads are reading, named while the close waits for them; "" when none
// is: a deck that only holds a song, or whose read of it returned, holds no close.
std::string deckFiles() {
    std::vector<std::string> files;
    for (CSoundSource* deck : engine().decks)
        if (deck)
            for (std::string& path : deck->filesInHand())
                files.push_back(std::move(path));
    return lines(files);
}

std::string analysedFiles() {
    ZUBatchAnalysisQueue* queue = engine().analysisQueue;
    return queue ? lines(queue->filesInHand()) : std::string();
}

// The decks' threads were left to a drive that does not answer: what closing their tracks stores
// is taken from what the decks hold, before the library is saved.
void storeDecksWithoutTheirThreads() {
    for (CSoundSource* deck : engine().decks)
        if (deck) deck->storeDetailsWithoutStreaming(ZUCloseWait::kMoment);
}

// A deck's streaming thread is joined when the deck is deleted: a load still reading its file
// ends first, or is left with the decks.
void waitForDeckLoads() {
    constexpr auto kLook = std::chrono::milliseconds(20);
    for (;;) {
        bool pending = false;
        for (CSoundSource* deck : engine().decks)
            pending = pending || (deck && deck->isLoadPending());
        if (!pending) return;
        std::this_thread::sleep_for(kLook);
    }
}

}  // namespace

void deinitApp(ZUMainFrame*) {
    ZULOG("deinitApp");
    UninitializeApplication(0, 0, 0);
    ZULOG("deinitApp (after 'UninitializeApplication')");
}

void deleteLibrary() {
    ZUDatabase* library = engine().library;
    engine().library = nullptr;
    delete library;
}

int closeExitStatus() {
    return closeStatus;
}

void UninitializeApplication(int, int, int) {
    ZUAppObjects& o = appObjects();
    ZUEngine& e = engine();
    // What a drive that does not answer holds is waited for with a word, and left when the user
    // quits anyway: nothing it may still use is deleted then, and the process ends here.
    ZUCloseWait waits;
    // The tick first: it reaches the decks, the controllers and the nodes that go below.
    o.tickClock.reset();
    appFlags().deinitStarted = true;
    finishTagSavesAtClose();
    // A save under way ends first; the close saves the library itself, last, and the settings.
    o.librarySaver.reset();
    o.settingsSaver.reset();
    // A library still being read is never saved: only part of it is in.
    if (ZUDatabase* library = e.library) {
        if (!appFlags().libraryReady) library->stopLoad();
        // A folder still being added stops at its next file; what is in is saved.
        waits.run(
            "the additions", [library] { library->stopAdding(); },
            [library] { return lines(library->filesBeingAdded()); });
        waits.run(
            "the sweep of tag-save copies", [library] { library->endTagCopySweep(); },
            [library] { return library->tagCopySweepFolder(); });
    }
    waits.run(
        "the decks", [] { closeAllOpenedDecks(0, false); }, &deckFiles);
    if (loadedStores().settings) stopVideoWindow();
    if (ZUArtworkCache* artwork = o.artwork.get())
        waits.run(
            "the cover pictures", [artwork] { artwork->stopProcessingThread(); },
            [artwork] { return artwork->fileInHand(); });
    // A start-up that stopped before the library left its splash open.
    closeWindow(o.loadingProgressFrame);
    if (!GetApplicationMainWindow()) return;

    wxWindow* saving = showSpecialMessageWindow(
        ZUString("Saving..."), ZUString("Saving database and settings. Please wait."), ZUString("saving.png"));
    // The MIDI inputs' threads are joined before what they queue for goes.
    if (o.controllers) uninstallSkinScript(o.controllers->skinScript());
    o.controllers.reset();
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.drainTickQueue();
    dispatch.drainTickLateQueue();
    dispatch.stopService(true);
    unbindWaveformDisplays();

    ZUClosingSaves closing;
    saveFavorites(closing);
    saveColumnLayouts(closing);
    saveShortcuts(closing);
    storeDisplayModes();
    std::unique_ptr<ZUPreferences> settings = saveSettings(closing);
    // Joined on the wait's thread; left, never deleted, when the user quit without it.
    if (waits.run(
            "the analysis", [thread = e.analyzeThread] { delete thread; }, &analysedFiles))
        e.analyzeThread = nullptr;
    deleteAndClear(e.scratchThread);
    // The window and its nodes stay until the toolkit deletes it; the browser outlives the save.
    ZUNodeBrowser* browser = browserNode();
    o.mainFrame = nullptr;
    setMainFrame(nullptr);
    const bool decksLoaded = waits.run("the decks' loads", &waitForDeckLoads, &deckFiles);
    // What a thread left running may use stays: the process ends without deleting it.
    if (!waits.abandoned() && decksLoaded)
        deleteEngineObjects();
    else
        storeDecksWithoutTheirThreads();

    const bool saved = saveLibraryAndSettle(browser, closing, [saving](const std::vector<ZUSaveFailure>& failures) {
        // The saving window stays above all others: out of the way while the user answers.
        if (saving) saving->Hide();
        const bool again = askToRetryClosingSaves(failures);
        if (again && saving) saving->Show();
        return again;
    });
    closeStatus = saved ? 0 : kExitUnsaved;
    // Every file is written: a first start's work that this run did is stored.
    if (saved) checkFirstStartStored(true);
    waits.endProcessIfAbandoned(closeStatus);
    settings.reset();
    deleteShortcuts();
    ZUCurlGlobalDeinit();
    screenSaverDeinit();
    uninstallProgramLinks();
    o.artwork.reset();
    closeWindow(saving);
    ZULOG("UninitializeApplication finished ok");
}
