// Sorting, filtering and shuffling of a track list.

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUListCustomSort.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>

namespace {

// A record's text of `field`; rows whose track is unknown sort as empty texts.
const ZUString& fieldText(ZUDatabase* db, int trackId, int field) {
    // Static, so the reference handed back for an unknown track stays valid after the call
    // returns.
    static const ZUString empty;
    const TZUDatabaseTrack* t = db->getTrackIdDataUnsafe(trackId);
    return t ? t->tags[field] : empty;
}

}  // namespace

// Field and direction are copied here, so a later change of the list's sort state does not reach
// this object. Both are guarded by the list's lock, which the caller has to hold during
// construction.
ZUListCustomSort::ZUListCustomSort(ZUList* list, ZUDatabase* db)
    : field_(list->sortField_), direction_(list->sortDirection_), db_(db), numeric_(list->sortField_ == TagTempo) {}

bool ZUListCustomSort::operator()(const TZUListTrack& a, const TZUListTrack& b) const {
    const ZUString& ta = fieldText(db_, a.trackId, field_);
    const ZUString& tb = fieldText(db_, b.trackId, field_);
    int order;
    // As numbers 90 goes before 120; as texts "120" would come first.
    if (numeric_) {
        double da = ta.toDouble();
        double dbl = tb.toDouble();
        order = da < dbl ? -1 : (da > dbl ? 1 : 0);
    } else {
        order = ta.icmp(tb);
    }
    // Descending turns the test round instead of negating it, so equal rows give false both ways,
    // as the standard sorts require.
    return direction_ > 0 ? order < 0 : order > 0;
}

// ---- sort ------------------------------------------------------------------------------------

void ZUList::sort(TagFieldTypes field, bool ascending) {
    {
        ZUExclusiveLock exclusive(lock_);
        if (rows_.empty()) return;
        // A sort stores the order only when none is saved yet: after sorting by artist and then by
        // album, resetSortOrder goes back to the order before the artist sort. The copy is made
        // before the marks below are set, so it carries none of them.
        if (savedOrder_.empty()) savedOrder_ = rows_;
        const int main = mainCursor_.load();
        // The cursors are positions, which the sort makes stale, so their rows are marked and
        // looked up again afterwards. Bit 1 is the main cursor and bit 2 the next one; a row that
        // is both carries 3.
        if (rowExistsLocked(main)) rows_[static_cast<size_t>(main)].sortMark |= 1;
        if (rowExistsLocked(nextCursor_)) rows_[static_cast<size_t>(nextCursor_)].sortMark |= 2;
        mainCursor_.store(-1);
        nextCursor_ = -1;
        sortDirection_ = ascending ? 1 : -1;
        sortField_ = field;

        // Each row's key is made once; the stable sort then compares keys, which orders
        // exactly as ZUListCustomSort does but without a collation per comparison.
        const size_t n = rows_.size();
        // Row indexes are sorted instead of the rows. Tempo keys 120, 90, 120 give 1, 0, 2
        // ascending and 0, 2, 1 descending: equal keys keep their present order in both
        // directions.
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        ZUDatabase* db = library_;
        db->lockDatabaseForReading();
        if (field == TagTempo) {
            std::vector<double> keys(n);
            for (size_t i = 0; i < n; i++)
                keys[i] = fieldText(db, rows_[i].trackId, field).toDouble();
            db->unlockDatabaseForReading();
            if (ascending) {
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
            } else {
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
            }
        } else {
            std::vector<std::string> keys(n);
            for (size_t i = 0; i < n; i++)
                keys[i] = fieldText(db, rows_[i].trackId, field).collationKey(true);
            // The keys are the sort's own strings, so the database need not stay locked while they
            // are compared.
            db->unlockDatabaseForReading();
            if (ascending) {
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
            } else {
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
            }
        }
        std::vector<TZUListTrack> sorted;
        sorted.reserve(n);
        // Each index occurs once in the order, so no row is moved from twice.
        for (size_t i : order)
            sorted.push_back(std::move(rows_[i]));
        rows_ = std::move(sorted);

        bool mainFound = false;
        bool nextFound = false;
        // The walk may stop once both marks are found, because no other row carries one; with only
        // one cursor set it runs to the end. The marks are cleared on the way, or the next sort
        // would find stale ones.
        for (size_t i = 0; i < n && !(mainFound && nextFound); i++) {
            TZUListTrack& r = rows_[i];
            if ((r.sortMark & 1) && !mainFound) {
                mainCursor_.store(static_cast<int>(i));
                mainFound = true;
            }
            if ((r.sortMark & 2) && !nextFound) {
                nextCursor_ = static_cast<int>(i);
                nextFound = true;
            }
            r.sortMark = 0;
        }
    }
    callListChangedCallback();
    markRedraw();
}

