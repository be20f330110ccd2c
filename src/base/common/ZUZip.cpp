#include "base/common/ZUZip.h"

#include "base/common/ZULogging.h"

#include <unzip.h>
#include <utime.h>

#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// The longest file name the file system takes; the caller's CDG name buffer holds one.
constexpr size_t kNameBytes = 256;
constexpr size_t kCopyBytes = 8192;

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

bool endsWithNoCase(const char* name, const char* suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && strncasecmp(name + n - s, suffix, s) == 0;
}

// Archive names with other characters than ASCII are extracted under an ASCII name.
void replaceHighBitBytes(std::string& name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) & 0x80) c = '_';
}

// The current entry's whole name (at most 65535 bytes, so always bounded): a name cut to
// a buffer would be judged by the wrong ending.
int currentEntry(unzFile zip, std::string& name, unz_file_info& info) {
    int result = unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    std::string buffer(info.size_filename + 1, '\0');
    result =
        unzGetCurrentFileInfo(zip, &info, buffer.data(), static_cast<uLong>(buffer.size()), nullptr, 0, nullptr, 0);
    name.assign(buffer.c_str());  // a NUL inside the stored name ends it
    return result;
}

// The name after the last "/" or "\\".
const char* lastComponent(const char* name) {
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    return last;
}

bool isUsableFileName(const char* name) {
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void setModificationTime(const std::string& path, const tm_unz& date) {
    std::tm local{};
    local.tm_sec = static_cast<int>(date.tm_sec);
    local.tm_min = static_cast<int>(date.tm_min);
    local.tm_hour = static_cast<int>(date.tm_hour);
    local.tm_mday = static_cast<int>(date.tm_mday);
    local.tm_mon = static_cast<int>(date.tm_mon);
    local.tm_year = static_cast<int>(date.tm_year) - 1900;
    local.tm_isdst = -1;
    std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) return;
    utimbuf times{when, when};
    utime(path.c_str(), &times);
}

enum class CopyResult { Done, Failed, TooLarge };

// Copies at most `budget` bytes; an entry that holds more is cut off and reported.
CopyResult copyEntryData(unzFile zip, FILE* out, uint64_t budget, uint64_t& written) {
    auto buffer = std::unique_ptr<char[]>(new (std::nothrow) char[kCopyBytes]);
    if (!buffer) {
        ZULOG("Error allocating memory");
        return CopyResult::Failed;
    }
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer.get(), kCopyBytes);
        if (n < 0) {
            ZULOG("error %d with zipfile in unzReadCurrentFile", n);
            return CopyResult::Failed;
        }
        if (n == 0) return CopyResult::Done;
        if (static_cast<uint64_t>(n) > budget - written) return CopyResult::TooLarge;
        if (std::fwrite(buffer.get(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            ZULOG("error in writing extracted file");
            return CopyResult::Failed;
        }
        written += static_cast<uint64_t>(n);
    }
}

struct Extraction {
    const char* destFolder;
    unsigned overwrite;
    ZipExtractLimits limits;
    uint64_t total = 0;  // bytes written by this extraction so far
    bool tooLarge = false;
};

