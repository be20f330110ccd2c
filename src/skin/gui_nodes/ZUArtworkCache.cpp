/*
 * Hands out decoded cover pictures from a memory store that keeps one size per path, and gets
 * missing ones without holding up the asker. A miss is posted as a message; the worker moves
 * messages into its pending list and answers from the store, downloads the picture itself when the
 * request has an address, or passes the file read to ZUDriveReads. Replies go back through the
 * asker's queue, and only while ReplyQueues lists it. File reads hold the Shared part through a
 * shared pointer and not the cache, so they may end after it. Once stopped is set, nothing more is
 * stored or delivered.
 */
#include "skin/gui_nodes/ZUArtworkCache.h"

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUCurl.h"
#include "base/common/ZUDriveReads.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURemoteAddress.h"
#include "drawing/gl/ZUTexture.h"
#include "media/tags/ZUTag.h"
#include "skin/gui/ZUImageRawData.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {
// Whether the address begins with the scheme and "://", the scheme in any case.
bool hasScheme(const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size() + 3 || url.compare(scheme.size(), 3, "://") != 0) return false;
    // Only the address is lowered, so the scheme must be passed in lower case.
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

// Decodes an encoded picture scaled to the size; false when it does not decode.
bool decodePicture(const char* data, int size, int width, int height, unsigned char** pixels, int* outWidth,
                   int* outHeight, bool* hasAlpha, int* length) {
    unsigned char* decoded = nullptr;
    bool alpha = false;
    int w = 0, h = 0, bytes = 0;
    if (!getImageRawData(data, size, false, false, decoded, alpha, w, h, bytes, width, height,
                         ZUTexture::isReverseRBNeededForDefaultDevice()) ||
        !decoded || bytes <= 0) {
        // A failed decode may still have left a buffer; it is freed here and the caller's outputs
        // stay as they were.
        delete[] decoded;
        return false;
    }
    *pixels = decoded;
    *outWidth = w;
    *outHeight = h;
    *hasAlpha = alpha;
    *length = bytes;
    return true;
}

// The picture embedded in the file's tags, still encoded; false when it has none.
bool readEmbedded(const ZUString& path, std::string& encoded) {
    ZUTag tag;
    if (!tag.open(path)) return false;
    char* data = nullptr;
    int size = 0;
    // Left alone when there is no picture, so encoded must come in empty for the result to be
    // right. The tag's buffer is the caller's to free, whatever its size.
    if (tag.getPictureData(&data, &size) && data && size > 0) encoded.assign(data, static_cast<size_t>(size));
    delete[] data;
    tag.close();
    return !encoded.empty();
}

// A decoded picture, the caller's.
struct Decoded {
    // Allocated with new[] and not freed by the struct. Copies share the pointer, so exactly one
    // holder must free it or pass it on.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    int length = 0;
};

bool decodeEncoded(const std::string& encoded, int width, int height, Decoded& out) {
    // The decoder takes the length as an int, so anything longer is turned down before the cast.
    if (encoded.empty() || encoded.size() > static_cast<size_t>(INT32_MAX)) return false;
    return decodePicture(encoded.data(), static_cast<int>(encoded.size()), width, height, &out.pixels, &out.width,
                         &out.height, &out.hasAlpha, &out.length);
}

}  // namespace

// The queues that take replies, of every cache: each asker's until its table goes, which may be
// after the cache it asked (made once, never destroyed: reads may end after everything).
struct ReplyQueues {
    std::mutex lock;
    // A queue is used only after its pointer is found here, with the lock held through the push.
    std::set<ZUArtworkReplyQueue*> live;
    static ReplyQueues& all() {
        static auto* queues = new ReplyQueues;
        return *queues;
    }
};

// What the cache's reads share with it, held by each read: a read may outlast the cache.
struct ZUArtworkCache::Shared {
    // A file at a size.
    using Key = std::tuple<std::u16string, int, int>;

