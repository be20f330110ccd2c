#include "media/pulselocker/pl/api/Client.h"

#include "media/pulselocker/pl/NetErrors.h"
#include "media/pulselocker/pl/api/ApiErrors.h"
#include "media/pulselocker/pl/api/HostManager.h"
#include "media/pulselocker/pl/http/Url.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace pl::api {
namespace {

constexpr const char* kExpiredError = "token_expired";
constexpr int kTooManyRequests = 429;
constexpr std::chrono::seconds kDefaultRetryAfter{1};
// libcurl's number for an answer that ended short of its end (CURLE_PARTIAL_FILE).
constexpr int kCutAnswer = 18;

// An answer whose length is declared, or sent in chunks, ends where it says; one without either
// ends wherever its connection closed.
bool declaresItsEnd(const http::Headers& headers) {
    if (!http::headerValue(headers, "Content-Length").empty()) return true;
    std::string coding = http::headerValue(headers, "Transfer-Encoding");
    for (char& c : coding)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return coding.find("chunked") != std::string::npos;
}

// A JSON answer ended by its connection's close, not where it says, that does not read whole: cut
// anywhere on the way.
bool cutByItsClose(const http::Response& response) {
    const int status = response.getStatus();
    if (status < 200 || status >= 300 || response.getBody().empty() || declaresItsEnd(response.getHeaders()))
        return false;
    try {
        JSONNode::parse(response.getBody());
        return false;
    } catch (const Error&) {
        return true;
    }
}

// Whether the service may have renewed the tokens in a refresh that failed so: it was sent, and
// its answer was neither the service's refusal nor whole (lost, cut, garbled or too slow).
bool mayHaveRenewed(const Error& error) {
    if (dynamic_cast<const net::OfflineError*>(&error)) return false;  // never reached the service
    if (dynamic_cast<const ApiError*>(&error)) return false;           // the service said no
    if (dynamic_cast<const RequestError*>(&error)) return false;       // never sent
    return true;
}

TimePoint nowUs() {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

// "error: description" from the service's error body, else "HTTP <status>".
std::string errorText(const http::Response& response, std::string* code = nullptr) {
    try {
        JSONNode body = JSONNode::parse(response.getBody());
        if (body.isObject() && body.has("error")) {
            std::string error = body.textAt("error");
            if (code) *code = error;
            return body.has("error_description") ? error + ": " + body.textAt("error_description") : error;
        }
    } catch (const Error&) {
    }
    return "HTTP " + std::to_string(response.getStatus());
}

int protocolOf(const http::Url& url) {
    if (url.scheme() == "https") return http::Https;
    if (url.scheme() == "http") return http::Http;
    return 0;
}

http::Request requestAt(const http::Url& url, int method, const std::string& route) {
    return http::Request(method, protocolOf(url), url.host(), url.path() + route, url.port());
}

}  // namespace

Client::Client(NetworkStrategy& network, Session& session, std::string clientId)
    : network_(network), session_(session), clientId_(std::move(clientId)) {}

std::optional<Duration> Client::retryAfter(const http::Headers& headers, TimePoint now) {
    const std::string value = http::headerValue(headers, "Retry-After");
    Duration wait = kDefaultRetryAfter;
    if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 6) return std::nullopt;
        wait = std::chrono::seconds(std::stoll(value));
    } else if (!value.empty()) {
        std::tm parts{};
        const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
        if (!end || *end) return std::nullopt;
        const TimePoint when(std::chrono::seconds(timegm(&parts)));
        wait = when > now ? when - now : Duration(0);
    }
    if (wait > kMaxRetryAfter) return std::nullopt;
    return wait;
}

std::optional<http::Request> Client::requestForAddress(const std::string& address, int method) {
    std::optional<http::Url> url = http::Url::fromString(address);
    if (!url) return std::nullopt;
    http::Request request = requestAt(*url, method, "");
    request.setParams(url->query());
    return request;
}

