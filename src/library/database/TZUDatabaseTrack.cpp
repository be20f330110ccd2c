/*
 * Starts a new record at the library's reset values, its strings already being empty.
 */
#include "library/database/TZUDatabaseTrack.h"

#include "library/database/ZUDatabase.h"

TZUDatabaseTrack::TZUDatabaseTrack() : highlightColor{0, 0, 0, 0}, highlightColorSet(false) {
    ZUDatabase::resetTrack(this, false);
}

TZUDatabaseTrack::~TZUDatabaseTrack() = default;
