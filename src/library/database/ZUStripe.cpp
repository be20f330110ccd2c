// Stripe files: the per-track analysis results (tempo-detector input, levels, beat grid)
// kept so that a track loaded again skips its analysis.

#include "library/database/ZUDatabase.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "signal/analysis/ZUAudioDetection.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Writes the least significant byte first whatever the machine's own byte order, so the files read
// the same everywhere: 1 becomes 01 00 00 00. Shifting the unsigned copy keeps negative values
// well defined.
void putInt32(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Stores the bit pattern, not a rounded number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void putFloat32(std::string& out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putInt32(out, static_cast<int32_t>(u));
}

// Makes the folder too if it is missing, then draws file numbers until one is unused there. Folder
// 3A and file 0012F4C7 give "3A-0012F4C7", the form isStripeName accepts.
ZUString chooseStripeName(const ZUString& stripesFolder) {
    ZUString folder;
    folder.printf("%02X", std::rand() % 256);
    ZUString folderPath = stripesFolder;
    folderPath.appendSeparatorIfNeeded();
    folderPath += folder;
    if (!DirExists(folderPath)) DirCreate(folderPath);
    ZUString file;
    do {
        file = ZUString();
        file.printf("%08X", std::rand() % 2147483647);
    } while (FileExists(folderPath + ZUString("/") + file));
    return folder + ZUString("-") + file;
}

// The order and width of these fields are the file format, so a change here also affects files
// already stored.
std::string stripeBytes(ZUAudioDetection* detector, bool gridSuitable, float displayGain, float* values, float* levels,
                        float* marks, int n) {
    // A count of zero keeps the loops below off null arrays; the fixed fields are still written.
    if (n < 0 || !values || !levels) n = 0;
    std::string bytes;
    // 32 covers eight four-byte fields; each item adds 4 bytes of value, 1 of level and 4 for a
    // possible beat position.
    bytes.reserve(32 + 9 * static_cast<size_t>(n));
    putInt32(bytes, 1);
    putInt32(bytes, n);
    for (int i = 0; i < n; i++)
        putFloat32(bytes, values[i]);
    putFloat32(bytes, displayGain);
    putInt32(bytes, n);
    for (int i = 0; i < n; i++) {
        // Levels are scaled to one byte and clamped: 1.2 gives 306, stored as 255.
        float level = std::nearbyint(levels[i] * 255.0f);
        bytes.push_back(static_cast<char>(static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level)));
    }
    putInt32(bytes, gridSuitable ? 1 : 0);
    putInt32(bytes, 4);
    putInt32(bytes, 1);
    // Without a detector the bytes end here, with no count; a detector without marks still writes
    // a count of 0.
    if (detector) {
        std::vector<int> positions;
        if (marks) detector->getMarkedBeatsPositions(marks, n, positions);
        putInt32(bytes, static_cast<int32_t>(positions.size()));
        for (int p : positions)
            putInt32(bytes, p);
    }
    return bytes;
}

}  // namespace

bool ZUDatabase::isStripeName(const ZUString& name) {
    const std::u16string& u = name.units();
    if (u.size() != 11 || u[2] != u'-') return false;
    for (size_t i = 0; i < u.size(); i++)
        if (i != 2 && !isHexDigit(u[i])) return false;
    return true;
}

// Maps "3A-0012F4C7" to 3A/0012F4C7 below the stripes folder. On a malformed name, out is left
// untouched.
bool ZUDatabase::getStripePath(const ZUString& stripesFolder, const ZUString& name, ZUString* out) {
    if (!out || !isStripeName(name)) return false;
    ZUString path = stripesFolder;
    path.appendSeparatorIfNeeded();
    *out = path + name.left(2) + ZUString("/") + name.right(8);
    return true;
}

bool ZUDatabase::saveStripe(TZUDatabaseTrack* t, const ZUString& stripesFolder, ZUAudioDetection* detector,
                            bool gridSuitable, float displayGain, float* values, float* levels, float* marks, int n) {
    if (!t) return false;
    // Kept so that a failed write does not leave the track naming a stripe that was not stored.
    const ZUString previous = t->stripeName;
    const std::string trackPath = t->tags[TagFileName].toStdString();
    if (t->stripeName.isEmpty()) t->stripeName = chooseStripeName(stripesFolder);
    std::string name = t->stripeName.toStdString();
    if (name.size() < 3) {
        ZULOG("error: cannot open stripe (2) for writing='%s' for file '%s'", name.c_str(), trackPath.c_str());
        return false;
    }
    ZUString path;
    if (!getStripePath(stripesFolder, t->stripeName, &path)) {
        // A name of another form never becomes a path; the track gets a fresh one.
        t->stripeName = chooseStripeName(stripesFolder);
        getStripePath(stripesFolder, t->stripeName, &path);
    }
    // A name the track already had skips chooseStripeName, so its folder may not exist yet.
    ZUString folder = path.getPath();
    if (!DirExists(folder)) DirCreate(folder);
    if (!writeFileAtomically(path, stripeBytes(detector, gridSuitable, displayGain, values, levels, marks, n))) {
        ZULOG("error: cannot open stripe (1) for writing='%s' for file '%s'", path.toStdString().c_str(),
              trackPath.c_str());
        t->stripeName = previous;
        return false;
    }
    return true;
}
