#pragma once
// Deck A's line input in pass-through on a pumped card whose capture is a CaptureStandIn: how
// late a click captured at the card's input comes out of it, through the device's input FIFO,
// the mixer and the routing. Shared by the live input benchmark and the program test that
// measures the same path in the real program on a card of the tests' plug-in.

#include "CaptureStandIn.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <cmath>
#include <memory>
#include <vector>

namespace dravik::test {

// The line input as deck A's channel, its input pair 1 and output pair 1 on a pumped card of
// two inputs and two outputs at `rate`, opened at `period`.
struct LineInputPath {
    LineInputPath(ZUPumpedAudioDevice& card, int period, int rate = 44100)
        : line(nullptr, 4410), other(nullptr, 4410), mic(nullptr, 4410), mixer(22050) {
        mixer.AddMixerChannel(&line);
        mixer.SetFaderPosition(0, 127);
        TCAdevice d;
        d.kind = kCAdevicePumped;
        d.name = const_cast<char*>("line input card");
        d.pumped = &card;
        d.outputChannels = 2;
        d.inputChannels = 2;
        d.rate = rate;
        d.minBufferFrames = 32;
        d.maxBufferFrames = 4096;
        clearExtraAudioDevices();
        addExtraAudioDevice(d);
        scanAudioDevices();
        ZULiveInputBuffer* decks[2] = {&line, &other};
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, decks, &mic, nullptr);
        output->updateAudioDevices(getAudioDeviceTotal(0, 0) - 1, -1, period, nullptr, 0);
        output->updateRoutingForInputDeck(0, 1);
        output->updateRoutingForOutputDeck(0, 1);
    }
    ~LineInputPath() {
        output.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    LineInputPath(const LineInputPath&) = delete;
    LineInputPath& operator=(const LineInputPath&) = delete;
    CLiveInputSource line, other, mic;
    CZUMixer mixer;
    std::unique_ptr<ZUAudioMultiOutput> output;
};

// A card for the path: its capture's form, clock (speed against the output's), own period (0:
// the form's) and pieces at once, how late the device's threads wake, and whether the
// capture is followed as a clock of its own at the same speed (a plug-in's, a sound server's).
struct ClickCard {
    CaptureForm form = CaptureForm::kSamePeriod;
    double speed = 1.0;
    int capturePeriod = 0;
    int burst = 1;
    double wakeSeconds = kWakeSeconds;
    bool ownClock = false;
};

// A click captured at the capture's frame `click` (of its clock) through the path, after the loop
// that follows a clock of its own has settled: in frames at the engine's rate, how long after
// its capture the engine rendered it, and how long after its capture the output card played it;
// -1 when it never came.
struct ClickTimes {
    double rendered = -1;
    double played = -1;
};

inline ClickTimes clickThrough(const ClickCard& c, int period) {
    constexpr long kClick = 20 * 44100;
    constexpr double kRate = 44100.0;
    ZUPumpedAudioDevice card;
    CaptureStandIn capture = c.capturePeriod > 0
                                 ? CaptureStandIn::withPeriod(card, c.capturePeriod, period, 2, c.speed, c.burst)
                                 : CaptureStandIn(card, c.form, period, 2, c.speed);
    capture.setWakeSeconds(c.wakeSeconds);
    if (c.ownClock) card.captureOnItsOwnClock = true;
    ClickTimes times;
    capture.onPlayed([&](const float* frames, int count, double at) {
        for (int i = 0; i < count && times.played < 0; i++)
            if (std::fabs(frames[2 * i]) > 0.3f) times.played = (at - capture.capturedAt(kClick)) * kRate + i;
    });
    LineInputPath path(card, period);
    auto click = [](long frame, float* into) { into[0] = into[1] = frame == kClick ? 0.9f : 0.0f; };
    std::vector<float> out(2 * static_cast<size_t>(period));
    for (int p = 0; p < 25 * 44100 / period && times.played < 0; p++) {
        if (!capture.outputPeriod(click, out.data())) return times;
        for (int i = 0; i < period && times.rendered < 0; i++)
            if (std::fabs(out[2 * i]) > 0.3f)
                times.rendered = (capture.renderedAt() - capture.capturedAt(kClick)) * kRate + i;
    }
    return times;
}

// Output frames from a click captured until the engine renders it, at the output's period.
inline double clickThroughFifo(const ClickCard& c, int period) {
    return clickThrough(c, period).rendered;
}

// What a card adds on the way out, in periods: the device's thread renders a period as soon as it
// wrote the one before, waits for the card to make room for it, and the card, holding two, plays
// it once the one before has played: two periods after it was rendered.
constexpr double kCardPlaysAfterPeriods = kOutputBufferPeriods;

// Jack to jack in milliseconds at 44.1 kHz: from the click at the capture's input until the card
// plays it; negative when it never comes.
inline double jackToJackMs(const ClickCard& c, int period) {
    const double frames = clickThrough(c, period).played;
    return frames < 0 ? -1.0 : 1000.0 * frames / 44100.0;
}

}  // namespace dravik::test
