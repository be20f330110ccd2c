/*
 * Searches zip archives for entries whose names end in cdg, and unpacks these together with mp3
 * and wav entries into one flat folder, using minizip. Both public zip functions walk the archive
 * entry by entry, and the helpers work on the entry minizip currently stands on, so moving to an
 * entry must come before reading its info or data. ZipHandle closes the archive on each return
 * path. Errors are printed to standard output.
 */
#include "ZUZip.h"

#include <unzip.h>
#include <utime.h>

#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr size_t kNameBytes = 256;
constexpr size_t kCdgTestNameBytes = 1024;
constexpr size_t kCopyBytes = 8192;

// Lets a unique_ptr own the minizip handle. The deleter isn't called for null, so a failed unzOpen
// needs no special case.
struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// For "song.CDG" and "cdg" the lengths are 8 and 3, so the comparison starts at offset 5. A name
// shorter than the suffix is refused first, as the offset would fall before its start.
bool endsWithNoCase(const char* name, const char* suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && strncasecmp(name + n - s, suffix, s) == 0;
}

// Archive names with other characters than ASCII are extracted under an ASCII name.
void replaceHighBitBytes(char* name) {
    // Works byte by byte: a letter that takes two bytes in UTF-8 becomes two underscores. The
    // length stays the same, so the change can be made in place.
    for (size_t i = 0; i < kNameBytes && name[i]; ++i)
        if (static_cast<unsigned char>(name[i]) & 0x80) name[i] = '_';
}

// The name after the last "/" or "\\".
const char* lastComponent(const char* name) {
    // "music/a.cdg" gives "a.cdg", while "music/" gives an empty string, which isUsableFileName
    // then refuses. The result points into the argument and lives only as long as it.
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
    // minizip gives the full year and std::tm counts from 1900, so 2010 becomes 110. Months start
    // at 0 in both and need no shift.
    local.tm_year = static_cast<int>(date.tm_year) - 1900;
    // A negative value makes mktime work out whether daylight saving time applied on that date.
    local.tm_isdst = -1;
    std::time_t when = std::mktime(&local);
    // A date that can't be converted leaves the file with the time it was written.
    if (when == static_cast<std::time_t>(-1)) return;
    utimbuf times{when, when};
    utime(path.c_str(), &times);
}

bool copyEntryData(unzFile zip, FILE* out) {
    auto buffer = std::unique_ptr<char[]>(new (std::nothrow) char[kCopyBytes]);
    if (!buffer) {
        std::printf("Error allocating memory\n");
        return false;
    }
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer.get(), kCopyBytes);
        if (n < 0) {
            std::printf("error %d with zipfile in unzReadCurrentFile\n", n);
            return false;
        }
        // Zero marks the end of the entry, so an entry without data counts as copied and leaves an
        // empty file.
        if (n == 0) return true;
        if (std::fwrite(buffer.get(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            std::printf("error in writing extracted file\n");
            return false;
        }
    }
}

// Writes the current entry as destFolder/<last name of the entry>. False when it failed.
bool extractCurrentEntry(unzFile zip, const char* entryName, const unz_file_info& info, const char* destFolder,
                         unsigned overwrite) {
    const char* name = lastComponent(entryName);
    if (!isUsableFileName(name)) return true;  // a folder entry, or no name to write under
    std::string path;
    // Without a folder the bare name is used, which places the file in the current directory.
    if (destFolder && *destFolder) {
        path = destFolder;
        if (path.back() != '/') path += '/';
    }
    path += name;
    // An existing file is kept and counts as success, so the caller goes on with the next entry.
    if (!overwrite) {
        if (FILE* existing = std::fopen(path.c_str(), "rb")) {
            std::fclose(existing);
            return true;
        }
    }
    int result = unzOpenCurrentFilePassword(zip, nullptr);
    if (result != UNZ_OK) {
        std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", result);
        return false;
    }
    bool ok = false;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        ok = copyEntryData(zip, out);
        // The fclose stands first so that it runs even after a failed copy, and its own failure,
        // such as a last flush to a full disk, also fails the entry. The date is set only after
        // closing, since a later flush would change it again.
        ok = std::fclose(out) == 0 && ok;
        if (ok)
            setModificationTime(path, info.tmu_date);
        else
            std::remove(path.c_str());  // never leave half an entry for the decoder to open
    } else {
        std::printf("error opening %s\n", name);
    }
    result = unzCloseCurrentFile(zip);
    if (result != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", result);
    return ok;
}

}  // namespace

bool doesZipContainsCdg(const char* zipPath) {
    if (!zipPath) return false;
    ZipHandle zip(unzOpen(zipPath));
    if (!zip) return false;
    for (int result = unzGoToFirstFile(zip.get()); result == UNZ_OK; result = unzGoToNextFile(zip.get())) {
        char name[kCdgTestNameBytes];
        unz_file_info info;  // minizip needs it even when unused
        if (unzGetCurrentFileInfo(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (endsWithNoCase(name, "cdg")) return true;
    }
    return false;
}

// False means only that the archive couldn't be opened. Later errors are printed and end the walk,
// but still return true, with the files extracted before them left in place.
bool extractZipCdgFile(const char* zipPath, const char* destFolder, unsigned overwrite, char* cdgName) {
    ZipHandle zip(zipPath ? unzOpen(zipPath) : nullptr);
    if (!zip) {
        std::printf("error(zip): can not open file '%s'\n", zipPath ? zipPath : "");
        return false;
    }
    unz_global_info global;
    int result = unzGetGlobalInfo(zip.get(), &global);
    if (result != UNZ_OK) {
        std::printf("error %d with zipfile in unzGetGlobalInfo \n", result);
        return true;
    }
    if (global.number_entry == 0) return true;
    result = unzGoToFirstFile(zip.get());
    if (result != UNZ_OK) {
        std::printf("error %d with zipfile in unzGoToFirstFile \n", result);
        return true;
    }
    for (uLong i = 0; i < global.number_entry; ++i) {
        char name[kNameBytes];
        unz_file_info info;
        result = unzGetCurrentFileInfo(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", result);
            break;
        }
        // minizip writes no terminator when the name fills the buffer. Such a name is cut to 255
        // characters.
        name[kNameBytes - 1] = '\0';
        replaceHighBitBytes(name);
        bool isCdg = endsWithNoCase(name, "cdg");
        if (isCdg || endsWithNoCase(name, "mp3") || endsWithNoCase(name, "wav")) {
            // Each cdg entry overwrites the name, so the last one reached stands. The caller's
            // buffer needs room for up to kNameBytes characters, terminator included.
            if (isCdg && cdgName) std::strcpy(cdgName, lastComponent(name));
            if (!extractCurrentEntry(zip.get(), name, info, destFolder, overwrite)) break;
        }
        // No step after the last entry, because minizip would report the end of the list as an
        // error.
        if (i + 1 < global.number_entry) {
            result = unzGoToNextFile(zip.get());
            if (result != UNZ_OK) {
                std::printf("error %d with zipfile in unzGoToNextFile\n", result);
                break;
            }
        }
    }
    return true;
}

void printdebugstring2(const char* format, ...) {
    char message[4000];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 3999 characters plus the terminator.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::printf("-- qvm: %s\n", message);
}
