#pragma once
// A song's media as a deck plays it: the whole file kept by the storage strategy, read
// through one seekable stream, and the play events of this playing (play, pause, seek,
// eject), which are kept in the store as "playEvent" records and sent to the service,
// each record removed once the service has it.
//
// MediaManager finds or fetches the media: the song's permanent stream in the locker
// when there is one (no network: locker songs play offline), else asks the service where
// the media is and how big, takes a complete stored stream of that size, or streams the
// media into a new one. A dropped transfer goes on with a Range request from the bytes it
// has (a 200 answer starts over); a request is sent three times at most. A transfer whose host
// sends nothing for the stall time-out is stopped as stalled, and one that sends less over that
// time than the song needs to play as it comes (its size over its length) as too slow: a host
// that trickles would otherwise hold the load for ever. Once part of the media has come, sends
// that the network strategy ends for silence count toward the same time-out, so a host that
// stops sending is stopped once the time-out has passed, at the end of the send that was
// waiting then. Play events are recorded only while the media's user is the signed-in one.

#include "media/pulselocker/pl/Cancel.h"
#include "media/pulselocker/pl/Error.h"
#include "media/pulselocker/pl/Object.h"
#include "media/pulselocker/pl/StorageStrategy.h"
#include "media/pulselocker/pl/Time.h"

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

namespace pl {
class Root;

class SongMedia {
public:
    SongMedia(long long userId, long long songId);

    long long getSongId() const { return songId_; }
    // The complete media, seekable; null until it is loaded. Valid while this lives.
    std::istream* bufferData();
    void setStream(std::shared_ptr<std::istream> stream);

    // Times in microseconds of the song's own time line. Any thread; never waits for
    // the service.
    void playAt(Duration position);
    void pauseAt(Duration position);
    void seek(Duration from, Duration to);
    void ejectAt(Duration position);

private:
    void record(const char* action, Duration from, Duration to);

    long long userId_;
    long long songId_;
    std::string guid_;
    std::mutex mutex_;
    std::shared_ptr<std::istream> stream_;
};

// The media host sent less than the song needs to play as it comes.
class MediaTooSlowError : public virtual Error {
public:
    static constexpr uint32_t kClassCode = 0x0F530000;
    static constexpr int kTooSlowError = 9;
    MediaTooSlowError(double sentBytesPerSecond, double neededBytesPerSecond);
    ~MediaTooSlowError() override;
    double sentBytesPerSecond() const { return sent_; }
    double neededBytesPerSecond() const { return needed_; }

private:
    double sent_;
    double needed_;
};

class MediaManager {
public:
    using MediaCallback = std::function<void(const std::shared_ptr<SongMedia>&)>;
    // (bytes of this step, bytes stored, media size)
    using ProgressCallback = std::function<void(long long, long long, long long)>;
    using DoneCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const Error&)>;

    // onMedia comes first (the media object, not loaded yet), then progress while the
    // media downloads, then onLoaded once bufferData reads the whole file, or onError.
    // A set cancel flag ends the load with AbandonedError. Callbacks run on the calling
    // thread for a locker song (and a load refused at the start), else on the network
    // strategy's threads.
    static void loadSongMedia(Root& root, const SongPartial& song, StorageStrategy::Permanence permanence,
                              const Cancel& cancel, MediaCallback onMedia, ProgressCallback onProgress,
                              DoneCallback onLoaded, ErrorCallback onError);

    // "<user id>_<song id>_song": the name of a song's stream, temporary or permanent.
    static std::string streamName(long long userId, long long songId);
    static constexpr int kMaxSends = 3;

    // With the network strategy's 10 s silence limit per send, a host that stops sending is
    // said to have stopped within 30 s. Over each stall time-out the host must also send what a
    // deck's song needs to play as it comes (its size over its length; a progress step for a copy
    // kept offline), else it is said too slow.
    static constexpr Duration kStallTimeout = std::chrono::seconds(20);
    static constexpr long long kProgressBytes = 64 * 1024;
    // The song's size over its length; a progress step per stall time-out for a song whose
    // length is not known.
    static double neededBytesPerSecond(long long size, Duration songLength);
    // The stall time-out of the downloads that start from now on: kStallTimeout unless a test
    // set a shorter one.
    static Duration stallTimeout();
    static void setStallTimeout(Duration timeout);
    // A download whose host sent nothing for the stall time-out ends with RequestError of this
    // number; one whose host sent too little, with MediaTooSlowError.
    static constexpr int kStalledError = 7;
    // The media host refused the song (401 or 403): RequestError of this number. The host
    // takes no token, so it says nothing of the user's sign-in.
    static constexpr int kRefusedError = 8;
};
}  // namespace pl
