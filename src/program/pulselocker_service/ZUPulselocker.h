#pragma once
// The one client of the streaming service: owns the library's root with the program's
// network, storage and task strategies, keeps whether a user is signed in, restores the
// stored sign-in at start, begins the web sign-in for the login window, signs out, shows
// the state in the service branch of the music browser, and searches the catalogue.
//
// Threads: made, signed out and deleted on the main thread. The library's callbacks
// (a restored or new sign-in, search results) run on its network thread; they reach the
// browser's tree only through its GUI queue, and the login window only on the main
// thread. The signed-in flag is atomic.

#include "base/common/ZUString.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "media/pulselocker/pl/Auth.h"
#include "media/pulselocker/pl/Cancel.h"
#include "media/pulselocker/pl/Content.h"
#include "media/pulselocker/pl/Media.h"
#include "media/pulselocker/pl/Object.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pl {
class Root;
}
namespace zu_pl {
class NetStrategy;
class StorageStrategy;
class TaskStrategy;
}  // namespace zu_pl
class ZUDatabase;
class ZUList;
class ZUPulselockerBrowser;

// The open login window, as the client reaches it.
class ZUPulselockerAuthWindow {
public:
    virtual ~ZUPulselockerAuthWindow() = default;
    // Main thread: the sign-in has begun; load its login page.
    virtual void doAuth(std::shared_ptr<pl::Auth> auth) = 0;
    // Main thread: the sign-in could not begin; tell the user why and what to do about it.
    virtual void authFailed(const std::string& message, const std::string& advice) {
        (void)message;
        (void)advice;
    }
};

// Hands a begun sign-in to a window; nothing for a null window.
void doAuth(std::shared_ptr<pl::Auth> auth, ZUPulselockerAuthWindow* window);

bool plGet_isProductionEnv();
// The application id (32 bytes) and public key (294 bytes) of the environment.
std::string plGet_appId();
std::string plGet_appKey();

class ZUPulselocker : public ZUDeckStreamingService {
public:
    static constexpr const char* kClientVersion = "3.8.0.0";
    // Every request names the program and this version.
    static constexpr const char* kUserAgentProduct = "dravik";

    static constexpr pl::Duration kReconnectInterval = std::chrono::seconds(15);
    // Restores the stored sign-in at once; the browser and the library its songs go into (not
    // owned) must outlive the client. reconnectInterval: how long an offline client waits
    // between tries to sign in (tests shorten it).
    ZUPulselocker(ZUPulselockerBrowser* browser, ZUDatabase* library,
                  pl::Duration reconnectInterval = defaultReconnectInterval());
    // The reconnect interval of clients made from now on: kReconnectInterval unless the
    // program's tests set a shorter one before the client is made.
    static pl::Duration defaultReconnectInterval();
    static void setDefaultReconnectInterval(pl::Duration interval);
    // Keeps the stored user: the next start signs it in again.
    ~ZUPulselocker() override;
    ZUPulselocker(const ZUPulselocker&) = delete;
    ZUPulselocker& operator=(const ZUPulselocker&) = delete;

    // Makes the root when there is none and, when asked, restores the stored sign-in.
    // False when a user is already signed in.
    bool loginInit(bool reloadUser);
    // Stops what the client runs, signs the user out when asked (the stored user and its
    // refresh token are deleted and the token revoked), and deletes the root.
    void logoutDeinit(bool logOut);
    // Main thread. The window (not owned) gets the begun sign-in; null when it closes, so
    // that a late answer is dropped.
    void setAux(ZUPulselockerAuthWindow* window);
    // Begins the web sign-in for the window set with setAux. False when signed in or no
    // root could be made.
    bool tryToAuth();
    bool isUserLoggedIn() const { return userLoggedIn.load(); }
    // Signed in with the stored sign-in while the service cannot be reached: what the store
    // keeps is shown and plays; the sign-in is tried again every reconnect interval.
    bool isOffline() const { return offline.load(); }
    // The service refused the sign-in after an answer that renewed it was lost (in this run or
    // an earlier one, which the stored sign-in keeps): offline as above, without reconnects (the
    // session is over), until the user signs in again; the songs the locker keeps on this
    // computer still play, and each start asks again.
    bool mustSignInAgain() const { return signInRefused.load(); }
    // Sets the flag and shows it in the browser. A sign-in of another user than the one whose
    // session the client held (kept offline for its songs, or to sign in again) ends that session
    // first, as a sign-out does: its work, its lists, its songs on the decks and its kept sign-in.
    void setUserLoggedIn(bool signedIn);
    bool hasRoot() const { return root != nullptr; }

