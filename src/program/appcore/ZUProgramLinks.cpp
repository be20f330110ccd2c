/*
 * Connects the lower libraries to the program by handing each one a set of functions and small
 * adapter objects to call upwards. The streaming set goes in first through
 * installStreamingProgramLinks. installProgramLinks then makes a Links object, which owns the
 * adapters, and passes their addresses to the libraries, so uninstallProgramLinks clears those
 * sets before it destroys Links. Many adapters look up the program object they need at the moment
 * of the call and give a neutral answer when it does not exist. After a skin load the window calls
 * back into setUpLoadedSkin, which passes the new skin's flags to the handlers through Links.
 */
#include "program/appcore/ZUProgramLinks.h"

#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "engine/effects/EffectTempo.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "media/capture/ZUCaptureLinks.h"
#include "media/capture/ZUFFmpegCapture.h"
#include "media/codecs/ZUDecoderVideo.h"
#include "media/codecs/ZUMasterCodec.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickHost.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/dialogs/ZUDialogFactories.h"
#include "program/dialogs/ZUVideoOverlaysDialog.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUNodeControls.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUSkinScript.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsSkinWindow.h"
#include "skin/video/ZULiveVideoTexture.h"
#include "skin/video/ZUVideoLinks.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <wx/app.h>
#include <wx/display.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The settings' view of the main window: its skin nodes through the node manager, and the
// window itself for the skin, full screen and the display.
class ProgramSettingsWindow : public ZUSettingsSkinWindow {
public:
    // The frame is dereferenced for its node manager while the base is built, so it must not be
    // null. It is kept as a plain pointer and must outlive this object.
    explicit ProgramSettingsWindow(ZUMainFrame* frame) : ZUSettingsSkinWindow(frame->getNodeManager()), frame_(frame) {}

    wxWindow* window() override { return frame_; }
    // The window sets up the fresh skin itself (skinLoadedCallback), as for a new backing scale.
    bool loadSkin(const char* descriptionPath, const char* imagePath, int width, int height) override {
        return frame_->loadSkin(ZUString(descriptionPath), ZUString(imagePath), width, height);
    }
    bool isShown() override { return frame_->IsShown(); }
    void show() override { frame_->Show(); }
    bool isFullScreen() override { return frame_->IsFullScreen(); }
    void toggleFullScreen() override { frame_->getNodeManager()->toggleFullScreenMode(); }
    // The order matters: placeOnScreen comes after the centring, so it has the last word on the
    // position, and the repaint is asked for once the window has been placed.
    void centreAndRefresh() override {
        frame_->Centre(wxBOTH);
        frame_->placeOnScreen();
        frame_->Refresh();
    }
    void displaySize(int& width, int& height) override {
        const int index = wxDisplay::GetFromWindow(frame_);
        // GetFromWindow gives wxNOT_FOUND, which is -1, when the window lies on no display. Cast
        // to unsigned that would be a huge index, so display 0 is used instead. GetGeometry gives
        // the whole display, including the parts that task bars cover.
        const wxRect geometry = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetGeometry();
        width = geometry.width;
        height = geometry.height;
    }
    void setTrackTableFontStep(const char* action, int step) override {
        // The cast gives null both when the skin has no node for the action and when the node is
        // not a track table, so the call then does nothing.
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(node(action, -1))) table->adjustFont(step, false);
    }
    void setTrackTableDisplayMode(const char* action, int mode) override {
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(node(action, -1))) table->setDisplayMode(mode);
    }
    void browserExpandSpecialNode(int branch, bool expand) override {
        // The number is cast as it stands, without a range check, so the caller must pass a value
        // of ESpecialNodeType.
        if (ZUNodeBrowser* b = browser()) b->expandOrCollapseSpecialNode(static_cast<ESpecialNodeType>(branch), expand);
    }
    void browserRemovePlugin(int pluginId) override {
        if (ZUNodeBrowser* b = browser()) b->removePlugin(static_cast<TKnownBrowserPluginId>(pluginId));
    }
    bool hasVideoWindow() override { return frame_->getVideoWindow() != nullptr; }
    // Follows "VideoEnabled" (whose change brings it here), so it stores nothing itself.
    void showVideoWindow(bool on) override {
        // At shut-down the window is closed already.
        ZUVideoPreviewFrame* video = frame_->getVideoWindow();
        if (video && !appFlags().deinitStarted) video->Show(on);
    }
    // The leading :: is needed here: without it the name would find this member function, which
    // would then call itself without end.
    void refreshLinkVideoFiles(const ZUString& folder) override { ::refreshLinkVideoFiles(folder); }
    void refreshKaraokeSingersList() override { ::refreshKaraokeSingersList(); }
    void showVideoOverlaysDialog() override { ::showVideoOverlaysDialog(0, 0, -1, nullptr); }