    // Matches only the exact size asked for. The caller gets its own new[] copy, made under the
    // lock, so a later erase or replacement of the stored picture does not touch it; on a miss the
    // outputs are not written.
    bool copyStored(const ZUString& path, int width, int height, unsigned char** pixels, int* outWidth, int* outHeight,
                    bool* hasAlpha) {
        ZUSharedLock guard(lock);
        auto it = pictures.find(path.units());
        if (it == pictures.end() || it->second.width != width || it->second.height != height) return false;
        const TArtworkData& data = it->second;
        *pixels = new unsigned char[static_cast<size_t>(data.length)];
        std::memcpy(*pixels, data.pixels.get(), static_cast<size_t>(data.length));
        *outWidth = data.width;
        *outHeight = data.height;
        *hasAlpha = data.hasAlpha;
        return true;
    }
    // Frees a picture of another size before the new one is read, so the two are not held at once.
    // A picture of the asked size stays.
    void dropOtherSize(const ZUString& path, int width, int height) {
        ZUExclusiveLock guard(lock);
        auto it = pictures.find(path.units());
        if (it != pictures.end() && (it->second.width != width || it->second.height != height)) pictures.erase(it);
    }
    void store(const ZUString& path, const Decoded& picture) {
        // The copy is made before any lock is taken, which leaves just a move into the map under
        // them. The caller keeps its own buffer.
        TArtworkData stored;
        stored.pixels.reset(new unsigned char[static_cast<size_t>(picture.length)]);
        std::memcpy(stored.pixels.get(), picture.pixels, static_cast<size_t>(picture.length));
        stored.length = picture.length;
        stored.width = picture.width;
        stored.height = picture.height;
        stored.hasAlpha = picture.hasAlpha;
        // Held from the stopped test through the insert. Released in between, stopProcessingThread
        // could empty the store and this insert would fill it again.
        std::lock_guard<std::mutex> hold(readsLock);
        if (stopped) return;  // emptied for good
        ZUExclusiveLock guard(lock);
        pictures[path.units()] = std::move(stored);
    }
    // Hands the reply to its queue unless that was forgotten or the cache stopped; frees it otherwise.
    void deliverLocked(TArtworkReply* reply) {
        // The caller must hold readsLock, which guards stopped. The reply is given up either way:
        // the queue owns it after a successful push, and a refused push frees it below.
        ReplyQueues& queues = ReplyQueues::all();
        std::lock_guard<std::mutex> hold(queues.lock);
        if (!stopped && reply->replyQueue && queues.live.count(reply->replyQueue) && reply->replyQueue->push(reply))
            return;
        delete reply;
    }
    void deliver(TArtworkReply* reply) {
        std::lock_guard<std::mutex> hold(readsLock);
        deliverLocked(reply);
    }
    // The read of `key` ended: each who still waits gets the picture (none: no reply).
    void readEnded(const Key& key, Decoded picture) {
        // Takes over picture.pixels and frees it at the end, whether or not anyone waits.
        std::lock_guard<std::mutex> hold(readsLock);
        // The entry is missing when stopProcessingThread has cleared the reads.
        auto it = reads.find(key);
        if (it != reads.end()) {
            for (const TArtworkRequest& to : it->second) {
                auto* reply = new TArtworkReply;
                reply->id = to.id;
                reply->path = to.path;
                reply->imageAddress = to.imageAddress;
                reply->width = to.width;
                reply->height = to.height;
                reply->replyQueue = to.replyQueue;
                // A failed read sends nothing, so askers must not count on hearing back.
                if (!picture.pixels) {
                    delete reply;
                    continue;
                }
                // Each asker gets its own copy, since every reply is freed on its own.
                reply->pixels = new unsigned char[static_cast<size_t>(picture.length)];
                std::memcpy(reply->pixels, picture.pixels, static_cast<size_t>(picture.length));
                reply->pixelWidth = picture.width;
                reply->pixelHeight = picture.height;
                reply->hasAlpha = picture.hasAlpha;
                deliverLocked(reply);
            }
            // With the entry gone, a later request for this key starts a new read.
            reads.erase(it);
        }
        delete[] picture.pixels;
    }
    // Whether anyone still waits for the read of `key`; a read nobody waits for is forgotten.
    bool wanted(const Key& key) {
        std::lock_guard<std::mutex> hold(readsLock);
        auto it = reads.find(key);
        if (it == reads.end()) return false;
        if (!stopped && !it->second.empty()) return true;
        // An empty entry left here would make a later readAside join it instead of asking for a
        // new read.
        reads.erase(it);
        return false;
    }

    ZUCriticalSection lock;  // the store
    // Paths compare exactly: two names that only collate equal are two files.
    std::map<std::u16string, TArtworkData> pictures;

    // What follows; taken before the store's lock and the reply queues' lock, never after them.
    std::mutex readsLock;
    // The files being read or waiting for their drive's turn, with who waits for each.
    std::map<Key, std::vector<TArtworkRequest>> reads;
    // Files being read right now, in the order they started. A name can stand here twice, when one
    // file is read at two sizes.
    std::list<std::string> inHand;
    // Guarded by readsLock; once set it is not cleared again.
    bool stopped = false;
};

