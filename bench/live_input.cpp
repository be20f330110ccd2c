// A deck's line input in pass-through, heard through the device's input FIFO: the latency the
// FIFO adds for each form a capture brings its input in (a click captured, found in what the card
// plays), the jack-to-jack latency (from the click at the capture's input until the card plays it,
// the card's output buffer included) at one clock, at 0.5 % skew and with a 256-frame capture
// period (whose capture buffer is stated: it adds no latency, a capture being read as soon as it
// has input), also on a card whose position moves a period at a time, and what the FIFO costs per block beside the path
// without it, where the capture's block went straight to the live inputs before the output's block was rendered (the
// same multi-output's callbacks, called in turn). Both paths run in this run, alternately; the
// default latency's buffer (1184 frames at 44.1 kHz). Exits non-zero when a figure misses its
// target.

#include "BenchTool.h"
#include "LineInputLatency.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUInputFifo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int kPeriod = 1184;
constexpr double kRate = 44100.0;
constexpr double kPeriodMs = 1000.0 * kPeriod / kRate;

using dravik::test::CaptureForm;
using dravik::test::ClickCard;
using dravik::test::LineInputPath;

// The path without the FIFO, on the same timeline: the block captured in one period straight to
// the live inputs at the start of the next, then the output's block.
long latencyDirect() {
    constexpr long kClick = 20 * 44100;
    ZUPumpedAudioDevice card;
    LineInputPath rig(card, kPeriod);
    std::vector<float> in(2 * kPeriod), out(2 * kPeriod);
    long played = 0;
    for (int p = 1; p < 25 * 44100 / kPeriod; p++) {
        for (int i = 0; i < kPeriod; i++)
            in[2 * i] = in[2 * i + 1] = (p - 1) * kPeriod + i == kClick ? 0.9f : 0.0f;
        rig.output->samplesRecorded(in.data(), kPeriod, 2);
        rig.output->samplesToBePlayed(out.data(), kPeriod, 2);
        for (int i = 0; i < kPeriod; i++, played++)
            if (std::fabs(out[2 * i]) > 0.3f) return played + kPeriod - kClick;
    }
    return -1;
}

// Microseconds per block of the FIFO alone: a block put in and taken out.
double fifoAlone() {
    ZUInputFifo fifo;
    fifo.configure(2, kPeriod, kPeriod, 4096, false);
    std::vector<float> in(2 * kPeriod, 0.25f), out(2 * kPeriod);
    fifo.put(in.data(), kPeriod);  // the start-up fill
    constexpr int kBlocks = 200000;
    std::vector<double> rounds;
    for (int round = 0; round < 5; round++) {
        const auto start = bench::Clock::now();
        for (int b = 0; b < kBlocks; b++) {
            fifo.put(in.data(), kPeriod);
            fifo.take(out.data(), kPeriod);
        }
        rounds.push_back(bench::microsecondsSince(start) / kBlocks);
    }
    return bench::median(rounds);
}

// Microseconds per block of each path, over rounds of a minute of audio each, alternately.
void costPerBlock(double& withFifo, double& direct) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 9;
    const int blocks = static_cast<int>(60 * kRate / kPeriod);
    ZUPumpedAudioDevice card;
    LineInputPath rig(card, kPeriod);
    std::vector<float> in(2 * kPeriod), out(2 * kPeriod);
    for (int i = 0; i < kPeriod; i++)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
    std::vector<double> fifo, straight;
    for (int round = 0; round < kRounds; round++) {
        auto start = Clock::now();
        for (int b = 0; b < blocks; b++)
            card.pump(in.data(), out.data(), kPeriod);
        fifo.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / blocks);
        start = Clock::now();
        for (int b = 0; b < blocks; b++) {
            rig.output->samplesRecorded(in.data(), kPeriod, 2);
            rig.output->samplesToBePlayed(out.data(), kPeriod, 2);
        }
        straight.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / blocks);
    }
    std::sort(fifo.begin(), fifo.end());
    std::sort(straight.begin(), straight.end());
    withFifo = fifo[kRounds / 2];
    direct = straight[kRounds / 2];
}

double ms(double frames) {
    return 1000.0 * frames / kRate;
}

