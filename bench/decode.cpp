// Decodes a 5-minute 320 kbit/s MP3 and a 5-minute FLAC through the master decoder to
// 44100 Hz 16-bit stereo blocks of 88200 frames, and the same files with the ffmpeg tool
// into a null sink, and prints both speeds as multiples of real time.

#include "AudioFixtures.h"
#include "media/codecs/ZUMasterCodec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Both the length of the generated tracks and the numerator of every printed speed, so changing it
// keeps the two in step.
constexpr double kSeconds = 300.0;

// Wall time from before the open until after the close, or -1 when the open fails or too little
// audio comes out.
double masterDecoderSeconds(const std::string& path) {
    ZUMasterCodec master(0);
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    os.format.sampleRate = 44100;
    os.format.channels = 2;
    os.format.bitDepth = os.format.bitDepth2 = 16;
    auto start = std::chrono::steady_clock::now();
    if (!master.openFileOrStream(&os, 88200)) return -1;
    std::vector<short> block(88200 * 2);
    long frames = 0;
    // The position advances by whole blocks, and a block that comes back short marks the end. A
    // track of exactly 300 s is 13,230,000 frames, or 150 full blocks, so a 151st call ends the
    // loop.
    for (int at = 0;; at += 88200) {
        int got = master.getSamplesShort(block.data(), 88200, at);
        frames += got;
        if (got < 88200) break;
    }
    master.close();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Allows 1 % of missing audio: fewer than 13,097,700 frames counts as a failure, so a decode
    // that stops early can't pass as a fast one.
    if (frames < static_cast<long>(kSeconds * 44100 * 0.99)) return -1;
    return elapsed;
}

// The time includes starting the process; -1 stands for a failed run.
double ffmpegToolSeconds(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    bool ok = dravik::test::runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-f",
                                        "s16le", "-ar", "44100", "-ac", "2", "-"});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? elapsed : -1;
}

// Rejecting zero as well as -1 keeps the division valid; 2 s elapsed prints 150.0 x.
void print(const char* name, double elapsed) {
    if (elapsed <= 0)
        std::printf("%s: failed\n", name);
    else
        std::printf("%s: %.1f x realtime\n", name, kSeconds / elapsed);
}

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "dravik-bench-decode-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so the paths must be built after it.
    if (!mkdtemp(folder.data())) return 1;
    const std::string mp3 = folder + "/five-minutes.mp3", flac = folder + "/five-minutes.flac";
    bool made = dravik::test::makeAudio(mp3, 44100, 2, kSeconds, {"-c:a", "libmp3lame", "-b:a", "320k"}) &&
                dravik::test::makeAudio(flac, 44100, 2, kSeconds, {"-c:a", "flac", "-sample_fmt", "s16"});
    int status = 1;
    if (made) {
        print("decode mp3", masterDecoderSeconds(mp3));
        print("decode flac", masterDecoderSeconds(flac));
        print("ffmpeg tool mp3", ffmpegToolSeconds(mp3));
        print("ffmpeg tool flac", ffmpegToolSeconds(flac));
        status = 0;
    }
    std::error_code ignored;
    // With the error code passed in, a failed removal doesn't throw and the status is still
    // returned.
    std::filesystem::remove_all(folder, ignored);
    return status;
}
