#pragma once
// Helpers for library tests: records with chosen tags in a test's own library, and lists of
// it that leave the registry and are deleted at the end of a test (before the library).

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravik::test {

inline ZUString z(const std::string& s) {
    return ZUString(s.c_str());
}

using TagValues = std::initializer_list<std::pair<int, const char*>>;

// A record with the given tags and, unless given, a path no other test uses.
inline TZUDatabaseTrack makeTrack(TagValues tags) {
    static std::atomic<int> counter{0};
    TZUDatabaseTrack t;
    t.tags[TagFileName] = ZUString(("/nowhere/track-" + std::to_string(counter++) + ".mp3").c_str());
    for (const auto& [field, text] : tags)
        t.tags[field] = ZUString(text);
    return t;
}

inline int addTrack(ZUDatabase* db, TagValues tags) {
    TZUDatabaseTrack t = makeTrack(tags);
    return db->addOrUpdate(&t);
}

struct ListDeleter {
    void operator()(ZUList* list) const {
        ZUList::removeList(list);
        delete list;
    }
};
using ListPtr = std::unique_ptr<ZUList, ListDeleter>;

inline ListPtr makeList(ZUDatabase* library, const std::vector<int>& ids = {}) {
    ListPtr list(ZUList::create(library, ZUString("test"), false, 0, 0));
    for (int id : ids) {
        TZUListTrack row;
        row.trackId = id;
        list->addLine(row, -1, false, true);
    }
    list->needsRefresh();
    return list;
}

inline std::vector<int> idsOf(ZUList* list) {
    std::vector<int> ids;
    TZUListTrack row;
    for (int i = 0; list->getRowData(i, &row); i++)
        ids.push_back(row.trackId);
    return ids;
}

}  // namespace dravik::test
