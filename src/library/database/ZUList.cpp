/*
 * Keeps an ordered list of track rows that several threads read and change, and the registry that
 * finds lists by number. rows_ holds the shown rows; while a filter is on, fullRows_ holds the
 * hidden ones as well, and a row's two copies are matched by rowKey. Methods ending in Locked
 * expect the caller to hold the lock; the others mostly take it, change the rows, release it and
 * only then mark the redraw and call the callback. Where two locks are needed, the registry's
 * comes before a list's, and a list's before the database's read lock.
 */
#include "library/database/ZUList.h"

#include "library/database/ZUDatabase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {
// One count for the run: a list's number stays unique across libraries.
std::atomic<uint64_t> lastRegistryId{0};
}  // namespace

// ---- life and registry -----------------------------------------------------------------------

ZUList::ZUList(ZUDatabase* library, const ZUString& name, bool savedInDatabase, int type, int subtype)
    : library_(library),
      registryId_(++lastRegistryId),
      name_(name),
      type_(type),
      subtype_(subtype),
      savedInDatabase_(savedInDatabase) {}

// Without a library the list is in no registry, and the methods that look up tracks cannot be used
// on it.
ZUList* ZUList::create(ZUDatabase* library, const ZUString& name, bool savedInDatabase, int type, int subtype) {
    ZUList* list = new ZUList(library, name, savedInDatabase, type, subtype);
    if (library) library->lists().add(list);
    return list;
}

// Only takes the list out of its library's registry: the object still exists afterwards, with its
// rows.
bool ZUList::removeList(ZUList* list) {
    if (!list) return false;
    if (list->library_) list->library_->lists().remove(list);
    return true;
}

void ZUListRegistry::add(ZUList* list) {
    ZUExclusiveLock exclusive(lock_);
    lists_.push_back(list);
}

bool ZUListRegistry::remove(ZUList* list) {
    if (!list) return false;
    ZUExclusiveLock exclusive(lock_);
    std::erase(lists_, list);
    return true;
}

// The caller holds the registry's lock and keeps it while using the result, since remove() needs
// that lock exclusively to take the list out.
ZUList* ZUListRegistry::findLocked(uint64_t registryId) const {
    for (ZUList* list : lists_)
        if (list->registryId_ == registryId) return list;
    return nullptr;
}

// The library must outlive its lists: clear() ends in markRedraw(), which calls into it.
ZUList::~ZUList() {
    needsRedraw_.store(false);
    clear();
}

void ZUList::setMoreRowsCallback(std::function<void()> callback) {
    ZUMutexLock lock(moreRowsMutex_);
    moreRows_ = std::move(callback);
}

// The callback is copied under the mutex and called without it, so it may itself set another
// callback. One replaced in the meantime can therefore still run once.
void ZUList::askForMoreRows() {
    std::function<void()> callback;
    {
        ZUMutexLock lock(moreRowsMutex_);
        callback = moreRows_;
    }
    if (callback) callback();
}

// filtered_ is left as it is: rows added to a cleared list that was filtered still go through the
// filter.
void ZUList::clear() {
    {
        ZUExclusiveLock exclusive(lock_);
        rows_.clear();
        savedOrder_.clear();
        fullRows_.clear();
        mainCursor_.store(-1);
        nextCursor_ = -1;
        selectedCount_.store(0);
    }
    // Called with the lock released, so that the callback can read the list, for example with
    // getCount().
    callListChangedCallback();
    markRedraw();
}

// Takes no list lock, so it can be called with or without one held. Each redraw mark is also noted
// as a change of the library, even when only a cursor moved.
void ZUList::markRedraw() {
    needsRedraw_.store(true);
    if (library_) library_->noteChange();
}

void ZUList::callListChangedCallback() {
    if (listChangedCallback) listChangedCallback(this);
}

// Looks at the shown rows only: a list whose filter hides the track is not marked. The registry's
// lock is held throughout and each list's lock is taken inside it, so code holding a list's lock
// must not wait for the registry's.
void ZUListRegistry::markRowsAsDirty(int id) {
    ZUSharedLock registry(lock_);
    for (ZUList* list : lists_) {
        ZUSharedLock shared(list->lock_);
        for (const TZUListTrack& row : list->rows_) {
            if (row.trackId == id) {
                list->markRedraw();
                break;
            }
        }
    }
}

