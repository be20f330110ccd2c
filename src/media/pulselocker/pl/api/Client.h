#pragma once
// The request pipeline of the service protocol: builds each request under the service's
// base address, sends the bearer access token with it (per request, to the service's own
// host only), reads the JSON answer, and when the service says the access token expired,
// refreshes the tokens once and sends the request again. A session that holds a refresh token
// but no access token (restored from the store) refreshes before its first request. Every
// refresh goes through one place: requests (and a sign-in again) that need one while it is under
// way wait for it, so one refresh serves them all (refresh tokens rotate: a second refresh with
// the same token would be refused). A call may be sent at most three times; a fourth send fails
// at once.

#include "media/pulselocker/pl/JSONNode.h"
#include "media/pulselocker/pl/NetworkStrategy.h"
#include "media/pulselocker/pl/Time.h"
#include "media/pulselocker/pl/api/Session.h"
#include "media/pulselocker/pl/http/Request.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pl::api {

// One request of the protocol: method, route under the base address and its values.
class Call {
public:
    Call(int method, std::string route, http::Params params = {}, bool authorised = true,
         http::Lane lane = http::Lane::Lists)
        : method_(method), route_(std::move(route)), params_(std::move(params)), authorised_(authorised), lane_(lane) {}

    int getMethod() const { return method_; }
    const std::string& getRoute() const { return route_; }
    const http::Params& getParams() const { return params_; }
    bool isAuthorised() const { return authorised_; }
    int sends() const { return sends_; }
    // See http::Request::setWaitWhileArriving.
    void setWaitWhileArriving(bool wait) { waitWhileArriving_ = wait; }
    bool waitsWhileArriving() const { return waitWhileArriving_; }
    http::Lane lane() const { return lane_; }

private:
    friend class Client;
    int method_;
    std::string route_;
    http::Params params_;
    bool authorised_;
    http::Lane lane_;
    bool waitWhileArriving_ = false;
    std::atomic<int> sends_{0};
    std::atomic<bool> refreshed_{false};
    std::string sentToken_;  // written before each send, read in its answer
};
using CallPtr = std::shared_ptr<Call>;

class Client {
public:
    using JsonCallback = std::function<void(const JSONNode&)>;
    using ErrorCallback = NetworkStrategy::ErrorCallback;
    static constexpr int kMaxSends = 3;
    // A busy service (429) is asked again after the wait it names, when that is no longer
    // than this; a longer wait, or none left to send, ends the call with the 429.
    static constexpr std::chrono::seconds kMaxRetryAfter{30};
    // Runs a task after a delay, not on the caller's thread.
    using Scheduler = std::function<void(Duration, std::function<void()>)>;

    Client(NetworkStrategy& network, Session& session, std::string clientId);

    // Without one a 429 ends the call at once.
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }
    // Told of each send's outcome: false when the service could not be reached (no answer at
    // all), true when it answered, whatever the status (an answer too slow to wait for too).
    // Set before the first send; runs on the thread of the outcome.
    using Reachability = std::function<void(bool reached)>;
    void setReachability(Reachability reachability) { reachability_ = std::move(reachability); }
    // The wait a 429's Retry-After asks for (seconds or an HTTP date), one second when it
    // names none; nullopt when it is longer than kMaxRetryAfter.
    static std::optional<Duration> retryAfter(const http::Headers& headers, TimePoint now);

    // The answer's JSON (null for an empty body) for a 2xx status; ApiError for any other
    // status, json::ParseError for a body that is not JSON, the network's errors as they
    // come. A call that cannot be sent fails at once, on the caller's thread: so does an
    // authorised call while the session holds no token at all (RequestError 2).
    void send(const CallPtr& call, JsonCallback onJson, ErrorCallback onError);

    // Refreshes the session's tokens, or waits for the refresh under way; onRefreshed once the
    // session holds the new ones. A failure leaves the session as it was.
    void refresh(std::function<void()> onRefreshed, ErrorCallback onError);

    // Whether a refresh since the last one the service answered with tokens got no answer: the
    // service may have replaced the refresh token in the answer that was lost. Clears it.
    bool takeUnansweredRefresh() { return refreshUnanswered_.exchange(false); }
    // Such a refresh is known from an earlier run (kept with the stored sign-in).
    void noteUnansweredRefresh() { refreshUnanswered_ = true; }
    // Told, so that it can be kept, that the service may have replaced the refresh token: true
    // just before a refresh is sent, then whether that stays so once it has ended.
    using RenewalWatcher = std::function<void(bool mayBeReplaced)>;
    void setRenewalWatcher(RenewalWatcher watcher) { renewalWatcher_ = std::move(watcher); }

    // A request for an address the service handed out (media), carrying no token.
    static std::optional<http::Request> requestForAddress(const std::string& address, int method = http::Get);

    const std::string& clientId() const { return clientId_; }

private:
    struct Waiter {
        CallPtr call;  // null: a refresh asked for itself, answered through onJson
        JsonCallback onJson;
        ErrorCallback onError;
    };

    void answer(const CallPtr& call, const http::Response& response, const JsonCallback& onJson,
                const ErrorCallback& onError);
    void refreshFor(Waiter waiter);
    // Resends every waiting call, or hands each the refresh's error.
    void finishRefresh(const Error* error);

    NetworkStrategy& network_;
    Session& session_;
    Scheduler scheduler_;
    Reachability reachability_;
    RenewalWatcher renewalWatcher_;
    std::string clientId_;
    std::mutex refreshMutex_;
    bool refreshing_ = false;
    std::vector<Waiter> waiting_;
    std::atomic<bool> refreshUnanswered_{false};
};

}  // namespace pl::api
