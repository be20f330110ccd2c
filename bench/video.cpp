// Decodes a 10-second 1280x720 H.264 clip picture by picture through the video decoder, and
// records 10 seconds of 960x540 pictures at 30 frames a second with their sound through the
// video recorder (the ffmpeg tool's default encoders for .mp4), as fast as the recorder takes
// them: prints pictures decoded per second and recorded seconds per second.

#include "AudioFixtures.h"
#include "media/codecs/ZUDecoderVideo.h"
#include "media/codecs/ZUVideoRecorder.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets both the length of the clip and the number of pictures asked for: 10 x 30 = 300. The clip's
// own rate is written as r=30 in main and has to match kRate.
constexpr double kSeconds = 10.0;
constexpr int kRate = 30;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns -1 if the clip doesn't open or any of the pictures is missing, which main prints as a
// failure.
double decodeFps(const std::string& path) {
    ZUDecoderVideo decoder(-1);
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    if (!decoder.open(&os)) return -1;
    const int width = decoder.GetFrameWidth(), height = decoder.GetFrameHeight();
    // Four bytes a pixel. aligned_alloc wants a size that is a multiple of the alignment: 1280 x
    // 720 x 4 = 3,686,400 is one of 16. Such memory goes back through free, not delete.
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
        static_cast<uint8_t*>(std::aligned_alloc(16, static_cast<size_t>(width) * height * 4)), &std::free);
    const int pictures = static_cast<int>(kSeconds * kRate);
    auto start = std::chrono::steady_clock::now();
    double time = 0;
    for (int i = 0; i < pictures; i++)
        if (!decoder.GetNextFrame(pixels.get(), &time, i == 0 ? 0 : -1)) return -1;
    return pictures / secondsSince(start);
}

// The recorder's clock in milliseconds, moved on by the loop and not by real time, so pictures
// stay a thirtieth of a second apart however fast they are handed over.
std::atomic<int64_t> gNow{0};
int64_t benchClock() {
    return gNow.load();
}

double recordSpeed(const std::string& path) {
    // 44100 / 30 = 1470 sound frames go with each picture, with no remainder, so sound and picture
    // don't drift apart.
    const int width = 960, height = 540, frames = 44100 / kRate;
    ZUVideoRecorder recorder;
    recorder.setClock(benchClock);
    recorder.setFormat(width, height, kRate, 44100, 1000000, 128000, true);
    std::vector<unsigned char> picture(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = static_cast<unsigned char>((i * 7) ^ (i >> 11));
    std::vector<float> sound(frames * 2);
    auto start = std::chrono::steady_clock::now();
    recorder.open(ZUString(path.c_str()));
    while (!recorder.isSessionOpen())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int pictures = static_cast<int>(kSeconds * kRate);
    // A picture is put once at most 20 are outstanding, so no more than 21 x 1470 = 30,870 sound
    // frames wait, below the 44,100 of one second.
    for (int i = 0; i < pictures; i++) {
        // Keep within the sound ring's second.
        while (i - recorder.getSeconds() * kRate > 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Picture 45 is stamped 1500 ms; picture 1 is stamped 33, as the division drops the
        // fraction.
        gNow.store(i * 1000 / kRate);
        // Each picture needs its own copy: the recorder keeps the buffer when putVideoFrame
        // returns true, and only a refused one is deleted here.
        auto* pixels = new unsigned char[picture.size()];
        std::copy(picture.begin(), picture.end(), pixels);
        if (!recorder.putVideoFrame(pixels, width, height, false)) delete[] pixels;
        // The phase counts from the start of the recording, so the tone runs on without a click
        // between pictures.
        for (int k = 0; k < frames; k++)
            sound[2 * k] = sound[2 * k + 1] = 0.3f * std::sin(2 * M_PI * 440 * (i * frames + k) / 44100.0);
        recorder.putAudioSamples(sound.data(), frames);
    }
    // Closing comes before the clock is read, so the time it takes counts towards the speed.
    recorder.close();
    return kSeconds / secondsSince(start);
}

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "dravik-bench-video-XXXXXX").string();
    // mkdtemp fills in the name inside the string itself.
    if (!mkdtemp(folder.data())) return 1;
    const std::string clip = folder + "/clip.mp4";
    const std::string duration = std::to_string(kSeconds);
    bool made = dravik::test::runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                          "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=" + duration, "-f", "lavfi", "-i",
                                          "sine=f=440:r=44100:d=" + duration, "-c:v", "libx264", "-c:a", "aac", clip});
    const double fps = made ? decodeFps(clip) : -1;
    if (fps > 0)
        std::printf("video decode 1280x720: %.0f fps\n", fps);
    else
        std::printf("video decode 1280x720: failed\n");
    const double speed = recordSpeed(folder + "/record.mp4");
    std::printf("video record 960x540: %.1f x realtime\n", speed);
    std::filesystem::remove_all(folder);
    return fps > 0 ? 0 : 1;
}
