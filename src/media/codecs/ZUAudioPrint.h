#pragma once
// A print of a file's audio itself, not of its tags: the first coded audio of its first audio
// stream (up to kAudioPrintBytes of its packets, with the stream's codec, rate and channels).
// Tags, pictures and their padding lie outside the packets, so a file whose tags alone changed
// keeps its print, while another recording saved under the same name gets another one, even
// of the same length and size.
//
// Any thread but the audio thread: opens and reads the file (about a megabyte).

#include "base/common/ZUString.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kAudioPrintBytes = size_t{1} << 20;

// 0 when the file cannot be opened as a local media file or holds no audio stream. With
// lengthMs, also reads the rest of the stream's packets and gives its length from their times
// (-1 when none was found), the links of a chained file added up: the length of a song trimmed or
// extended after its first megabyte, which keeps its print. That reads the whole file.
uint64_t audioPrintOf(const ZUString& path, int64_t* lengthMs = nullptr);
