#pragma once
// The user's content as the library hands it out: the playlist list, whole playlists with
// their songs, and the locker (the songs kept offline), with the content cache that reads
// songs back from the store.

#include "media/pulselocker/pl/Cancel.h"
#include "media/pulselocker/pl/Error.h"
#include "media/pulselocker/pl/JSONNode.h"
#include "media/pulselocker/pl/Object.h"
#include "media/pulselocker/pl/StorageStrategy.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pl {
class Root;

class PlaylistPartial : public ObjectPartial {
public:
    // Raises the JSON errors for a record without "playlist_id".
    static PlaylistPartial fromJSON(const JSONNode& json);
    const std::string& getName() const { return name_; }
    const std::string& getLastUpdated() const { return lastUpdated_; }

private:
    explicit PlaylistPartial(long long id) : ObjectPartial(Object::Playlist, id) {}
    std::string name_;
    std::string lastUpdated_;
};

// One entry of the user's playlist list.
struct UserPlaylist {
    long long userId = 0;
    long long rank = 0;
    PlaylistPartial playlist;
};

class Playlist {
public:
    // A playlist record with its "songs" (each a song record).
    static Playlist fromJSON(const JSONNode& json);
    long long getId() const { return id_; }
    const std::string& getName() const { return name_; }
    const std::vector<SongPartial>& getSongs() const { return songs_; }

private:
    long long id_ = 0;
    std::string name_;
    std::vector<SongPartial> songs_;
};

namespace content {
class Cache {
public:
    // The song the store keeps: storage::NotFoundError when it keeps none, the JSON errors
    // when the record does not read as a song.
    static SongPartial getSong(StorageStrategy& store, long long songId);
};
}  // namespace content

// The user's locker: its songs in the service's order. Shared by the client and the tasks
// that work on it; its list is guarded by its own mutex.
class Locker : public std::enable_shared_from_this<Locker> {
public:
    using ProgressCallback = std::function<void(int done, int total)>;
    using DoneCallback = std::function<void()>;
    // The songs the run took out of the locker.
    using SyncDoneCallback = std::function<void(const std::vector<SongPartial>& removed)>;
    using ErrorCallback = std::function<void(const Error&)>;

    Locker(Root& root, long long userId, std::vector<SongPartial> songs);

    std::vector<SongPartial> getSongs() const;
    int count() const;
    bool contains(long long songId) const;
    // The song's media is kept on this computer (the permanent store has its file).
    bool isStored(long long songId) const;

    // In the background: downloads every song the store lists in this user's locker that
    // has no offline file yet. Removes nothing.
    SyncCancel checkLocalStorage(ProgressCallback onProgress, DoneCallback onDone, ErrorCallback onError);
    // Fetches the locker from the service, saves the songs that joined it, drops the links
    // and offline files of the songs that left it, downloads the new songs when asked and
    // then takes the fetched list as its own.
    SyncCancel _sync(bool download, ProgressCallback onProgress, SyncDoneCallback onDone, ErrorCallback onError);
    // Songs only in fetched (added) and only in current (removed), each in its list's order.
    static void _diffSongs(const std::vector<SongPartial>& fetched, const std::vector<SongPartial>& current,
                           std::vector<SongPartial>& added, std::vector<SongPartial>& removed);
    // One song after another into the permanent store; progress (done, total) at the start
    // and after each song.
    void _syncDownload(SyncCancel cancel, std::vector<SongPartial> songs, int count, ProgressCallback onProgress,
                       DoneCallback onDone, ErrorCallback onError);

    // The service adds (removes) the song; then the store and the list follow, and an added
    // song's media is stored offline (a removed song's offline file is deleted).
    // onDownloading, when given, runs once as the first bytes of a download are stored (not
    // for media the store already has).
    void addSong(const SongPartial& song, DoneCallback onDone, ErrorCallback onError, DoneCallback onDownloading = {});
    void removeSong(const SongPartial& song, DoneCallback onDone, ErrorCallback onError);

private:
    void downloadFrom(SyncCancel cancel, std::shared_ptr<std::vector<SongPartial>> songs, int index,
                      ProgressCallback onProgress, DoneCallback onDone, ErrorCallback onError);
    void saveLink(const SongPartial& song, const JSONNode& record);
    void dropLink(long long songId);

    Root& root_;
    long long userId_;
    mutable std::mutex mutex_;
    std::vector<SongPartial> songs_;
};
}  // namespace pl
