#pragma once
// The program's networking for the streaming client library, over ZUCurl: buffered
// requests are queued by what they are for (their lane: the sign-in, a deck's song, search,
// the lists, the locker, play events) and each lane's queue is taken in order by that lane's
// few workers, each on a reused handle of its own. So a lane holds at most its number of
// requests in flight, and no lane waits behind another: a deck's song goes out at once however
// many playlist answers are slow. Each streamed request (a media download) gets a thread of its
// own. A request ends after a silence (no byte of its answer) and a buffered answer once it is
// not whole within a bound that grows with its size; one that had begun to come is then too
// slow, not a service gone. Destruction aborts the transfers in progress, drops what is still
// queued and calls no further callback.

#include "base/common/ZUCurl.h"
#include "media/pulselocker/pl/NetworkStrategy.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zu_pl {

// One queued request. The stream flag is false for every queued request.
struct TRequestBuffered {
    pl::http::Request request;
    pl::NetworkStrategy::ResponseCallback onResponse;
    pl::NetworkStrategy::StreamResponseCallback onStreamResponse;
    pl::NetworkStrategy::ErrorCallback onError;
    bool isStream = false;
};

// The address of a request: scheme, host, ":port" when set, route. Empty, after its log
// line, for a protocol number other than 443 and 80, and for plain http to a host that is
// not loopback.
std::optional<std::string> requestUrl(const pl::http::Request& request);

class NetStrategy : public pl::NetworkStrategy {
public:
    // Buffered requests of the lane in flight at once at most; more of the lane wait in its queue.
    static int workersOf(pl::http::Lane lane);

    // Connect 10 s; a request ends after 10 s without a byte of its answer (SlowAnswerError once
    // the answer had begun), and one whose answer is not whole within 20 s plus its length at
    // 2 KB/s ends with SlowAnswerError (one marked to wait while its answer arrives ends for
    // silence only); a download after 10 s without a byte too, or after an hour.
    NetStrategy();
    ~NetStrategy() override;
    NetStrategy(const NetStrategy&) = delete;
    NetStrategy& operator=(const NetStrategy&) = delete;

    void send(const pl::http::Request& request, ResponseCallback onResponse, ErrorCallback onError) override;
    void sendForStream(const pl::http::Request& request, StreamResponseCallback onResponse,
                       ErrorCallback onError) override;
    void addHeader(const std::string& name, const std::string& value) override;
    void listen(const pl::MessageRequest& request, MessageCallback onMessage, ErrorCallback onError) override;

    // Aborts the transfers in progress and joins the workers and download threads; no
    // callback runs afterwards and what is queued or sent later is dropped. Idempotent;
    // the destructor calls it. Not from one of the strategy's own callbacks.
    void stop();

    // Read at the start of each request; tests shrink them.
    ZUCurlLimits& limits() { return limits_; }

private:
    struct StreamThread {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void threadFunction(int lane);
    // untilWhole: the worker's limits for a request that waits while its answer arrives.
    void sendBuffered(ZUCurl& curl, ZUCurlLimits& untilWhole, const TRequestBuffered& record);
    void sendStreamed(const TRequestBuffered& record);
    // The default headers with the request's written over them.
    ZUHttpHeaders headersFor(const pl::http::Request& request);
    void joinFinishedStreams();

    std::shared_ptr<pl::MessageRequest> listenRequest_;
    MessageCallback listenMessage_;
    ErrorCallback listenError_;
    std::mutex headersMutex_;
    std::map<std::string, std::string> defaultHeaders_;
    std::mutex streamsMutex_;
    std::list<std::unique_ptr<StreamThread>> streamThreads_;
    ZUCurlLimits limits_;
    struct Lane {
        std::condition_variable changed;
        std::deque<TRequestBuffered> queue;
    };
    std::mutex queueMutex_;  // every lane's queue
    std::array<Lane, pl::http::kLaneCount> lanes_;
    // Also the abort flag of every transfer.
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
    bool joined_ = false;  // owner's thread only
};

}  // namespace zu_pl