ZUArtworkCache::ZUArtworkCache(bool startWorker) : shared(std::make_shared<Shared>()) {
    downloadLimits.fetchTimeoutSeconds = kDownloadTimeoutSeconds;
    downloadLimits.lowSpeedSeconds = kDownloadTimeoutSeconds;
    // Made last, because the thread gets this object and may run before the constructor returns.
    // Without a worker, messages wait until asyncThreadTimerArtwork is called some other way.
    if (startWorker) worker = std::make_unique<ZUThread>(threadFunctionArtworkCache, this, 0, kPeriodMs, "artwork");
}

ZUArtworkCache::~ZUArtworkCache() {
    // The worker goes first, so nothing else takes messages while the leftover ones are freed.
    stopProcessingThread();
    TArtworkMessage* message = nullptr;
    while (messages.try_dequeue(message))
        delete message;
}

bool ZUArtworkCache::threadFunctionArtworkCache(void* self) {
    static_cast<ZUArtworkCache*>(self)->asyncThreadTimerArtwork();
    return true;
}

// ---- asking -------------------------------------------------------------------------------

bool ZUArtworkCache::getArtworkOrSendRequest(const ZUString& path, const ZUString& imageAddress, int requesterId,
                                             ZUArtworkReplyQueue* replyQueue, unsigned char** pixels, int* outWidth,
                                             int* outHeight, bool* hasAlpha, int width, int height) {
    // A hit is answered at once with a copy the caller frees; false means that a reply may come
    // through the queue later.
    if (shared->copyStored(path, width, height, pixels, outWidth, outHeight, hasAlpha)) return true;
    if (replyQueue) {
        ReplyQueues& queues = ReplyQueues::all();
        std::lock_guard<std::mutex> hold(queues.lock);
        // Listed before the message is posted: otherwise the worker could finish first, find the
        // queue unknown and drop the reply. Asking again with the same queue changes nothing.
        // Without a queue the picture is still fetched and stored, but nobody is told.
        queues.live.insert(replyQueue);
    }
    auto* message = new TArtworkMessage{kMessageRequest, {requesterId, path, imageAddress, width, height, replyQueue}};
    messages.push(message);
    return false;
}

// Posted like a request because pending has no lock and belongs to the worker. A reply already in
// the asker's queue is not taken back, so one can still turn up after this call.
void ZUArtworkCache::cancelRequest(const ZUString& path, int requesterId, ZUArtworkReplyQueue* replyQueue, int width,
                                   int height) {
    auto* message = new TArtworkMessage{kMessageWithdrawal, {requesterId, path, ZUString(), width, height, replyQueue}};
    messages.push(message);
}

void ZUArtworkCache::forgetReplyQueue(ZUArtworkReplyQueue* replyQueue) {
    ReplyQueues& queues = ReplyQueues::all();
    // Waits for a push in progress, since deliverLocked pushes under this lock. After this call
    // the queue gets nothing more unless it is used to ask again; replies already in it stay
    // there.
    std::lock_guard<std::mutex> hold(queues.lock);
    queues.live.erase(replyQueue);
}

// ---- worker -------------------------------------------------------------------------------

void ZUArtworkCache::processLockFreeRequests() {
    TArtworkMessage* message = nullptr;
    while (messages.try_dequeue(message)) {
        if (message->kind == kMessageRequest) {
            pending.push_back(message->request);
        } else {
            pending.remove(message->request);
            // Nor is it answered when its file is read.
            const TArtworkRequest& gone = message->request;
            std::lock_guard<std::mutex> hold(shared->readsLock);
            auto read = shared->reads.find(Shared::Key{gone.path.units(), gone.width, gone.height});
            if (read != shared->reads.end()) {
                std::vector<TArtworkRequest>& to = read->second;
                // The entry stays even when its list becomes empty: wanted drops it if the read
                // has not begun, and readEnded drops it if it has.
                to.erase(std::remove(to.begin(), to.end(), gone), to.end());
            }
        }
        delete message;
    }
}

