// Playlist and locker synchronisation and the offline status of service tracks.
#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/pulselocker/pl/JSONErrors.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/zu_pl/StorageStrategy.h"
#include "media/pulselocker/zu_pl/TaskStrategy.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {
// The track address is this prefix and the song id.
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kTextBuffer = 256;

// A language text used as a printf format; the result is cut to fit the buffer.
template <typename... Args>
ZUString formatText(int textId, Args... args) {
    std::string format = getTextName(textId).toStdString();
    if (format.size() >= kTextBuffer) format.resize(kTextBuffer - 1);
    char text[kTextBuffer];
    std::snprintf(text, sizeof text, format.c_str(), args...);
    return ZUString(text);
}

// Why the locker's songs could not be kept. The store's errors name the system's reason
// (a read-only folder, a full disk); no secret is in them.
std::string whyNotKept(const pl::Error& e) {
    return dynamic_cast<const pl::storage::StorageError*>(&e) ? e.message() : plReadableError(e);
}

// "Locker (update failed: <why>)".
ZUString lockerFailed(const pl::Error& e) {
    return formatText(txt_pl_locker_updating_error_reason, whyNotKept(e).c_str());
}

int percent(int done, int total) {
    return static_cast<int>(std::nearbyint(static_cast<float>(done) * 100.0f / static_cast<float>(total)));
}

void setStatus(ZUDatabase* library, const std::string& path, int status) {
    library->updateTrackOfflineStatus(ZUString(path.c_str()), status, true, true);
}

bool isCancellation(const pl::Error& e) {
    return e.classCode() == pl::CancellationError::kClassCode;
}

// Library tracks ticked as in the locker whose songs the locker no longer holds only stream
// now (their copies went with their links), wherever they show: History, playlists. Checked
// and changed under one hold, so an add started meanwhile keeps its own status.
void untickSongsLeftOut(ZUDatabase* library, const std::vector<pl::SongPartial>& locker) {
    std::unordered_set<long long> kept;
    for (const pl::SongPartial& song : locker)
        kept.insert(song.getId());
    std::vector<ZUString> left;
    library->lockDatabaseForWriting();
    library->forEachTrackUnsafe([&](TZUDatabaseTrack& track) {
        if (track.offlineStatus != kOfflineStored && track.offlineStatus != kOfflineInLockerNotHere) return;
        const long long songId = plSongIdFromPath(track.tags[TagFileName].toStdString());
        if (songId >= 0 && kept.count(songId) == 0) left.push_back(track.tags[TagFileName]);
    });
    for (const ZUString& path : left)
        library->updateTrackOfflineStatus(path, kOfflineStreamedOnly, true, false);
    library->unlockDatabaseForWriting();
    if (!left.empty()) ZULOG("songs no longer in the locker, now streamed only: %d", static_cast<int>(left.size()));
}
}  // namespace

