#pragma once
// The process-wide track database: every library track as one record under its id,
// with an index from file path to id, the history list and the word-search state.
//
// Threads: any. One reader/writer lock guards everything: reads hold it shared,
// changes exclusively. The database never takes a list's lock or the list registry's
// lock while it holds its own: rows are marked for redraw and appended to the history
// list after it is released.

#include "TZUDatabaseTrack.h"
#include "TZUListTrack.h"
#include "ZUCriticalSection.h"
#include "ZUString.h"
#include "ZUTrackStore.h"
#include "ZUWordFinder.h"

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class ZUList;

class ZUDatabase {
public:
    static ZUDatabase* getInstance();
    // A database of its own; the program uses only getInstance's.
    ZUDatabase();
    ZUDatabase(const ZUDatabase&) = delete;
    ZUDatabase& operator=(const ZUDatabase&) = delete;

    // Sets numbers and flags to their reset values and the id to -1; with
    // withStrings also empties the tags, stripe name, image address and linked file.
    // Never touches the search text or the highlight colour values.
    static void resetTrack(TZUDatabaseTrack* t, bool withStrings);

    void lockDatabaseForReading() { lock_.enterShared(); }
    void unlockDatabaseForReading() { lock_.leaveShared(); }
    void lockDatabaseForWriting() { lock_.enterExclusive(); }
    // Also marks the rows of tracks changed meanwhile for redraw (after releasing).
    void unlockDatabaseForWriting();

    // The stored record of `id` or null; never creates one. The caller holds the lock
    // and uses the pointer only while it does.
    TZUDatabaseTrack* getTrackIdDataUnsafe(int id, bool unused = false);
    // id >= 0: id when known; id < 0: the id stored under path; else -1. No locking.
    int findTrackIdInternal(int id, const ZUString& path);
    int findTrackId(int id, const ZUString& path);
    bool getTrackIdOnlyIfFound(int id, const ZUString& path, TZUDatabaseTrack* out);
    // With out null only tells whether the id is known.
    bool getTrackIdData(int id, TZUDatabaseTrack* out);

    // Stores a copy of t under its id, handing out the next id when t's is negative
    // (written back into t); returns the id.
    int addOrUpdate(TZUDatabaseTrack* t);
    // The same for the library file's loader, which holds the lock exclusively and
    // raises the last id itself once all tracks are read.
    int addOrUpdateInternal(TZUDatabaseTrack* t);

    // A null or empty key name leaves the key alone.
    void updateTrack(const ZUString& path, float tempo, int lengthMs, bool played, const char* keyName, bool gainValid,
                     float gain);
    void updateTrackMerge(const TZUDatabaseTrack* t);

    int getTrackOfflineStatus(const ZUString& path, bool lock);
    void updateTrackOfflineStatus(const ZUString& path, int status, bool markRows, bool lock);
    void setHighlight(int id, int highlightId);
    void setHistoryList(ZUList* list);
    // Drops tracks whose files are gone and their rows in every list; returns how many.
    int removeDeadFiles();

    // ---- search (ZUDatabaseSearch.cpp); on the main thread ----
    void search(const ZUString& text, ZUList* list);
    void searchAdvanced(ZUString query, ZUList* list);
    // The caller holds the lock exclusively (the search text may be built).
    bool filterItemUsingCurrentSearch(TZUDatabaseTrack* t);
    void setSearchInMiddleOfWords(bool on);

    int getLastId();
    int getTrackCount();
    // Calls fn on every stored record in store order; the caller holds the lock.
    void forEachTrackUnsafe(const std::function<void(TZUDatabaseTrack&)>& fn);

    static constexpr int kMaxSearchWords = 8;

private:
    static ZUString lengthText(int lengthMs);
    static ZUString tempoText(float tempo);
    static bool keyText(int keyIndex, ZUString* out);
    static void buildSearchText(TZUDatabaseTrack* t);
    static bool isSearchable(const TZUDatabaseTrack& t) { return t.offlineStatus == 0 || t.offlineStatus == 2; }
    static bool pathNeedsNoFile(const ZUString& path);
    int findIdByPathLocked(const ZUString& path);
    void searchResult(ZUList* list, const std::vector<int>& ids);
    // Appends the ids of the searchable records the current words accept, in store order.
    void scanForCurrentSearch(std::vector<int>& ids);
    static constexpr size_t kParallelSearchTracks = 20000;
    static constexpr size_t kMaxSearchThreads = 4;

    ZUCriticalSection lock_;
    int lastId_ = -1;
    ZUTrackStore records_;
    std::unordered_map<int, TZUDatabaseTrack*> byId_;
    // Paths compare exactly: two names that only collate equal are two files.
    std::unordered_map<std::u16string, int> pathIndex_;
    ZUList* historyList_ = nullptr;
    std::vector<int> pendingDirtyIds_;  // rows to mark once the caller's exclusive hold ends

    ZUString query_;
    ZUWordFinder words_[kMaxSearchWords];
    int wordCount_ = 0;
    bool newFlag_ = false;
    std::atomic<bool> searchInMiddleOfWords_{false};
};
