#include "program/appcore/ZUStartup.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUCurl.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/common/ZUUtils.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "base/modal/ZUSaveProblems.h"
#include "engine/deck/CSoundSource.h"
#include "engine/effects/ExternalEffects.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZULibrarySaver.h"
#include "media/capture/ZUCaptureSound.h"
#include "media/capture/ZUFFmpegCapture.h"
#include "media/codecs/FFmpegLib.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "media/tags/ZUTagCopy.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUDataFolderLock.h"
#include "program/appcore/ZUFirstStart.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUProgramLinks.h"
#include "program/appcore/ZUProgramShortcutNodes.h"
#include "program/appcore/ZUSettingsSaver.h"
#include "program/appcore/ZUStandardNodes.h"
#include "program/appcore/ZUTestCommands.h"
#include "program/appcore/ZUTestControllerLatency.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickClock.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUNodeControls.h"
#include "program/handlers/ZURecordingHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUScratchHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "program/pulselocker_browser/ZUBrowserPluginPulselocker.h"
#include "program/pulselocker_login/ZUPulselockerLogin.h"
#include "signal/dspcore/DSPHelpers.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUToolkitTheme.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/settings/ZUSettings.h"
#include "skin/video/ZULiveVideoTexture.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/sysopt.h>
#include <wx/utils.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace {
constexpr int kMinScreenWidth = 900;
constexpr int kMinScreenHeight = 600;
constexpr int kMixerFrames = 22050;
constexpr int kFaderPositions = 128;
constexpr int kCrossfaderCurveStart = 50;
constexpr int kFullFader = 127;
constexpr int kSamplerCueFader = 110;
constexpr int kPreviewChannel = 2;
constexpr int kCuePflMixStart = 63;
constexpr int kLanguageChoiceId = 10101;
constexpr int kJogWheelMode = 33;
constexpr int kScratchThreadLevel = 4;
constexpr int kScratchThreadPeriodMs = 25;

// The settings' OpenGL video flag; the program always draws with OpenGL.
constexpr int cfg_enable_video_opengl = 1;

// The data folder's subfolders start-up creates, in this order.
const char* const kDataSubfolders[] = {"Database", "Settings", "Controllers", "Skins",
                                       "Overlays", "Stripes",  "Samples"};

ZUString withSeparator(ZUString path) {
    path.appendSeparatorIfNeeded();
    return path;
}

constexpr const char* kExternalEffectsFile = "fx_scanned.xml";

// Copies a bundled folder into an empty data subfolder (folders and ".DS_Store" do not count);
// on a first start whose marker does not name the copy done, what the subfolder lacks of it (a
// first start cut off while it copied). A copy once done is never redone: what the user removed
// from the folder since stays removed.
void copyBundled(const ZUString& folder, const char* resource, bool firstRun, ZUFirstStartStep step) {
    const bool holdsFiles = findDirHasFiles(folder);
    const bool finish = firstRun && !firstStartStepDone(step) && !(firstStartMarkerOfEarlierForm() && holdsFiles);
    bool whole = true;
    if (finish || !holdsFiles) {
        whole = CopyDirMissingFiles(getResourcesDir(ZUString(resource)), folder);
        ZULOG("copying %s", resource);
    }
    // A copy that failed part-way is finished by the next start.
    if (firstRun && whole) firstStartStepFinished(step);
}

int actionOf(const char* name) {
    return GetActionIndex(name);
}

void runPendingEventsWithoutInput() {
    // Only repaints: no user input reaches a half-made program.
    wxWindowDisabler disabler;
    if (wxTheApp) wxTheApp->Yield(true);
}

void showSplashOnTop() {
    wxWindow* splash = appObjects().loadingProgressFrame;
    if (!splash) return;
    splash->Raise();
    splash->Refresh();
    runPendingEventsWithoutInput();
    splash->Update();
}

