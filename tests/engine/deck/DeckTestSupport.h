#pragma once
// Shared by the deck tests: test tracks made with the ffmpeg tool from a known signal,
// bounded waits, and a look inside the deck.

#include "AudioTool.h"
#include "TempDir.h"
#include "base/common/ZUThread.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUAudioBlockPool.h"
#include "media/codecs/ZUMasterCodec.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CSoundSourceTestAccess {
public:
    // Keeps the streaming thread's passes from doing anything until released.
    static void holdStreaming(CSoundSource& deck) {
        int idle = 0;
        while (!deck.streamingPassRunning_.compare_exchange_weak(idle, 1)) {
            idle = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static void releaseStreaming(CSoundSource& deck) {
        deck.streamingPassRunning_.store(0);
        deck.streamingThread_->wakeUpNow();
    }
    static const ZUAudioBlock* block(CSoundSource& deck, int n) { return deck.blocks_[n].load(); }
    static int blockCount(CSoundSource& deck) { return deck.blockCount_.load(); }
    // Streaming thread held only.
    static void dropBlock(CSoundSource& deck, int n) { deck.ClearBlock(n, 1); }
    static double position(CSoundSource& deck) { return deck.position_.load(); }
    static void setPosition(CSoundSource& deck, double p) { deck.position_.store(p); }
    static double currentSpeed(CSoundSource& deck) { return deck.tempo_.speed(); }
    static int fadeCounter(CSoundSource& deck) { return deck.fadeCounter_.load(); }
    static bool opened(CSoundSource& deck) { return deck.opened_.load() != 0; }
    static ZUMasterCodec& decoder(CSoundSource& deck) { return *deck.decoder_; }
    static int cue(CSoundSource& deck, int i) { return deck.cues_.stored(i); }
    static void setCue(CSoundSource& deck, int i, int v) { deck.cues_.pos_[i].store(v); }
    static void setBeat(CSoundSource& deck, float phase, int length) {
        CSoundSource::NearestBeats beats = deck.nearestBeats_.load();
        beats.phase = phase;
        beats.length = length;
        deck.nearestBeats_.store(beats);
    }
    static void syncNow(CSoundSource& deck, CSoundSource* other) {
        deck.tempo_.syncRequest_.store(other);
        deck.tempo_.alignToRequest(true);
    }
    static void requestSync(CSoundSource& deck, CSoundSource* other) { deck.tempo_.syncRequest_.store(other); }
    // Holds the deck's commands' applier flag as a setter's thread does while it applies; what is
    // queued meanwhile is applied on release.
    static void holdApplier(CSoundSource& deck) { deck.holdApplier(); }
    static void releaseApplier(CSoundSource& deck) { deck.releaseApplier(); }
    static int loopRepeatCount(CSoundSource& deck) { return deck.loops_.repeatCount(); }
    static double targetSpeed(CSoundSource& deck) { return deck.tempo_.target(); }
    static int grainPhase(CSoundSource& deck) { return deck.splicer_.grainPhase(); }
    static double readHead(CSoundSource& deck) { return deck.splicer_.readHead(); }
    static float* displayBuffer(CSoundSource& deck, int which) { return deck.displayBuffer(which); }
    // Only while no other thread applies scratch commands.
    static int bendDownHoldTicks(CSoundSource& deck) { return deck.scratch_.s_.bendDownHoldTicks; }
    // Posts an event code as the deck's own threads do.
    static void postEvent(CSoundSource& deck, int code) { deck.postEvent(code); }
    static bool serviceProgress(CSoundSource& deck, float fraction) { return deck.onServiceProgress(fraction); }
};

namespace decktest {

using Access = CSoundSourceTestAccess;
constexpr int kRate = 44100;

// The known signal: 440 Hz on the left, 1234 Hz on the right, both well below full scale.
inline std::vector<short> signal(int frames, double leftAmp = 20000, double rightAmp = 15000) {
    std::vector<short> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        s[2 * i] = static_cast<short>(std::lround(leftAmp * std::sin(2 * M_PI * 440 * i / kRate)));
        s[2 * i + 1] = static_cast<short>(std::lround(rightAmp * std::sin(2 * M_PI * 1234 * i / kRate + 0.3)));
    }
    return s;
}

// Encodes samples into `file` with the ffmpeg tool; codec arguments pick the format.
inline bool encode(const std::vector<short>& samples, const std::string& file, const std::string& scratch,
                   const std::vector<std::string>& codec) {
    const std::string raw = scratch + "/signal.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v",  "error", "-y", "-f", "s16le",
                                     "-ar",    "44100",    "-ac", "2",     "-i", raw};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file);
    return dravik::test::runProgram(args);
}

inline const std::vector<std::string> kWav = {"-c:a", "pcm_s16le"};
inline const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "192k"};

// Polls until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline ZUCodecBase::OpenStruct request(const std::string& path, bool play = false) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    os.playAfterLoading = play;
    return os;
}

// Loads a file and waits until every block is in memory, the deck's analysis has ended and
// its beat marks are final; the jump to the mix-in point that the analysis asks for is
// dropped, so that a test places the deck itself. False on failure or timeout.
inline bool loadFully(CSoundSource& deck, const std::string& path) {
    const ZUCodecBase::OpenStruct os = request(path);
    if (!waitFor([&] { return deck.OpenFileName(&os, nullptr) == 1; })) return false;
    // Loading and analysis take long under ThreadSanitizer on a busy machine (over a minute
    // seen): the limits only catch a hang.
    constexpr int kLoadLimitMs = 240000;
    if (!waitFor([&] { return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100; }, kLoadLimitMs))
        return false;
    if (!waitFor([&] { return deck.isAnalysisDone() && deck.isBeatGridReady(); }, kLoadLimitMs)) return false;
    deck.SetPositionAsync(-1.0);
    return true;
}

// A click track: a 5 ms 1 kHz burst on every beat, silence between.
inline std::vector<short> clickTrack(double bpm, int seconds) {
    const int frames = seconds * kRate;
    std::vector<short> s(2 * static_cast<size_t>(frames), 0);
    const double beat = 60.0 * kRate / bpm;
    for (double at = 0; at < frames; at += beat) {
        const int start = static_cast<int>(std::lround(at));
        for (int i = 0; i < 220 && start + i < frames; i++) {
            const short v = static_cast<short>(std::lround(24000 * std::sin(2 * M_PI * 1000 * i / kRate)));
            s[2 * (start + i)] = s[2 * (start + i) + 1] = v;
        }
    }
    return s;
}

inline float scaled(short s) {
    return s * CSoundSource::kSampleScale;
}

}  // namespace decktest
