#pragma once
// The streaming client library's root: made from the application id, its public key and
// the client version, given the program's network, storage and task strategies (not
// owned; they outlive the root), and initialised. From then on it is the library's one
// root: the request pipeline, the signed-in session and the message centre live here.

#include "media/pulselocker/pl/Content.h"
#include "media/pulselocker/pl/CurrentUser.h"
#include "media/pulselocker/pl/Media.h"
#include "media/pulselocker/pl/MessageCenter.h"
#include "media/pulselocker/pl/NetworkStrategy.h"
#include "media/pulselocker/pl/Object.h"
#include "media/pulselocker/pl/StorageStrategy.h"
#include "media/pulselocker/pl/TaskStrategy.h"
#include "media/pulselocker/pl/api/Client.h"
#include "media/pulselocker/pl/api/Query.h"
#include "media/pulselocker/pl/api/Session.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pl {
class Root {
public:
    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const Error&)>;
    template <typename Partial>
    using PageCallback = std::function<void(const std::vector<Partial>&)>;

    Root(std::string appId, std::string publicKey, std::string version);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    void setNetworkStrategy(NetworkStrategy* strategy) { network_ = strategy; }
    void setStorageStrategy(StorageStrategy* strategy) { storage_ = strategy; }
    void setTaskStrategy(TaskStrategy* strategy) { tasks_ = strategy; }
    // Raises pl::Error when a strategy is missing; makes this the library's root.
    void init();
    // The initialised root, or null (none made yet, or deleted).
    static Root* getRoot();

    NetworkStrategy& network() { return *network_; }
    StorageStrategy& storage() { return *storage_; }
    TaskStrategy& tasks() { return *tasks_; }
    api::Client& client() { return *client_; }
    api::Session& session() { return session_; }
    MessageCenter& messageCenter() { return messages_; }

    // Signs in again the user the store keeps as signed in (its refresh token is
    // exchanged for new tokens, its profile read); a renewal whose answer an earlier run lost is
    // known to the client again (api::Client::takeUnansweredRefresh). Without one, or when the service
    // refuses the token, onError and nobody is signed in. A try that fails leaves the session
    // as it was (a session of the stored user keeps its tokens). Callbacks on the network thread
    // (an error found before sending, on the caller's).
    void reloadUser(SuccessCallback onSuccess, ErrorCallback onError);
    // Makes the user the store keeps as signed in current without asking the service, so
    // that what the store keeps (the locker and its offline files, the playlists) stays
    // usable while the service cannot be reached. Its first request that reaches the service
    // refreshes the tokens. Raises the store's errors (NotFoundError without such a user).
    void restoreStoredUser();
    // From a token answer of the service: keeps the tokens, reads the profile and makes
    // the user current.
    void signInWithTokens(const JSONNode& tokens, SuccessCallback onSuccess, ErrorCallback onError);
    // Makes the user of this profile current and keeps it, signed in with the current
    // refresh token, in the store. Raises the store's and the JSON errors.
    void buildCurrentUser(const JSONNode& profile);
    std::shared_ptr<CurrentUser> currentUser();
    // See CurrentUser::logOut.
    void logOut(std::function<void(bool revoked)> done);
    // The service refused the stored sign-in: nobody is current, no token is sent, and the
    // store no longer keeps the user as signed in (a start offline would restore a session
    // the service ended). The user's record, locker and unsent play events stay for the
    // next sign-in. keepOfflineUser: the user stays current, without tokens, so that what the
    // store keeps of it (the offline copies of its locker) still plays; nothing is sent for it.
    // The store keeps it so too, with its lost renewal: the next start restores it the same way.
    void forgetRefusedUser(bool keepOfflineUser = false);
    // Revokes the refresh tokens of sign-outs the service did not confirm (kept in the store);
    // each leaves the store once the service has answered. onUnanswered runs (network
    // thread) when the service could not be asked for one of them: try again later.
    void retryPendingRevokes(std::function<void()> onUnanswered = {});
    // A sign-out the service did not confirm is kept, to be completed later.
    bool hasPendingRevokes();

    // One page of the catalogue search (Partial: SongPartial). A page or a record that
    // cannot be read ends in onError.
    template <typename Partial>
    void search(const api::Query& query, PageCallback<Partial> onPage, ErrorCallback onError);
    // The same page with the number of songs found in all pages.
    using SongPageCallback = std::function<void(const std::vector<SongPartial>&, long long total)>;
    void searchSongs(const api::Query& query, SongPageCallback onPage, ErrorCallback onError);

    // Every page of a paged route, in order: onPage gets each page's records before the
    // next page is asked for (what it raises ends the fetch in onError), onAll all of them.
    using RecordsCallback = std::function<void(const std::vector<JSONNode>&)>;
    void fetchPages(const std::string& route, http::Lane lane, RecordsCallback onPage, RecordsCallback onAll,
                    ErrorCallback onError);
    // The song from the service, kept in the store on the way; lane: what it is asked for.
    void getSong(long long songId, http::Lane lane, std::function<void(const SongPartial&)> onSong,
                 ErrorCallback onError);
    // The user's playlist list, kept in the store; when the service cannot be asked, the
    // list the store keeps. onError only when neither works, or the list cannot be kept.
    // onStoredCopy (optional) has why the service's list did not come, just before the store's.
    void getPlaylists(std::function<void(const std::vector<UserPlaylist>&)> onList, ErrorCallback onError,
                      ErrorCallback onStoredCopy = {});
    // A whole playlist with its songs, kept in the store; else the store's copy (onStoredCopy as
    // above). Without one, onError has why the service's did not come.
    void getPlaylist(long long playlistId, std::function<void(const Playlist&)> onPlaylist, ErrorCallback onError,
                     ErrorCallback onStoredCopy = {});
    // The user's locker, its songs and links kept in the store page by page; else the
    // store's. Links of songs that left the locker go, with their offline files.
    void getLocker(std::function<void(const std::shared_ptr<Locker>&)> onLocker, ErrorCallback onError);
    // See MediaManager::loadSongMedia (temporary media).
    void loadSongMedia(const SongPartial& song, const Cancel& cancel, MediaManager::MediaCallback onMedia,
                       MediaManager::ProgressCallback onProgress, MediaManager::DoneCallback onLoaded,
                       ErrorCallback onError);
    // Keeps the play event in the store and sends it, on a task thread, in the order the
    // events came: the caller (a deck's thread) never waits for the store.
    void addPlayEvent(JSONNode event);
    // Sends the stored play events of the signed-in user, one after another in the order they
    // happened; each is removed once the service has it. Events on their way are not sent twice.
    void sendPlayEvents();
    // True while play events are being stored or are on their way to the service.
    bool playEventsPending();

    const std::string& appId() const { return appId_; }
    const std::string& publicKey() const { return publicKey_; }
    const std::string& version() const { return version_; }

