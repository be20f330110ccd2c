// Which files of an addition the library knows already: by path, or as the same file reached by
// another path (a link, a link to a folder above it, another name of it, a bind mount, a second
// mount of its drive); which known files changed since the library read them, so that they are
// read again; and whether a changed file holds other audio than what the program derived its
// tempo, grid, gain, key and stripe from, so that those are derived again.

#include "library/database/ZUDatabase.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "library/database/ZUPathResolver.h"
#include "media/codecs/ZUAudioPrint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

bool fileIdOf(const std::string& path, ZUFileId* id) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    *id = ZUFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

// statx tells a file that is a mount of its own (a file bind-mounted elsewhere): like a file of
// several names, it may be a known track under another path in any folder of its drive.
bool ZUDatabase::readFileStamp(const ZUString& path, FileStamp* out, bool* otherNames) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.toFileSystem().c_str(), 0, STATX_BASIC_STATS, &info) != 0 || !S_ISREG(info.stx_mode))
        return false;
    const bool mountRoot =
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (otherNames) *otherNames = info.stx_nlink > 1 || mountRoot;
    out->size = static_cast<int64_t>(info.stx_size);
    out->modifiedSeconds = static_cast<int64_t>(info.stx_mtime.tv_sec);
    out->modifiedNanoseconds = static_cast<int64_t>(info.stx_mtime.tv_nsec);
    out->file = ZUFileId{static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                         static_cast<uint64_t>(info.stx_ino)};
    return true;
}

TZUFileStamp ZUDatabase::recordStamp(const FileStamp& stamp) {
    TZUFileStamp out;
    out.inode = stamp.file.inode;
    out.size = stamp.size;
    out.modifiedNs = stamp.modifiedSeconds * kNsPerSecond + stamp.modifiedNanoseconds;
    return out;
}

bool ZUDatabase::hasDerivedAudio(const TZUDatabaseTrack& t) {
    return t.tempo > 0 || t.tempoNotFound || t.gainValid || !t.stripeName.isEmpty() || t.lostMs > 0;
}

void ZUDatabase::identifyFiles(std::vector<AddedFile>& files) {
    bool unknown = false;
    for (AddedFile& file : files) {
        const ZUFilesInHand::Hold looking(adding_, file.path.toStdString());
        file.stamped = !pathNeedsNoFile(file.path) && readFileStamp(file.path, &file.stamp, &file.otherNames);
        unknown = unknown || (file.id < 0 && file.stamped);
    }
    if (unknown) findKnownFilesReachedOtherwise(files);
    ZUSharedLock shared(lock_);
    for (AddedFile& file : files) {
        if (file.id < 0 || file.sameAs >= 0 || !file.stamped) continue;
        const TZUDatabaseTrack* t = getTrackIdDataUnsafe(file.id);
        if (!t) continue;
        file.known = t->fileStamp;
        file.derived = hasDerivedAudio(*t);
        file.changed = file.readAgain || changedSinceReadLocked(*t, file.stamp);
    }
}

