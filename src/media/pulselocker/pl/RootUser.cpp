// The root's signed-in user: restore, sign-in with tokens, sign-out, and the search.
#include "base/common/ZULogging.h"
#include "media/pulselocker/pl/Object.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/pl/api/ApiErrors.h"

namespace pl {
namespace {
constexpr const char* kUserType = "user";
constexpr int kNoStoredUser = 9;
constexpr const char* kSignedIn = "true";
// Signed in, and a renewal of its tokens was sent whose answer never came whole: the service may
// have replaced the refresh token kept here. A refusal of it then is no sign-out by the user.
constexpr const char* kRenewalLost = "lost";
// A refresh token the service did not confirm as revoked stays in the store under this state,
// so that a later start revokes it (a token that is merely forgotten stays valid).
constexpr const char* kRevokePending = "revoke";
// The service refused the user's refresh token: kept, but not restored at the next start.
constexpr const char* kRefused = "false";

// The service answered: the token is revoked, or it was not valid to begin with.
bool revokeAnswered(const Error& error) {
    return dynamic_cast<const api::ApiError*>(&error) && error.code() >= 400 && error.code() < 500;
}
}  // namespace

void Root::keepTokens(const api::Tokens& tokens) {
    if (tokens.refresh.empty() || tokens.userId == 0 || !storage_) return;
    try {
        JSONNode user = storage_->_fetch(kUserType, tokens.userId);
        if (user.textAt("refresh_token") == tokens.refresh) return;
        user.set("__pl_type__", kUserType);
        user.set("refresh_token", tokens.refresh);
        storage_->_save(user);
    } catch (const storage::NotFoundError&) {
        // Not signed in yet: buildCurrentUser keeps the user with its token.
    } catch (const Error&) {
    }
}

JSONNode Root::storedSignIn() {
    for (const char* state : {kSignedIn, kRenewalLost}) {
        std::vector<JSONNode> users = storage_->_fetch(kUserType, "authenticated", state);
        if (!users.empty()) return users.front();
    }
    throw storage::NotFoundError(kNoStoredUser, "No signed-in user is stored.");
}

void Root::markRenewal(bool mayBeReplaced) {
    const long long userId = session_.tokens().userId;
    if (userId == 0 || !storage_) return;
    try {
        JSONNode user = storage_->_fetch(kUserType, userId);
        const std::string state = user.textAt("authenticated");
        const char* wanted = mayBeReplaced ? kRenewalLost : kSignedIn;
        if ((state != kSignedIn && state != kRenewalLost) || state == wanted) return;
        user.set("__pl_type__", kUserType);
        user.set("authenticated", wanted);
        storage_->_save(user);
    } catch (const Error&) {
    }
}

void Root::reloadUser(SuccessCallback onSuccess, ErrorCallback onError) {
    JSONNode user;
    try {
        user = storedSignIn();
    } catch (const Error& e) {
        onError(e);
        return;
    }
    if (user.textAt("authenticated") == kRenewalLost) client_->noteUnansweredRefresh();
    // A session of this user (signed in before the service went, or restored offline) is kept
    // as it is: a try that fails must not leave the requests of the session without their
    // token, and its refresh token is the newest one.
    const api::Tokens current = session_.tokens();
    const long long userId = user.intAt("user_id");
    if (current.userId != userId || current.refresh.empty())
        session_.setTokens({"", user.textAt("refresh_token"), userId});
    // Through the client's one refresh: a request that met an expired token meanwhile must not
    // offer the same refresh token a second time.
    client_->refresh([this, onSuccess, onError] { readProfile(onSuccess, onError); }, onError);
}

void Root::restoreStoredUser() {
    const JSONNode user = storedSignIn();
    auto text = [&](const char* name) { return user.has(name) ? user.textAt(name) : std::string(); };
    const long long userId = user.intAt("user_id");
    session_.setTokens({"", user.textAt("refresh_token"), userId});
    std::lock_guard<std::mutex> lock(userMutex_);
    currentUser_ = std::make_shared<CurrentUser>(userId, text("first_name"), text("last_name"));
}

void Root::signInWithTokens(const JSONNode& json, SuccessCallback onSuccess, ErrorCallback onError) {
    api::Tokens tokens;
    try {
        tokens.access = json.textAt("access_token");
        tokens.refresh = json.textAt("refresh_token");
        tokens.userId = json.intAt("user_id");
    } catch (const Error& e) {
        session_.clear();
        onError(e);
        return;
    }
    session_.setTokens(tokens);
    readProfile(onSuccess, onError);
}

void Root::readProfile(SuccessCallback onSuccess, ErrorCallback onError) {
    client_->send(
        std::make_shared<api::Call>(http::Get, "/my/profile", http::Params{}, true, http::Lane::Session),
        [this, onSuccess, onError](const JSONNode& profile) {
            try {
                buildCurrentUser(profile);
            } catch (const Error& e) {
                onError(e);
                return;
            }
            onSuccess();
        },
        onError);
}

void Root::buildCurrentUser(const JSONNode& profile) {
    api::Tokens tokens = session_.tokens();
    long long userId = profile.intAt("user_id");
    if (tokens.refresh.empty()) throw api::RequestError(2, "No refresh token.");
    // Signing in again replaces a sign-out still to be completed: its token is revoked now.
    try {
        JSONNode stored = storage_->_fetch(kUserType, userId);
        if (stored.textAt("authenticated") == kRevokePending && stored.textAt("refresh_token") != tokens.refresh)
            revoke(stored.textAt("refresh_token"), [](bool) {});
    } catch (const Error&) {
    }
    endOtherSignIns(userId);
    JSONNode user = JSONNode::object();
    user.set("__pl_type__", kUserType);
    user.set("user_id", userId);
    user.set("refresh_token", tokens.refresh);
    user.set("first_name", profile.has("first_name") ? profile.textAt("first_name") : "");
    user.set("last_name", profile.has("last_name") ? profile.textAt("last_name") : "");
    user.set("country_code", profile.has("country_code") ? profile.textAt("country_code") : "");
    user.set("authenticated", kSignedIn);
    storage_->_save(user);
    std::lock_guard<std::mutex> lock(userMutex_);
    currentUser_ = std::make_shared<CurrentUser>(userId, user.textAt("first_name"), user.textAt("last_name"));
}

std::shared_ptr<CurrentUser> Root::currentUser() {
    std::lock_guard<std::mutex> lock(userMutex_);
    return currentUser_;
}

void Root::revoke(const std::string& refreshToken, std::function<void(bool)> done) {
    client_->send(
        std::make_shared<api::Call>(http::Post, "/auth/revoke", http::Params{{"token", refreshToken}}, false,
                                    http::Lane::Session),
        [done](const JSONNode&) { done(true); }, [done](const Error& e) { done(revokeAnswered(e)); });
}

bool Root::keepPendingRevoke(long long userId, const std::string& refreshToken) {
    JSONNode pending = JSONNode::object();
    pending.set("__pl_type__", kUserType);
    pending.set("user_id", userId);
    pending.set("refresh_token", refreshToken);
    pending.set("first_name", "");
    pending.set("last_name", "");
    pending.set("country_code", "");
    pending.set("authenticated", kRevokePending);
    try {
        storage_->_save(pending);
        return true;
    } catch (const Error& e) {
        ZULOG("error: the sign-out could not be kept to complete later '%s'", e.toString().c_str());
        return false;
    }
}

void Root::logOut(std::function<void(bool revoked)> done) {
    std::shared_ptr<CurrentUser> user;
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        user.swap(currentUser_);
    }
    api::Tokens tokens = session_.tokens();
    long long userId = user ? user->getUserId() : tokens.userId;
    session_.clear();
    if (userId != 0) {
        try {
            storage_->_remove(kUserType, userId);
        } catch (const Error&) {
        }
    }
    if (tokens.refresh.empty()) {
        if (done) done(true);
        return;
    }
    // Kept until the service confirms: a sign-out that cannot reach it is completed later.
    if (userId != 0) keepPendingRevoke(userId, tokens.refresh);
    revoke(tokens.refresh, [this, userId, done](bool revoked) {
        if (revoked && userId != 0) {
            try {
                storage_->_remove(kUserType, userId);
            } catch (const Error&) {
            }
        }
        if (done) done(revoked);
    });
}

