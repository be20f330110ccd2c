#include "media/pulselocker/zu_pl/NetStrategy.h"

#include "base/common/ZULogging.h"
#include "media/pulselocker/pl/NetErrors.h"

#include <exception>
#include <istream>

namespace zu_pl {
namespace {

constexpr long kConnectSeconds = 10;
// A transfer ends after this long without a byte.
constexpr long kSilentSeconds = 10;
// No request ends at a fixed time: a large answer on a slow line still comes whole.
constexpr long kNoWholeRequestLimit = 0;
// An answer trickled a few bytes a second never goes silent: it ends once it is not whole
// within this base and its length at the least rate.
constexpr long kAnswerBaseSeconds = 20;
constexpr long kAnswerLeastBytesPerSecond = 2048;
// The largest service answer kept: pages of a hundred records are a fraction of it.
constexpr size_t kMaxAnswerBytes = 16u << 20;

// How many requests of each lane (pl::http::Lane, in its order) are in flight at most.
constexpr std::array<int, pl::http::kLaneCount> kLaneWorkers = {
    2,  // Session: a sign-in, a renewal, the profile, a revoke
    6,  // Deck: a song's record and its media address; a replaced load's may still be on its way
    2,  // Search: a page and the next
    4,  // Lists: a synchronisation asks for every playlist at once
    2,  // Locker: its pages, its adds and removes, the addresses of its downloads
    1,  // Events: they go one at a time, the oldest first, anyway
};
// libcurl's result for a transfer ended by a limit of time (here: its silence).
constexpr int kCurlTimedOut = 28;

// libcurl's codes for a service that cannot be reached at all.
bool isOfflineCode(int code) {
    return code == 5 || code == 6 || code == 7 || code == 45;
}

int methodFor(const pl::http::Request& request) {
    int method = request.getMethod();
    return method >= 0 && method < 4 ? method : pl::http::Get;
}

// Calls a callback of the library; what it raises is logged, never let out of the thread.
template <typename F>
bool guarded(const char* what, F&& call) {
    try {
        call();
        return true;
    } catch (const pl::Error& e) {
        ZULOG("NET %s raised '%s'", what, e.toString().c_str());
    } catch (const std::exception& e) {
        ZULOG("NET %s raised '%s'", what, e.what());
    } catch (...) {
        ZULOG("NET %s raised", what);
    }
    return false;
}

}  // namespace

std::optional<std::string> requestUrl(const pl::http::Request& request) {
    std::string scheme;
    if (request.getProtocol() == pl::http::Https) {
        scheme = "https://";
    } else if (request.getProtocol() == pl::http::Http) {
        if (!pl::http::isLoopbackHost(request.getHost())) {
            ZULOG("NET send: error: plain http to a host that is not loopback");
            return std::nullopt;
        }
        scheme = "http://";
    } else {
        ZULOG("NET send: error: unknown protocol");
        return std::nullopt;
    }
    // Appended piece by piece: GCC 12 takes a prepended literal for an overlapping copy.
    std::string url = scheme;
    const std::string& host = request.getHost();
    bool bare6 = host.find(':') != std::string::npos && host.front() != '[';
    if (bare6) url += '[';
    url += host;
    if (bare6) url += ']';
    if (request.getPort()) url.append(":").append(std::to_string(request.getPort()));
    url += request.getRoute();
    return url;
}

NetStrategy::NetStrategy() {
    limits_.connectTimeoutSeconds = kConnectSeconds;
    limits_.fetchTimeoutSeconds = kNoWholeRequestLimit;
    limits_.lowSpeedBytesPerSecond = 1;
    limits_.lowSpeedSeconds = kSilentSeconds;
    limits_.silenceOnly = true;
    limits_.maxBodyBytes = kMaxAnswerBytes;
    limits_.answerBaseSeconds = kAnswerBaseSeconds;
    limits_.answerLeastBytesPerSecond = kAnswerLeastBytesPerSecond;
    for (int lane = 0; lane < pl::http::kLaneCount; ++lane)
        for (int i = 0; i < kLaneWorkers[static_cast<size_t>(lane)]; ++i)
            workers_.emplace_back([this, lane] { threadFunction(lane); });
}

int NetStrategy::workersOf(pl::http::Lane lane) {
    const int index = static_cast<int>(lane);
    return index >= 0 && index < pl::http::kLaneCount ? kLaneWorkers[static_cast<size_t>(index)] : 0;
}

NetStrategy::~NetStrategy() {
    stop();
}

void NetStrategy::stop() {
    if (joined_) return;
    joined_ = true;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stop_ = true;
    }
    for (Lane& lane : lanes_)
        lane.changed.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    ZULOG("*net ~NetStrategy (3)");
    std::list<std::unique_ptr<StreamThread>> streams;
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams.swap(streamThreads_);
    }
    for (auto& stream : streams)
        stream->thread.join();
    ZULOG("*net ~NetStrategy (4)");
    streams.clear();
    ZULOG("*net ~NetStrategy (5)");
}

