// The sampler and the preview player: the render speed of eight looping slots at speed
// 1.06 through their low-pass (512-frame blocks, one core), the time to load a 30-second
// sample from a WAV file, the preview player's time from opening a 5-minute MP3 to its
// first sounding block, and its render speed while its thread keeps the ring filled.

#include "BenchTool.h"
#include "base/common/ZULogging.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::run;
using bench::secondsSince;
constexpr int kBlock = 512;

bool makeTrack(const std::string& path, int seconds, const char* codec) {
    return run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.4*sin(2*PI*550*t):s=44100:d=" + std::to_string(seconds),
         "-c:a", codec, path});
}

double slotsRenderSpeed(const std::string& wav, ZUDatabase* library) {
    std::vector<std::unique_ptr<ZUSamplerPlayer>> slots;
    for (int i = 0; i < 8; i++) {
        slots.push_back(std::make_unique<ZUSamplerPlayer>(i, library));
        if (!slots.back()->Open(ZUString(wav.c_str()))) return 0.0;
        slots.back()->SetSpeed(1.06);
        slots.back()->setCutoffFilter(true, 2000.0f + 500.0f * i, 0.707f);
        slots.back()->SetPlaying(1);
    }
    std::vector<float> out(2 * kBlock);
    for (int warm = 0; warm < 500; warm++)
        for (auto& slot : slots)
            slot->GetSamples(out.data(), kBlock);
    long long frames = 0;
    const auto start = Clock::now();
    while (secondsSince(start) < 1.0) {
        for (int n = 0; n < 100; n++)
            for (auto& slot : slots)
                slot->GetSamples(out.data(), kBlock);
        frames += 100 * kBlock;
    }
    return frames / 44100.0 / secondsSince(start);
}

}  // namespace

int main() {
    char folder[] = "/tmp/dravik-bench-sampler-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string wav = std::string(folder) + "/thirty-seconds.wav";
    const std::string mp3 = std::string(folder) + "/five-minutes.mp3";
    if (!makeTrack(wav, 30, "pcm_s16le") || !makeTrack(mp3, 300, "libmp3lame")) {
        std::fprintf(stderr, "cannot make the test tracks with the ffmpeg tool\n");
        return 1;
    }
    FILE* quiet = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(quiet);
    int status = 0;

    // Where a slot looks its file's cue range up: empty, as a file never seen.
    ZUDatabase library;
    std::vector<double> load;
    for (int round = 0; round < 5; round++) {
        ZUSamplerPlayer slot(0, &library);
        const auto start = Clock::now();
        if (!slot.Open(ZUString(wav.c_str()))) status = 1;
        load.push_back(secondsSince(start) * 1000.0);
    }
    const double speed = slotsRenderSpeed(wav, &library);
    if (speed <= 0.0) status = 1;

    std::vector<double> firstSound;
    double previewSpeed = 0.0;
    std::vector<float> out(2 * kBlock);
    for (int round = 0; round < 5 && status == 0; round++) {
        ZUPreviewPlayer preview(0, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its thread reaches its sleep
        const auto start = Clock::now();
        if (!preview.OpenFileName(ZUString(mp3.c_str()))) {
            status = 1;
            break;
        }
        // A device pulls a block every 11.6 ms; here as fast as the ring allows.
        while (preview.GetCurrentPosNoCallbacks() == 0 && secondsSince(start) < 30.0) {
            preview.GetSamples(out.data(), kBlock);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        firstSound.push_back(secondsSince(start) * 1000.0);
        if (round == 0) {
            // The render cost alone: blocks taken while at least one is ready.
            long long frames = 0;
            double busy = 0.0;
            const auto until = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < until) {
                const auto t = Clock::now();
                const int before = preview.GetCurrentPosNoCallbacks();
                preview.GetSamples(out.data(), kBlock);
                busy += secondsSince(t);
                frames += preview.GetCurrentPosNoCallbacks() - before;
                if (preview.GetCurrentPosNoCallbacks() == before)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            previewSpeed = busy > 0.0 ? frames / 44100.0 / busy : 0.0;
        }
    }
    if (status == 0) {
        std::printf("sampler 30 s sample load: %.1f ms\n", bench::median(load));
        std::printf("sampler eight slots render speed 1.06 low-pass: %.0f x realtime\n", speed);
        std::printf("preview open to first sound: %.1f ms\n", bench::median(firstSound));
        std::printf("preview render: %.0f x realtime\n", previewSpeed);
    }
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    return status;
}