void ZUArtworkCache::asyncThreadTimerArtwork() {
    processLockFreeRequests();
    // The stop flag is looked at between pictures, so a stop leaves the rest of pending
    // unanswered.
    while (!pending.empty() && !stopping.load()) {
        TArtworkRequest request = pending.front();
        pending.pop_front();
        auto* reply = new TArtworkReply;
        reply->id = request.id;
        reply->path = request.path;
        reply->imageAddress = request.imageAddress;
        reply->width = request.width;
        reply->height = request.height;
        reply->replyQueue = request.replyQueue;
        // No address means the picture is in the file's own tags. The store is asked again because
        // another request may have filled it while this one waited.
        if (request.imageAddress.isEmpty()) {
            if (shared->copyStored(request.path, request.width, request.height, &reply->pixels, &reply->pixelWidth,
                                   &reply->pixelHeight, &reply->hasAlpha)) {
                shared->deliver(reply);
            } else {
                delete reply;
                // File reads are passed on so that a slow drive does not hold up the requests
                // behind it; downloads run right here, one after another.
                readAside(request);
            }
        } else if (getArtworkNow(request.path, request.imageAddress, &reply->pixels, &reply->pixelWidth,
                                 &reply->pixelHeight, &reply->hasAlpha, request.width, request.height)) {
            shared->deliver(reply);
        } else {
            delete reply;
        }
        // New messages are taken in after each picture, so a withdrawal can still remove a request
        // further back in the list.
        processLockFreeRequests();
    }
}

void ZUArtworkCache::readAside(const TArtworkRequest& request) {
    const Shared::Key key{request.path.units(), request.width, request.height};
    {
        std::lock_guard<std::mutex> hold(shared->readsLock);
        if (shared->stopped) return;
        // If A and B both ask for one file at 64 x 64, A's call creates the entry and starts the
        // read, B is only added to it, and one read gives two replies. The same file at 128 x 128
        // is a different key with its own read.
        auto [read, first] = shared->reads.try_emplace(key);
        read->second.push_back(request);
        if (!first) return;  // read once for all who ask meanwhile
    }
    shared->dropOtherSize(request.path, request.width, request.height);
    // The functions below capture this pointer and not the cache, which keeps the lock and maps
    // alive until the last read ends.
    std::shared_ptr<Shared> reads = shared;
    const ZUString path = request.path;
    const int width = request.width, height = request.height;
    ZUDriveReads::shared().ask(
        path.toFileSystem(),
        [reads, key, path, width, height] {
            const std::string file = path.toStdString();
            {
                std::lock_guard<std::mutex> hold(reads->readsLock);
                reads->inHand.push_back(file);
            }
            std::string encoded;
            Decoded picture;
            // Runs without a lock, as reading and decoding can take long. If either fails, pixels
            // stays null and readEnded sends no reply. The picture is stored before readEnded
            // removes the entry, so requests that come after that find it.
            if (readEmbedded(path, encoded) && decodeEncoded(encoded, width, height, picture))
                reads->store(path, picture);
            {
                std::lock_guard<std::mutex> hold(reads->readsLock);
                // Removes a single entry, so a second read of the same file stays listed.
                reads->inHand.erase(std::find(reads->inHand.begin(), reads->inHand.end(), file));
            }
            reads->readEnded(key, picture);
        },
        [reads, key] { return reads->wanted(key); });
}

