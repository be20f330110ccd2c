#pragma once
// Where a device's count of frames stands on the machine's clock, from the moments it was seen to
// move. Many cards move their position a whole period at a time (most USB interfaces, every card
// behind a plug-in or a sound server): read at an arbitrary moment, their count is up to a period
// behind, by an amount that beats with the reader's own cycle. The moments their count moves are
// exact, though: a delay-locked loop over them gives the device's place at any moment between
// its steps, with the reading thread's wake-up jitter filtered out.
//
// A move is seen either as it happens (the thread woke for it: its time is the moment seen) or
// afterwards (the thread was busy: it happened at some time since the last look that found
// none). In the second case a predicted time inside that span is as good as any, so only a
// prediction outside it corrects the loop; a busy thread's lateness never bends the clock.
// A device that stops for a moment and goes on (a card that loses a few milliseconds, with no
// underrun to say so) has every move after it come later by that much: a few moves in a row
// seen as they happened, all late by about the same time, move its place on at once, by what they
// were late at the least, and say so (stepped()).
//
// Plain state: one thread updates and reads it (CCAoutput hands the capture's place to the
// output's thread as one value).

class ZUDeviceClock {
public:
    // A device of nominalRate frames a second, not yet seen to move.
    void configure(double nominalRate);
    // The device started over (a restart, an overrun): its place is forgotten, its rate kept.
    void restart() {
        running_ = placed_ = false;
        lateRun_ = 0;
    }
    // The count moved by frames, seen at `latest`; earliest: the time since which it may have
    // moved (latest when seen as it moved).
    void moved(double frames, double earliest, double latest);

    bool running() const { return running_; }
    // Placed by a move seen as it happened since it started, and followed for a little while
    // since (a thread late for that first move placed it late): its place is to be relied on.
    bool placed() const;
    // The time of the latest move, as the loop places it.
    double lastMove() const { return at_; }
    // The device's frames a second, as the loop has learnt them.
    double rate() const { return 1.0 / secondsPerFrame_; }
    // Frames the device moves from its latest move until `time` (negative: before it).
    double framesSince(double time) const { return (time - at_) / secondsPerFrame_; }
    // Seconds its place moved on by itself since configure: the moments it stopped for.
    double stepped() const { return stepped_; }

private:
    bool stoppedAMoment(double frames, double latest, double late);

    double nominal_ = 0.0;
    double secondsPerFrame_ = 0.0;
    double at_ = 0.0;
    double learnt_ = 0.0;  // seconds of moves followed since it was last placed
    double stepped_ = 0.0;
    // The moves seen late in a row, as they happened: how many, the place and rate before the
    // first, the frames they moved since, how late the last few were against that place, and the
    // least of those once they say the device stopped.
    static constexpr int kStepMoves = 4;  // see ZUDeviceClock.cpp
    int lateRun_ = 0;
    double runAt_ = 0.0;
    double runSecondsPerFrame_ = 0.0;
    double runFrames_ = 0.0;
    double lateBy_[kStepMoves] = {};
    double lateLeast_ = 0.0;
    bool running_ = false;
    bool placed_ = false;  // by a move seen as it happened
};
