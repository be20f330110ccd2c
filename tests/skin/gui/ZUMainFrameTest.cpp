// The main window without the rendering system: input translated and routed to the nodes,
// menus, dropped files, skin loading and closing.

#include "HostTestApp.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "base/modal/ZUDialogs.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui_nodes/ZUMenu.h"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <algorithm>
#include <thread>

using dravik::test::LogCapture;
using dravik::test::TempDir;

namespace {

// What a node received, in skin pixels relative to the node.
struct NodeEvent {
    // The type is one of the kEvent values. A button or key of -1 means the event has none.
    int type;
    // Cut to whole pixels from the floats the node is given.
    int x, y;
    int button, value, key, modifiers;
    bool operator==(const NodeEvent&) const = default;
};

// Lets a failed comparison print readable events instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const NodeEvent& e) {
    return out << "{" << e.type << " @" << e.x << "," << e.y << " b" << e.button << " v" << e.value << " k" << e.key
               << " m" << e.modifiers << "}";
}

// A node over the whole skin that takes the keyboard focus and records every event.
class RecordingNode : public ZUDrawNode {
public:
    RecordingNode(ZUNodeManager* manager, float w, float h) : ZUDrawNode(manager, nullptr, 1, -1, -1, -1) {
        width = w;
        height = h;
        shown = 1;
    }
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int, int, int,
                       wchar_t, int) override {
        // The fields follow NodeEvent's order, not the parameters': value comes second in the call
        // but after the button here.
        events.push_back({type, static_cast<int>(x), static_cast<int>(y), button, value, key, modifiers});
        return true;
    }
    bool canHaveKBFocus() override { return true; }
    // Takes every drag, so the cursor and the drop depend only on where the pointer is.
    bool dropCallback(TZUDragDropData* data, float, float, bool query) override {
        drops.push_back((query ? "query " : "drop ") + std::to_string(data->value));
        return true;
    }
    std::vector<NodeEvent> events;
    std::vector<std::string> drops;
};

// Answers the exit question without a real dialog, which would block the test, and counts how
// often it was asked.
class ScriptedDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override {
        ++questions;
        return answer;
    }
    void message(const ZUString&, const ZUString&) override {}
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return ""; }
    bool answer = false;
    int questions = 0;
};

class RecordingMenu : public ZUMenuItemOwner {
public:
    void internalCallback(int index) override { chosen.push_back(index); }
    std::vector<int> chosen;
};

// Written by lambdas that capture nothing, hence outside the fixture; SetUp resets both for each
// test.
int shutdowns = 0;
std::vector<int> handlerCalls;

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // Skipping leaves frame and node null, and TearDown still runs then, which is why it
        // checks both.
        if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
        setDialogProvider(&dialogs);
        shutdowns = 0;
        handlerCalls.clear();
        frame = new ZUMainFrame("test", wxPoint(0, 0), wxSize(400, 300), true, ZUNodeClasses{}, nullptr,
                                [](ZUMainFrame*) { ++shutdowns; });
        ZUNodeManager* manager = frame->getNodeManager();
        manager->skinWidth = 800;
        manager->skinHeight = 600;
        // The 800 x 600 skin in a 400 x 300 window gives a factor of 2 between window and skin
        // pixels.
        manager->setNewWindowSize(400, 300);
        ZUDrawNode* root = manager->getRootNode();
        root->width = 800;
        root->height = 600;
        root->show(1, false);
        // The fixture owns this node and deletes it in TearDown, while the frame and its manager
        // still exist.
        node = new RecordingNode(manager, 800, 600);
        node->reparent(root);
    }
    void TearDown() override {
        if (node) {
            // The routing lets go of the node before it goes.
            ZUNodeManager* manager = frame->getNodeManager();
            // Drops the capture and the hover, so that with the focus cleared and the parent
            // removed nothing in the manager points to the node when it is deleted.
            manager->actionRouteMouse(-103, -1, -1, -1, 0, 0, 0);
            manager->changeKBFocusToNode(nullptr);
            node->reparent(nullptr);
            delete node;
        }
        // A test that closed the window has already started its destruction, and it must not be
        // started twice.
        if (frame && !frame->IsBeingDeleted()) frame->Destroy();
        // The toolkit deletes a top-level window later, from its event loop. The condition is
        // never true, so the loop runs for the whole limit and gets the chance to do it.
        if (frame) dravik::test::pumpUntil([] { return false; }, 20);
        // The provider is a member of the fixture and is about to be destroyed.
        setDialogProvider(nullptr);
    }

    // Calls the frame's handlers directly, with no event loop in between, so the node's events are
    // complete when it returns. In modifiers, 1 is Control and 4 is Shift; the nodes see Control
    // as 17 and Shift as 4.
    void send(wxEventType type, int x, int y, int modifiers = 0) {
        wxMouseEvent event(type);
        event.SetEventObject(frame);
        event.m_x = x;
        event.m_y = y;
        event.m_controlDown = modifiers & 1;
        event.m_shiftDown = modifiers & 4;
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // One notch is a rotation of 120 and stands for 3 lines.
    void sendWheel(wxMouseWheelAxis axis, int rotation) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(frame);
        event.m_wheelAxis = axis;
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // The two codes differ for a letter: 'a' comes with key code 'A' and reaches the node as 'a'.
    // A key without a character, such as F1, has unicode 0 and is translated from its key code.
    void sendChar(int unicode, int keyCode, bool alt = false) {
        wxKeyEvent event(wxEVT_CHAR);
        event.SetEventObject(frame);
        event.m_uniChar = unicode;
        event.m_keyCode = keyCode;
        event.m_altDown = alt;
        frame->GetEventHandler()->ProcessEvent(event);
    }
    void sendMenu(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }

    ScriptedDialogs dialogs;
    // Owned by the toolkit, which frees it after Destroy or Close; the fixture never deletes it.
    ZUMainFrame* frame = nullptr;
    RecordingNode* node = nullptr;
};

