// The root's content requests: paged routes, songs, playlists, the locker, media and play
// events.
#include "media/pulselocker/pl/Paging.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/pl/api/ApiErrors.h"

#include <algorithm>
#include <map>

namespace pl {
namespace {
// The most records one request asks for: with full pages, a list of 250 is asked for at offsets 0,
// 100 and 200.
constexpr int kPageLimit = 100;

// Marks a record with its type name before it is saved; the fetches below ask for songs and
// playlists by these same names.
JSONNode typed(JSONNode record, const char* type) {
    record.set("__pl_type__", type);
    return record;
}

// Saves in one group when the store offers groups.
template <typename Saves>
void inGroup(StorageStrategy& store, Saves&& saves) {
    // Without groups the pointer is null and the saves run one by one. When saves raises, commit
    // is not reached and the error goes on to the caller.
    std::unique_ptr<StorageStrategy::Group> group = store._beginGroup();
    saves();
    if (group) group->commit();
}

// Holds the user through a shared pointer, so it stays alive while its id is read even if another
// thread replaces the current user.
long long userIdOf(Root& root) {
    std::shared_ptr<CurrentUser> user = root.currentUser();
    if (!user) throw api::RequestError(2, "Nobody is signed in.");
    return user->getUserId();
}
}  // namespace

// Asks for one page at a time through state->ask, which each answer calls again with the next
// offset until the total is reached or a page is empty or repeated. Records gather in the shared
// state and go to onAll at the end; an Error on the way goes to onError instead.
void Root::fetchPages(const std::string& route, http::Lane lane, RecordsCallback onPage, RecordsCallback onAll,
                      ErrorCallback onError) {
    struct State {
        std::vector<JSONNode> records;
        std::size_t lastPage = 0;  // a digest of the previous page's records
        int pages = 0;
        std::function<void(long long, long long)> ask;
    };
    auto state = std::make_shared<State>();
    // The function holds the state only weakly, because the state owns the function and a strong
    // reference would keep both alive for good; the request callbacks hold it strongly through
    // keep.
    std::weak_ptr<State> weak = state;
    state->ask = [this, route, lane, weak, onPage, onAll, onError](long long offset, long long limit) {
        auto call = std::make_shared<api::Call>(
            http::Get, route, http::Params{{"offset", std::to_string(offset)}, {"limit", std::to_string(limit)}}, true,
            lane);
        auto keep = weak.lock();
        client_->send(
            call,
            [keep, offset, limit, onPage, onAll, onError](const JSONNode& json) {
                long long next = -1;
                std::vector<JSONNode> page;
                bool repeated = false;
                try {
                    page = json.at("data").elements();
                    const PageShape shape = readPageShape(json, offset, limit, page.size());
                    // Checked before the page is added: with 99950 records held, a page of 50
                    // still passes and one of 51 raises. The page count bounds a list that comes
                    // in small pages.
                    if (keep->records.size() + page.size() > kMaxPagedRecords || ++keep->pages > kMaxPages)
                        throw api::RequestError(
                            5, "The service's list is longer than " + std::to_string(kMaxPagedRecords) + " records.");
                    // A service that ignores the offset answers the same page again and again.
                    std::size_t digest = page.size();
                    // The digest mixes in each record's text in order, so two pages can be
                    // compared without keeping the previous one.
                    for (const JSONNode& record : page)
                        digest = digest * 31 + std::hash<std::string>()(record.write());
                    repeated = keep->pages > 1 && digest == keep->lastPage;
                    keep->lastPage = digest;
                    if (!page.empty() && !repeated) {
                        // Runs before the next request, so what it stored stays even when a later
                        // page fails; an Error it raises is caught below.
                        if (onPage) onPage(page);
                        // The step is the page's limit, not its count: with a total of 250 and a
                        // limit of 100, offset 100 leads to 200. There a count of 50 reaches the
                        // total, and next stays -1.
                        if (shape.offset + shape.count < shape.total)
                            next = std::min(shape.total, shape.offset + shape.limit);
                        // Nothing new would be asked for forever.
                        if (next <= shape.offset) next = -1;
                    }
                } catch (const Error& e) {
                    keep->ask = nullptr;
                    onError(e);
                    return;
                }
                if (!repeated) keep->records.insert(keep->records.end(), page.begin(), page.end());
                if (next >= 0) {
                    // Only the offset follows the service's numbers; the size asked for stays the
                    // same even when the service answered a smaller limit.
                    keep->ask(next, std::min<long long>(limit, kPageLimit));
                    return;
                }
                std::vector<JSONNode> all = std::move(keep->records);
                keep->ask = nullptr;  // the state holds itself through its function until here
                onAll(all);
            },
            [keep, onError](const Error& e) {
                keep->ask = nullptr;
                onError(e);
            });
    };
    // The state lives through the callbacks of its requests; the first holds it.
    auto first = state;
    first->ask(0, kPageLimit);
}

void Root::getSong(long long songId, http::Lane lane, std::function<void(const SongPartial&)> onSong,
                   ErrorCallback onError) {
    client_->send(
        std::make_shared<api::Call>(http::Get, "/songs/" + std::to_string(songId), http::Params{}, true, lane),
        [this, onSong, onError](const JSONNode& json) {
            std::optional<SongPartial> song;
            try {
                // Read before it is saved, so a record that cannot be read ends in onError and
                // never reaches the store.
                song = SongPartial::fromJSON(json);
            } catch (const Error& e) {
                onError(e);
                return;
            }
            try {
                storage_->_save(typed(json, "song"));
            } catch (const Error&) {
                // Not kept: asked for again next time.
            }
            onSong(*song);
        },
        onError);
}

// Takes the user's id at the start, so the list is stored and read for that user even if another
// signs in before the answer. A failed fetch goes to fromStore; once all pages have come, a record
// that cannot be read or saved goes to onError.
void Root::getPlaylists(std::function<void(const std::vector<UserPlaylist>&)> onList, ErrorCallback onError,
                        ErrorCallback onStoredCopy) {
    long long userId = 0;
    try {
        userId = userIdOf(*this);
    } catch (const Error& e) {
        onError(e);
        return;
    }
    auto fromStore = [this, userId, onList, onError, onStoredCopy](const Error& fromService) {
        std::vector<UserPlaylist> list;
        try {
            std::vector<JSONNode> links = storage_->_fetch("userPlaylist", "user_id", userId);
            std::sort(links.begin(), links.end(),
                      [](const JSONNode& a, const JSONNode& b) { return a.intAt("rank") < b.intAt("rank"); });
            for (const JSONNode& link : links)
                list.push_back({userId, link.intAt("rank"),
                                PlaylistPartial::fromJSON(storage_->_fetch("playlist", link.intAt("playlist_id")))});
        } catch (const Error& e) {
            onError(e);
            return;
        }
        if (onStoredCopy) onStoredCopy(fromService);
        onList(list);
    };
    fetchPages(
        "/my/playlists", http::Lane::Lists, nullptr,
        [this, userId, onList, onError](const std::vector<JSONNode>& records) {
            std::vector<UserPlaylist> list;
            try {
                // The whole list is read first, so a record that fails here does so before the
                // store is changed.
                for (const JSONNode& record : records)
                    list.push_back({userId, record.intAt("rank"), PlaylistPartial::fromJSON(record.at("playlist"))});
                inGroup(*storage_, [&] {
                    // The ids in the service's list; a stored link to another playlist is removed
                    // below. An empty list removes all of the user's links, but no playlist record
                    // is removed here.
                    std::set<long long> kept;
                    for (const JSONNode& record : records) {
                        JSONNode playlist = record.at("playlist");
                        JSONNode partial = JSONNode::object();
                        partial.set("__pl_type__", "playlist");
                        partial.set("playlist_id", playlist.intAt("playlist_id"));
                        partial.set("playlist_name", playlist.textAt("playlist_name"));
                        partial.set("last_updated_date",
                                    playlist.has("last_updated_date") ? playlist.textAt("last_updated_date") : "");
                        storage_->_save(partial);
                        JSONNode link = JSONNode::object();
                        link.set("__pl_type__", "userPlaylist");
                        link.set("user_id", userId);
                        link.set("playlist_id", partial.intAt("playlist_id"));
                        link.set("rank", record.intAt("rank"));
                        storage_->_save(link);
                        kept.insert(partial.intAt("playlist_id"));
                    }
                    // Playlists the user no longer has leave the stored list.
                    for (const JSONNode& link : storage_->_fetch("userPlaylist", "user_id", userId))
                        if (!kept.count(link.intAt("playlist_id"))) storage_->_remove("userPlaylist", link);
                });
            } catch (const Error& e) {
                onError(e);
                return;
            }
            onList(list);
        },
        fromStore);
}

// Joins two requests, one for the playlist's head and then one fetch for the pages of its songs,
// into a single record. A failure of either, or an error while joining or saving, leads to the
// same fromStore, so a playlist without its songs is not handed out as the service's answer.
void Root::getPlaylist(long long playlistId, std::function<void(const Playlist&)> onPlaylist, ErrorCallback onError,
                       ErrorCallback onStoredCopy) {
    auto fromStore = [this, playlistId, onPlaylist, onError, onStoredCopy](const Error& fromService) {
        std::optional<Playlist> playlist;
        try {
            playlist = Playlist::fromJSON(storage_->_fetch("playlist", playlistId));
        } catch (const storage::NotFoundError&) {
            // Never kept: why the service's copy did not come is the reason.
            onError(fromService);
            return;
        } catch (const Error& e) {
            onError(e);
            return;
        }
        if (onStoredCopy) onStoredCopy(fromService);
        onPlaylist(*playlist);
    };
    const std::string route = "/playlists/" + std::to_string(playlistId);
    client_->send(
        std::make_shared<api::Call>(http::Get, route, http::Params{}, true, http::Lane::Lists),
        [this, route, onPlaylist, fromStore](const JSONNode& head) {
            fetchPages(
                route + "/songs", http::Lane::Lists, nullptr,
                [this, head, onPlaylist, fromStore](const std::vector<JSONNode>& songs) {
                    std::optional<Playlist> playlist;
                    try {
                        JSONNode record = typed(head, "playlist");
                        if (!record.has("created_date")) record.set("created_date", "");
                        if (!record.has("last_updated_date")) record.set("last_updated_date", "");
                        JSONNode list = JSONNode::array();
                        long long rank = 0;
                        // The order in which the songs came becomes their rank, from 0: three
                        // songs get 0, 1 and 2.
                        for (const JSONNode& song : songs) {
                            JSONNode ranked = typed(song, "song");
                            ranked.set("rank", rank++);
                            list.push(std::move(ranked));
                        }
                        record.set("songs", std::move(list));
                        // Reading comes before saving: a record that cannot be read is not stored,
                        // and fromStore can still find an earlier copy.
                        playlist = Playlist::fromJSON(record);
                        storage_->_save(record);
                    } catch (const Error& e) {
                        fromStore(e);
                        return;
                    }
                    onPlaylist(*playlist);
                },
                fromStore);
        },
        fromStore);
}

// Saves each page as it comes but removes stale links only in the final callback. If a later page
// fails, fromStore therefore gives the earlier locker together with the songs saved so far.
void Root::getLocker(std::function<void(const std::shared_ptr<Locker>&)> onLocker, ErrorCallback onError) {
    long long userId = 0;
    try {
        userId = userIdOf(*this);
    } catch (const Error& e) {
        onError(e);
        return;
    }
    auto fromStore = [this, userId, onLocker, onError](const Error&) {
        std::vector<SongPartial> songs;
        try {
            for (const JSONNode& link : storage_->_fetch("lockerSong", "user_id", userId))
                songs.push_back(SongPartial::fromJSON(storage_->_fetch("song", link.intAt("song_id"))));
        } catch (const Error& e) {
            onError(e);
            return;
        }
        onLocker(std::make_shared<Locker>(*this, userId, std::move(songs)));
    };
    // The song is saved before its link, since fromStore follows each link to a song. An Error
    // raised here ends the fetch and leads to fromStore.
    auto savePage = [this, userId](const std::vector<JSONNode>& page) {
        inGroup(*storage_, [&] {
            for (const JSONNode& song : page) {
                storage_->_save(typed(song, "song"));
                JSONNode link = JSONNode::object();
                link.set("__pl_type__", "lockerSong");
                link.set("user_id", userId);
                link.set("song_id", song.intAt("song_id"));
                storage_->_save(link);
            }
        });
    };
    fetchPages(
        "/my/locker", http::Lane::Locker, savePage,
        [this, userId, onLocker, onError](const std::vector<JSONNode>& records) {
            std::vector<SongPartial> songs;
            try {
                // All records are read and their ids gathered before the first removal, so one
                // that cannot be read raises while the links and offline files are still there.
                std::set<long long> kept;
                for (const JSONNode& record : records) {
                    songs.push_back(SongPartial::fromJSON(record));
                    kept.insert(songs.back().getId());
                }
                for (const JSONNode& link : storage_->_fetch("lockerSong", "user_id", userId)) {
                    long long songId = link.intAt("song_id");
                    if (kept.count(songId)) continue;
                    storage_->_remove("lockerSong", link);
                    storage_->_removeStream(MediaManager::streamName(userId, songId), StorageStrategy::Permanent);
                }
            } catch (const Error& e) {
                onError(e);
                return;
            }
            onLocker(std::make_shared<Locker>(*this, userId, std::move(songs)));
        },
        fromStore);
}

void Root::loadSongMedia(const SongPartial& song, const Cancel& cancel, MediaManager::MediaCallback onMedia,
                         MediaManager::ProgressCallback onProgress, MediaManager::DoneCallback onLoaded,
                         ErrorCallback onError) {
    // Asks for a Temporary stream, not the Permanent kind that getLocker removes for songs that
    // left the locker.
    MediaManager::loadSongMedia(*this, song, StorageStrategy::Temporary, cancel, std::move(onMedia),
                                std::move(onProgress), std::move(onLoaded), std::move(onError));
}

// Queues the event under the lock and returns; only a call that finds no storing task running
// starts one, so a burst of events can share a single task.
void Root::addPlayEvent(JSONNode event) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        eventsToStore_.push_back(std::move(event));
        if (storingEvents_) return;
        storingEvents_ = true;
    }
    // One task at a time stores them, so they keep their order.
    tasks_->inBackground([this] {
        for (;;) {
            std::vector<JSONNode> events;
            {
                std::lock_guard<std::mutex> lock(eventsMutex_);
                events.swap(eventsToStore_);
                // The queue is found empty and the flag cleared under one lock: an event pushed
                // earlier is in the swap, and one pushed later sees the flag false and starts a
                // new task. With two locks an event could stay queued with no task.
                if (events.empty()) {
                    storingEvents_ = false;
                    return;
                }
            }
            for (const JSONNode& stored : events) {
                try {
                    // An event the store cannot keep is passed over, so the later ones are still
                    // stored and the task still gets to clear its flag.
                    storage_->_save(stored);
                } catch (const Error&) {
                }
            }
            // Called while storingEvents_ is still true, so playEventsPending does not turn false
            // between storing and sending.
            sendPlayEvents();
        }
    });
}

