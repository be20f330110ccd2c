/*
 * Reads playlists from JSON records and keeps a user's locker in step between the service, the
 * store and the list in memory. addSong and removeSong change the service first, then the store
 * through saveLink and dropLink, and last songs_, which mutex_ guards. checkLocalStorage and _sync
 * both hand their songs to _syncDownload, and downloadFrom loads them one at a time, each finished
 * load starting the next. The callbacks hold a shared pointer to the Locker, so it must be owned
 * by a shared_ptr before any of these runs.
 */
#include "media/pulselocker/pl/Content.h"

#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/pl/api/ApiErrors.h"

#include <map>
#include <set>

namespace pl {
namespace {
// Forgives only an absent member, which reads as empty; one that is there still goes through
// textAt and its checks.
std::string textOr(const JSONNode& json, const char* name) {
    return json.has(name) ? json.textAt(name) : std::string();
}

// Builds the store's record for "this song is in this user's locker". saveLink and dropLink both
// use it, so a link is removed with the same fields it was saved with.
JSONNode lockerLink(long long userId, long long songId) {
    JSONNode link = JSONNode::object();
    link.set("__pl_type__", "lockerSong");
    link.set("user_id", userId);
    link.set("song_id", songId);
    return link;
}
}  // namespace

PlaylistPartial PlaylistPartial::fromJSON(const JSONNode& json) {
    // The id is the one required member; name and date may be missing, and the date is kept as
    // plain text.
    PlaylistPartial playlist(json.intAt("playlist_id"));
    playlist.name_ = textOr(json, "playlist_name");
    playlist.lastUpdated_ = textOr(json, "last_updated_date");
    return playlist;
}

Playlist Playlist::fromJSON(const JSONNode& json) {
    Playlist playlist;
    playlist.id_ = json.intAt("playlist_id");
    playlist.name_ = textOr(json, "playlist_name");
    // A record without "songs", or with one that is not an array, gives an empty playlist, as
    // elements() returns nothing for other kinds. One bad song record fails the whole playlist.
    if (json.has("songs"))
        for (const JSONNode& song : json.at("songs").elements())
            playlist.songs_.push_back(SongPartial::fromJSON(song));
    return playlist;
}

SongPartial content::Cache::getSong(StorageStrategy& store, long long songId) {
    return SongPartial::fromJSON(store._fetch("song", songId));
}

Locker::Locker(Root& root, long long userId, std::vector<SongPartial> songs)
    : root_(root), userId_(userId), songs_(std::move(songs)) {}

// Returns a copy made under the lock, so the caller can walk it while a sync or removeSong changes
// songs_.
std::vector<SongPartial> Locker::getSongs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return songs_;
}

int Locker::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(songs_.size());
}

bool Locker::contains(long long songId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SongPartial& song : songs_)
        if (song.getId() == songId) return true;
    return false;
}

void Locker::_diffSongs(const std::vector<SongPartial>& fetched, const std::vector<SongPartial>& current,
                        std::vector<SongPartial>& added, std::vector<SongPartial>& removed) {
    // Compares by id only, so a song whose other fields changed counts as neither added nor
    // removed. With fetched 1, 2, 3 and current 2, 3, 4, song 1 is added and song 4 removed. The
    // results are appended, so both output lists should start empty.
    std::set<long long> fetchedIds, currentIds;
    for (const SongPartial& song : fetched)
        fetchedIds.insert(song.getId());
    for (const SongPartial& song : current)
        currentIds.insert(song.getId());
    for (const SongPartial& song : fetched)
        if (!currentIds.count(song.getId())) added.push_back(song);
    for (const SongPartial& song : current)
        if (!fetchedIds.count(song.getId())) removed.push_back(song);
}

SyncCancel Locker::checkLocalStorage(ProgressCallback onProgress, DoneCallback onDone, ErrorCallback onError) {
    // The task captures a copy of this handle; both copies share one flag, so cancelling the
    // returned one reaches the running task.
    SyncCancel cancel;
    auto self = shared_from_this();
    root_.tasks().inBackground([self, cancel, onProgress, onDone, onError] {
        if (cancel.isCancelled()) {
            onError(CancellationError(1, "Cancelled before starting."));
            return;
        }
        // The songs come from the store's links and not from songs_, which this run neither reads
        // nor changes. A link whose song record is missing makes getSong raise, and that ends the
        // whole run through onError.
        std::vector<SongPartial> songs;
        try {
            StorageStrategy& store = self->root_.storage();
            for (const JSONNode& link : store._fetch("lockerSong", "user_id", self->userId_))
                songs.push_back(content::Cache::getSong(store, link.intAt("song_id")));
        } catch (const Error& e) {
            onError(e);
            return;
        }
        if (cancel.isCancelled()) {
            onError(CancellationError(2, "Cancelled after fetching local data."));
            return;
        }
        const int count = static_cast<int>(songs.size());
        self->_syncDownload(cancel, std::move(songs), count, onProgress, onDone, onError);
    });
    return cancel;
}

