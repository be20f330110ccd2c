#pragma once
// The device's input on its way to the engine. The capture side puts in what it converted to the
// engine's rate, in whatever pieces and at whatever times the device delivers them; the engine
// takes exactly its block's frames before it renders each block. Input starts once the FIFO
// holds its target fill beside the first block: that fill is the latency the input pays. The
// target is one output period, or the most the capture delivered between two blocks when that
// is more (a capture that brings two periods at once, a sound server's pieces); a capture on a
// clock of its own gets half a period more, for its drift.
//
// A capture on a clock of its own (another card, a sound server) is kept in step by the input
// converter's ratio: a slow loop (proportional and integral, over the fill smoothed twice) turns
// the fill's distance from where it settled after the start (near the target) into a small
// correction that the capture side applies before each piece, so the fill stays near its target
// and no frame is dropped or repeated. A
// stall that still happens (the engine finds less than its block, or the capture finds no room)
// is counted once per burst, and the FIFO starts over at its target fill.
//
// Threads: configure() on the main thread before the I/O starts (it allocates). One producer
// (the capture side: put, wantsInput, heldBack, correction) and one consumer (the engine: take),
// which may be one thread; neither allocates, locks or waits. Values one side writes and the
// other reads are single atomics: the correction and the target (consumer), the overrun and
// held-back flags (producer). stalls() from any thread.

#include "base/common/ZUSpscRingBuffer.h"

#include <atomic>
#include <memory>

class ZUInputFifo {
public:
    // periodFrames: the output's period at the engine rate (the smallest target); capturePeriod:
    // the capture's, 0 when unknown; largestPeriod: the largest either may take at the engine
    // rate, which sizes the ring. followsClock: the capture runs on a clock of its own.
    void configure(int channels, int periodFrames, int capturePeriod, int largestPeriod, bool followsClock);
    bool configured() const { return ring_ != nullptr; }
    int channels() const { return channels_; }

    // Producer: puts all count frames in, or none when there is no room (a stall).
    void put(const float* frames, int count);
    // Producer: false once the FIFO holds enough that a capture without a clock of its own
    // should wait for the engine; a capture that stops reading for that calls heldBack().
    bool wantsInput() const;
    void heldBack() { heldBack_.store(true, std::memory_order_relaxed); }
    // Producer: the input converter's ratio correction (ZUDeviceRateConverter::setCorrection).
    double correction() const { return correction_.load(std::memory_order_relaxed); }

    // Consumer: exactly count frames into out, input once the target fill is there, silence
    // before it and after a stall until it is there again.
    void take(float* out, int count);

    // Stalls since configure (each burst once). Any thread.
    long stalls() const { return stalls_.load(std::memory_order_relaxed); }
    // The fill the FIFO holds after each block, in frames. Any thread.
    int targetFrames() const { return target_.load(std::memory_order_relaxed); }

private:
    int framesHeld() const;
    void learnDelivery(bool overrun);
    void startOver();
    void follow(int count, int fill);

    std::unique_ptr<ZUSpscRingBuffer> ring_;
    int channels_ = 0;
    int frameBytes_ = 0;
    int period_ = 0;
    int leastTarget_ = 0;
    int largestTarget_ = 0;
    bool followsClock_ = false;

    // Producer's.
    std::atomic<long long> put_{0};  // frames ever put
    std::atomic<bool> overrun_{false};
    std::atomic<bool> heldBack_{false};

    // Consumer's.
    std::atomic<int> target_{0};
    std::atomic<double> correction_{0.0};
    std::atomic<long> stalls_{0};
    long long putSeen_ = 0;
    bool running_ = false;
    bool smoothed_ = false;
    double fast_ = 0.0, slow_ = 0.0;  // the fill smoothed once and twice
    double settling_ = 0.0;           // seconds left before the loop holds the fill
    double held_ = 0.0;               // the smoothed fill the loop holds
    double integral_ = 0.0;           // frame-seconds of the fill past it
};
