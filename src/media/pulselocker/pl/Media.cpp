#include "media/pulselocker/pl/Media.h"

#include "base/common/ZURemoteAddress.h"

#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/pl/api/ApiErrors.h"
#include "media/pulselocker/pl/api/Client.h"
#include "media/pulselocker/pl/api/HostManager.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace pl {
namespace {
constexpr std::streamsize kChunk = 64 * 1024;
constexpr int kTooManyRequests = 429;

TimePoint nowUs() {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

std::atomic<Duration>& stallTimeoutOfNewDownloads() {
    static std::atomic<Duration> timeout{MediaManager::kStallTimeout};
    return timeout;
}

// What has arrived of the body, at most size bytes: waits only while nothing has, so that the
// caller sees every arrival however few bytes it brings. 0 at the end.
std::streamsize readArrived(std::istream& in, char* buffer, std::streamsize size) {
    std::streambuf* body = in.rdbuf();
    if (!body || body->sgetc() == std::streambuf::traits_type::eof()) return 0;
    const std::streamsize ready = body->in_avail();
    return body->sgetn(buffer, ready > 0 && ready < size ? ready : size);
}

std::string newGuid() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    unsigned long long a, b;
    {
        std::lock_guard<std::mutex> lock(mutex);
        a = engine();
        b = engine();
    }
    char text[40];
    std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-%04llx-%012llx", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                  ((b >> 48) & 0x3fff) | 0x8000, b & 0xffffffffffffULL);
    return text;
}

// Event ids are the time in microseconds, made unique within the process.
long long newEventId() {
    static std::atomic<long long> last{0};
    long long now = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
    long long previous = last.load();
    long long id;
    do {
        id = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, id));
    return id;
}

long long storedSize(StorageStrategy& store, const std::string& name, StorageStrategy::Permanence permanence) {
    std::shared_ptr<std::istream> in = store._openStream(name, permanence);
    in->seekg(0, std::ios::end);
    return static_cast<long long>(in->tellg());
}

// One media transfer into a stored stream, resumed after a drop.
class Download : public std::enable_shared_from_this<Download> {
public:
    Download(Root& root, std::string url, long long size, Duration songLength, std::string name,
             StorageStrategy::Permanence permanence, Cancel cancel, std::shared_ptr<SongMedia> media,
             MediaManager::ProgressCallback onProgress, MediaManager::DoneCallback onLoaded,
             MediaManager::ErrorCallback onError)
        : network_(root.network()),
          store_(root.storage()),
          tasks_(root.tasks()),
          url_(std::move(url)),
          size_(size),
          name_(std::move(name)),
          permanence_(permanence),
          cancel_(std::move(cancel)),
          media_(std::move(media)),
          onProgress_(std::move(onProgress)),
          onLoaded_(std::move(onLoaded)),
          onError_(std::move(onError)),
          stallTimeout_(MediaManager::stallTimeout()),
          needed_(MediaManager::neededBytesPerSecond(size, songLength)) {}

    void start() {
        lastArrival_ = std::chrono::steady_clock::now();
        try {
            out_ = store_._createStream(name_, permanence_);
        } catch (const Error& e) {
            onError_(e);
            return;
        }
        send();
    }

private:
    void send() {
        if (cancel_.isCancelled()) return abandon();
        if (sends_ >= MediaManager::kMaxSends) {
            out_.reset();
            removePartial();
            onError_(api::RequestError(3, "Request attempted too many times."));
            return;
        }
        std::optional<http::Request> request = api::Client::requestForAddress(url_);
        if (!request) {
            onError_(api::RequestError(4, "The media address is not valid."));
            return;
        }
        if (written_ > 0) {
            request->setHeader("Range", "bytes=" + std::to_string(written_) + "-");
            if (!validator_.empty()) request->setHeader("If-Range", validator_);
        }
        ++sends_;
        auto self = shared_from_this();
        network_.sendForStream(
            *request, [self](const http::StreamResponse& response) { self->receive(response); },
            [self](const Error& e) {
                // A host that sent part of the song and then nothing: the sends the transport ended
                // for silence count toward the stall, and it is said to have stopped sending, not
                // to be a service that does not answer. One that never sent a byte is the latter.
                if (self->written_ > 0 && self->judged()) return;
                // No answer at all: try again while sends are left.
                if (self->sends_ >= MediaManager::kMaxSends) {
                    self->out_.reset();
                    self->removePartial();
                    self->onError_(e);
                    return;
                }
                self->send();
            });
    }

