// A device's place between its steps, from the moments its count was seen to move: a card whose
// position moves a whole period at a time, seen by a thread that wakes a little late for each
// step, or is busy for some and finds them afterwards, is placed to a few frames at any moment,
// fast or slow; a device that stops and goes on is placed again at once, its rate kept, and one
// that stops for a moment says for how long.

#include "output/audiodevice/ZUDeviceClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

constexpr double kNominal = 44100.0;

// A card of a given speed whose count moves `step` frames at a time from time `start`; its
// frames at a time, and the time of its k-th step.
struct SteppedCard {
    double speed;
    int step;
    double start = 0.0;
    double frames(double time) const { return (time - start) * kNominal * speed; }
    double stepAt(long k) const { return start + static_cast<double>(k) * step / (kNominal * speed); }
};

// The thread that sees the steps: woken up to `wakeSeconds` late, or, for a share of the steps,
// busy until a later moment, when it finds the step with only its last look's time to go by; and
// for another share held off the processor as it woke, seeing the step up to 80 ms late.
struct Watcher {
    double wakeSeconds;
    double busyShare;
    double busySeconds;
    double heldOffShare = 0.0;
    std::mt19937 random{3};
    std::uniform_real_distribution<double> unit{0.0, 1.0};
};
constexpr double kHeldOffSeconds = 0.08;

// Follows the card from step `from` to step `to`; the worst error of the place found, in
// frames, at moments between the steps, once `settle` steps have passed.
double follow(ZUDeviceClock& clock, const SteppedCard& card, Watcher& watcher, long from, long to, long settle) {
    double worst = 0.0, lastLook = card.stepAt(from);
    for (long k = from + 1; k <= to; k++) {
        const double at = card.stepAt(k);
        if (watcher.unit(watcher.random) < watcher.busyShare) {
            const double seen = at + watcher.busySeconds * watcher.unit(watcher.random);
            clock.moved(card.step, lastLook, seen);
            lastLook = seen;
        } else {
            const bool heldOff = watcher.unit(watcher.random) < watcher.heldOffShare;
            const double seen = at + (heldOff ? kHeldOffSeconds : watcher.wakeSeconds) * watcher.unit(watcher.random);
            clock.moved(card.step, seen, seen);
            lastLook = seen;
        }
        if (k - from < settle) continue;
        // Where the clock places the card a while after this step, against where it is.
        const double moment = at + watcher.unit(watcher.random) * card.step / (kNominal * card.speed);
        const double placed = static_cast<double>(k - from) * card.step + clock.framesSince(moment);
        worst = std::max(worst, std::fabs(placed - card.frames(moment) + card.frames(card.stepAt(from))));
    }
    return worst;
}

TEST(DeviceClock, ACardThatStepsAPeriodAtATimeIsPlacedBetweenItsSteps) {
    struct Case {
        double speed;
        int step;
        double busyShare;
        double heldOffShare;
    } cases[] = {{1.0, 1184, 0.0, 0.0},   {1.005, 1184, 0.0, 0.0},  {0.995, 1184, 0.3, 0.0},
                 {1.02, 128, 0.3, 0.0},   {0.98, 2368, 0.3, 0.0},   {1.001, 256, 0.5, 0.0},
                 {0.999, 1184, 0.5, 0.0}, {1.005, 1184, 0.0, 0.02}, {0.98, 256, 0.3, 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + ", step " + std::to_string(c.step) + ", busy " +
                     std::to_string(c.busyShare) + ", held off " + std::to_string(c.heldOffShare));
        ZUDeviceClock clock;
        clock.configure(kNominal);
        const SteppedCard card{c.speed, c.step};
        // Woken half a millisecond late at most; busy for up to 3 ms.
        Watcher watcher{0.0005, c.busyShare, 0.003, c.heldOffShare};
        const long steps = std::lround(60.0 * kNominal / c.step);
        const long settle = std::lround(3.0 * kNominal / c.step);
        const double worst = follow(clock, card, watcher, 0, steps, settle);
        // Half a millisecond of wake-up, and what it was late on average, at most.
        EXPECT_LT(worst, 0.0006 * kNominal);
        // The rate learnt is what places the card between its steps: a frame off over a step at most.
        EXPECT_NEAR(clock.rate() / (kNominal * c.speed), 1.0, 1.0 / c.step);
        // A thread late now and then, by another time each time, never looks like a card that stopped.
        EXPECT_EQ(clock.stepped(), 0.0);
    }
}

// A card that stops for a moment and goes on, with no underrun to say so (an output that loses a few
// milliseconds: 233 and 655 frames, and more): every move after it comes that much later. Within a
// few moves the clock places it there, says by how much, and keeps the rate it had; a thread held
// off the processor besides, now and then, changes nothing of that.
TEST(DeviceClock, ACardThatStopsForAMomentIsPlacedOnAtOnceAndSaysForHowLong) {
    struct Case {
        double pauseSeconds;
        double heldOffShare;
    } cases[] = {{233 / kNominal, 0.0}, {655 / kNominal, 0.0}, {0.05, 0.0}, {655 / kNominal, 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE("a pause of " + std::to_string(c.pauseSeconds * 1000) + " ms, held off " +
                     std::to_string(c.heldOffShare));
        ZUDeviceClock clock;
        clock.configure(kNominal);
        Watcher watcher{0.0005, 0.0, 0.0, c.heldOffShare};
        SteppedCard card{1.005, 1184};
        follow(clock, card, watcher, 0, 200, 0);
        const double rate = clock.rate();
        card.start += c.pauseSeconds;
        // Placed to what the wake-ups allow from the sixth move after the pause on.
        const double worst = follow(clock, card, watcher, 200, 400, 6);
        EXPECT_LT(worst, 0.0006 * kNominal);
        EXPECT_NEAR(clock.stepped(), c.pauseSeconds, 0.0006);
        EXPECT_NEAR(clock.rate() / rate, 1.0, 1.0 / card.step);
    }
}

TEST(DeviceClock, ADeviceThatStopsAndGoesOnIsPlacedAgainAndKeepsItsRate) {
    ZUDeviceClock clock;
    clock.configure(kNominal);
    EXPECT_FALSE(clock.running());
    Watcher watcher{0.0005, 0.2, 0.003};
    SteppedCard card{1.01, 1184};
    follow(clock, card, watcher, 0, 200, 0);
    const double learnt = clock.rate();
    EXPECT_NEAR(learnt / (kNominal * 1.01), 1.0, 1.0 / card.step);
    // It captures nothing for a second and a half, then goes on from a new start: placed again
    // within its first steps, at the rate it had.
    card.start = card.stepAt(200) + 1.5;
    const double worst = follow(clock, card, watcher, 0, 400, 3);
    EXPECT_LT(worst, 0.0006 * kNominal);
    EXPECT_NEAR(clock.rate() / (kNominal * 1.01), 1.0, 1.0 / card.step);
    // Restarted: no place until it moves, and the rate it had.
    const double before = clock.rate();
    clock.restart();
    EXPECT_FALSE(clock.running());
    EXPECT_FALSE(clock.placed());
    EXPECT_EQ(clock.rate(), before);
}

}  // namespace
