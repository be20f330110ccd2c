#pragma once
// An M4A as a broken download leaves it: the encoder's file with its index before the sound
// (so the header reads whole), then part of the sound's bytes overwritten with noise. AAC decodes
// a stray frame out of noise now and then, so a file that is all noise still yields a little
// sound, spread over its length.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <cstdint>
#include <random>
#include <string>

namespace dravik::test {

// A tone of `seconds` at path whose sound bytes from share `from` to share `to` (0..1) are noise;
// false when the encoder is missing or the file has no sound box.
inline bool makeNoisyM4a(const std::string& path, double seconds, double from, double to) {
    if (!runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2", "-c:a",
                     "aac", "-b:a", "128k", "-movflags", "+faststart", path}))
        return false;
    std::string bytes = readTextFile(path);
    // The top-level boxes: a 32-bit big-endian size, then the type.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        for (int i = 0; i < 4; i++)
            size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        if (size < 8 || at + size > bytes.size()) return false;
        if (bytes.compare(at + 4, 4, "mdat") == 0) {
            const size_t sound = size - 8;
            std::mt19937 random(7);
            for (size_t i = static_cast<size_t>(sound * from); i < static_cast<size_t>(sound * to); i++)
                bytes[at + 8 + i] = static_cast<char>(random() & 0xFF);
            writeTextFile(path, bytes);
            return true;
        }
        at += size;
    }
    return false;
}

}  // namespace dravik::test