long long plSongIdFromPath(const std::string& path) {
    static constexpr std::string_view kPrefix = "pulselocker://song/";
    // More digits could overflow a 64-bit id.
    static constexpr size_t kMaxDigits = 18;
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
    const std::string digits = path.substr(kPrefix.size());
    if (digits.empty() || digits.size() > kMaxDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(digits);
}

// ---- playlists --------------------------------------------------------------------------

void ZUPulselocker::updatePlaylists() {
    if (!userLoggedIn || !root) {
        ZULOG("error: user not logged in");
        return;
    }
    renameNode(ZUPulselockerBrowser::PlaylistsNode, txt_pl_playlists_updating);
    if (browser) {
        ZUPulselockerBrowser* view = browser;
        int playlists = view->nodeId(ZUPulselockerBrowser::PlaylistsNode);
        // The lines of earlier runs go with their lists.
        view->post([view, playlists] { view->deleteAllChildren(playlists); });
    }
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(lockerMutex);
        generation = ++*playlistGeneration;
    }
    pl::Root* library = root.get();
    auto failure = std::make_shared<RunFailure>();
    // A list or playlist the service did not send, though it answered, is said on the
    // playlists line once the run has settled; a service that cannot be reached says so itself.
    auto note = [this, failure](const pl::Error& e) {
        if (!isUnreachable(e) && !signInRefused && !isCancellation(e)) failure->note(plReadableError(e));
    };
    root->getPlaylists(
        [this, generation, library, failure, note](const std::vector<pl::UserPlaylist>& unsorted) {
            if (generation != *playlistGeneration) return;
            std::vector<pl::UserPlaylist> list = unsorted;
            std::stable_sort(list.begin(), list.end(),
                             [](const pl::UserPlaylist& a, const pl::UserPlaylist& b) { return a.rank < b.rank; });
            ZULOG("updatePlaylists total=%d", static_cast<int>(list.size()));
            // Named before any playlist settles, so that a failure said then stays.
            renameForRun(*playlistGeneration, generation, ZUPulselockerBrowser::PlaylistsNode,
                         formatText(txt_pl_playlists_total, static_cast<int>(list.size())));
            auto arrivals = std::make_shared<PlaylistArrivals>(list.size(), failure);
            if (list.empty()) sayPlaylistsFailure(generation, *failure);
            int n = 0;
            for (const pl::UserPlaylist& entry : list) {
                const long long id = entry.playlist.getId();
                ZULOG("updatePlaylists playlist %d, id=%d", n, static_cast<int>(id));
                const int number = ++n;
                const size_t index = static_cast<size_t>(number - 1);
                library->getPlaylist(
                    id,
                    [this, generation, arrivals, index](const pl::Playlist& playlist) {
                        settlePlaylist(generation, *arrivals, index, playlist);
                    },
                    [this, generation, arrivals, index, number, note](const pl::Error& e) {
                        ZULOG("%s", e.toString().c_str());
                        ZULOG("error: cannot get playlist %d", number);
                        note(e);
                        settlePlaylist(generation, *arrivals, index, std::nullopt);
                    },
                    note);
            }
        },
        [this, generation](const pl::Error& e) {
            if (generation != *playlistGeneration) return;
            ZULOG("%s", e.toString().c_str());
            ZULOG("updatePlaylists error");
            renameForRun(*playlistGeneration, generation, ZUPulselockerBrowser::PlaylistsNode,
                         getTextName(txt_pl_playlists_error));
        },
        note);
}

void ZUPulselocker::sayPlaylistsFailure(unsigned generation, RunFailure& failure) {
    const std::string why = failure.why();
    if (why.empty()) return;
    ZULOG("the playlists did not all come: '%s'", why.c_str());
    renameForRun(*playlistGeneration, generation, ZUPulselockerBrowser::PlaylistsNode,
                 formatText(txt_pl_playlists_error_reason, why.c_str()));
}

void ZUPulselocker::settlePlaylist(unsigned generation, PlaylistArrivals& arrivals, size_t index,
                                   std::optional<pl::Playlist> playlist) {
    // Playlists arrive in any order (one needs more pages than another); their lines follow
    // the service's rank: each waits for the lines above it.
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    if (index >= arrivals.playlists.size()) return;
    arrivals.playlists[index] = std::move(playlist);
    arrivals.settled[index] = true;
    std::vector<pl::Playlist> ready;
    while (arrivals.next < arrivals.settled.size() && arrivals.settled[arrivals.next]) {
        if (arrivals.playlists[arrivals.next]) ready.push_back(std::move(*arrivals.playlists[arrivals.next]));
        arrivals.playlists[arrivals.next].reset();
        ++arrivals.next;
    }
    const bool last = arrivals.next == arrivals.settled.size();
    if (generation != *playlistGeneration || !browser) return;
    if (!ready.empty()) {
        ZUPulselockerBrowser* view = browser;
        // Posted under the run's mutex, so the browser's queue gets the lines in rank order.
        // The task may run after the client went: it holds the counter, not the client, and the
        // client's end moves the counter on.
        view->post([run = playlistGeneration, view, library = library, generation, ready = std::move(ready)] {
            if (generation != *run) return;
            for (const pl::Playlist& playlist : ready) {
                ZUList* list = view->addList(view->nodeId(ZUPulselockerBrowser::PlaylistsNode),
                                             ZUString(playlist.getName().c_str()));
                if (!list) ZULOG("error creating list listNo_pl_tmp=%d", -1);
                for (const pl::SongPartial& song : playlist.getSongs())
                    addPLSongToList(library, song, list, false);
            }
        });
    }
    if (last) sayPlaylistsFailure(generation, *arrivals.failure);
}

