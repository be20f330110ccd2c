// The main window without the rendering system: menus, dropped files, requests from other
// threads, input translation and closing.

#include "HostTestApp.h"
#include "LogCapture.h"
#include "ZUDialogs.h"
#include "ZUMainFrame.h"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <algorithm>
#include <thread>

using dravik::test::LogCapture;
using dravik::test::RecordingSkinHost;
using dravik::test::RoutedEvent;

namespace {

// Drives a real main frame with hand-made toolkit events and checks what comes out at its edges.
// The fixture installs a scripted dialog provider and a recording skin host, builds the frame and
// gives its node manager a skin twice the window's size. The send helpers pass events straight to
// the frame's handler, so their effects can be checked on the next line; only requests from
// threads and the frame's deletion need the event loop to be pumped. Callbacks without captures
// report through counters and lists at file scope, which SetUp resets for each test.
class ScriptedDialogs : public ZUDialogProvider {
public:
    // Answers at once from a preset value, so no modal dialog blocks the test, and counts the call
    // so that a test can tell "asked and declined" from "not asked".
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
    // Records the index that was passed to addMenuItem, not the menu id the toolkit sent.
    void internalCallback(int index) override { chosen.push_back(index); }
    std::vector<int> chosen;
};

// At file scope because the lambdas given to the frame capture nothing; they outlive a single test
// and so have to be reset in SetUp.
int shutdowns = 0;
std::vector<std::pair<int, int>> requests;
std::vector<int> handlerCalls;

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // Both a skip and a fatal failure in here keep the test body from running, but TearDown
        // still runs, with frame still null.
        if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
        // Installed before the frame exists, so that any question it asks already goes to the
        // script.
        setDialogProvider(&dialogs);
        shutdowns = 0;
        requests.clear();
        handlerCalls.clear();
        frame =
            new ZUMainFrame("test", wxPoint(0, 0), wxSize(400, 300), true, nullptr, [](ZUMainFrame*) { ++shutdowns; });
        frame->setSkinHostServices(&host);
        ZUNodeManager* manager = frame->getNodeManager();
        // An 800 x 600 skin in a 400 x 300 window makes one window pixel two skin pixels, the
        // factor behind the expected mouse positions.
        manager->skinWidth = 800;
        manager->skinHeight = 600;
        manager->setNewWindowSize(400, 300);
    }
    void TearDown() override {
        // A test may have closed the frame already, in which case its deletion is pending and must
        // not be requested twice. Such a test must not pump events after closing, or the pointer
        // read here would dangle.
        if (frame && !frame->IsBeingDeleted()) frame->Destroy();
        // The condition is never true, so this pumps for the full 20 ms. The toolkit deletes a
        // destroyed frame later, from its event loop, and this lets that happen while the
        // fixture's host and dialogs still exist.
        if (frame) dravik::test::pumpUntil([] { return false; }, 20);
        setDialogProvider(nullptr);
    }

    // Takes window pixels; in modifiers, bit 1 stands for Control and bit 4 for Shift, the other
    // bits are ignored.
    void send(wxEventType type, int x, int y, int modifiers = 0) {
        wxMouseEvent event(type);
        event.SetEventObject(frame);
        event.m_x = x;
        event.m_y = y;
        event.m_controlDown = modifiers & 1;
        event.m_shiftDown = modifiers & 4;
        frame->GetEventHandler()->ProcessEvent(event);
    }
    void sendWheel(wxMouseWheelAxis axis, int rotation) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(frame);
        event.m_wheelAxis = axis;
        event.m_wheelRotation = rotation;
        // A rotation of 120 is one notch, so 120 is one notch forward and -240 two notches back,
        // at three lines each.
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // Pass 0 as unicode for a key that has no character, such as F1; the key code then has to
    // identify it.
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
    RecordingSkinHost host;
    ZUMainFrame* frame = nullptr;
};