ZUString ZUList::getName() {
    ZUSharedLock shared(lock_);
    return name_;
}

void ZUList::setName(const ZUString& name) {
    ZUExclusiveLock exclusive(lock_);
    name_ = name;
}

// ---- helpers under the list's lock -----------------------------------------------------------

int ZUList::clampCursorLocked(int row) const {
    // Only -1 means no cursor. In a list of 10 rows, 12 becomes 9 and -7 becomes 0.
    if (row == -1 || rows_.empty()) return -1;
    return std::clamp(row, 0, static_cast<int>(rows_.size()) - 1);
}

int ZUList::resolveRowLocked(int row) const {
    if (row == -1) row = mainCursor_.load();
    // The main cursor keeps its index when rows go, so it may point past the end.
    return rowExistsLocked(row) ? row : -1;
}

void ZUList::setSelectedLocked(int row, bool selected) {
    TZUListTrack& r = rows_[static_cast<size_t>(row)];
    // selectedCount_ must equal the number of shown rows with the flag set, so it moves only when
    // the flag really changes.
    if (r.selected == selected) return;
    r.selected = selected;
    selectedCount_.fetch_add(selected ? 1 : -1);
}

void ZUList::recountSelectedLocked() {
    int count = 0;
    for (const TZUListTrack& r : rows_)
        count += r.selected ? 1 : 0;
    selectedCount_.store(count);
}

// Takes the database's lock while the list's is held. Code that holds the database's lock must
// therefore not wait for a list's, or the two threads could block each other for good.
bool ZUList::filterAcceptsTakingDbLock(const TZUListTrack& row) {
    ZUDatabase* db = library_;
    db->lockDatabaseForReading();
    bool accepted = filterItemUsingCurrentFilter(&row);
    db->unlockDatabaseForReading();
    return accepted;
}

bool ZUList::insertLocked(TZUListTrack row, int pos) {
    // Done before the row is copied, so that the copies in fullRows_ and rows_ carry the same
    // rowKey.
    keyRowLocked(row);
    if (filtered_) {
        // The kept copy goes to the end whatever pos says; pos counts shown rows only. A false
        // result means the row is held but hidden by the filter.
        fullRows_.push_back(row);
        if (!filterAcceptsTakingDbLock(row)) return false;
    }
    insertShownLocked(row, pos);
    return true;
}

// A negative pos, or one at or past the end, appends. The next cursor stays with its row: with it
// at 3, an insertion at 2 or at 3 moves it to 4. The main cursor keeps its index.
void ZUList::insertShownLocked(const TZUListTrack& row, int pos) {
    if (pos >= static_cast<int>(rows_.size())) pos = -1;
    if (pos >= 0) {
        rows_.insert(rows_.begin() + pos, row);
        if (nextCursor_ >= pos) nextCursor_++;
    } else {
        rows_.push_back(row);
    }
    if (row.selected) selectedCount_.fetch_add(1);
}

void ZUList::eraseRowLocked(int row, bool alsoFull) {
    const TZUListTrack& r = rows_[static_cast<size_t>(row)];
    // Matched by rowKey and not by trackId, since a list may hold the same track several times.
    // Cursors are left to the caller.
    if (filtered_ && alsoFull) {
        auto full = std::find_if(fullRows_.begin(), fullRows_.end(),
                                 [key = r.rowKey](const TZUListTrack& f) { return f.rowKey == key; });
        if (full != fullRows_.end()) fullRows_.erase(full);
    }
    if (r.selected) selectedCount_.fetch_sub(1);
    rows_.erase(rows_.begin() + row);
}