void NetStrategy::send(const pl::http::Request& request, ResponseCallback onResponse, ErrorCallback onError) {
    TRequestBuffered record{request, std::move(onResponse), [](const pl::http::StreamResponse&) {}, std::move(onError),
                            false};
    const int index = static_cast<int>(request.getLane());
    Lane& lane = lanes_[static_cast<size_t>(index >= 0 && index < pl::http::kLaneCount ? index : 0)];
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        lane.queue.push_back(std::move(record));
    }
    // Every request wakes a worker of its lane: one that is free takes it, whatever the others hold.
    lane.changed.notify_one();
}

void NetStrategy::sendForStream(const pl::http::Request& request, StreamResponseCallback onResponse,
                                ErrorCallback onError) {
    joinFinishedStreams();
    auto stream = std::make_unique<StreamThread>();
    StreamThread* own = stream.get();
    TRequestBuffered record{request, [](const pl::http::Response&) {}, std::move(onResponse), std::move(onError), true};
    std::lock_guard<std::mutex> lock(streamsMutex_);
    if (stop_) return;
    own->thread = std::thread([this, own, record = std::move(record)] {
        sendStreamed(record);
        own->finished = true;
    });
    streamThreads_.push_back(std::move(stream));
}

void NetStrategy::joinFinishedStreams() {
    std::list<std::unique_ptr<StreamThread>> finished;
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        for (auto it = streamThreads_.begin(); it != streamThreads_.end();) {
            auto next = std::next(it);
            if ((*it)->finished) finished.splice(finished.end(), streamThreads_, it);
            it = next;
        }
    }
    for (auto& stream : finished)
        stream->thread.join();
}

void NetStrategy::addHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(headersMutex_);
    defaultHeaders_[name] = value;
}

void NetStrategy::listen(const pl::MessageRequest& request, MessageCallback onMessage, ErrorCallback onError) {
    listenRequest_ = std::make_shared<pl::MessageRequest>(request);
    listenMessage_ = std::move(onMessage);
    listenError_ = std::move(onError);
}

ZUHttpHeaders NetStrategy::headersFor(const pl::http::Request& request) {
    ZUHttpHeaders headers;
    {
        std::lock_guard<std::mutex> lock(headersMutex_);
        headers = defaultHeaders_;
    }
    for (const auto& [name, value] : request.getHeaders())
        headers[name] = value;
    return headers;
}

void NetStrategy::threadFunction(int index) {
    Lane& lane = lanes_[static_cast<size_t>(index)];
    ZUCurl curl;
    if (stop_) {
        ZULOG("* * * *  ! ! ! net threadFunction FATAL ERROR ! ! ! * * * *");
        return;
    }
    curl.setAbortFlag(&stop_);
    ZUCurlLimits untilWhole;
    while (!stop_) {
        TRequestBuffered record;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            lane.changed.wait(lock, [this, &lane] { return !lane.queue.empty() || stop_; });
            if (stop_) break;
            record = std::move(lane.queue.front());
            lane.queue.pop_front();
        }
        sendBuffered(curl, untilWhole, record);
    }
}

