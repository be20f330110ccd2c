#include "program/appcore/ZUTestCommands.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "base/modal/ZUDialogs.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/pulselocker/pl/Media.h"
#include "media/tags/ZUTagSave.h"
#include "output/audiodevice/CCAoutput.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUTestControllerLatency.h"
#include "program/appcore/ZUTick.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUScriptCommands.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZURenderLoop.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBeatDiff.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/video/ZUVideoOutput.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/notebook.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPollMs = 50;
// A benchmark that times what a command starts needs the answer sooner than kPollMs.
constexpr int kFastestPollMs = 1;

// Answers the program's questions as the test said, and logs each one.
class AnsweringDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString& message, const ZUString& caption) override {
        ZULOG("test: question '%s' answered %s", message.toStdString().c_str(), answer ? "yes" : "no");
        return answer;
    }
    void message(const ZUString& message, const ZUString& caption) override {
        ZULOG("test: message '%s'", message.toStdString().c_str());
    }
    ZUString getText(const ZUString&, const ZUString&, const ZUString& initial) override { return initial; }
    ZUString chooseFile(const ZUString& message, const ZUString&, const ZUString&, bool) override {
        ZULOG("test: file chooser '%s' answered '%s'", message.toStdString().c_str(), file.c_str());
        return ZUString(file.c_str());
    }
    bool answer = true;
    std::string file;
};

ZUDrawNode* controlNode(const std::string& action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    const int index = GetActionIndex(action.c_str());
    return frame && index > 0 ? frame->getNodeManager()->getNodeForAction(index, deck) : nullptr;
}

void mouse(ZUMainFrame* frame, wxEventType type, float skinX, float skinY) {
    ZUNodeManager* manager = frame->getNodeManager();
    wxMouseEvent event(type);
    event.SetEventObject(frame);
    event.m_x = static_cast<int>(skinX / manager->ratioHorizontal);
    event.m_y = static_cast<int>(skinY / manager->ratioVertical);
    frame->GetEventHandler()->ProcessEvent(event);
}

void click(const std::string& action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    ZUDrawNode* node = controlNode(action, deck);
    if (!frame || !node) {
        ZULOG("test: no control %s of deck %d", action.c_str(), deck);
        return;
    }
    const float x = node->posX + node->width / 2, y = node->posY + node->height / 2;
    mouse(frame, wxEVT_MOTION, x, y);
    mouse(frame, wxEVT_LEFT_DOWN, x, y);
    mouse(frame, wxEVT_LEFT_UP, x, y);
}

// A right click inside a control, `down` skin pixels below its top edge (a table's first row).
void rightClick(const std::string& action, int deck, int down) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    ZUDrawNode* node = controlNode(action, deck);
    if (!frame || !node) {
        ZULOG("test: no control %s of deck %d", action.c_str(), deck);
        return;
    }
    const float x = node->posX + node->width / 2, y = node->posY + static_cast<float>(down);
    mouse(frame, wxEVT_MOTION, x, y);
    mouse(frame, wxEVT_RIGHT_DOWN, x, y);
    mouse(frame, wxEVT_RIGHT_UP, x, y);
}

// A row dragged from a track table and dropped on a control, as a quick hand does it: pressed in
// the lower part of the row, the first motion the window reports already a row higher, then
// over the control's middle and released there.
void dragRow(const std::string& tableAction, int row, const std::string& action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode(tableAction, -1));
    ZUDrawNode* target = controlNode(action, deck);
    ZUTableView* view = table ? table->getTableView() : nullptr;
    if (!frame || !view || !target) {
        ZULOG("test: no track table %s or control %s of deck %d", tableAction.c_str(), action.c_str(), deck);
        return;
    }
    const float rowHeight = static_cast<float>(table->rowHeight(row, view));
    const float header = table->getDisplayMode() == ZUNodePlaylist::kDisplayListFormat
                             ? static_cast<float>(table->getHeaderHeight())
                             : 0;
    const float x = table->posX + table->width / 4;
    const float y = table->posY + header + static_cast<float>(row + 1) * rowHeight -
                    static_cast<float>(view->getVerticalOffset()) - 3;
    mouse(frame, wxEVT_MOTION, x, y);
    mouse(frame, wxEVT_LEFT_DOWN, x, y);
    mouse(frame, wxEVT_MOTION, x, y - rowHeight);
    const float targetX = target->posX + target->width / 2, targetY = target->posY + target->height / 2;
    mouse(frame, wxEVT_MOTION, targetX, targetY);
    mouse(frame, wxEVT_LEFT_UP, targetX, targetY);
}

