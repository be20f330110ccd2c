#pragma once
// The record of one library track: the database keeps one per track and hands out
// copies to decks, track tables, analysis and the tag editor. A plain value type:
// copying copies every field, the cached search text included.

#include "base/common/ZUString.h"
#include "media/tags/ZUTag.h"

#include <cstdint>

// Where a service track's media is: the offline status kept in the library file.
enum TZUOfflineStatus : int32_t {
    kOfflineLocalFile = 0,
    kOfflineAdding = 1,  // sent to the locker, media not yet stored
    kOfflineStored = 2,  // in the locker, media stored on this computer
    kOfflineRemoving = 3,
    kOfflineStreamedOnly = 4,
    kOfflineInLockerNotHere = 5,  // in the locker, media not on this computer (yet)
    kOfflineStatusLast = kOfflineInLockerNotHere,
};

// Which file the library last knew at a track's path, and what audio was in it: a file found
// otherwise since (another inode, size or modification time) is read again, and what the
// program derived from the audio (tempo, beat marks, gain, key, stripe) is derived again when
// the print of its audio (media/codecs/ZUAudioPrint.h) differs.
struct TZUFileStamp {
    uint64_t inode = 0;
    int64_t size = -1;  // -1: none taken (a record an earlier build wrote)
    int64_t modifiedNs = 0;
    uint64_t audioPrint = 0;  // 0: none taken (nothing derived from the audio yet)
    bool taken() const { return size >= 0; }
    bool sameFile(const TZUFileStamp& o) const {
        return inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator==(const TZUFileStamp& o) const { return sameFile(o) && audioPrint == o.audioPrint; }
};

struct TZUDatabaseTrack {
    TZUDatabaseTrack();
    ~TZUDatabaseTrack();
    TZUDatabaseTrack(const TZUDatabaseTrack&) = default;
    TZUDatabaseTrack& operator=(const TZUDatabaseTrack&) = default;
    TZUDatabaseTrack(TZUDatabaseTrack&&) noexcept = default;
    TZUDatabaseTrack& operator=(TZUDatabaseTrack&&) noexcept = default;

    static constexpr int kCuePoints = 18;  // 0..15 cue points, 16 cue-in, 17 cue-out
    static constexpr int kCueIn = 16;
    static constexpr int kCueOut = 17;
    // A numbered cue point (0..15) not set; a cue at frame 0 is set.
    static constexpr int32_t kNoCue = -1;
    static constexpr int kSavedLoops = 8;

    int32_t id;
    // The fields every word search reads of every record come first, together.
    int32_t offlineStatus;  // a TZUOfflineStatus; 0 for ordinary files
    bool isNew;
    ZUString searchText;            // lower-cased word-search text; built on demand, never stored
    ZUString tags[kTagFieldCount];  // indexed by TagFieldTypes
    int32_t highlightId;
    float highlightColor[4];
    bool highlightColorSet;
    int32_t mediaType;  // 0 audio, 1 video, 2 karaoke, -1 unknown
    int32_t genreIds[3];
    int32_t size;
    bool playedSinceStartup;
    bool isExplicit;
    int32_t lengthMs;
    float rating;
    int32_t playCount;
    int64_t timeAdded;   // seconds since 1970
    int64_t timePlayed;  // seconds since 1970, 0 = never
    int32_t bitRate;
    int32_t sampleRate;
    int32_t channels;
    int32_t bitDepth;
    int32_t keyIndex;  // 0 none, 1..24
    float tempo;
    // Analysed and no tempo found (a short clip, a steady tone): the analysis would find none
    // again, so the track is not queued for it. Cleared once a tempo is stored.
    bool tempoNotFound;
    float suggestedTempo;  // -1 = none
    float gain;            // dB
    bool gainValid;
    float equaliser[3];
    int32_t currentCue;
    int32_t cuePoints[kCuePoints];
    bool cueInSetByUser;
    bool cueOutSetByUser;
    int32_t savedLoops[kSavedLoops][2];
    ZUString imageAddress;
    ZUString linkedFile;
    ZUString stripeName;
    TZUFileStamp fileStamp;
    // Why the file's audio cannot be played, as the library found when it read the file (an
    // addition, an analysis); empty while it can, or was never tried. Read again when the file
    // changes, and tried again at every load and analysis (ZUDatabase::checkMarkAgain).
    ZUString unreadable;
    // How much of the file's sound did not decode (damaged stretches, a damaged end), in ms, as the
    // last whole decode of it found (a deck's load, an analysis); 0 when nothing was lost (less than
    // ZUDatabase::kLeastLossShownMs counts as nothing) or it was never decoded whole. Read again,
    // as the unreadable mark is, when the file changes.
    int32_t lostMs;
};
