#pragma once
// A client of the simulated service in a temporary data folder, with a browser branch of
// four named lines and two lists standing in for the music browser, the language texts
// loaded, and main-thread tasks collected for the test to run.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUCurl.h"
#include "base/language/ZULanguage.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/pulselocker/ServiceSimulator.h"
#include "media/pulselocker/SignedInUser.h"
#include "media/pulselocker/pl-ref/StorageStrategy.h"
#include "media/pulselocker/pl/http/Url.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dravik::test {

// Line ids are the node numbers plus 10; the playlists line starts with two children.
class FakeBrowser : public ZUPulselockerBrowser {
public:
    // The library its lists show, made before them.
    ZUDatabase library_;
    FakeBrowser() {
        for (int i = 0; i < 4; ++i)
            names[i] = getTextName(kInitialNames[i]).toStdString();
        search = ZUList::create(&library_, ZUString("search"), false, -1, -1);
        locker = ZUList::create(&library_, ZUString("locker"), false, -1, -1);
    }
    ~FakeBrowser() override {
        ZUList::removeList(search);
        ZUList::removeList(locker);
        delete search;
        delete locker;
        clearPlaylists();
    }
    int nodeId(Node node) override { return node + 10; }
    void post(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(task));
        ++posted;
    }
    void renameNode(int id, const ZUString& name, bool) override { names[id - 10] = name.toStdString(); }
    void deleteAllChildren(int id) override {
        if (id != PlaylistsNode + 10) return;
        playlistChildren = 0;
        clearPlaylists();
    }
    ZUList* addList(int parent, const ZUString& name) override {
        if (parent != PlaylistsNode + 10) return nullptr;
        ++playlistChildren;
        ZUList* list = ZUList::create(&library_, name, false, -1, -1);
        std::lock_guard<std::mutex> lock(mutex);
        playlists.push_back(list);
        return list;
    }
    void clearPlaylists() {
        std::lock_guard<std::mutex> lock(mutex);
        for (ZUList* list : playlists) {
            ZUList::removeList(list);
            delete list;
        }
        playlists.clear();
    }
    void askToSignInAgain(const std::string& why) override {
        std::lock_guard<std::mutex> lock(mutex);
        askedToSignIn.push_back(why);
    }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return askedToSignIn;
    }
    ZUList* getList(int id) override {
        if (id == SearchNode + 10) return search;
        if (id == LockerNode + 10) return locker;
        return nullptr;
    }
    // Runs what the GUI queue holds, in order.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }
    std::string name(Node node) {
        drain();
        return names[node];
    }

    static constexpr int kInitialNames[4] = {txt_pl_name_disconnected, txt_pl_locker, txt_pl_search, txt_pl_playlists};
    std::string names[4];
    int playlistChildren = 2;
    ZUList* search;
    ZUList* locker;
    std::vector<ZUList*> playlists;  // the lines under the playlists line, in order
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::atomic<int> posted{0};              // every task ever posted
    std::vector<std::string> askedToSignIn;  // why, each time the client asked
};

inline std::string text(int id) {
    return getTextName(id).toStdString();
}

// The program's language texts, loaded before anything names a line.
struct LanguageLoaded {
    LanguageLoaded() {
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        LoadLanguage(ZUString((std::string(source ? source : ".") + "/resources/languages/language.xml").c_str()));
    }
};

class ServiceClientTest : public ::testing::Test, private LanguageLoaded {
protected:
    ServiceClientTest() {
        ZUCurlGlobalInit();
        installLinks([this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(mainMutex);
            mainTasks.push_back(std::move(task));
        });
        // The demo user starts without playlists and with an empty locker: a sign-in then
        // sends only its own requests. Tests that synchronise give the user their content.
        sim.control(HTTP_PUT, "playlists/1", "{}", "application/json");
        sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    }
    ~ServiceClientTest() override {
        uninstallStreamingLinks();
        ZUCurlGlobalDeinit();
    }

    // The client's links over the test's data folder, handing the client to decksService; the
    // production service, no deck to close, no browser.
    void installLinks(std::function<void(std::function<void()>)> runOnMainThread) {
        std::string folder = data.path();
        installStreamingLinks({
            .isRunFromIDE = [] { return false; },
            .dataFolder = [folder] { return ZUString(folder.c_str()); },
            .closeStreamingDecks = [] {},
            .publishToDecks = [this](ZUDeckStreamingService* client) { decksService = client; },
            .runOnMainThread = std::move(runOnMainThread),
            .openInBrowser = [](const std::string&) {},
            .downloadStarted = [this] { ++downloadsStarted; },
            .serviceAnswered = [this] { ++serviceAnswers; },
            .signedIn = [this] { ++signIns; },
        });
    }

    // Runs the tasks posted to the main thread until pred holds (or the time is up).
    bool runMainUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
        return waitFor(
            [&] {
                std::deque<std::function<void()>> tasks;
                {
                    std::lock_guard<std::mutex> lock(mainMutex);
                    tasks.swap(mainTasks);
                }
                for (auto& task : tasks)
                    task();
                return pred();
            },
            timeoutMs);
    }

    // Signs in on the simulated login page as a browser would (the form posted to the
    // page's address) and returns the address the page redirects to.
    std::string redirectFromLoginPage(const std::string& pageUrl, const std::string& form = "user_id=1") {
        ZUCurl curl;
        ZUHttpHeaders headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        EXPECT_EQ(curl.Fetch(pageUrl, &headers, HTTP_POST, form, false), 0);
        EXPECT_EQ(curl.HttpStatus(), 302) << curl.Content();
        auto all = curl.Headers2();
        return all.count("Location") ? all["Location"] : all["location"];
    }

    // Keeps user 1 in the store as signed in with fresh tokens, as an earlier run would have.
    void storeSignedInUser() { ::dravik::test::storeSignedInUser(sim, data.path()); }

    LogCapture log;
    ServiceSimulator sim{5000};
    TempDir data;
    FakeBrowser browser;
    ZUDatabase& library_ = browser.library_;
    std::mutex mainMutex;
    std::deque<std::function<void()>> mainTasks;
    // What the client's host handed to the decks (null: taken back).
    std::atomic<ZUDeckStreamingService*> decksService{nullptr};
    // Downloads into the locker that the client said had begun.
    std::atomic<int> downloadsStarted{0};
    // Times the client said the service answered again after it could not be reached.
    std::atomic<int> serviceAnswers{0};
    std::atomic<int> signIns{0};
};

}  // namespace dravik::test
