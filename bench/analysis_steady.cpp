// The steady grid's tempo near a whole number, on generated songs whose tempo is known: songs at
// a whole number played with a little timing noise (hits up to 3 or 8 ms early or late, noise
// and swing, a tempo that wanders over 64 beats) must read the whole number; songs a few
// hundredths of a BPM off one must keep a tempo off it, within the estimate's precision
// (kKept). How far those readings lie from their tempo is printed too. Four kinds of song (a four-on-the-floor with
// held sounds, grooves of a drum kit with timing noise, drums in noise, grooves that wander), each at several tempi and
// lengths. The rule was tuned on the first set of tempi and lengths; the second was kept aside and is counted apart.
// Exits non-zero on any song read otherwise.

#include "AnalysisTestSupport.h"
#include "signal/analysis/ZUAudioDetection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dravik::test;

// A song a few hundredths off a whole number is read within this of its tempo (BPM), and not
// as the whole number.
constexpr double kKept = 0.05;
constexpr unsigned kThreads = 3;

std::vector<short> stereoOf(const std::vector<float>& mono) {
    std::vector<short> s(2 * mono.size());
    for (size_t i = 0; i < mono.size(); i++)
        s[2 * i] = s[2 * i + 1] = static_cast<short>(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767));
    return s;
}

// The groove over the whole song, every hit up to jitterMs off its place, and the beats moved
// by up to `wander` of a beat and back every 64 beats.
std::vector<short> grooveWithTiming(const Groove& groove, double bpm, double seconds, double jitterMs, double wander,
                                    uint32_t seed) {
    PatternTrackOptions o;
    o.bpm = bpm;
    o.seconds = seconds;
    o.noise = 0.01;
    o.jitterMs = jitterMs;
    o.seed = seed;
    const int bars = static_cast<int>(seconds * bpm / 240) + 2;
    o.beatsPerBar = 4.0 * bars;
    for (int b = 0; b < bars; b++)
        for (const PatternHit& h : groove.bar) {
            const double at = b * 4 + h.at;
            o.bar.push_back({at + wander * std::sin(2 * M_PI * at / 64.0), h.hit, h.level});
        }
    return stereoOf(patternTrack(o).audio);
}

float steadyTempo(const std::vector<short>& stereo) {
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
    detector->setMarkValues(55, 65);
    const int frames = static_cast<int>(stereo.size() / 2);
    const int blocks = (frames + 44099) / 44100;
    std::vector<float> detection(static_cast<size_t>(blocks) * 441 + 1, 0.0f), marks(detection);
    detector->resetAndStartProcessing(frames, 0);
    for (int b = 0; b < blocks; b++)
        detector->process(stereo.data() + 2L * 44100 * b, std::min(44100, frames - 44100 * b), 2,
                          detection.data() + 441 * b, 0);
    detector->detectAudioFeatures(detection.data(), blocks * 441, -1, marks.data());
    return detector->getAverageBPM();
}

struct Song {
    std::string name;
    double bpm;
    bool heldAside;
    std::function<std::vector<short>()> make;
};

std::vector<Song> songs() {
    const std::vector<Groove> grooves = fourBeatGrooves();
    struct Set {
        bool heldAside;
        std::vector<double> tempi, lengths;
    };
    const Set sets[] = {
        {false,
         {120, 124, 128, 100, 90, 138, 145, 120.1, 124.9, 128.12, 131.95, 137.07, 100.13, 126.06, 118.9},
         {30, 120, 240}},
        {true,
         {122, 126, 130, 135, 140, 87, 110, 95, 135.11, 135.14, 140.1, 126.88, 124.95, 129.96, 121.9},
         {45, 150, 300}},
    };
    std::vector<Song> all;
    uint32_t seed = 1;
    for (const Set& set : sets)
        for (double bpm : set.tempi)
            for (double seconds : set.lengths) {
                const Groove groove = grooves[seed % grooves.size()], plain = grooves[0];
                const uint32_t s = seed++;
                char name[96];
                auto add = [&](const char* kind, std::function<std::vector<short>()> make) {
                    std::snprintf(name, sizeof name, "%s at %.2f, %.0f s", kind, bpm, seconds);
                    all.push_back({name, bpm, set.heldAside, std::move(make)});
                };
                add("four-on-the-floor song", [=] { return fourOnTheFloorSong(bpm, seconds); });
                add((std::string(groove.name) + ", hits 3 ms off").c_str(),
                    [=] { return grooveWithTiming(groove, bpm, seconds, 3, 0, s); });
                add("four-on-the-floor, hits 8 ms off",
                    [=] { return grooveWithTiming(plain, bpm, seconds, 8, 0, s + 50); });
                add("drums in noise", [=] {
                    BeatTrackOptions o;
                    o.bpm = bpm;
                    o.seconds = seconds;
                    o.drums = true;
                    o.noise = 0.05;
                    o.swing = 0.1;
                    o.seed = s;
                    return stereoOf(beatTrack(o).audio);
                });
                // Over fewer than a few of its 64-beat waves a wandering song has no one tempo.
                if (seconds >= 120)
                    add((std::string(groove.name) + ", wandering").c_str(),
                        [=] { return grooveWithTiming(groove, bpm, seconds, 2, 0.03, s + 90); });
            }
    return all;
}

}  // namespace

int main() {
    const std::vector<Song> all = songs();
    std::vector<float> readings(all.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (size_t i = next++; i < all.size(); i = next++)
                readings[i] = steadyTempo(all[i].make());
        });
    for (std::thread& t : threads)
        t.join();
    // Counts per set: whole-number songs and their right readings, then the others.
    int whole[2] = {}, wholeRight[2] = {}, off[2] = {}, offRight[2] = {};
    double farthest = 0;
    for (size_t i = 0; i < all.size(); i++) {
        const Song& s = all[i];
        const int set = s.heldAside ? 1 : 0;
        const bool isWhole = s.bpm == std::round(s.bpm);
        const double error = std::fabs(readings[i] - s.bpm);
        const bool right = isWhole ? readings[i] == s.bpm : readings[i] != std::round(s.bpm) && error <= kKept;
        (isWhole ? whole : off)[set]++;
        (isWhole ? wholeRight : offRight)[set] += right;
        if (!isWhole) farthest = std::max(farthest, error);
        if (!right || (!isWhole && error > 0.02))
            std::printf("steady grid: %s read %.3f\n", s.name.c_str(), readings[i]);
    }
    std::printf("tempo: steady grid, whole-number songs read whole: %d/%d, held aside %d/%d\n", wholeRight[0], whole[0],
                wholeRight[1], whole[1]);
    std::printf("tempo: steady grid, songs off a whole number kept off it: %d/%d, held aside %d/%d\n", offRight[0],
                off[0], offRight[1], off[1]);
    std::printf("tempo: steady grid, farthest reading of a song off a whole number: %.3f BPM\n", farthest);
    const bool missed =
        wholeRight[0] < whole[0] || wholeRight[1] < whole[1] || offRight[0] < off[0] || offRight[1] < off[1];
    return missed ? 1 : 0;
}
