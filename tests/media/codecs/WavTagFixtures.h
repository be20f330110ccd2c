#pragma once
// WAV files whose tags sit where other programs put them, made with the real tools, and what an
// outside reader (FFmpeg's) finds in them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dravik::test {

using TagTexts = std::map<std::string, std::string>;  // FFmpeg's names: "title", "artist", ...

// One second of the test signal (makeAudio) as 16-bit PCM with `info` in the RIFF INFO list (the
// ffmpeg tool's own; it always adds "encoder") and, when `id3` is not empty, an ID3v2 tag in an
// "id3 " chunk before the audio: the ffmpeg tool's tag of an MP3, placed as WAV taggers do.
bool makeTaggedWav(const std::string& path, const TagTexts& info, const TagTexts& id3);

// The format tags ffprobe reads (FFmpeg takes INFO over an ID3v2 chunk); empty when it fails.
TagTexts probeTags(const std::string& path);

// Another tag editor at work: the file's tags with `tags` set (the others kept) and the audio
// as it was, written by the ffmpeg tool into a new file that is renamed over this one.
bool retagElsewhere(const std::string& path, const TagTexts& tags);

// The MD5 of the audio samples as stored (stream copy), to tell the audio stayed byte-identical.
std::string audioMd5(const std::string& path);

// The ids of the file's RIFF chunks in file order ("fmt ", "LIST", "data", ...).
std::vector<std::string> riffChunks(const std::string& path);

// WAVs as other writers leave them, made byte by byte. One INFO field: its id, size and bytes,
// and the pad byte an odd size needs when asked.
std::string infoField(const char* id, const std::string& bytes, bool pad);
// The bytes of a second of 16-bit mono silence with an INFO list of that content (after "INFO")
// behind the audio; the list declares `overstated` bytes more than it holds.
std::string oddWav(const std::string& info, uint32_t overstated);

}  // namespace dravik::test