// The item of the popup menu showing now with that text, chosen as a click on it does; Escape
// then closes the menu, whose own loop ends.
void choosePopupItem(const std::string& text) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    wxMenu* menu = frame ? frame->getShownPopupMenu() : nullptr;
    const int id = menu ? menu->FindItem(wxString::FromUTF8(text)) : wxNOT_FOUND;
    if (id == wxNOT_FOUND) {
        ZULOG("test: no menu item '%s' shown", text.c_str());
        return;
    }
    // A click on a check item changes its mark before the menu tells its choice.
    wxMenuItem* item = menu->FindItem(id);
    if (item && item->IsCheckable()) item->Check(!item->IsChecked());
    wxCommandEvent choice(wxEVT_MENU, id);
    choice.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(choice);
}

// A file or folder dropped onto the middle of a control, as from a file manager.
void drop(const std::string& action, const std::string& path) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    ZUDrawNode* node = controlNode(action, -1);
    if (!frame || !node || !frame->getDropTarget()) {
        ZULOG("test: nothing to drop onto at %s", action.c_str());
        return;
    }
    ZUNodeManager* manager = frame->getNodeManager();
    const float x = (node->posX + node->width / 2) / manager->ratioHorizontal;
    const float y = (node->posY + node->height / 2) / manager->ratioVertical;
    wxArrayString files;
    files.Add(wxString::FromUTF8(path));
    frame->getDropTarget()->OnDropFiles(static_cast<wxCoord>(x), static_cast<wxCoord>(y), files);
}

// The pointer rests over the control, as before its hint shows.
void hover(const std::string& action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    ZUDrawNode* node = controlNode(action, deck);
    if (!frame || !node) {
        ZULOG("test: no control %s of deck %d", action.c_str(), deck);
        return;
    }
    mouse(frame, wxEVT_MOTION, node->posX + node->width / 2, node->posY + node->height / 2);
}

void select(const std::string& action, int deck, int item) {
    if (auto* list = dynamic_cast<ZUNodeDropDown*>(controlNode(action, deck)))
        list->setSelected(item, true);
    else
        ZULOG("test: no drop-down %s of deck %d", action.c_str(), deck);
}

// As the main window hands a typed key to the skin.
void key(int code, int modifiers) {
    if (ZUMainFrame* frame = GetApplicationMainWindow()) frame->getNodeManager()->actionRouteKeyboard(code, modifiers);
}

void slider(const std::string& action, int deck, int value) {
    if (auto* control = dynamic_cast<ZUNodeSliderKnob*>(controlNode(action, deck)))
        control->SetPos(value, true);
    else
        ZULOG("test: no slider %s of deck %d", action.c_str(), deck);
}

// Moves a track table's cursor as its arrow keys do (100: last row, -100: first).
void tableCursor(const std::string& action, int delta) {
    if (auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode(action, -1)))
        table->moveCursor(delta);
    else
        ZULOG("test: no track table %s", action.c_str());
}

// The Help menu's items, as the toolkit delivers their choice.
void menu(const std::string& item) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    const int id = item == "about" ? wxID_ABOUT : item == "preferences" ? wxID_PREFERENCES : wxID_NONE;
    if (!frame || id == wxID_NONE) {
        ZULOG("test: no menu item %s", item.c_str());
        return;
    }
    wxCommandEvent choice(wxEVT_MENU, id);
    choice.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(choice);
}

// The shown top-level windows by title, in one line.
void windows() {
    std::string titles;
    for (wxWindow* window : wxTopLevelWindows)
        if (window->IsShown()) titles += " '" + std::string(window->GetLabel().utf8_str()) + "'";
    ZULOG("test: windows shown:%s", titles.c_str());
}

// The lines of a list box of any shown window, in one line.
void listBox(int id) {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* list = window->IsShown() ? dynamic_cast<wxListBox*>(window->FindWindow(id)) : nullptr;
        if (!list) continue;
        std::string lines;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            lines += " '" + std::string(list->GetString(i).utf8_str()) + "'";
        ZULOG("test: list box %d has %u lines:%s", id, list->GetCount(), lines.c_str());
        return;
    }
    ZULOG("test: no list box %d shown", id);
}

