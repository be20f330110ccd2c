#pragma once
// The device's input on its way to the engine. The capture side puts in what it converted to the
// engine's rate, in whatever pieces and at whatever times the device delivers them; the engine
// takes exactly its block's frames before it renders each block. Input starts once the FIFO
// holds its target fill beside the first block: that fill is the latency the input pays. The
// target is one output period, or the most the capture delivered between two blocks lately when
// that is more (a capture that brings two periods at once, a sound server's pieces); a capture
// on a clock of its own, read as it brings input, counts the most one read brought, and gets a
// margin for its drift. The fill starts at the target exactly, older input beyond it dropped. What the capture
// delivered is remembered for a few seconds only, so a late cycle raises the target for a while, not for good:
// a capture on a clock of its own that started above the target comes down to it once the target does.
//
// A capture on a clock of its own (another card, a sound server) is kept in step by the input
// converter's ratio: a loop (proportional and integral, over the fill and the capture's place
// between its pieces, smoothed twice) runs at every block and turns the fill's distance from where
// it stood as the input started into a correction that the capture side applies before each piece,
// so the fill stays there and no frame is dropped or repeated. The fill is taken at one moment of
// the output's cycle (where the output's clock places it), with what the capture has captured by
// then beyond what it delivered (ZUDeviceClock): positions that move a period at a time never
// swing it. Beyond the correction's range the FIFO keeps the fill by dropping or repeating one
// wave of the input between two zero crossings at a time, and says so. A capture held off the
// processor, which leaves the engine short of its block, has a wave repeated, and dropped again
// once its input is in. A device that stopped for a moment (an output card that paused: the input
// waits that much longer; a capture that did) moves the fill at once: whole waves are dropped or
// repeated to take it back, the ratio as it was, so the latency comes back to where it started.
//
// Counted, each burst once: stalls (the engine found less than its block: the FIFO starts over
// at its target fill) and overruns (the capture found no room here, or lost input in its own
// buffer). Input missing for over a second is a lasting loss.
//
// Threads: configure() on the main thread before the I/O starts (it allocates). One producer
// (the capture side: put, wantsInput, heldBack, captureOverran, correction) and one consumer
// (the engine: take), which may be one thread; neither allocates, locks or waits. Values one side
// writes and the other reads are single atomics: the correction, the target and the state bits
// (consumer), the overrun and held-back flags and the count put (producer). The counts and
// state() from any thread.

#include "base/common/ZUSpscRingBuffer.h"

#include <atomic>
#include <memory>

class ZUInputFifo {
public:
    // What state() reports, as bits of one value.
    enum State : unsigned {
        kInputLost = 1u,       // no input for more than a second
        kBeyondRange = 2u,     // the capture's clock is off by more than the ratio follows
        kEverBeyondRange = 4u  // it was, at some time since configure
    };

    // periodFrames: the output's period at the engine rate (the smallest target); capturePeriod:
    // the capture's, 0 when unknown; largestPeriod: the largest either may take at the engine
    // rate, which sizes the ring. followsClock: the capture runs on a clock of its own.
    void configure(int channels, int periodFrames, int capturePeriod, int largestPeriod, bool followsClock);
    bool configured() const { return ring_ != nullptr; }
    int channels() const { return channels_; }

    // Producer: puts all count frames in, or none when there is no room (an overrun).
    void put(const float* frames, int count);
    // Producer: false once the FIFO holds enough that a capture that always has input (one
    // without a clock) should wait for the engine; a capture that stops reading for that calls
    // heldBack(). Well above the fill a capture on a clock holds.
    bool wantsInput() const;
    void heldBack() { heldBack_.store(true, std::memory_order_relaxed); }
    // Producer: the capture lost input in its own buffer: the input starts over at its fill.
    void captureOverran();
    // Producer: a capture on a clock of its own brought this many frames (at the engine rate) in
    // one read; the most it brings at once sets the target.
    void capturedPiece(int frames) {
        if (frames > largestPiece_.load(std::memory_order_relaxed))
            largestPiece_.store(frames, std::memory_order_relaxed);
    }
    // Producer: the input converter's ratio correction (ZUDeviceRateConverter::setCorrection).
    double correction() const { return correction_.load(std::memory_order_relaxed); }

