// The deck: render speed at 1.0 and 1.06 (512-frame blocks, cubic interpolation, one
// core), with key lock at 1.06 (beside SoundTouch's tempo change of the same track, for
// comparison) and while scratching, the time from a load request of a 5-minute MP3 to its
// first playable block, and the speed of decoding the whole track into memory.

#include "BenchTool.h"
#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"

#include <SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::run;
using bench::secondsSince;
constexpr int kSeconds = 300;
constexpr int kBlock = 512;

template <typename Condition>
bool waitUntil(Condition condition) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

double renderSpeed(CSoundSource& deck, int pitch) {
    deck.SetPitch(pitch);
    deck.SetPositionAsync(0);
    deck.PlayPause(1);
    std::vector<float> out(2 * kBlock);
    for (int warm = 0; warm < 2000; warm++)  // the clock and caches settle
        deck.GetSamples(out.data(), kBlock);
    deck.SetPositionAsync(0);
    deck.GetSamples(out.data(), kBlock);  // takes the jump to the start
    const int length = deck.GetLength();
    long long frames = 0;
    const auto start = Clock::now();
    while (deck.GetCurrentPos() < length - 2 * kBlock) {
        deck.GetSamples(out.data(), kBlock);
        frames += kBlock;
    }
    const double elapsed = secondsSince(start);
    deck.PlayPause(0);
    return frames / 44100.0 / elapsed;
}

// SoundTouch changing the tempo of the deck's decoded track to 1.06, 512 frames in at a
// time, taking out whatever is ready; realtime counts the output as for the deck.
double soundTouchSpeed(CSoundSource& deck) {
    const int length = deck.GetLength();
    std::vector<float> track(2 * static_cast<size_t>(length));
    deck.GetAudioData(track.data(), 0, length);
    soundtouch::SoundTouch stretch;
    stretch.setSampleRate(44100);
    stretch.setChannels(2);
    stretch.setTempo(1.06);
    std::vector<float> out(2 * 8192);
    long long frames = 0;
    const auto start = Clock::now();
    for (int f = 0; f + kBlock <= length; f += kBlock) {
        stretch.putSamples(track.data() + 2 * static_cast<size_t>(f), kBlock);
        while (const unsigned got = stretch.receiveSamples(out.data(), 8192))
            frames += got;
    }
    const double elapsed = secondsSince(start);
    return frames / 44100.0 / elapsed;
}

// A mouse scratch swinging back and forth around the middle of the track.
double scratchSpeed(CSoundSource& deck) {
    deck.SetPositionAsync(deck.GetLength() / 2.0);
    std::vector<float> out(2 * kBlock);
    deck.GetSamples(out.data(), kBlock);
    deck.ScratchMouseBegin(0, 0);
    const int blocks = 60 * 44100 / kBlock;
    const auto start = Clock::now();
    for (int i = 0; i < blocks; i++) {
        if (i % 4 == 0) deck.ScratchMouseMove(static_cast<int>(std::lround(300 * std::sin(i * 0.02))));
        deck.GetSamples(out.data(), kBlock);
    }
    const double elapsed = secondsSince(start);
    deck.ScratchMouseEnd();
    return blocks * static_cast<double>(kBlock) / 44100.0 / elapsed;
}

}  // namespace

int main() {
    char folder[] = "/tmp/dravik-bench-deck-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string mp3 = std::string(folder) + "/five-minutes.mp3";
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.4*sin(2*PI*550*t):s=44100:d=" +
                  std::to_string(kSeconds),
              "-c:a", "libmp3lame", "-b:a", "192k", mp3})) {
        std::fprintf(stderr, "cannot make the test track with the ffmpeg tool\n");
        return 1;
    }
    // The deck logs every load; the figures are what matters here.
    FILE* quiet = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(quiet);

    int status = 0;
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(mp3.c_str());
    // Each load on a deck of its own: a deck that just finished loading would first wait
    // for its running tempo analysis before it closes the track.
    std::vector<double> playable, decode;
    ZUDatabase library;
    for (int round = 0; round < 5 && status == 0; round++) {
        CSoundSource deck(0, ZUString(folder), &library);
        // A deck waits for requests long before the first one: let its thread reach its sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        if (deck.OpenFileName(&os, nullptr) != 1 || !waitUntil([&] { return deck.GetLength() > 0; })) {
            status = 1;
            break;
        }
        playable.push_back(secondsSince(start) * 1000.0);
        if (!waitUntil([&] { return deck.GetLoadingProgressPercent() == 100; })) status = 1;
        decode.push_back(kSeconds / secondsSince(start));
        if (round == 0 && status == 0) {
            // One core for the render: the deck's own analysis of the track runs first.
            if (!waitUntil([&] { return deck.isAnalysisDone(); })) status = 1;
            std::printf("deck render speed 1.0: %.0f x realtime\n", renderSpeed(deck, 0));
            std::printf("deck render speed 1.06: %.0f x realtime\n", renderSpeed(deck, 600));
            deck.SetMasterTempo(1);
            std::printf("deck render key lock 1.06: %.0f x realtime\n", renderSpeed(deck, 600));
            std::printf("soundtouch tempo 1.06: %.0f x realtime\n", soundTouchSpeed(deck));
            deck.SetMasterTempo(0);
            deck.SetPitch(0);
            std::printf("deck render scratching: %.0f x realtime\n", scratchSpeed(deck));
        }
    }
    if (status == 0) {
        std::sort(playable.begin(), playable.end());
        std::sort(decode.begin(), decode.end());
        std::printf("deck load to playable: %.1f ms\n", playable[playable.size() / 2]);
        std::printf("deck full decode: %.0f x realtime\n", decode[decode.size() / 2]);
    }
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    return status;
}
