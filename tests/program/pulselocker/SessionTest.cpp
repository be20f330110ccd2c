#include "ServiceClientFixture.h"
#include "base/modal/ZUDialogs.h"
#include "media/pulselocker/StoreFixture.h"
#include "media/pulselocker/pl/Auth.h"
#include "media/pulselocker/pl/CurrentUser.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {
using namespace dravik::test;

constexpr pl::Duration kShortReconnect = std::chrono::milliseconds(300);

struct FakeWindow : ZUPulselockerAuthWindow {
    void doAuth(std::shared_ptr<pl::Auth> begun) override { auth = std::move(begun); }
    std::shared_ptr<pl::Auth> auth;
};

// What one sign-in handed out, for the look at the log.
struct Issued {
    std::string code;
    std::string clientToken;
};

class SessionTest : public ServiceClientTest {
protected:
    // Signs the client in through the web sign-in, as the login window does.
    Issued signIn(ZUPulselocker& client, int userId = 1) {
        FakeWindow window;
        client.setAux(&window);
        EXPECT_TRUE(client.tryToAuth());
        EXPECT_TRUE(runMainUntil([&] { return window.auth != nullptr; }));
        client.setAux(nullptr);
        if (!window.auth) return {};
        std::string page = window.auth->getOAuthURL("all");
        auto pageUrl = pl::http::Url::fromString(page);
        auto redirect = pl::http::Url::fromString(redirectFromLoginPage(page, "user_id=" + std::to_string(userId)));
        EXPECT_TRUE(pageUrl && redirect);
        if (!pageUrl || !redirect) return {};
        EXPECT_EQ(redirect->queryValue("state").value_or(""), window.auth->getState());
        Issued issued{redirect->queryValue("code").value_or(""), pageUrl->queryValue("client_token").value_or("")};
        std::atomic<bool> done{false};
        window.auth->redeemAuthCode(
            issued.code,
            [&] {
                client.setUserLoggedIn(true);
                done = true;
            },
            [&](const pl::Error& e) {
                ADD_FAILURE() << e.toString();
                done = true;
            });
        EXPECT_TRUE(waitFor([&] { return done.load(); }, 20000));
        return issued;
    }

    // The sign-in's synchronisations have sent what they send (the empty locker comes last).
    bool synchronised(FakeBrowser& branch) {
        char lockerTotal[256];
        std::snprintf(lockerTotal, sizeof lockerTotal, text(txt_pl_locker_total).c_str(), 0);
        return waitFor([&] { return branch.name(FakeBrowser::LockerNode) == lockerTotal; }, 20000);
    }

    std::string storedRefreshToken() {
        pl::ref::sql::Database db(data.file("Pulselocker/user.db"));
        auto rows = db.execute("SELECT refresh_token FROM users WHERE authenticated = 'true';");
        return rows.empty() ? std::string() : rows.front().front();
    }
    // "<user id> <state>" of each user the store keeps as signed in, or with a lost renewal.
    std::vector<std::string> storedSignIns() {
        pl::ref::sql::Database db(data.file("Pulselocker/user.db"));
        std::vector<std::string> users;
        for (const auto& row : db.execute("SELECT user_id, authenticated FROM users WHERE authenticated IN "
                                          "('true', 'lost') ORDER BY user_id;"))
            users.push_back(row[0] + " " + row[1]);
        return users;
    }
    int storedEvents() {
        pl::ref::sql::Database db(data.file("Pulselocker/user.db"));
        return db.get<int>("SELECT count(*) FROM play_events;");
    }
    int storedUsers() {
        pl::ref::sql::Database db(data.file("Pulselocker/user.db"));
        return db.get<int>("SELECT count(*) FROM users;");
    }
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            lines.push_back(entry.textAt("method") + " " + entry.textAt("path"));
        return lines;
    }
    // "streamed", or what the load said.
    std::string load(ZUPulselocker& client, int deck, const std::string& address) {
        std::atomic<bool> done{false};
        bool streamed = false;
        std::string said;
        client.loadSong(
            deck, address,
            [&](std::istream* stream, const std::string& message, bool) {
                streamed = stream != nullptr;
                said = message;
                done = true;
                return true;
            },
            [](float) { return true; });
        EXPECT_TRUE(waitFor([&] { return done.load(); }, 20000)) << address;
        return streamed ? std::string("streamed") : said;
    }
};

