// Encoding speed of the live broadcast (Ogg Vorbis, 128 kbit/s) and of MP3 recording at
// 320 kbit/s, as multiples of real time on a stereo 44100 Hz music-like signal.

#include "media/codecs/ZUEncoderDelegate.h"
#include "media/codecs/ZUEncoderLame.h"
#include "media/codecs/ZUEncoderVorbis.h"

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
// Must divide the signal's frame count, since the encode loops pass whole blocks: 60 s are
// 2,646,000 frames, exactly 240 blocks.
constexpr int kBlock = 11025;  // a quarter second, as the broadcast thread hands it over

// Builds interleaved stereo, two floats a frame. The noise starts from a fixed seed, so every run
// encodes the same audio.
std::vector<float> signal() {
    std::vector<float> out(static_cast<size_t>(kRate) * kSeconds * 2);
    unsigned noise = 12345;
    for (size_t i = 0; i < out.size() / 2; ++i) {
        double t = double(i) / kRate;
        // Unsigned overflow wraps by definition, and the generator relies on it.
        noise = noise * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which the division and subtraction bring to -1 up to just
        // under 1. With the amplitudes 0.3, 0.2, 0.1 and 0.05 the sum stays within 0.65, so
        // nothing clips.
        double v = 0.3 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 440.5 * t) +
                   0.1 * std::sin(2 * M_PI * 3520 * t) + 0.05 * (double(noise >> 8) / 8388608.0 - 1.0);
        out[2 * i] = static_cast<float>(v);
        out[2 * i + 1] = static_cast<float>(v * 0.8);
    }
    return out;
}

// Drops the encoded data after adding up its length, so that no disk or network time enters the
// Vorbis figure.
struct CountingDelegate : ZUEncoderDelegate {
    long long bytes = 0;
    void write(unsigned char*, unsigned char*, int headerLength, int bodyLength) override {
        bytes += headerLength + bodyLength;
    }
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void vorbis(const std::vector<float>& audio) {
    CountingDelegate sink;
    ZUEncoderVorbis encoder(&sink);
    // Encoder set-up and the final flush are both inside the timed part.
    auto start = std::chrono::steady_clock::now();
    if (encoder.initEncoder(128000, kRate) != 0) {
        std::printf("vorbis broadcast encode: failed\n");
        return;
    }
    int frames = static_cast<int>(audio.size() / 2);
    // Counts in frames, hence the factor 2 when indexing the interleaved samples.
    for (int done = 0; done < frames; done += kBlock)
        encoder.encodeBuffer(audio.data() + 2 * done, kBlock);
    encoder.flush();
    double elapsed = seconds(std::chrono::steady_clock::now() - start);
    // Audio length over encoding time: 60 s encoded in 0.5 s prints 120.0.
    std::printf("vorbis broadcast encode: %.1f x realtime\n", kSeconds / elapsed);
}

void mp3(const std::vector<float>& audio) {
    ZUEncoderLame encoder(101);
    if (!encoder.isOk()) {
        std::printf("mp3 encode 320k: unavailable (no MP3 encoder library)\n");
        return;
    }
    // Converted before the clock starts. The signal's peak of 0.65 becomes at most 19500, well
    // inside a short.
    std::vector<short> pcm(audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        pcm[i] = static_cast<short>(audio[i] * 30000.0f);
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/dravik-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    std::string path = std::string(folder) + "/bench.mp3";
    encoder.setBitrate(320);
    ZUCodecBase::OpenStruct os;
    os.path = path.c_str();
    os.forWriting = true;
    os.format = TDSPAudioFormat{kRate, 2, 16, 16, 0, 0};
    // Unlike the Vorbis run this one goes through a file, and opening and closing it count in the
    // time.
    auto start = std::chrono::steady_clock::now();
    if (encoder.open(&os)) {
        // The count passed to putSamples is in frames although the pointer is to bytes; the offset
        // is taken in shorts, before the cast.
        int frames = static_cast<int>(pcm.size() / 2);
        for (int done = 0; done < frames; done += kBlock)
            encoder.putSamples(reinterpret_cast<const char*>(pcm.data() + 2 * done), kBlock);
        encoder.close();
        double elapsed = seconds(std::chrono::steady_clock::now() - start);
        std::printf("mp3 encode 320k: %.1f x realtime\n", kSeconds / elapsed);
    }
    // Reached also when open failed. The file goes first, as rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}
}  // namespace

int main() {
    std::vector<float> audio = signal();
    vorbis(audio);
    mp3(audio);
    return 0;
}