TEST_F(MainFrameTest, MouseEventsReachTheNodesInSkinPixels) {
    // Skin pixels are twice the window's here.
    send(wxEVT_LEFT_DOWN, 10, 20);
    // Scaled by two, (30, 5) arrives as (60, 10). The left button pressed before has taken the
    // capture, so the event is marked captured and its button is -1, as no button changed.
    send(wxEVT_MOTION, 30, 5, 4);
    send(wxEVT_ENTER_WINDOW, 1, 1);  // ignored while captured
    send(wxEVT_LEAVE_WINDOW, 1, 1);  // ignored while captured
    // The release ends the capture, so it is reported with captured 0, and the next leave event
    // gets through as type -102. Control alone arrives as 17, which is bits 1 and 16 together.
    send(wxEVT_LEFT_UP, 31, 6, 1);
    send(wxEVT_LEAVE_WINDOW, 2, 3);
    // A double click becomes two events at the same place, a press (0) and a release (1), so eight
    // sends with two ignored still give seven events before the wheel's.
    send(wxEVT_RIGHT_DCLICK, 7, 8);
    send(wxEVT_MIDDLE_DOWN, 1, 2);
    // Wheel events carry no position or button: one notch forward gives type 6 with -75, and the
    // two horizontal notches back give type 7 with -15.
    sendWheel(wxMOUSE_WHEEL_VERTICAL, 120);
    sendWheel(wxMOUSE_WHEEL_HORIZONTAL, -240);
    const std::vector<RoutedEvent> expected = {
        {false, 0, 20, 40, 0, 1, 0, 0},   {false, 5, 60, 10, -1, 1, 0, 4}, {false, 1, 62, 12, 0, 0, 0, 17},
        {false, -102, 4, 6, -1, 0, 0, 0}, {false, 0, 14, 16, 1, 0, 0, 0},  {false, 1, 14, 16, 1, 0, 0, 0},
        {false, 0, 2, 4, 2, 0, 0, 0},     {false, 6, 0, 0, -1, 0, -75, 0}, {false, 7, 0, 0, -1, 0, -15, 0},
    };
    EXPECT_EQ(host.events, expected);

    // A capture already taken or not taken is logged and changes nothing.
    LogCapture log;
    // Nothing holds the capture at this point, so the release is the first logged error; the first
    // captureMouse succeeds and the second is the other error.
    frame->releaseMouse();
    frame->captureMouse();
    frame->captureMouse();
    EXPECT_NE(log.text().find("ERROR: mouse is NOT captured"), std::string::npos);
    EXPECT_NE(log.text().find("ERROR: mouse already captured"), std::string::npos);
    host.events.clear();
    // Losing the capture from outside is reported to the nodes as type -103 with -1 for the
    // position and the button, so that they can drop a drag in progress.
    wxMouseCaptureLostEvent lost;
    frame->GetEventHandler()->ProcessEvent(lost);
    EXPECT_EQ(host.events, (std::vector<RoutedEvent>{{false, -103, -1, -1, -1, 0, 0, 0}}));
}

TEST_F(MainFrameTest, CharactersBecomeNodeKeys) {
    sendChar('a', 'A', true);
    sendChar(WXK_DELETE, WXK_DELETE);  // character 127 is Backspace on this keyboard
    sendChar(WXK_TAB, WXK_TAB);
    // Without a character the key code decides, and F1 becomes 7269.
    sendChar(0, WXK_F1);
    ASSERT_EQ(host.events.size(), 4u);
    EXPECT_EQ(host.events[0].type, 'a');
    EXPECT_EQ(host.events[0].modifiers, 2);
    EXPECT_EQ(host.events[1].type, 7180);
    EXPECT_EQ(host.events[2].type, 7179);
    EXPECT_EQ(host.events[3].type, 7269);
}

TEST_F(MainFrameTest, HelpMenuAndItsHandlers) {
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Help");
    EXPECT_NE(bar->FindItem(wxID_ABOUT), nullptr);
    EXPECT_NE(bar->FindItem(wxID_PREFERENCES), nullptr);

    frame->aboutHandler = [](int a, int, int, void*) { handlerCalls.push_back(1000 + a); };
    frame->preferencesHandler = [](int a, int, int, void*) { handlerCalls.push_back(2000 + a); };
    sendMenu(wxID_ABOUT);
    sendMenu(wxID_PREFERENCES);
    // Both handlers get -1 as their first argument, hence 1000 - 1 and 2000 - 1.
    EXPECT_EQ(handlerCalls, (std::vector<int>{999, 1999}));
}

TEST_F(MainFrameTest, PopupMenuIdsAreHandedOutAndGivenBack) {
    RecordingMenu header, other;
    // Ids start at 6000 and come from one pool shared by all owners, so the two menus get
    // neighbouring ids, while the index given back is the owner's own.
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
        // The log shows the offset from 6000 plus one: 7000 - 6000 + 1 = 1001.
        EXPECT_NE(log.text().find("OnMenuSelected NOT_FOUND id=1001"), std::string::npos);
    }

    // A menu rebuilt on every opening never runs out of ids.
    for (int opening = 0; opening < 1000; ++opening) {
        // Giving the old ids back first keeps the number in use level. Three are taken before the
        // loop, so without this the 4096 would run out in the 410th opening (3 + 409 * 10 = 4093).
        frame->removeMenuItems(&header);
        for (int i = 0; i < 10; ++i)
            ASSERT_GE(frame->addMenuItem(&header, i), 6000) << "opening " << opening;
    }
    // Ten from the last opening and the one the other menu has held since the start.
    EXPECT_EQ(frame->getMenuItemCount(), 11);
    // A removed menu's ids no longer reach it.
    frame->removeMenuItems(&header);
    header.chosen.clear();
    sendMenu(6001);
    EXPECT_TRUE(header.chosen.empty());

    // All 4096 ids in use: the next gets -1.
    while (frame->getMenuItemCount() < ZUMainFrame::kMaxMenuItems)
        ASSERT_GT(frame->addMenuItem(&other, 1), 0);
    EXPECT_EQ(frame->addMenuItem(&other, 2), -1);
    frame->removeMenuItems(&other);
    // With both menus removed the pool is empty, and numbering starts at 6000 again.
    EXPECT_EQ(frame->addMenuItem(&header, 0), 6000);
}