// The modal chooser of a language file from the folder "languages" beside the program.
bool chooseLanguage(const ZUString& current) {
    wxDialog dialog(nullptr, wxID_ANY, kProgramName, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* choice = new wxChoice(&dialog, kLanguageChoiceId);
    const ZULanguageScan scan = ScanForLanguages(withSeparator(GetAppDir()) + ZUString("languages"), choice);
    sizer->Add(choice, 0, wxALL | wxEXPAND, 12);
    sizer->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 12);
    dialog.SetSizerAndFit(sizer);
    dialog.Centre(wxBOTH);
    const int answer = dialog.ShowModal();
    if (answer != wxID_OK && answer != wxID_YES) return false;
    const ZUString chosen = scan.filename(choice->GetSelection());
    return wxCopyFile(chosen.toWx(), current.toWx(), true);
}

// ---- the engine objects, in the order the audio callback needs them

void createDecksAndInputs() {
    ZUEngine& o = engine();
    for (auto& deck : o.decks)
        deck = nullptr;
    for (int d = 0; d < 2; ++d)
        o.decks[d] = new CSoundSource(d, appFolders().stripesDir, o.library);
    for (int i = 0; i < ZUEngineObjects::kDecks; ++i)
        o.deckLiveIn[i] = new CLiveInputSource(o.decks[i], kEngineMaxBlockFrames);
    o.micLiveIn = new CLiveInputSource(nullptr, kEngineMaxBlockFrames);
}

void createChannelsAndPlayers() {
    ZUEngine& o = engine();
    ZUMainFrame* frame = GetApplicationMainWindow();
    InitializeMixerChannels();
    for (int d = 0; d < 2; ++d)
        o.deckChannel[d] = new CZUMixerChannel(o.decks[d], frame, 0);
    o.micChannel = new CZUMixerChannel(o.micLiveIn, frame, 0);
    o.masterFxChannel = new CZUMixerChannel(nullptr, frame, 1);
    o.preview = new ZUPreviewPlayer(0, 1, 0);
    // Polled by the tick; the button and the slider are the main thread's.
    o.preview->endCallback = [](int events, int, int) { runWithDialogs([events] { FPreviewEvents(events); }); };
    if (!o.videoRecorder) o.videoRecorder = new ZUVideoRecorder();
    o.audioBroadcast = new ZUAudioBroadcast();
    o.mixer = new CZUMixer(kMixerFrames);
    ZULiveInputBuffer* deckInputs[2] = {o.deckLiveIn[0], o.deckLiveIn[1]};
    o.audioOutput = new ZUAudioMultiOutput(o.mixer, deckInputs, o.micLiveIn, nullptr);
}

void setUpMixer() {
    ZUEngine& o = engine();
    CZUMixer* mixer = o.mixer;
    mixer->AddMixerChannel(o.deckChannel[0]);
    mixer->AddMixerChannel(o.deckChannel[1]);
    mixer->AddMixerChannel(o.preview);
    mixer->AddMixerMicrophoneChannel(o.micChannel);
    mixer->SetMasterFXChannel(o.masterFxChannel);
    o.samplerSlots = new ZUSamplerSlots();
    for (int s = 0; s < ZUEngineObjects::kSamplerSlots; ++s) {
        o.sampler[s] = o.samplerSlots->create(s, o.library);
        const int channel = mixer->AddMixerChannel(o.sampler[s]);
        mixer->SetVetoPgmMix(channel, 1);
        mixer->SetFaderPosition(channel, kFullFader);
        mixer->SetCuePFLFaderPosition(channel, kSamplerCueFader);
    }
    // The live input's sound goes the samplers' way into the master.
    if (o.captureSound) {
        const int channel = mixer->AddMixerChannel(o.captureSound);
        mixer->SetVetoPgmMix(channel, 1);
        mixer->SetFaderPosition(channel, kFullFader);
    }
    // The preview is heard in the headphones only.
    mixer->SetVetoPgmMix(kPreviewChannel, 1);
    mixer->SetFadersTotalPositions(kFaderPositions);
    mixer->SetCrossfaderTotalPositions(kFaderPositions);
    mixer->SetCrossfaderCurveStartPoint(kCrossfaderCurveStart, false);
    mixer->SetCrossfaderChannel(0, 0);
    mixer->SetCrossfaderChannel(1, 1);
    mixer->SetCuePFLFaderPosition(kPreviewChannel, kFullFader);
    mixer->SetFaderPosition(0, kFullFader);
    mixer->SetFaderPosition(1, kFullFader);
}