// A script command as a controller runs it: in the tick, through the command table.
void controllerCommand(const std::vector<std::string>& words) {
    ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([words] {
        std::vector<TJSParam> args(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            args[i].text = ZUString(words[i].c_str());
            args[i].intValue = std::atoi(words[i].c_str());
        }
        TJSParam result;
        callDj(static_cast<int>(args.size()), args.data(), &result, &programControllerHost());
        ZULOG("test: controller command %s done", words[0].c_str());
        return true;
    });
}

// What a test cannot see on the screen: the video crossfader, a controller notification, the
// browser's cursor and focus, a text, whether a button is lit, a deck's play state, position and
// track, whether a pop-up menu shows, an edit box's text and focus.
void probe(std::istringstream& words) {
    std::string what;
    words >> what;
    if (what == "videofader") {
        ZULOG("test: videofader %.3f", getVideoCrossfader());
    } else if (what == "notification") {
        std::string name;
        int deck = -1;
        words >> name >> deck;
        const int row = findCtrlNotification(name.c_str(), deck);
        ZUControllers* controllers = appObjects().controllers.get();
        int value = 0;
        if (row >= 0 && controllers) {
            TCtrlNotification& n = controllers->notifications().rows()[row];
            TCtrlRowLock hold(n);
            value = n.value;
        }
        ZULOG("test: notification %s %d = %d%s", name.c_str(), deck, value, row < 0 ? " (no such row)" : "");
    } else if (what == "browser") {
        ZUMainFrame* frame = GetApplicationMainWindow();
        auto* browser = dynamic_cast<ZUNodeBrowser*>(controlNode("browser", -1));
        if (!frame || !browser) {
            ZULOG("test: no browser");
            return;
        }
        const bool focused = frame->getNodeManager()->getKBFocusNode() == browser;
        const auto lines = browser->getVisibleLines();
        const int cursor = browser->getCursor();
        const bool at = cursor >= 0 && cursor < static_cast<int>(lines.size());
        const bool open = at && lines[cursor].expanded;
        const std::string name = at ? lines[cursor].line.name.toStdString() : "";
        ZULOG("test: browser cursor %d of %d lines%s%s on '%s'", cursor, static_cast<int>(lines.size()),
              open ? ", open" : "", focused ? ", focused" : "", name.c_str());
    } else if (what == "text") {
        // Read in the tick, which writes the texts.
        std::string action;
        int deck = -1;
        words >> action >> deck;
        ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([action, deck] {
            if (auto* text = dynamic_cast<ZUNodeText*>(controlNode(action, deck)))
                ZULOG("test: text %s %d '%s'", action.c_str(), deck, text->caption.toStdString().c_str());
            else
                ZULOG("test: no text %s of deck %d", action.c_str(), deck);
            return true;
        });
    } else if (what == "button") {
        // Read in the tick, which lights the buttons: lit as the switched or the marked look shows.
        std::string action;
        int deck = -1;
        words >> action >> deck;
        ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([action, deck] {
            if (auto* button = dynamic_cast<ZUNodeButton*>(controlNode(action, deck)))
                ZULOG(
                    "test: button %s %d %s", action.c_str(), deck,
                    (button->isSwitch && button->switched.load()) || button->mouseOverBlocked.load() ? "lit" : "dark");
            else
                ZULOG("test: no button %s of deck %d", action.c_str(), deck);
            return true;
        });
    } else if (what == "beatdiff") {
        // Read in the tick, which sets the bar: the difference it shows (-1..1, 0 in step).
        std::string action;
        int deck = -1;
        words >> action >> deck;
        ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([action, deck] {
            if (auto* bar = dynamic_cast<ZUNodeBeatDiff*>(controlNode(action, deck)))
                ZULOG("test: beatdiff %s %d %.4f", action.c_str(), deck, static_cast<double>(bar->getValue()));
            else
                ZULOG("test: no beatdiff %s of deck %d", action.c_str(), deck);
            return true;
        });
    } else if (what == "deck") {
        // Read in the tick, as the displays are: play state, position and track of a deck.
        int deck = -1;
        words >> deck;
        ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([deck] {
            CSoundSource* d = handlers::playerDeck(deck);
            if (d)
                ZULOG("test: deck %d %s at %d of %d '%s'", deck, d->isPlaying() ? "playing" : "stopped",
                      d->GetCurrentPos(), d->GetLength(), d->GetFileName().toStdString().c_str());
            else
                ZULOG("test: no deck %d", deck);
            return true;
        });
    } else if (what == "tempo") {
        // Read in the tick: the track's tempo and the deck's pitch (hundredths of a percent).
        int deck = -1;
        words >> deck;
        ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([deck] {
            if (CSoundSource* d = handlers::playerDeck(deck))
                ZULOG("test: tempo %d %.3f pitch %d grid %s", deck, d->GetCurrentBPM(), d->GetPitch(),
                      d->isBeatGridReady() ? "ready" : "not ready");
            else
                ZULOG("test: no deck %d", deck);
            return true;
        });
    } else if (what == "menu") {
        // Read here, in the menu's own loop when one shows.
        ZUMainFrame* frame = GetApplicationMainWindow();
        ZULOG("test: menu %s", frame && frame->getShownPopupMenu() ? "shown" : "none");
    } else if (what == "edit") {
        // Read here: an edit box's text is the main thread's.
        std::string action;
        words >> action;
        ZUMainFrame* frame = GetApplicationMainWindow();
        auto* box = dynamic_cast<ZUNodeEditText*>(controlNode(action, -1));
        if (frame && box)
            ZULOG("test: edit %s '%s'%s", action.c_str(), box->getCaption().toStdString().c_str(),
                  frame->getNodeManager()->getKBFocusNode() == box ? ", focused" : "");
        else
            ZULOG("test: no edit box %s", action.c_str());
    } else if (what == "control") {
        // A control of a window as the user finds it, on the page in front or not; a secret's
        // length only.
        int id = 0;
        words >> id;
        wxWindow* control = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (!control) control = window->FindWindow(id);
        if (auto* box = dynamic_cast<wxCheckBox*>(control))
            ZULOG("test: control %d %s", id, box->GetValue() ? "ticked" : "unticked");
        else if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && field->HasFlag(wxTE_PASSWORD))
            ZULOG("test: control %d holds %d characters, hint '%s'", id, static_cast<int>(field->GetValue().length()),
                  field->GetHint().utf8_string().c_str());
        else if (auto* text = dynamic_cast<wxTextEntry*>(control))
            ZULOG("test: control %d '%s'", id, text->GetValue().utf8_string().c_str());
        else if (auto* button = dynamic_cast<wxButton*>(control))
            ZULOG("test: control %d %s", id, button->IsEnabled() ? "enabled" : "disabled");
        else
            ZULOG("test: no control %d", id);
    } else if (what == "table") {
        std::string action;
        words >> action;
        auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode(action, -1));
        ZUList* list = table ? table->getList() : nullptr;
        if (list)
            ZULOG("test: table %s has %d rows of '%s'", action.c_str(), list->getCount(),
                  list->getName().toStdString().c_str());
        else
            ZULOG("test: no track table %s with a list", action.c_str());
    } else if (what == "row") {
        std::string action;
        int row = -1;
        words >> action >> row;
        auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode(action, -1));
        ZUList* list = table ? table->getList() : nullptr;
        TZUListTrack entry;
        TZUDatabaseTrack record;
        if (list && list->getRowDataFull(row, &entry, &record))
            ZULOG("test: table %s row %d '%s' '%s' '%s' bpm '%s' time '%s' lost %d mark '%s'", action.c_str(), row,
                  record.tags[TagArtist].toStdString().c_str(), record.tags[TagTitle].toStdString().c_str(),
                  record.tags[TagFileName].toStdString().c_str(), record.tags[TagTempo].toStdString().c_str(),
                  record.tags[TagTime].toStdString().c_str(), record.lostMs, record.unreadable.toStdString().c_str());
        else
            ZULOG("test: table %s row %d none", action.c_str(), row);
    } else if (what == "underruns") {
        ZULOG("test: underruns %ld", getAudioDeviceUnderruns());
    } else if (what == "passes") {
        // Whether the drawing goes on: the render loop's passes so far.
        ZUMainFrame* frame = GetApplicationMainWindow();
        ZURenderLoop* loop = frame ? frame->getRenderLoop() : nullptr;
        ZULOG("test: passes %ld", loop ? loop->getPassCount() : -1L);
    } else if (what == "cover") {
        // Whether a cover image or a jog wheel holds a song's cover (handed over for its drawing).
        std::string action;
        int deck = -1;
        words >> action >> deck;
        ZUDrawNode* node = controlNode(action, deck);
        const char* state = "missing";
        if (auto* image = dynamic_cast<ZUNodeBackImage*>(node)) state = image->isArtworkActive() ? "shown" : "none";
        if (auto* wheel = dynamic_cast<ZUNodeJogWheel*>(node)) state = wheel->isArtworkLoaded() ? "shown" : "none";
        ZULOG("test: cover %s %d %s", action.c_str(), deck, state);
    } else if (what == "tablecover") {
        // Whether the track tables' covers hold a song's picture at a row's size.
        std::string path;
        std::getline(words >> std::ws, path);
        auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode("playlist", -1));
        ZUArtworkCache* covers = installedArtworkCache();
        const int side = table ? static_cast<int>(ZUNodePlaylist::kArtworkSide * table->scale) : 0;
        const bool stored = covers && covers->isStored(ZUString(path.c_str()), side, side);
        ZULOG("test: tablecover '%s' %s", path.c_str(), stored ? "stored" : "none");
    } else {
        ZULOG("test: nothing to probe called %s", what.c_str());
    }
}

