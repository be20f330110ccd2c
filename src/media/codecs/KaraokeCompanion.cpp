/*
 * Picks the graphics file to open for a karaoke track, either beside the audio or out of a zip
 * archive. For an archive, extract makes a fresh folder, unpacks into it and checks the reported
 * name before building the path. Each failure after the folder exists goes through remove, which
 * also runs first, so a second extract invalidates the path from the one before.
 */
#include "media/codecs/KaraokeCompanion.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUZip.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

ZUString karaokeCompanionPath(const ZUString& path) {
    if (!path.endsWithNoCase("mp3") && !path.endsWithNoCase("wav")) return path;
    ZUString cdg = path.getPathAndName() + ZUString(".cdg");
    return FileExists(cdg) ? cdg : path;
}

namespace {
std::string makePrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dravik-karaoke-XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) return {};  // mode 0700
    return pattern;
}

bool isPlainName(const char* name) {
    // The name is joined to the folder, so a separator or ".." could lead outside it; an empty one
    // means no CDG entry was reported.
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/') &&
           !std::strchr(name, '\\');
}
}  // namespace

ZUString KaraokeArchive::extract(const ZUString& zipPath) {
    remove();
    folder_ = makePrivateFolder();
    if (folder_.empty()) {
        ZULOG("error - couldn't make a folder for the karaoke archive");
        return ZUString();
    }
    char cdgName[1024] = {};
    std::string archive = zipPath.toFileSystem();
    if (!extractZipCdgFile(archive.c_str(), folder_.c_str(), 1, cdgName, limits_)) {
        ZULOG("error - couldn't extract the karaoke archive '%s'", archive.c_str());
        remove();
        return ZUString();
    }
    if (!isPlainName(cdgName)) {
        ZULOG("error - no CDG file in the karaoke archive '%s'", archive.c_str());
        remove();
        return ZUString();
    }
    cdgPath_ = ZUString::fromFileSystem((folder_ + "/" + cdgName).c_str());
    return cdgPath_;
}

void KaraokeArchive::remove() {
    if (folder_.empty()) return;
    // The folder is ours alone: everything extracted into it goes with it.
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters because the
    // destructor calls this.
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
    cdgPath_ = ZUString();
}
