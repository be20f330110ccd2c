// Catalogue search and the library track of a service song.
#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/pulselocker/pl/Root.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
constexpr int kCoverAssetSize = 0;
// A service track's numbers where no file tells them: no size, a negative bit rate (not a
// file's), CD audio.
constexpr int kNoFileSize = -1;
constexpr int kServiceBitRate = -1000;
constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kBitDepth = 16;
// Songs asked for per page. The next offset is the number of songs received so far, not a multiple
// of this, so a short page leaves no gap.
constexpr int kSearchLimit = 100;

ZUString utf8(const std::string& text) {
    return ZUString(text.c_str());
}

// "Search results", with the number of songs shown and, while the service has more, found.
ZUString resultsName(long long shown, long long total) {
    if (shown <= 0) return getTextName(txt_pl_search_nothing);
    // With 100 shown of 250 the "more" text is used, with 250 of 250 the "total" text. Both
    // numbers are passed either way, as ints, so the translated formats must take them in this
    // order.
    std::string format =
        getTextName(shown >= total ? txt_pl_search_results_total : txt_pl_search_results_more).toStdString();
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(shown), static_cast<int>(total));
    return ZUString(text);
}

ZUString formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return ZUString(text);
}

// "%Y" of the time point in local time; empty when it cannot be converted.
ZUString localYear(const pl::TimePoint& when) {
    std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    std::tm local{};
    char text[16];
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y", &local) == 0) return ZUString();
    return ZUString(text);
}

// Builds the library record of a song the library does not have yet. Values the service leaves out
// keep what resetTrack put there, which is why tempo, year and track number are set only when
// known.
void fillTrack(const pl::SongPartial& song, int lockerStatus, TZUDatabaseTrack* t) {
    ZUDatabase::resetTrack(t, true);
    t->mediaType = 0;
    // kOfflineLocalFile means here that the caller knows nothing of the locker; a service song is
    // no local file, so it is recorded as streamed only.
    t->offlineStatus = lockerStatus != kOfflineLocalFile ? lockerStatus : kOfflineStreamedOnly;
    const auto& artists = song.getArtists();
    if (!artists.empty()) t->tags[TagArtist] = utf8(artists.front().getName());
    t->tags[TagTitle] = utf8(song.getTitle());
    if (song.getBPM() > 0) t->tags[TagTempo] = formatted("%.1f", song.getBPM());
    t->tags[TagGenre] = ZUString("Pulselocker");
    t->tags[TagKey] = utf8(song.getKey());
    if (const auto& release = song.getRelease()) {
        t->imageAddress = utf8(release->getImageURL(kCoverAssetSize));
        t->tags[TagAlbum] = utf8(release->getTitle());
        if (const auto& date = release->getReleaseDate()) {
            t->tags[TagYear] = localYear(*date);
            // The release date, in seconds since the epoch, stands as the time added, not the
            // moment the song entered the library.
            t->timeAdded = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
        }
    }
    if (song.getTrackNumber() > 0) t->tags[TagTrack] = utf8(std::to_string(song.getTrackNumber()));
    // Must stay the same text that addPLSongToListAs looks up, or a song would not be found again
    // and would be added twice.
    t->tags[TagFileName] = utf8(song.getURL());
    // The division takes the count as microseconds: 215000000 becomes 215000 ms. lengthText below
    // needs the result, so this comes first.
    t->lengthMs = static_cast<int32_t>(song.getDuration().count() / 1000);
    t->tags[TagTime] = ZUDatabase::lengthText(t->lengthMs);
    t->size = kNoFileSize;
    t->bitRate = kServiceBitRate;
    t->sampleRate = kSampleRate;
    t->channels = kChannels;
    t->bitDepth = kBitDepth;
}
}  // namespace

bool addPLSongToList(ZUDatabase* library, const pl::SongPartial& song, ZUList* list, bool offline) {
    // Without offline the status passed is the "not known" one, so a song already in the library
    // as stored is not downgraded by turning up in a search.
    return addPLSongToListAs(library, song, list, offline ? kOfflineStored : kOfflineLocalFile);
}

bool addPLSongToListAs(ZUDatabase* library, const pl::SongPartial& song, ZUList* list, int lockerStatus) {
    ZUDatabase* db = library;
    ZUString path = utf8(song.getURL());
    // Looked up and added under one exclusive hold: two threads adding one song must not
    // both find it missing and add it twice.
    db->lockDatabaseForWriting();
    int id = db->findTrackIdInternal(-1, path);
    if (id < 0) {
        TZUDatabaseTrack made;
        fillTrack(song, lockerStatus, &made);
        id = db->addOrUpdateInternal(&made);
    } else {
        // A known locker status replaces the old one. An unknown one keeps it, so kOfflineStored
        // stays kOfflineStored, except that kOfflineLocalFile turns into streamed only.
        int current = db->getTrackIdDataUnsafe(id)->offlineStatus;
        int status = lockerStatus != kOfflineLocalFile ? lockerStatus
                     : current != kOfflineLocalFile    ? current
                                                       : kOfflineStreamedOnly;
        db->updateTrackOfflineStatus(path, status, false, false);
    }
    // Released before the row is appended: the list guards itself, and the database need not stay
    // blocked meanwhile.
    db->unlockDatabaseForWriting();
    // A null list or a negative id from a failed add means no row; the result is true in both
    // cases.
    if (list && id >= 0) {
        TZUListTrack row;
        row.trackId = id;
        list->addLine(row, -1, false, true);
    }
    return true;
}

