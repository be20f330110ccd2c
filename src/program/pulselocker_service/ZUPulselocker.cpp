#include "program/pulselocker_service/ZUPulselocker.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURemoteAddress.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUList.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/api/HostManager.h"
#include "media/pulselocker/zu_pl/NetStrategy.h"
#include "media/pulselocker/zu_pl/PulselockerCredentials.h"
#include "media/pulselocker/zu_pl/StorageStrategy.h"
#include "media/pulselocker/zu_pl/TaskStrategy.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
// Sign-out waits this long for the service to confirm the revoked refresh token.
constexpr auto kRevokeWait = std::chrono::seconds(3);
enum { kRevokeWaiting, kRevokeDone, kRevokeFailed };

std::string bytes(const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Opens the store. A damaged file is moved aside (kept) and a new store takes over what can
// still be read of it; the user is told. Raises the store's errors when none can be opened.
std::unique_ptr<zu_pl::StorageStrategy> openStore(const std::string& folder) {
    std::vector<pl::ref::DamagedStoreFile> damaged;
    try {
        auto store = std::make_unique<zu_pl::StorageStrategy>(folder);
        if (store->_userStoreReadsWhole()) return store;
        store.reset();
        damaged = pl::ref::setAsideDamagedStoreFiles(folder, false);
    } catch (const pl::Error& e) {
        ZULOG("error: cannot open the Pulselocker store '%s'", e.toString().c_str());
        damaged = pl::ref::setAsideDamagedStoreFiles(folder, true);
        if (damaged.empty()) throw;
    }
    auto store = std::make_unique<zu_pl::StorageStrategy>(folder);
    long long kept = 0;
    std::string moved;
    for (const pl::ref::DamagedStoreFile& file : damaged) {
        kept += store->_salvage(file);
        moved += (moved.empty() ? "" : ", ") + file.movedTo;
    }
    if (damaged.empty()) return store;
    ZULOG("the Pulselocker store was damaged: moved aside to '%s', %lld records kept", moved.c_str(), kept);
    const std::string text = "The Pulselocker store on this computer was damaged. It was moved aside (" + moved +
                             ") and a new store was started with the " + std::to_string(kept) +
                             " records that could still be read.";
    runOnStreamingMainThread([text] { showMessageDialog(ZUString(text.c_str()), ZUString("Message")); });
    return store;
}
}  // namespace

bool plGet_isProductionEnv() {
    return !streamingRunFromIDE();
}

std::string plGet_appId() {
    return plGet_isProductionEnv() ? bytes(plAppId_binary__production, sizeof plAppId_binary__production)
                                   : bytes(plAppId_binary__integration, sizeof plAppId_binary__integration);
}

std::string plGet_appKey() {
    return plGet_isProductionEnv() ? bytes(plPublicKey_binary__production, sizeof plPublicKey_binary__production)
                                   : bytes(plPublicKey_binary__integration, sizeof plPublicKey_binary__integration);
}

void doAuth(std::shared_ptr<pl::Auth> auth, ZUPulselockerAuthWindow* window) {
    if (window) window->doAuth(std::move(auth));
}

namespace {
std::atomic<pl::Duration>& reconnectIntervalOfNewClients() {
    static std::atomic<pl::Duration> interval{ZUPulselocker::kReconnectInterval};
    return interval;
}
}  // namespace

pl::Duration ZUPulselocker::defaultReconnectInterval() {
    return reconnectIntervalOfNewClients().load();
}

void ZUPulselocker::setDefaultReconnectInterval(pl::Duration interval) {
    reconnectIntervalOfNewClients() = interval;
}

ZUPulselocker::ZUPulselocker(ZUPulselockerBrowser* browser, ZUDatabase* library, pl::Duration reconnectInterval)
    : aux(std::make_shared<ZUPulselockerAuthWindow*>(nullptr)),
      reconnectInterval(reconnectInterval),
      browser(browser),
      library(library) {
    loginInit(true);
}

ZUPulselocker::~ZUPulselocker() {
    logoutDeinit(false);
    // A begin answer still on its way to the main thread finds no window.
    *aux = nullptr;
}

