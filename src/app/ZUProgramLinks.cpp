/*
 * Connects the subsystems to the program by handing them the callbacks, interfaces and engine
 * pointers they work through. installProgramLinks registers the adapters, those that need a window
 * only when there is a frame, and uninstallProgramLinks withdraws them. linkEngineObjects copies
 * the engine pointers from appObjects() into the handler context and the settings' engine link,
 * and unlinkEngineObjects clears them, which has to happen before the objects are deleted. The
 * adapters live in one static Links instance, so the raw pointers given out stay valid until they
 * are withdrawn.
 */
#include "app/ZUProgramLinks.h"

#include "app/ZUApplication.h"
#include "app/handlers/ZUDeckHandlers.h"
#include "app/handlers/ZUHandlerContext.h"
#include "app/handlers/ZUNodeControls.h"
#include "app/handlers/ZUSyncHandlers.h"
#include "codecs/ZUDecoderVideo.h"
#include "codecs/ZUMasterCodec.h"
#include "common/ZUDialogs.h"
#include "common/ZULogging.h"
#include "controllers/ZUControllerNotifications.h"
#include "database/ZUDatabase.h"
#include "dsp/batch/BatchAnalysisQueue.h"
#include "dsp/deck/CSoundSource.h"
#include "dsp/effects/EffectTempo.h"
#include "dsp/players/ZUSamplerPlayer.h"
#include "gui/ZUMainFrame.h"
#include "gui/ZUPreferences.h"
#include "gui/ZUVideoPreviewFrame.h"
#include "gui/dialogs/ZUVideoOverlaysDialog.h"
#include "gui/settings/ZUSettingsSkinWindow.h"
#include "gui_nodes/ZUMenu.h"
#include "gui_nodes/ZUNodeBrowser.h"
#include "gui_nodes/ZUNodePlaylist.h"
#include "video/ZUVideoHandlers.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filedlg.h>

#include <future>
#include <memory>
#include <thread>

namespace {

// The settings' view of the main window: its skin nodes through the node manager, and the
// window itself for the skin, full screen and the display.
class ProgramSettingsWindow : public ZUSettingsSkinWindow {
public:
    // The frame is dereferenced while the base is built, so it must not be null;
    // installProgramLinks returns before this point without one.
    explicit ProgramSettingsWindow(ZUMainFrame* frame) : ZUSettingsSkinWindow(frame->getNodeManager()), frame_(frame) {}

    wxWindow* window() override { return frame_; }
    // Flags and video button depend on the loaded skin, so both are brought up to date after every
    // attempt, a failed one included.
    bool loadSkin(const char* descriptionPath, const char* imagePath, int width, int height) override {
        const bool loaded = frame_->loadSkin(ZUString(descriptionPath), ZUString(imagePath), width, height);
        refreshSkinFlags();
        updateEnableVideoButton();
        return loaded;
    }
    bool isShown() override { return frame_->IsShown(); }
    void show() override { frame_->Show(); }
    bool isFullScreen() override { return frame_->IsFullScreen(); }
    void toggleFullScreen() override { frame_->getNodeManager()->toggleFullScreenMode(); }
    void centreAndRefresh() override {
        frame_->Centre(wxBOTH);
        frame_->Refresh();
    }
    void displaySize(int& width, int& height) override {
        // A window that lies on no display gives wxNOT_FOUND, and display 0 is measured instead.
        // The geometry is the whole screen, with the area of task bars and docks included.
        const int index = wxDisplay::GetFromWindow(frame_);
        const wxRect geometry = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetGeometry();
        width = geometry.width;
        height = geometry.height;
    }
    void setTrackTableFontStep(const char* action, int step) override {
        // A skin may lack the table, or have another kind of node under the action; the cast then
        // gives null and the call does nothing.
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(node(action, -1))) table->adjustFont(step, false);
    }
    void setTrackTableDisplayMode(const char* action, int mode) override {
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(node(action, -1))) table->setDisplayMode(mode);
    }
    void browserExpandSpecialNode(int branch, bool expand) override {
        // The branch number is cast unchecked, so callers must pass a value of ESpecialNodeType.
        if (ZUNodeBrowser* b = browser()) b->expandOrCollapseSpecialNode(static_cast<ESpecialNodeType>(branch), expand);
    }
    void browserRemovePlugin(int pluginId) override {
        if (ZUNodeBrowser* b = browser()) b->removePlugin(static_cast<TKnownBrowserPluginId>(pluginId));
    }
    bool hasVideoWindow() override { return MainFrame1 != nullptr; }
    // Follows "VideoEnabled" (whose change brings it here), so it stores nothing itself.
    void showVideoWindow(bool on) override {
        // At shut-down the window is closed already.
        if (MainFrame1 && !appFlags().deinitStarted) MainFrame1->Show(on);
    }
    // The leading :: is needed here and in the next two methods: without it the name would find
    // the method itself, which would hide the free function.
    void refreshLinkVideoFiles(const ZUString& folder) override { ::refreshLinkVideoFiles(folder); }
    void refreshKaraokeSingersList() override { ::refreshKaraokeSingersList(); }
    void showVideoOverlaysDialog() override { ::showVideoOverlaysDialog(0, 0, -1, nullptr); }

