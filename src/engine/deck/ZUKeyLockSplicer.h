#pragma once
// The deck's key lock and key shift: plays the track at one reading rate (the pitch)
// while following the deck's position (the tempo). The read head moves at the reading
// rate; every 3528 frames it jumps back near the position, to the place whose 400 frames
// best continue what it was playing, and crossfades into it over 400 frames. The search
// spans more than a 40 Hz period, so bass notes splice in phase: first on a 4-fold
// decimated copy, then at full rate around the best coarse matches, to a fraction of a
// frame. Each jump is measured from the deck's position, so nothing builds up: the tempo
// is exact and what plays never strays further than a search range and a jump.
//
// Audio thread only: no allocation, no lock. Frames outside the track or in missing
// blocks read as silence.

#include <atomic>

struct ZUAudioBlock;

class ZUKeyLockSplicer {
public:
    static constexpr int kGrainLength = 3528;
    static constexpr int kCrossfadeLength = 400;
    // Either side of the jump the tempo asks for: wider than half a 40 Hz period (551 frames).
    static constexpr int kSearchRange = 576;
    static constexpr int kDecimation = 4;

    // The decoded track: a deck's block table (one spare null entry past the last block)
    // and its length in frames.
    struct Track {
        const std::atomic<ZUAudioBlock*>* blocks;
        int length;
    };

    // Reads from position on, with no jump pending.
    void reset(double position);

    // One output frame in 16-bit units. position: the deck's position after this frame's
    // advance by speed (a position that moved otherwise, by a seek or a loop, moves the read
    // head with it); rate: how fast the read head moves through the track (1 keeps the
    // track's pitch).
    void frame(const Track& track, double position, double speed, double rate, float& left, float& right);

    double readHead() const { return readHead_; }
    int grainPhase() const { return grainPhase_; }

    // Stereo sum of x[a + k] * x[b + k] over n frames, in 16-bit units (exact).
    static long long dot(const Track& track, int a, int b, int n);

private:
    static constexpr int kWindowSamples = kCrossfadeLength / kDecimation;
    static constexpr int kCoarseLags = 2 * kSearchRange / kDecimation + 1;
    static constexpr int kRegionSamples = kCoarseLags + kWindowSamples;
    // Coarse peaks searched again at full rate.
    static constexpr int kRefinedPeaks = 3;
    // Full-rate offsets tried either side of a coarse peak.
    static constexpr int kFineReach = kDecimation - 1;

    void planSplice(const Track& track, double position, double speed, double step);
    double chooseOffset(const Track& track, int windowStart, int nominal);
    int coarsePeaks(const Track& track, int windowStart, int nominal, int* peaks);
    bool decimateBoth(const Track& track, int windowStart, int regionStart);
    double refine(const Track& track, int windowStart, int nominal, int coarse, double& score);
    static void decimate(const Track& track, int start, int samples, int* out);
    static void read(const Track& track, double at, float& left, float& right);

    double readHead_ = 0.0;
    double lastPosition_ = 0.0;
    int grainPhase_ = 0;
    double spliceOffset_ = 0.0;  // the jump at the end of this grain

    // The coarse search's decimated stereo copies: interleaved sums of kDecimation frames,
    // then scaled together to at most kCoarseMax, so a window's products sum in an int.
    static constexpr int kCoarseMax = 2047;
    int windowSums_[2 * kWindowSamples] = {};
    int regionSums_[2 * kRegionSamples] = {};
    short window_[2 * kWindowSamples] = {};
    short region_[2 * kRegionSamples] = {};
    double coarse_[kCoarseLags] = {};  // normalised correlation per coarse offset
    static_assert(2 * kWindowSamples * kCoarseMax * kCoarseMax < 2147483647);
};