TEST_F(MainFrameTest, MouseAndKeysReachTheNodesInSkinPixels) {
    // Skin pixels are twice the window's here.
    send(wxEVT_LEFT_DOWN, 10, 20);
    send(wxEVT_MOTION, 30, 5, 4);
    send(wxEVT_ENTER_WINDOW, 1, 1);  // ignored while captured
    send(wxEVT_LEAVE_WINDOW, 1, 1);  // ignored while captured
    send(wxEVT_LEFT_UP, 31, 6, 1);
    send(wxEVT_LEAVE_WINDOW, 2, 3);
    // The pointer left the window just before, so the node is entered again; the middle press
    // after it finds the node already entered.
    send(wxEVT_RIGHT_DCLICK, 7, 8);
    send(wxEVT_MIDDLE_DOWN, 1, 2);
    sendWheel(wxMOUSE_WHEEL_VERTICAL, 120);
    // -240 / 120 is two notches. The recorded value, -150, keeps the sign of the rotation, while
    // the vertical one above turns it round.
    sendWheel(wxMOUSE_WHEEL_HORIZONTAL, -240);
    // The press gave the node the keyboard focus.
    sendChar('a', 'A', true);
    sendChar(WXK_BACK, WXK_BACK);
    sendChar(WXK_DELETE, WXK_DELETE);  // deletes forwards, not as Backspace
    sendChar(WXK_TAB, WXK_TAB);
    sendChar(0, WXK_F1);
    const std::vector<NodeEvent> expected = {
        {kEventEnter, 20, 40, 0, 0, -1, 0},
        {kEventPress, 20, 40, 0, 0, -1, 0},
        {kEventFocusGained, 0, 0, 0, 0, -1, 0},
        {kEventMove, 60, 10, -1, 0, -1, 4},  // captured: moves reach the node
        {kEventRelease, 62, 12, 0, 0, -1, 17},
        {kEventLeave, 4, 6, -1, 0, -1, 0},
        {kEventEnter, 14, 16, 1, 0, -1, 0},  // a double click is a press and a release
        {kEventPress, 14, 16, 1, 0, -1, 0},
        {kEventRelease, 14, 16, 1, 0, -1, 0},
        {kEventPress, 2, 4, 2, 0, -1, 0},
        {kEventWheelVertical, 0, 0, -1, -750, -1, 0},  // 3 lines x -25, in tenths
        {kEventWheelHorizontal, 0, 0, -1, -150, -1, 0},
        {kEventKey, 0, 0, -1, 0, 'a', 2},
        {kEventKey, 0, 0, -1, 0, 7180, 0},
        {kEventKey, 0, 0, -1, 0, 7181, 0},
        {kEventKey, 0, 0, -1, 0, 7179, 0},
        {kEventKey, 0, 0, -1, 0, 7269, 0},
    };
    EXPECT_EQ(node->events, expected);

    // A capture already taken or not taken is logged and changes nothing.
    LogCapture log;
    // Nothing is captured at this point, so this logs the first message; of the two calls after
    // it, the second logs the other and the capture stays in place.
    frame->releaseMouse();
    frame->captureMouse();
    frame->captureMouse();
    EXPECT_NE(log.text().find("ERROR: mouse is NOT captured"), std::string::npos);
    EXPECT_NE(log.text().find("ERROR: mouse already captured"), std::string::npos);
    // A lost capture releases what the pointer held.
    send(wxEVT_MOTION, 5, 5);
    // Clears the move just sent, so only what the lost capture causes is compared: a single leave
    // at 0,0.
    node->events.clear();
    wxMouseCaptureLostEvent lost;
    frame->GetEventHandler()->ProcessEvent(lost);
    EXPECT_EQ(node->events, (std::vector<NodeEvent>{{kEventLeave, 0, 0, -1, 0, -1, 0}}));
}