TEST_F(SessionTest, SignInSurvivesARestartAndSignOutForgetsAndRevokesIt) {
    Issued issued;
    std::string refresh;
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(
            waitFor([&] { return log.text().find("reloadUser: nobody is signed in") != std::string::npos; }, 20000));
        EXPECT_FALSE(client.isUserLoggedIn());
        EXPECT_EQ(browser.name(FakeBrowser::RootNode), text(txt_pl_name_disconnected));

        issued = signIn(client);
        ASSERT_TRUE(client.isUserLoggedIn());
        EXPECT_EQ(browser.name(FakeBrowser::RootNode), text(txt_pl_name_connected));
        refresh = storedRefreshToken();
        struct stat info {};
        ASSERT_EQ(stat(data.file("Pulselocker/user.db").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Deleting the client keeps the stored user: a new one signs it in again.
    {
        FakeBrowser fresh;
        ZUPulselocker client(&fresh, &fresh.library_);
        ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
        EXPECT_TRUE(waitFor([&] { return fresh.name(FakeBrowser::RootNode) == text(txt_pl_name_connected); }));
        EXPECT_NE(log.text().find("reloadUser OK"), std::string::npos);
        // The refresh token rotated, and the newest one is the one kept.
        EXPECT_NE(storedRefreshToken(), refresh);
        refresh = storedRefreshToken();

        ASSERT_TRUE(synchronised(fresh));
        fresh.search->addLine(TZUListTrack{}, -1, false, true);
        sim.control(HTTP_DELETE, "log");
        client.logoutDeinit(true);
        EXPECT_FALSE(client.isUserLoggedIn());
        EXPECT_FALSE(client.hasRoot());
        EXPECT_EQ(fresh.name(FakeBrowser::RootNode), text(txt_pl_name_disconnected));
        EXPECT_EQ(fresh.names[FakeBrowser::LockerNode], text(txt_pl_locker));
        EXPECT_EQ(fresh.names[FakeBrowser::PlaylistsNode], text(txt_pl_playlists));
        EXPECT_EQ(fresh.playlistChildren, 0);
        EXPECT_EQ(fresh.search->getCount(), 0);
        EXPECT_EQ(requests(), std::vector<std::string>{"POST /v1/auth/revoke"});
        EXPECT_EQ(storedUsers(), 0);
    }
    // The revoked token is refused, and nothing is stored to restore.
    ZUCurl curl;
    ZUHttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    ASSERT_EQ(curl.Fetch(sim.base() + "/v1/auth/token", &form, HTTP_POST,
                         "grant_type=refresh_token&client_id=x&refresh_token=" + refresh, false),
              0);
    EXPECT_EQ(curl.HttpStatus(), 400);

    std::string all = log.text();
    for (const std::string& secret : {issued.code, issued.clientToken, refresh}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(all.find(secret), std::string::npos) << "a secret reached the log";
    }
}

TEST_F(SessionTest, WithoutTheServiceTheStoredSignInWorksOfflineUntilTheServiceAnswers) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    storeSignedInUser();
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }, 20000));
    }
    ASSERT_TRUE(std::filesystem::exists(data.file("Pulselocker/locker/1_13_song")));
    // The next start finds nothing listening at the service's address.
    const std::string service = std::getenv("DRAVIK_SERVICE_URL");
    setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);
    FakeBrowser branch;
    ZUPulselocker client(&branch, &branch.library_, kShortReconnect);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
    EXPECT_TRUE(client.isOffline());
    // The new name reaches the branch through its queue, just after the sign-in.
    EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_offline); }));
    // The locker comes from the store, and its song plays from its offline file.
    char lockerTotal[256];
    std::snprintf(lockerTotal, sizeof lockerTotal, text(txt_pl_locker_total).c_str(), 1);
    EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::LockerNode) == lockerTotal; }, 20000));
    // The check of the stored files fills the list again once it ends (it empties it first).
    EXPECT_TRUE(waitFor([&] { return branch.locker->getCount() == 1; }, 20000)) << branch.locker->getCount();
    std::atomic<int> loaded{-1};
    client.loadSong(
        0, "pulselocker://song/13",
        [&](std::istream* stream, const std::string&, bool) {
            loaded = stream != nullptr;
            return true;
        },
        [](float) { return true; });
    EXPECT_TRUE(waitFor([&] { return loaded.load() == 1; }, 20000));
    // The tries go on while the service stays away.
    ASSERT_TRUE(waitFor([&] { return log.text().find("trying to reloadUser again") != std::string::npos; }));
    EXPECT_TRUE(client.isOffline());

    // The service answers again: signed in for real at the next try.
    setenv("DRAVIK_SERVICE_URL", service.c_str(), 1);
    EXPECT_TRUE(waitFor([&] { return !client.isOffline(); }, 20000));
    EXPECT_TRUE(client.isUserLoggedIn());
    EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_connected); }));
}