bool ZUPulselocker::loginInit(bool reloadUser) {
    if (userLoggedIn && !signInRefused) {
        ZULOG("error: user is already logged in");
        return false;
    }
    if (!root) {
        ZUString folder = streamingDataFolder();
        if (folder.toStdString().empty()) {
            ZULOG("error: no data folder for the Pulselocker store");
            return true;
        }
        root = std::make_unique<pl::Root>(plGet_appId(), plGet_appKey(), kClientVersion);
        try {
            storageStrategy = openStore(folder.toStdString());
        } catch (const pl::Error& e) {
            ZULOG("error: cannot open the Pulselocker store '%s'", e.toString().c_str());
            root.reset();
            return true;
        }
        netStrategy = std::make_unique<zu_pl::NetStrategy>();
        netStrategy->addHeader("User-Agent", std::string(kUserAgentProduct) + "/" + kClientVersion);
        taskStrategy = std::make_unique<zu_pl::TaskStrategy>();
        if (plGet_isProductionEnv()) {
            pl::api::HostManager::setEnvironment(pl::api::HostManager::Production);
        } else {
            pl::api::HostManager::setEnvironment(pl::api::HostManager::Integration);
            ZULOG("* * * using Pulselocker Integration Environment * * *");
        }
        // Covers of a simulated service on loopback are its own loopback addresses.
        setTrustedLoopbackOrigin(pl::api::HostManager::loopbackServiceOrigin());
        root->setNetworkStrategy(netStrategy.get());
        root->setStorageStrategy(storageStrategy.get());
        root->setTaskStrategy(taskStrategy.get());
        root->init();
        root->client().setReachability([this](bool reached) {
            if (reached) {
                serviceAnswers();
                return;
            }
            serviceUnanswered();
            serviceLost();
        });
        // Sign-outs that could not reach the service earlier are completed now.
        retryRevokes();
        root->messageCenter().setCommandCallback([](const pl::Message& message) {
            static const char* const texts[] = {" * * * command StopPlaying * * * ", " * * * command LogOut * * * ",
                                                " * * * command Other * * * "};
            int command = message.getCommand();
            if (command >= 0 && command < 3) ZULOG("%s", texts[command]);
        });
        root->messageCenter().setLogCallback([](const pl::Message& message) {
            std::fprintf(stdout, "%s\n", message.getText().c_str());
            std::fflush(stdout);
        });
    }
    if (reloadUser) {
        ZULOG("ZUPulseLocker trying to reloadUser");
        root->reloadUser(
            [this] {
                ZULOG("reloadUser OK");
                setUserLoggedIn(true);
            },
            [this](const pl::Error& e) {
                // Nobody signed in yet is how every first start begins, not a failure.
                if (e.typeName() == "NotFoundError")
                    ZULOG("reloadUser: nobody is signed in");
                else
                    ZULOG("reloadUser error '%s'", e.toString().c_str());
                // Only the service's refusal ends the stored sign-in; any other failure (no
                // answer, an answer lost or cut on the way) leaves it to be tried again.
                if (isRefused(e))
                    endRefusedSession();
                else if (e.typeName() != "NotFoundError")
                    startOffline();
            });
    }
    return true;
}

bool ZUPulselocker::isUnreachable(const pl::Error& e) {
    if (isNotReached(e)) return true;
    switch (e.classCode()) {
        case 0x0F510000:  // ApiError: the service is there but cannot serve now
            return e.code() >= 500 || e.code() == 429;
        case 0x0F500000:  // RequestError 1: no service address
            return e.code() == 1;
        default:
            return false;
    }
}

bool ZUPulselocker::isNotReached(const pl::Error& e) {
    switch (e.classCode()) {
        case 0x0F400000:  // NetError
        case 0x0F410000:  // OfflineError
            return true;
        default:
            return false;
    }
}

void ZUPulselocker::startOffline() {
    const unsigned generation = reconnectGeneration;
    try {
        root->restoreStoredUser();
    } catch (const pl::Error& e) {
        ZULOG("reloadUser offline error '%s'", e.toString().c_str());
        return;
    }
    ZULOG("the service cannot be reached: the stored sign-in is used offline");
    serviceUnanswered();
    offline = true;
    setUserLoggedIn(true);
    scheduleReconnect(generation);
}

void ZUPulselocker::retryRevokes() {
    if (!root) return;
    root->retryPendingRevokes([this] {
        if (taskStrategy) taskStrategy->setTimeout([this] { retryRevokes(); }, reconnectInterval);
    });
}