// Selects the first line of the library browser named the text, else the first whose name
// begins with it, as a click on it does (its list goes into the main table).
void browse(const std::string& text) {
    auto* browser = dynamic_cast<ZUNodeBrowser*>(controlNode("browser", -1));
    int found = -1, named = -1;
    if (browser) {
        ZUBrowserTree& tree = browser->getTree();
        tree.EnumerateNodesRecursive(
            tree.getRoot(),
            [&](const TBrowserLine& line, int id, int, bool) {
                const std::string name = line.name.toStdString();
                if (named < 0 && name == text) named = id;
                if (found < 0 && name.rfind(text, 0) == 0) found = id;
            },
            0, true);
        if (named >= 0) found = named;
    }
    if (found < 0) {
        ZULOG("test: no browser line %s", text.c_str());
        return;
    }
    browser->SelectNode(found);
    ZULOG("test: browsed %s", text.c_str());
}

// Chooses the entry of a track table's context menu that carries the command.
void tableMenu(const std::string& action, int commandId) {
    auto* table = dynamic_cast<ZUNodePlaylist*>(controlNode(action, -1));
    if (table && table->contextMenuHandler)
        table->contextMenuHandler(table, -1, commandId);
    else
        ZULOG("test: no track table menu %s", action.c_str());
}

