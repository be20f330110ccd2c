#include "program/appcore/ZUMainThreadRequests.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUFirstStart.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUSettingsSaver.h"
#include "program/appcore/ZUStandardNodes.h"
#include "program/appcore/ZUStartup.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUScriptCommands.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUImageFrame.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kMessageMargin = 32;
// The add dialog's parameter for its first-run wording.
constexpr int kFirstRunAddDialog = 100;

ZUNodeButton* globalButton(const char* action) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    const int index = GetActionIndex(action);
    if (!frame || index <= 0) return nullptr;
    return dynamic_cast<ZUNodeButton*>(frame->getNodeManager()->getNodeForAction(index, -1));
}

bool currentListHasTracks() {
    ZUMainFrame* frame = GetApplicationMainWindow();
    auto* table =
        frame ? dynamic_cast<ZUNodePlaylist*>(frame->getNodeManager()->getNodeForAction(GetActionIndex("playlist"), -1))
              : nullptr;
    ZUList* list = table ? table->getList() : nullptr;
    return list && list->getCount() > 0;
}

// A tap of at least this velocity taps the open tempo window.
constexpr int kTapVelocity = 64;

void tapTempo() {
    ZUControllers* controllers = appObjects().controllers.get();
    const TZUTapRequest tap = controllers ? controllers->commands().takeTapRequest() : TZUTapRequest{-1, 0};
    if (isTempoWindowOpen()) {
        if (tap.value >= kTapVelocity) EditBPMWindow_Tap();
        return;
    }
    utilFunc_PressButton(programControllerHost(), GetActionIndex("deck_edit_bpm"), tap.deck, tap.value, false);
}

void toggleAudioRecording() {
    if (ZUNodeButton* button = globalButton("recording_audio")) button->setSwitched(!button->getSwitched(), true);
}

// The picture window at the picture's own size; null when the picture does not load.
wxWindow* showImageWindow(wxWindow* parent, const wxString& title, const wxString& path) {
    auto* window = new ZUImageFrame(parent, title, path, nullptr, 0);
    if (!window->picture.bitmap.IsOk()) {
        window->Destroy();
        return nullptr;
    }
    window->Centre(wxBOTH);
    window->Show();
    return window;
}

// The demo songs into the library's database list, so that a first start has tracks to play.
// A song the library already knows is left alone: it is never listed twice. False without a
// library to add them to.
bool addDemoSongs() {
    ZUDatabase* library = engine().library;
    ZUNodeBrowser* browser = browserNode();
    ZUList* all = browser ? browser->getSpecialList(kSpecialDatabase) : nullptr;
    if (!library || !all) return false;
    std::vector<std::string> songs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(appFolders().demoSongsDir.toStdString(), error))
        if (entry.is_regular_file(error)) songs.push_back(entry.path().string());
    std::sort(songs.begin(), songs.end());
    int added = 0;
    for (const std::string& song : songs) {
        const ZUString path(song.c_str());
        if (library->findTrackId(-1, path) >= 0) continue;
        library->addFileNow(path, all);
        ++added;
    }
    ZULOG("demo songs added to the library: %d", added);
    if (added > 0) library->requestSave();
    return true;
}

// The library's list of all songs holds none (a missing list holds none).
bool libraryListsNoTrack() {
    ZUNodeBrowser* browser = browserNode();
    ZUList* all = browser ? browser->getSpecialList(kSpecialDatabase) : nullptr;
    return !all || all->getCount() < 1;
}

// The sampler's slots hold what the user has: the banks file named samples, or a slot is filled or
// waits for its file.
bool samplerHoldsSamples() {
    if (loadedStores().samplerBankSamples > 0 || samplerLoadsPending() > 0) return true;
    for (ZUSamplerPlayer* slot : engine().sampler)
        if (slot && slot->loaded.load()) return true;
    return false;
}

}  // namespace

void postMainThreadRequest(int code) {
    if (ZUMainFrame* frame = appObjects().mainFrame.load())
        frame->CallAfter([code] { asyncInMainThreadFunctionCallback(code, -1); });
}

