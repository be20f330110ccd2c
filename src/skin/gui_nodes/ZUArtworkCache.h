#pragma once
// A store of cover pictures for the track tables (the program makes one and hands it to the
// tables through the node widgets' links; a test may hand a table its own). A table asks for a track's
// picture at a pixel size: a stored picture comes back at once, otherwise a request goes to the
// cache's worker "artwork", which downloads it from the track's image address, or has the picture
// embedded in the file's tags read on a drive read of its own (ZUDriveReads: a file on a drive
// that does not answer holds no cover of another drive); the picture is decoded and scaled, kept,
// and a copy goes back through each requester's own lock-free queue. Requests for rows that left
// the view are withdrawn; one file at one size is read once for all who ask while it is read.
//
// Threads: any thread asks and withdraws (the tables do it on the render thread) with the shared
// lock, a short lock on the reads under way and the message queue only. The worker alone touches
// the pending requests and the HTTP client; the worker and the reads take the exclusive lock only
// to store or drop a picture, never while they read, decode or download. What the reads share
// with the cache (the store, the reads under way, the queues that take replies) they hold
// themselves, so a read may outlast the cache. Downloads speak http and https only, follow up to
// five redirects (never from https down to http), are capped in size and time over the whole
// chain, and are cut short when the worker is stopped.

#include "base/common/ZUCurl.h"
#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>

struct TArtworkReply;

using ZUArtworkReplyQueue = ZULockFreeQueue<TArtworkReply*>;

struct TArtworkRequest {
    int id = -1;  // the requester's; the track tables use the row index
    ZUString path;
    ZUString imageAddress;  // empty for files
    int width = 0;
    int height = 0;
    ZUArtworkReplyQueue* replyQueue = nullptr;  // the requester's

    // The image address is not compared.
    bool operator==(const TArtworkRequest& other) const {
        return id == other.id && path == other.path && width == other.width && height == other.height &&
               replyQueue == other.replyQueue;
    }
};

// A finished picture, made by the worker and freed (with its pixels) by the receiver.
struct TArtworkReply {
    ~TArtworkReply() { delete[] pixels; }
    int id = -1;
    ZUString path;
    ZUString imageAddress;
    int width = 0;  // as asked for
    int height = 0;
    ZUArtworkReplyQueue* replyQueue = nullptr;
    unsigned char* pixels = nullptr;  // owned: RGBA, or RGB without alpha
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool hasAlpha = false;
};

struct TArtworkData {
    std::unique_ptr<unsigned char[]> pixels;
    int length = 0;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
};

class ZUArtworkCache {
public:
    static constexpr int kMessageRequest = 0;
    static constexpr int kMessageWithdrawal = 1;
    static constexpr int kPeriodMs = 65;
    // Limits of one picture download.
    static constexpr size_t kMaxDownloadBytes = 8u << 20;
    static constexpr long kDownloadTimeoutSeconds = 20;
    // Redirects followed for one picture; the caps above hold for the whole chain.
    static constexpr int kMaxRedirects = 5;

    // Without startWorker nothing runs the worker's passes but the caller.
    explicit ZUArtworkCache(bool startWorker = true);
    ~ZUArtworkCache();
    ZUArtworkCache(const ZUArtworkCache&) = delete;
    ZUArtworkCache& operator=(const ZUArtworkCache&) = delete;

    // A stored picture of exactly that size is copied into a new[] buffer for the caller (true);
    // otherwise a request is sent (false), even when the same one is pending already.
    bool getArtworkOrSendRequest(const ZUString& path, const ZUString& imageAddress, int requesterId,
                                 ZUArtworkReplyQueue* replyQueue, unsigned char** pixels, int* outWidth, int* outHeight,
                                 bool* hasAlpha, int width, int height);
    void cancelRequest(const ZUString& path, int requesterId, ZUArtworkReplyQueue* replyQueue, int width, int height);
    // No reply of any cache goes to the queue any more (its table goes, maybe after the cache);
    // any thread.
    static void forgetReplyQueue(ZUArtworkReplyQueue* replyQueue);
    // A fetch on the calling thread: from the store, the file's tags or the address; the pixels
    // are the caller's (new[]).
    bool getArtworkNow(const ZUString& path, const ZUString& imageAddress, unsigned char** pixels, int* outWidth,
                       int* outHeight, bool* hasAlpha, int width, int height);
    void processLockFreeRequests();
    // One pass of the worker.
    void asyncThreadTimerArtwork();
    void clearCache();
    // Stops and joins the worker (cutting a download short), then empties the store; the reads
    // under way end on their own and reply to nobody.
    void stopProcessingThread();
    // A song whose cover is being read now, "" when none (any thread).
    std::string fileInHand() const;

    // Whether a download at `from` follows a redirect to `to`: only to http or https, and
    // never from https down to http.
    static bool mayFollowRedirect(const std::string& from, const std::string& to);

    // What tests look at.
    size_t pendingCount() const { return pending.size(); }
    // Files (at a size) being read or waiting for their drive's turn.
    size_t readsUnderWay() const;
    size_t storedCount();
    bool isStored(const ZUString& path, int width, int height);

private:
    struct Shared;
    struct TArtworkMessage {
        int kind = kMessageRequest;
        TArtworkRequest request;
    };

    static bool threadFunctionArtworkCache(void* self);
    // The request's file read on a drive read of its own, once for all who ask meanwhile.
    void readAside(const TArtworkRequest& request);
    bool download(const ZUString& address, std::string& encoded);

    std::shared_ptr<Shared> shared;
    ZULockFreeQueue<TArtworkMessage*> messages{192};
    std::list<TArtworkRequest> pending;
    std::atomic<bool> stopping{false};
    ZUCurlLimits downloadLimits;
    // What each request of a redirect chain gets: downloadLimits with the chain's time left.
    ZUCurlLimits hopLimits;
    // The worker's HTTP client, made on its first download.
    std::unique_ptr<ZUCurl> curlArtworkCache;
    std::unique_ptr<ZUThread> worker;
};
