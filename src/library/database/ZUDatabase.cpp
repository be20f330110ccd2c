/*
 * Stores the library's track records and reads or changes them by id or by path. A path becomes an
 * id through pathIndex_, and byId_ turns the id into a pointer to the record held in records_.
 * Lookups hold the lock shared and copy the record out before letting go. Changes find the record
 * again under the exclusive lock, raise the change count, and touch lists only after the lock is
 * released.
 */
#include "library/database/ZUDatabase.h"

#include "base/common/ZULogging.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"

#include "base/common/ZUFileSystem.h"
#include "signal/dspcore/PitchKeys.h"

#include <climits>
#include <ctime>

namespace {

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

const ZUString kNoFileSuffix("$");
const ZUString kStreamingPrefix("pulselocker://");

}  // namespace

ZUDatabase::ZUDatabase() = default;

void ZUDatabase::resetTrack(TZUDatabaseTrack* t, bool withStrings) {
    if (!t) return;
    t->id = -1;
    t->highlightId = -1;
    t->highlightColorSet = false;
    t->mediaType = -1;
    for (int& g : t->genreIds)
        g = -1;
    t->size = 0;
    t->playedSinceStartup = false;
    t->isNew = false;
    t->isExplicit = false;
    t->lengthMs = -1;
    t->offlineStatus = 0;
    t->rating = 0;
    t->playCount = 0;
    t->timeAdded = 0;
    t->timePlayed = 0;
    t->bitRate = 0;
    t->sampleRate = 0;
    t->channels = 0;
    t->bitDepth = 0;
    t->keyIndex = 0;
    t->tempo = 0;
    t->tempoNotFound = false;
    t->suggestedTempo = -1;
    t->gain = 0;
    t->gainValid = false;
    for (float& e : t->equaliser)
        e = 0;
    t->currentCue = 0;
    for (int i = 0; i < TZUDatabaseTrack::kCuePoints; i++)
        t->cuePoints[i] = TZUDatabaseTrack::kNoCue;
    // Must follow the loop above: the cue-in starts at frame 0, while the cue-out and the numbered
    // cues stay at -1.
    t->cuePoints[TZUDatabaseTrack::kCueIn] = 0;
    t->cueInSetByUser = false;
    t->cueOutSetByUser = false;
    for (auto& loop : t->savedLoops)
        loop[0] = loop[1] = -1;
    t->fileStamp = TZUFileStamp();
    t->lostMs = 0;
    // A reused record needs this to lose its former tags and file names; a newly constructed one
    // has empty strings anyway.
    if (withStrings) {
        for (ZUString& tag : t->tags)
            tag = ZUString();
        t->stripeName = ZUString();
        t->imageAddress = ZUString();
        t->linkedFile = ZUString();
        t->unreadable = ZUString();
    }
}

// ---- texts the database writes ---------------------------------------------------------------

ZUString ZUDatabase::lengthText(int lengthMs) {
    ZUString text;
    // Both parts are cut down, not rounded, and hours are not split off: 3725000 ms gives 62 and
    // 3725 % 60 = 5, so "62:05". The reset length of -1 divides to 0 and gives "00:00".
    text.printf("%02d:%02d", lengthMs / 60000, (lengthMs / 1000) % 60);
    return text;
}

ZUString ZUDatabase::tempoText(float tempo) {
    ZUString text;
    text.printf("%.1f", tempo);
    return text;
}

bool ZUDatabase::keyText(int keyIndex, ZUString* out) {
    // On an index outside 1..24 out keeps its content, which lets shownKey try its next source
    // with the same string.
    if (keyIndex < 1 || keyIndex > 24) return false;
    char name[32] = {0};
    getPitchKeyNameForUI(keyIndex, name, false, false);
    *out = ZUString(name);
    return true;
}

ZUString ZUDatabase::shownKey(const TZUDatabaseTrack& t) {
    ZUString name;
    if (keyText(t.keyIndex, &name)) return name;
    if (keyText(getPitchKeyIndex(t.tags[TagKey].toStdString().c_str()), &name)) return name;
    return t.tags[TagKey];
}

