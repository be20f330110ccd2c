// Handlers reached on the render thread (a controller's buttons and browser moves, the search
// box's automatic Enter) while the main thread types into the search box or moves the effects'
// sliders: what is the main thread's is done there, what the drawing owns is read through its
// published copy. A ThreadSanitizer run shows any field both threads touch unguarded.

#include "ListFixture.h"
#include "TestWait.h"
#include "base/actions_dj/TextIds.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dravik::test::z;

// The streaming service's searches, each with the thread it ran on.
class ServiceSearches : public ZUBrowserStreamingPlugin {
public:
    using ZUBrowserStreamingPlugin::ZUBrowserStreamingPlugin;
    ZUString getName() override { return ZUString("service"); }
    int getPluginId() override { return kBrowserPluginStreaming; }
    void init(int) override {}
    void clicked(TBrowserLine, bool, float, float) override {}
    void showLoginWindow(bool) override {}
    bool setOfflineStatusForTracks(const std::vector<ZUString>&, bool) override { return false; }
    void updatePlaylists() override {}
    void search(const ZUString& text) override {
        std::lock_guard<std::mutex> hold(mutex);
        searches.emplace_back(text.toStdString(), std::this_thread::get_id());
    }
    std::vector<std::pair<std::string, std::thread::id>> taken() {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(searches, {});
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> searches;
};

class HandlerThreads : public handlertest::ListFixture {
protected:
    void SetUp() override {
        // Every node manager makes a browser, the tests' headless one too: the service is the
        // one of the browser the handlers reach.
        std::vector<std::pair<ZUNodeBrowser*, ServiceSearches*>> made;
        ZUNodeBrowser::streamingPluginFactory() = [&made](ZUNodeBrowser* owner) {
            made.emplace_back(owner, new ServiceSearches(owner));
            return made.back().second;
        };
        ListFixture::SetUp();
        ZUNodeBrowser::streamingPluginFactory() = nullptr;
        for (const auto& [owner, plugin] : made)
            if (owner == browser) service = plugin;
    }
    void TearDown() override {
        if (toolkitStarted) {
            Browser_OnListChanged(browser->getSpecialListNo(kSpecialDatabase), -1, -1, browser);
        }
        ListFixture::TearDown();
        ZUNodeBrowser::streamingPluginFactory() = nullptr;
    }

    // The browser's line of the service's search list, which shows it when chosen.
    int addServiceList() {
        TBrowserLine line;
        line.name = z("service");
        line.kind = kLineSearch;
        const int slot = browser->AddNewList(line.name, false, browser->getRootNodeId(), &line, false, nullptr,
                                             kLineSearch, 0, kSpecialStreamingSearch);
        EXPECT_GE(slot, 0);
        browser->setTreeChanged();
        browser->forceInitWhenNotVisible();
        return slot;
    }
    void key(int code) { search->executeActionInternal(kEventKey, 0, 0, 0, 0, code, 0, 0, 0, -1, 0, -1); }
    // The main thread's event loop, between two of the user's keys.
    static void runPosted() { wxTheApp->ProcessPendingEvents(); }

