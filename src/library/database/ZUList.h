#pragma once
// An ordered list of track rows (library view, search results, side list, history,
// favourites, user lists) with a main and a next cursor, a selection ("inserted"
// rows), sorting, filtering and a change callback for its owner. Every list is held
// in one process-wide registry so that database changes reach the lists showing a
// track.
//
// Threads: any. Lock order across the library: the registry's lock, then one list's
// lock, then the database's lock; no code holds two list locks at once. The change
// callback always runs with no list lock and no database lock held, so it may use its
// own list freely. The walks over all lists (filterAllLists, endFilteringForAllLists,
// the database's removeDeadFiles, and its worker as it appends added files) call it while
// holding the registry shared, so a callback must not create or remove lists.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUMutex.h"
#include "base/common/ZUString.h"
#include "library/database/TZUListTrack.h"
#include "media/tags/ZUTag.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ZUDatabase;
struct TZUDatabaseTrack;

class ZUList {
public:
    using ListChangedCallback = void (*)(ZUList*);

    // Makes a list of library's tracks and appends it to that library's registry (none without
    // a library); the library (not owned) outlives the list.
    static ZUList* create(ZUDatabase* library, const ZUString& name, bool savedInDatabase, int type, int subtype);
    ZUDatabase* library() const { return library_; }
    // Takes every entry of `list` out of its library's registry; the list itself is not deleted.
    static bool removeList(ZUList* list);
    // A number no other list of this run ever has: work handed to another thread names its
    // list by it, never by address, since a new list may take a deleted one's address.
    uint64_t getRegistryId() const { return registryId_; }
    // Owners take the list out of the registry before deleting it.
    ~ZUList();
    ZUList(const ZUList&) = delete;
    ZUList& operator=(const ZUList&) = delete;

    ListChangedCallback listChangedCallback = nullptr;

    // For a list that is filled page by page (the service's search): what to do when a
    // table has shown its last row. Any thread; the callback runs on the asking thread (the
    // render thread) and must only hand the work on.
    void setMoreRowsCallback(std::function<void()> callback);
    void askForMoreRows();

    void clear();
    void callListChangedCallback();

    // ---- rows (row -1 means the main cursor's row where noted) ----
    // With lock false the caller holds the list's lock exclusively (unchecked: the analysis
    // cannot follow a lock taken on a condition; so for the cursors).
    void addLine(TZUListTrack row, int pos, bool notify, bool lock) NO_THREAD_SAFETY_ANALYSIS;
    // Appends the rows at the end under one hold of the lock, without notification: a
    // drawing pass that holds the list waits the adder once, not once per row. Returns how
    // many were taken in (fewer in a list that holds each track once).
    size_t addLines(const std::vector<TZUListTrack>& rows);
    void remove(int row, int unused, bool notify);
    void addAllLinesToList(ZUList* target, bool selectedOnly);
    void moveTo(int from, int to);
    void dragUp();
    void dragDown();
    void dragTop();
    void dragBottom();
    int getCount();
    // A negative row reads the first row.
    bool getRowData(int row, TZUListTrack* out);
    bool getRowDataFull(int row, TZUListTrack* out, TZUDatabaseTrack* rec);
    void setSingerName(int row, const ZUString& name);
    ZUString getSingerName(int row);
    void setHighlight(int highlightId, int row);

    // ---- cursors ----
    void setMainCursor(int row, bool scroll, bool lock) NO_THREAD_SAFETY_ANALYSIS;
    void setNextCursor(int row, bool lock) NO_THREAD_SAFETY_ANALYSIS;
    int getMainCursor() const { return mainCursor_.load(std::memory_order_relaxed); }
    int getNextCursor();
    bool needsRefresh() { return needsRedraw_.exchange(false); }
    bool needsScrollToCursor() { return needsScroll_.exchange(false); }

    // ---- selection ----
    void insert(int row, int mode);  // mode 1 select, 0 deselect, -1 toggle
    void insertLines(int first, int last, int mode);
    void insertAll(bool clear);
    int getFirstInsertedLine();
    int getLastInsertedLine();
    int getTotalInserted() const { return selectedCount_.load(std::memory_order_relaxed); }

