#pragma once
// Tag access for one audio file. For now this holds the field index and the
// four-letter field ids that the library file, list files and column layouts use.

#include <cstddef>

// Index of the twelve text fields of a track.
enum TagFieldTypes : int {
    TagNumber = 0,
    TagArtist = 1,
    TagTitle = 2,
    TagTempo = 3,
    TagTime = 4,
    TagGenre = 5,
    TagKey = 6,
    TagComment = 7,
    TagAlbum = 8,
    TagTrack = 9,
    TagYear = 10,
    TagFileName = 11,
};

inline constexpr int kTagFieldCount = 12;

// The four-letter ids of the fields, by index.
extern const char* const CTagIDs[kTagFieldCount];

class ZUTag {
public:
    // Copies the id of field `index` (0..11) into out (at least five bytes).
    static void getTagID(int index, char* out);
    // The id of field `index` (0..11).
    static const char* getTagID2(int index);
    // The index of a four-letter id, compared exactly; -1 when it names no field.
    static int getTagID(const char* id);
};