TEST_F(MainFrameTest, HelpMenuAndItsHandlers) {
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Help");
    EXPECT_NE(bar->FindItem(wxID_ABOUT), nullptr);
    EXPECT_NE(bar->FindItem(wxID_PREFERENCES), nullptr);
    // The frame's, but never a strip over the skin: not after full screen either.
    EXPECT_FALSE(bar->IsShown());
    frame->showFullScreen(true);
    frame->showFullScreen(false);
    EXPECT_FALSE(bar->IsShown());

    frame->aboutHandler = [](int a, int, int, ZUDrawNode*) { handlerCalls.push_back(1000 + a); };
    frame->preferencesHandler = [](int a, int, int, ZUDrawNode*) { handlerCalls.push_back(2000 + a); };
    sendMenu(wxID_ABOUT);
    sendMenu(wxID_PREFERENCES);
    // Both handlers are called with -1 as their first argument: 1000 - 1 and 2000 - 1.
    EXPECT_EQ(handlerCalls, (std::vector<int>{999, 1999}));
}

TEST_F(MainFrameTest, PopupMenuIdsAreHandedOutAndGivenBack) {
    RecordingMenu header, other;
    // Ids start at 6000 and are shared by all owners. Each remembers its owner and that owner's
    // own index, so 6002 comes back to "header" as 1.
    EXPECT_EQ(frame->addMenuItem(&other, 0), 6000);
    EXPECT_EQ(frame->addMenuItem(&header, 0), 6001);
    EXPECT_EQ(frame->addMenuItem(&header, 1), 6002);
    sendMenu(6002);
    sendMenu(6000);
    EXPECT_EQ(header.chosen, (std::vector<int>{1}));
    EXPECT_EQ(other.chosen, (std::vector<int>{0}));
    {
        LogCapture log;
        sendMenu(7000);
        // The logged number is not the menu id: 7000 shows up as 1001, which is 7000 - 5999.
        EXPECT_NE(log.text().find("OnMenuSelected NOT_FOUND id=1001"), std::string::npos);
    }
    // A given-back id no longer reaches its menu and is the next handed out.
    frame->releaseMenuItem(6001);
    header.chosen.clear();
    sendMenu(6001);
    EXPECT_TRUE(header.chosen.empty());
    EXPECT_EQ(frame->addMenuItem(&other, 5), 6001);
    frame->releaseMenuItem(6001);
    // Only 6000 is still in use now, which is the 1 in the counts below.
    frame->releaseMenuItem(6002);

    // A real menu rebuilt on every opening, as the header menu is, never runs out of ids.
    ZUArtworkCache* noCovers = nullptr;  // no track tables here
    // The menu gets its item ids from this host, so the link must be set before the first item is
    // added.
    installGuiNodesLinks({.menuHost = frame, .artwork = noCovers});
    static std::vector<int> chosen;
    chosen.clear();
    {
        ZUMenu menu(frame->getNodeManager(), nullptr, 1, -1, -1, -1);
        // Packs the index and whether data came along into one number: item 7 with its marker
        // gives 7 * 100 + 1 = 701.
        menu.setCallback([](void*, int index, void* data) { chosen.push_back(index * 100 + (data != nullptr)); },
                         nullptr);
        int marker = 0;
        // 1000 openings of 10 items need 10000 ids, more than the 4096 there are. If clearItems
        // kept them, 4095 free ids would last for 409 openings and the next would fail.
        for (int opening = 0; opening < 1000; ++opening) {
            menu.clearItems();
            for (int i = 0; i < 10; ++i)
                menu.addItem(ZUString("item"), i == 7 ? &marker : nullptr, false);
            // The last item is the first to miss out when ids run short, and it would then have
            // -1.
            ASSERT_GE(menu.getItemMenuId(9), 6000) << "opening " << opening;
        }
        EXPECT_EQ(frame->getMenuItemCount(), 11);
        sendMenu(menu.getItemMenuId(7));
        EXPECT_EQ(chosen, (std::vector<int>{701}));
    }
    EXPECT_EQ(frame->getMenuItemCount(), 1) << "a deleted menu gives its ids back";
    // Comes after the menu's scope has ended, because its destructor still gives ids back to the
    // host.
    uninstallGuiNodesLinks();

    // All 4096 ids in use: the next gets -1.
    std::vector<int> ids;
    while (frame->getMenuItemCount() < ZUMainFrame::kMaxMenuItems) {
        ids.push_back(frame->addMenuItem(&other, 1));
        // Without this check a failing addMenuItem would leave the count unchanged and the loop
        // would never end.
        ASSERT_GT(ids.back(), 0);
    }
    EXPECT_EQ(frame->addMenuItem(&other, 2), -1);
    // An id from the middle of the full range, the only one free, so the next request has to find
    // exactly this one.
    frame->releaseMenuItem(ids[10]);
    EXPECT_EQ(frame->addMenuItem(&header, 0), ids[10]);
}