// ---- locker -----------------------------------------------------------------------------

std::shared_ptr<pl::Locker> ZUPulselocker::getLocker() {
    std::lock_guard<std::mutex> lock(lockerMutex);
    return locker;
}

void ZUPulselocker::updateLocker() {
    if (!userLoggedIn || !root) {
        ZULOG("error: user not logged in");
        return;
    }
    ZULOG("updateLocker - strict synchronization");
    renameNode(ZUPulselockerBrowser::LockerNode, txt_pl_locker_updating);
    if (browser)
        if (ZUList* list = browser->getList(browser->nodeId(ZUPulselockerBrowser::LockerNode))) list->clear();
    // A second start supersedes the first: its check and its periodic runs stop.
    unsigned generation;
    std::shared_ptr<pl::SyncCancel> check, sync;
    {
        std::lock_guard<std::mutex> lock(lockerMutex);
        generation = ++lockerGeneration;
        check.swap(lockerCheckCancel);
        sync.swap(lockerSyncCancel);
    }
    // The earlier start's downloads stop: this one checks the same locker again.
    if (check) check->cancel();
    if (sync) sync->cancel();
    root->getLocker(
        [this, generation](const std::shared_ptr<pl::Locker>& fetched) {
            if (generation != lockerGeneration) return;
            {
                std::lock_guard<std::mutex> lock(lockerMutex);
                locker = fetched;
            }
            ZULOG("updateLocker2(1)");
            const std::vector<pl::SongPartial> songs = fetched->getSongs();
            untickSongsLeftOut(library, songs);
            updateLockerList(songs);
            ZULOG("updateLocker2(2)");
            if (signInRefused) {
                // The store's locker, as it is: nothing can be downloaded until a sign-in.
                renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode,
                             formatText(txt_pl_locker_total, fetched->count()));
                return;
            }
            startLockerChecks(generation, fetched);
            ZULOG("updateLocker2(3)");
        },
        [this, generation](const pl::Error& e) {
            if (generation != lockerGeneration) return;
            ZULOG("updateLocker get error '%s'", e.toString().c_str());
            renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode, lockerFailed(e));
        });
}

void ZUPulselocker::startLockerChecks(unsigned generation, const std::shared_ptr<pl::Locker>& current) {
    auto token = std::make_shared<pl::SyncCancel>(current->checkLocalStorage(
        [this, generation](int done, int total) {
            if (generation != lockerGeneration) return;
            ZULOG("progress1 initial %d/%d", done, total);
            ZUString name;
            if (done == total) {
                std::shared_ptr<pl::Locker> now = getLocker();
                name = formatText(txt_pl_locker_total, now ? now->count() : 0);
            } else {
                const int p = percent(done, total);
                name = formatText(txt_pl_locker_updating_progress, p, p);
            }
            renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode, name);
        },
        [this, generation, current] {
            if (generation != lockerGeneration || !taskStrategy) return;
            // What the check downloaded is on this computer now.
            updateLockerList(current->getSongs());
            taskStrategy->setInterval([this, generation] { return periodicLockerRun(generation); },
                                      lockerSyncInterval.load());
        },
        [this, generation](const pl::Error& e) {
            ZULOG("updateLocker initial sync error '%s'", e.toString().c_str());
            if (isCancellation(e)) return;
            renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode, lockerFailed(e));
            downloadFailed(e);
        }));
    keepOrCancel(generation, token, lockerCheckCancel);
}