    // Main thread: empties the search list and fills it later with the first 100 songs;
    // the search line shows how many of how many were found.
    void search(const ZUString& text);
    // Appends the next 100 songs of the current search, when it found more and no page is
    // on its way. Any thread.
    void searchMore();
    // Mirrors the user's playlists under the playlists line; a newer run supersedes an
    // older one, whose late playlists add nothing.
    void updatePlaylists();
    // Fills the locker list from the service (else the store), downloads what the store
    // lists but this computer does not keep, then synchronises every lockerSyncInterval.
    void updateLocker();
    // Replaces the locker list's rows by these songs, keeping the cursor row where it can.
    void updateLockerList(const std::vector<pl::SongPartial>& songs);
    // Starts adding the service tracks with these paths to the locker (offline) or removing
    // them. False when nobody is signed in or the locker is not known yet.
    bool setOfflineStatusForTracks(const std::vector<ZUString>& paths, bool offline);
    std::shared_ptr<pl::Locker> getLocker();

    static constexpr pl::Duration kLockerSyncInterval = std::chrono::seconds(120);
    // Before the locker is synchronised (tests shorten it).
    void setLockerSyncInterval(pl::Duration interval) { lockerSyncInterval = interval; }

    // The deck hook. The deck's slot (its media, cancel handle and load number) changes
    // under the slot's mutex; callbacks of a cancelled or superseded load change nothing.
    void loadSong(int deck, const std::string& url, std::function<bool(std::istream*, const std::string&, bool)> done,
                  std::function<bool(float)> progress) override;
    void sendPlayEvent(int deck, int type, int positionMs, int toMs) override;
    void cancelAndDestroySong(int deck) override;

    static constexpr int kDecks = 3;

    // A service that cannot answer now (no connection, no address, a server failure),
    // as opposed to one that refused.
    static bool isUnreachable(const pl::Error& e);
    // Of those, a service that gave no answer at all (no connection, or the client offline).
    static bool isNotReached(const pl::Error& e);

private:
    using DoneCallback = std::function<bool(std::istream*, const std::string&, bool)>;
    using ProgressCallback = std::function<bool(float)>;
    struct DeckSlot {
        std::mutex mutex;
        std::shared_ptr<pl::SongMedia> media;
        std::shared_ptr<pl::Cancel> cancel;
        unsigned load = 0;  // counts every load and cancel: a callback of an older one is stale
    };

    // Why a run did not get all it asked for: the first reason noted.
    class RunFailure {
    public:
        void note(const std::string& reason) {
            std::lock_guard<std::mutex> lock(mutex);
            if (first.empty()) first = reason;
        }
        std::string why() {
            std::lock_guard<std::mutex> lock(mutex);
            return first;
        }

    private:
        std::mutex mutex;
        std::string first;
    };
    // The playlists of one run, kept until the ones ranked above them have arrived.
    struct PlaylistArrivals {
        PlaylistArrivals(size_t count, std::shared_ptr<RunFailure> failure)
            : playlists(count), settled(count, false), failure(std::move(failure)) {}
        std::mutex mutex;
        std::vector<std::optional<pl::Playlist>> playlists;
        std::vector<bool> settled;  // arrived, or failed both ways
        size_t next = 0;            // the first whose line is not made yet
        std::shared_ptr<RunFailure> failure;
    };
    void settlePlaylist(unsigned generation, PlaylistArrivals& arrivals, size_t index,
                        std::optional<pl::Playlist> playlist);
    // The playlists line says why, when the run noted a failure.
    void sayPlaylistsFailure(unsigned generation, RunFailure& failure);

