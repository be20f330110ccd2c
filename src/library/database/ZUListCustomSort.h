#pragma once
// The order of a list sort: by the tempo text as a number for the tempo column,
// otherwise by the field's text, locale-aware and ignoring case. Reads records in
// place, so it is used only while the database lock is held.

#include "library/database/TZUListTrack.h"

class ZUList;
class ZUDatabase;

class ZUListCustomSort {
public:
    ZUListCustomSort(ZUList* list, ZUDatabase* db);
    // Whether a goes before b in the list's sort field and direction.
    bool operator()(const TZUListTrack& a, const TZUListTrack& b) const;

private:
    int field_;
    int direction_;
    ZUDatabase* db_;
    bool numeric_;
};