private:
    // Found again on every call, because loading a skin can replace the nodes. Null when the skin
    // has no browser, so callers must test it.
    ZUNodeBrowser* browser() const { return dynamic_cast<ZUNodeBrowser*>(node("browser", -1)); }
    ZUMainFrame* frame_;
};

// Keeps no state of its own: every answer is read from the program's globals when the batch
// analysis asks, so a change such as the start of shut-down is seen at the next call.
class ProgramBatchHost : public ZUBatchAnalysisHost {
public:
    bool hasMainWindow() override { return GetApplicationMainWindow() != nullptr; }
    bool shutdownStarted() override { return appFlags().deinitStarted.load(); }
    bool getIntPreference(const char* key, int& value) override {
        ZUPreferences* store = appObjects().settings.store;
        // With no store or a null key this gives false and leaves value as the caller set it, so a
        // caller can put its default there first.
        return store && key && store->getValue(key, value);
    }
    ZUString stripesFolder() override { return appFolders().stripesDir; }
};

// Any thread; nothing before start-up made the controller layer or after shut-down deleted it.
void notifyControllers(const char* name, int deck, int value) {
    // The pointer is taken once and tested before use. The same number fills both value arguments
    // of set, so a caller here cannot report two different ones.
    if (ZUControllers* controllers = appObjects().controllers.get())
        controllers->notifications().set(name, deck, value, value, nullptr);
}

// The settings' view of the engine object and of what lives beside it up here.
class ProgramSettingsEngine final : public ZUSettingsEngineLink {
public:
    const ZUEngineObjects& objects() const override { return engine(); }
    void batchSetDetectMusicalKey(bool on) override {
        // The queue may not exist, in which case the setting is dropped here and not kept for
        // later.
        if (ZUBatchAnalysisQueue* queue = engine().analysisQueue) queue->setDetectMusicalKey(on);
    }
    // The :: selects the free function; the plain name would call this method again and recurse
    // for ever.
    void setKeyLock(int deck, bool on) override { ::setKeyLock(deck, on); }
    void startAutoMixNext() override { automixSwitchedOn(); }
    void controllerNotification(const char* name, int deck, int value) override {
        notifyControllers(name, deck, value);
    }
};

// Audio thread: a plain read of the source's published tempo.
float sourceTempo(ZUAudioSignalSource* source) {
    // The source must not be null. A tempo that is zero, negative or not a number fails the
    // comparison and becomes 120, so an effect can divide by the result: 128.5 stays 128.5, while
    // 0 gives 120.
    const float tempo = source->GetCurrentBPM();
    return tempo > 0.0f ? tempo : 120.0f;
}

ZUSyncSource* masterDeck() {
    return GetMasterDeck();
}

// The track tables' offline commands reach the streaming service through the browser's plug-in.
ZUString setOfflineStatusOfTracks(const std::vector<ZUString>& addresses, bool offline) {
    // An empty result means success; other text is the reason for the failure. The specific
    // obstacle is asked for before the change is tried, so that the caller gets that reason and
    // not the general sentence at the end.
    ZUNodeBrowser* browser = listnodes::browser();
    if (!browser) return ZUString("Pulselocker is not available");
    ZUString why = browser->whyPulselockerOfflineCopiesCannotChange();
    if (!why.isEmpty()) return why;
    if (!browser->setPulselockerOfflineStatusForTracks(addresses, offline))
        return ZUString("The offline tracks could not be changed (see the log)");
    return ZUString();
}