    void receive(const http::StreamResponse& response) {
        const int status = response.getStatus();
        if (status == kTooManyRequests && sends_ < MediaManager::kMaxSends) {
            if (std::optional<Duration> wait = api::Client::retryAfter(response.getHeaders(), nowUs())) {
                auto self = shared_from_this();
                // The wait the service asked for is no stall.
                tasks_.setTimeout(
                    [self] {
                        self->lastArrival_ = std::chrono::steady_clock::now();
                        self->windowOpen_ = false;
                        self->send();
                    },
                    *wait);
                return;
            }
        }
        if (status == 206 && written_ > 0 && !sameFile(response)) {
            // A range of another file would splice two versions: the whole file again.
            if (!restart()) return;
            return send();
        }
        if (status == 200 && written_ > 0) {
            // The host ignored the range, or the file changed: start over.
            if (!restart()) return;
        } else if (status != 200 && !(status == 206 && written_ > 0)) {
            out_.reset();
            removePartial();
            if (status == 401 || status == 403)
                onError_(api::RequestError(MediaManager::kRefusedError,
                                           "The media host refused the song (HTTP " + std::to_string(status) + ")."));
            else
                onError_(api::ApiError(status, "HTTP " + std::to_string(status) + " for the media"));
            return;
        }
        if (status == 200) validator_ = validatorOf(response.getHeaders());
        char buffer[kChunk];
        std::istream& in = response.getStream();
        for (;;) {
            if (cancel_.isCancelled()) return abandon();
            if (judged()) return;
            const std::streamsize got = readArrived(in, buffer, kChunk);
            if (got <= 0) break;
            lastArrival_ = std::chrono::steady_clock::now();
            if (windowOpen_) {
                windowBytes_ += got;
            } else {
                // The rate is measured from the first arrival on: what came with it took no time.
                windowOpen_ = true;
                windowStart_ = lastArrival_;
                windowBytes_ = 0;
            }
            if (written_ + got > size_) break;  // more than the service announced: not this media
            errno = 0;
            out_->write(buffer, got);
            if (!out_->good()) break;
            written_ += got;
            onProgress_(got, written_, size_);
        }
        if (out_->good()) {
            errno = 0;
            out_->flush();
        }
        if (!out_->good()) {
            const int why = errno;
            out_.reset();
            removePartial();
            onError_(storage::StorageError(6, std::string("The media could not be written") +
                                                  (why ? std::string(": ") + std::strerror(why) : "") + "."));
            return;
        }
        if (written_ != size_) return judged() ? void() : send();
        out_.reset();
        try {
            media_->setStream(store_._openStream(name_, permanence_));
        } catch (const Error& e) {
            onError_(e);
            return;
        }
        onLoaded_();
    }

    static std::string validatorOf(const http::Headers& headers) {
        std::string etag = http::headerValue(headers, "ETag");
        // A weak validator may not guard a range.
        if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
        return http::headerValue(headers, "Last-Modified");
    }