    // ---- walking the rows: the list's shared lock is held from start to stop; each thread
    // walks with its own cursor, so several threads may walk one list at once ----
    void startEnumeration(bool selectedOnly);
    // Unchecked: the walk holds the shared lock across calls, where the analysis cannot see it.
    bool getNextEnumerationElement(TZUListTrack* out) NO_THREAD_SAFETY_ANALYSIS;
    bool getNextEnumerationElementFull(TZUListTrack* out, TZUDatabaseTrack* rec);
    void stopEnumeration();

    // ---- sorting, filtering, shuffle (ZUListSort.cpp) ----
    void sort(TagFieldTypes field, bool ascending);
    bool canResetSortOrder();
    void resetSortOrder();
    void resetSortingState();
    void shuffle();
    void filter(const int* genres, int mediaType, int yearMin, int yearMax, int tempoMin, int tempoMax,
                const ZUString& artist, const ZUString& album, bool newOnly, long addedMin, long addedMax, bool force);
    void endFiltering(bool force);
    void setAllowFiltering(bool allow);
    // Used inside the list's own operations, which hold its lock; the caller also holds
    // the database lock.
    bool filterItemUsingCurrentFilter(const TZUListTrack* row) REQUIRES_SHARED(lock_);
    void setContentFrom(const std::vector<TZUListTrack>* rows);

    // ---- adding files (queued to the database's worker) ----
    void addFile(ZUString path, ZUString unused = ZUString());
    void addFolder(ZUString path, bool withSubfolders);

    // ---- playlist files (ZUListImport.cpp) ----
    // Queues the paths of an ".m3u" or ".kwl" file; false for a missing, unreadable or
    // unknown file, which leaves the list as it was (clearFirst empties it only after a read).
    bool importList(const ZUString& path, bool clearFirst);
    // Writes the shown rows' paths, one a line; false when the file could not be written.
    bool exportList(const ZUString& path);

    // ---- owner's data ----
    ZUString getName();
    void setName(const ZUString& name);
    int getType() const { return type_; }
    int getSubtype() const { return subtype_; }
    bool isSavedInDatabase() const { return savedInDatabase_; }
    // The library's own list: a row naming a track it already holds is left out wherever rows
    // come in (added files, drops, copies, a saved list as it is read); moves, sorts and
    // filters keep every row. Set by the owner before rows come in.
    void setHoldsEachTrackOnce() { eachTrackOnce_.store(true); }
    bool holdsEachTrackOnce() const { return eachTrackOnce_.load(); }
    int getSortField();
    int getSortDirection();
    bool isFiltered();

private:
    ZUMutex moreRowsMutex_;
    std::function<void()> moreRows_ GUARDED_BY(moreRowsMutex_);

    friend class ZUDatabase;
    friend class ZUListCustomSort;
    friend class ZUListRegistry;

    ZUList(ZUDatabase* library, const ZUString& name, bool savedInDatabase, int type, int subtype);

    struct FilterSettings {
        std::vector<int> genres;  // empty: any genre
        int mediaType = -1;
        int yearMin = 0;
        int yearMax = 0;
        int tempoMin = 0;
        int tempoMax = 0;
        ZUString artist;
        ZUString album;
        bool newOnly = false;
        int64_t addedMin = -1;
        int64_t addedMax = -1;
    };