// The service comes back and refuses the sign-in kept from an earlier run: the session ends
// as a sign-out ends it, and nothing restores it at the next start.
TEST_F(SessionTest, ARefusedStoredSignInEndsTheSessionAndIsNotRestoredOffline) {
    storeSignedInUser();
    const std::string refresh = storedRefreshToken();
    const std::string service = std::getenv("DRAVIK_SERVICE_URL");
    setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);
    {
        FakeBrowser branch;
        ZUPulselocker client(&branch, &branch.library_, kShortReconnect);
        client.setLockerSyncInterval(std::chrono::milliseconds(100));
        ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn() && client.isOffline(); }, 20000));
        ZUCurl curl;
        ZUHttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
        ASSERT_EQ(curl.Fetch(sim.base() + "/v1/auth/revoke", &form, HTTP_POST, "token=" + refresh, false), 0);
        setenv("DRAVIK_SERVICE_URL", service.c_str(), 1);
        ASSERT_TRUE(waitFor([&] { return log.text().find("refused the stored sign-in") != std::string::npos; }, 20000));
        EXPECT_FALSE(client.isUserLoggedIn());
        EXPECT_FALSE(client.isOffline());
        EXPECT_EQ(pl::CurrentUser::getInstance(), nullptr) << "nothing goes out in the refused user's name";
        EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_disconnected); }));
        // A run already on its way when the refusal came answers first; none starts after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sim.control(HTTP_DELETE, "log");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(requests(), std::vector<std::string>{}) << "no periodic run asks for the locker";
    }
    EXPECT_EQ(storedRefreshToken(), "");
    EXPECT_EQ(storedUsers(), 1) << "the user's record stays for the next sign-in";

    // The next start with the service away again finds nobody to restore.
    setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);
    {
        FakeBrowser branch;
        ZUPulselocker client(&branch, &branch.library_);
        ASSERT_TRUE(waitFor([&] { return log.text().find("nobody is signed in") != std::string::npos; }, 20000));
        EXPECT_FALSE(client.isUserLoggedIn());
    }
    setenv("DRAVIK_SERVICE_URL", service.c_str(), 1);
}

// The service replaces the refresh token in an answer that is cut off on the way: the client
// goes offline, and its next try offers the old token, which the service refuses. The user did
// nothing to end the session: it stays offline, the user is asked once (with why) to sign in
// again, the locker's songs on this computer still load while others say why not without asking
// the service, no reconnect or play event goes out in the user's name, and a sign-in is whole.
TEST_F(SessionTest, ARefusalAfterALostRenewalKeepsTheOfflineSongsAndAsksOnceToSignInAgain) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    storeSignedInUser();
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }, 20000));
    }
    ASSERT_TRUE(std::filesystem::exists(data.file("Pulselocker/locker/1_13_song")));
    sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
    FakeBrowser branch;
    ZUPulselocker client(&branch, &branch.library_, kShortReconnect);
    ASSERT_TRUE(waitFor([&] { return client.mustSignInAgain(); }, 20000)) << log.text();
    EXPECT_TRUE(client.isUserLoggedIn());
    EXPECT_TRUE(client.isOffline());
    EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_sign_in_again); }));
    EXPECT_EQ(storedRefreshToken(), "") << "the next start does not offer the refused token";

    sim.control(HTTP_DELETE, "log");
    EXPECT_EQ(load(client, 0, "pulselocker://song/13"), "streamed");
    client.sendPlayEvent(0, ZUPulselocker::kPlay, 0, 0);
    EXPECT_EQ(load(client, 1, "pulselocker://song/7"), kPlSignInAgainText);
    std::this_thread::sleep_for(4 * kShortReconnect);
    EXPECT_EQ(branch.asked(), std::vector<std::string>{kPlRenewalLostText});
    EXPECT_EQ(requests(), std::vector<std::string>{}) << "nothing asked in the user's name";

    signIn(client);
    EXPECT_FALSE(client.mustSignInAgain());
    EXPECT_FALSE(client.isOffline());
    EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_connected); }));
    EXPECT_TRUE(waitFor([&] { return sim.control(HTTP_GET, "events").elements().size() == 1; }, 20000))
        << "the play kept for the next sign-in goes out";
}

