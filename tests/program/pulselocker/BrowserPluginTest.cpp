// The service's branch in the real library browser: its lines, the client made after the
// library's load and published to the decks, the menu's sign-in and sign-out, the service
// search through the browser, and the preference that leaves the branch out.

#include "ServiceClientFixture.h"
#include "ToolkitSuite.h"
#include "base/modal/ZUDialogs.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "program/pulselocker_browser/ZUBrowserPluginPulselocker.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace dravik::test;

class Answers : public ZUDialogProvider {
public:
    bool confirm(const ZUString& message, const ZUString&) override {
        questions.push_back(message.toStdString());
        return yes;
    }
    void message(const ZUString&, const ZUString&) override {}
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return ZUString(""); }
    bool yes = false;
    std::vector<std::string> questions;
};

// The login window is the login module's; here only that it opens, and with which title.
class PluginUnderTest : public ZUBrowserPluginPulselocker {
public:
    using ZUBrowserPluginPulselocker::ZUBrowserPluginPulselocker;
    std::vector<std::string> windows;

protected:
    void runLoginWindow(const ZUString& title) override { windows.push_back(title.toStdString()); }
};

class BrowserPluginTest : public dravik::test::ToolkitSuite<ServiceClientTest> {
protected:
    // The service's menu is a toolkit menu.
    void SetUp() override {
        if (!toolkitStarted) GTEST_SKIP() << "needs a display";
    }

    BrowserPluginTest() {
        setDialogProvider(&answers);
        ZUNodeBrowser::streamingPluginFactory() = [this](ZUNodeBrowser* owner) {
            plugin = new PluginUnderTest(owner);
            return plugin;
        };
    }
    ~BrowserPluginTest() override {
        if (tree) {
            tree->closePluginsPre();
            tree->closePluginsPost();
        }
        tree.reset();
        ZUNodeBrowser::streamingPluginFactory() = nullptr;
        setDialogProvider(nullptr);
    }
    // A browser as start-up makes it: plug-ins, the library's load, the plug-ins after it.
    void makeBrowser() {
        tree = std::make_unique<ZUNodeBrowser>(&library_, nullptr, nullptr, 1.0f, 800, -1, 5);
        tree->loadPluginsPre();
        tree->loadPluginsPost();
    }
    const ZUNodeBrowser::TVisibleLine* line(const std::string& name) {
        tree->forceInitWhenNotVisible();
        lines = tree->getVisibleLines();
        for (const auto& l : lines)
            if (l.line.name.toStdString() == name) return &l;
        return nullptr;
    }
    std::string nameOf(int nodeId) {
        TBrowserLine l;
        bool expanded = false;
        tree->getTree().GetNode(nodeId, l, expanded);
        return l.name.toStdString();
    }
    std::string rootName() { return nameOf(tree->getPluginNodeId(kBrowserPluginStreaming)); }
    ZUPulselocker* client() { return plugin ? plugin->getClient() : nullptr; }

    Answers answers;
    PluginUnderTest* plugin = nullptr;
    std::unique_ptr<ZUNodeBrowser> tree;
    std::vector<ZUNodeBrowser::TVisibleLine> lines;
};