// Only the known tracks in the folders where the new files really are can be one of them (and,
// for a new file with other names, those on its drive). A folder is known by its device and
// inode, which a bind mount of it or of a folder above it, and a second mount of its drive,
// share. The library's folders are resolved once each (most tracks share one with others), and
// only on the drives this addition reads anyway, so that a library spread over sleeping drives
// never wakes them; the tracks of the folders that match are looked at one by one.
void ZUDatabase::findKnownFilesReachedOtherwise(std::vector<AddedFile>& files) {
    ZUPathResolver resolver;
    // The program's own files are below the home folder: its drive is awake.
    if (const char* home = std::getenv("HOME")) resolver.resolveWaking(home);
    std::set<ZUFileId> folders;
    std::set<uint64_t> devices;  // of new files with other names
    for (const AddedFile& file : files) {
        if (file.id >= 0 || !file.stamped) continue;
        const ZUFilesInHand::Hold looking(adding_, file.path.toStdString());
        if (const auto real = resolver.resolveWaking(file.path.toFileSystem()))
            if (const auto folder = resolver.findWaking(folderOf(*real)))
                folders.insert(ZUFileId{static_cast<uint64_t>(folder->device), static_cast<uint64_t>(folder->inode)});
        if (file.otherNames) devices.insert(file.stamp.file.device);
    }
    if (folders.empty()) return;

    const std::vector<std::pair<std::string, std::vector<int>>> byFolder = tracksByFolder();
    std::vector<int> candidates;
    for (const auto& [folder, ids] : byFolder) {
        if (stopAdding_.load(std::memory_order_relaxed)) return;
        const auto real = resolver.findAwake(folder);
        if (real && (folders.count(ZUFileId{static_cast<uint64_t>(real->device), static_cast<uint64_t>(real->inode)}) ||
                     devices.count(static_cast<uint64_t>(real->device))))
            candidates.insert(candidates.end(), ids.begin(), ids.end());
    }
    std::vector<std::pair<std::string, int>> paths;
    {
        ZUSharedLock shared(lock_);
        for (int id : candidates)
            if (const TZUDatabaseTrack* t = getTrackIdDataUnsafe(id))
                paths.emplace_back(t->tags[TagFileName].toFileSystem(), id);
    }
    // The track stored first (the lowest id) is the one a file is, should several be it already.
    std::map<ZUFileId, int> trackOfFile;
    for (const auto& [path, track] : paths) {
        ZUFileId id;
        if (!fileIdOf(path, &id)) continue;
        const auto [at, first] = trackOfFile.emplace(id, track);
        if (!first) at->second = std::min(at->second, track);
    }
    std::map<ZUFileId, size_t> firstOfFile;  // new files: the first path of each stays
    for (size_t i = 0; i < files.size(); i++) {
        AddedFile& file = files[i];
        if (file.id >= 0 || !file.stamped) continue;
        const auto known = trackOfFile.find(file.stamp.file);
        if (known != trackOfFile.end()) {
            file.id = known->second;
            continue;
        }
        const auto [at, first] = firstOfFile.emplace(file.stamp.file, i);
        if (!first) file.sameAs = static_cast<int>(at->second);
    }
}

// Each folder is converted once; consecutive tracks mostly share theirs. Paths that are no
// absolute file paths (service songs) are left out.
std::vector<std::pair<std::string, std::vector<int>>> ZUDatabase::tracksByFolder() {
    std::vector<std::pair<std::string, std::vector<int>>> byFolder;
    ZUSharedLock shared(lock_);
    std::unordered_map<std::u16string_view, size_t> index;
    std::u16string_view last;
    size_t lastAt = 0;
    records_.forEach([&](const TZUDatabaseTrack& t) {
        const std::u16string& path = t.tags[TagFileName].units();
        if (path.empty() || path[0] != u'/') return;
        const size_t slash = path.rfind(u'/');
        const std::u16string_view folder(path.data(), slash == 0 ? 1 : slash);
        if (folder != last) {
            const auto [at, first] = index.emplace(folder, byFolder.size());
            if (first) byFolder.emplace_back(ZUString(std::u16string(folder)).toFileSystem(), std::vector<int>{});
            last = folder;
            lastAt = at->second;
        }
        byFolder[lastAt].second.push_back(t.id);
    });
    return byFolder;
}

bool ZUDatabase::changedSinceReadLocked(const TZUDatabaseTrack& t, const FileStamp& now) {
    if (t.fileStamp.taken()) return !t.fileStamp.sameFile(recordStamp(now));
    // Written by an earlier build: the record keeps the size the library read and when it was
    // added. A file changed in the second it was added counts as changed: it is read once more
    // rather than missed.
    return static_cast<int32_t>(now.size) != t.size || now.modifiedSeconds >= t.timeAdded;
}

bool ZUDatabase::fileChangedSinceRead(int id) {
    ZUString path;
    {
        ZUSharedLock shared(lock_);
        const TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return false;
        path = t->tags[TagFileName];
    }
    FileStamp now;
    if (pathNeedsNoFile(path) || !readFileStamp(path, &now)) return false;
    ZUSharedLock shared(lock_);
    const TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
    return t && changedSinceReadLocked(*t, now);
}

bool ZUDatabase::setUnreadable(const ZUString& path, const ZUString& reason) {
    if (reason.isEmpty() && !pathNeedsNoFile(path)) {
        TZUDatabaseTrack t;
        int id = findTrackId(-1, path);
        if (getTrackIdData(id, &t) && !t.unreadable.isEmpty()) takeFileNow(path, id, true, true);
    }
    FileStamp now;
    const bool stamped = !reason.isEmpty() && !pathNeedsNoFile(path) && readFileStamp(path, &now);
    int id;
    {
        ZUExclusiveLock exclusive(lock_);
        id = findIdByPathLocked(path);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return false;
        // A mark holds for the file as it is now: once it changes, it is read again whole.
        const TZUFileStamp before = t->fileStamp;
        if (stamped) {
            t->fileStamp = recordStamp(now);
            t->fileStamp.audioPrint = before.audioPrint;
        }
        if (t->unreadable == reason && t->fileStamp == before) return true;
        t->unreadable = reason;
        noteChange();
    }
    lists_.markRowsAsDirty(id);
    return true;
}

