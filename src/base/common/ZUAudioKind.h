#pragma once
// The kind of a sound file, told by its name's extension or by its first bytes: a file named
// .mp3 may hold an AAC stream, and a reader picked by the name then searches the whole file for
// frames it never finds. Also the length of an ADTS AAC stream, which no tag reader measures, and
// whether an MPEG audio stream's frames follow one another anywhere.
//
// Any thread but the audio thread (the file functions read the file).

#include "base/common/ZUString.h"

#include <cstddef>
#include <cstdint>
#include <limits>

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
    int profile = -1;        // the first frame's audio object type less one
    int64_t headers = 0;     // ADTS frames walked, each following the one before
    int64_t frames = 0;      // samples per channel
    int64_t bytes = 0;       // of the ADTS frames walked
    int64_t soundStart = 0;  // after an ID3v2 tag
    int64_t fileBytes = 0;
};

// The ADTS stream's length, walked from frame header to frame header (the file read once), or
// of its first mostHeaders frames; frames == 0 when the file holds no ADTS frame where its sound
// should start.
ZUAdtsLength adtsLengthOf(const ZUString& path, int64_t mostHeaders = std::numeric_limits<int64_t>::max());

// Whether, anywhere after an ID3v2 tag, an MPEG audio frame's header is followed where its length
// says by the next one of the same stream (or by the file's end or its ID3v1 tag): a header alone
// is as likely noise that looks like one. Free-format frames, whose length no header tells, count
// where a like header follows within a frame's reach, and a file that cannot be read through
// does too (its decoders judge it). Reads the file once, block by block.
bool mpegFramesChain(const ZUString& path);