// Chooses the entry of the library browser's context menu that carries the command, for its
// cursor's line; posted, as the entry may open a window with its own loop.
void browserMenu(int command) {
    wxTheApp->CallAfter([command] {
        if (auto* browser = dynamic_cast<ZUNodeBrowser*>(controlNode("browser", -1)))
            browser->menuItemCallback(-1, reinterpret_cast<void*>(static_cast<intptr_t>(command)));
        else
            ZULOG("test: no browser");
    });
}

// Read from the X server each time: the toolkit's screen device hands back the picture of its
// first use again.
void screenshot(const std::string& path) {
    bool saved = false;
    if (Display* display = XOpenDisplay(nullptr)) {
        const Window root = DefaultRootWindow(display);
        XWindowAttributes screen{};
        XImage* pixels = XGetWindowAttributes(display, root, &screen)
                             ? XGetImage(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                         static_cast<unsigned>(screen.height), AllPlanes, ZPixmap)
                             : nullptr;
        if (pixels && pixels->red_mask && pixels->green_mask && pixels->blue_mask) {
            const unsigned long masks[3] = {pixels->red_mask, pixels->green_mask, pixels->blue_mask};
            wxImage image(screen.width, screen.height);
            unsigned char* out = image.GetData();
            for (int y = 0; y < screen.height; ++y)
                for (int x = 0; x < screen.width; ++x) {
                    const unsigned long pixel = XGetPixel(pixels, x, y);
                    for (unsigned long mask : masks)
                        *out++ = static_cast<unsigned char>((pixel & mask) >> __builtin_ctzl(mask));
                }
            saved = image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        }
        if (pixels) XDestroyImage(pixels);
        XCloseDisplay(display);
    }
    ZULOG("test: screenshot %s %s", path.c_str(), saved ? "saved" : "NOT saved");
}

// The shown top-level windows, as a user sees them on the screen.
void listWindows() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (!window->IsShown()) continue;
        const wxRect r = window->GetScreenRect();
        auto* top = dynamic_cast<wxTopLevelWindow*>(window);
        const wxString title = top ? top->GetTitle() : window->GetName();
        ZULOG("test: window '%s' at %d,%d size %dx%d", title.utf8_str().data(), r.x, r.y, r.width, r.height);
    }
}