// The jack-to-jack figures: through the FIFO at one clock, at 0.5 % skew and with a capture
// period of 256 frames, each with its target in output periods beyond the path without the FIFO
// (the fill one period, or what a capture read once a cycle brings in one, up to five 256-frame
// pieces and the part of one it waits for; a clock of its own half a period or the drift margin
// more, the fill starting there exactly); the first three with threads that wake the moment a
// piece comes, the others on a card like the plug-ins' and most USB interfaces (its own clock
// even at the same rate, its position moving a period at a time) with threads that wake a little
// late, as the program's do.
struct JackToJack {
    const char* name;
    ClickCard card;
    double mostPeriods;
};
constexpr double kWakeAtOnce = 0.0;
const JackToJack kJackToJack[] = {
    {"one clock", {CaptureForm::kSamePeriod, 1.0, 0, 1, kWakeAtOnce, false}, 1.0},
    {"0.5 % skew", {CaptureForm::kSamePeriod, 1.005, 0, 1, kWakeAtOnce, false}, 2.5},
    {"capture period 256", {CaptureForm::kSamePeriod, 1.0, 256, 1, kWakeAtOnce, false}, 1.3},
    {"card stepping a period at a time, one clock",
     {CaptureForm::kSamePeriod, 1.0, 0, 1, dravik::test::kWakeSeconds, true},
     1.6},
    {"card stepping a period at a time, 0.5 % skew",
     {CaptureForm::kSamePeriod, 1.005, 0, 1, dravik::test::kWakeSeconds, true},
     1.6},
};

}  // namespace

int main() {
    struct Case {
        const char* name;
        CaptureForm form;
        double speed;
        double mostPeriods;  // the target: the latency the form needs, in output periods
    };
    // One period for a capture in step with the output; what the device brings at once beside
    // it otherwise, and half a period more for a capture on a clock of its own.
    const Case cases[] = {
        {"same period", CaptureForm::kSamePeriod, 1.0, 1.0},
        {"two periods at once", CaptureForm::kTwoPeriodsAtOnce, 1.0, 3.0},
        {"capture period 1024", CaptureForm::kPeriod1024, 1.0, 2.5},
        {"sound server 1024", CaptureForm::kServerChunks1024, 1.0, 2.5},
        {"capture 0.1 % fast", CaptureForm::kSamePeriod, 1.001, 2.5},
    };
    double latencies[std::size(cases)];
    double jackToJack[std::size(kJackToJack)];
    long direct = 0;
    double withFifo = 0.0, straight = 0.0, alone = 0.0;
    {
        bench::QuietStdout quiet;
        for (size_t c = 0; c < std::size(cases); c++)
            latencies[c] =
                dravik::test::clickThroughFifo({cases[c].form, cases[c].speed, 0, 1, kWakeAtOnce, false}, kPeriod);
        for (size_t c = 0; c < std::size(kJackToJack); c++)
            jackToJack[c] = dravik::test::clickThroughFifo(kJackToJack[c].card, kPeriod);
        direct = latencyDirect();
        costPerBlock(withFifo, straight);
        alone = fifoAlone();
    }
    bool ok = true;
    std::printf("live input latency without the fifo: %.2f ms\n", ms(direct));
    for (size_t c = 0; c < std::size(cases); c++) {
        const double added = latencies[c] - direct;
        std::printf("live input added latency, %s: %.2f ms\n", cases[c].name, ms(added));
        if (latencies[c] < 0 || ms(added) > cases[c].mostPeriods * kPeriodMs + 0.05) {
            std::fprintf(stderr, "live input benchmark: %s adds more than %.1f periods (%.2f ms)\n", cases[c].name,
                         cases[c].mostPeriods, cases[c].mostPeriods * kPeriodMs);
            ok = false;
        }
    }
    std::printf("live input jack-to-jack latency without the fifo: %.2f ms\n",
                ms(direct + dravik::test::kCardPlaysAfterPeriods * kPeriod));
    for (size_t c = 0; c < std::size(kJackToJack); c++) {
        const JackToJack& j = kJackToJack[c];
        std::printf("live input jack-to-jack latency, %s: %.2f ms\n", j.name,
                    ms(jackToJack[c] + dravik::test::kCardPlaysAfterPeriods * kPeriod));
        if (jackToJack[c] < 0 || ms(jackToJack[c] - direct) > j.mostPeriods * kPeriodMs + 0.05) {
            std::fprintf(stderr,
                         "live input benchmark: jack to jack, %s, adds more than %.2f periods to the path without "
                         "the fifo\n",
                         j.name, j.mostPeriods);
            ok = false;
        }
    }
    const int captureBuffer = captureBufferFrames(256, kRate, kPeriod, kRate);
    std::printf("live input capture buffer, capture period 256: %d frames (%.2f ms, no latency added)\n", captureBuffer,
                ms(captureBuffer));
    std::printf("live input path per block without the fifo: %.2f us\n", straight);
    std::printf("live input path per block with the fifo: %.2f us\n", withFifo);
    std::printf("live input fifo cost per block: %.2f us\n", alone);
    // The FIFO's two copies and its loop beside a block's mixing and routing: at most a tenth of
    // the path without it, and the path with it no more than a tenth slower (timing noise).
    if (alone > 0.1 * straight || withFifo > 1.1 * straight) {
        std::fprintf(stderr, "live input benchmark: the fifo costs more than a tenth of the path without it\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