TEST_F(MainFrameTest, DropTargetReportsWhatTheCallbackAnswered) {
    ZUFileDropTarget* target = frame->getDropTarget();
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add("/tmp/a.mp3");
    EXPECT_FALSE(target->OnDropFiles(5, 6, files)) << "nothing took the files";
    // With no callback set, the target answers with the result the toolkit suggested.
    EXPECT_EQ(target->OnEnter(1, 2, wxDragCopy), wxDragCopy);
    EXPECT_EQ(target->OnDragOver(1, 2, wxDragMove), wxDragMove);
    target->OnLeave();

    static std::vector<std::string> seen;
    seen.clear();
    target->dropCallback = [](int x, int y, const wxArrayString& f, ZUMainFrame* w) {
        seen.push_back(std::to_string(x) + "," + std::to_string(y) + " " + f[0].ToStdString());
        return w != nullptr && f[0].EndsWith(".mp3");
    };
    // A callback's answer replaces the suggestion: wxDragCopy goes in and wxDragNone comes out.
    target->enterCallback = [](int, int, wxDragResult, ZUMainFrame*) { return wxDragNone; };
    target->dragOverCallback = [](int, int, wxDragResult, ZUMainFrame*) { return wxDragLink; };
    target->leaveCallback = [](int x, int y, ZUMainFrame*) { seen.push_back("leave " + std::to_string(x + y)); };
    EXPECT_TRUE(target->OnDropFiles(5, 6, files));
    files[0] = "/tmp/a.txt";
    EXPECT_FALSE(target->OnDropFiles(7, 8, files));
    EXPECT_EQ(target->OnEnter(1, 2, wxDragCopy), wxDragNone);
    EXPECT_EQ(target->OnDragOver(1, 2, wxDragCopy), wxDragLink);
    target->OnLeave();
    // A refused drop is still handed to the callback with its position. Leaving has no position,
    // so the callback gets -1 and -1, which add up to -2.
    EXPECT_EQ(seen, (std::vector<std::string>{"5,6 /tmp/a.mp3", "7,8 /tmp/a.txt", "leave -2"}));
}

TEST_F(MainFrameTest, DecliningTheExitKeepsEverythingAndAForcedCloseDoesNotAsk) {
    dialogs.answer = false;
    sendMenu(wxID_EXIT);
    EXPECT_EQ(dialogs.questions, 1);
    EXPECT_FALSE(frame->IsBeingDeleted());
    EXPECT_FALSE(frame->isInputStopped());
    EXPECT_EQ(shutdowns, 0);
    node->events.clear();
    // Input must still reach the node after the refusal, so nothing may be shut down before the
    // answer is known.
    send(wxEVT_MOTION, 1, 1);
    EXPECT_FALSE(node->events.empty());

    // True means the close cannot be vetoed. The frame object stays usable for the checks below
    // because the toolkit deletes it only later, from the event loop, which does not run here.
    frame->Close(true);
    EXPECT_EQ(dialogs.questions, 1) << "a close that cannot be vetoed does not ask";
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(frame->isInputStopped());
    node->events.clear();
    send(wxEVT_MOTION, 300, 200);
    sendChar('a', 'A');
    EXPECT_TRUE(node->events.empty()) << "input after closing starts is left to the toolkit";
}