void Client::send(const CallPtr& call, JsonCallback onJson, ErrorCallback onError) {
    if (call->sends_ >= kMaxSends) {
        onError(RequestError(3, "Request attempted too many times."));
        return;
    }
    std::optional<http::Url> base = HostManager::baseAddress();
    if (!base) {
        onError(RequestError(1, "No service address."));
        return;
    }
    http::Request request = requestAt(*base, call->getMethod(), call->getRoute());
    request.setParams(call->getParams());
    request.setHeader("Accept", "application/json");
    request.setWaitWhileArriving(call->waitsWhileArriving());
    request.setLane(call->lane());
    std::string token;
    if (call->isAuthorised()) {
        const Tokens tokens = session_.tokens();
        // Nobody's session: nothing goes out that could only be refused.
        if (tokens.access.empty() && tokens.refresh.empty()) {
            onError(RequestError(2, "Nobody is signed in."));
            return;
        }
        // Sent without a token, the request would only be refused.
        if (tokens.access.empty() && !tokens.refresh.empty() && !call->refreshed_.exchange(true)) {
            refreshFor(Waiter{call, std::move(onJson), std::move(onError)});
            return;
        }
        token = tokens.access;
        if (!token.empty()) request.setHeader("Authorization", "Bearer " + token);
    }
    call->sentToken_ = token;
    ++call->sends_;
    network_.send(
        request,
        [this, call, onJson, onError](const http::Response& response) {
            if (cutByItsClose(response)) {
                // Lost on the way as much as an answer cut short of its declared length.
                if (reachability_) reachability_(false);
                onError(net::NetError(kCutAnswer, "the answer ended before it was whole"));
                return;
            }
            if (reachability_) reachability_(true);
            answer(call, response, onJson, onError);
        },
        [this, call, onError](const Error& e) {
            // A slow answer is the service's; a renewal's, never whole, is lost all the same.
            if (reachability_)
                reachability_(dynamic_cast<const net::SlowAnswerError*>(&e) != nullptr && !call->waitsWhileArriving());
            onError(e);
        });
}

void Client::answer(const CallPtr& call, const http::Response& response, const JsonCallback& onJson,
                    const ErrorCallback& onError) {
    int status = response.getStatus();
    if (status >= 200 && status < 300) {
        JSONNode json;
        try {
            if (!response.getBody().empty()) json = JSONNode::parse(response.getBody());
        } catch (const Error& e) {
            onError(e);
            return;
        }
        onJson(json);
        return;
    }
    std::string code;
    std::string text = errorText(response, &code);
    if (status == kTooManyRequests && scheduler_ && call->sends_ < kMaxSends) {
        if (std::optional<Duration> wait = retryAfter(response.getHeaders(), nowUs())) {
            scheduler_(*wait, [this, call, onJson, onError] { send(call, onJson, onError); });
            return;
        }
    }
    if (status == 401 && code == kExpiredError && call->isAuthorised() && !call->refreshed_.exchange(true)) {
        // Another request's refresh may already have replaced the token this one carried.
        std::string current = session_.tokens().access;
        if (!current.empty() && current != call->sentToken_)
            send(call, onJson, onError);
        else
            refreshFor(Waiter{call, onJson, onError});
        return;
    }
    onError(ApiError(status, text));
}

void Client::refresh(std::function<void()> onRefreshed, ErrorCallback onError) {
    refreshFor(Waiter{nullptr, [onRefreshed](const JSONNode&) { onRefreshed(); }, std::move(onError)});
}

void Client::refreshFor(Waiter waiter) {
    {
        std::lock_guard<std::mutex> lock(refreshMutex_);
        waiting_.push_back(std::move(waiter));
        if (refreshing_) return;
        refreshing_ = true;
    }
    Tokens tokens = session_.tokens();
    if (tokens.refresh.empty()) {
        ApiError error(401, std::string(kExpiredError) + ": no refresh token");
        finishRefresh(&error);
        return;
    }
    auto refresh = std::make_shared<Call>(
        http::Post, "/auth/token",
        http::Params{{"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh}, {"client_id", clientId_}},
        false, http::Lane::Session);
    // Its answer carries the only copy of the refresh token the service replaces.
    refresh->setWaitWhileArriving(true);
    // Kept before it goes: a program closed before the answer comes knows at its next start.
    if (renewalWatcher_) renewalWatcher_(true);
    send(
        refresh,
        [this, tokens](const JSONNode& json) {
            Tokens renewed = tokens;
            try {
                renewed.access = json.textAt("access_token");
                renewed.refresh = json.textAt("refresh_token");
            } catch (const Error& e) {
                // An answer without the tokens: whatever the service did, they did not come.
                refreshUnanswered_ = true;
                if (renewalWatcher_) renewalWatcher_(true);
                finishRefresh(&e);
                return;
            }
            refreshUnanswered_ = false;
            session_.setTokens(renewed);
            if (renewalWatcher_) renewalWatcher_(false);
            finishRefresh(nullptr);
        },
        [this](const Error& error) {
            if (mayHaveRenewed(error)) refreshUnanswered_ = true;
            if (renewalWatcher_) renewalWatcher_(refreshUnanswered_);
            finishRefresh(&error);
        });
}

void Client::finishRefresh(const Error* error) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(refreshMutex_);
        waiters.swap(waiting_);
        refreshing_ = false;
    }
    for (Waiter& waiter : waiters) {
        if (error)
            waiter.onError(*error);
        else if (!waiter.call)
            waiter.onJson(JSONNode());
        else
            send(waiter.call, waiter.onJson, waiter.onError);
    }
}

}  // namespace pl::api