// The controllers as the settings' list shows them. Main thread; the MIDI lists are the
// tick's, which a re-initialisation replaces, so each call reads a copy of the current ones.
class ProgramControllers : public ZUSettingsControllers {
public:
    int midiInputCount() override {
        // Fetched afresh in every method of this class and tested each time, since the controller
        // layer can be absent; the list then looks empty.
        ZUControllers* c = appObjects().controllers.get();
        return c ? int(c->midiPorts().lists().inputs.size()) : 0;
    }
    ZUString midiInputName(int index) override {
        ZUControllers* c = appObjects().controllers.get();
        if (!c) return ZUString("");
        // The range check and the read use this one copy, so they agree even if the index came
        // from an earlier, longer list. With two inputs, 0 and 1 give names, and 2 or -1 gives an
        // empty string.
        const std::vector<ZUMidiDevice> inputs = c->midiPorts().lists().inputs;
        // The size is cast to int so that the comparison is signed.
        const bool inList = index >= 0 && index < int(inputs.size());
        return ZUString(inList ? inputs[size_t(index)].name.c_str() : "");
    }
    bool midiInputHasScript(int index) override {
        ZUControllers* c = appObjects().controllers.get();
        return c && c->midiInputHasScript(index);
    }
    int hidControllerCount() override {
        ZUControllers* c = appObjects().controllers.get();
        return c ? c->hidCount() : 0;
    }
    ZUString hidControllerName(int index) override {
        // The buffer has the size of the entry's own name field and starts zeroed, so without a
        // controller layer the result is an empty string.
        char name[sizeof(THIDControllerEntry::name)] = {};
        if (ZUControllers* c = appObjects().controllers.get()) c->hidName(index, name, sizeof name);
        return ZUString(name);
    }
    bool hidControllerHasScript(int index) override {
        ZUControllers* c = appObjects().controllers.get();
        return c && c->hidDeviceHasScript(index);
    }
    // The skin's reload button and the script command: the controllers are the tick's, so the
    // next controller tick re-initialises them, with a MIDI rescan.
    void reload() override {
        if (ZUControllers* c = appObjects().controllers.get()) c->requestReinitializeAll(true);
    }
};

void moveVideoCrossfader(float position) {
    setVideoCrossfader(position);
}

// What every skin needs once it is in: the handlers' skin flags and the video button's state.
void setUpLoadedSkin(ZUMainFrame*) {
    // Installed as the window's skinLoaded link. The frame argument is not used, because
    // refreshSkinFlags finds the main window itself.
    refreshSkinFlags();
    updateEnableVideoButton();
}

bool dropOnWindow(int x, int y, const wxArrayString& files, ZUMainFrame* frame) {
    return FMainWindowOnDropFiles(x, y, files, frame);
}

// Entering and dragging over the window: the system's suggestion stands.
wxDragResult draggingFilesOverWindow(int, int, wxDragResult suggested, ZUMainFrame*) {
    return suggested;
}

// The program's work on the render thread before each skin pass, from the end of start-up on (the passes before draw
// the splash's time), saying once when the first skin pass after start-up runs it.
void renderPassShare(float) {
    // This test comes before the flag below is touched, so passes during start-up do not use up
    // the one log line.
    if (!appFlags().appCompletelyLoaded) return;
    static std::atomic<bool> first{true};
    // exchange returns the old value: the first caller gets true and leaves false for the later
    // ones. Relaxed order is enough, as the flag guards no other data.
    if (first.exchange(false, std::memory_order_relaxed)) ZULOG("first frame");
    updateVideoMixerInRenderPass();
}

// The tempo editor's deck i.
CSoundSource* deckAt(int index) {
    // The bounds are tested before the array is read: -1 and kDecks both give null. A slot inside
    // the range may be null too, so callers test the result in either case.
    return index >= 0 && index < ZUEngineObjects::kDecks ? engine().decks[index] : nullptr;
}

// The karaoke singers display reads the browser's side list.
ZUList* singersSideList() {
    return handlerContext().sideList.load();
}

// The decks as the video output sees them; none until start-up made them.
class ProgramVideoDecks final : public ZUVideoDecks {
public:
    ZUAudioSignalSource* deckSource(int deck) override {
        // The video output sees decks 0 and 1; another number, such as 2, gives null even where
        // the engine has such a deck.
        return deck == 0 || deck == 1 ? engine().decks[deck] : nullptr;
    }
    bool isDeckPlaying(int deck) override {
        // A missing deck counts as not playing.
        CSoundSource* source = deck == 0 || deck == 1 ? engine().decks[deck] : nullptr;
        return source && source->isPlaying();
    }
};

bool keyNoNodeTook(int key, int modifiers, int) {
    // The window's keyboardFallback link. Before the shortcuts exist it answers false, meaning
    // that the key was not handled here.
    ZUShortcuts* shortcuts = appObjects().shortcuts.get();
    return shortcuts && shortcuts->FOnCharDefaultHandler(key, modifiers, nullptr);
}