void NetStrategy::sendBuffered(ZUCurl& curl, ZUCurlLimits& untilWhole, const TRequestBuffered& record) {
    const pl::http::Request& request = record.request;
    std::optional<std::string> url = requestUrl(request);
    int result = kZUCurlAborted;
    if (url) {
        ZUHttpHeaders headers = headersFor(request);
        if (request.waitsWhileArriving()) {
            untilWhole.connectTimeoutSeconds = limits_.connectTimeoutSeconds.load();
            untilWhole.lowSpeedBytesPerSecond = limits_.lowSpeedBytesPerSecond.load();
            untilWhole.lowSpeedSeconds = limits_.lowSpeedSeconds.load();
            untilWhole.silenceOnly = limits_.silenceOnly.load();
            untilWhole.fetchTimeoutSeconds = kNoWholeRequestLimit;
            untilWhole.maxBodyBytes = limits_.maxBodyBytes.load();
            untilWhole.answerBaseSeconds = 0;
        }
        curl.setLimits(request.waitsWhileArriving() ? &untilWhole : &limits_);
        result = curl.Fetch(*url, &headers, methodFor(request), request.getURLEncodedData(), false);
    }
    if (stop_) return;  // aborted by destruction: no callback
    if (url && result == 0) {
        pl::http::Response response(curl.HttpStatus(), curl.Headers2(), curl.Content());
        guarded("response callback", [&] { record.onResponse(response); });
        return;
    }
    std::string data = request.getURLEncodedData();
    if (url) {
        ZULOG(
            "NET send: error ---->\n isStream=%d,\n host='%s',\n route='%s',\n method='%s',\n URLenc='%s',\n "
            "port='%d',\n protocol='%d'",
            0, request.getHost().c_str(), pl::http::redactSecrets(request.getRoute()).c_str(),
            pl::http::methodName(request.getMethod()), pl::http::redactSecrets(data).c_str(),
            request.getPort() ? request.getPort() : request.getProtocol(), request.getProtocol());
        ZULOG("<---- NET send: error (getURLEncodedData().len=%d, curlErr=%d)", static_cast<int>(data.size()), result);
    }
    if (url && isOfflineCode(result))
        guarded("error callback",
                [&] { record.onError(pl::net::OfflineError(result, "network error offline (buffered)")); });
    else if (url && result == kCurlTimedOut && curl.AnswerBegan())
        // It had begun to answer and went quiet: the service is there, its answer too slow.
        guarded("error callback", [&] {
            record.onError(pl::net::SlowAnswerError(result, "the answer stopped coming before it was whole"));
        });
    else if (result == kZUCurlTooSlow)
        guarded("error callback", [&] {
            record.onError(pl::net::SlowAnswerError(result, "the answer was not whole in the time its size allows"));
        });
    else
        guarded("error callback", [&] { record.onError(pl::net::NetError(result, "network error (buffered)")); });
}

void NetStrategy::sendStreamed(const TRequestBuffered& record) {
    const pl::http::Request& request = record.request;
    auto fail = [&](int code) {
        if (!stop_)
            guarded("error callback", [&] { record.onError(pl::net::NetError(code, "network error (stream)")); });
    };
    std::optional<std::string> url = requestUrl(request);
    if (!url) return fail(-1);
    try {
        ZUHttpHeaders headers = headersFor(request);
        ZUCurlStreambuf buffer(*url, &headers, methodFor(request), request.getURLEncodedData(), false);
        buffer.setLimits(&limits_);
        buffer.setAbortFlag(&stop_);
        // Media addresses come from the service's data; the client lets through loopback ones
        // only from a service that is itself on loopback.
        buffer.setPublicTargetsOnly(!pl::http::isLoopbackHost(request.getHost()));
        int result = buffer.FetchStart();
        if (stop_) return;
        if (result != 0) {
            ZULOG("NET sendForStream error url='%s'", pl::http::redactSecrets(*url).c_str());
            return fail(result);
        }
        std::istream body(&buffer);
        pl::http::StreamResponse response(buffer.HttpStatus(), buffer.Headers2(), body);
        record.onStreamResponse(response);
    } catch (const pl::Error& e) {
        ZULOG("NET sendForStream raised '%s'", e.toString().c_str());
        fail(-1);
    } catch (const std::exception& e) {
        ZULOG("NET sendForStream raised '%s'", e.what());
        fail(-1);
    }
}

}  // namespace zu_pl