TEST_F(BrowserPluginTest, TheBranchHasItsFourLinesAndTheClientLivesAroundTheLibrary) {
    tree = std::make_unique<ZUNodeBrowser>(&library_, nullptr, nullptr, 1.0f, 800, -1, 5);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(tree->getPlugin(0), plugin);
    EXPECT_EQ(plugin->getName().toStdString(), "Pulselocker plugin");
    // Before the library's load: the root line only, and no client to ask.
    EXPECT_EQ(decksService.load(), nullptr);
    EXPECT_FALSE(tree->setPulselockerOfflineStatusForTracks({ZUString("pulselocker://song/3")}, true));
    ASSERT_NE(line(text(txt_pl_name_disconnected)), nullptr);
    EXPECT_EQ(line(text(txt_pl_locker)), nullptr);

    tree->loadPluginsPre();
    tree->loadPluginsPost();
    ASSERT_NE(client(), nullptr);
    EXPECT_EQ(decksService.load(), client());

    struct Expected {
        int textId;
        int depth;
        bool expandable;
        bool expanded;
        int icon;
        int special;  // of the line's list; -1: no list
    };
    const Expected expected[] = {
        {txt_pl_name_disconnected, 1, true, true, 12, -1},
        {txt_pl_locker, 2, false, true, 6, kSpecialNone},
        {txt_pl_search, 2, false, true, 5, kSpecialStreamingSearch},
        {txt_pl_playlists, 2, true, false, 6, -1},
    };
    const auto* root = line(text(txt_pl_name_disconnected));
    ASSERT_NE(root, nullptr);
    const size_t first = root - lines.data();
    ASSERT_LE(first + 4, lines.size());
    for (size_t i = 0; i < 4; ++i) {
        const Expected& e = expected[i];
        const auto& l = lines[first + i];
        SCOPED_TRACE(text(e.textId));
        EXPECT_EQ(l.line.name.toStdString(), text(e.textId));
        EXPECT_EQ(l.line.kind, -1);
        EXPECT_EQ(l.line.plugin, plugin);
        EXPECT_EQ(l.depth, e.depth);
        EXPECT_EQ(l.line.expandable, e.expandable);
        EXPECT_EQ(l.expanded, e.expanded);
        EXPECT_EQ(l.line.icon, e.icon);
        EXPECT_EQ(l.line.listSlot >= 0 ? tree->getSpecialListType(l.line.listSlot) : -1, e.special);
        if (l.line.listSlot >= 0) {
            EXPECT_FALSE(tree->getListNo(l.line.listSlot)->isSavedInDatabase());
            EXPECT_EQ(plugin->getList(l.nodeId), tree->getListNo(l.line.listSlot));
        }
    }
    EXPECT_EQ(tree->getPluginNodeId(kBrowserPluginStreaming), lines[first].nodeId);

    // The decks stop reaching the client before it goes; the branch stays.
    tree->closePluginsPre();
    tree->closePluginsPost();
    EXPECT_EQ(decksService.load(), nullptr);
    EXPECT_EQ(client(), nullptr);
    EXPECT_NE(line(text(txt_pl_locker)), nullptr);
    tree->showPulselockerLoginWindow(true);
    EXPECT_TRUE(plugin->windows.empty());
}

TEST_F(BrowserPluginTest, TheMenuSignsInWhenSignedOutAndAsksBeforeSigningOut) {
    makeBrowser();
    ZUMenu* menu = tree->createContextMenuIfNeeded_Pulselocker();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(tree->createContextMenuIfNeeded_Pulselocker(), menu);
    ASSERT_EQ(menu->getCount(), 3);
    EXPECT_EQ(menu->getItem(0).toStdString(), text(txt_pl_menu_login_out));
    EXPECT_EQ(menu->getItem(1).toStdString(), "");
    // Signed out there is nothing to synchronise: greyed, with the reason.
    EXPECT_EQ(menu->getItem(2).toStdString(), text(txt_pl_menu_force_sync) + " (" + kPlSignedOutText + ")");
    EXPECT_FALSE(menu->getItemEnabled(2));
    const int signIn = menu->getItemIndexFromParam(reinterpret_cast<void*>(kBrowserStreamingLogin));
    const int sync = menu->getItemIndexFromParam(reinterpret_cast<void*>(kBrowserStreamingSync));
    EXPECT_EQ(signIn, 0);
    EXPECT_EQ(sync, 2);

    // Signed out: the login window, titled for signing in; no question.
    tree->menuItemCallback(signIn, reinterpret_cast<void*>(kBrowserStreamingLogin));
    EXPECT_EQ(plugin->windows, std::vector<std::string>{text(txt_pl_menu_login)});
    EXPECT_TRUE(answers.questions.empty());
    tree->menuItemCallback(sync, reinterpret_cast<void*>(kBrowserStreamingSync));
    EXPECT_NE(log.text().find("Pulselocker force sync"), std::string::npos);
    EXPECT_NE(log.text().find("error: user not logged in"), std::string::npos);

    // A stored sign-in comes back with the next client; the root line says so.
    tree->closePluginsPre();
    tree->closePluginsPost();
    storeSignedInUser();
    tree->loadPluginsPost();
    ASSERT_TRUE(runMainUntil([&] { return rootName() == text(txt_pl_name_connected); }));
    ASSERT_TRUE(client()->isUserLoggedIn());

    // Signed in: the question; No changes nothing, Yes signs out.
    answers.yes = false;
    tree->menuItemCallback(signIn, reinterpret_cast<void*>(kBrowserStreamingLogin));
    EXPECT_EQ(answers.questions, std::vector<std::string>{text(txt_pl_confirm_logout)});
    EXPECT_TRUE(client()->isUserLoggedIn());
    EXPECT_EQ(plugin->windows.size(), 1u);
    tree->showPulselockerLoginWindow(false);  // signed in and not asked: nothing
    EXPECT_EQ(answers.questions.size(), 1u);

    answers.yes = true;
    tree->menuItemCallback(signIn, reinterpret_cast<void*>(kBrowserStreamingLogin));
    EXPECT_FALSE(client()->isUserLoggedIn());
    EXPECT_TRUE(runMainUntil([&] { return rootName() == text(txt_pl_name_disconnected); }));
    EXPECT_EQ(decksService.load(), client());
}