bool ZUDatabase::checkMarkAgain(int id) {
    TZUDatabaseTrack t;
    if (!getTrackIdData(id, &t)) return false;
    if (t.unreadable.isEmpty()) return true;
    if (fileChangedSinceRead(id))
        refreshTrackFromFile(id);
    else
        setUnreadable(t.tags[TagFileName], audioProblem(t.tags[TagFileName]));
    return getTrackIdData(id, &t) && t.unreadable.isEmpty();
}

// The tags a user edits and the file's facts come from the file, as at the track's first
// addition; the tempo, key and length the analysis stored win over the file's texts (a track
// without them takes the file's), and all that the user gave the track stays.
bool ZUDatabase::takeFileDetails(TZUDatabaseTrack& stored, const TZUDatabaseTrack& read) {
    bool changed = false;
    auto take = [&changed](auto& to, const auto& from) {
        if (to == from) return;
        to = from;
        changed = true;
    };
    for (int field : {TagArtist, TagTitle, TagGenre, TagComment, TagAlbum, TagTrack, TagYear})
        take(stored.tags[field], read.tags[field]);
    take(stored.genreIds[0], read.genreIds[0]);
    take(stored.mediaType, read.mediaType);
    take(stored.size, read.size);
    take(stored.bitRate, read.bitRate);
    take(stored.sampleRate, read.sampleRate);
    take(stored.channels, read.channels);
    take(stored.bitDepth, read.bitDepth);
    take(stored.unreadable, read.unreadable);
    if (stored.tempo <= 0) take(stored.tags[TagTempo], read.tags[TagTempo]);
    if (stored.keyIndex == 0) {
        take(stored.keyIndex, read.keyIndex);
        take(stored.tags[TagKey], read.tags[TagKey]);
    }
    // The file gives whole seconds (only an estimate for some, as a VBR MP3 without a header of
    // its frames), an analysis the decoded length, which its stripe was made for: new tags leave
    // that (audio of another length is other audio, holdsOtherAudio), and of the file's only
    // another length goes in.
    if (!hasDerivedAudio(stored) && read.lengthMs > 0 && otherLength(stored.lengthMs, read.lengthMs)) {
        take(stored.lengthMs, read.lengthMs);
        take(stored.tags[TagTime], read.tags[TagTime]);
    }
    if (changed) stored.searchText = ZUString();  // built again from the new tags
    return changed;
}

namespace {

// A cue point's frame at the engine's rate, from milliseconds.
int64_t framesOf(int lengthMs) {
    return static_cast<int64_t>(lengthMs) * kEngineRate / 1000;
}

}  // namespace

bool ZUDatabase::insideLength(int32_t frame, int lengthMs) {
    return lengthMs <= 0 || frame < framesOf(lengthMs);
}

// The parts of a record found in its audio, in the order they are dropped and taken (the length
// before what is checked against it), each with the least change of the audio that makes it
// untrue. `forget` drops a part, taking what the file gives now where it gives anything (its
// tags, as at a first addition: the key or tempo text they name); `merge` takes it from a copy.
struct ZUDatabase::AudioPart {
    AudioChange untrueFrom;
    void (*forget)(TZUDatabaseTrack& t, const TZUDatabaseTrack& file);
    void (*merge)(TZUDatabaseTrack& t, const TZUDatabaseTrack& copy);
};