private:
    // Keeps a rotated refresh token with the stored user it belongs to.
    void keepTokens(const api::Tokens& tokens);
    // The user the store keeps as signed in, with or without a lost renewal. Raises the store's
    // errors (NotFoundError without one).
    JSONNode storedSignIn();
    // Keeps with the signed-in user whether a renewal's answer may have been lost.
    void markRenewal(bool mayBeReplaced);
    // A sign-in ends every other user's sign-in kept here, as its sign-out would: the store keeps
    // none of them as signed in (a token left is kept only to be revoked, see
    // retryPendingRevokes), so no later start restores one.
    void endOtherSignIns(long long userId);
    // done(true) once the service answered (the token is revoked or was not valid).
    void revoke(const std::string& refreshToken, std::function<void(bool)> done);
    // False when the store could not keep it.
    bool keepPendingRevoke(long long userId, const std::string& refreshToken);
    void readProfile(SuccessCallback onSuccess, ErrorCallback onError);
    // One event at a time, the oldest first, so that the service has them in the order they
    // happened; the next goes once the service has the last.
    void sendOldestPlayEvent();
    std::optional<JSONNode> oldestPlayEvent();

    std::string appId_;
    std::string publicKey_;
    std::string version_;
    NetworkStrategy* network_ = nullptr;
    StorageStrategy* storage_ = nullptr;
    TaskStrategy* tasks_ = nullptr;
    api::Session session_;
    MessageCenter messages_;
    std::unique_ptr<api::Client> client_;
    std::mutex userMutex_;
    std::shared_ptr<CurrentUser> currentUser_;
    std::mutex eventsMutex_;
    std::vector<JSONNode> eventsToStore_;
    bool storingEvents_ = false;
    bool sendingEvents_ = false;
    bool eventsAgain_ = false;  // sendPlayEvents was called while they were being sent
};

template <>
void Root::search<SongPartial>(const api::Query& query, PageCallback<SongPartial> onPage, ErrorCallback onError);
}  // namespace pl