TEST_F(MainFrameTest, ASkinThatFailsToLoadChangesNothing) {
    TempDir dir;
    const std::string sheet = dir.file("sheet.png"), good = dir.file("good.xml"), broken = dir.file("broken.xml");
    dravik::test::writeSpriteSheet(sheet);
    dravik::test::writeSkinFile(good, R"(screenwidth="640" screenheight="480")",
                                R"(<button action="deck_play_pause" deck="0" posx="1" posy="2"/>)");
    dravik::test::writeSkinFile(broken, "", "<button");
    // Differs from the 640 x 480 asked for below, so a load that resized the window before failing
    // would show.
    frame->SetClientSize(400, 300);
    // The first attempt has a good skin file and no image, the second a good image and an
    // unfinished skin file; either failure must leave the size alone.
    EXPECT_FALSE(frame->loadSkin(good.c_str(), dir.file("missing.png").c_str(), 640, 480));
    EXPECT_FALSE(frame->loadSkin(broken.c_str(), sheet.c_str(), 640, 480));
    EXPECT_EQ(frame->GetClientSize(), wxSize(400, 300));
    EXPECT_TRUE(frame->loadSkin(good.c_str(), sheet.c_str(), 640, 480));
    EXPECT_EQ(frame->GetClientSize(), wxSize(640, 480));
    EXPECT_EQ(frame->getNodeManager()->getSkinImage().width, dravik::test::kSheetWidth);
}

TEST_F(MainFrameTest, AnotherBackingScaleReloadsTheSkinWithTheDoubleResolutionImageOnTheMainThread) {
    TempDir dir;
    const std::string sheet = dir.file("sheet.png"), skin = dir.file("skin.xml");
    dravik::test::writeSpriteSheet(sheet);
    // The double-resolution image lies next to the normal one under the same name with "-x2"
    // added.
    dravik::test::writeSpriteSheet(dir.file("sheet-x2.png"));
    dravik::test::writeSkinFile(skin, R"(screenwidth="640" screenheight="480")",
                                R"(<button action="deck_play_pause" deck="0" posx="1" posy="2"/>)");
    // Both ways of loading end with the program's set-up of a fresh skin.
    static int setUps;
    setUps = 0;
    frame->skinLoadedCallback = [](ZUMainFrame*) { ++setUps; };
    ASSERT_TRUE(frame->loadSkin(skin.c_str(), sheet.c_str(), 640, 480));
    EXPECT_EQ(setUps, 1);
    ZUNodeManager* manager = frame->getNodeManager();
    EXPECT_EQ(manager->getScale(), 1.0f);
    // join waits for the call to return, so the next check sees what it did by itself. The reload
    // is only queued there and runs once the main thread pumps events.
    std::thread([this] { ZUMainFrame::scaleChangedCallback_MainFrame(2.0f, frame); }).join();
    EXPECT_EQ(manager->getScale(), 1.0f) << "not reloaded on the calling thread";
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return manager->getScale() == 2.0f; }, 5000));
    EXPECT_TRUE(manager->retinaDisplay);
    // Twice the image resolution does not change the window's size.
    EXPECT_EQ(frame->GetClientSize(), wxSize(640, 480));
    // One set-up for the direct load and one for the reload.
    EXPECT_EQ(setUps, 2);
    frame->skinLoadedCallback = nullptr;
}

TEST_F(MainFrameTest, ADragCarriesItsPayloadFromNodeToNodeThroughTheWindow) {
    ZUNodeManager* manager = frame->getNodeManager();
    // Shrinks the node to the left half of the skin so that the target can take the right half,
    // from x 400 on.
    node->width = 400;
    RecordingNode target(manager, 400, 600);
    target.posX = 400;
    target.reparent(manager->getRootNode());
    send(wxEVT_LEFT_DOWN, 50, 50);
    TZUDragDropData payload;
    payload.value = 42;
    ASSERT_TRUE(node->startDrag(payload));  // as a track list does on its press
    // Window x 250 is skin x 500, inside the target; the press at 50 was at skin x 100, inside the
    // source.
    send(wxEVT_MOTION, 250, 50);
    EXPECT_EQ(manager->getCursorKind(), 2) << "over a target that takes it";
    send(wxEVT_LEFT_UP, 250, 50);
    EXPECT_EQ(target.drops, (std::vector<std::string>{"query 42", "drop 42"}));
    EXPECT_FALSE(manager->isDragging());
    EXPECT_EQ(manager->getCursorKind(), 0);
    EXPECT_TRUE(node->drops.empty());
    // The target is a local and is destroyed before TearDown runs, so the manager has to let go of
    // it here, before it leaves the tree.
    manager->actionRouteMouse(-103, -1, -1, -1, 0, 0, 0);
    target.reparent(nullptr);
}

}  // namespace