void ZUList::removeSingleLocked(int row, bool alsoFull) {
    savedOrder_.clear();
    // Done before the row is erased, because the test for the last row needs the old size. With
    // five rows and the next cursor at 3, removing row 1 makes it 2, and removing row 3 leaves it
    // at 3, now the following row. If it was on the last row, 4, and that goes, it steps back to
    // 3.
    if (nextCursor_ == row) {
        if (row == static_cast<int>(rows_.size()) - 1) nextCursor_ = row - 1;
    } else if (nextCursor_ > row) {
        nextCursor_--;
    }
    eraseRowLocked(row, alsoFull);
    needsScroll_.store(true);
    if (rows_.empty()) {
        mainCursor_.store(-1);
        nextCursor_ = -1;
        needsScroll_.store(false);
    }
}

// ---- rows ------------------------------------------------------------------------------------

bool ZUList::admitsTrackLocked(int trackId) const {
    if (!eachTrackOnce_.load()) return true;
    // While filtered the kept full rows are all the list holds.
    const std::vector<TZUListTrack>& held = filtered_ ? fullRows_ : rows_;
    return std::none_of(held.begin(), held.end(), [trackId](const TZUListTrack& r) { return r.trackId == trackId; });
}

void ZUList::leaveOutHeldTracksLocked(std::vector<TZUListTrack>& rows) const {
    if (!eachTrackOnce_.load() || rows.empty()) return;
    // A set of the rows coming in (a batch of an import), not of the whole list: the list's
    // lock is held meanwhile, and the library's list may hold many thousand rows.
    std::unordered_set<int> fresh;
    fresh.reserve(rows.size());
    // Leaves the first row of each track. With 7, 7, 9 coming in and 9 already in the list, rows
    // is now 7, 9 and fresh holds both.
    std::erase_if(rows, [&fresh](const TZUListTrack& r) { return !fresh.insert(r.trackId).second; });
    const std::vector<TZUListTrack>& held = filtered_ ? fullRows_ : rows_;
    for (auto r = held.begin(); r != held.end() && !fresh.empty(); ++r)
        fresh.erase(r->trackId);
    // fresh now has only the tracks the list lacks, 7 in the example. Equal sizes mean that none
    // was held, and the second pass is spared.
    if (fresh.size() < rows.size())
        std::erase_if(rows, [&fresh](const TZUListTrack& r) { return !fresh.contains(r.trackId); });
}

// With lock false the caller already holds the list's lock exclusively, and clearing savedOrder_
// and marking the redraw are left to it. A track refused as a duplicate changes nothing and calls
// nobody; a row the filter hides still counts as added.
void ZUList::addLine(TZUListTrack row, int pos, bool notify, bool lock) {
    if (lock) lock_.enterExclusive();
    const bool admitted = admitsTrackLocked(row.trackId);
    if (admitted) insertLocked(row, pos);
    if (lock) {
        if (admitted) savedOrder_.clear();
        lock_.leaveExclusive();
        if (admitted) markRedraw();
    }
    if (notify && admitted) callListChangedCallback();
}

// Returns how many rows the list took, those hidden by the filter included. The changed callback
// is not called here, only the redraw is marked.
size_t ZUList::addLines(const std::vector<TZUListTrack>& given) {
    if (given.empty()) return 0;
    std::vector<TZUListTrack> rows;
    size_t count = 0;
    {
        ZUExclusiveLock exclusive(lock_);
        const std::vector<TZUListTrack>* taken = &given;
        if (eachTrackOnce_.load()) {
            rows = given;
            leaveOutHeldTracksLocked(rows);
            taken = &rows;
        }
        if (taken->empty()) return 0;
        // Grown as push_back grows it, so that many small batches stay linear; a large batch
        // (a library's list as it is read) leaves room for an import, since growing a large
        // list moves every row into fresh memory.
        const size_t needed = rows_.size() + taken->size();
        // With 1000 rows in a capacity of 1000, a batch of 10 reserves 2000, the larger of 1136
        // and 2000. Reserving just the 1010 needed would move all rows again at the next small
        // batch. 8000 rows into a new list reserve 9000.
        if (needed > rows_.capacity()) rows_.reserve(std::max(needed + needed / 8, 2 * rows_.capacity()));
        for (const TZUListTrack& row : *taken)
            insertLocked(row, -1);
        savedOrder_.clear();
        count = taken->size();
    }
    markRedraw();
    return count;
}