// The effect sliders start where the channels' effects are.
void setEffectSlidersFromChannels() {
    ZUHandlerControls* controls = handlerContext().controls;
    if (!controls) return;
    for (int d = 0; d < 2; ++d) {
        CZUMixerChannel* channel = engine().deckChannel[d];
        for (const TInternalFx& fx : internalFx) {
            controls->setPosition(fx.dryWetAction, d,
                                  static_cast<int>(std::lround(channel->GetFxDryWet(fx.slot) * 1000)));
            controls->setPosition(fx.param1Action, d,
                                  static_cast<int>(std::lround(channel->GetFxParam1(fx.slot) * 1000)));
            controls->setPosition(fx.param2Action, d,
                                  static_cast<int>(std::lround(channel->GetFxParam2(fx.slot) * 1000)));
        }
    }
}

void scanDevices() {
    scanAudioDevices();
    const int total = getAudioDeviceTotal(0, 0);
    if (total == 0) {
        ZULOG("no audio devices found");
        return;
    }
    const TCAdevice* first = getAudioDeviceEntry(0);
    if (total == 1 && first && first->kind == kCAdeviceNull)
        ZULOG("no sound card found: the program plays on the null device (nothing is heard)");
}

void setDeckLetters() {
    const ZUString format = getLabelName(actionOf("label_deck"));
    for (int d = 0; d < 2; ++d) {
        auto* label = dynamic_cast<ZUNodeText*>(standardNode("label_deck", d));
        if (!label) continue;
        label->setCaption(formatLanguageText(format, "%c", 'A' + d));
    }
}

// Made before the controllers open (the MIDI of controllers without a script goes there),
// filled from the files after.
void makeShortcuts(ZUMainFrame* frame) {
    ZUAppObjects& o = appObjects();
    o.shortcuts.reset();
    o.shortcutNodes = std::make_unique<ZUProgramShortcutNodes>(frame->getNodeManager());
    ZUShortcutsContext context;
    context.nodes = o.shortcutNodes.get();
    context.preferences = o.settings.store;
    context.mainWindowEnabled = [frame] { return frame->IsEnabled(); };
    context.trackListFontAdjust = [](int& value) {
        ZUNodePlaylist* table = trackTable("playlist");
        if (table) value = table->getFontStep();
        return table != nullptr;
    };
    // Whatever stops a search from the skin's stop button.
    context.searchStop = [] {
        auto* stop = dynamic_cast<ZUNodeButton*>(standardNode("search_stop", -1));
        if (stop && stop->pressHandler) stop->pressHandler(1, stop->handlerParam, -1, stop);
    };
    o.shortcuts = std::make_unique<ZUShortcuts>(std::move(context));
}

void loadShortcuts() {
    ZUShortcuts& shortcuts = *appObjects().shortcuts;
    const ZUString folder = appFolders().settingsDir;
    ZUString keyboard = folder + ZUString("shortcuts_kb.xml");
    // Until the user has a keyboard map of their own, the shipped one (saved as theirs on quit);
    // also in place of a named pipe or a device at its place (which the check logs).
    const int own = OpenRegularFileDescriptor(keyboard.toStdString().c_str());
    if (own >= 0)
        ::close(own);
    else
        keyboard = getResourcesDir(ZUString("")) + ZUString("settings/shortcuts_kb.xml");
    shortcuts.FLoadShortcuts_KB(keyboard.toStdString().c_str());
    ZULOG_DEBUG("dbg2");
    shortcuts.FLoadShortcuts_MIDI((folder + ZUString("shortcuts_midi.xml")).toStdString().c_str());
    ZULOG_DEBUG("dbg3");
    loadedStores().shortcuts = true;
    runPendingEventsWithoutInput();
}

