#pragma once
// The library file the program loads at start and saves on close, written before a run and read
// after it by the program tests and benchmarks.

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dravik::test {

// The type of the library's list of every track.
constexpr int kDatabaseListType = 200;

// A library file whose database list holds `tracks` tracks in order, as a library the program
// filled: fill gives track i its fields. False when the file could not be written.
inline bool writeLibrary(const std::string& path, int tracks, const std::function<void(int, TZUDatabaseTrack&)>& fill) {
    ZUDatabase library;
    ZUList* all = ZUList::create(&library, ZUString("Database"), true, kDatabaseListType, -1);
    for (int i = 0; i < tracks; ++i) {
        TZUDatabaseTrack track;
        fill(i, track);
        TZUListTrack row;
        row.trackId = library.addOrUpdate(&track);
        all->addLine(row, -1, false, true);
    }
    const bool saved = library.save(ZUString(path.c_str()), true);
    ZUList::removeList(all);
    delete all;
    return saved;
}

// What a run left in the library file of a data folder.
struct SavedLibrary {
    int tracks = 0;                                   // records among the first thousand ids
    std::vector<std::string> rows;                    // the files of the database list's rows, in order
    std::map<std::string, TZUDatabaseTrack> records;  // the rows' records by file
    bool loaded = false;
};

inline SavedLibrary readLibrary(const std::string& data) {
    ZUDatabase library;
    ZUList* all = ZUList::create(&library, ZUString(""), false, -1, -1);
    auto databaseList = [](const ZUString&, int type, int, void* list) {
        return type == kDatabaseListType ? static_cast<ZUList*>(list) : nullptr;
    };
    SavedLibrary saved;
    saved.loaded = library.load(ZUString((data + "/Database/database.xml").c_str()), databaseList, all);
    for (int row = 0; row < all->getCount(); ++row) {
        TZUListTrack line;
        TZUDatabaseTrack track;
        if (!all->getRowData(row, &line) || !library.getTrackIdData(line.trackId, &track)) continue;
        const std::string file = track.tags[TagFileName].toStdString();
        saved.rows.push_back(file);
        saved.records.emplace(file, track);
    }
    for (int id = 0; id < 1000; ++id)
        if (library.getTrackIdData(id, nullptr)) ++saved.tracks;
    ZUList::removeList(all);
    delete all;
    return saved;
}

}  // namespace dravik::test