// The saved order is its own flag: sort fills it, while resetSortOrder, filter, endFiltering and
// setContentFrom empty it.
bool ZUList::canResetSortOrder() {
    ZUSharedLock shared(lock_);
    return !savedOrder_.empty();
}

void ZUList::resetSortOrder() {
    {
        ZUExclusiveLock exclusive(lock_);
        if (savedOrder_.empty()) return;
        // The saved rows are as they were at the sort; what was done to a row since (its
        // selection, a singer's name) goes back with it.
        std::unordered_map<uint32_t, const TZUListTrack*> current;
        // The map points into the shown rows, so it must be used up before they are replaced
        // below.
        for (const TZUListTrack& r : rows_)
            current.emplace(r.rowKey, &r);
        for (TZUListTrack& r : savedOrder_) {
            auto it = current.find(r.rowKey);
            // A saved row whose key is gone, or now names another track, keeps the values it was
            // saved with.
            if (it == current.end() || it->second->trackId != r.trackId) continue;
            r.selected = it->second->selected;
            r.singerName = it->second->singerName;
        }
        rows_ = std::move(savedOrder_);
        // A moved-from vector has no specified content, and canResetSortOrder and the next sort
        // test this one for emptiness.
        savedOrder_.clear();
        recountSelectedLocked();
    }
    callListChangedCallback();
    markRedraw();
}

// Forgets only the sort field: the rows, the direction and any saved order stay, so resetSortOrder
// still works afterwards.
void ZUList::resetSortingState() {
    ZUExclusiveLock exclusive(lock_);
    sortField_ = 0;
}

int ZUList::getSortField() {
    ZUSharedLock shared(lock_);
    return sortField_;
}

int ZUList::getSortDirection() {
    ZUSharedLock shared(lock_);
    return sortDirection_;
}

void ZUList::shuffle() {
    {
        ZUExclusiveLock exclusive(lock_);
        if (!savedOrder_.empty()) savedOrder_ = rows_;
        // An unseeded generator would repeat the same sequence on every call.
        std::random_device seed;
        std::mt19937 random(seed());
        std::shuffle(rows_.begin(), rows_.end(), random);
    }
    callListChangedCallback();
    markRedraw();
}

// ---- filter ----------------------------------------------------------------------------------

bool ZUList::isFiltered() {
    ZUSharedLock shared(lock_);
    return filtered_;
}

// Gates later calls of filter only. A filter already in force stays, and endFiltering does not
// look at this flag.
void ZUList::setAllowFiltering(bool allow) {
    ZUExclusiveLock exclusive(lock_);
    filteringAllowed_ = allow;
}

// Appends, so callers empty the shown rows first. One hold of the database lock covers the whole
// walk, as filterItemUsingCurrentFilter needs it for every row.
void ZUList::showAcceptedLocked(const std::vector<TZUListTrack>& from) {
    ZUDatabase* db = library_;
    db->lockDatabaseForReading();
    for (const TZUListTrack& r : from)
        if (filterItemUsingCurrentFilter(&r)) rows_.push_back(r);
    db->unlockDatabaseForReading();
}

void ZUList::filter(const int* genres, int mediaType, int yearMin, int yearMax, int tempoMin, int tempoMax,
                    const ZUString& artist, const ZUString& album, bool newOnly, long addedMin, long addedMax,
                    bool force) {
    {
        ZUExclusiveLock exclusive(lock_);
        // A forced filter can be replaced only by another forced one, until endFiltering(true)
        // lifts it. Force does not override a list that disallows filtering.
        if (!filteringAllowed_ || (forcedFilter_ && !force)) return;
        forcedFilter_ = force;
        FilterSettings settings;
        // The genre ids end at the first negative number or after 256 entries. A null pointer
        // leaves the set empty, which accepts any genre.
        for (int i = 0; genres && i < 256 && genres[i] >= 0; i++)
            settings.genres.push_back(genres[i]);
        settings.mediaType = mediaType;
        settings.yearMin = yearMin;
        settings.yearMax = yearMax;
        settings.tempoMin = tempoMin;
        settings.tempoMax = tempoMax;
        settings.artist = artist;
        settings.album = album;
        settings.newOnly = newOnly;
        settings.addedMin = addedMin;
        settings.addedMax = addedMax;
        filter_ = std::move(settings);

        clearSelectionLocked();
        // Only the first filter keeps the full rows and cursors. A second one finds a shortened
        // list, so it selects from the kept rows again: going from one artist to another shows all
        // of the second artist's tracks, not none.
        if (!filtered_) {
            fullRows_ = rows_;
            savedMainCursor_ = mainCursor_.load();
            savedNextCursor_ = nextCursor_;
        }
        rows_.clear();
        // Resetting to an order saved earlier would bring back rows that the filter hides.
        savedOrder_.clear();
        // Must be set before the rows are tested, since an unfiltered list accepts every row.
        filtered_ = true;
        showAcceptedLocked(fullRows_);
        recountSelectedLocked();
        mainCursor_.store(-1);
        nextCursor_ = -1;
    }
    callListChangedCallback();
    markRedraw();
}