// What the links point at, made with the main window and kept until shut-down removes them.
struct Links {
    // The libraries keep addresses of these members, so the object must stay where it is: it is
    // made on the heap and held by a unique_ptr. Members are built in the order they are declared
    // below, whatever the order in this list.
    explicit Links(ZUMainFrame& frame)
        : settingsWindow(&frame),
          controls(frame.getNodeManager()),
          tickHost(makeVideoTickHost(frame.getNodeManager())) {
        // The skin's minimise, full-screen and close buttons act on the main window.
        controls.setMainWindow(&frame);
    }
    ProgramSettingsWindow settingsWindow;
    // Used from two sides: the handlers get its address in their link set, and refreshSkinFlags
    // writes the skin's flags into it.
    ZUNodeControls controls;
    // The toolkit's dialogs over the dialogs library's layouts and windows.
    std::unique_ptr<ZUHandlerDialogs> dialogs = makeToolkitDialogs(programDialogParts());
    ProgramBatchHost batchHost;
    ProgramControllers controllers;
    ProgramSettingsEngine settingsEngine;
    // Owned here; the tick gets the bare pointer, so its link must be removed before this object
    // goes.
    std::unique_ptr<ZUTickHost> tickHost;
    ProgramVideoDecks videoDecks;
};

// Returned by reference so that installing can fill the holder and uninstalling can empty it. An
// empty holder means that the program's links are not in place, which refreshSkinFlags tests.
std::unique_ptr<Links>& links() {
    static std::unique_ptr<Links> instance;
    return instance;
}

}  // namespace

// Nothing in this set points into Links, which is why it can be installed before the main window
// and Links are made.
void installStreamingProgramLinks() {
    installStreamingLinks({
        .isRunFromIDE = &getRunFromIDE,
        .dataFolder = &GetAppDataDir,
        .closeStreamingDecks = [] { closeAllOpenedDecks(1, true); },
        .publishToDecks =
            [](ZUDeckStreamingService* client) {
                // Empty deck slots are skipped, so a deck made after this call does not get the
                // client from it.
                for (CSoundSource* deck : engine().decks)
                    if (deck) deck->setStreamingService(client);
            },
        .runOnMainThread = &runOnToolkitMainThread,
        .openInBrowser = [](const std::string& address) { OpenUrl(ZUString(address.c_str())); },
        .downloadStarted = &noteOfflineDownloadStarted,
        .serviceAnswered =
            [] {
                // The decks are not touched inside the service's callback. The work goes on the
                // tick queue and runs where that queue is processed, whichever thread the answer
                // came in on.
                ZUGlobalTaskDispatch::getInstance().tickQueue().addTask([] {
                    serviceAnsweredOnDecks();
                    return true;
                });
            },
        .signedIn =
            [] {
                // Queued for the same reason as the answer above: the sign-in callback itself
                // leaves the decks alone.
                ZUGlobalTaskDispatch::getInstance().tickQueue().addTask([] {
                    signedInOnDecks();
                    return true;
                });
            },
    });
}

// Holds nothing but function addresses, so Links can call it while it is itself being constructed,
// before a link set is installed.
ZUDialogParts programDialogParts() {
    return {
        .editTagLayout = &EditTagDialogFunc,
        .addToListLayout = &AddToListDialogFunc,
        .makeTempoWindow = &makeTempoWindow,
        .makeColumnsDialog = &makeColumnsDialog,
        .makeInfoWindow = &makeInfoWindow,
    };
}