// The library file is read on its own thread while the rest of start-up runs and the skin
// draws; whatever reaches the library meanwhile waits until the records are in. The main
// thread makes the saved lists once the reading ended (finishLibraryLoad).
void startLibraryLoad() {
    engine().library->startLoad(appFolders().databaseDir + ZUString("database.xml"), [] {
        if (wxTheApp) wxTheApp->CallAfter([] { finishLibraryLoad(); });
    });
}

// The browser's plug-ins start before the library's lists are made and after; favourites and
// column layouts do not need the library.
void loadLibrary() {
    const ZUString base = appFolders().databaseDir;
    ZUNodeBrowser* browser = browserNode();
    if (browser) {
        browser->loadPluginsPre();
        browser->loadFavorites(base + ZUString(kFavoritesFile));
        loadedStores().favorites = true;
    }
    for (const ZUColumnLayoutFile& layout : kColumnLayoutFiles)
        if (ZUNodePlaylist* list = trackTable(layout.table)) list->loadColumns(base + ZUString(layout.file));
    loadedStores().columnLayouts = true;
}

// The track tables' roles: the current list has the focus first, the side list takes drops.
void setUpTrackTables() {
    ZUNodePlaylist* current = trackTable("playlist");
    ZUNodePlaylist* side = trackTable("sidelist");
    ZUHandlerContext& context = handlerContext();
    context.lastFocusedPlaylist = current;
    context.sideListNode = side;
    if (side) side->setAcceptsTracksDrop(true);
    if (ZUNodeBrowser* browser = browserNode()) browser->setNodePlaylist(current, side);
}

// The library appends every track a deck plays to the browser's history list.
void attachHistoryList() {
    ZUDatabase* library = engine().library;
    ZUNodeBrowser* browser = browserNode();
    if (library && browser) library->setHistoryList(browser->getSpecialList(kSpecialHistory));
}

// The settings files that were found no regular files when read (a folder left by a botched
// restore): said now, as a failed running save is, so that the session's changes are not lost
// unheard; the running saves and the close's then fail over them and the close asks.
void tellSettingsFilesNotRead() {
    std::vector<std::string> files = {(appFolders().settingsDir + ZUString(kExternalEffectsFile)).toStdString()};
    if (const ZUSettingsSaver* saver = appObjects().settingsSaver.get())
        for (const std::string& path : saver->paths())
            files.push_back(path);
    std::vector<ZUSaveFailure> unread;
    for (const std::string& path : files)
        if (FoundNoRegularFileWhenRead(path))
            unread.push_back({path, kNotARegularFile, FileErrorText(kNotARegularFile)});
    tellUnreadFilesOnce(unread);
}

// The library file is saved while the program runs too; a failure is said once, as the
// settings' is, until the file is saved again.
void startLibrarySaver(ZUDatabase& library) {
    const ZUString path = appFolders().databaseDir + ZUString("database.xml");
    appObjects().librarySaver = std::make_unique<ZULibrarySaver>(
        library, path, [](const std::string& file, bool saved, const ZUSaveFailure& failure) {
            sayRunningSave(file, saved, failure);
            // The demo songs stored may be what a first start still waited for.
            if (saved && wxTheApp) wxTheApp->CallAfter([] { checkFirstStartStored(); });
        });
}

void resetDeckWidgets() {
    for (int d = 0; d < 2; ++d) {
        if (auto* wheel = dynamic_cast<ZUNodeJogWheel*>(standardNode("deck_wheel", d)))
            wheel->updatePos(0.0, kJogWheelMode);
        if (auto* live = dynamic_cast<ZUNodePlayLive*>(standardNode("deck_playlive", d))) live->updateState(false);
    }
}