const std::vector<ZUDatabase::AudioPart>& ZUDatabase::audioParts() {
    using T = TZUDatabaseTrack;
    static const std::vector<AudioPart> parts = {
        // Found along the whole length: the length itself and the waveform (a stripe of another
        // length is never read back).
        {AudioChange::kLength,
         [](T& t, const T& file) {
             t.lengthMs = file.lengthMs;
             t.tags[TagTime] = file.tags[TagTime];
         },
         [](T& t, const T& copy) {
             if (copy.lengthMs <= 0 || copy.lengthMs == t.lengthMs) return;
             t.lengthMs = copy.lengthMs;
             t.tags[TagTime] = lengthText(copy.lengthMs);
         }},
        // What a whole decode found lost of it: only the next whole decode says it again.
        {AudioChange::kLength, [](T& t, const T&) { t.lostMs = 0; }, [](T&, const T&) {}},
        {AudioChange::kLength, [](T& t, const T&) { t.stripeName = ZUString(); },
         [](T& t, const T& copy) {
             if (!copy.stripeName.isEmpty()) t.stripeName = copy.stripeName;
         }},
        // Found in the audio: its tempo (or that it has none), gain and key, and the print they
        // were found with.
        {AudioChange::kRecording,
         [](T& t, const T& file) {
             t.tempo = 0;
             t.tempoNotFound = false;
             t.tags[TagTempo] = file.tags[TagTempo];
         },
         [](T& t, const T& copy) {
             if (copy.tempo > 0) {
                 t.tempo = copy.tempo;
                 t.tags[TagTempo] = tempoText(copy.tempo);
             }
             // Only an analysis sets the mark, and only a tempo found clears it: records filled
             // elsewhere leave it as it is.
             if (copy.tempo >= kLowestTempo)
                 t.tempoNotFound = false;
             else if (copy.tempoNotFound)
                 t.tempoNotFound = true;
         }},
        {AudioChange::kRecording,
         [](T& t, const T&) {
             t.gain = 0;
             t.gainValid = false;
         },
         [](T& t, const T& copy) {
             if (!copy.gainValid || !(copy.gain > -100)) return;
             t.gain = copy.gain;
             t.gainValid = true;
         }},
        {AudioChange::kRecording,
         [](T& t, const T& file) {
             t.keyIndex = file.keyIndex;
             t.tags[TagKey] = file.tags[TagKey];
         },
         [](T& t, const T& copy) {
             if (copy.keyIndex < 0 || copy.keyIndex > 24) return;
             t.keyIndex = copy.keyIndex;
             keyText(copy.keyIndex, &t.tags[TagKey]);
         }},
        {AudioChange::kRecording, [](T&, const T&) {},
         [](T& t, const T& copy) {
             if (copy.fileStamp.audioPrint != 0) t.fileStamp.audioPrint = copy.fileStamp.audioPrint;
         }},
        // The user's lock of the tempo: of that recording's tempo, wherever it starts and ends.
        {AudioChange::kRecording, [](T& t, const T&) { t.suggestedTempo = -1; },
         [](T& t, const T& copy) { t.suggestedTempo = copy.suggestedTempo; }},
    };
    return parts;
}

void ZUDatabase::mergeDerivedAudio(TZUDatabaseTrack& s, const TZUDatabaseTrack& t, AudioChange change) {
    for (const AudioPart& part : audioParts())
        if (change < part.untrueFrom) part.merge(s, t);
}

// The user's own data (rating, comment, play count, cue points, loops, a mix point placed by hand
// inside the audio) stay for any recording at the path, however the change was found: while the
// file could be read, or once a mark it had went (saved over while unreadable, a damaged file
// replaced by a good copy).
void ZUDatabase::forgetAudio(TZUDatabaseTrack& stored, const TZUDatabaseTrack* read, AudioChange change) {
    if (change == AudioChange::kSame) return;
    stored.searchText = ZUString();
    TZUDatabaseTrack fresh;
    resetTrack(&fresh, true);
    for (const AudioPart& part : audioParts())
        if (change >= part.untrueFrom) part.forget(stored, read ? *read : fresh);
    // The mix-out point the analysis placed at the end, any mix point now past the end, and for
    // another recording the mix-in point the analysis placed.
    constexpr int kIn = TZUDatabaseTrack::kCueIn, kOut = TZUDatabaseTrack::kCueOut;
    if (!stored.cueOutSetByUser || !insideLength(stored.cuePoints[kOut], stored.lengthMs)) {
        stored.cuePoints[kOut] = fresh.cuePoints[kOut];
        stored.cueOutSetByUser = false;
    }
    if (!insideLength(stored.cuePoints[kIn], stored.lengthMs) ||
        (change != AudioChange::kLength && !stored.cueInSetByUser)) {
        stored.cuePoints[kIn] = fresh.cuePoints[kIn];
        stored.cueInSetByUser = false;
    }
}

// Only a known track whose file changed, and that holds what was derived from the audio, needs
// the print to tell another recording from new tags, and the length to tell the same recording
// trimmed or extended after its start (as a radio edit saved over the long mix); and one analysed
// by an earlier build takes its first print when a deck loads it.
void ZUDatabase::printAudioIfNeeded(AddedFile& file) {
    if (file.id < 0 || file.sameAs >= 0) return;
    const bool needed = file.changed ? file.known.audioPrint != 0 || file.derived
                                     : file.printIfMissing && file.derived && file.known.audioPrint == 0;
    if (needed) file.print = audioPrintOf(file.path, file.changed && file.derived ? &file.lengthMs : nullptr);
}