// The renewal's answer is cut off and the client goes before the service answers again: the
// stored sign-in keeps that. The next start, refused, stays offline with the locker from the store
// and its song on this computer, and asks the user to sign in again, as the same run would have;
// the start after that asks again without offering the refused token, or anything else, to the
// service.
TEST_F(SessionTest, ALostRenewalIsKeptWithTheStoredSignInForTheNextStarts) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    storeSignedInUser();
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }, 20000));
        sim.control(HTTP_POST, "expire");
        sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
        // The next request meets the expired token; the client goes before its reconnect (15 s).
        client.search(ZUString("a"));
        ASSERT_TRUE(
            waitFor([&] { return log.text().find("offline until it answers again") != std::string::npos; }, 20000))
            << log.text();
    }
    ASSERT_TRUE(std::filesystem::exists(data.file("Pulselocker/locker/1_13_song")));
    char lockerTotal[256];
    std::snprintf(lockerTotal, sizeof lockerTotal, text(txt_pl_locker_total).c_str(), 1);
    for (const bool tokenOffered : {true, false}) {
        SCOPED_TRACE(tokenOffered ? "the next start" : "the start after");
        sim.control(HTTP_DELETE, "log");
        FakeBrowser branch;
        ZUPulselocker client(&branch, &branch.library_);
        ASSERT_TRUE(waitFor([&] { return client.mustSignInAgain(); }, 20000)) << log.text();
        EXPECT_TRUE(client.isUserLoggedIn());
        EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::RootNode) == text(txt_pl_name_sign_in_again); }));
        EXPECT_TRUE(waitFor([&] { return branch.name(FakeBrowser::LockerNode) == lockerTotal; }, 20000))
            << branch.name(FakeBrowser::LockerNode);
        EXPECT_EQ(branch.asked(), std::vector<std::string>{kPlRenewalLostText});
        EXPECT_EQ(load(client, 0, "pulselocker://song/13"), "streamed");
        EXPECT_EQ(load(client, 1, "pulselocker://song/7"), kPlSignInAgainText);
        EXPECT_EQ(requests(),
                  tokenOffered ? std::vector<std::string>{"POST /v1/auth/token"} : std::vector<std::string>{});
        EXPECT_EQ(storedRefreshToken(), "");
    }
}

