#pragma once
// WAV files whose tags sit where other programs put them, made with the real tools, and what an
// outside reader (FFmpeg's) finds in them.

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

// The MD5 of the audio samples as stored (stream copy), to tell the audio stayed byte-identical.
std::string audioMd5(const std::string& path);

// The ids of the file's RIFF chunks in file order ("fmt ", "LIST", "data", ...).
std::vector<std::string> riffChunks(const std::string& path);

}  // namespace dravik::test