void ZUList::remove(int row, int, bool notify) {
    {
        ZUExclusiveLock exclusive(lock_);
        // A selection wins over the row given: all selected rows go and row is ignored. Without
        // one, -1 stands for the main cursor.
        if (selectedCount_.load() > 0) {
            // From the end backwards, so that an erased row does not shift those still to be
            // looked at.
            for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; i--)
                if (rows_[static_cast<size_t>(i)].selected) eraseRowLocked(i);
            selectedCount_.store(0);
            mainCursor_.store(-1);
            nextCursor_ = -1;
            savedOrder_.clear();
        } else {
            int r = row == -1 ? mainCursor_.load() : row;
            if (!rowExistsLocked(r)) return;
            removeSingleLocked(r);
        }
    }
    if (notify) callListChangedCallback();
    markRedraw();
}

void ZUList::addAllLinesToList(ZUList* target, bool selectedOnly) {
    if (!target) return;
    // Copy first, then append: the two list locks are never held together, so two
    // lists copied into each other at once cannot deadlock, nor can a list copied into itself.
    std::vector<TZUListTrack> copy;
    {
        ZUSharedLock shared(lock_);
        if (!selectedOnly) {
            copy = rows_;
        } else if (selectedCount_.load() == 0) {
            // With nothing selected, the row under the main cursor stands in for the selection.
            int c = resolveRowLocked(-1);
            if (c >= 0) copy.push_back(rows_[static_cast<size_t>(c)]);
        } else {
            for (const TZUListTrack& r : rows_) {
                if (!r.selected) continue;
                copy.push_back(r);
                // The copies would otherwise arrive selected, and the target's next remove() would
                // take them.
                copy.back().selected = false;
            }
        }
    }
    {
        ZUExclusiveLock exclusive(target->lock_);
        target->leaveOutHeldTracksLocked(copy);
        if (copy.empty()) return;
        for (const TZUListTrack& r : copy)
            target->insertLocked(r, -1);
        target->savedOrder_.clear();
    }
    target->markRedraw();
    target->callListChangedCallback();
}

// `to` is the row's index after the move, since it is inserted once the row is out: with A B C D,
// moving 0 to 2 leaves B C D and then gives B C A D. A `to` of -1 or past the end puts it last.
void ZUList::moveTo(int from, int to) {
    {
        ZUExclusiveLock exclusive(lock_);
        if (from == to || !rowExistsLocked(from)) return;
        TZUListTrack copy = rows_[static_cast<size_t>(from)];
        if (filtered_) {
            // The kept full row stays; only the order of the shown ones changes.
            removeSingleLocked(from, false);
            insertShownLocked(copy, to);
            keepShownOrderLocked();
        } else {
            removeSingleLocked(from);
            insertLocked(copy, to);
        }
        savedOrder_.clear();
    }
    markRedraw();
    callListChangedCallback();
}

// Moves row `from` to `to`, shifting the rows between by one.
static void rotateRow(std::vector<TZUListTrack>& rows, int from, int to) {
    // With A B C D E, from 1 to 3 rotates B C D into C D B, giving A C D B E; from 3 to 1 gives A
    // D B C E.
    auto f = rows.begin() + from;
    auto t = rows.begin() + to;
    if (from < to) {
        std::rotate(f, f + 1, t + 1);
    } else {
        std::rotate(t, f, f + 1);
    }
}

// Moves the row under the main cursor and takes the cursor along. False means that nothing moved,
// for example a row already at the top, and drag() then marks and reports nothing.
bool ZUList::dragLocked(int kind) {
    const int c = mainCursor_.load();
    const int n = static_cast<int>(rows_.size());
    if (c < 0 || c >= n) return false;  // also a main cursor left past the end by remove
    int target;
    switch (kind) {
        case 0:
            target = c - 1;
            break;  // up
        case 1:
            target = c + 1;
            break;  // down
        case 2:
            target = 0;
            break;  // top
        default:
            target = n - 1;
            break;  // bottom
    }
    if (target < 0 || target >= n || target == c) return false;
    rotateRow(rows_, c, target);
    // The next cursor follows its row.
    int& next = nextCursor_;
    // If it was on another row, it shifts by one when the moved row passes over it: dragging row 1
    // to the bottom of five turns a next cursor of 3 into 2, and dragging row 3 to the top turns 1
    // into 2.
    if (next == c) {
        next = target;
    } else if (next >= 0) {
        if (target < c && next >= target && next < c) next++;
        if (target > c && next > c && next <= target) next--;
    }
    mainCursor_.store(target);
    keepShownOrderLocked();
    return true;
}