// The service refused the sign-in after the answer renewing it was lost: the user is asked once,
// with why, to sign in again, and Yes opens the login window; the root line says to sign in
// again and synchronising is greyed with why. The menu's entry asks whether to sign out: No signs
// in again, Yes signs out as a signed-in user's sign-out does, and nothing of the session is back
// with the next client.
TEST_F(BrowserPluginTest, AfterALostRenewalTheUserIsAskedOnceToSignInAgain) {
    struct QuickReconnect {
        const pl::Duration was = ZUPulselocker::defaultReconnectInterval();
        QuickReconnect() { ZUPulselocker::setDefaultReconnectInterval(std::chrono::milliseconds(300)); }
        ~QuickReconnect() { ZUPulselocker::setDefaultReconnectInterval(was); }
    } quick;
    storeSignedInUser();
    sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
    answers.yes = true;
    makeBrowser();
    ASSERT_TRUE(runMainUntil([&] { return !plugin->windows.empty(); })) << log.text();
    EXPECT_EQ(answers.questions,
              std::vector<std::string>{std::string(kPlRenewalLostText) + "\n\nSign in to Pulselocker again now?"});
    EXPECT_EQ(plugin->windows, std::vector<std::string>{text(txt_pl_menu_login)});
    EXPECT_TRUE(runMainUntil([&] { return rootName() == text(txt_pl_name_sign_in_again); }));
    ZUMenu* menu = tree->createContextMenuIfNeeded_Pulselocker();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getItem(2).toStdString(), text(txt_pl_menu_force_sync) + " (" + kPlSignInAgainText + ")");
    EXPECT_FALSE(menu->getItemEnabled(2));
    answers.yes = false;
    tree->menuItemCallback(0, reinterpret_cast<void*>(kBrowserStreamingLogin));
    EXPECT_EQ(plugin->windows.size(), 2u);
    EXPECT_EQ(answers.questions.back(), kPlSignOutOrInText);
    runMainUntil([] { return false; }, 1500);
    EXPECT_EQ(answers.questions.size(), 2u) << "asked once to sign in again";

    answers.yes = true;
    tree->menuItemCallback(0, reinterpret_cast<void*>(kBrowserStreamingLogin));
    EXPECT_EQ(plugin->windows.size(), 2u);
    EXPECT_FALSE(client()->isUserLoggedIn());
    EXPECT_FALSE(client()->mustSignInAgain());
    EXPECT_TRUE(runMainUntil([&] { return rootName() == text(txt_pl_name_disconnected); }));
    tree->closePluginsPre();
    tree->closePluginsPost();
    const size_t before = log.text().size();
    tree->loadPluginsPost();
    EXPECT_TRUE(
        runMainUntil([&] { return log.text().find("reloadUser: nobody is signed in", before) != std::string::npos; }));
    runMainUntil([] { return false; }, 1000);
    EXPECT_FALSE(client()->isUserLoggedIn());
    EXPECT_EQ(rootName(), text(txt_pl_name_disconnected));
    EXPECT_EQ(answers.questions.size(), 3u) << "nothing more asked";
}

TEST_F(BrowserPluginTest, TheServiceSearchGoesThroughTheBrowserToTheSearchList) {
    storeSignedInUser();
    makeBrowser();
    ASSERT_TRUE(runMainUntil([&] { return client()->isUserLoggedIn(); }));
    ZUList* results = plugin->getList(plugin->nodeId(ZUPulselockerBrowser::SearchNode));
    ASSERT_NE(results, nullptr);
    tree->search(ZUString("7"), false, true);
    ASSERT_TRUE(runMainUntil([&] { return results->getCount() == 1; }));
    const int searchLine = plugin->nodeId(ZUPulselockerBrowser::SearchNode);
    char one[256];
    std::snprintf(one, sizeof one, text(txt_pl_search_results_total).c_str(), 1);
    EXPECT_TRUE(runMainUntil([&] { return nameOf(searchLine) == one; }));
    EXPECT_EQ(tree->getListAtNodeId(searchLine), results);
    // The library's own search list is not touched.
    EXPECT_EQ(tree->getSpecialList(kSpecialSearch)->getCount(), 0);

    // A table that shows the list's last row asks for the next page.
    tree->search(ZUString("amber"), false, true);
    ASSERT_TRUE(runMainUntil([&] { return results->getCount() == 100; }));
    results->askForMoreRows();
    EXPECT_TRUE(runMainUntil([&] { return results->getCount() == 200; }));
}