// Writes the current entry as destFolder/<last name of the entry>. False when it failed.
bool extractCurrentEntry(unzFile zip, const std::string& entryName, const unz_file_info& info, Extraction& job) {
    const char* name = lastComponent(entryName.c_str());
    if (!isUsableFileName(name)) return true;  // a folder entry, or no name to write under
    const uint64_t budget = std::min(job.limits.entryBytes, job.limits.totalBytes - job.total);
    if (info.uncompressed_size > budget) {
        ZULOG("error(zip): '%s' is too large to extract", name);
        job.tooLarge = true;
        return false;
    }
    std::string path;
    if (job.destFolder && *job.destFolder) {
        path = job.destFolder;
        if (path.back() != '/') path += '/';
    }
    path += name;
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (!job.overwrite && exists) return true;
    // Opening a named pipe for writing would wait for a reader.
    if (exists && !S_ISREG(existing.st_mode)) {
        ZULOG("error: '%s' is not a regular file: not extracted", path.c_str());
        return false;
    }
    int result = unzOpenCurrentFilePassword(zip, nullptr);
    if (result != UNZ_OK) {
        ZULOG("error %d with zipfile in unzOpenCurrentFilePassword", result);
        return false;
    }
    bool ok = false;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        uint64_t written = 0;
        CopyResult copied = copyEntryData(zip, out, budget, written);
        job.total += written;
        if (copied == CopyResult::TooLarge) {
            // The stored size lied: the entry inflates beyond what an extraction may write.
            ZULOG("error(zip): '%s' is too large to extract", name);
            job.tooLarge = true;
        }
        ok = std::fclose(out) == 0 && copied == CopyResult::Done;
        if (ok)
            setModificationTime(path, info.tmu_date);
        else
            std::remove(path.c_str());  // never leave half an entry for the decoder to open
    } else {
        ZULOG("error opening %s", name);
    }
    result = unzCloseCurrentFile(zip);
    if (result != UNZ_OK) ZULOG("error %d with zipfile in unzCloseCurrentFile", result);
    return ok;
}

}  // namespace

bool doesZipContainsCdg(const char* zipPath) {
    // Asked of every archive a folder holds: a pipe named like one would wait for a writer for ever.
    struct stat info;
    if (!zipPath || stat(zipPath, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    ZipHandle zip(unzOpen(zipPath));
    if (!zip) return false;
    for (int result = unzGoToFirstFile(zip.get()); result == UNZ_OK; result = unzGoToNextFile(zip.get())) {
        std::string name;
        unz_file_info info;
        if (currentEntry(zip.get(), name, info) != UNZ_OK) return false;
        if (endsWithNoCase(name.c_str(), "cdg")) return true;
    }
    return false;
}

bool extractZipCdgFile(const char* zipPath, const char* destFolder, unsigned overwrite, char* cdgName,
                       const ZipExtractLimits& limits) {
    ZipHandle zip(zipPath ? unzOpen(zipPath) : nullptr);
    if (!zip) {
        ZULOG("error(zip): can not open file '%s'", zipPath ? zipPath : "");
        return false;
    }
    unz_global_info global;
    int result = unzGetGlobalInfo(zip.get(), &global);
    if (result != UNZ_OK) {
        ZULOG("error %d with zipfile in unzGetGlobalInfo", result);
        return true;
    }
    if (global.number_entry == 0) return true;
    result = unzGoToFirstFile(zip.get());
    if (result != UNZ_OK) {
        ZULOG("error %d with zipfile in unzGoToFirstFile", result);
        return true;
    }
    Extraction job{destFolder, overwrite, limits};
    for (uLong i = 0; i < global.number_entry; ++i) {
        std::string name;
        unz_file_info info;
        result = currentEntry(zip.get(), name, info);
        if (result != UNZ_OK) {
            ZULOG("error %d with zipfile in unzGetCurrentFileInfo", result);
            break;
        }
        replaceHighBitBytes(name);
        bool isCdg = endsWithNoCase(name.c_str(), "cdg");
        if (isCdg || endsWithNoCase(name.c_str(), "mp3") || endsWithNoCase(name.c_str(), "wav")) {
            const char* file = lastComponent(name.c_str());
            if (std::strlen(file) >= kNameBytes) {
                // No file system takes such a name: skipped, and never copied into cdgName.
                ZULOG("error(zip): name too long, entry skipped");
            } else {
                if (isCdg && cdgName) std::strcpy(cdgName, file);
                if (!extractCurrentEntry(zip.get(), name, info, job)) break;
            }
        }
        if (i + 1 < global.number_entry) {
            result = unzGoToNextFile(zip.get());
            if (result != UNZ_OK) {
                ZULOG("error %d with zipfile in unzGoToNextFile", result);
                break;
            }
        }
    }
    return !job.tooLarge;
}

void printdebugstring2(const char* format, ...) {
    char message[4000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::printf("-- qvm: %s\n", message);
}