// Real input through the X server (XTest): the toolkit receives it as it would from a user.
void xInput(const std::function<void(Display*)>& act) {
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        ZULOG("test: no XTest on this display");
        if (display) XCloseDisplay(display);
        return;
    }
    act(display);
    XFlush(display);
    XCloseDisplay(display);
}

void pointerTo(int x, int y) {
    xInput([x, y](Display* d) { XTestFakeMotionEvent(d, -1, x, y, CurrentTime); });
}

// A key by its X name ("Escape", "space", "a"), pressed and released; the X server hands it
// to the window that has the keyboard.
void pressKey(const std::string& name) {
    const KeySym symbol = XStringToKeysym(name.c_str());
    if (symbol == NoSymbol) {
        ZULOG("test: no key %s", name.c_str());
        return;
    }
    xInput([symbol](Display* d) {
        const KeyCode code = XKeysymToKeycode(d, symbol);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    });
}

// A click through the X server on the middle of a skin control, as a user's hand makes it: a
// modal window elsewhere would keep it from the skin.
void xClick(const std::string& action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    ZUDrawNode* node = controlNode(action, deck);
    if (!frame || !node) {
        ZULOG("test: no control %s of deck %d", action.c_str(), deck);
        return;
    }
    ZUNodeManager* manager = frame->getNodeManager();
    const wxPoint at =
        frame->ClientToScreen(wxPoint(static_cast<int>((node->posX + node->width / 2) / manager->ratioHorizontal),
                                      static_cast<int>((node->posY + node->height / 2) / manager->ratioVertical)));
    xInput([at](Display* d) {
        XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
    });
}

// Clicks the first shown button with this label in a shown top-level window.
void pressButton(const std::string& label) {
    std::function<wxButton*(wxWindow*)> find = [&](wxWindow* parent) -> wxButton* {
        for (wxWindow* child : parent->GetChildren()) {
            auto* button = dynamic_cast<wxButton*>(child);
            if (button && button->IsShownOnScreen() && button->GetLabel().utf8_str().data() == label) return button;
            if (wxButton* inner = find(child)) return inner;
        }
        return nullptr;
    };
    for (wxWindow* window : wxTopLevelWindows) {
        if (!window->IsShown()) continue;
        if (wxButton* button = find(window)) {
            const wxRect r = button->GetScreenRect();
            const int x = r.x + r.width / 2, y = r.y + r.height / 2;
            xInput([x, y](Display* d) {
                XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
                XTestFakeButtonEvent(d, 1, True, CurrentTime);
                XTestFakeButtonEvent(d, 1, False, CurrentTime);
            });
            return;
        }
    }
    ZULOG("test: no button '%s'", label.c_str());
}

// The shown control of that id in any shown top-level window.
wxWindow* shownControl(int id) {
    for (wxWindow* window : wxTopLevelWindows)
        if (wxWindow* control = window->IsShown() ? window->FindWindow(id) : nullptr;
            control && control->IsShownOnScreen())
            return control;
    return nullptr;
}

// Replaces the text of a shown text field, as typing it does.
void typeText(int id, const std::string& text) {
    if (auto* field = dynamic_cast<wxTextCtrl*>(shownControl(id)))
        field->SetValue(wxString::FromUTF8(text));
    else
        ZULOG("test: no text field %d shown", id);
}

// A real click (XTest) on a shown control: in its middle, or that far from its right edge (a
// drop-down's button).
void pressControl(int id, int fromRight) {
    wxWindow* control = shownControl(id);
    if (!control) {
        ZULOG("test: no control %d shown", id);
        return;
    }
    const wxRect r = control->GetScreenRect();
    const int x = fromRight > 0 ? r.x + r.width - fromRight : r.x + r.width / 2, y = r.y + r.height / 2;
    xInput([x, y](Display* d) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
    });
}

// Brings a page of the shown notebook to the front, as a click on its tab does.
void showPage(int index) {
    for (wxWindow* window : wxTopLevelWindows) {
        std::function<wxNotebook*(wxWindow*)> find = [&](wxWindow* parent) -> wxNotebook* {
            for (wxWindow* child : parent->GetChildren()) {
                if (auto* book = dynamic_cast<wxNotebook*>(child); book && book->IsShownOnScreen()) return book;
                if (wxNotebook* inner = find(child)) return inner;
            }
            return nullptr;
        };
        wxNotebook* book = window->IsShown() ? find(window) : nullptr;
        if (book && index >= 0 && index < static_cast<int>(book->GetPageCount())) {
            book->SetSelection(static_cast<size_t>(index));
            ZULOG("test: page %d in front", index);
            return;
        }
    }
    ZULOG("test: no page %d shown", index);
}