// User 1's session is kept only to sign in again (the service refused it after a lost renewal),
// its Locker's song on a deck, when user 2 signs in on the same computer: user 1's session ends for
// good. Its kept sign-in leaves the store, its song on the deck records no play any more and
// nothing of user 1 is sent with user 2's token; the lists are user 2's. After user 2 signs out,
// the next start is signed out: nothing of user 1 comes back, and nobody is asked to sign in.
TEST_F(SessionTest, ASignInAsAnotherUserEndsTheSessionKeptForTheUserBefore) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    storeSignedInUser();
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }, 20000));
    }
    sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
    {
        FakeBrowser branch;
        ZUPulselocker client(&branch, &branch.library_, kShortReconnect);
        ASSERT_TRUE(waitFor([&] { return client.mustSignInAgain(); }, 20000)) << log.text();
        EXPECT_EQ(load(client, 0, "pulselocker://song/13"), "streamed");
        client.sendPlayEvent(0, ZUPulselocker::kPlay, 0, -1);  // kept for user 1's own next sign-in
        ASSERT_TRUE(waitFor([&] { return storedEvents() == 1; }, 20000));

        signIn(client, 2);
        ASSERT_TRUE(client.isUserLoggedIn());
        EXPECT_FALSE(client.mustSignInAgain());
        EXPECT_FALSE(client.isOffline());
        ASSERT_NE(pl::CurrentUser::getInstance(), nullptr);
        EXPECT_EQ(pl::CurrentUser::getInstance()->getUserId(), 2);
        EXPECT_EQ(storedSignIns(), std::vector<std::string>{"2 true"}) << "user 1 is signed in no more";
        EXPECT_TRUE(synchronised(branch)) << "user 2's empty locker";
        EXPECT_EQ(branch.locker->getCount(), 0);
        // User 1's song still on the deck plays for nobody.
        client.sendPlayEvent(0, ZUPulselocker::kPause, 1000, -1);
        client.sendPlayEvent(0, ZUPulselocker::kEject, 1000, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(sim.control(HTTP_GET, "events").size(), 0u);
        EXPECT_EQ(storedEvents(), 1);
        client.logoutDeinit(true);
    }
    EXPECT_EQ(storedSignIns(), std::vector<std::string>{});
    sim.control(HTTP_DELETE, "log");
    FakeBrowser branch;
    ZUPulselocker client(&branch, &branch.library_);
    ASSERT_TRUE(
        waitFor([&] { return log.text().find("reloadUser: nobody is signed in") != std::string::npos; }, 20000));
    EXPECT_FALSE(client.isUserLoggedIn());
    EXPECT_FALSE(client.mustSignInAgain());
    EXPECT_EQ(branch.asked(), std::vector<std::string>{});
    EXPECT_EQ(load(client, 0, "pulselocker://song/13"), kPlSignedOutText);
    EXPECT_EQ(requests(), std::vector<std::string>{});
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The answers renewing the sign-in at the start, and at the tries after it, do not read (garbled,
// though whole): no refusal, so the user is not signed out for them; the stored sign-in is used
// offline until a try gets through.
TEST_F(SessionTest, OnlyTheServicesRefusalEndsTheStoredSignIn) {
    storeSignedInUser();
    sim.control(HTTP_POST, "fault", "kind=answer&count=3&path=/v1/auth/token&body=%7Boops");
    ZUPulselocker client(&browser, &browser.library_, kShortReconnect);
    ASSERT_TRUE(waitFor([&] { return countOf(log.text(), "reloadUser error 'ParseError") >= 1; }, 20000)) << log.text();
    EXPECT_TRUE(waitFor([&] { return client.isUserLoggedIn() && !client.isOffline(); }, 20000)) << log.text();
    EXPECT_EQ(log.text().find("signed out"), std::string::npos) << log.text();
    EXPECT_FALSE(storedRefreshToken().empty());
}

// Collects the messages shown to the user.
struct Messages : ZUDialogProvider {
    Messages() { setDialogProvider(this); }
    ~Messages() override { setDialogProvider(nullptr); }
    bool confirm(const ZUString&, const ZUString&) override { return true; }
    void message(const ZUString& text, const ZUString&) override { shown.push_back(text.toStdString()); }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return ZUString(); }
    std::vector<std::string> shown;
};

// A deck told that the service cannot be reached is told again once it answers: by a sign-in
// too, after a sign-out while it was gone ended the reconnects.
TEST_F(SessionTest, AServiceThatAnswersASignInAfterASignOutWhileItWasGoneAnswersAgain) {
    Messages messages;  // the sign-out that cannot reach the service says so
    storeSignedInUser();
    const std::string address = std::getenv("DRAVIK_SERVICE_URL");
    setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);  // nothing answers there
    ZUPulselocker client(&browser, &browser.library_, kShortReconnect);
    ASSERT_TRUE(waitFor([&] { return client.isOffline() && client.isUserLoggedIn(); }, 20000)) << log.text();
    client.logoutDeinit(true);
    ASSERT_FALSE(client.isUserLoggedIn());
    EXPECT_EQ(serviceAnswers, 0);
    setenv("DRAVIK_SERVICE_URL", address.c_str(), 1);
    signIn(client);
    ASSERT_TRUE(client.isUserLoggedIn());
    EXPECT_TRUE(waitFor([&] { return serviceAnswers == 1; }, 20000)) << log.text();
    // Once for each time it could not be reached.
    runMainUntil([] { return false; }, 1000);
    EXPECT_EQ(serviceAnswers, 1);
}

