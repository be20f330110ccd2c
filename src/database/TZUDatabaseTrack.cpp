/*
 * Gives new records resetTrack's values plus a zeroed highlight colour, which resetTrack leaves
 * alone.
 */
#include "TZUDatabaseTrack.h"

#include "ZUDatabase.h"

TZUDatabaseTrack::TZUDatabaseTrack() : highlightColor{0, 0, 0, 0}, highlightColorSet(false) {
    ZUDatabase::resetTrack(this, false);
}

TZUDatabaseTrack::~TZUDatabaseTrack() = default;