void ZUPulselocker::serviceLost() {
    if (!userLoggedIn || closing || offline.exchange(true)) return;
    serviceUnanswered();
    ZULOG("the service cannot be reached: offline until it answers again");
    if (browser) browser->sessionChanged(true, true);
    renameNode(ZUPulselockerBrowser::RootNode, txt_pl_name_offline);
    scheduleReconnect(reconnectGeneration);
}

void ZUPulselocker::scheduleReconnect(unsigned generation) {
    if (generation != reconnectGeneration || !taskStrategy) return;
    taskStrategy->setTimeout([this, generation] { reconnect(generation); }, reconnectInterval);
}

void ZUPulselocker::reconnect(unsigned generation) {
    if (generation != reconnectGeneration || !offline || !root) return;
    ZULOG("ZUPulseLocker trying to reloadUser again");
    root->reloadUser(
        [this, generation] {
            if (generation != reconnectGeneration) return;
            ZULOG("reloadUser OK");
            offline = false;
            clearSearchFailure();
            serviceAnswers();
            setUserLoggedIn(true);
        },
        [this, generation](const pl::Error& e) {
            ZULOG("reloadUser error '%s'", e.toString().c_str());
            if (generation != reconnectGeneration || !offline) return;
            if (isRefused(e)) {
                endRefusedSession();
                return;
            }
            if (e.typeName() == "NotFoundError") {
                // The store keeps no sign-in to try again with.
                offline = false;
                setUserLoggedIn(false);
                return;
            }
            // Not the service's refusal (no answer, or one lost or cut on the way): the user is
            // not signed out for it; the next try may get through.
            scheduleReconnect(generation);
        });
}

void ZUPulselocker::serviceAnswers() {
    if (unanswered.exchange(false)) streamingServiceAnswered();
}

void ZUPulselocker::clearSearchFailure() {
    std::lock_guard<std::mutex> lock(searchMutex);
    if (!searchFailed) return;
    searchFailed = false;
    renameNode(ZUPulselockerBrowser::SearchNode, txt_pl_search);
}

bool ZUPulselocker::isRefused(const pl::Error& e) {
    // The token route answers a refused refresh token with a client error.
    return e.classCode() == 0x0F510000 && e.code() >= 400 && e.code() < 500 && e.code() != 429;
}

void ZUPulselocker::endRefusedSession() {
    // The service replaced the refresh token in an answer that never arrived (in this run, or
    // in one closed before the service answered again): the user did nothing to lose the
    // session, and loses no song kept on this computer either.
    if (root && root->client().takeUnansweredRefresh() && keepOfflineAfterLostRenewal()) return;
    // As a sign-out: nothing periodic goes on asking in the user's name.
    stopPeriodicWork();
    if (root) root->forgetRefusedUser();
    offline = false;
    if (userLoggedIn) setUserLoggedIn(false);
    ZULOG("the service refused the stored sign-in: signed out");
}

bool ZUPulselocker::keepOfflineAfterLostRenewal() {
    stopPeriodicWork();
    const bool atStart = !userLoggedIn;
    if (atStart) {
        // Refused as the program started: the stored user becomes current without the service.
        try {
            root->restoreStoredUser();
        } catch (const pl::Error& e) {
            ZULOG("reloadUser offline error '%s'", e.toString().c_str());
            return false;
        }
    }
    root->forgetRefusedUser(true);
    offline = true;
    signInRefused = true;
    userLoggedIn = true;
    sessionUser = currentUserId();
    ZULOG("the service refused the sign-in after a renewal's answer was lost: offline until the user signs in");
    if (browser) browser->sessionChanged(true, true);
    renameNode(ZUPulselockerBrowser::RootNode, txt_pl_name_sign_in_again);
    // What the store keeps is shown: the Locker's songs on this computer play.
    if (atStart) {
        updatePlaylists();
        updateLocker();
    }
    if (browser) browser->askToSignInAgain(kPlRenewalLostText);
    return true;
}

bool ZUPulselocker::hasOfflineCopy(long long songId) {
    std::shared_ptr<pl::CurrentUser> user = root ? root->currentUser() : nullptr;
    if (!user || !storageStrategy) return false;
    try {
        return storageStrategy->_streamExists(pl::MediaManager::streamName(user->getUserId(), songId),
                                              pl::StorageStrategy::Permanent);
    } catch (const pl::Error&) {
        return false;
    }
}