    // The range answer starts where the stored part ends and comes from the same file.
    bool sameFile(const http::StreamResponse& response) const {
        const std::string range = http::headerValue(response.getHeaders(), "Content-Range");
        long long first = -1, last = -1, total = -1;
        if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) != 3) return false;
        if (first != written_ || total != size_) return false;
        const std::string now = validatorOf(response.getHeaders());
        return validator_.empty() || now.empty() || now == validator_;
    }

    bool restart() {
        try {
            out_ = store_._createStream(name_, permanence_);
        } catch (const Error& e) {
            onError_(e);
            return false;
        }
        written_ = 0;
        validator_.clear();
        return true;
    }

    void abandon() {
        out_.reset();
        removePartial();
        onError_(AbandonedError(1, "The media load was cancelled."));
    }

    // Ends the download, said, when the host sent nothing for the stall time-out (over every send
    // so far), or sent less over that time than the song needs to play; true when it ended it.
    bool judged() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastArrival_ >= stallTimeout_) {
            out_.reset();
            removePartial();
            char text[96];
            std::snprintf(text, sizeof text, "No byte of the media came for %g seconds.", seconds(stallTimeout_));
            onError_(api::RequestError(MediaManager::kStalledError, text));
            return true;
        }
        if (!windowOpen_ || now - windowStart_ < stallTimeout_) return false;
        const double sent = static_cast<double>(windowBytes_) / seconds(now - windowStart_);
        if (sent >= needed_) {
            windowStart_ = now;
            windowBytes_ = 0;
            return false;
        }
        out_.reset();
        removePartial();
        onError_(MediaTooSlowError(sent, needed_));
        return true;
    }

    template <typename D>
    static double seconds(D duration) {
        return std::chrono::duration<double>(duration).count();
    }

    // A part of a file must never pass for the media.
    void removePartial() {
        try {
            store_._removeStream(name_, permanence_);
        } catch (const Error&) {
        }
    }

    NetworkStrategy& network_;
    StorageStrategy& store_;
    TaskStrategy& tasks_;
    std::string url_;
    long long size_;
    std::string name_;
    StorageStrategy::Permanence permanence_;
    Cancel cancel_;
    std::shared_ptr<SongMedia> media_;
    MediaManager::ProgressCallback onProgress_;
    MediaManager::DoneCallback onLoaded_;
    MediaManager::ErrorCallback onError_;
    std::shared_ptr<std::iostream> out_;
    long long written_ = 0;
    int sends_ = 0;
    const Duration stallTimeout_;
    const double needed_;  // bytes a second the song needs to play as it comes
    // When the last byte came; what came since the window began (a stall time-out long at most),
    // once an arrival has opened it.
    std::chrono::steady_clock::time_point lastArrival_;
    std::chrono::steady_clock::time_point windowStart_;
    long long windowBytes_ = 0;
    bool windowOpen_ = false;
    // The ETag (else Last-Modified) of the answer the stored bytes came from: a resumed
    // range is taken only from that same file.
    std::string validator_;
};
}  // namespace

SongMedia::SongMedia(long long userId, long long songId) : userId_(userId), songId_(songId), guid_(newGuid()) {}

std::istream* SongMedia::bufferData() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_.get();
}

void SongMedia::setStream(std::shared_ptr<std::istream> stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = std::move(stream);
}

void SongMedia::playAt(Duration position) {
    record("play", position, position);
}

void SongMedia::pauseAt(Duration position) {
    record("pause", position, position);
}

void SongMedia::seek(Duration from, Duration to) {
    record("seek", from, to);
}

void SongMedia::ejectAt(Duration position) {
    record("eject", position, position);
}

void SongMedia::record(const char* action, Duration from, Duration to) {
    Root* root = Root::getRoot();
    if (!root) return;
    // Played after its user's session ended (another user signed in): the play is nobody's.
    std::shared_ptr<CurrentUser> user = root->currentUser();
    if (!user || user->getUserId() != userId_) return;
    JSONNode event = JSONNode::object();
    event.set("__pl_type__", "playEvent");
    event.set("event_id", newEventId());
    event.set("user_id", userId_);
    event.set("song_id", songId_);
    event.set("play_guid", guid_);
    event.set("play_source", "deck");
    event.set("play_action", action);
    event.set("play_from", static_cast<long long>(from.count()));
    event.set("play_to", static_cast<long long>(to.count()));
    event.set("play_when",
              static_cast<long long>(
                  std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count()));
    root->addPlayEvent(std::move(event));
}

Duration MediaManager::stallTimeout() {
    return stallTimeoutOfNewDownloads().load();
}

void MediaManager::setStallTimeout(Duration timeout) {
    stallTimeoutOfNewDownloads() = timeout;
}