void Root::forgetRefusedUser(bool keepOfflineUser) {
    std::shared_ptr<CurrentUser> user;
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        if (keepOfflineUser)
            user = currentUser_;
        else
            user.swap(currentUser_);
    }
    long long userId = user ? user->getUserId() : session_.tokens().userId;
    session_.clear();
    try {
        // Refused at start, before anyone was current: the failed refresh already cleared the
        // session, and the one stored as signed in is the user whose token was offered.
        if (userId == 0) userId = storedSignIn().intAt("user_id");
        JSONNode stored = storage_->_fetch(kUserType, userId);
        const std::string state = stored.textAt("authenticated");
        if (state != kSignedIn && state != kRenewalLost) return;
        stored.set("__pl_type__", kUserType);
        stored.set("refresh_token", "");
        // Kept so, the next start finds the user whose offline copies play, and asks again.
        stored.set("authenticated", keepOfflineUser ? kRenewalLost : kRefused);
        storage_->_save(stored);
    } catch (const Error&) {
    }
}

void Root::endOtherSignIns(long long userId) {
    for (const char* state : {kSignedIn, kRenewalLost}) {
        std::vector<JSONNode> others;
        try {
            others = storage_->_fetch(kUserType, "authenticated", state);
        } catch (const Error&) {
            continue;
        }
        for (const JSONNode& other : others) {
            const long long otherId = other.intAt("user_id");
            if (otherId == userId) continue;
            const std::string token = other.has("refresh_token") ? other.textAt("refresh_token") : std::string();
            ZULOG("a sign-in as another user ends the sign-in kept on this computer");
            // Its token is revoked as a sign-out's is: kept until the service confirms.
            if (!token.empty() && keepPendingRevoke(otherId, token)) continue;
            try {
                storage_->_remove(kUserType, otherId);
            } catch (const Error&) {
            }
        }
    }
}

