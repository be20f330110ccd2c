/*
 * Translates between a field's index and its id through one table, whose order must match
 * TagFieldTypes.
 */
#include "ZUTag.h"

#include <cstring>

const char* const CTagIDs[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                             "pkey", "comm", "albm", "trck", "year", "fnam"};

void ZUTag::getTagID(int index, char* out) {
    // Four letters and the terminating zero; the index is not checked.
    std::memcpy(out, CTagIDs[index], 5);
}

const char* ZUTag::getTagID2(int index) {
    return CTagIDs[index];
}

int ZUTag::getTagID(const char* id) {
    if (!id) return -1;
    for (int i = 0; i < kTagFieldCount; i++)
        if (std::strcmp(CTagIDs[i], id) == 0) return i;
    return -1;
}