void startWorkerThreads() {
    ZUEngine& o = engine();
    o.scratchThread = new ZUThread(scratch_thread_function, nullptr, static_cast<ZUThreadPriority>(kScratchThreadLevel),
                                   kScratchThreadPeriodMs, "scratch");
    o.analysisQueue = new ZUBatchAnalysisQueue(o.library);
    o.analyzeThread =
        new ZUThread(analyze_thread_function, o.analysisQueue, static_cast<ZUThreadPriority>(kAnalyzeThreadLevel),
                     kAnalyzeThreadPeriodMs, "analyze");
}

bool screenLargeEnough() {
    const wxRect screen = wxDisplay(0u).GetGeometry();
    return screen.width >= kMinScreenWidth && screen.height >= kMinScreenHeight;
}

// The browser makes its streaming plug-in while the main window is built, before the settings
// exist: the setting that turns the service off is read from their file beforehand.
bool streamingServiceDisabled() {
    ZUPreferences stored((appFolders().settingsDir + ZUString("preferences.xml")).toStdString().c_str(), nullptr);
    int disabled = 0;
    return stored.loadAll() && stored.getValue("DisablePulselocker", disabled) && disabled != 0;
}

// What the streaming client asks of the program. WebKit's context comes first: a JavaScript
// context made before it (the controllers', the skin's) keeps every later login page from loading.
void prepareStreamingService() {
    installStreamingProgramLinks();
    plPrepareWebContext();
    if (streamingServiceDisabled()) {
        ZUNodeBrowser::streamingPluginFactory() = nullptr;
        return;
    }
    installPulselockerBrowserPlugin();
    // Switched off in the settings since: the next skin's browser has no branch for it.
    ZUNodeBrowser::streamingPluginFactory() =
        [service = ZUNodeBrowser::streamingPluginFactory()](ZUNodeBrowser* browser) -> ZUBrowserPlugin* {
        int off = 0;
        ZUPreferences* store = appObjects().settings.store;
        return store && store->getValue("DisablePulselocker", off) && off != 0 ? nullptr : service(browser);
    };
}

}  // namespace

ZUString currentOverlayListPath() {
    return currentOverlaysFilename();
}

ZULoadedStores& loadedStores() {
    static ZULoadedStores stores;
    return stores;
}

// ---- application object

bool VelmoraApp::OnInit() {
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetUpdateInterval(-1);
    wxSystemOptions::SetOption("window-default-variant", 1);
    // Before the first window: the menus and dialogs match the dark skins.
    preferDarkToolkitTheme();
    if (argc >= 2 && argv[1] == "runFromIDE") setRunFromIDE(true);
    // Before anything can ask a question.
    startTestCommands();
    if (!InitializeApplicationFolders()) {
        ZULOG("another copy of the program uses the data folder");
        showMessageDialog(dataFolderHeldText(appFolders().appDataDir), ZUString(""));
        return false;
    }
    if (!LoadLanguageFileOrShowLanguageSelector()) return false;
    wxInitAllImageHandlers();
    appObjects().loadingProgressFrame = showSpecialMessageWindow(
        ZUString("Loading..."), ZUString("Loading database and settings. Please wait."), ZUString("loading.png"));
    // Painted now: the event loop runs only once start-up is over.
    showSplashOnTop();
    prepareStreamingService();
    // The program's one library, made before the main window's nodes (the browser makes its
    // lists with it) and deleted after them (deleteLibrary).
    engine().library = new ZUDatabase();
    mainWindow = new ZUMainFrame(kProgramName, wxPoint(50, 50), wxSize(100, 100), cfg_enable_video_opengl != 0,
                                 makeNodeClasses(engine().library), &initApp, &deinitApp);
    SetTopWindow(mainWindow);
    return true;
}

VelmoraApp::~VelmoraApp() {
    // The toolkit deletes the application object after every window, so nothing is left that
    // reaches the library.
    deleteLibrary();
}

int VelmoraApp::OnExit() {
    ZULOG("VelmoraApp::OnExit");
    // The toolkit may have deleted the window already; the published pointer goes with it.
    if (mainWindow && getMainFrame() == mainWindow && !appFlags().deinitStarted) {
        ZULOG("force closing window");
        mainWindow->Close(true);
    }
    return 0;
}

