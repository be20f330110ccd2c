#pragma once
// What a deck uses of the streaming-service client: fetching a service song as an input
// stream, play reporting and releasing a deck's song. The client lives above the engine;
// its owner hands it to each deck (CSoundSource::setStreamingService) and takes it back
// before it goes; a deck without one never fetches or reports.
// Callbacks run on the client's own threads.

#include <atomic>
#include <functional>
#include <istream>
#include <string>

class ZUDeckStreamingService {
public:
    enum PlayEventType { kPlay = 0, kPause = 1, kSeek = 2, kEject = 3 };

    virtual ~ZUDeckStreamingService() = default;
    // done(stream, message, showMessage); progress(fraction) returns false to give up.
    virtual void loadSong(int deck, const std::string& url,
                          std::function<bool(std::istream*, const std::string&, bool)> done,
                          std::function<bool(float)> progress) = 0;
    virtual void sendPlayEvent(int deck, int type, int positionMs, int seekMs) = 0;
    virtual void cancelAndDestroySong(int deck) = 0;
};