    void renameNode(int node, int textId);
    void renameNode(int node, const ZUString& name);
    void clearListAt(int node);
    // Renames the node while the run of this generation is still the current one: checked
    // and posted under lockerMutex, which sign-out takes to end the runs, so nothing of an
    // ended run is shown after the sign-out's own texts.
    void renameForRun(const std::atomic<unsigned>& current, unsigned generation, int node, const ZUString& name);
    void requestSearchPage(unsigned generation, long long offset);
    void songStep(int deck, unsigned load, const pl::SongPartial& song, DoneCallback done, ProgressCallback progress);
    void startLockerChecks(unsigned generation, const std::shared_ptr<pl::Locker>& current);
    void keepOrCancel(unsigned generation, const std::shared_ptr<pl::SyncCancel>& token,
                      std::shared_ptr<pl::SyncCancel>& slot);
    bool periodicLockerRun(unsigned generation);
    void processOfflineSong(const std::string& path, const pl::SongPartial& song, bool offline,
                            const std::shared_ptr<pl::Locker>& current);
    void cancelAllWork();
    // The user the library has signed in, 0 for none.
    long long currentUserId();
    // The session of that user (not the signed-in one) ends: see setUserLoggedIn.
    void endSessionOf(long long userId);
    // What the browser shows of a session (the search and its list, the locker's list) goes.
    void clearSessionLists();
    // Ends the locker, playlist and reconnect runs; the decks' songs stay.
    void stopPeriodicWork();
    // The service answered and refused the stored sign-in (not: could not answer).
    static bool isRefused(const pl::Error& e);
    // Signs out as a refused session must: periodic work stopped, the stored sign-in
    // forgotten (not revoked: the service already ended it). After a lost renewal the
    // session stays offline instead (mustSignInAgain) and the user is asked once to sign in.
    void endRefusedSession();
    // That offline session, also at a start (the store's lists shown); false when the store
    // keeps no such user.
    bool keepOfflineAfterLostRenewal();
    // The song's offline copy is on this computer.
    bool hasOfflineCopy(long long songId);
    void startOffline();
    // Completes earlier sign-outs the service did not confirm, trying again every reconnect
    // interval while it cannot be reached.
    void retryRevokes();
    // A request of a signed-in session found the service gone: offline, as at a start
    // without it, until a reconnect signs in again. Any thread.
    void serviceLost();
    // A download the service answered with a failure tells the user once why songs could not
    // be stored offline (a stored song ends the once); one that reached no service makes the
    // client offline.
    void downloadFailed(const pl::Error& e);
    // The locker line shows the changed locker's count, while that locker is the current one.
    void showLockerCount(const std::shared_ptr<pl::Locker>& changed);
    void scheduleReconnect(unsigned generation);
    void reconnect(unsigned generation);
    // The service answers again: a search that failed for want of it no longer says so.
    void clearSearchFailure();
    // Any thread. What the service's answers clear: a request found no service, the client
    // went offline or a deck was told it cannot be reached; the next answer of any request
    // (a reconnect's, a sign-in's after a sign-out) tells the program once.
    void serviceUnanswered() { unanswered = true; }
    void serviceAnswers();