void ZUPulselocker::search(const ZUString& text) {
    if (!userLoggedIn) {
        ZULOG("error: user not logged in");
        return;
    }
    ZUList* list = browser ? browser->getList(browser->nodeId(ZUPulselockerBrowser::SearchNode)) : nullptr;
    unsigned generation;
    {
        // An earlier search's rows are added under this mutex, so none lands after the clear.
        std::lock_guard<std::mutex> lock(searchMutex);
        // Return pressed after the box searched by itself: the same words are on their way
        // or shown already, and asking again would only refill the list.
        if (searchCurrent && searchText == text.toStdString()) {
            ZULOG("search: the same words again, nothing asked");
            return;
        }
        // Posted while the mutex is held, as the result and error names are, so the browser's
        // queue gets them in the order the searches took the mutex.
        renameNode(ZUPulselockerBrowser::SearchNode, txt_pl_searching);
        searchCurrent = true;
        searchFailed = false;
        // From here on the callbacks of earlier searches find another generation and change
        // nothing.
        generation = ++searchGeneration;
        searchText = text.toStdString();
        searchedSongs.clear();
        searchShown = 0;
        searchTotal = 0;
        // Keeps searchMore from asking for a page before the first one has arrived.
        searchFetching = true;
        if (list) list->clear();
    }
    if (!root) {
        {
            std::lock_guard<std::mutex> lock(searchMutex);
            searchCurrent = false;
        }
        ZULOG("search SongPartial error '%s'", "no root");
        renameNode(ZUPulselockerBrowser::SearchNode, txt_pl_search_error);
        return;
    }
    // Called with searchMutex released, because requestSearchPage takes it itself and a std::mutex
    // cannot be locked twice by one thread.
    requestSearchPage(generation, 0);
}

// Returns a copy, since the next search may clear the map as soon as the mutex is free. Empty for
// a song the current search has not kept.
std::optional<pl::SongPartial> ZUPulselocker::searchedSong(long long songId) {
    std::lock_guard<std::mutex> lock(searchMutex);
    auto found = searchedSongs.find(songId);
    if (found == searchedSongs.end()) return std::nullopt;
    return found->second;
}

void ZUPulselocker::searchMore() {
    if (!userLoggedIn || !root) return;
    unsigned generation;
    long long offset;
    {
        std::lock_guard<std::mutex> lock(searchMutex);
        // Test and set happen under one hold, so two scroll events at once cannot both request the
        // same page and double its rows.
        if (searchFetching || searchShown >= searchTotal) return;
        searchFetching = true;
        generation = searchGeneration;
        offset = searchShown;
    }
    ZULOG("search SongPartial from %lld", offset);
    requestSearchPage(generation, offset);
}

// Asks for one page and handles its answer. The caller has already set searchFetching; the
// callbacks clear it if their generation is still current.
void ZUPulselocker::requestSearchPage(unsigned generation, long long offset) {
    ZUList* list = browser ? browser->getList(browser->nodeId(ZUPulselockerBrowser::SearchNode)) : nullptr;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(searchMutex);
        // A newer search may have replaced the text by now. This request then asks for the new
        // words under the old generation, and its answer is dropped.
        text = searchText;
    }
    root->searchSongs(
        pl::api::Query(pl::Object::Song, text, static_cast<int>(offset), kSearchLimit),
        [this, list, generation, offset](const std::vector<pl::SongPartial>& songs, long long total) {
            // A cheap early exit that does not wait for the mutex. The test is repeated below
            // because a new search may start during that wait; once it passes under the mutex,
            // search() cannot change the generation until the rows are in.
            if (generation != searchGeneration) return;
            if (offset == 0) ZULOG("search SongPartial OK");
            std::lock_guard<std::mutex> lock(searchMutex);
            if (generation != searchGeneration) return;
            for (const pl::SongPartial& song : songs) {
                addPLSongToList(library, song, list, false);
                // Past the cap songs are still listed and counted, only not remembered, and
                // searchedSong returns nothing for them.
                if (searchedSongs.size() < kMaxSearchedSongs) searchedSongs.emplace(song.getId(), song);
            }
            // With 250 found, pages of 100, 100 and 50 bring this to 100, 200 and 250, where
            // searchMore stops. A total below the number shown is raised to it.
            searchShown += static_cast<long long>(songs.size());
            // A page of nothing that announces more would be asked for again and again.
            searchTotal = songs.empty() ? searchShown : std::max(total, searchShown);
            searchFetching = false;
            renameNode(ZUPulselockerBrowser::SearchNode, resultsName(searchShown, searchTotal));
        },
        [this, generation, offset](const pl::Error& e) {
            ZULOG("search SongPartial error '%s'", e.toString().c_str());
            std::lock_guard<std::mutex> lock(searchMutex);
            if (generation != searchGeneration) return;
            // searchShown has not moved, so the next searchMore asks for the same offset again.
            searchFetching = false;
            // A later page that failed keeps the rows and the count; scrolling asks again.
            if (offset == 0) {
                searchCurrent = false;  // the same words may be tried again
                searchFailed = true;
                std::string format = getTextName(txt_pl_search_error_reason).toStdString();
                char text[256];
                std::snprintf(text, sizeof text, format.c_str(), plReadableError(e).c_str());
                renameNode(ZUPulselockerBrowser::SearchNode, ZUString(text));
            }
        });
}