// Each criterion that is set can only reject, so a row has to pass all of them. While filtered, a
// row whose track is unknown is hidden.
bool ZUList::filterItemUsingCurrentFilter(const TZUListTrack* row) {
    if (!filtered_) return true;
    if (!row) return false;
    const TZUDatabaseTrack* t = library_->getTrackIdDataUnsafe(row->trackId);
    if (!t) return false;
    const FilterSettings& f = filter_;
    if (f.mediaType >= 0 && f.mediaType != t->mediaType) return false;
    if (f.newOnly && !t->isNew) return false;

    const ZUString& yearText = t->tags[TagYear];
    // With a lower bound set, a missing year counts as -1: for 1990 to 1999 such a track fails the
    // lower bound. The tempo below works the same way.
    int year = (f.yearMin > 0 && !yearText.isEmpty()) ? yearText.toInt() : -1;
    if ((f.yearMin > 0 && year < f.yearMin) || (f.yearMax > 0 && year > f.yearMax)) return false;

    const ZUString& tempoText = t->tags[TagTempo];
    double tempo = (f.tempoMin > 0 && !tempoText.isEmpty()) ? tempoText.toDouble() : -1;
    if ((f.tempoMin > 0 && tempo < f.tempoMin) || (f.tempoMax > 0 && tempo > f.tempoMax)) return false;

    if (!f.artist.isEmpty() && f.artist.icmp(t->tags[TagArtist]) != 0) return false;
    if (!f.album.isEmpty() && f.album.icmp(t->tags[TagAlbum]) != 0) return false;
    // One shared genre is enough; a track with no genre ids fails as soon as any genre is asked
    // for.
    if (!f.genres.empty()) {
        bool any = false;
        for (int g : t->genreIds)
            any = any || std::find(f.genres.begin(), f.genres.end(), g) != f.genres.end();
        if (!any) return false;
    }
    // Both bounds are inclusive, and a negative bound is off. A row with a negative time added
    // skips this test.
    if (row->timeAdded >= 0 &&
        ((f.addedMin >= 0 && row->timeAdded < f.addedMin) || (f.addedMax >= 0 && row->timeAdded > f.addedMax)))
        return false;
    return true;
}

void ZUList::endFiltering(bool force) {
    {
        ZUExclusiveLock exclusive(lock_);
        // The selection goes even when the filter stays, hence the redraw on the early return.
        clearSelectionLocked();
        if (!filtered_ || (forcedFilter_ && !force)) {
            markRedraw();
            return;
        }
        forcedFilter_ = false;
        filtered_ = false;
        rows_ = std::move(fullRows_);
        fullRows_.clear();
        savedOrder_.clear();
        recountSelectedLocked();
        // Rows may have been removed since the filter began, so the saved positions are checked
        // against the restored list.
        mainCursor_.store(clampCursorLocked(savedMainCursor_));
        nextCursor_ = clampCursorLocked(savedNextCursor_);
        needsScroll_.store(true);
    }
    callListChangedCallback();
    markRedraw();
}

void ZUListRegistry::filterAll(const int* genres, int mediaType, int yearMin, int yearMax, int tempoMin, int tempoMax,
                               const ZUString& artist, const ZUString& album, bool newOnly, long addedMin,
                               long addedMax, bool force) {
    forEach([&](ZUList* list) {
        list->filter(genres, mediaType, yearMin, yearMax, tempoMin, tempoMax, artist, album, newOnly, addedMin,
                     addedMax, force);
    });
}

// Without force, lists under a forced filter stay filtered.
void ZUListRegistry::endFilteringForAll(bool force) {
    forEach([force](ZUList* list) { list->endFiltering(force); });
}

// Replaces the content but keeps a filter in force. Null changes nothing, while an empty vector
// empties the list.
void ZUList::setContentFrom(const std::vector<TZUListTrack>* rows) {
    if (!rows) return;
    {
        ZUExclusiveLock exclusive(lock_);
        mainCursor_.store(-1);
        nextCursor_ = -1;
        // Positions saved by the filter belong to the old rows; endFiltering would otherwise put
        // the cursors on unrelated new ones.
        savedMainCursor_ = -1;
        savedNextCursor_ = -1;
        rows_.clear();
        fullRows_.clear();
        savedOrder_.clear();
        if (filtered_) {
            fullRows_ = *rows;
            // Keys are given before the filter copies rows out, so a shown row and its kept full
            // row share one key.
            for (TZUListTrack& r : fullRows_)
                keyRowLocked(r);
            showAcceptedLocked(fullRows_);
        } else {
            rows_ = *rows;
            for (TZUListTrack& r : rows_)
                keyRowLocked(r);
        }
        recountSelectedLocked();
    }
    callListChangedCallback();
    markRedraw();
}