// Brings the kept rows into the order of the shown ones while each hidden row stays in its place.
// With A x B y C kept and C A B shown, the places are 0, 2, 4 and the result is C x A y B.
void ZUList::keepShownOrderLocked() {
    if (!filtered_) return;
    std::unordered_map<uint32_t, size_t> shownAt;
    for (size_t i = 0; i < rows_.size(); i++)
        shownAt.emplace(rows_[i].rowKey, i);
    std::vector<size_t> places;
    std::vector<size_t> order;  // the shown index of the row in each place
    for (size_t i = 0; i < fullRows_.size(); i++) {
        auto it = shownAt.find(fullRows_[i].rowKey);
        if (it == shownAt.end()) continue;
        places.push_back(i);
        order.push_back(it->second);
    }
    if (places.size() != rows_.size()) return;  // every shown row has its kept row
    // Two passes, since writing straight into the places would overwrite rows not yet moved.
    std::vector<TZUListTrack> byShown(rows_.size());
    for (size_t k = 0; k < places.size(); k++)
        byShown[order[k]] = std::move(fullRows_[places[k]]);
    for (size_t k = 0; k < places.size(); k++)
        fullRows_[places[k]] = std::move(byShown[k]);
}

// Gives the rows a save has to write and returns the main cursor as an index into them. While
// filtered these are the kept rows, so that a save does not lose the hidden ones: with A x B kept,
// A B shown and the cursor on B, 1 becomes 2. Unfiltered, the cursor is returned unchecked and may
// point past the end.
int ZUList::rowsForSaveLocked(std::vector<TZUListTrack>* out) const {
    const int main = mainCursor_.load();
    if (!filtered_) {
        *out = rows_;
        return main;
    }
    std::unordered_map<uint32_t, bool> shownSelected;
    for (const TZUListTrack& r : rows_)
        shownSelected.emplace(r.rowKey, r.selected);
    // 0 stands for no row here, so a row with that key would not be found as the cursor's.
    const uint32_t mainKey = rowExistsLocked(main) ? rows_[static_cast<size_t>(main)].rowKey : 0;
    int cursor = -1;
    out->clear();
    out->reserve(fullRows_.size());
    for (const TZUListTrack& f : fullRows_) {
        if (mainKey != 0 && f.rowKey == mainKey) cursor = static_cast<int>(out->size());
        out->push_back(f);
        auto it = shownSelected.find(f.rowKey);
        // Selection is kept up to date in the shown rows only, so the flag comes from there; a
        // hidden row is given out as not selected.
        out->back().selected = it != shownSelected.end() && it->second;
    }
    // No shown row under the cursor: the one that ending the filter brings back.
    if (cursor < 0 && savedMainCursor_ != -1 && !fullRows_.empty())
        cursor = std::clamp(savedMainCursor_, 0, static_cast<int>(fullRows_.size()) - 1);
    return cursor;
}

void ZUList::drag(int kind) {
    {
        ZUExclusiveLock exclusive(lock_);
        if (!dragLocked(kind)) return;
    }
    markRedraw();
    needsScroll_.store(true);
    callListChangedCallback();
}

void ZUList::dragUp() {
    drag(0);
}
void ZUList::dragDown() {
    drag(1);
}
void ZUList::dragTop() {
    drag(2);
}
void ZUList::dragBottom() {
    drag(3);
}

int ZUList::getCount() {
    ZUSharedLock shared(lock_);
    return static_cast<int>(rows_.size());
}

// A negative row reads the first one, not the main cursor's as in getSingerName(). out may be null
// to ask only whether the row exists.
bool ZUList::getRowData(int row, TZUListTrack* out) {
    ZUSharedLock shared(lock_);
    if (row < 0) row = 0;
    if (row >= static_cast<int>(rows_.size())) return false;
    if (out) *out = rows_[static_cast<size_t>(row)];
    return true;
}

