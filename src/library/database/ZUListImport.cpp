// Playlist files: ".m3u" and ".kwl" files are read into a list through the database's
// worker, and a list is written out as a plain list of paths.

#include "library/database/ZUList.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "library/database/ZUDatabase.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A path line of a playlist, or "" for a line to skip.
std::string m3uPath(std::string line) {
    // A line written on another system ends with a carriage return, which is no part of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2 || line[0] == '#') return std::string();
    size_t colons = 0;
    for (char c : line)
        if (c == ':') colons++;
    if (colons >= 2) {
        // An old colon-separated volume path.
        for (char& c : line)
            if (c == ':') c = '/';
        line = "/Volumes/" + line;
    }
    return line;
}

bool readM3u(const ZUString& path, std::vector<ZUString>& paths) {
    FILE* file = OpenRegularFile(path);
    if (!file) return false;
    const std::string folder = path.getPath().toFileSystem() + "/";
    std::string line;
    bool first = true;
    int c;
    while (true) {
        c = std::fgetc(file);
        if (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // A list saved as UTF-8 with a byte-order mark: the mark is no part of the first line.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        std::string p = m3uPath(line);
        // A relative line names a file beside the playlist, not in the process's folder.
        if (!p.empty() && p[0] != '/' && p.find("://") == std::string::npos) p = folder + p;
        // A line holds a name's bytes, which need not be UTF-8 (older lists are Latin-1).
        if (!p.empty()) paths.push_back(ZUString::fromFileSystem(p.c_str()));
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(file);
    return true;
}

bool readKwl(const ZUString& path, std::vector<ZUString>& paths) {
    xmlDoc* doc = nullptr;
    xmlNode* node = nullptr;
    if (!openXMLFile(path.toStdString().c_str(), "list", &doc, &node, 1, 0)) {
        ZULOG("error: importList: XML not ok");
        return false;
    }
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "song") != 0)
            continue;
        ZUString file = decodeStrNode2(node, ZUTag::getTagID2(TagFileName));
        if (!file.isEmpty()) paths.push_back(file);
    }
    closeXMLFile(doc);
    return true;
}

}  // namespace

void ZUList::addFile(ZUString path, ZUString) {
    library_->addFile(path, this);
}

void ZUList::addFolder(ZUString path, bool withSubfolders) {
    library_->addFolder(path, this, withSubfolders);
}

bool ZUList::importList(const ZUString& path, bool clearFirst) {
    if (!FileExists(path)) {
        ZULOG("error: importList: file not found");
        return false;
    }
    // The whole file is read first: a replacing import empties the list only once it has
    // something to put there.
    std::vector<ZUString> paths;
    if (path.endsWithNoCase(ZUString(".m3u"))) {
        if (!readM3u(path, paths)) return false;
    } else if (path.endsWithNoCase(ZUString(".kwl"))) {
        if (!readKwl(path, paths)) return false;
    } else {
        return false;
    }
    if (clearFirst) clear();
    ZUDatabase* db = library_;
    for (const ZUString& p : paths)
        db->addFile(p, this);
    resetSortingState();
    return true;
}

bool ZUList::exportList(const ZUString& path) {
    ZUAtomicFileStream out;
    if (!out.open(path)) {
        ZULOG("error: exportList: could not open file");
        return false;
    }
    ZUDatabase* db = library_;
    {
        ZUSharedLock shared(lock_);
        db->lockDatabaseForReading();
        for (const TZUListTrack& row : rows_) {
            TZUDatabaseTrack* t = db->getTrackIdDataUnsafe(row.trackId);
            if (t) out << t->tags[TagFileName].toFileSystem() << '\n';
        }
        db->unlockDatabaseForReading();
    }
    if (!out.close()) {
        ZULOG("error: exportList: could not open file");
        return false;
    }
    return true;
}