// Works in a fixed order: compare the fetched list with songs_, write the links in one group,
// download if asked, and only then replace songs_. If a download fails or is cancelled, songs_
// keeps the old list, so the next run finds the same songs added again and passes over those whose
// files are already stored.
SyncCancel Locker::_sync(bool download, ProgressCallback onProgress, SyncDoneCallback onDone, ErrorCallback onError) {
    SyncCancel cancel;
    auto self = shared_from_this();
    root_.fetchPages(
        "/my/locker", http::Lane::Locker, nullptr,
        [self, cancel, download, onProgress, onDone, onError](const std::vector<JSONNode>& records) {
            std::vector<SongPartial> fetched, added, removed;
            std::map<long long, JSONNode> recordOf;
            try {
                for (const JSONNode& record : records) {
                    fetched.push_back(SongPartial::fromJSON(record));
                    // Keeps each record for saveLink, which stores it whole. For a repeated id
                    // emplace keeps the first record, and every id in added has an entry because
                    // added is drawn from fetched.
                    recordOf.emplace(fetched.back().getId(), record);
                }
                _diffSongs(fetched, self->getSongs(), added, removed);
                // One commit for the run's changes.
                std::unique_ptr<StorageStrategy::Group> group = self->root_.storage()._beginGroup();
                for (const SongPartial& song : added)
                    self->saveLink(song, recordOf.at(song.getId()));
                for (const SongPartial& song : removed)
                    self->dropLink(song.getId());
                // The group pointer may be null, in which case there is nothing to commit. An
                // Error raised before this point skips the commit.
                if (group) group->commit();
            } catch (const Error& e) {
                onError(e);
                return;
            }
            // The inner block releases the mutex before onDone runs, so the callback may call
            // getSongs or contains without locking mutex_ twice.
            auto finish = [self, fetched, removed, onDone] {
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->songs_ = fetched;
                }
                onDone(removed);
            };
            if (!download) {
                finish();
                return;
            }
            // Read before the move on the next line, which leaves added without dependable
            // contents.
            const int count = static_cast<int>(added.size());
            self->_syncDownload(cancel, std::move(added), count, onProgress, finish, onError);
        },
        onError);
    return cancel;
}

void Locker::_syncDownload(SyncCancel cancel, std::vector<SongPartial> songs, int count, ProgressCallback onProgress,
                           DoneCallback onDone, ErrorCallback onError) {
    // A count from 0 up caps the list and a negative one means no cap: five songs with count 3
    // lose the last two.
    if (count >= 0 && static_cast<int>(songs.size()) > count) songs.erase(songs.begin() + count, songs.end());
    // An empty list reports (0, 0) here, and downloadFrom then goes straight to onDone.
    onProgress(0, static_cast<int>(songs.size()));
    downloadFrom(cancel, std::make_shared<std::vector<SongPartial>>(std::move(songs)), 0, onProgress, onDone, onError);
}