long long ZUPulselocker::currentUserId() {
    std::shared_ptr<pl::CurrentUser> user = root ? root->currentUser() : nullptr;
    return user ? user->getUserId() : 0;
}

void ZUPulselocker::endSessionOf(long long userId) {
    ZULOG("a sign-in as another user ends the session of user %lld", userId);
    // Its locker, its synchronisations and its reconnects stop; what the branch showed of it goes.
    stopPeriodicWork();
    clearSessionLists();
    // Its songs on the decks were played under its sign-in: closed as a sign-out closes them (the
    // deck's close drops the song), on the main thread, where decks are loaded.
    runOnStreamingMainThread([] { closeStreamingDecks(); });
    // A token it kept is revoked (the library kept it for that).
    retryRevokes();
}

void ZUPulselocker::cancelAllWork() {
    stopPeriodicWork();
    for (int deck = 0; deck < kDecks; ++deck)
        cancelAndDestroySong(deck);
}

void ZUPulselocker::stopPeriodicWork() {
    std::shared_ptr<pl::SyncCancel> sync, check;
    {
        std::lock_guard<std::mutex> lock(lockerMutex);
        sync.swap(lockerSyncCancel);
        check.swap(lockerCheckCancel);
        locker.reset();
        ++lockerGeneration;
        ++*playlistGeneration;
        ++reconnectGeneration;
    }
    if (sync) sync->cancel();
    if (check) check->cancel();
}

