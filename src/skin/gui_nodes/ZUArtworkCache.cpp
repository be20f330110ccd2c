#include "skin/gui_nodes/ZUArtworkCache.h"

#include "base/common/ZUCurl.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURemoteAddress.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUImageRawData.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {
// Whether the address begins with the scheme and "://", the scheme in any case.
bool hasScheme(const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size() + 3 || url.compare(scheme.size(), 3, "://") != 0) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}
}  // namespace

ZUArtworkCache::ZUArtworkCache(bool startWorker) {
    downloadLimits.fetchTimeoutSeconds = kDownloadTimeoutSeconds;
    downloadLimits.lowSpeedSeconds = kDownloadTimeoutSeconds;
    if (startWorker) worker = std::make_unique<ZUThread>(threadFunctionArtworkCache, this, 0, kPeriodMs, "artwork");
}

ZUArtworkCache::~ZUArtworkCache() {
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

bool ZUArtworkCache::copyStored(const ZUString& path, int width, int height, unsigned char** pixels, int* outWidth,
                                int* outHeight, bool* hasAlpha) {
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

bool ZUArtworkCache::getArtworkOrSendRequest(const ZUString& path, const ZUString& imageAddress, int requesterId,
                                             ZUArtworkReplyQueue* replyQueue, unsigned char** pixels, int* outWidth,
                                             int* outHeight, bool* hasAlpha, int width, int height) {
    if (copyStored(path, width, height, pixels, outWidth, outHeight, hasAlpha)) return true;
    auto* message = new TArtworkMessage{kMessageRequest, {requesterId, path, imageAddress, width, height, replyQueue}};
    messages.push(message);
    return false;
}

void ZUArtworkCache::cancelRequest(const ZUString& path, int requesterId, ZUArtworkReplyQueue* replyQueue, int width,
                                   int height) {
    auto* message = new TArtworkMessage{kMessageWithdrawal, {requesterId, path, ZUString(), width, height, replyQueue}};
    messages.push(message);
}

// ---- worker -------------------------------------------------------------------------------

void ZUArtworkCache::processLockFreeRequests() {
    TArtworkMessage* message = nullptr;
    while (messages.try_dequeue(message)) {
        if (message->kind == kMessageRequest)
            pending.push_back(message->request);
        else
            pending.remove(message->request);
        delete message;
    }
}

void ZUArtworkCache::asyncThreadTimerArtwork() {
    processLockFreeRequests();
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
        if (getArtworkNow(request.path, request.imageAddress, &reply->pixels, &reply->pixelWidth, &reply->pixelHeight,
                          &reply->hasAlpha, request.width, request.height) &&
            request.replyQueue && request.replyQueue->push(reply)) {
            reply = nullptr;
        }
        delete reply;
        processLockFreeRequests();
    }
}

bool ZUArtworkCache::readEmbedded(const ZUString& path, std::string& encoded) {
    if (!tag.open(path)) return false;
    char* data = nullptr;
    int size = 0;
    if (tag.getPictureData(&data, &size) && data && size > 0) encoded.assign(data, static_cast<size_t>(size));
    delete[] data;
    tag.close();
    return !encoded.empty();
}

bool ZUArtworkCache::download(const ZUString& address, std::string& encoded) {
    if (!curlArtworkCache) {
        curlArtworkCache = std::make_unique<ZUCurl>();
        curlArtworkCache->setLimits(&hopLimits);
        curlArtworkCache->setAbortFlag(&stopping);
    }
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
        const long left = static_cast<long>(
            std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        hopLimits.connectTimeoutSeconds = downloadLimits.connectTimeoutSeconds.load();
        hopLimits.lowSpeedBytesPerSecond = downloadLimits.lowSpeedBytesPerSecond.load();
        hopLimits.lowSpeedSeconds = downloadLimits.lowSpeedSeconds.load();
        hopLimits.fetchTimeoutSeconds = left;
        if (curlArtworkCache->Fetch(url, nullptr, HTTP_GET, "", false, kMaxDownloadBytes) != 0) return false;
        const int status = curlArtworkCache->HttpStatus();
        if (status / 100 == 2) {
            encoded = curlArtworkCache->Content();
            return !encoded.empty();
        }
        const std::string next = curlArtworkCache->RedirectUrl();
        if (status / 100 != 3 || next.empty()) return false;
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
    if (hasScheme(to, "https")) return true;
    return hasScheme(to, "http") && !hasScheme(from, "https");
}

bool ZUArtworkCache::decode(const char* data, int size, int width, int height, unsigned char** pixels, int* outWidth,
                            int* outHeight, bool* hasAlpha, int* length) {
    unsigned char* decoded = nullptr;
    bool alpha = false;
    int w = 0, h = 0, bytes = 0;
    if (!getImageRawData(data, size, false, false, decoded, alpha, w, h, bytes, width, height,
                         ZUTexture::isReverseRBNeededForDefaultDevice()) ||
        !decoded || bytes <= 0) {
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

bool ZUArtworkCache::getArtworkNow(const ZUString& path, const ZUString& imageAddress, unsigned char** pixels,
                                   int* outWidth, int* outHeight, bool* hasAlpha, int width, int height) {
    if (copyStored(path, width, height, pixels, outWidth, outHeight, hasAlpha)) return true;
    {
        ZUExclusiveLock guard(lock);
        auto it = pictures.find(path.units());
        if (it != pictures.end() && (it->second.width != width || it->second.height != height)) pictures.erase(it);
    }
    std::string encoded;
    bool fetched = false;
    if (imageAddress.isEmpty()) {
        setFileInHand(path.toStdString());
        fetched = readEmbedded(path, encoded);
        setFileInHand(std::string());
    } else {
        fetched = download(imageAddress, encoded);
    }
    if (!fetched || encoded.size() > static_cast<size_t>(INT32_MAX)) return false;
    int length = 0;
    if (!decode(encoded.data(), static_cast<int>(encoded.size()), width, height, pixels, outWidth, outHeight, hasAlpha,
                &length))
        return false;
    TArtworkData stored;
    stored.pixels.reset(new unsigned char[static_cast<size_t>(length)]);
    std::memcpy(stored.pixels.get(), *pixels, static_cast<size_t>(length));
    stored.length = length;
    stored.width = *outWidth;
    stored.height = *outHeight;
    stored.hasAlpha = *hasAlpha;
    ZUExclusiveLock guard(lock);
    pictures[path.units()] = std::move(stored);
    return true;
}

// ---- the store ----------------------------------------------------------------------------

void ZUArtworkCache::clearCache() {
    ZUExclusiveLock guard(lock);
    pictures.clear();
}

std::string ZUArtworkCache::fileInHand() const {
    std::lock_guard<std::mutex> hold(inHandLock);
    return inHand;
}

void ZUArtworkCache::setFileInHand(const std::string& path) {
    std::lock_guard<std::mutex> hold(inHandLock);
    inHand = path;
}

void ZUArtworkCache::stopProcessingThread() {
    stopping.store(true);
    worker.reset();
    curlArtworkCache.reset();
    clearCache();
}

size_t ZUArtworkCache::storedCount() {
    ZUSharedLock guard(lock);
    return pictures.size();
}

bool ZUArtworkCache::isStored(const ZUString& path, int width, int height) {
    ZUSharedLock guard(lock);
    auto it = pictures.find(path.units());
    return it != pictures.end() && it->second.width == width && it->second.height == height;
}