bool ZUDatabase::otherLength(int lengthMs, int64_t otherMs) {
    return lengthMs <= 0 || std::abs(otherMs - lengthMs) >= kSameLengthMs;
}

ZUDatabase::AudioChange ZUDatabase::audioChangeBetween(uint64_t print, uint64_t otherPrint, bool otherLength) {
    const bool printed = print != 0 && otherPrint != 0;
    if (printed && print != otherPrint) return AudioChange::kRecording;
    if (otherLength) return printed ? AudioChange::kLength : AudioChange::kRecording;
    return AudioChange::kSame;
}

ZUDatabase::AudioChange ZUDatabase::audioChangeOf(const TZUDatabaseTrack& stored, const AddedFile& file) {
    // The length its tags give must differ too (where they give one): a record whose length is
    // the estimate of such tags (a VBR MP3 without a header of its frames) keeps it for new tags.
    const int tagged = file.record ? file.record->lengthMs : 0;
    const bool lengthDiffers = file.lengthMs > 0 && stored.lengthMs > 0 && hasDerivedAudio(stored) &&
                               otherLength(stored.lengthMs, file.lengthMs) &&
                               (tagged <= 0 || otherLength(stored.lengthMs, tagged));
    return audioChangeBetween(file.print, stored.fileStamp.audioPrint, lengthDiffers);
}

bool ZUDatabase::copiedFromOtherLength(const TZUDatabaseTrack& stored, const TZUDatabaseTrack& copy) {
    return stored.fileStamp.taken() && copy.fileStamp.taken() && !stored.fileStamp.sameFile(copy.fileStamp) &&
           stored.lengthMs > 0 && copy.lengthMs > 0 && otherLength(stored.lengthMs, copy.lengthMs);
}

// The caller holds the lock exclusively. True when what the record shows changed (its rows are
// drawn again); a stamp alone is only saved.
bool ZUDatabase::takeStampLocked(TZUDatabaseTrack& stored, const AddedFile& file, AudioChange change) {
    TZUFileStamp now = recordStamp(file.stamp);
    const uint64_t before = stored.fileStamp.audioPrint;
    now.audioPrint = file.print != 0 ? file.print : before;
    forgetAudio(stored, file.record.get(), change);
    if (change != AudioChange::kSame) noteChange();
    const std::string path = file.path.toStdString();
    if (change == AudioChange::kLength)
        ZULOG(
            "the audio of '%s' is of another length, its start the same: its waveform is made again at its next "
            "load, its tempo and the user's marks stay",
            path.c_str());
    else if (change == AudioChange::kRecording)
        ZULOG("the audio of '%s' is not what its tempo and grid were found in: found again at its next load",
              path.c_str());
    if (!(stored.fileStamp.sameFile(now) && stored.fileStamp.taken() && before == now.audioPrint)) {
        stored.fileStamp = now;
        noteChange();
    }
    return change != AudioChange::kSame;
}

bool ZUDatabase::takeFileNow(const ZUString& path, int& id, bool printIfMissing, bool readAgain, bool callerOpensIt) {
    std::vector<AddedFile> files(1);
    files[0].path = path;
    files[0].id = id;
    files[0].printIfMissing = printIfMissing;
    files[0].readAgain = readAgain;
    files[0].callerOpensIt = callerOpensIt;
    identifyFiles(files);
    {
        const ZUFilesInHand::Hold reading(adding_, path.toStdString());
        readAddedFile(files[0]);
    }
    std::vector<int> changed;
    if (files[0].toStore()) {
        ZUExclusiveLock exclusive(lock_);
        storeFilesLocked(files, 0, 1, changed);
    }
    for (int c : changed)
        lists_.markRowsAsDirty(c);
    id = files[0].id;
    return !changed.empty();
}

bool ZUDatabase::refreshTrackFromFile(int id) {
    TZUDatabaseTrack stored;
    if (!getTrackIdData(id, &stored) || pathNeedsNoFile(stored.tags[TagFileName])) return false;
    return takeFileNow(stored.tags[TagFileName], id, true);
}

uint64_t ZUDatabase::takeAudioPrint(const ZUString& path) {
    if (pathNeedsNoFile(path) || findTrackId(-1, path) < 0) return 0;
    const uint64_t print = audioPrintOf(path);
    if (print == 0) return 0;
    ZUExclusiveLock exclusive(lock_);
    TZUDatabaseTrack* t = getTrackIdDataUnsafe(findIdByPathLocked(path));
    if (!t) return 0;
    if (t->fileStamp.audioPrint != print) {
        t->fileStamp.audioPrint = print;
        noteChange();
    }
    return print;
}