void asyncInMainThreadFunctionCallback(int code, int) {
    switch (code) {
        case kRequestTapTempo:
            tapTempo();
            return;
        case kRequestAddTracksDialog:
            // The first start's demo songs may have filled the list since the tick asked; a close
            // under way (its question's loop runs what was posted before) asks nothing more.
            // Files dropped during start-up are on their way into it.
            if (currentListHasTracks() || keptDropsAdded() || appFlags().deinitStarted.load()) return;
            FAddDialog(0, kFirstRunAddDialog, -1, nullptr);
            return;
        case kRequestToggleAudioRecording:
            toggleAudioRecording();
            return;
        case kRequestKeptDrops:
            addKeptDrops();
            return;
        case kRequestInternal:
            ZULOG("error: unknown async internal messsage");
            return;
        default:
            ZULOG("error: unknown async messsage");
            return;
    }
}

wxWindow* showSpecialMessageWindow(const ZUString& title, const ZUString& message, const ZUString& imageName) {
    wxWindow* parent = GetApplicationMainWindow();
    const ZUString path = getResourcesDir(ZUString("")) + ZUString("images/") + imageName;
    if (FileExists(path))
        if (wxWindow* window = showImageWindow(parent, title.toWx(), path.toWx())) return window;
    return showMessageLineWindow(title, message);
}

wxWindow* showMessageLineWindow(const ZUString& title, const ZUString& message) {
    auto* frame = new wxFrame(GetApplicationMainWindow(), wxID_ANY, title.toWx(), wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR, "frame");
    auto* text = new wxStaticText(frame, wxID_ANY, message.toWx(), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    wxFont font = text->GetFont();
    font.SetPointSize(static_cast<int>(font.GetPointSize() * 1.5));
    text->SetFont(font);
    const wxSize size = text->GetBestSize();
    frame->SetClientSize(size.x + 2 * kMessageMargin, size.y + 2 * kMessageMargin);
    text->SetPosition(wxPoint(kMessageMargin, kMessageMargin));
    frame->Centre(wxBOTH);
    frame->Show();
    text->SetPosition(wxPoint(kMessageMargin, kMessageMargin));
    return frame;
}

void setMessageLine(wxWindow* window, const ZUString& message) {
    auto* text = window ? dynamic_cast<wxStaticText*>(window->FindWindow("staticText")) : nullptr;
    if (!text) return;
    text->SetLabel(message.toWx());
    const wxSize size = text->GetBestSize();
    window->SetClientSize(size.x + 2 * kMessageMargin, size.y + 2 * kMessageMargin);
    // Shown and painted now, by the toolkit's drawing events alone: the close that shows it does
    // not return to the event loop meanwhile, and nothing else may run in the middle of it.
    window->Refresh();
    if (wxTheApp) wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
    // After the frame's own sizing, which stretches its one child over it.
    text->SetSize(kMessageMargin, kMessageMargin, size.x, size.y);
    window->Update();
}

void loadDefaultContent() {
    ZULOG(" * * * load default content * * *");
    const ZUString samples = appFolders().samplesDir;
    // A first start cut off after the user filled a slot keeps the user's bank.
    const bool shippedBank = !firstStartStepDone(ZUFirstStartStep::samplerBank) && !samplerHoldsSamples();
    if (shippedBank) {
        LoadSamplerBanks(samples + ZUString("sampler.xml"), samples);
        // The shipped bank is the user's from now on, also after a crash.
        if (ZUSettingsSaver* saver = appObjects().settingsSaver.get()) saver->saveNow();
    }
    // The shipped list is the one shown unless the user chose another (whose file would get it at
    // the close).
    const ZUString overlays = appFolders().overlaysDir;
    const ZUString shippedList = overlays + ZUString("default.xml");
    if (currentOverlaysFilename() == shippedList) {
        handlerContext().video.overlays.load(shippedList, overlays);
        refreshSimpleOverlays(nullptr, -1, false);
    }
    uint64_t libraryChanges = 0;
    if (!firstStartStepDone(ZUFirstStartStep::demoSongsListed)) {
        if (libraryListsNoTrack()) {
            if (!addDemoSongs()) return;
            libraryChanges = engine().library->changeCount();
        } else {
            // What a first start cut off before it stored its songs cannot have: the user's own.
            ZULOG("the library lists the user's songs: no demo songs added");
        }
    }
    firstStartContentLoaded(shippedBank, libraryChanges);
}