void VelmoraApp::OnClose(wxCloseEvent&) {
    ZULOG("VelmoraApp::OnClose");
}

// ---- folders and language

bool InitializeApplicationFolders() {
    ZUAppFolders& f = appFolders();
    f.appDir = ZUString(wxGetCwd());
    f.appDir.removeLastSeparatorIfNeeded();
    f.usrHomeDir = withSeparator(ZUString(wxGetHomeDir()));
    f.usrDocumentsDir = withSeparator(getDocumentsFolder());
    f.appDataDir = f.usrDocumentsDir + ZUString("ZOLA-DRAVIK3LE");
    const ZUString data = withSeparator(f.appDataDir);
    f.databaseDir = data + ZUString("Database");
    f.settingsDir = data + ZUString("Settings");
    f.controllersDir = data + ZUString("Controllers");
    f.skinsDir = data + ZUString("Skins");
    f.samplesDir = data + ZUString("Samples");
    f.stripesDir = data + ZUString("Stripes");
    f.overlaysDir = data + ZUString("Overlays");
    f.demoSongsDir = data + ZUString("DemoSongs");

    const bool madeNow = !DirExists(f.appDataDir);
    if (madeNow) {
        // A new account may have no Documents folder yet.
        wxFileName::Mkdir(f.appDataDir.toWx(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        if (!DirExists(f.appDataDir))
            showMessageDialog(
                ZUString("Cannot create the application data folder. Please make sure you have write permissions."),
                ZUString(""));
    }
    if (!claimDataFolder(f.appDataDir)) return false;
    // Also a first start that was cut off before its one-shot work was stored.
    const bool firstRun = resumeFirstStart(f.appDataDir, madeNow, kDataFolderLockName);
    appFlags().isFirstRun = firstRun;
    // The library, the settings (the broadcast password) and the lists are the user's alone,
    // also in a folder made by an earlier version with the usual rights.
    if (chmod(f.appDataDir.toStdString().c_str(), S_IRWXU) != 0)
        ZULOG("error: cannot make the data folder private (%s)", std::strerror(errno));
    for (const char* sub : kDataSubfolders) {
        const ZUString path = data + ZUString(sub);
        if (!DirExists(path)) DirCreate(path);
    }
    copyBundled(f.samplesDir, "samples", firstRun, ZUFirstStartStep::samples);
    if (!DirExists(f.demoSongsDir)) DirCreate(f.demoSongsDir);
    copyBundled(f.demoSongsDir, "demo_songs", firstRun, ZUFirstStartStep::demoSongs);
    copyBundled(f.overlaysDir, "overlays", firstRun, ZUFirstStartStep::overlays);

    f.appDataDir = data;
    for (ZUString* sub : {&f.databaseDir, &f.settingsDir, &f.controllersDir, &f.skinsDir, &f.samplesDir, &f.stripesDir,
                          &f.overlaysDir, &f.demoSongsDir})
        sub->appendSeparatorIfNeeded();
    // Before any tag save: the copies begun and not ended, which the next start removes.
    setTagCopyList((f.databaseDir + ZUString(kTagCopyListFile)).toFileSystem());
    return true;
}

bool LoadLanguageFileOrShowLanguageSelector() {
    const ZUString current = getResourcesDir(ZUString("languages")) + ZUString("language.xml");
    CheckLanguageFile(current, 1);
    if (!FileExists(current)) {
        const ZUString beside = withSeparator(GetAppDir()) + ZUString("languages/language.xml");
        if (FileExists(beside)) {
            wxCopyFile(beside.toWx(), current.toWx(), true);
        } else if (!chooseLanguage(current)) {
            return false;
        }
    }
    if (LoadLanguage(current)) return true;
    wxMessageBox(wxString::FromUTF8("Can not load language file '") + current.toWx() + "'", kProgramName,
                 wxOK | wxCENTRE);
    return false;
}

ZUList* loadListInBrowserCallback(const ZUString& name, int type, int value, void* browser) {
    return ZUNodeBrowser::loadListInBrowser(name, type, value, browser);
}

void finishLibraryLoad() {
    static bool finished = false;
    ZUDatabase* library = engine().library;
    // Start-up calls again once the track tables are wired; shut-down stops the reading.
    if (finished || !appFlags().appCompletelyLoaded.load() || appFlags().deinitStarted.load() || !library->loadRead())
        return;
    finished = true;
    ZUNodeBrowser* browser = browserNode();
    library->finishLoad(&loadListInBrowserCallback, browser);
    loadedStores().library = true;
    if (browser) browser->loadPluginsPost();
    attachHistoryList();
    loadedStores().samplerBankSamples =
        LoadSamplerBanks(appFolders().settingsDir + ZUString("sampler.xml"), ZUString(""));
    loadedStores().samplerBanks = true;
    tellSettingsFilesNotRead();
    // The banks as read now count as saved: what a first start loads into them next is a change.
    if (ZUSettingsSaver* saver = appObjects().settingsSaver.get()) saver->check(ZUSettingsSaver::Clock::now());
    // The one-shot work of the first frames looks at the lists.
    appFlags().addNewTracksTimer = 0.0f;
    appFlags().libraryReady = true;
    ZULOG("library ready");
    // On a thread of its own: tag saves killed mid-way left partial copies beside the songs.
    library->removeStaleTagCopies();
    startLibrarySaver(*library);
    const ZUString damaged = library->damagedLoadMessage();
    if (!damaged.isEmpty()) showMessageDialog(damaged, ZUString(""));
}

// ---- start-up proper

void initApp(ZUMainFrame* frame) {
    appObjects().mainFrame = frame;
    setMainFrame(frame);
    ZULOG("initApp");
    // Live inputs, made by the render thread, fill the sound the mixer plays (the capture links).
    engine().captureSound = new ZUCaptureSound();
    // The video output reads it from the render thread, which starts next (the video output's links).
    engine().videoRecorder = new ZUVideoRecorder();
    installProgramLinks(*frame);
    frame->createAndStartRenderingSystem();
    // Without a window manager the window shown last lies on top: the splash stays above the
    // main window, which has nothing to show before its first frame.
    showSplashOnTop();
    InitializeApplication();
    ZULOG("initApp (after 'InitializeApplication')");
}

void InitializeApplication() {
    ZUEngine& o = engine();
    ZUHandlerContext& context = handlerContext();
    ZUMainFrame* frame = GetApplicationMainWindow();

    ACC_DetectCPU();
    ZUCurlGlobalInit();
    o.decks[0] = o.decks[1] = nullptr;
    for (auto& state : context.deckState) {
        state.playAfterLoading = 0;
        state.slowResetPitch = 0;
    }
    o.mixer = nullptr;
    context.automix.store({});
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    if (!screenLargeEnough()) {
        showMessageDialog(getTextName(txt_screenres_low), ZUString(""));
        frame->Close(true);
        return;
    }
    startLibraryLoad();

    initFFmpegLib();
    screenSaverInit();
    wireGlobalNodesFirst();
    wireDeckNodesFirstPass(0);
    wireDeckNodesFirstPass(1);
    wireGlobalNodesRest();
    setNodeCaptionsAndHints();
    setDeckLetters();
    for (auto& state : context.deckState) {
        for (auto& timer : state.cuePointTimer)
            timer = -1;
        for (auto& timer : state.loopTimer)
            timer = -1;
    }

    // The decks, the sampler and the analysis queue are handed the library when made.
    createDecksAndInputs();
    createChannelsAndPlayers();
    setUpMixer();
    if (context.controls) context.controls->setPosition(actionOf("cue_pfl_mix"), -1, kCuePflMixStart);
    setEffectSlidersFromChannels();
    scanDevices();

    ZULOG_DEBUG("dbg1");
    // Before the skin loads: its script engine comes with the host.
    ZUControllerDevices devices;
    devices.midi = testMidiBackend();
    appObjects().controllers = std::make_unique<ZUControllers>(programControllerHost(), devices);
    installSkinScript(appObjects().controllers->skinScript());
    createPreferencesSystem(frame, (appFolders().settingsDir + ZUString("preferences.xml")).toStdString().c_str());
    context.preferences = appObjects().settings.store;
    loadedStores().settings = context.preferences != nullptr;
    runPendingEventsWithoutInput();
    ZULOG_DEBUG("dbg11");

    ZUControllerSetup controllers;
    controllers.userFolder = appFolders().controllersDir.toStdString();
    controllers.resourcesFolder = getResourcesDir(ZUString("controllers")).toStdString();
    controllers.defineCallback = defineFunctionCallback;
    makeShortcuts(frame);
    controllers.shortcuts = [shortcuts = appObjects().shortcuts.get()](void* controller, int status, int channel,
                                                                       int data1, int data2, int timeOffset) {
        shortcuts->GUISynched_MIDICallback(controller, status, channel, data1, data2, timeOffset);
    };
    appObjects().controllers->open(controllers);
    ZULOG_DEBUG("dbg12");

    loadShortcuts();
    ZULOG_DEBUG("dbg5");

    loadLibrary();
    ZULOG_DEBUG("dbg5-1");
    wireListAndBrowserNodes();
    setUpTrackTables();
    ZULOG_DEBUG("dbg5-2");
    ZULOG_DEBUG("dbg5-3");
    if (ZUNodePlaylist* current = trackTable("playlist")) frame->getNodeManager()->changeKBFocusToNode(current);
    resetDeckWidgets();
    ZULOG_DEBUG("dbg6");
    if (wxWindow*& splash = appObjects().loadingProgressFrame) {
        splash->Close(true);
        splash = nullptr;
    }
    ZULOG_DEBUG("dbg7");

    wireDeckControlsSecondPass(0);
    wireDeckControlsSecondPass(1);
    wireGlobalControlsSecondPass();
    wireVideoNodes();
    if (context.controls)
        for (int d = 0; d < 2; ++d)
            context.controls->setSwitched(actionOf("deck_monitor"), d, false, true);
    ZULOG_DEBUG("dbg8");

    engine().externalEffects.load(appFolders().settingsDir + ZUString(kExternalEffectsFile));
    loadedStores().externalEffects = true;
    ZULOG_DEBUG("dbg9");
    ZULOG_DEBUG("dbg10");
    // The sampler banks are loaded with the library's lists (finishLibraryLoad): their samples'
    // records would wait for the whole library here, and a quit meanwhile with them.
    ZULOG_DEBUG("dbg11");

    setThreadName("mainThread");
    startWorkerThreads();
    ZULOG_DEBUG("dbg12");
    startVideoWindow();
    ZULOG_DEBUG("dbg13 (init finished ok)");

    ZUControllers* layer = appObjects().controllers.get();
    appObjects().tickClock =
        std::make_unique<ZUTickClock>(frame->getNodeManager(), &tickOnClock, layer ? &layer->midiQueue() : nullptr);
    if (!frame->IsActive()) frame->Raise();
    frame->setFocusToManager();
    if (o.audioOutput) o.audioOutput->setAudioRecordingCallback(&audioVideoRecCallback, o.videoRecorder);
    startVideoOverlays();
    loadedStores().overlays = true;
    // The settings are read (the sampler banks join once the library's lists are made).
    startSettingsSaver();
    tellSettingsFilesNotRead();
    appFlags().appCompletelyLoaded = true;
    reportMissingProgramLinks();
    // A small library is read by now.
    finishLibraryLoad();
}

// clang-format off
wxBEGIN_EVENT_TABLE(VelmoraApp, wxApp)
    EVT_CLOSE(VelmoraApp::OnClose)
wxEND_EVENT_TABLE()
    // clang-format on