// The list's lock is released before the library is asked, so the row may have left the list by
// then; out is a copy and stays valid.
bool ZUList::getRowDataFull(int row, TZUListTrack* out, TZUDatabaseTrack* rec) {
    if (!out || !rec) return false;
    if (!getRowData(row, out)) return false;
    return library_->getTrackIdData(out->trackId, rec);
}

void ZUList::setSingerName(int row, const ZUString& name) {
    {
        ZUExclusiveLock exclusive(lock_);
        int r = resolveRowLocked(row);
        if (r < 0) return;
        rows_[static_cast<size_t>(r)].singerName = name;
    }
    markRedraw();
}

ZUString ZUList::getSingerName(int row) {
    ZUSharedLock shared(lock_);
    int r = resolveRowLocked(row);
    return r < 0 ? ZUString() : rows_[static_cast<size_t>(r)].singerName;
}

void ZUList::setHighlight(int highlightId, int row) {
    // The numbers are collected first and the library called without the list's lock, so that it
    // can look into the lists itself.
    std::vector<int> ids;
    {
        ZUSharedLock shared(lock_);
        if (selectedCount_.load() == 0) {
            int r = resolveRowLocked(row);
            if (r >= 0 && rows_[static_cast<size_t>(r)].trackId >= 0)
                ids.push_back(rows_[static_cast<size_t>(r)].trackId);
        } else {
            for (const TZUListTrack& t : rows_)
                if (t.selected) ids.push_back(t.trackId);
        }
    }
    ZUDatabase* db = library_;
    for (int id : ids)
        db->setHighlight(id, highlightId);
}

// ---- cursors ---------------------------------------------------------------------------------

void ZUList::setMainCursor(int row, bool scroll, bool lock) {
    // lock is false when the caller already holds the list's lock exclusively.
    if (lock) lock_.enterExclusive();
    mainCursor_.store(clampCursorLocked(row));
    if (lock) lock_.leaveExclusive();
    markRedraw();
    if (scroll) needsScroll_.store(true);
}

void ZUList::setNextCursor(int row, bool lock) {
    if (lock) lock_.enterExclusive();
    nextCursor_ = clampCursorLocked(row);
    if (lock) lock_.leaveExclusive();
    markRedraw();
}

int ZUList::getNextCursor() {
    ZUSharedLock shared(lock_);
    return nextCursor_;
}

// ---- selection -------------------------------------------------------------------------------

void ZUList::insert(int row, int mode) {
    // Mode 1 selects, 0 deselects and -1 toggles; no row is added.
    if (mode < -1 || mode > 1) return;
    {
        ZUExclusiveLock exclusive(lock_);
        int r = resolveRowLocked(row);
        if (r < 0) return;
        bool was = rows_[static_cast<size_t>(r)].selected;
        bool now = mode == -1 ? !was : mode == 1;
        setSelectedLocked(r, now);
        // Otherwise a remove() with no selection left would fall back to the main cursor and take
        // the row just deselected.
        if (was && !now && r == mainCursor_.load()) mainCursor_.store(-1);
    }
    markRedraw();
}

// Both ends are included, -1 stands for the first or last row, and ends outside the list are
// pulled in. On an empty list last becomes -1 and the loop does not run.
void ZUList::insertLines(int first, int last, int mode) {
    if (mode < -1 || mode > 1) return;
    {
        ZUExclusiveLock exclusive(lock_);
        const int n = static_cast<int>(rows_.size());
        if (first == -1) first = 0;
        if (last == -1) last = n - 1;
        first = std::max(first, 0);
        last = std::min(last, n - 1);
        for (int r = first; r <= last; r++)
            setSelectedLocked(r, mode == -1 ? !rows_[static_cast<size_t>(r)].selected : mode == 1);
    }
    markRedraw();
}

void ZUList::clearSelectionLocked() {
    for (TZUListTrack& r : rows_)
        r.selected = false;
    selectedCount_.store(0);
}