    // The following helpers expect the list's exclusive lock to be held.
    // Inserts a new row (with a new key) before `pos` (-1 or past the end: appends); false when
    // a filter hides it.
    bool insertLocked(TZUListTrack row, int pos) REQUIRES(lock_);
    // The shown part of insertLocked, for a row the list already holds.
    void insertShownLocked(const TZUListTrack& row, int pos) REQUIRES(lock_);
    void keyRowLocked(TZUListTrack& row) REQUIRES(lock_) {
        if (++lastRowKey_ == 0) ++lastRowKey_;
        row.rowKey = lastRowKey_;
    }
    // Takes exactly one shown row out (and, with alsoFull, its kept full row while filtered).
    void eraseRowLocked(int row, bool alsoFull = true) REQUIRES(lock_);
    // eraseRowLocked with the cursor rules of a single-row remove.
    void removeSingleLocked(int row, bool alsoFull = true) REQUIRES(lock_);
    // While filtered, puts the shown rows in their shown order into the places they hold
    // among the kept full rows, so that a new order survives ending the filter.
    void keepShownOrderLocked() REQUIRES(lock_);
    // What a save writes (the list's shared lock held): every row (while filtered, the kept
    // full rows) with the shown selection; returns the main cursor as a row of those.
    int rowsForSaveLocked(std::vector<TZUListTrack>* out) const REQUIRES_SHARED(lock_);
    // In a list that holds each track once: whether it holds no row of the track yet.
    bool admitsTrackLocked(int trackId) const REQUIRES_SHARED(lock_);
    // In a list that holds each track once: drops the rows of tracks it holds, and every row
    // after the first of one track; the rest keep their order.
    void leaveOutHeldTracksLocked(std::vector<TZUListTrack>& rows) const REQUIRES_SHARED(lock_);
    void recountSelectedLocked() REQUIRES(lock_);
    void clearSelectionLocked() REQUIRES(lock_);
    bool dragLocked(int kind) REQUIRES(lock_);
    void drag(int kind);
    int clampCursorLocked(int row) const REQUIRES_SHARED(lock_);
    bool rowExistsLocked(int row) const REQUIRES_SHARED(lock_) {
        return row >= 0 && row < static_cast<int>(rows_.size());
    }
    // The row named by `row`, -1 = main cursor; -1 when there is no such row.
    int resolveRowLocked(int row) const REQUIRES_SHARED(lock_);
    void setSelectedLocked(int row, bool selected) REQUIRES(lock_);
    // Shows the kept full rows the filter accepts (takes the database lock shared).
    void showAcceptedLocked(const std::vector<TZUListTrack>& from) REQUIRES(lock_);
    bool filterAcceptsTakingDbLock(const TZUListTrack& row) REQUIRES_SHARED(lock_);
    // removeDeadFiles' part: drops rows whose track `db` no longer knows; true when any went.
    bool removeUnknownTracks(ZUDatabase* db);
    // Also counts as a change of the library, whose file holds the lists.
    void markRedraw();

    ZUDatabase* const library_;
    const uint64_t registryId_;
    ZUCriticalSection lock_;
    ZUString name_ GUARDED_BY(lock_);
    int type_;
    int subtype_;
    bool savedInDatabase_;
    std::atomic<bool> eachTrackOnce_{false};

    std::atomic<int> mainCursor_{-1};
    std::atomic<int> selectedCount_{0};
    std::atomic<bool> needsRedraw_{true};
    std::atomic<bool> needsScroll_{false};
    int nextCursor_ GUARDED_BY(lock_) = -1;
    int sortField_ GUARDED_BY(lock_) = 0;
    int sortDirection_ GUARDED_BY(lock_) = 1;

    std::vector<TZUListTrack> rows_ GUARDED_BY(lock_);
    std::vector<TZUListTrack> savedOrder_ GUARDED_BY(lock_);

    bool filtered_ GUARDED_BY(lock_) = false;
    bool filteringAllowed_ GUARDED_BY(lock_) = true;
    bool forcedFilter_ GUARDED_BY(lock_) = false;
    std::vector<TZUListTrack> fullRows_ GUARDED_BY(lock_);
    int savedMainCursor_ GUARDED_BY(lock_) = -1;
    int savedNextCursor_ GUARDED_BY(lock_) = -1;
    FilterSettings filter_ GUARDED_BY(lock_);

    uint32_t lastRowKey_ GUARDED_BY(lock_) = 0;

    // One cursor per walking thread, found by thread id; walks are short, so a few entries.
    struct Walk {
        std::thread::id thread;
        size_t position = 0;
        bool selectedOnly = false;
    };
    Walk* currentWalk() REQUIRES(walksLock_);
    ZUMutex walksLock_;
    std::vector<Walk> walks_ GUARDED_BY(walksLock_);
};