// A sign-out or a newer start that came while the work was being started found no token to
// cancel: the work is cancelled here, or it would go on downloading for the user who left.
void ZUPulselocker::keepOrCancel(unsigned generation, const std::shared_ptr<pl::SyncCancel>& token,
                                 std::shared_ptr<pl::SyncCancel>& slot) {
    {
        std::lock_guard<std::mutex> lock(lockerMutex);
        if (generation == lockerGeneration) {
            slot = token;
            return;
        }
    }
    token->cancel();
}

bool ZUPulselocker::periodicLockerRun(unsigned generation) {
    // A newer start or a sign-out ends this repeating task.
    if (generation != lockerGeneration) return false;
    ZULOG("progress1 timer callback(1)");
    std::shared_ptr<pl::Locker> current = getLocker();
    if (!current) return false;
    // Offline the run could only fail; the reconnect starts the locker afresh.
    if (offline) return true;
    auto token = std::make_shared<pl::SyncCancel>(current->_sync(
        true,
        [this, generation, current](int done, int total) {
            if (generation != lockerGeneration) return;
            ZULOG("progress2 sync %d/%d", done, total);
            // Nothing to download has no percentage: the count says more.
            ZUString name;
            if (total == 0) {
                name = formatText(txt_pl_locker_total, current->count());
            } else {
                const int p = percent(done, total);
                name = formatText(txt_pl_locker_updating_progress, p, p);
            }
            renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode, name);
        },
        [this, generation, current](const std::vector<pl::SongPartial>& removed) {
            if (generation != lockerGeneration) return;
            ZULOG("progress3 sync completed removedSongs");
            // Their offline files are gone: the tracks only stream now.
            for (const pl::SongPartial& song : removed)
                setStatus(library, song.getURL(), kOfflineStreamedOnly);
            renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode,
                         formatText(txt_pl_locker_total, current->count()));
            updateLockerList(current->getSongs());
        },
        [this, generation, current](const pl::Error& e) {
            ZULOG("updateLocker sync error '%s'", e.toString().c_str());
            if (generation != lockerGeneration) return;
            // A service that went away is shown as offline; the locker keeps its count.
            if (isUnreachable(e))
                renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode,
                             formatText(txt_pl_locker_total, current->count()));
            else if (!isCancellation(e))
                renameForRun(lockerGeneration, generation, ZUPulselockerBrowser::LockerNode, lockerFailed(e));
            if (!isCancellation(e) && !isUnreachable(e)) downloadFailed(e);
            updateLockerList(current->getSongs());
        }));
    keepOrCancel(generation, token, lockerSyncCancel);
    ZULOG("progress1 timer callback(2)");
    return true;
}

void ZUPulselocker::updateLockerList(const std::vector<pl::SongPartial>& songs) {
    ZUList* list = browser ? browser->getList(browser->nodeId(ZUPulselockerBrowser::LockerNode)) : nullptr;
    // Ticked as offline only with its copy on this computer: the rest cannot play offline.
    std::shared_ptr<pl::Locker> current = getLocker();
    auto statusOf = [&](const pl::SongPartial& song) {
        return current && !current->isStored(song.getId()) ? kOfflineInLockerNotHere : kOfflineStored;
    };
    if (!list) {
        for (const pl::SongPartial& song : songs)
            addPLSongToListAs(library, song, nullptr, statusOf(song));
        return;
    }
    const int row = list->getMainCursor();
    list->clear();
    for (const pl::SongPartial& song : songs)
        addPLSongToListAs(library, song, list, statusOf(song));
    if (row >= 0) {
        const int count = list->getCount();
        if (count > 0) list->setMainCursor(std::min(row, count - 1), true, true);
    }
}

void ZUPulselocker::showLockerCount(const std::shared_ptr<pl::Locker>& changed) {
    // Checked and posted under the mutex, as a run's texts are: a locker replaced or ended
    // meanwhile shows nothing.
    std::lock_guard<std::mutex> lock(lockerMutex);
    if (changed && changed == locker)
        renameNode(ZUPulselockerBrowser::LockerNode, formatText(txt_pl_locker_total, changed->count()));
}

// ---- offline status ---------------------------------------------------------------------