// Chooses the entry of a shown combo box as a user's choice in its list does.
void chooseEntry(int id, const std::string& text) {
    auto* list = dynamic_cast<wxComboBox*>(shownControl(id));
    const int index = list ? list->FindString(wxString::FromUTF8(text)) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) {
        ZULOG("test: no entry '%s' in a combo box %d", text.c_str(), id);
        return;
    }
    list->SetSelection(index);
    wxCommandEvent choice(wxEVT_COMBOBOX, id);
    choice.SetEventObject(list);
    choice.SetInt(index);
    choice.SetString(list->GetString(static_cast<unsigned>(index)));
    list->GetEventHandler()->ProcessEvent(choice);
}

// The top-level window a user sees at a point of the screen: the topmost mapped one there in
// the X server's stacking order (without a window manager the windows are the root's
// children), by its title.
void windowAt(int x, int y) {
    std::string title = "(none)";
    if (Display* display = XOpenDisplay(nullptr)) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            // The list runs bottom to top: the first viewable one from its end that holds the point.
            for (unsigned i = count; i-- > 0 && title == "(none)";) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
                if (x < a.x || y < a.y || x >= a.x + a.width || y >= a.y + a.height) continue;
                char* name = nullptr;
                title = XFetchName(display, children[i], &name) && name ? name : "(untitled)";
                if (name) XFree(name);
            }
            if (children) XFree(children);
        }
        XCloseDisplay(display);
    }
    ZULOG("test: window at %d,%d is '%s'", x, y, title.c_str());
}