bool ZUArtworkCache::download(const ZUString& address, std::string& encoded) {
    // Made on first use and kept for later downloads. It watches stopping, which lets
    // stopProcessingThread break off a transfer under way.
    if (!curlArtworkCache) {
        curlArtworkCache = std::make_unique<ZUCurl>();
        curlArtworkCache->setLimits(&hopLimits);
        curlArtworkCache->setAbortFlag(&stopping);
    }
    // One deadline covers the whole chain of redirects, so a row of slow hops cannot add up to
    // more than a single fetch may take.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(downloadLimits.fetchTimeoutSeconds.load());
    std::string url = address.toStdString();
    for (int redirects = 0;; ++redirects) {
        // Cover addresses come from a service's answers and library files: every hop is checked.
        bool checkAtConnect = true;
        std::string why;
        if (!mayFetchRemoteAddress(url, checkAtConnect, &why)) {
            ZULOG("cover address refused: %s", why.c_str());
            return false;
        }
        curlArtworkCache->setPublicTargetsOnly(checkAtConnect);
        // Rounded up to whole seconds: 13.5 left gives 14, and 0.4 gives 1, where cutting it off
        // would give 0 and end the download early.
        const long left = static_cast<long>(
            std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        // Curl was given hopLimits, so each hop refreshes it from downloadLimits and puts in the
        // time that remains; downloadLimits itself keeps the full time.
        hopLimits.connectTimeoutSeconds = downloadLimits.connectTimeoutSeconds.load();
        hopLimits.lowSpeedBytesPerSecond = downloadLimits.lowSpeedBytesPerSecond.load();
        hopLimits.lowSpeedSeconds = downloadLimits.lowSpeedSeconds.load();
        hopLimits.fetchTimeoutSeconds = left;
        if (curlArtworkCache->Fetch(url, nullptr, HTTP_GET, "", false, kMaxDownloadBytes) != 0) return false;
        const int status = curlArtworkCache->HttpStatus();
        // Integer division takes any status from 200 to 299. An empty body still counts as a
        // failure.
        if (status / 100 == 2) {
            encoded = curlArtworkCache->Content();
            return !encoded.empty();
        }
        const std::string next = curlArtworkCache->RedirectUrl();
        if (status / 100 != 3 || next.empty()) return false;
        // Tested after the fetch, so a limit of 3 would allow four fetches: the first address and
        // three redirects.
        if (redirects == kMaxRedirects) {
            ZULOG("artwork: more than %d redirects", kMaxRedirects);
            return false;
        }
        if (!mayFollowRedirect(url, next)) {
            ZULOG("artwork: redirect to another scheme refused");
            return false;
        }
        url = next;
    }
}

bool ZUArtworkCache::mayFollowRedirect(const std::string& from, const std::string& to) {
    // An https target is accepted from anywhere, an http one only from an address that is not
    // https, so a chain does not drop from https to http. Other schemes, and targets without one,
    // are refused.
    if (hasScheme(to, "https")) return true;
    return hasScheme(to, "http") && !hasScheme(from, "https");
}

// Blocks until the picture is read or downloaded. On true the caller owns the pixels and frees
// them with delete[]; on false the outputs are not set. The curl handle has no lock, so calls with
// an address must not overlap.
bool ZUArtworkCache::getArtworkNow(const ZUString& path, const ZUString& imageAddress, unsigned char** pixels,
                                   int* outWidth, int* outHeight, bool* hasAlpha, int width, int height) {
    if (shared->copyStored(path, width, height, pixels, outWidth, outHeight, hasAlpha)) return true;
    shared->dropOtherSize(path, width, height);
    std::string encoded;
    const bool fetched = imageAddress.isEmpty() ? readEmbedded(path, encoded) : download(imageAddress, encoded);
    Decoded picture;
    if (!fetched || !decodeEncoded(encoded, width, height, picture)) return false;
    // The store makes its own copy, so this buffer can go to the caller. A downloaded picture is
    // kept under the path as well, and a later request for that path and size is met whatever
    // address it names.
    shared->store(path, picture);
    *pixels = picture.pixels;
    *outWidth = picture.width;
    *outHeight = picture.height;
    *hasAlpha = picture.hasAlpha;
    return true;
}

// ---- the store ----------------------------------------------------------------------------

void ZUArtworkCache::clearCache() {
    // Empties the store only; a read still under way can put its picture in afterwards unless the
    // cache has stopped.
    ZUExclusiveLock guard(shared->lock);
    shared->pictures.clear();
}

std::string ZUArtworkCache::fileInHand() const {
    std::lock_guard<std::mutex> hold(shared->readsLock);
    return shared->inHand.empty() ? std::string() : shared->inHand.front();
}

void ZUArtworkCache::stopProcessingThread() {
    // The flag comes first because it ends the worker's loop and its transfer. The worker goes
    // before the curl handle it uses. Calling this again, as the destructor does, finds nothing
    // left to do.
    stopping.store(true);
    worker.reset();
    curlArtworkCache.reset();
    {
        // The reads under way end on their own, and nobody hears of them.
        std::lock_guard<std::mutex> hold(shared->readsLock);
        // Set before the store is emptied: store tests it under the same lock, so no late read can
        // add a picture after clearCache.
        shared->stopped = true;
        shared->reads.clear();
    }
    clearCache();
}

size_t ZUArtworkCache::readsUnderWay() const {
    std::lock_guard<std::mutex> hold(shared->readsLock);
    // Counts reads waiting for their turn too, and one file at two sizes as two.
    return shared->reads.size();
}

size_t ZUArtworkCache::storedCount() {
    ZUSharedLock guard(shared->lock);
    return shared->pictures.size();
}

bool ZUArtworkCache::isStored(const ZUString& path, int width, int height) {
    ZUSharedLock guard(shared->lock);
    auto it = shared->pictures.find(path.units());
    // The path alone is not enough: a picture held at another size counts as not stored.
    return it != shared->pictures.end() && it->second.width == width && it->second.height == height;
}