    // Producer's count of frames ever put. Any thread.
    long long framesPut() const { return put_.load(std::memory_order_acquire); }
    // Consumer, before take: what the capture had captured beyond what it delivered, at the
    // output's moment of this cycle, at the engine rate (negative: it delivered a piece after that
    // moment), and framesPut() as the capture's place was taken; known: false while the capture's
    // or the output's clock has no place yet, when the loop keeps its correction as it is. The
    // fill the loop steers by is what was put by then, less what the engine took, plus the lead:
    // whole pieces arriving in a pattern that beats with the output's blocks, or between the two
    // readings, do not move the pitch.
    void setCaptureLead(double frames, bool known, long long putThen) {
        lead_ = frames;
        leadKnown_ = known;
        putThen_ = putThen;
    }
    // Consumer, before take: the place the fill is taken at moved by `frames` at once, as a
    // device's clock found the device stopped for a moment (an output that paused holds the input
    // back: more; a capture that paused brought less): the FIFO takes the step back by dropping or
    // repeating whole waves, so the latency comes back to where it was, the ratio as it is (a step
    // beyond the largest target starts it over at its fill).
    void placeStepped(double frames);
    // Consumer: the output device ran dry. The time it lost is input the engine will never take
    // at the old latency: a capture on a clock of its own starts over at its fill (the newest
    // input kept), as after an overrun, rather than the loop chasing the jump at full correction.
    void outputRanDry() { outputDry_ = true; }
    // Consumer: exactly count frames into out, input once the target fill is there, silence
    // before it and after a stall until it is there again.
    void take(float* out, int count);

    // Stalls and overruns since configure (each burst once). Any thread.
    long stalls() const { return stalls_.load(std::memory_order_relaxed); }
    long overruns() const { return overruns_.load(std::memory_order_relaxed); }
    // Frames dropped and repeated beyond the ratio's range, at the engine rate. Any thread.
    long long slippedFrames() const { return slipped_.load(std::memory_order_relaxed); }
    unsigned state() const { return state_.load(std::memory_order_relaxed); }
    // The fill the FIFO starts at, in frames. Any thread.
    int targetFrames() const { return target_.load(std::memory_order_relaxed); }
    // Starts since configure (the first, and each after a stall, an overrun or a dry output), the
    // fill the last one was at, and the least it starts at (a capture that keeps its pace): a
    // start above that paid for a capture that once brought more at once. Any thread.
    long starts() const { return starts_.load(std::memory_order_relaxed); }
    int startedAt() const { return startedAt_.load(std::memory_order_relaxed); }
    int leastTarget() const { return leastTarget_; }
    // The most the ratio follows: a clock off by more than this is beyond its range.
    static double largestCorrection();

private:
    int framesHeld() const;
    bool consume(float* out, int frames);
    double placedFill() const { return static_cast<double>(putThen_ - taken_) + lead_; }
    void learnDelivery(bool overrun, int count);
    void startOver();
    void follow(int count);
    bool slip(float* out, int count, int held);
    void noteLoss(int count, bool missing);
    void setState(unsigned bit, bool on);

    std::unique_ptr<ZUSpscRingBuffer> ring_;
    std::unique_ptr<float[]> slipBuffer_;  // the consumer's: a block and the most a slip takes
    int channels_ = 0;
    int frameBytes_ = 0;
    int period_ = 0;
    int margin_ = 0;
    int leastTarget_ = 0;
    int largestTarget_ = 0;
    bool followsClock_ = false;

    // Producer's.
    std::atomic<long long> put_{0};     // frames ever put
    std::atomic<int> largestPiece_{0};  // the most a read brought since the consumer last looked
    std::atomic<bool> overrun_{false};
    std::atomic<bool> heldBack_{false};
    bool inOverrun_ = false;  // the producer's: inside a burst of overruns

    // Consumer's.
    std::atomic<int> target_{0};
    std::atomic<double> correction_{0.0};
    std::atomic<long> stalls_{0};
    std::atomic<long> overruns_{0};  // both sides add, each its own bursts
    std::atomic<long long> slipped_{0};
    std::atomic<long> starts_{0};
    std::atomic<int> startedAt_{0};
    std::atomic<unsigned> state_{0};
    long long putSeen_ = 0;
    long long taken_ = 0;    // frames ever taken from the ring, played or slipped
    long long putThen_ = 0;  // framesPut() as the capture's place was taken
    double lead_ = 0.0;
    bool leadKnown_ = false;
    bool outputDry_ = false;
    bool running_ = false;
    bool ranOnce_ = false;
    bool smoothed_ = false;
    // The fill smoothed once and twice, quickly and steadily (the loop's two gears).
    struct Smoothed {
        double once = 0.0, twice = 0.0;
        void step(double fill, double a) {
            once += a * (fill - once);
            twice += a * (once - twice);
        }
        void set(double fill) { once = twice = fill; }
        void shift(double frames) { once += frames, twice += frames; }
    };
    Smoothed quick_, steady_;
    bool acquiring_ = true;  // the loop's fast gear
    double quiet_ = 0.0;     // seconds the fill has stayed near where it is held
    double held_ = 0.0;      // the smoothed fill the loop holds
    // Frames to drop (positive: repeated for want of input, held back by a pause of the output,
    // above the target a start was at) or to repeat (negative: a pause of the capture), counted in
    // held_ until they are.
    double owed_ = 0.0;
    double integral_ = 0.0;          // the loop's integral part: the ratio it learnt
    double saturated_ = 0.0;         // seconds the correction has stood at its limit
    double missing_ = 0.0;           // seconds without input since it last ran
    int windowLargest_[2] = {0, 0};  // the most delivered between two blocks, this window and the last
    double windowLeft_ = 0.0;        // seconds left in this window
};