bool ZUDatabase::rereadFileTags(TZUDatabaseTrack* t, ZUTag* tag) {
    // The file is read into a record of its own, so a failed read leaves t as it was. True means
    // the file was read, even if takeFileDetails found nothing different.
    TZUDatabaseTrack read;
    if (!t || !fillTrackDetails(t->tags[TagFileName], &read, tag)) return false;
    takeFileDetails(*t, read);
    return true;
}

bool ZUDatabase::pathNeedsNoFile(const ZUString& path) {
    // "$" entries exist without a file, and streaming-service tracks name a song, not a file.
    return path.endsWith(kNoFileSuffix) || path.left(kStreamingPrefix.len()) == kStreamingPrefix;
}

void ZUDatabase::unlockDatabaseForWriting() {
    noteChange();
    std::vector<int> dirty;
    // The ids are swapped out while the lock is still held, because the next writer may add its
    // own as soon as it is released.
    dirty.swap(pendingDirtyIds_);
    lock_.leaveExclusive();
    for (int id : dirty)
        lists_.markRowsAsDirty(id);
}

// ---- lookups ---------------------------------------------------------------------------------

TZUDatabaseTrack* ZUDatabase::getTrackIdDataUnsafe(int id, bool) {
    // addOrUpdateInternal stores no negative id, so the -1 of a failed path lookup gives null here
    // and callers can pass it straight in.
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

int ZUDatabase::findIdByPathLocked(const ZUString& path) {
    auto it = pathIndex_.find(path.units());
    return it == pathIndex_.end() ? -1 : it->second;
}

int ZUDatabase::findTrackIdInternal(int id, const ZUString& path) {
    // A non-negative id decides alone: when it is unknown the result is -1, even if the path
    // belongs to a track.
    if (id >= 0) return byId_.count(id) ? id : -1;
    return findIdByPathLocked(path);
}

int ZUDatabase::findTrackId(int id, const ZUString& path) {
    ZUSharedLock shared(lock_);
    return findTrackIdInternal(id, path);
}

bool ZUDatabase::getTrackIdOnlyIfFound(int id, const ZUString& path, TZUDatabaseTrack* out) {
    if (!out) return false;
    ZUSharedLock shared(lock_);
    TZUDatabaseTrack* stored = getTrackIdDataUnsafe(findTrackIdInternal(id, path));
    if (!stored) return false;
    *out = *stored;
    return true;
}

bool ZUDatabase::getTrackIdData(int id, TZUDatabaseTrack* out) {
    ZUSharedLock shared(lock_);
    TZUDatabaseTrack* stored = getTrackIdDataUnsafe(id);
    if (!stored) return false;
    if (out) *out = *stored;
    return true;
}

int ZUDatabase::getLastId() {
    ZUSharedLock shared(lock_);
    return lastId_;
}

int ZUDatabase::getTrackCount() {
    ZUSharedLock shared(lock_);
    return static_cast<int>(byId_.size());
}

void ZUDatabase::forEachTrackUnsafe(const std::function<void(TZUDatabaseTrack&)>& fn) {
    records_.forEach(fn);
}

// ---- changes ---------------------------------------------------------------------------------

int ZUDatabase::addOrUpdate(TZUDatabaseTrack* t) {
    ZUExclusiveLock exclusive(lock_);
    int id = addOrUpdateInternal(t);
    // Outside loading, an id from elsewhere above the last one must never be handed
    // out again, or a new track would take it and overwrite this record.
    if (id > lastId_) lastId_ = id;
    return id;
}

int ZUDatabase::addOrUpdateInternal(TZUDatabaseTrack* t, bool takeOver) {
    if (!t) return -1;
    // A high id that is already known is kept, so its record is updated rather than stored twice.
    // With lastId_ at 41, a record that comes with -1 gets 42.
    if (t->id < 0 || (t->id > kHighestKeptId && !byId_.count(t->id))) {
        if (lastId_ == INT_MAX) {
            ZULOG("error: no track id left for '%s'", t->tags[TagFileName].toStdString().c_str());
            return -1;
        }
        t->id = ++lastId_;
    }
    // Copied here, since t may be moved from below. The path is indexed before that move for the
    // same reason, as takeOver gives the tag away.
    const int id = t->id;
    noteChange();
    // A path that led to another id now leads to this one. If the record had another path before,
    // that entry stays and leads here too.
    pathIndex_[t->tags[TagFileName].units()] = id;
    auto it = byId_.find(id);
    // A known record is overwritten where it lies, so the pointer in byId_ stays valid.
    if (it != byId_.end()) {
        if (takeOver)
            *it->second = std::move(*t);
        else
            *it->second = *t;
    } else {
        // byId_ keeps the address of the stored record, so the store must not move its records
        // when it grows.
        TZUDatabaseTrack& stored = takeOver ? records_.push_back(std::move(*t)) : records_.push_back(*t);
        byId_.emplace(id, &stored);
    }
    return id;
}

void ZUDatabase::updateTrack(const ZUString& path, float tempo, int lengthMs, bool played, const char* keyName,
                             bool gainValid, float gain) {
    ZUString key(keyName ? keyName : "");
    int id;
    // The line says what the record holds now: a call that knows no tempo or length (a load
    // marking the track played) keeps the stored ones, and the line must not claim otherwise.
    float storedTempo;
    int storedLengthMs;
    {
        ZUExclusiveLock exclusive(lock_);
        id = findIdByPathLocked(path);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return;
        // Zero or a negative tempo means unknown and keeps the stored one. A tempo of 5 is stored,
        // but being below kLowestTempo it does not clear tempoNotFound.
        if (tempo > 0) {
            t->tempo = tempo;
            t->tags[TagTempo] = tempoText(tempo);
            if (tempo >= kLowestTempo) t->tempoNotFound = false;
        }
        if (lengthMs > 0) {
            t->lengthMs = lengthMs;
            t->tags[TagTime] = lengthText(lengthMs);
        }
        noteChange();
        if (played) {
            t->playedSinceStartup = true;
            t->timePlayed = now();
            t->playCount++;
        }
        if (!key.isEmpty()) {
            // The number is taken from the given name, then the tag is rewritten from the number,
            // so that both name the key in one notation.
            t->keyIndex = getPitchKeyIndex(keyName);
            keyText(t->keyIndex, &t->tags[TagKey]);
        }
        if (gainValid) {
            t->gainValid = true;
            t->gain = gain;
        }
        // Copied for the log line, because t must not be used once the lock is released.
        storedTempo = t->tempo;
        storedLengthMs = t->lengthMs;
    }
    lists_.markRowsAsDirty(id);
    ZULOG(
        "updating trackId=%d : BPM=%.2f, time=%ds, playedInThisSession=%d, pgainValid=%d (%.1f), keyName='%s', "
        "fn='%s'",
        id, storedTempo, storedLengthMs / 1000, played ? 1 : 0, gainValid ? 1 : 0, gain, key.toStdString().c_str(),
        path.toStdString().c_str());
    if (!played) return;
    ZUList* history;
    {
        // The pointer is read under the lock, but the row is added after its release, as adding
        // takes the list's own lock.
        ZUSharedLock shared(lock_);
        history = historyList_;
    }
    if (!history) return;
    TZUListTrack row;
    row.trackId = id;
    row.timeAdded = now();
    history->addLine(row, -1, true, true);
}

// A tempo the record already holds stays; only the flag and a positive length are written.
// updateTrack clears the flag when a tempo of at least kLowestTempo arrives.
void ZUDatabase::setTempoNotFound(const ZUString& path, int lengthMs) {
    int id;
    {
        ZUExclusiveLock exclusive(lock_);
        id = findIdByPathLocked(path);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return;
        noteChange();
        t->tempoNotFound = true;
        if (lengthMs > 0) {
            t->lengthMs = lengthMs;
            t->tags[TagTime] = lengthText(lengthMs);
        }
    }
    lists_.markRowsAsDirty(id);
    ZULOG("no tempo found: trackId=%d, fn='%s'", id, path.toStdString().c_str());
}

bool ZUDatabase::setSoundLost(const ZUString& path, int lostMs, int lengthMs) {
    // A loss of 999 ms is stored as 0, one of 1000 ms as it is.
    if (lostMs < kLeastLossShownMs) lostMs = 0;
    int id;
    {
        ZUExclusiveLock exclusive(lock_);
        id = findIdByPathLocked(path);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return false;
        // A damaged song's length is what plays of it, not what its header says.
        const bool takeLength = (lostMs > 0 || t->lostMs > 0) && lengthMs > 0 && lengthMs != t->lengthMs;
        // True without a change noted or rows marked. A track that was whole and still is ignores
        // a differing length here. A record of 180000 ms that loses 5000 ms with 175000 ms decoded
        // takes 175000, and when a later decode loses nothing it takes that decode's length.
        if (t->lostMs == lostMs && !takeLength) return true;
        ZULOG("'%s': %d ms of its sound lost, %d ms of it decoded", path.toStdString().c_str(), lostMs, lengthMs);
        t->lostMs = lostMs;
        if (takeLength) {
            t->lengthMs = lengthMs;
            t->tags[TagTime] = lengthText(lengthMs);
        }
        noteChange();
    }
    lists_.markRowsAsDirty(id);
    return true;
}

ZUString ZUDatabase::lossText(const TZUDatabaseTrack& t) {
    // A loss of 65000 ms reads "Damaged: 01:05 of its sound lost".
    if (t.lostMs <= 0) return ZUString();
    return ZUString("Damaged: ") + lengthText(t.lostMs) + ZUString(" of its sound lost");
}

void ZUDatabase::updateTrackMerge(const TZUDatabaseTrack* t) {
    if (!t) return;
    int id = t->id;
    {
        ZUExclusiveLock exclusive(lock_);
        // The record is found by the copy's id alone; if it was removed meanwhile, the copy is
        // dropped and not added again.
        TZUDatabaseTrack* s = getTrackIdDataUnsafe(id);
        if (!s) return;
        noteChange();
        // A copy made while the path held other audio (a deck that loaded the song before
        // another was saved in its place, or before it was trimmed or extended) brings nothing
        // derived from what differs.
        const AudioChange change =
            audioChangeBetween(t->fileStamp.audioPrint, s->fileStamp.audioPrint, copiedFromOtherLength(*s, *t));
        mergeDerivedAudio(*s, *t, change);
        // A band at -100 or below in the copy means no value and keeps the stored one.
        for (int i = 0; i < 3; i++)
            if (t->equaliser[i] > -100) s->equaliser[i] = t->equaliser[i];
        // Loops and numbered cues are taken whatever the audio change, unset ones included, so
        // clearing one in the copy clears it in the record.
        for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
            s->savedLoops[i][0] = t->savedLoops[i][0];
            s->savedLoops[i][1] = t->savedLoops[i][1];
        }
        for (int i = 0; i < 16; i++)
            s->cuePoints[i] = t->cuePoints[i];
        // A mix point found in other audio is not this audio's (the mix-in found at the same start
        // is); one the user placed inside this audio stays the user's.
        constexpr int kIn = TZUDatabaseTrack::kCueIn, kOut = TZUDatabaseTrack::kCueOut;
        const bool sameAudio = change == AudioChange::kSame;
        const bool takeIn = sameAudio || ((change == AudioChange::kLength || t->cueInSetByUser) &&
                                          insideLength(t->cuePoints[kIn], s->lengthMs));
        const bool takeOut = sameAudio || (t->cueOutSetByUser && insideLength(t->cuePoints[kOut], s->lengthMs));
        // A cue-in of 0 or a cue-out of -1 in the copy leaves the stored point alone, while the
        // flags below are taken all the same.
        if (takeIn && t->cuePoints[kIn] > 0) s->cuePoints[kIn] = t->cuePoints[kIn];
        if (takeOut && t->cuePoints[kOut] > 0) s->cuePoints[kOut] = t->cuePoints[kOut];
        if (takeIn) s->cueInSetByUser = t->cueInSetByUser;
        if (takeOut) s->cueOutSetByUser = t->cueOutSetByUser;
        // Only the numbered cues 0..15 can be current; any other value becomes 0.
        s->currentCue = (t->currentCue >= 0 && t->currentCue < 16) ? t->currentCue : 0;
    }
    lists_.markRowsAsDirty(id);
}