    std::unique_ptr<pl::Root> root;
    std::unique_ptr<zu_pl::NetStrategy> netStrategy;
    std::unique_ptr<zu_pl::StorageStrategy> storageStrategy;
    std::unique_ptr<zu_pl::TaskStrategy> taskStrategy;
    // The login window, read and written on the main thread only. Shared with tasks the
    // begin callback posts there, so they see a window that closed, or a client that went.
    std::shared_ptr<ZUPulselockerAuthWindow*> aux;
    std::atomic<bool> userLoggedIn{false};
    std::atomic<bool> offline{false};
    std::atomic<bool> signInRefused{false};
    std::atomic<bool> unanswered{false};
    std::atomic<bool> closing{false};  // logoutDeinit runs: its dropped requests lose nothing
    std::atomic<bool> downloadFailureShown{false};
    // The user whose session the client holds (signed in, offline or asked to sign in again).
    std::atomic<long long> sessionUser{0};
    std::atomic<unsigned> reconnectGeneration{0};  // sign-out and deletion end the tries
    const pl::Duration reconnectInterval;
    ZUPulselockerBrowser* browser;
    ZUDatabase* const library;
    // Each search counts up; results of an earlier one are dropped when they arrive.
    std::atomic<unsigned> searchGeneration{0};
    std::mutex searchMutex;  // the rows and the fields of the current search
    std::string searchText;
    long long searchShown = 0;
    long long searchTotal = 0;
    bool searchFetching = false;
    bool searchCurrent = false;  // searchText's first page is on its way or has arrived
    bool searchFailed = false;   // the search line names why the last search failed
    // The songs the current search has shown, so that loading one asks only for its media.
    std::unordered_map<long long, pl::SongPartial> searchedSongs;
    static constexpr size_t kMaxSearchedSongs = 10000;
    std::optional<pl::SongPartial> searchedSong(long long songId);
    // Shared with the tasks a playlist run posts to the browser's queue, which may outlive
    // the client.
    std::shared_ptr<std::atomic<unsigned>> playlistGeneration = std::make_shared<std::atomic<unsigned>>(0);
    // Each locker start counts up: checks and periodic runs of an earlier one stop.
    std::atomic<unsigned> lockerGeneration{0};
    std::mutex lockerMutex;  // locker, the two tokens and the changes of both generations
    std::shared_ptr<pl::Locker> locker;
    std::shared_ptr<pl::SyncCancel> lockerCheckCancel;
    std::shared_ptr<pl::SyncCancel> lockerSyncCancel;
    std::atomic<pl::Duration> lockerSyncInterval{kLockerSyncInterval};
    std::array<DeckSlot, kDecks> decks;
};

// What the user is told when the service cannot answer or nobody is signed in: a deck's title
// line, a greyed command's reason (in parentheses there) and a message say it alike.
inline constexpr const char* kPlUnreachableText = "Pulselocker cannot be reached";
inline constexpr const char* kPlSignedOutText = "Please login to Pulselocker first";
inline constexpr const char* kPlNotAnsweringText = "Pulselocker is not answering";
inline constexpr const char* kPlSignInAgainText = "Please sign in to Pulselocker again";
// Why the user is asked to sign in again when the service refused a sign-in whose renewal
// answer was lost.
inline constexpr const char* kPlRenewalLostText =
    "Pulselocker has ended the sign-in on this computer: the answer that renewed it was lost on "
    "the way. The Locker's songs saved on this computer keep playing.";
// The question of "Sign in or out" once the service ended the session: Yes signs out, No signs in.
inline constexpr const char* kPlSignOutOrInText =
    "Pulselocker has ended the sign-in on this computer.\n\nSign out of Pulselocker? Choose No to sign in "
    "again.";
// Whether a text shown for a failure says that the service could not be reached.
inline bool plSaysUnreachable(const std::string& text) {
    return text == kPlUnreachableText || text == kPlNotAnsweringText;
}
// Whether it asks the user to sign in, which a sign-in makes untrue.
inline bool plSaysSignIn(const std::string& text) {
    return text == kPlSignedOutText || text == kPlSignInAgainText;
}

// A short text for the user about what went wrong (a deck's title line, the login window);
// the error's full text belongs in the log.
std::string plReadableError(const pl::Error& error);
// What the user can do about that error, for a window that has room to say it.
std::string plErrorAdvice(const pl::Error& error);

// The song id of a service track address ("pulselocker://song/" and a decimal id), -1 for
// anything else.
long long plSongIdFromPath(const std::string& path);

// Makes sure the song is a track of library (its path the song's address) and appends a
// row for it to the list when one is given. Any thread.
bool addPLSongToList(ZUDatabase* library, const pl::SongPartial& song, ZUList* list, bool offline);
// The same for a song of the locker with its offline status (stored, or not on this computer);
// kOfflineLocalFile for a song not known to be in the locker, which keeps the status it has.
bool addPLSongToListAs(ZUDatabase* library, const pl::SongPartial& song, ZUList* list, int lockerStatus);
