#pragma once
// A deck's hands-on gestures: scratching with the mouse or a jog wheel, a wheel's search and
// its pitch bend, the bend buttons and the search buttons. A scratch never moves the position:
// it sets a target speed toward a target position and the render path slews to it. The gestures
// run on the deck's commands' applier (one thread at a time), which alone touches the gesture
// state; the render path reads whether the deck scratches and takes a scratch's start from a
// stop. The deck's transport resets end a wheel's search and scratch mode.

#include <atomic>

class CSoundSource;

class ZUDeckScratch {
public:
    explicit ZUDeckScratch(CSoundSource& deck) : deck_(deck) {}
    ZUDeckScratch(const ZUDeckScratch&) = delete;
    ZUDeckScratch& operator=(const ZUDeckScratch&) = delete;

    // ---- gestures: the deck's commands' applier only ----
    void mouseBegin(int coord, int relative);
    void mouseMove(int coord);
    void mouseEnd();
    void jogBegin();
    void jogHold(int touched);
    void jogMove(int value, int previous, int format, int forceScratch, int resolution);
    // The "scratch" timer, every 25 ms.
    void scratchTimer(int releaseTicks);
    void jogSearch(int delta, int resolution);
    void bendClick(bool up);
    void bendUnClick(bool up);
    // Keeps a bend that is on going for this many more timer passes.
    void holdBend(bool up, int passes);
    void search(bool forward, bool pressed);
    // The per-frame tick's pass: bends and searches move on.
    void bendSearchTimer();
    void setJogScratchMode(bool on) { jogScratchMode_.store(on ? 1 : 0); }
    // A stop, a jump to the top or a new load: the wheel's search and scratch mode end.
    void endJogModes() {
        jogSearchAccum_.store(0);
        jogScratchMode_.store(0);
    }
    void endJogScratchMode() { jogScratchMode_.store(0); }
    // A new track: nothing scratches (the deck renders nothing meanwhile).
    void resetForTrack() {
        scratching_.store(0);
        scratchFromStop_.store(0);
        endJogModes();
    }
    // For the view, on the applier.
    bool bendActive() const { return s_.bendDownActive || s_.bendUpActive; }
    double bendSavedSpeed() const { return s_.bendSavedSpeed; }

    // ---- readers (any thread) ----
    bool scratching() const { return scratching_.load(std::memory_order_relaxed) != 0; }
    int jogScratchMode() const { return jogScratchMode_.load(); }

    // ---- the render path (audio thread) ----
    bool wasPlayingBefore() const { return wasPlayingBeforeScratch_.load(std::memory_order_relaxed) != 0; }
    bool startsFromStop() const { return scratchFromStop_.load(std::memory_order_relaxed) != 0; }
    // True once, for the first frame of a scratch that began on a stopped deck.
    bool takeStartFromStop() { return startsFromStop() && scratchFromStop_.exchange(0, std::memory_order_relaxed); }

    // Decodes one jog message into direction and step in wheel units (see the table in the
    // source); previous -100 marks the signed-delta format.
    static void decodeJog(int value, int previous, int format, int resolution, int lastBackward, bool& backward,
                          float& step);

private:
    friend class CSoundSourceTestAccess;
    void endJogScratch();

    // The applier's own.
    struct State {
        int jogScratch = 0;
        int relative = 0;
        int startCoord = 0;
        int lastCoord = 0;
        int relativeSum = 0;
        int thrown = 0;
        int startPosition = 0;
        int wasPlaying = 0;
        float jogAccum = 0.0f;
        float jogLastStep = 0.0f;
        int jogIdleTicks = 0;
        int jogLastBackward = -1;
        int jogTouched = 0;
        int bendDownActive = 0;
        int bendUpActive = 0;
        double bendSavedSpeed = 1.0;
        int bendSavedPitch = 0;
        float bendAmount = 0.0f;
        int bendMax = 0;
        int jogBendFixed = 0;
        int bendUpHoldTicks = -1;
        int bendDownHoldTicks = -1;
        int searchBackCount = -1;
        int searchForwardCount = -1;
    };

    CSoundSource& deck_;
    State s_;
    std::atomic<int> scratching_{0};
    std::atomic<int> scratchFromStop_{0};
    std::atomic<int> wasPlayingBeforeScratch_{0};
    // Jog search and the jog mode setting.
    std::atomic<int> jogSearchAccum_{0};
    std::atomic<int> jogScratchMode_{0};
};