int ZUDatabase::getTrackOfflineStatus(const ZUString& path, bool lock) {
    // Pass lock as false only while already holding the lock. An unknown path gives 0, the same as
    // an ordinary local file.
    if (lock) lock_.enterShared();
    TZUDatabaseTrack* t = getTrackIdDataUnsafe(findIdByPathLocked(path));
    int status = t ? t->offlineStatus : 0;
    if (lock) lock_.leaveShared();
    return status;
}

void ZUDatabase::updateTrackOfflineStatus(const ZUString& path, int status, bool markRows, bool lock) {
    if (lock) lock_.enterExclusive();
    TZUDatabaseTrack* t = getTrackIdDataUnsafe(findIdByPathLocked(path));
    bool changed = t && t->offlineStatus != status;
    // Taken while the record may still be used, as the rows are marked after the release.
    int id = t ? t->id : -1;
    if (changed) {
        t->offlineStatus = status;
        noteChange();
    }
    if (!changed || !markRows) {
        if (lock) lock_.leaveExclusive();
        return;
    }
    if (!lock) {
        // The caller still holds the lock: list locks come before it, so the rows are
        // marked when the caller releases it through unlockDatabaseForWriting.
        pendingDirtyIds_.push_back(id);
        return;
    }
    lock_.leaveExclusive();
    lists_.markRowsAsDirty(id);
}

