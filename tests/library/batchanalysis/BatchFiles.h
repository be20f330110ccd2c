#pragma once
// Helpers of the batch-analysis tests: audio files made with the ffmpeg tool in a temporary
// folder, library records for them, and the stripe files read back.

#include "AnalysisTestSupport.h"
#include "AudioFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUFileSystem.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace dravik::test {

// The stripe file as the library writes it.
struct Stripe {
    int version = 0, count = 0;
    std::vector<float> detection;
    float scale = 0;
    std::vector<uint8_t> levels;
    int grid = -1;
    std::vector<int> beats;
};

inline bool readStripe(const std::string& path, Stripe& s) {
    const std::string bytes = dravik::test::readTextFile(path);
    size_t at = 0;
    auto int32 = [&](int& v) {
        if (at + 4 > bytes.size()) return false;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    auto float32 = [&](float& v) {
        if (at + 4 > bytes.size()) return false;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    int count2 = 0, four = 0, one = 0, beats = 0;
    if (!int32(s.version) || !int32(s.count) || s.count < 0) return false;
    s.detection.resize(static_cast<size_t>(s.count));
    for (float& v : s.detection)
        if (!float32(v)) return false;
    if (!float32(s.scale) || !int32(count2) || count2 != s.count) return false;
    if (at + static_cast<size_t>(s.count) > bytes.size()) return false;
    s.levels.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + s.count);
    at += static_cast<size_t>(s.count);
    if (!int32(s.grid) || !int32(four) || !int32(one) || four != 4 || one != 1 || !int32(beats)) return false;
    s.beats.resize(static_cast<size_t>(beats));
    for (int& b : s.beats)
        if (!int32(b)) return false;
    return at == bytes.size();
}

class BatchFiles : public ::testing::Test {
protected:
    ZUDatabase library_;
    // The data folder's "Stripes" folder exists from start-up on.
    BatchFiles() { DirCreate(stripes_); }
    // Encodes mono samples (±1, 44100 Hz) into a stereo file with the ffmpeg tool.
    std::string makeFile(const std::string& name, const std::vector<float>& mono,
                         const std::vector<std::string>& codecArgs) {
        const std::string raw = dir_.file(name + ".f32");
        dravik::test::writeFloats(raw, mono);
        const std::string path = dir_.file(name);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f",  "f32le", "-ar",
                                      "44100",  "-ac",      "1",  "-i",    raw,  "-ac", "2"};
        args.insert(args.end(), codecArgs.begin(), codecArgs.end());
        args.push_back(path);
        EXPECT_TRUE(dravik::test::runProgram(args)) << name;
        return path;
    }
    // A mono 16-bit WAV file of exactly `frames` frames of a quiet tone.
    std::string makeWav(const std::string& name, int frames) {
        const std::string path = dir_.file(name);
        const std::string tone = "sine=frequency=330:sample_rate=44100:duration=" + std::to_string(frames / 44100 + 2);
        EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tone,
                                              "-af", "atrim=end_sample=" + std::to_string(frames) + ",volume=0.2",
                                              "-ac", "1", "-c:a", "pcm_s16le", path}))
            << name;
        return path;
    }
    // A mono 16-bit WAV file of the samples (±1, 44100 Hz).
    std::string makeMono(const std::string& name, const std::vector<float>& mono) {
        const std::string raw = dir_.file(name + ".f32");
        dravik::test::writeFloats(raw, mono);
        const std::string path = dir_.file(name);
        EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "44100",
                                              "-ac", "1", "-i", raw, "-c:a", "pcm_s16le", path}))
            << name;
        return path;
    }
    // Runs the sox tool with the arguments; returns `made`, the file it makes.
    std::string sox(const std::string& made, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"sox"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(dravik::test::runProgram(argv)) << made;
        return made;
    }
    // The ffmpeg tool's ReplayGain of the file decoded to 44.1 kHz stereo. The tool
    // calibrates with 64.54 dB and +87 dB on the ±1 scale, the reference analysis with
    // 64.82 dB on the 16-bit scale: the result is moved onto the analysis's scale.
    static float referenceGain(const std::string& path) {
        const std::string out =
            dravik::test::captureToolOutput({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-ac", "2", "-ar",
                                             "44100", "-af", "replaygain", "-f", "null", "-"});
        const size_t at = out.find("track_gain = ");
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return 0;
        const double calibration = 64.54 + 20 * std::log10(32768.0) - 10 * std::log10(2.0) - 87.0 - 64.82;
        return static_cast<float>(std::strtod(out.c_str() + at + 13, nullptr) - calibration);
    }
    // How many 44.1 kHz frames the ffmpeg tool decodes from the file.
    int decodedFrames(const std::string& path) {
        const std::string raw = dir_.file("decoded.raw");
        EXPECT_TRUE(dravik::test::runProgram(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-ac", "2", "-ar", "44100", "-f", "s16le", raw}));
        const auto bytes = std::filesystem::file_size(raw);
        std::filesystem::remove(raw);
        return static_cast<int>(bytes / 4);
    }
    int addToLibrary(const std::string& path) {
        TZUDatabaseTrack t;
        t.tags[TagFileName] = ZUString(path.c_str());
        return library_.addOrUpdate(&t);
    }
    TZUDatabaseTrack record(const std::string& path) {
        TZUDatabaseTrack t;
        EXPECT_TRUE(library_.getTrackIdOnlyIfFound(-1, ZUString(path.c_str()), &t)) << path;
        return t;
    }
    bool stripeOf(const TZUDatabaseTrack& t, Stripe& s) {
        ZUString path;
        return ZUDatabase::getStripePath(stripes_, t.stripeName, &path) && readStripe(path.toStdString(), s);
    }

    dravik::test::TempDir dir_;
    ZUString stripes_{dir_.file("Stripes").c_str()};
};

}  // namespace dravik::test