TEST_F(BrowserPluginTest, ForcedSyncsReplaceThePlaylistLinesAndTheirLists) {
    sim.control(HTTP_PUT, "playlists/1",
                R"({"31": {"playlist_name": "One", "songs": [1, 2]}, "32": {"playlist_name": "Two", "songs": [3]}})",
                "application/json");
    storeSignedInUser();
    makeBrowser();
    const int playlists = plugin->nodeId(ZUPulselockerBrowser::PlaylistsNode);
    auto children = [&] {
        std::vector<std::string> names;
        tree->getTree().EnumerateNodesRecursive(
            tree->getTree().FindNodeRecursive(tree->getTree().getRoot(), playlists),
            [&](const TBrowserLine& l, int id, int, bool) {
                if (id != playlists) names.push_back(l.name.toStdString());
            },
            0, true);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> expected = {"One", "Two"};
    char total[256];
    std::snprintf(total, sizeof total, text(txt_pl_playlists_total).c_str(), 2);
    ASSERT_TRUE(runMainUntil([&] { return children() == expected; }));
    const int lists = tree->getListCount();

    // Each forced sync supersedes the one before: one line per playlist in the end, and the
    // lists of replaced lines are given back. The locker is synchronised with them.
    auto lockerRequests = [&] {
        size_t n = 0;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            n += entry.textAt("path") == "/v1/my/locker";
        return n;
    };
    const size_t lockers = lockerRequests();
    for (int i = 0; i < 50; ++i)
        tree->menuItemCallback(2, reinterpret_cast<void*>(kBrowserStreamingSync));
    ASSERT_TRUE(runMainUntil([&] { return children() == expected && nameOf(playlists) == total; }));
    EXPECT_TRUE(runMainUntil([&] { return lockerRequests() > lockers; }));
    // Late answers of superseded syncs add nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    runMainUntil([] { return true; });
    EXPECT_EQ(children(), expected);
    EXPECT_EQ(tree->getListCount(), lists);
    TBrowserLine one;
    tree->getTree().EnumerateNodesRecursive(
        tree->getTree().getRoot(),
        [&](const TBrowserLine& l, int, int, bool) {
            if (l.name.toStdString() == "One") one = l;
        },
        0, true);
    ASSERT_GE(one.listSlot, 0);
    EXPECT_EQ(tree->getListNo(one.listSlot)->getCount(), 2);
    EXPECT_EQ(one.icon, 6);
    EXPECT_EQ(one.kind, -1);
    EXPECT_EQ(one.plugin, nullptr);
    EXPECT_EQ(tree->getSpecialListType(one.listSlot), kSpecialNone);
}

// Start-up's factory makes no plug-in while the service is switched off in the settings.
TEST_F(BrowserPluginTest, DisablingTheServiceLeavesTheBranchOut) {
    ZUNodeBrowser::streamingPluginFactory() = [](ZUNodeBrowser*) -> ZUBrowserPlugin* { return nullptr; };
    makeBrowser();
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(tree->getPlugin(0), nullptr);
    EXPECT_NE(tree->getPlugin(1), nullptr);
    EXPECT_EQ(tree->getPluginNodeId(kBrowserPluginStreaming), -1);
    EXPECT_EQ(decksService.load(), nullptr);
    // Requests for the service do nothing.
    tree->showPulselockerLoginWindow(true);
    tree->search(ZUString("7"), false, true);
    EXPECT_FALSE(tree->setPulselockerOfflineStatusForTracks({ZUString("pulselocker://song/3")}, true));
    tree->menuItemCallback(2, reinterpret_cast<void*>(kBrowserStreamingSync));
    EXPECT_EQ(log.text().find("Pulselocker force sync"), std::string::npos);
    EXPECT_EQ(line(text(txt_pl_name_disconnected)), nullptr);
}

}  // namespace