void ZUDatabase::setHighlight(int id, int highlightId) {
    {
        ZUExclusiveLock exclusive(lock_);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return;
        noteChange();
        t->highlightId = highlightId;
    }
    lists_.markRowsAsDirty(id);
}

void ZUDatabase::setHistoryList(ZUList* list) {
    ZUExclusiveLock exclusive(lock_);
    // Only the pointer is kept. With null, updateTrack still counts a play but adds no history
    // row.
    historyList_ = list;
}

int ZUDatabase::removeDeadFiles() {
    // Existence is tested without the lock (it is disk work); a record whose path
    // changed meanwhile is left alone.
    std::vector<std::pair<int, ZUString>> candidates;
    {
        ZUSharedLock shared(lock_);
        records_.forEach([&candidates](const TZUDatabaseTrack& t) {
            if (!pathNeedsNoFile(t.tags[TagFileName])) candidates.emplace_back(t.id, t.tags[TagFileName]);
        });
    }
    std::unordered_map<int, ZUString> dead;
    // The path tested is kept with the id, so that isDead can tell whether the record still names
    // that file.
    for (auto& [id, path] : candidates)
        if (!FileExists(path)) dead.emplace(id, std::move(path));

    int removed = 0;
    ZULOG("removeDeadFiles before enterExclusive");
    {
        ZUExclusiveLock exclusive(lock_);
        ZULOG("removeDeadFiles after enterExclusive");
        auto isDead = [&dead](const TZUDatabaseTrack& t) {
            auto it = dead.find(t.id);
            return it != dead.end() && it->second == t.tags[TagFileName];
        };
        if (!dead.empty()) {
            ZUTrackStore kept;
            // Survivors move to new addresses, so each old pointer in byId_ would be left
            // dangling. The map is emptied first because emplace does not replace an entry that
            // exists.
            byId_.clear();
            records_.forEach([&](TZUDatabaseTrack& t) {
                if (isDead(t)) {
                    removed++;
                } else {
                    byId_.emplace(t.id, &kept.push_back(std::move(t)));
                }
            });
            // byId_ already points at the records in kept, so moving the store must leave them at
            // their addresses.
            records_ = std::move(kept);
            noteChange();
            // Every path that led to a removed id goes, also an earlier path of that id.
            std::erase_if(pathIndex_, [this](const auto& entry) { return !byId_.count(entry.second); });
        }
    }
    // Runs after the lock is released and even when no file was gone, so rows whose track went
    // earlier are dropped too. A list that reports no removal keeps its sorting state and cursor.
    lists_.forEach([this](ZUList* list) {
        if (!list->removeUnknownTracks(this)) return;
        list->resetSortingState();
        list->setMainCursor(-1, false, true);
        list->callListChangedCallback();
        list->markRedraw();
    });
    // Counts tracks, not the list rows that went with them.
    return removed;
}