class CommandReader : public wxTimer {
    static constexpr const char* kEarly = "early ";

public:
    explicit CommandReader(std::string path) : path_(std::move(path)) { setDialogProvider(&dialogs_); }
    void Notify() override {
        // A close while start-up runs the toolkit's pending events would delete the window
        // under it: commands wait until the program is up.
        if (!appFlags().appCompletelyLoaded.load()) return;
        // The rest wait for the library too, but for a command marked "early".
        const bool libraryReady = appFlags().libraryReady.load();
        std::ifstream in(path_);
        if (!in) return;
        in.seekg(offset_);
        std::string line;
        // Only whole lines: the test may be writing the next one.
        while (in.peek() != EOF) {
            const std::streamoff start = in.tellg();
            if (!std::getline(in, line) || in.eof()) {
                offset_ = start;
                return;
            }
            const bool early = line.rfind(kEarly, 0) == 0;
            if (!early && !libraryReady) {
                offset_ = start;
                return;
            }
            offset_ = in.tellg();
            run(early ? line.substr(std::strlen(kEarly)) : line);
        }
    }

private:
    void run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command[0] == '#') return;
        ZULOG("test: %s", line.c_str());
        std::string action, rest;
        int deck = -1, value = 0;
        if (command == "later" && std::getline(words >> std::ws, rest)) {
            // A window run modally inside a command would hold the reader until it closes.
            wxTheApp->CallAfter([this, rest] { run(rest); });
        } else if (command == "click" && words >> action >> deck) {
            click(action, deck);
        } else if (command == "rightclick" && words >> action >> deck >> value) {
            rightClick(action, deck, value);
        } else if (command == "hover" && words >> action >> deck) {
            hover(action, deck);
        } else if (command == "menuclick" && words >> action >> deck) {
            wxTheApp->CallAfter([action, deck] { click(action, deck); });
        } else if (command == "popup" && std::getline(words >> std::ws, rest)) {
            choosePopupItem(rest);
        } else if (command == "drop" && words >> action && std::getline(words >> std::ws, rest)) {
            drop(action, rest);
        } else if (command == "slider" && words >> action >> deck >> value) {
            slider(action, deck, value);
        } else if (command == "cursor" && words >> action >> value) {
            tableCursor(action, value);
        } else if (command == "browse" && std::getline(words >> std::ws, rest)) {
            browse(rest);
        } else if (command == "tablemenu" && words >> action >> value) {
            tableMenu(action, value);
        } else if (command == "browsermenu" && words >> value) {
            browserMenu(value);
        } else if (command == "menu" && words >> rest) {
            menu(rest);
        } else if (command == "windows") {
            windows();
        } else if (command == "listbox" && words >> value) {
            listBox(value);
        } else if (command == "controller") {
            std::vector<std::string> args;
            for (std::string word; words >> word;)
                args.push_back(word);
            if (args.empty())
                ZULOG("test: unknown command");
            else
                controllerCommand(args);
        } else if (command == "midilatency" && words >> deck >> value) {
            words >> rest;
            measureControllerLatency(deck, value, rest);
        } else if (command == "probe") {
            probe(words);
        } else if (command == "load" && words >> deck && std::getline(words >> std::ws, rest)) {
            FDeck_LoadFile(ZUString(rest.c_str()), ZUString(""), nullptr, deck);
        } else if (command == "select" && words >> action >> deck >> value) {
            select(action, deck, value);
        } else if (command == "keycode" && words >> value >> deck) {
            key(value, deck);
        } else if (command == "answer" && words >> rest) {
            if (rest == "file") {
                dialogs_.file.clear();
                std::getline(words >> std::ws, dialogs_.file);
            } else {
                dialogs_.answer = rest == "yes";
            }
        } else if (command == "shot" && std::getline(words >> std::ws, rest)) {
            screenshot(rest);
        } else if (command == "places") {
            listWindows();
        } else if (command == "pointer" && words >> deck >> value) {
            pointerTo(deck, value);
        } else if (command == "key" && words >> rest) {
            pressKey(rest);
        } else if (command == "xclick" && words >> action >> deck) {
            xClick(action, deck);
        } else if (command == "button" && std::getline(words >> std::ws, rest)) {
            pressButton(rest);
        } else if (command == "press" && words >> value) {
            int fromRight = 0;
            words >> fromRight;
            pressControl(value, fromRight);
        } else if (command == "dragrow" && words >> action >> value >> rest >> deck) {
            dragRow(action, value, rest, deck);
        } else if (command == "type" && words >> value && std::getline(words >> std::ws, rest)) {
            typeText(value, rest);
        } else if (command == "page" && words >> value) {
            showPage(value);
        } else if (command == "choose" && words >> value && std::getline(words >> std::ws, rest)) {
            chooseEntry(value, rest);
        } else if (command == "windowat" && words >> deck >> value) {
            windowAt(deck, value);
        } else if (command == "holdpasses" && words >> value) {
            ZUMainFrame* frame = GetApplicationMainWindow();
            ZURenderLoop* loop = frame ? frame->getRenderLoop() : nullptr;
            if (loop) loop->holdPasses(value);
            ZULOG("test: render passes %s", loop ? "held" : "not held: no render loop");
        } else if (command == "diskfull" && std::getline(words >> std::ws, rest)) {
            // Saves into the folder fail as on a full disk until "diskfull off".
            setFullDiskFolderForTests(rest == "off" ? std::string() : rest);
        } else if (command == "close") {
            if (ZUMainFrame* frame = GetApplicationMainWindow()) frame->Close(false);
        } else {
            ZULOG("test: unknown command");
        }
    }

    std::string path_;
    std::streamoff offset_ = 0;
    AnsweringDialogs dialogs_;
};

}  // namespace

void startTestCommands() {
    installTestMidiBackend();
    const char* path = std::getenv("DRAVIK_TEST_COMMANDS");
    if (!path || !*path) return;
    static CommandReader reader(path);
    int pollMs = kPollMs;
    if (const char* every = std::getenv("DRAVIK_TEST_POLL_MS"); every && std::atoi(every) >= kFastestPollMs)
        pollMs = std::min(std::atoi(every), kPollMs);
    reader.Start(pollMs);
    if (const char* gate = std::getenv("DRAVIK_TEST_LIBRARY_GATE"); gate && *gate) ZUDatabase::setReadGate(gate);
    if (const char* gate = std::getenv("DRAVIK_TEST_ADD_GATE"); gate && *gate) ZUDatabase::setAddGate(gate);
    if (const char* gate = std::getenv("DRAVIK_TEST_TAG_SAVE_GATE"); gate && *gate) setTagSaveGateForTests(gate);
    // Before the streaming client is made: a test of a service that comes back need not wait long.
    if (const char* every = std::getenv("DRAVIK_TEST_RECONNECT_MS"); every && std::atoi(every) > 0)
        ZUPulselocker::setDefaultReconnectInterval(std::chrono::milliseconds(std::atoi(every)));
    // A test of a stalled download need not wait the full time-out.
    if (const char* after = std::getenv("DRAVIK_TEST_STALL_MS"); after && std::atoi(after) > 0)
        pl::MediaManager::setStallTimeout(std::chrono::milliseconds(std::atoi(after)));
    logBackgroundTextChanges(true);
}
