// Which files of an addition the library knows already: by path, or as the same file reached by
// another path (a link, a link to a folder above it, another name of it); and which known files
// changed since the library read them, so that they are read again.

#include "library/database/ZUDatabase.h"

#include "base/common/ZULogging.h"
#include "library/database/ZUPathResolver.h"

#include <sys/stat.h>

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

}  // namespace

bool ZUDatabase::readFileStamp(const ZUString& path, FileStamp* out, bool* otherNames) {
    struct stat info {};
    if (::stat(path.toFileSystem().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (otherNames) *otherNames = info.st_nlink > 1;
    out->size = static_cast<int64_t>(info.st_size);
    out->modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    out->modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    out->file = ZUFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

void ZUDatabase::identifyFiles(std::vector<AddedFile>& files) {
    bool unknown = false;
    for (AddedFile& file : files) {
        file.stamped = !pathNeedsNoFile(file.path) && readFileStamp(file.path, &file.stamp, &file.otherNames);
        unknown = unknown || (file.id < 0 && file.stamped);
    }
    if (unknown) findKnownFilesReachedOtherwise(files);
    ZUSharedLock shared(lock_);
    for (AddedFile& file : files)
        if (file.id >= 0 && file.sameAs < 0 && file.stamped) file.changed = changedSinceReadLocked(file.id, file.stamp);
}

// Only the known tracks in the folders where the new files really are can be one of them (and,
// for a new file with other names, those on its drive): the library's folders are resolved once
// each (most tracks share one with others), and only on the drives this addition reads anyway,
// so that a library spread over sleeping drives never wakes them; the tracks of the folders that
// match are looked at one by one.
void ZUDatabase::findKnownFilesReachedOtherwise(std::vector<AddedFile>& files) {
    ZUPathResolver resolver;
    // The program's own files are below the home folder: its drive is awake.
    if (const char* home = std::getenv("HOME")) resolver.resolveWaking(home);
    std::set<std::string> folders;
    std::set<uint64_t> devices;  // of new files with other names
    for (const AddedFile& file : files) {
        if (file.id >= 0 || !file.stamped) continue;
        if (const auto real = resolver.resolveWaking(file.path.toFileSystem())) folders.insert(folderOf(*real));
        if (file.otherNames) devices.insert(file.stamp.file.device);
    }
    if (folders.empty()) return;

    const std::vector<std::pair<std::string, std::vector<int>>> byFolder = tracksByFolder();
    std::vector<int> candidates;
    for (const auto& [folder, ids] : byFolder) {
        if (stopAdding_.load(std::memory_order_relaxed)) return;
        const auto real = resolver.findAwake(folder);
        if (real && (folders.count(real->path) || devices.count(static_cast<uint64_t>(real->device))))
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

bool ZUDatabase::changedSinceReadLocked(int id, const FileStamp& now) {
    const auto read = readStamps_.find(id);
    if (read != readStamps_.end()) return !(read->second == now);
    const TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
    if (!t) return false;
    // Read by an earlier run: the record keeps the size the library read and when it was added
    // (the file format keeps no more). A file changed in the second it was added counts as
    // changed: it is read once more rather than missed.
    return static_cast<int32_t>(now.size) != t->size || now.modifiedSeconds >= t->timeAdded;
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
    return changedSinceReadLocked(id, now);
}

bool ZUDatabase::setUnreadable(const ZUString& path, const ZUString& reason) {
    FileStamp now;
    const bool stamped = !reason.isEmpty() && !pathNeedsNoFile(path) && readFileStamp(path, &now);
    int id;
    {
        ZUExclusiveLock exclusive(lock_);
        id = findIdByPathLocked(path);
        TZUDatabaseTrack* t = getTrackIdDataUnsafe(id);
        if (!t) return false;
        // A mark holds for the file as it is now: once it changes, it is read again whole.
        if (stamped) readStamps_[id] = now;
        if (t->unreadable == reason) return true;
        t->unreadable = reason;
        noteChange();
    }
    lists_.markRowsAsDirty(id);
    return true;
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
    // The file gives whole seconds, an analysis the exact length: only another length goes in.
    constexpr int kSameLengthMs = 1000;
    if (read.lengthMs > 0 && (stored.lengthMs <= 0 || std::abs(read.lengthMs - stored.lengthMs) >= kSameLengthMs)) {
        take(stored.lengthMs, read.lengthMs);
        take(stored.tags[TagTime], read.tags[TagTime]);
    }
    if (changed) stored.searchText = ZUString();  // built again from the new tags
    return changed;
}

bool ZUDatabase::takeFileNow(const ZUString& path, int& id) {
    std::vector<AddedFile> files(1);
    files[0].path = path;
    files[0].id = id;
    identifyFiles(files);
    readAddedFile(files[0]);
    std::vector<int> changed;
    if (files[0].read) {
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
    return takeFileNow(stored.tags[TagFileName], id);
}