bool Root::hasPendingRevokes() {
    try {
        return !storage_->_fetch(kUserType, "authenticated", kRevokePending).empty();
    } catch (const Error&) {
        return false;
    }
}

void Root::retryPendingRevokes(std::function<void()> onUnanswered) {
    std::vector<JSONNode> pending;
    try {
        pending = storage_->_fetch(kUserType, "authenticated", kRevokePending);
    } catch (const Error&) {
        return;
    }
    // One try later for all of them, however many were unanswered.
    auto unanswered = std::make_shared<std::once_flag>();
    for (const JSONNode& user : pending) {
        const long long userId = user.intAt("user_id");
        const std::string token = user.textAt("refresh_token");
        revoke(token, [this, userId, token, unanswered, onUnanswered](bool revoked) {
            if (!revoked) {
                if (onUnanswered) std::call_once(*unanswered, onUnanswered);
                return;
            }
            try {
                // Only while it still holds that token: the user may have signed in again.
                if (storage_->_fetch(kUserType, userId).textAt("refresh_token") == token)
                    storage_->_remove(kUserType, userId);
                ZULOG("an earlier sign-out is now complete");
            } catch (const Error&) {
            }
        });
    }
}

template <>
void Root::search<SongPartial>(const api::Query& query, PageCallback<SongPartial> onPage, ErrorCallback onError) {
    searchSongs(
        query, [onPage](const std::vector<SongPartial>& songs, long long) { onPage(songs); }, std::move(onError));
}

void Root::searchSongs(const api::Query& query, SongPageCallback onPage, ErrorCallback onError) {
    const char* type = query.objectType >= 0 && query.objectType < Object::kTypeCount
                           ? Object::s_typeStrings[query.objectType]
                           : "unknown";
    auto call = std::make_shared<api::Call>(http::Get, "/search",
                                            http::Params{{"type", type},
                                                         {"q", query.text},
                                                         {"offset", std::to_string(query.offset)},
                                                         {"limit", std::to_string(query.limit)}},
                                            true, http::Lane::Search);
    client_->send(
        call,
        [onPage, onError](const JSONNode& json) {
            std::vector<SongPartial> songs;
            long long total = 0;
            try {
                for (const JSONNode& record : json.at("data").elements())
                    songs.push_back(SongPartial::fromJSON(record));
                total = json.has("total") ? json.intAt("total") : static_cast<long long>(songs.size());
            } catch (const Error& e) {
                onError(e);
                return;
            }
            onPage(songs, total);
        },
        onError);
}

std::shared_ptr<CurrentUser> CurrentUser::getInstance() {
    Root* root = Root::getRoot();
    return root ? root->currentUser() : nullptr;
}

bool CurrentUser::isAuthenticated() {
    return getInstance() != nullptr;
}

void CurrentUser::logOut(std::function<void(bool revoked)> done) {
    Root* root = Root::getRoot();
    if (!root) {
        if (done) done(true);
        return;
    }
    root->logOut(std::move(done));
}
}  // namespace pl