void ZUList::insertAll(bool clear) {
    {
        ZUExclusiveLock exclusive(lock_);
        if (clear) {
            clearSelectionLocked();
        } else {
            for (TZUListTrack& r : rows_)
                r.selected = true;
            selectedCount_.store(static_cast<int>(rows_.size()));
        }
    }
    markRedraw();
}

int ZUList::getFirstInsertedLine() {
    ZUSharedLock shared(lock_);
    for (size_t i = 0; i < rows_.size(); i++)
        if (rows_[i].selected) return static_cast<int>(i);
    return -1;
}

int ZUList::getLastInsertedLine() {
    ZUSharedLock shared(lock_);
    // The test comes before the decrement, so i runs from the last index down to 0 and an empty
    // list does not wrap around.
    for (size_t i = rows_.size(); i-- > 0;)
        if (rows_[i].selected) return static_cast<int>(i);
    return -1;
}

// ---- walking ---------------------------------------------------------------------------------

ZUList::Walk* ZUList::currentWalk() {
    // The caller holds walksLock_. The pointer is good only until walks_ grows or shrinks, as
    // either can move its entries.
    const std::thread::id self = std::this_thread::get_id();
    for (Walk& walk : walks_)
        if (walk.thread == self) return &walk;
    return nullptr;
}

// The shared lock stays held until stopEnumeration(), which must follow on the same thread even
// when the walk has reached its end. In between, that thread must not call a method that takes the
// lock exclusively: it would wait for itself.
void ZUList::startEnumeration(bool selectedOnly) {
    lock_.enterShared();
    // Several threads can walk at once under the shared lock, so their entries in walks_ need a
    // lock of their own.
    ZUMutexLock guard(walksLock_);
    Walk* walk = currentWalk();
    if (!walk) walk = &walks_.emplace_back();
    *walk = Walk{std::this_thread::get_id(), 0, selectedOnly};
}

// Reads rows_ without locking: the shared lock taken by startEnumeration() keeps the rows in
// place.
bool ZUList::getNextEnumerationElement(TZUListTrack* out) {
    if (!out) return false;
    ZUMutexLock guard(walksLock_);
    Walk* walk = currentWalk();
    if (!walk) return false;  // no walk started on this thread
    if (walk->selectedOnly)
        while (walk->position < rows_.size() && !rows_[walk->position].selected)
            walk->position++;
    if (walk->position >= rows_.size()) return false;
    *out = rows_[walk->position++];
    return true;
}

// The walk has already moved on when the library is asked, so a failed lookup skips that row on
// the next call and does not repeat it.
bool ZUList::getNextEnumerationElementFull(TZUListTrack* out, TZUDatabaseTrack* rec) {
    if (!rec) return false;
    if (!getNextEnumerationElement(out)) return false;
    return library_->getTrackIdData(out->trackId, rec);
}

void ZUList::stopEnumeration() {
    {
        // The order of the entries does not matter, so the last one fills the gap.
        ZUMutexLock guard(walksLock_);
        if (Walk* walk = currentWalk()) {
            *walk = walks_.back();
            walks_.pop_back();
        }
    }
    // Released even if this thread had no walk, so each call needs its own startEnumeration()
    // before it.
    lock_.leaveShared();
}

// ---- database side ---------------------------------------------------------------------------

bool ZUList::removeUnknownTracks(ZUDatabase* db) {
    // One read lock covers both passes, so rows_ and fullRows_ are judged against the same tracks.
    // The redraw is not marked here; the result tells the caller whether rows went.
    ZUExclusiveLock exclusive(lock_);
    db->lockDatabaseForReading();
    auto unknown = [db](const TZUListTrack& r) { return db->getTrackIdDataUnsafe(r.trackId) == nullptr; };
    // While filtered, a shown row counts twice, once for each copy; only zero or not matters.
    size_t removed = std::erase_if(rows_, unknown);
    if (filtered_) removed += std::erase_if(fullRows_, unknown);
    db->unlockDatabaseForReading();
    if (removed == 0) return false;
    savedOrder_.clear();
    // erase_if does not tell how many of the erased rows were selected.
    recountSelectedLocked();
    return true;
}