double MediaManager::neededBytesPerSecond(long long size, Duration songLength) {
    if (size > 0 && songLength.count() > 0)
        return static_cast<double>(size) / std::chrono::duration<double>(songLength).count();
    return static_cast<double>(kProgressBytes) / std::chrono::duration<double>(stallTimeout()).count();
}

MediaTooSlowError::MediaTooSlowError(double sentBytesPerSecond, double neededBytesPerSecond)
    : Error(kTooSlowError, "", kClassCode, "MediaTooSlowError"),
      sent_(sentBytesPerSecond),
      needed_(neededBytesPerSecond) {
    char text[128];
    std::snprintf(text, sizeof text, "The media host sent %.0f bytes a second; the song needs %.0f to play.", sent_,
                  needed_);
    message_ = text;
}
MediaTooSlowError::~MediaTooSlowError() = default;

std::string MediaManager::streamName(long long userId, long long songId) {
    return std::to_string(userId) + "_" + std::to_string(songId) + "_" + Object::s_typeStrings[Object::Song];
}

void MediaManager::loadSongMedia(Root& root, const SongPartial& song, StorageStrategy::Permanence permanence,
                                 const Cancel& cancel, MediaCallback onMedia, ProgressCallback onProgress,
                                 DoneCallback onLoaded, ErrorCallback onError) {
    std::shared_ptr<CurrentUser> user = root.currentUser();
    if (!user) {
        onError(api::RequestError(2, "Nobody is signed in."));
        return;
    }
    const long long songId = song.getId();
    const std::string name = streamName(user->getUserId(), songId);
    auto media = std::make_shared<SongMedia>(user->getUserId(), songId);
    StorageStrategy& store = root.storage();
    if (cancel.isCancelled()) {
        onError(AbandonedError(1, "The media load was cancelled."));
        return;
    }
    // A locker song plays without the service, answered at once.
    if (store._streamExists(name, StorageStrategy::Permanent)) {
        try {
            media->setStream(store._openStream(name, StorageStrategy::Permanent));
            onMedia(media);
            onLoaded();
            return;
        } catch (const Error&) {
            // Not indexed or gone: fetched again below.
        }
    }
    Root* rootPointer = &root;
    // A deck's song must come as fast as it plays; the locker's copies need only keep coming.
    const Duration songLength = permanence == StorageStrategy::Temporary ? song.getDuration() : Duration(0);
    root.client().send(
        // A deck's song never waits behind the locker's downloads, nor they behind it.
        std::make_shared<api::Call>(http::Get, "/songs/" + std::to_string(songId) + "/media", http::Params{}, true,
                                    permanence == StorageStrategy::Temporary ? http::Lane::Deck : http::Lane::Locker),
        [rootPointer, name, permanence, songLength, cancel, media, onMedia, onProgress, onLoaded,
         onError](const JSONNode& json) {
            std::string url;
            long long size = 0;
            try {
                url = json.textAt("url");
                size = json.intAt("size");
            } catch (const Error& e) {
                onError(e);
                return;
            }
            // The address comes from the service's data: https to a public host only, or the
            // simulator's own loopback address.
            bool checkAtConnect = true;
            std::string why;
            if (!mayFetchRemoteAddress(url, checkAtConnect, &why, api::HostManager::loopbackServiceOrigin())) {
                onError(api::RequestError(4, "The media address is refused: " + why + "."));
                return;
            }
            if (cancel.isCancelled()) {
                onError(AbandonedError(1, "The media load was cancelled."));
                return;
            }
            StorageStrategy& store = rootPointer->storage();
            // A complete stream of the announced size is used as it is.
            if (store._streamExists(name, permanence)) {
                try {
                    if (storedSize(store, name, permanence) == size) {
                        media->setStream(store._openStream(name, permanence));
                        onMedia(media);
                        onLoaded();
                        return;
                    }
                } catch (const Error&) {
                }
            }
            onMedia(media);
            std::make_shared<Download>(*rootPointer, url, size, songLength, name, permanence, cancel, media, onProgress,
                                       onLoaded, onError)
                ->start();
        },
        onError);
}
}  // namespace pl