void ZUPulselocker::logoutDeinit(bool logOut) {
    closing = true;
    closeStreamingDecks();
    // The ejects of the decks just closed go out before the sign-out drops the session.
    if (root && userLoggedIn) {
        const auto until = std::chrono::steady_clock::now() + kRevokeWait;
        while (root->playEventsPending() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancelAllWork();
    bool revokeKept = false;
    if (userLoggedIn && logOut && root) {
        setUserLoggedIn(false);
        // The revocation must leave before the network strategy goes, which drops what
        // is still queued.
        auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto answer = std::make_shared<int>(kRevokeWaiting);
        pl::CurrentUser::logOut([state, answer](bool revoked) {
            std::lock_guard<std::mutex> lock(state->first);
            *answer = revoked ? kRevokeDone : kRevokeFailed;
            state->second.notify_all();
        });
        std::unique_lock<std::mutex> lock(state->first);
        state->second.wait_for(lock, kRevokeWait, [&] { return *answer != kRevokeWaiting; });
        if (*answer != kRevokeDone) {
            // The token stays valid at the service until it is revoked.
            ZULOG("error: the service did not confirm the sign-out");
            revokeKept = root->hasPendingRevokes();
            const char* text = revokeKept ? "Pulselocker could not be reached to complete the sign-out. It will be "
                                            "completed the next time Pulselocker can be reached."
                                          : "Pulselocker could not be reached to complete the sign-out, and it "
                                            "could not be kept to complete later: the sign-in stays valid at "
                                            "Pulselocker until it expires.";
            runOnStreamingMainThread([text] { showMessageDialog(ZUString(text), ZUString("Message")); });
        }
    }
    // Every thread that runs the library's callbacks ends before any member they read
    // goes: a callback may still be reading taskStrategy or root.
    if (taskStrategy) taskStrategy->stop();
    if (netStrategy) netStrategy->stop();
    taskStrategy.reset();
    netStrategy.reset();
    if (storageStrategy) {
        // Streamed songs are kept only while the program runs; the locker's stay.
        try {
            storageStrategy->_removeTemporaryStreams();
        } catch (const pl::Error& e) {
            ZULOG("error: the streamed songs could not be removed '%s'", e.toString().c_str());
        }
    }
    storageStrategy.reset();
    root.reset();
    // A restore that finished while the strategies were stopping is undone by the sign-out.
    if (logOut && userLoggedIn) setUserLoggedIn(false);
    closing = false;
    // A client stays to send the kept sign-out once the service answers again.
    if (revokeKept) loginInit(false);
}

void ZUPulselocker::setAux(ZUPulselockerAuthWindow* window) {
    *aux = window;
}

bool ZUPulselocker::tryToAuth() {
    if (userLoggedIn && !signInRefused) {
        ZULOG("error: user is already logged in");
        return false;
    }
    loginInit(false);
    std::shared_ptr<ZUPulselockerAuthWindow*> window = aux;
    if (!root || pl::Root::getRoot() != root.get()) {
        ZULOG("error: root not created");
        if (*window) (*window)->authFailed("The Pulselocker client could not start", "The log says why.");
        return false;
    }
    ZULOG("tryToAuth start");
    pl::Auth::begin(
        [window](const std::shared_ptr<pl::Auth>& auth) {
            ZULOG("beginAuth OK");
            // The window is read on the main thread, where it is set and cleared.
            runOnStreamingMainThread([window, auth] { doAuth(auth, *window); });
        },
        [window](const pl::Error& e) {
            ZULOG("beginAuth error '%s'", e.toString().c_str());
            std::string message = plReadableError(e), advice = plErrorAdvice(e);
            runOnStreamingMainThread([window, message, advice] {
                if (*window) (*window)->authFailed(message, advice);
            });
        });
    return true;
}

void ZUPulselocker::renameNode(int node, int textId) {
    renameNode(node, getTextName(textId));
}

void ZUPulselocker::renameNode(int node, const ZUString& name) {
    if (!browser) return;
    ZUPulselockerBrowser* view = browser;
    int id = view->nodeId(static_cast<ZUPulselockerBrowser::Node>(node));
    view->post([view, id, name] { view->renameNode(id, name, true); });
}

void ZUPulselocker::renameForRun(const std::atomic<unsigned>& current, unsigned generation, int node,
                                 const ZUString& name) {
    std::lock_guard<std::mutex> lock(lockerMutex);
    if (generation == current) renameNode(node, name);
}

void ZUPulselocker::clearListAt(int node) {
    if (!browser) return;
    ZUPulselockerBrowser* view = browser;
    int id = view->nodeId(static_cast<ZUPulselockerBrowser::Node>(node));
    view->post([view, id] {
        if (ZUList* list = view->getList(id)) list->clear();
    });
}

void ZUPulselocker::setUserLoggedIn(bool signedIn) {
    if (signedIn) {
        const long long now = currentUserId();
        const long long before = sessionUser.exchange(now);
        if (before != 0 && now != 0 && before != now) endSessionOf(before);
    } else {
        sessionUser = 0;
    }
    // Signed in or out after the service ended the session: a session of its own, online.
    if (signInRefused.exchange(false)) offline = false;
    userLoggedIn = signedIn;
    if (browser) browser->sessionChanged(signedIn, signedIn && offline);
    if (signedIn) {
        const bool unreachable = offline;
        renameNode(ZUPulselockerBrowser::RootNode, unreachable ? txt_pl_name_offline : txt_pl_name_connected);
        updatePlaylists();
        updateLocker();
        // Plays recorded while the service could not be reached go out now.
        if (!unreachable && root) root->sendPlayEvents();
        // A sign-in is the service's answer too.
        if (!unreachable) {
            serviceAnswers();
            streamingSignedIn();
        }
        return;
    }
    offline = false;
    renameNode(ZUPulselockerBrowser::RootNode, txt_pl_name_disconnected);
    renameNode(ZUPulselockerBrowser::LockerNode, txt_pl_locker);
    if (browser) {
        ZUPulselockerBrowser* view = browser;
        int playlists = view->nodeId(ZUPulselockerBrowser::PlaylistsNode);
        view->post([view, playlists] { view->deleteAllChildren(playlists); });
    }
    renameNode(ZUPulselockerBrowser::PlaylistsNode, txt_pl_playlists);
    clearSessionLists();
}

void ZUPulselocker::clearSessionLists() {
    {
        // A search on its way adds nothing after this.
        std::lock_guard<std::mutex> lock(searchMutex);
        ++searchGeneration;
        searchShown = searchTotal = 0;
        searchFetching = false;
        searchCurrent = false;
        searchFailed = false;
        searchedSongs.clear();
        renameNode(ZUPulselockerBrowser::SearchNode, txt_pl_search);
    }
    clearListAt(ZUPulselockerBrowser::LockerNode);
    clearListAt(ZUPulselockerBrowser::SearchNode);
}