void ZUPulselocker::downloadFailed(const pl::Error& e) {
    if (isCancellation(e)) return;
    // A service not reached at all is shown as offline, which says it for every song. One that
    // answered with a failure (a refused download) is said, once for the same failure song
    // after song.
    if (isNotReached(e)) {
        serviceLost();
        return;
    }
    if (downloadFailureShown.exchange(true)) return;
    const std::string why = whyNotKept(e);
    ZULOG("a song could not be saved to Offline tracks: '%s'", why.c_str());
    runOnStreamingMainThread([why] {
        showMessageDialog(ZUString(("A song could not be saved to Offline tracks: " + why).c_str()),
                          ZUString("Message"));
    });
}

bool ZUPulselocker::setOfflineStatusForTracks(const std::vector<ZUString>& paths, bool offline) {
    if (!userLoggedIn || !root) {
        ZULOG("error: user not logged in");
        return false;
    }
    if (isOffline()) {
        // Each song would fail at once: nothing is started that cannot finish.
        ZULOG("error: the service cannot be reached: the offline tracks stay as they are");
        return false;
    }
    std::shared_ptr<pl::Locker> current = getLocker();
    if (!current) {
        ZULOG("error: user not logged in");
        return false;
    }
    for (const ZUString& entry : paths) {
        std::string path = entry.toStdString();
        if (path.size() > kMaxPathBytes) path.resize(kMaxPathBytes);
        const long long songId = plSongIdFromPath(path);
        if (songId < 0) {
            ZULOG("error: setOfflineStatusForTracks: not a service song '%s'", path.c_str());
            continue;
        }
        auto fromService = [&] {
            root->getSong(
                songId, pl::http::Lane::Locker,
                [this, path, offline, current](const pl::SongPartial& song) {
                    processOfflineSong(path, song, offline, current);
                },
                [](const pl::Error& e) {
                    ZULOG("error: setOfflineStatusForTracks: cannot get song: '%s'", e.toString().c_str());
                });
        };
        try {
            processOfflineSong(path, pl::content::Cache::getSong(*storageStrategy, songId), offline, current);
        } catch (const pl::storage::NotFoundError&) {
            fromService();
        } catch (const pl::json::AccessError&) {
            fromService();  // kept in a shape that is no song
        } catch (const pl::json::ShapeError&) {
            fromService();
        } catch (const pl::Error& e) {
            ZULOG("error: setOfflineStatusForTracks: cannot get song: '%s'", e.toString().c_str());
        }
    }
    return true;
}

void ZUPulselocker::processOfflineSong(const std::string& path, const pl::SongPartial& song, bool offline,
                                       const std::shared_ptr<pl::Locker>& current) {
    if (!current) return;
    if (offline) {
        setStatus(library, path, kOfflineAdding);
        current->addSong(
            song,
            [this, path, current] {
                setStatus(library, path, kOfflineStored);
                downloadFailureShown = false;
                updateLockerList(current->getSongs());
                showLockerCount(current);
            },
            [this, path, current, songId = song.getId()](const pl::Error& e) {
                ZULOG("error: add song to Locker: '%s'", e.toString().c_str());
                // The service may have taken the song while its download failed: then it is
                // in the locker, not on this computer.
                const bool taken = current->contains(songId);
                setStatus(library, path, taken ? kOfflineInLockerNotHere : kOfflineStreamedOnly);
                if (taken) {
                    updateLockerList(current->getSongs());
                    showLockerCount(current);
                }
                downloadFailed(e);
            },
            [] { streamingDownloadStarted(); });
        return;
    }
    setStatus(library, path, kOfflineRemoving);
    current->removeSong(
        song,
        [this, path, current] {
            setStatus(library, path, kOfflineStreamedOnly);
            updateLockerList(current->getSongs());
            showLockerCount(current);
        },
        [library = library, path, current, songId = song.getId()](const pl::Error& e) {
            ZULOG("error: remove song from Locker: '%s'", e.toString().c_str());
            setStatus(library, path, current->isStored(songId) ? kOfflineStored : kOfflineInLockerNotHere);
        });
}