void Locker::downloadFrom(SyncCancel cancel, std::shared_ptr<std::vector<SongPartial>> songs, int index,
                          ProgressCallback onProgress, DoneCallback onDone, ErrorCallback onError) {
    // index is both the next song to look at and the number already done. With three songs of
    // which the first is stored, the loop reports (1, 3), the load of the second reports (2, 3),
    // and the next call starts at index 2.
    const int total = static_cast<int>(songs->size());
    StorageStrategy& store = root_.storage();
    // Songs stored already are passed over here, so a long run of them takes no stack.
    while (index < total && store._streamExists(MediaManager::streamName(userId_, (*songs)[index].getId()),
                                                StorageStrategy::Permanent)) {
        if (cancel.isCancelled()) {
            onError(CancellationError(3, "Cancelled while downloading."));
            return;
        }
        onProgress(++index, total);
    }
    // Tested before the cancel flag, so a run cancelled after its last song was loaded still ends
    // with onDone.
    if (index >= total) {
        onDone();
        return;
    }
    if (cancel.isCancelled()) {
        onError(CancellationError(3, "Cancelled while downloading."));
        return;
    }
    // Keeps the Locker alive until the load calls back; the list is shared too, so the steps pass
    // it on without copying the songs.
    auto self = shared_from_this();
    MediaManager::loadSongMedia(
        root_, (*songs)[index], StorageStrategy::Permanent, cancel, [](const std::shared_ptr<SongMedia>&) {},
        [](long long, long long, long long) {},
        [self, cancel, songs, index, total, onProgress, onDone, onError] {
            onProgress(index + 1, total);
            self->downloadFrom(cancel, songs, index + 1, onProgress, onDone, onError);
        },
        [cancel, onError](const Error& e) {
            // A cancelled run ends as a cancellation, whatever the transfer reported.
            if (cancel.isCancelled())
                onError(CancellationError(3, "Cancelled while downloading."));
            else
                onError(e);
        });
}

// Saves the song before its link, because checkLocalStorage follows links to song records. The
// "song" tag is the kind getSong fetches by, and it is set on a copy since record is const.
void Locker::saveLink(const SongPartial& song, const JSONNode& record) {
    StorageStrategy& store = root_.storage();
    // Without the song's record (an answer that carries none) only the link is kept.
    if (record.isObject() && record.has("song_id")) {
        JSONNode typed = record;
        typed.set("__pl_type__", "song");
        store._save(typed);
    }
    store._save(lockerLink(userId_, song.getId()));
}

// Removes the link and the offline file; no call here removes the song's own record.
void Locker::dropLink(long long songId) {
    StorageStrategy& store = root_.storage();
    store._remove("lockerSong", lockerLink(userId_, songId));
    store._removeStream(MediaManager::streamName(userId_, songId), StorageStrategy::Permanent);
}

bool Locker::isStored(long long songId) const {
    return root_.storage()._streamExists(MediaManager::streamName(userId_, songId), StorageStrategy::Permanent);
}

void Locker::addSong(const SongPartial& song, DoneCallback onDone, ErrorCallback onError, DoneCallback onDownloading) {
    auto self = shared_from_this();
    const long long songId = song.getId();
    root_.client().send(
        std::make_shared<api::Call>(http::Put, "/my/locker/" + std::to_string(songId), http::Params{}, true,
                                    http::Lane::Locker),
        [self, song, onDone, onError, onDownloading](const JSONNode& record) {
            try {
                self->saveLink(song, record);
            } catch (const Error& e) {
                onError(e);
                return;
            }
            {
                // Checked and appended under one lock, so adding a song that is already listed
                // leaves a single entry.
                std::lock_guard<std::mutex> lock(self->mutex_);
                bool known = false;
                for (const SongPartial& kept : self->songs_)
                    known = known || kept.getId() == song.getId();
                if (!known) self->songs_.push_back(song);
            }
            // Shared because a once_flag cannot be copied, while the progress callback is stored
            // as a copyable function and may run many times.
            auto began = std::make_shared<std::once_flag>();
            // The store and list are already updated here, so a failed load reports onError but
            // leaves the song in the locker. Nobody else holds the fresh Cancel, so this load
            // cannot be cancelled through it.
            MediaManager::loadSongMedia(
                self->root_, song, StorageStrategy::Permanent, Cancel(), [](const std::shared_ptr<SongMedia>&) {},
                [began, onDownloading](long long, long long, long long) {
                    if (onDownloading) std::call_once(*began, onDownloading);
                },
                onDone, onError);
        },
        onError);
}

void Locker::removeSong(const SongPartial& song, DoneCallback onDone, ErrorCallback onError) {
    auto self = shared_from_this();
    const long long songId = song.getId();
    root_.client().send(
        std::make_shared<api::Call>(http::Delete, "/my/locker/" + std::to_string(songId), http::Params{}, true,
                                    http::Lane::Locker),
        [self, songId, onDone, onError](const JSONNode&) {
            // The store goes first: if dropLink raises, songs_ still lists the song. onDone runs
            // after the lock is released.
            try {
                self->dropLink(songId);
            } catch (const Error& e) {
                onError(e);
                return;
            }
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                std::erase_if(self->songs_, [songId](const SongPartial& kept) { return kept.getId() == songId; });
            }
            onDone();
        },
        onError);
}
}  // namespace pl