TEST_F(MainFrameTest, DropTargetReportsWhatTheCallbackAnswered) {
    ZUFileDropTarget* target = frame->getDropTarget();
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add("/tmp/a.mp3");
    // Until callbacks are set, a drop is refused, and entering or dragging over gives back the
    // result the toolkit suggested.
    EXPECT_FALSE(target->OnDropFiles(5, 6, files)) << "nothing took the files";
    EXPECT_EQ(target->OnEnter(1, 2, wxDragCopy), wxDragCopy);
    EXPECT_EQ(target->OnDragOver(1, 2, wxDragMove), wxDragMove);
    target->OnLeave();

    // Static, so that lambdas without captures can use it, and cleared because it would keep its
    // entries if the test were repeated in one process.
    static std::vector<std::string> seen;
    seen.clear();
    target->dropCallback = [](int x, int y, const wxArrayString& f, ZUMainFrame* w) {
        seen.push_back(std::to_string(x) + "," + std::to_string(y) + " " + f[0].ToStdString());
        return w != nullptr && f[0].EndsWith(".mp3");
    };
    target->enterCallback = [](int, int, wxDragResult, ZUMainFrame*) { return wxDragNone; };
    target->dragOverCallback = [](int, int, wxDragResult, ZUMainFrame*) { return wxDragLink; };
    target->leaveCallback = [](int x, int y, ZUMainFrame*) { seen.push_back("leave " + std::to_string(x + y)); };
    EXPECT_TRUE(target->OnDropFiles(5, 6, files));
    files[0] = "/tmp/a.txt";
    EXPECT_FALSE(target->OnDropFiles(7, 8, files));
    EXPECT_EQ(target->OnEnter(1, 2, wxDragCopy), wxDragNone);
    EXPECT_EQ(target->OnDragOver(1, 2, wxDragCopy), wxDragLink);
    target->OnLeave();
    // Both drops are seen, the refused one too. A leave event has no position; the coordinates
    // passed to its callback add up to -2.
    EXPECT_EQ(seen, (std::vector<std::string>{"5,6 /tmp/a.mp3", "7,8 /tmp/a.txt", "leave -2"}));
}

TEST_F(MainFrameTest, RequestsFromOtherThreadsArriveOnTheMainThreadOneByOne) {
    frame->asyncCallback = [](int code, int param) {
        EXPECT_TRUE(wxThread::IsMain());
        requests.emplace_back(code, param);
    };
    // Three threads send five codes each, t * 10 + i, so that every one of the 15 requests can be
    // told apart.
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i)
                frame->callAsyncInMainThreadFunction(t * 10 + i);
        });
    // The main thread handles no events while it waits here, so this also shows that a request
    // returns without waiting for its callback.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(dravik::test::pumpUntil([] { return requests.size() >= 15; }, 5000));
    std::vector<int> codes;
    for (auto [code, param] : requests) {
        EXPECT_EQ(param, -1);
        codes.push_back(code);
    }
    // The order between threads is not fixed; sorting leaves only a lost or doubled request to
    // fail the comparison.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24}));
}

TEST_F(MainFrameTest, DecliningTheExitKeepsEverythingAndAForcedCloseDoesNotAsk) {
    dialogs.answer = false;
    sendMenu(wxID_EXIT);
    EXPECT_EQ(dialogs.questions, 1);
    EXPECT_FALSE(frame->IsBeingDeleted());
    EXPECT_FALSE(frame->isInputStopped());
    EXPECT_EQ(shutdowns, 0);
    // Input still reaches the nodes after the declined exit; this event is the one the count below
    // stays at.
    send(wxEVT_MOTION, 1, 1);
    EXPECT_EQ(host.events.size(), 1u);

    frame->Close(true);
    EXPECT_EQ(dialogs.questions, 1) << "a close that cannot be vetoed does not ask";
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(frame->isInputStopped());
    // The closed frame is still a valid object here, because the toolkit defers its deletion until
    // events are next processed.
    send(wxEVT_MOTION, 1, 1);
    sendChar('a', 'A');
    EXPECT_EQ(host.events.size(), 1u) << "input after closing starts is left to the toolkit";
}

TEST_F(MainFrameTest, ASkinThatFailsToLoadChangesNothing) {
    // Sets the client area itself, so that the check after the failed load does not depend on what
    // the constructor's size left for it.
    frame->SetClientSize(400, 300);
    // onLoad is empty, so the recording host answers false, and the frame must then keep its size.
    EXPECT_FALSE(frame->loadSkin("/x/skin.xml", "/x/skin.png", 640, 480));
    EXPECT_EQ(frame->GetClientSize(), wxSize(400, 300));
    host.onLoad = [](ZUNodeManager& manager, ZUSkinRenderer&, int w, int h) {
        manager.skinWidth = w;
        manager.skinHeight = h;
        return true;
    };
    EXPECT_TRUE(frame->loadSkin("/x/skin.xml", "/x/skin.png", 640, 480));
    EXPECT_EQ(frame->GetClientSize(), wxSize(640, 480));
}

}  // namespace