private:
    // Looked up at each call, so no node pointer is held while a skin is replaced.
    ZUNodeBrowser* browser() const { return dynamic_cast<ZUNodeBrowser*>(node("browser", -1)); }
    // Not owned; the frame has to outlive this object, which uninstallProgramLinks deletes.
    ZUMainFrame* frame_;
};

// Confirmations and messages of the handlers, always asked on the main thread; another
// thread waits there for the answer.
class ProgramDialogs : public ZUHandlerDialogs {
public:
    bool confirm(const ZUString& text, const ZUString& caption) override {
        // The texts are captured by value, so the queued call has its own copies.
        return onMainThread([text, caption] { return showConfirmationDialog(text, caption); });
    }
    void message(const ZUString& text, const ZUString& caption) override {
        onMainThread([text, caption] {
            showMessageDialog(text, caption);
            // onMainThread carries a bool, so a message returns a dummy one. The caller still
            // waits until the message is closed.
            return true;
        });
    }
    // Returns an empty string when the user cancels. Saving asks before it overwrites a file, and
    // opening accepts existing files only.
    ZUString chooseFile(const ZUString& title, const ZUString& folder, const ZUString& filter, bool save) override {
        ZUString chosen;
        // Capturing by reference works because onMainThread returns only after the lambda has run;
        // "chosen" is written before the promise is fulfilled and read after that.
        onMainThread([&] {
            const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
            wxFileDialog dialog(GetApplicationMainWindow(), title.toWx(), folder.toWx(), wxEmptyString, filter.toWx(),
                                style);
            if (dialog.ShowModal() == wxID_OK) chosen = ZUString(dialog.GetPath());
            return true;
        });
        return chosen;
    }

private:
    // Runs the question on the main thread and returns its answer. A waiting thread is blocked
    // until the event loop gets to the queued call, so it must not hold a lock the main thread
    // needs.
    template <typename F>
    static bool onMainThread(F ask) {
        // The main thread has to ask directly: waiting for a call that only its own event loop can
        // run would never end. Without an application object there is no queue to use.
        if (wxThread::IsMain() || !wxTheApp) return ask();
        // Shared because a std::promise can't be copied, while the queued lambda must be copyable.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> result = answer->get_future();
        wxTheApp->CallAfter([answer, ask] { answer->set_value(ask()); });
        return result.get();
    }
};

// Lets the batch analysis ask for program state through an interface, without reaching for the
// application's globals itself.
class ProgramBatchHost : public ZUBatchAnalysisHost {
public:
    bool hasMainWindow() override { return GetApplicationMainWindow() != nullptr; }
    bool shutdownStarted() override { return appFlags().deinitStarted.load(); }
    bool getIntPreference(const char* key, int& value) override {
        ZUPreferences* store = getPreferencesObject();
        // False also means that there is no store yet or no key. The order of the tests keeps a
        // null store from being called.
        return store && key && store->getValue(key, value);
    }
    ZUString stripesFolder() override { return appFolders().stripesDir; }
};

// Fits the settings' three-argument callback to the controllers' function, which gets the value
// twice.
void notifyControllers(const char* name, int deck, int value) {
    SetControllerNotification(name, deck, value, value, nullptr);
}

// Gives the automix handler, which takes the arguments of a skin control, the bare form the
// settings engine calls.
void startAutoMixNext() {
    FAutoMixNext(-1, 0, -1, nullptr);
}

// Audio thread: a plain read of the source's published tempo.
float sourceTempo(ZUAudioSignalSource* source) {
    // Read once into a local, so the value tested is the value returned even if the deck changes
    // it meanwhile. A tempo of 128 is passed on; 0, a negative one or NaN gives 120, so the
    // reader's result is always above zero.
    const float tempo = source->GetCurrentBPM();
    return tempo > 0.0f ? tempo : 120.0f;
}

ZUSyncSource* masterDeck() {
    return GetMasterDeck();
}

// Dialogs, batch host and engine link exist from the start, since they need no window. The two
// pointers are filled by installProgramLinks once it has a frame.
struct Links {
    std::unique_ptr<ProgramSettingsWindow> settingsWindow;
    std::unique_ptr<ZUNodeControls> controls;
    ProgramDialogs dialogs;
    ProgramBatchHost batchHost;
    ZUSettingsEngineLink engine;
};

Links& links() {
    static Links instance;
    return instance;
}

}  // namespace

