#pragma once
// The kind of a sound file, told by its name's extension or by its first bytes: a file named
// .mp3 may hold an AAC stream, and a reader picked by the name then searches the whole file for
// frames it never finds. Also the length of an ADTS AAC stream, which no tag reader measures.
//
// Any thread but the audio thread (the file functions read the file).

#include "base/common/ZUString.h"

#include <cstddef>
#include <cstdint>

enum class ZUAudioKind { kUnknown, kMpeg, kMp4, kAdts, kOgg, kAsf, kFlac, kWav, kAiff, kAu };

// The kind the name's extension names; kUnknown for a name the table does not hold.
ZUAudioKind audioKindOfName(const ZUString& path);
// The kind the file's first bytes show; kUnknown when they show none or it cannot be read.
ZUAudioKind audioKindOfContent(const ZUString& path);
// What the content shows, or where it shows nothing, what the name says.
ZUAudioKind audioKindOf(const ZUString& path);
// The FFmpeg demuxer that reads the kind; nullptr for kUnknown.
const char* audioKindDemuxer(ZUAudioKind kind);

struct ZUAdtsLength {
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;      // samples per channel
    int64_t bytes = 0;       // of the ADTS frames walked
    int64_t soundStart = 0;  // after an ID3v2 tag
    int64_t fileBytes = 0;
};

// The ADTS stream's length, walked from frame header to frame header (the file read once);
// frames == 0 when the file holds no ADTS frame where its sound should start.
ZUAdtsLength adtsLengthOf(const ZUString& path);