    ServiceSearches* service = nullptr;
};

TEST_F(HandlerThreads, SearchBoxStepsReachedOnTheRenderThreadRunOnTheMainThread) {
    ASSERT_NE(service, nullptr);
    Browser_OnListChanged(addServiceList(), -1, -1, browser);
    ASSERT_TRUE(search->allowAutoEnter);
    const TZUNodeRef stop = actionNode(GetActionIndex("search_stop"), -1);
    ASSERT_TRUE(programControllerHost().nodeExists(stop));
    auto pressStop = [&] {
        programControllerHost().nodeControllerEvent(stop, kMidiNoteOn, 127, -1.0, -1);
        programControllerHost().nodeControllerEvent(stop, kMidiNoteOff, 0, -1.0, -1);
    };
    const std::string word = "zebra";
    const std::string placeholder = getTextName(txt_search_song_msg).toStdString();

    std::atomic<bool> typing{true};
    std::thread render([&] {
        for (int pass = 0; typing; ++pass) {
            // A whole second each pass: every edit since the last one is entered now.
            search->advanceAutoEnter(ZUNodeEditText::kAutoEnterSeconds);
            if (pass % 16 == 0) pressStop();
            // The real one waits for the screen between passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Every text the box held: what the keys made of it, the empty box and the stop's placeholder
    // (typing goes on into the placeholder when a stop came in between).
    std::set<std::string> held = {"", placeholder};
    for (int round = 0; round < 60; ++round) {
        search->setCaption(ZUString(""));
        for (char c : word) {
            key(c);
            held.insert(search->getCaption().toStdString());
            runPosted();
        }
    }
    typing = false;
    render.join();
    runPosted();

    // Each search saw a whole text the box held, on the main thread.
    const auto searches = service->taken();
    EXPECT_FALSE(searches.empty());
    for (const auto& [text, thread] : searches) {
        EXPECT_EQ(held.count(text), 1u) << text;
        EXPECT_EQ(thread, std::this_thread::get_id()) << text;
    }

    // Only the main thread's loop carries them out, in the box as it is then.
    search->setCaption(ZUString(""));
    for (char c : word)
        key(c);
    std::thread([&] { search->advanceAutoEnter(ZUNodeEditText::kAutoEnterSeconds); }).join();
    EXPECT_TRUE(service->taken().empty());
    runPosted();
    EXPECT_EQ(service->taken(),
              (std::vector<std::pair<std::string, std::thread::id>>{{word, std::this_thread::get_id()}}));

    listnodes::focus(search);
    std::thread(pressStop).join();
    EXPECT_EQ(search->getCaption().toStdString(), word);
    runPosted();
    EXPECT_EQ(search->getCaption().toStdString(), placeholder);
    EXPECT_EQ(manager->getKBFocusNode(), mainTable);
}

// A controller moving the browser's cursor onto the service's search list and off it switches the
// box's automatic Enter, which the main thread reads at every key.
TEST_F(HandlerThreads, TheBrowserMovedByAControllerSwitchesTheAutomaticEnterOnTheMainThread) {
    const int slot = addServiceList();
    const auto lines = browser->getVisibleLines();
    int serviceLine = -1, databaseLine = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].line.listSlot == slot) serviceLine = static_cast<int>(i);
        if (lines[i].nodeId == browser->getDatabaseNodeId()) databaseLine = static_cast<int>(i);
    }
    ASSERT_GE(serviceLine, 0);
    ASSERT_GE(databaseLine, 0);

    std::atomic<bool> typing{true};
    std::atomic<int> moves{0};
    std::thread render([&] {
        while (typing) {
            const int at = browser->getCursor();
            const int target = moves % 2 == 0 ? serviceLine : databaseLine;
            programControllerHost().moveListCursor(ZUControllerHost::kListBrowser, target - at);
            ++moves;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 300 || moves < 20; ++i) {
        search->setCaption(ZUString(""));
        key('a');
        runPosted();
    }
    typing = false;
    render.join();
    runPosted();
    EXPECT_EQ(search->allowAutoEnter, isOnStreamingSearchList());
    programControllerHost().moveListCursor(ZUControllerHost::kListBrowser, serviceLine - browser->getCursor());
    runPosted();
    EXPECT_TRUE(isOnStreamingSearchList());
    EXPECT_TRUE(search->allowAutoEnter);
}

// The effect units copy their effect's texts. With the render thread drawing, a text the main
// thread has just set still waits for the next pass; the copy takes it, not the one drawn.
TEST_F(HandlerThreads, EffectUnitsCopyTheLatestTextWhileTheRenderThreadDraws) {
    std::atomic<bool> moving{true};
    std::atomic<bool> drawing{false};
    std::thread render([&] {
        while (moving) {
            manager->render(1.0 / 60);
            drawing = true;
            // As the real one waits for the screen: the texts set between two passes wait too.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        manager->render(1.0 / 60);
    });
    ASSERT_TRUE(dravik::test::waitFor([&] { return drawing.load(); }, 5000));
    ASSERT_FALSE(manager->drawsOnThisThread());

    const int echo = internalFx[3].slot;
    FAudioFX_OnChange(3, 0, 1, nullptr);  // FX1 shows Echo
    const int unitText = GetActionIndex("deck_fx1_drywet_val");
    std::vector<std::string> behind;
    for (int value = 0; value <= 1000; value += 10) {
        FDeck_FX_DryWet(value, echo, 1, nullptr);
        const std::string shown = std::to_string(value / 10) + "%";
        if (controls->getText(unitText, 1).toStdString() != shown) behind.push_back(shown);
    }
    moving = false;
    render.join();
    EXPECT_EQ(behind, std::vector<std::string>{}) << "copied while an older text was still drawn";
    EXPECT_EQ(as<ZUNodeText>("deck_fx1_drywet_val", 1)->caption.toStdString(), "100%") << "drawn at the last pass";
}

// A controller's window buttons reach their handlers in the tick; the main window is changed
// only by the main thread's loop.
TEST_F(HandlerThreads, WindowCommandsFromTheTickRunOnTheMainThread) {
    if (!toolkitStarted) GTEST_SKIP() << "no toolkit: every thread is the main one";
    handlertest::FakeControls window;
    window.mainWindow = true;
    ZUHandlerControls* const before = handlerContext().controls;
    handlerContext().controls = &window;
    std::thread render([] {
        FMaximizeApp(-1, 0, -1, nullptr);
        FMinimizeApp(-1, 0, -1, nullptr);
        FCloseApp(-1, 0, -1, nullptr);
    });
    render.join();
    EXPECT_EQ(window.windowLog, std::vector<std::string>{}) << "changed off the main thread";
    runPosted();
    EXPECT_EQ(window.windowLog, (std::vector<std::string>{"full screen", "windowed", "minimised", "close asked"}));
    handlerContext().controls = before;
}

}  // namespace