// The links above the frame test work without a window; the menu host, settings window and node
// controls below it need one.
void installProgramLinks(ZUMainFrame* frame) {
    Links& l = links();
    ZUMasterCodec::setVideoDecoderFactory(&ZUDecoderVideo::create);
    setSourceTempoReader(&sourceTempo);
    ZUSamplerPlayer::setMasterDeckProvider(&masterDeck);
    setBatchAnalysisHost(&l.batchHost);
    l.engine.keyLock = &setKeyLock;
    l.engine.autoMixNext = &startAutoMixNext;
    l.engine.notification = &notifyControllers;
    setSettingsEngine(&l.engine);
    ZUHandlerContext& context = handlerContext();
    context.dialogs = &l.dialogs;
    if (!frame) return;
    ZUMenu::setHost(frame);
    l.settingsWindow = std::make_unique<ProgramSettingsWindow>(frame);
    setSettingsWindow(l.settingsWindow.get());
    l.controls = std::make_unique<ZUNodeControls>(frame->getNodeManager());
    // The skin's minimise, full-screen and close buttons act on the main window.
    l.controls->setMainWindow(frame);
    context.controls = l.controls.get();
}

// Copies the pointers as they are now, nulls included, such as those of decks that were not
// created. If an object is created or replaced later, this has to run again.
void linkEngineObjects() {
    ZUAppObjects& objects = appObjects();
    ZUHandlerContext& context = handlerContext();
    for (int d = 0; d < ZUAppObjects::kDecks; ++d) {
        context.decks[d] = objects.decks[d];
        context.deckLiveIn[d] = objects.deckLiveIn[d];
    }
    for (int d = 0; d < 3; ++d)
        context.deckChannel[d] = objects.mixerChannelDeck[d];
    context.micChannel = objects.mixerChannelMicrophone;
    context.preview = objects.previewPlayer;
    context.mixer = objects.mixer;
    context.preferences = objects.preferences;
    // The library is a singleton and not part of appObjects().
    context.library = ZUDatabase::getInstance();
    context.audioOutput = objects.audioOutput;
    context.videoRecorder = objects.videoRecorder;
    context.audioBroadcast = objects.audioBroadcast;
    for (int s = 0; s < ZUAppObjects::kSamplerSlots; ++s)
        context.sampler[s] = objects.sampler[s];
    context.userHomeDir = appFolders().usrHomeDir;
    context.samplesDir = appFolders().samplesDir;
    // A copy of the present value; a later setRunFromIDE does not reach the context.
    context.runFromIDE = getRunFromIDE();
    ZUSettingsEngineLink& engine = links().engine;
    // The settings work with the first two decks only.
    engine.decks[0] = objects.decks[0];
    engine.decks[1] = objects.decks[1];
    engine.mixer = objects.mixer;
    engine.output = objects.audioOutput;
}

// Shut-down gets here twice, from deleteEngineObjects before anything is deleted and again from
// uninstallProgramLinks; the second pass finds nothing left to clear. The library pointer stays,
// as the database is saved after the engine objects are gone.
void unlinkEngineObjects() {
    ZUHandlerContext& context = handlerContext();
    for (int d = 0; d < ZUHandlerContext::kDecks; ++d) {
        context.decks[d] = nullptr;
        context.deckLiveIn[d] = nullptr;
    }
    for (auto& channel : context.deckChannel)
        channel = nullptr;
    context.micChannel = nullptr;
    context.preview = nullptr;
    context.audioOutput = nullptr;
    context.videoRecorder = nullptr;
    context.audioBroadcast = nullptr;
    for (auto& slot : context.sampler)
        slot = nullptr;
    context.mixer = nullptr;
    context.preferences = nullptr;
    ZUSettingsEngineLink& engine = links().engine;
    engine.decks[0] = engine.decks[1] = nullptr;
    engine.mixer = nullptr;
    engine.output = nullptr;
    // linkEngineObjects doesn't set this one, but it must go too: deleteEngineObjects deletes the
    // batch detection right after this call.
    engine.batch = nullptr;
}

// The registered pointers are withdrawn first and the objects behind them deleted last, so no
// subsystem is left holding a deleted adapter.
void uninstallProgramLinks() {
    Links& l = links();
    unlinkEngineObjects();
    ZUHandlerContext& context = handlerContext();
    context.controls = nullptr;
    context.dialogs = nullptr;
    setSettingsWindow(nullptr);
    setSettingsEngine(nullptr);
    ZUMenu::setHost(nullptr);
    setBatchAnalysisHost(nullptr);
    ZUSamplerPlayer::setMasterDeckProvider(nullptr);
    setSourceTempoReader(nullptr);
    ZUMasterCodec::setVideoDecoderFactory(nullptr);
    l.settingsWindow.reset();
    l.controls.reset();
}

// Does nothing before the controls exist or after they are gone. The set is built anew each time,
// so a flag of the previous skin doesn't survive a change.
void refreshSkinFlags() {
    ZUMainFrame* frame = GetApplicationMainWindow();
    if (!frame || !links().controls) return;
    std::set<std::string> flags;
    if (frame->getNodeManager()->dontUsePercentOnPitch) flags.insert("dontusepercentonpitch");
    links().controls->setSkinFlags(std::move(flags));
}
