#pragma once
// One row of a track list: which track, whether it is selected, and when it was added.

#include "base/common/ZUString.h"

#include <cstdint>

struct TZUListTrack {
    int32_t trackId = -1;
    bool selected = false;
    int32_t sortMark = 0;    // bits used only while a sort runs; 0 otherwise
    uint32_t rowKey = 0;     // given by the list holding the row, unique within it
    int64_t timeAdded = -1;  // seconds since 1970, -1 = unknown
    ZUString singerName;     // the karaoke singer of the row
};
