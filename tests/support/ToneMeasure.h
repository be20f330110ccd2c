#pragma once
// Measures a pure tone in interleaved samples, independently of how it was made: its frequency
// from its zero crossings, the sine that fits it best and how far it strays from it, and its phase
// followed block by block.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace dravik::test {

// A tone's frequency from its rising zero crossings, each placed between its two samples by
// linear interpolation: the periods from the first crossing to the last over the time between.
inline double toneFrequency(const float* samples, long frames, int stride, double rate) {
    double first = -1.0, last = -1.0;
    long periods = -1;
    for (long i = 1; i < frames; i++) {
        const double a = samples[(i - 1) * stride], b = samples[i * stride];
        if (a < 0.0 && b >= 0.0) {
            last = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0) first = last;
            periods++;
        }
    }
    return periods > 0 ? static_cast<double>(periods) * rate / (last - first) : 0.0;
}

// The sine of frequency hz that fits samples best (least squares over its amplitude and phase):
// amplitude * sin(2 pi hz n / rate + phase), n counted from `first` (where these samples start in
// a longer stretch, so that the phases of its parts compare), and the largest distance of a sample
// from it: a frame dropped or doubled shows as a jump, a wrong pitch as a drift.
struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;
    double largestMiss = 0.0;
};

inline SineFit fitSine(const float* samples, long frames, int stride, double rate, double hz, long first = 0) {
    // The sine and cosine of each frame by turning a unit vector frame by frame, set anew from the
    // library's every 1024 frames: long tones cost no trigonometry per frame.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double turnCos = std::cos(w), turnSin = std::sin(w);
    auto forEachFrame = [&](auto&& visit) {
        double sn = 0.0, cs = 1.0;
        for (long i = 0; i < frames; i++) {
            if (i % 1024 == 0) {
                const double turns = std::fmod(hz / rate * static_cast<double>(first + i), 1.0);
                sn = std::sin(2.0 * std::numbers::pi * turns), cs = std::cos(2.0 * std::numbers::pi * turns);
            }
            visit(i, sn, cs);
            const double next = sn * turnCos + cs * turnSin;
            cs = cs * turnCos - sn * turnSin;
            sn = next;
        }
    };
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    forEachFrame([&](long i, double sn, double cs) {
        const double x = samples[i * stride];
        ss += sn * sn, sc += sn * cs, cc += cs * cs, xs += x * sn, xc += x * cs;
    });
    const double det = ss * cc - sc * sc;
    if (det <= 0.0) return {};
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    SineFit fit{std::hypot(a, b), std::atan2(b, a), 0.0};
    forEachFrame([&](long i, double sn, double cs) {
        fit.largestMiss = std::max(fit.largestMiss, std::fabs(samples[i * stride] - a * sn - b * cs));
    });
    return fit;
}

inline double largestMisfit(const float* samples, long frames, int stride, double rate, double hz) {
    return fitSine(samples, frames, stride, rate, hz).largestMiss;
}

// A tone followed block by block, each block fitted at hz (fitSine): its amplitude, how far it
// strays from its fit, and its timing in milliseconds against a tone of hz that was in step with
// the first block (its phase unwrapped: positive where the tone comes later, as when the latency
// of what plays it grew).
struct ToneBlocks {
    std::vector<double> amplitude;
    std::vector<double> largestMiss;
    std::vector<double> lateMs;
};

inline ToneBlocks followTone(const float* samples, long frames, int stride, double rate, double hz, int blockFrames) {
    ToneBlocks blocks;
    double unwrapped = 0.0, last = 0.0;
    for (long b = 0; b + blockFrames <= frames; b += blockFrames) {
        const SineFit fit = fitSine(samples + b * stride, blockFrames, stride, rate, hz, b);
        if (!blocks.lateMs.empty()) unwrapped += std::remainder(fit.phase - last, 2.0 * std::numbers::pi);
        last = fit.phase;
        blocks.amplitude.push_back(fit.amplitude);
        blocks.largestMiss.push_back(fit.largestMiss);
        blocks.lateMs.push_back(-unwrapped / (2.0 * std::numbers::pi * hz) * 1000.0);
    }
    return blocks;
}

// Follows a tone's phase window by window as its samples come in and keeps the largest jump:
// the change of the phase's step from one window to the next. A frame dropped or doubled moves
// the phase by a whole frame's turn (2 pi hz / rate) at once; a pitch that drifts slowly hardly
// changes the step. Windows are whole periods of the tone (at most kMostWindow frames); nothing
// is allocated while it follows, so it may follow inside an audio callback.
class PhaseJumps {
public:
    static constexpr int kMostWindow = 4096;

    // Jumps count from the frame `from` on (past a start-up), and only in windows where the tone
    // is there (a window of silence counts as the largest jump).
    PhaseJumps(double rate, double hz, int periodsPerWindow, long from) : from_(from) {
        window_ = std::min(kMostWindow, static_cast<int>(std::lround(periodsPerWindow * rate / hz)));
        turn_ = 2.0 * std::numbers::pi * hz / rate;
        for (int i = 0; i < window_; i++) {
            cos_[i] = std::cos(turn_ * i);
            sin_[i] = std::sin(turn_ * i);
        }
    }

    void feed(const float* samples, long frames, int stride) {
        for (long i = 0; i < frames; i++, frame_++) {
            const double x = samples[i * stride];
            inPhase_ += x * sin_[inWindow_];
            quadrature_ += x * cos_[inWindow_];
            energy_ += x * x;
            if (++inWindow_ == window_) closeWindow();
        }
    }

    // The largest jump in radians; a whole frame's turn is turn().
    double largest() const { return largest_; }
    double turn() const { return turn_; }
    long windows() const { return counted_; }

private:
    void closeWindow() {
        const long start = frame_ + 1 - window_;
        // The phase of x = a sin(turn n + theta) at the window's start, less the reference's.
        const double phase =
            std::atan2(quadrature_, inPhase_) - std::fmod(turn_ * static_cast<double>(start), 2.0 * std::numbers::pi);
        const bool heard = energy_ > 1e-6 * window_;
        if (start >= from_) {
            if (!heard) {
                largest_ = std::numbers::pi;
            } else if (havePhase_) {
                const double step = wrap(phase - lastPhase_);
                if (haveStep_) largest_ = std::max(largest_, std::fabs(wrap(step - lastStep_)));
                lastStep_ = step;
                haveStep_ = true;
            }
            counted_++;
        }
        lastPhase_ = phase;
        havePhase_ = heard && start >= from_;
        if (!havePhase_) haveStep_ = false;
        inWindow_ = 0;
        inPhase_ = quadrature_ = energy_ = 0.0;
    }
    static double wrap(double a) { return std::remainder(a, 2.0 * std::numbers::pi); }

    long from_;
    int window_ = 0;
    double turn_ = 0.0;
    std::array<double, kMostWindow> cos_{}, sin_{};
    long frame_ = 0;
    int inWindow_ = 0;
    double inPhase_ = 0.0, quadrature_ = 0.0, energy_ = 0.0;
    bool havePhase_ = false, haveStep_ = false;
    double lastPhase_ = 0.0, lastStep_ = 0.0, largest_ = 0.0;
    long counted_ = 0;
};

}  // namespace dravik::test