// What a load of a song on a deck ended with.
struct Loaded {
    std::mutex mutex;
    bool done = false, stream = false;
    std::string message;
    void load(ZUPulselocker& client, int songId) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = stream = false;
            message.clear();
        }
        client.loadSong(
            0, "pulselocker://song/" + std::to_string(songId),
            [this](std::istream* in, const std::string& said, bool) {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
                stream = in != nullptr;
                message = said;
                return true;
            },
            [](float) { return true; });
    }
    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

// The service goes while the user is signed in, and a reconnect fails; once it is back a song
// loads on the session the user had, without a new sign-in, before any reconnect has succeeded
// (they fail here). So too for a session restored from the store at an offline start.
TEST_F(SessionTest, ASongLoadedOnceTheServiceIsBackNeedsNoNewSignIn) {
    storeSignedInUser();
    const std::string service = std::getenv("DRAVIK_SERVICE_URL");
    for (const bool startedOffline : {false, true}) {
        SCOPED_TRACE(startedOffline ? "started offline" : "lost mid-session");
        FakeBrowser branch;
        if (startedOffline) setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);
        ZUPulselocker client(&branch, &branch.library_, kShortReconnect);
        ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn() && client.isOffline() == startedOffline; }, 20000))
            << log.text();
        Loaded song;
        if (!startedOffline) {
            setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);  // nothing answers there
            song.load(client, 7);
            ASSERT_TRUE(waitFor([&] { return song.finished(); }, 20000));
            EXPECT_EQ(song.message, "Pulselocker cannot be reached");
            ASSERT_TRUE(waitFor([&] { return client.isOffline(); }, 20000));
        }
        const size_t before = log.text().size();
        ASSERT_TRUE(waitFor([&] { return log.text().find("reloadUser error", before) != std::string::npos; }, 20000))
            << "a reconnect failed";
        // Back, but no reconnect gets through; a restored session, which never had an access
        // token, may still refresh.
        sim.control(HTTP_POST, "fault", "kind=status&status=503&path=/v1/my/profile&count=100000");
        if (!startedOffline) sim.control(HTTP_POST, "fault", "kind=status&status=503&path=/v1/auth/&count=100000");
        setenv("DRAVIK_SERVICE_URL", service.c_str(), 1);
        song.load(client, 7);
        ASSERT_TRUE(waitFor([&] { return song.finished(); }, 20000));
        EXPECT_TRUE(song.stream) << song.message;
        EXPECT_EQ(song.message, "");
        sim.control(HTTP_DELETE, "faults");
        EXPECT_TRUE(waitFor([&] { return !client.isOffline(); }, 20000));
    }
}