bool Root::playEventsPending() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return storingEvents_ || sendingEvents_;
}

// Starts a run only when none is going; otherwise it sets eventsAgain_, which the run checks when
// it finds nothing left or a send fails. The lock is released before sendOldestPlayEvent, which
// takes the same non-recursive mutex.
void Root::sendPlayEvents() {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        if (sendingEvents_) {
            eventsAgain_ = true;
            return;
        }
        sendingEvents_ = true;
        eventsAgain_ = false;
    }
    sendOldestPlayEvent();
}

std::optional<JSONNode> Root::oldestPlayEvent() {
    std::shared_ptr<CurrentUser> user = currentUser();
    if (!user) return std::nullopt;
    // A user kept for its offline copies has no token: the events wait for its next sign-in. Nor
    // does an event go with another user's token, while the session changes hands.
    const api::Tokens tokens = session_.tokens();
    // One of the two tokens is enough, so a session with only a refresh token still sends.
    if ((tokens.access.empty() && tokens.refresh.empty()) || tokens.userId != user->getUserId()) return std::nullopt;
    try {
        std::vector<JSONNode> events = storage_->_fetch("playEvent", "user_id", user->getUserId());
        // The smallest event_id goes first, whatever order the store returned: of 12, 9 and 15 it
        // is 9.
        auto oldest = std::min_element(events.begin(), events.end(), [](const JSONNode& a, const JSONNode& b) {
            return a.intAt("event_id") < b.intAt("event_id");
        });
        if (oldest != events.end()) return *oldest;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// Sends one event and is called again from its answer, so one run has one event on its way. The
// run ends by clearing sendingEvents_; while that is set, sendPlayEvents starts nothing.
void Root::sendOldestPlayEvent() {
    std::optional<JSONNode> event;
    for (;;) {
        event = oldestPlayEvent();
        if (event) break;
        // Test and clear share one lock: a sendPlayEvents that came before it has set eventsAgain_
        // and brings another look at the store; one that comes after it finds sendingEvents_ false
        // and starts its own run.
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // One stored while the last was on its way is sent too.
        if (!eventsAgain_) {
            sendingEvents_ = false;
            return;
        }
        eventsAgain_ = false;
    }
    const long long id = event->intAt("event_id");
    const std::string action = event->textAt("play_action");
    // The id lets the service recognise an event sent again after its answer was lost;
    // the time is when it happened, not when it could be sent.
    http::Params params{{"song_id", std::to_string(event->intAt("song_id"))},
                        {"action", action},
                        {"position_ms", std::to_string(event->intAt("play_from") / 1000)},
                        {"play_guid", event->textAt("play_guid")},
                        {"event_id", std::to_string(id)},
                        {"played_at", formatUtc(TimePoint(Duration(event->intAt("play_when"))))}};
    // Only a seek has a target. Like play_from it is divided by 1000: a play_to of 90500000 is
    // sent as 90500.
    if (action == "seek") params.emplace_back("to_ms", std::to_string(event->intAt("play_to") / 1000));
    client_->send(
        std::make_shared<api::Call>(http::Post, "/events/play", params, true, http::Lane::Events),
        [this, id](const JSONNode&) {
            try {
                // Must come before the next send, because oldestPlayEvent reads the store again
                // and would pick this same event a second time.
                storage_->_remove("playEvent", id);
            } catch (const Error&) {
                // Kept, it would be sent for ever: the service knows it by its id.
                std::lock_guard<std::mutex> lock(eventsMutex_);
                sendingEvents_ = false;
                return;
            }
            sendOldestPlayEvent();
        },
        [this](const Error&) {
            {
                // The failed event is still stored, so a run that goes on picks it before newer
                // ones: if 9 fails while 15 is added, 9 is sent again, then 15. The inner block
                // releases the mutex before sendOldestPlayEvent takes it.
                std::lock_guard<std::mutex> lock(eventsMutex_);
                // The rest wait for the next send, still in their order; unless events came while
                // this one was on its way: they go now, after it.
                if (!eventsAgain_) {
                    sendingEvents_ = false;
                    return;
                }
                eventsAgain_ = false;
            }
            sendOldestPlayEvent();
        });
}
}  // namespace pl