void installProgramLinks(ZUMainFrame& frame) {
    // Comes first because several sets below take addresses of members of Links. Calling this
    // again without uninstallProgramLinks in between would destroy the old object while the
    // libraries still point at it.
    links() = std::make_unique<Links>(frame);
    Links& l = *links();
    installCodecsLinks({.videoDecoder = &ZUDecoderVideo::create});
    installCaptureLinks({.backend = programCaptureBackend(), .sound = engine().captureSound});
    installVideoLinks({
        .overlays = getOverlayVideoPass(),
        .liveVideo = &makeLiveVideoTexture,
        .overlaysFolder = &GetOverlaysDir,
    });
    // Shut-down removes it once the render thread is gone, before the recorder goes.
    installVideoOutput({.decks = &l.videoDecks, .recorder = engine().videoRecorder});
    installEffectsLinks({.sourceTempo = &sourceTempo});
    installPlayersLinks({.masterDeck = &masterDeck});
    installBatchAnalysisLinks({.host = &l.batchHost});
    // Made before the widgets' set that takes its address. It belongs to appObjects and not to
    // Links, so it outlives uninstallProgramLinks, and a later install finds it and keeps it.
    if (!appObjects().artwork) appObjects().artwork = std::make_unique<ZUArtworkCache>();
    installGuiNodesLinks({.menuHost = &frame, .artwork = appObjects().artwork.get()});
    // These are plain functions with no pointer into Links. Entering and dragging over share one
    // function because both leave the system's suggestion as it is.
    frame.installLinks({
        .about = &FAboutApp,
        .preferences = &FCfgApp,
        .skinLoaded = &setUpLoadedSkin,
        .drop = &dropOnWindow,
        .dragOver = &draggingFilesOverWindow,
        .enter = &draggingFilesOverWindow,
        .keyboardFallback = &keyNoNodeTook,
        .pass = &renderPassShare,
    });
    // The flags go in by address, so the settings see later changes to them, whereas
    // getResourcesDir is called just this once.
    installSettingsLinks({
        .objects = &appObjects().settings,
        .engine = &l.settingsEngine,
        .window = &l.settingsWindow,
        .controllers = &l.controllers,
        .resourcesFolder = getResourcesDir(ZUString("")),
        .userSkinsFolder = appFolders().skinsDir,
        .flags = &appFlags(),
    });
    // The shut-down flag is passed by address and not by value, so the handlers can notice
    // shut-down when it starts later.
    installHandlerLinks({
        .engine = &engine(),
        .controls = &l.controls,
        .dialogs = l.dialogs.get(),
        .notify = &notifyControllers,
        .setVideoFader = &moveVideoCrossfader,
        .linkVideo = &linkVideoForTrack,
        .listNodes = frame.getNodeManager(),
        .refreshKaraokeSingers = &refreshKaraokeSingers,
        .iTunesImport = &importFromITunes,
        .setOfflineStatus = &setOfflineStatusOfTracks,
        .shutdownStarted = &appFlags().deinitStarted,
        .overlaysFolder = appFolders().overlaysDir,
        .karaokeSideList = &singersSideList,
    });
    installDialogsLinks({.deckAt = &deckAt});
    // The last set to go in and the first to come out, so the other sets are in place for as long
    // as the tick can reach its host.
    installTickLinks({.host = l.tickHost.get()});
    ZUHandlerContext& context = handlerContext();
    // These are copies taken now, so appFolders and the runFromIDE flag must be filled in before
    // this function runs; later changes to them do not reach the context.
    context.userHomeDir = appFolders().usrHomeDir;
    context.samplesDir = appFolders().samplesDir;
    context.runFromIDE = appFlags().runFromIDE.load();
}

// Takes the sets out in the reverse of the order they went in, the streaming set last, and then
// frees Links, since the sets hold pointers into it. The video output's deck view lives in Links
// as well, so shut-down must have removed that output before this call.
void uninstallProgramLinks() {
    uninstallTickLinks();
    uninstallDialogsLinks();
    uninstallHandlerLinks();
    uninstallSettingsLinks();
    uninstallGuiNodesLinks();
    uninstallBatchAnalysisLinks();
    uninstallPlayersLinks();
    uninstallEffectsLinks();
    uninstallVideoLinks();
    uninstallCaptureLinks();
    uninstallCodecsLinks();
    uninstallStreamingLinks();
    links().reset();
}

void refreshSkinFlags() {
    ZUMainFrame* frame = GetApplicationMainWindow();
    // A skin can be loaded before the links are installed or after they are gone; there is then
    // nowhere to put the flags, and the call does nothing.
    if (!frame || !links()) return;
    // Built from empty on each call, so a flag of the previous skin is not carried over into the
    // new set.
    std::set<std::string> flags;
    if (frame->getNodeManager()->dontUsePercentOnPitch) flags.insert("dontusepercentonpitch");
    links()->controls.setSkinFlags(std::move(flags));
}

// Collects the names first and logs them afterwards, one line for each. If just the skin script is
// absent, that gives one "link missing" line and the result 1; a result of 0 goes with the "every
// link installed" line.
int reportMissingProgramLinks() {
    // Plain pointers are enough here, because the names passed in are string literals.
    std::vector<const char*> missing;
    auto need = [&missing](bool installed, const char* name) {
        if (!installed) missing.push_back(name);
    };
    ZUMainFrame* frame = GetApplicationMainWindow();
    need(frame != nullptr, "main window");
    need(getSkinScript() != nullptr, "setSkinScript");
    need(installedVideoFrameFunctions() != nullptr, "setVideoFrameFunctions");
    for (const char* name : missing)
        ZULOG("link missing: %s", name);
    if (missing.empty()) ZULOG("every link installed");
    return static_cast<int>(missing.size());
}
