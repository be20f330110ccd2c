#pragma once
// Tag access for one audio file over TagLib: the twelve text fields of a track record,
// the audio properties, the genre number and the embedded cover picture, plus the field
// index and the four-letter field ids that the library file, list files and column
// layouts use.
//
// Threads: a ZUTag is used by one thread at a time; each user keeps its own. Nothing
// here throws: results report failures.

#include "base/common/ZUAudioKind.h"
#include "base/common/ZUString.h"

#include <cstddef>
#include <memory>
#include <string>

namespace TagLib {
class FileRef;
class Tag;
namespace ID3v2 {
class Tag;
}
}  // namespace TagLib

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
    ZUTag();
    ~ZUTag();
    ZUTag(const ZUTag&) = delete;
    ZUTag& operator=(const ZUTag&) = delete;

    // True when the path is a regular file, links followed (or ends with "$"). A file TagLib
    // cannot read still opens: its fields read empty. A ".cdg" path reads the tags of the audio
    // beside it.
    bool open(const ZUString& path);
    void close();
    bool isOpen() const { return open_; }

    // Field `index` of TagFieldTypes; fields 0 and 4 and unknown indexes give "". Always true.
    bool getField(int index, ZUString* out);
    // Changes one field in memory (artist, title, genre, comment, album, track, year;
    // 11 is accepted and ignored); false for the others. Nothing reaches the file before save.
    bool setField(int index, const ZUString& value);
    // An ADTS AAC stream (under another kind's name) takes only an ID3v2 tag ahead of its frames, as
    // an MP3 does; one without a tag gets one there, and its frames stay byte for byte.
    bool save();
    // Why save refuses this file (a WAV whose layout an edit would damage); empty when it tries.
    const std::string& saveRefusal() const { return wavUnsafe_; }
    // Bit depth is always 16, length whole seconds in ms, size the file's bytes.
    bool getAudioProperties(int& sampleRate, int& channels, int& bitDepth, int& bitRateKbps, int& lengthMs,
                            int& fileSize);
    // The embedded cover picture in a new[] array that the caller deletes; false when none.
    bool getPictureData(char** data, int* size);

    static ZUString composeArtistTitleString(ZUString artist, ZUString title);
    // The standard ID3v1 genre number of the trimmed text; -1 when empty or unknown.
    static int getGenreIdFromString(ZUString genre);

    static void getTagAndCopyToBuffer(TagLib::FileRef* ref, int index, ZUString* out);
    static bool getTagPicture(const TagLib::FileRef& ref, char** data, int* size);

    // Copies the id of field `index` (0..11) into out (at least five bytes).
    static void getTagID(int index, char* out);
    // The id of field `index` (0..11).
    static const char* getTagID2(int index);
    // The index of a four-letter id, compared exactly; -1 when it names no field.
    static int getTagID(const char* id);

private:
    bool open_ = false;
    ZUString path_;
    ZUString fileName_;
    ZUString artist_;
    ZUString title_;
    std::unique_ptr<TagLib::FileRef> ref_;
    // Why a save of this WAV's tags would not be written safely (its layout); empty when it would.
    std::string wavUnsafe_;
    // The length of an ADTS AAC stream under another kind's name, which no TagLib reader measures.
    ZUAdtsLength adts_;
    bool adtsStream_ = false;
    // Such a stream without a tag: the one an edit makes, written ahead of the stream by save.
    std::unique_ptr<TagLib::ID3v2::Tag> newId3_;
    std::string taggedPath_;  // the file whose tags these are (a karaoke track's audio file)
    TagLib::Tag* editedTag() const;
    bool writeTagAhead();
};