// A sign-out the service does not confirm leaves the refresh token valid there: it is kept
// to be revoked, the user is told, and the next start completes the sign-out.
TEST_F(SessionTest, ASignOutTheServiceDidNotConfirmIsCompletedOnTheNextStart) {
    Messages messages;
    std::string refresh;
    {
        ZUPulselocker client(&browser, &browser.library_);
        ASSERT_TRUE(
            waitFor([&] { return log.text().find("reloadUser: nobody is signed in") != std::string::npos; }, 20000));
        signIn(client);
        ASSERT_TRUE(client.isUserLoggedIn());
        refresh = storedRefreshToken();
        // Refused for as long as this client runs: its own retries must not complete the sign-out.
        sim.control(HTTP_POST, "fault", "kind=status&status=503&path=/v1/auth/revoke&count=1000");
        client.logoutDeinit(true);
        EXPECT_FALSE(client.isUserLoggedIn());
        ASSERT_TRUE(runMainUntil([&] { return !messages.shown.empty(); }));
        EXPECT_NE(messages.shown[0].find("could not be reached to complete the sign-out"), std::string::npos);
        pl::ref::sql::Database db(data.file("Pulselocker/user.db"));
        EXPECT_EQ(db.get<int>("SELECT count(*) FROM users WHERE authenticated = 'revoke';"), 1);
        EXPECT_EQ(storedRefreshToken(), "") << "nobody is signed in";
    }
    sim.control(HTTP_DELETE, "faults");
    sim.control(HTTP_DELETE, "log");
    {
        FakeBrowser fresh;
        ZUPulselocker client(&fresh, &fresh.library_);
        // The store is the client's while it runs: it is looked at afterwards.
        ASSERT_TRUE(waitFor([&] { return log.text().find("an earlier sign-out is now complete") != std::string::npos; },
                            20000));
        EXPECT_FALSE(client.isUserLoggedIn());
        const std::vector<std::string> sent = requests();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "POST /v1/auth/revoke"), sent.end());
    }
    EXPECT_EQ(storedUsers(), 0);
    EXPECT_EQ(messages.shown.size(), 1u);
    ZUCurl curl;
    ZUHttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    ASSERT_EQ(curl.Fetch(sim.base() + "/v1/auth/token", &form, HTTP_POST,
                         "grant_type=refresh_token&client_id=x&refresh_token=" + refresh, false),
              0);
    EXPECT_EQ(curl.HttpStatus(), 400) << "the token was revoked";
    EXPECT_EQ(log.text().find(refresh), std::string::npos);
}

TEST_F(SessionTest, ARevokedRefreshTokenLeavesTheUserSignedOut) {
    {
        ZUPulselocker client(&browser, &browser.library_);
        signIn(client);
        ASSERT_TRUE(client.isUserLoggedIn());
    }
    ZUCurl curl;
    ZUHttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    ASSERT_EQ(curl.Fetch(sim.base() + "/v1/auth/revoke", &form, HTTP_POST, "token=" + storedRefreshToken(), false), 0);

    FakeBrowser fresh;
    ZUPulselocker client(&fresh, &fresh.library_);
    ASSERT_TRUE(waitFor([&] { return log.text().find("reloadUser error 'ApiError") != std::string::npos; }, 20000));
    EXPECT_FALSE(client.isUserLoggedIn());
    EXPECT_EQ(fresh.name(FakeBrowser::RootNode), text(txt_pl_name_disconnected));
}

TEST_F(SessionTest, SigningInTwiceIsRefusedWithoutARequest) {
    ZUPulselocker client(&browser, &browser.library_);
    signIn(client);
    ASSERT_TRUE(client.isUserLoggedIn());
    ASSERT_TRUE(synchronised(browser));
    sim.control(HTTP_DELETE, "log");
    EXPECT_FALSE(client.tryToAuth());
    EXPECT_FALSE(client.loginInit(true));
    EXPECT_NE(log.text().find("error: user is already logged in"), std::string::npos);
    // The first sign-in's own synchronisation may still be asking; the refusals ask nothing of a sign-in.
    const std::vector<std::string> sent = requests();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) { return r.find(" /v1/auth/") != std::string::npos; }),
              0)
        << ::testing::PrintToString(sent);
}

TEST_F(SessionTest, AfterSignOutTheNextSignInMakesTheRootAgain) {
    ZUPulselocker client(&browser, &browser.library_);
    signIn(client);
    client.logoutDeinit(true);
    ASSERT_FALSE(client.hasRoot());
    signIn(client);
    EXPECT_TRUE(client.isUserLoggedIn());
    EXPECT_TRUE(client.hasRoot());
}

TEST_F(SessionTest, ABeginAnswerAfterTheWindowClosedIsDropped) {
    ZUPulselocker client(&browser, &browser.library_);
    FakeWindow window;
    client.setAux(&window);
    ASSERT_TRUE(client.tryToAuth());
    ASSERT_TRUE(waitFor([&] { return log.text().find("beginAuth OK") != std::string::npos; }, 20000));
    client.setAux(nullptr);
    runMainUntil([] { return true; });
    EXPECT_EQ(window.auth, nullptr);
}
}  // namespace
