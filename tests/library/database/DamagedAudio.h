#pragma once
// Files of every audio format the library reads, made by the encoders, and damaged as a broken
// download or a failing disk leaves them: the format's header kept and the rest noise, or a file
// of plain samples cut off after its header. Their tags still read; their sound does not decode.

#include "AudioFixtures.h"
#include "TestFiles.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace dravik::test {

struct AudioFormat {
    const char* ext;
    std::vector<std::string> codecArgs;
    // Damage: the first `kept` bytes stay; with `noise` the rest is overwritten with random bytes
    // (the file keeps its size), without it the file ends there.
    size_t kept;
    bool noise;
};

inline const std::vector<AudioFormat>& audioFormats() {
    static const std::vector<AudioFormat> formats = {
        {"mp3", {"-c:a", "libmp3lame"}, 64, true},  {"m4a", {"-c:a", "aac"}, 64, true},
        {"aac", {"-c:a", "aac"}, 64, true},         {"ogg", {"-c:a", "libvorbis"}, 64, true},
        {"wma", {"-c:a", "wmav2"}, 64, true},       {"flac", {"-c:a", "flac"}, 64, true},
        {"aiff", {"-c:a", "pcm_s16be"}, 64, false}, {"aif", {"-c:a", "pcm_s16be", "-f", "aiff"}, 64, false},
        {"wav", {"-c:a", "pcm_s16le"}, 64, false},  {"au", {"-c:a", "pcm_s16be"}, 24, false},
    };
    return formats;
}

// A tagged file of the format at path; false when the encoder is missing.
inline bool makeGoodAudio(const std::string& path, const AudioFormat& format, double seconds = 3.0) {
    std::vector<std::string> args = format.codecArgs;
    args.insert(args.end(), {"-metadata", "title=Damaged " + std::string(format.ext)});
    return makeAudio(path, 44100, 2, seconds, args);
}

// Damages the file at path as the format says.
inline void damageAudio(const std::string& path, const AudioFormat& format) {
    std::string bytes = readTextFile(path);
    std::mt19937 random(7);
    if (format.noise) {
        for (size_t i = format.kept; i < bytes.size(); i++)
            bytes[i] = static_cast<char>(random() & 0xFF);
    } else {
        bytes.resize(std::min(bytes.size(), format.kept));
    }
    writeTextFile(path, bytes);
}

// Writes bytes over the file at path in place and puts its modification time back: with bytes of
// its size, the file looks as it was (the same inode, size and time), as a good copy put over a
// damaged one with `cp -p` does, or a file whose access rights alone changed.
inline void rewriteKeepingStamp(const std::string& path, const std::string& bytes) {
    const auto modified = std::filesystem::last_write_time(path);
    writeTextFile(path, bytes);
    std::filesystem::last_write_time(path, modified);
}

}  // namespace dravik::test
