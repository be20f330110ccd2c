#pragma once
// A deck's loops: the active loop, the change waiting for the play position, a loop-in waiting
// for its end, the last loop left and eight saved ones. The gestures run on the deck's
// commands' applier (one thread at a time); the render path (audio thread) wraps the play
// position, takes a waiting change and leaves the loop at quantised moments, as the applier
// too (a block that finds another thread applying only wraps). Every field is an
// atomic of its own or, for a loop's two ends, one atomic value, so readers on any thread
// never see the start of one loop with the end of another.

#include <atomic>

class CSoundSource;

class ZUDeckLoops {
public:
    // A loop's first and last frame travel as one value.
    // Aligned to its size so that every compiler loads it with one instruction, not a library call.
    struct alignas(8) LoopRange {
        int start = 0;
        int end = 0;
        int length() const { return end - start + 1; }
        LoopRange withStart(int s) const { return {s, end}; }
        LoopRange withEnd(int e) const { return {start, e}; }
        bool operator==(const LoopRange&) const = default;
    };
    static_assert(std::atomic<LoopRange>::is_always_lock_free);
    static constexpr int kSavedLoops = 8;
    static constexpr int kBeatDivisions = 64;

    explicit ZUDeckLoops(CSoundSource& deck);
    ZUDeckLoops(const ZUDeckLoops&) = delete;
    ZUDeckLoops& operator=(const ZUDeckLoops&) = delete;

    // ---- gestures: the deck's commands' applier only ----
    // Sets the loop-in (at `in`, found by the setter's thread) or closes the loop, halving an
    // active one.
    bool inEnd(int in);
    // A loop of length64 64ths of a beat from start (used when no loop is active).
    bool fixed(int length64, int start);
    // A loop of length64 64ths of a beat ending at the play position.
    bool instantFixed(int length64);
    bool resize(int deltaFrames);
    bool move(int deltaFrames);
    // force 1: at once; 0: at the next quantised moment.
    void exit(int force);
    void reLoop();
    void saveOrRecall(int n);
    void setSaved(int n, LoopRange range) {
        if (n >= 0 && n < kSavedLoops) saved_[n].store(range);
    }
    void setMode(int mode) { mode_.store(mode); }

    // ---- readers (any thread) ----
    bool active() const { return active_.load(); }
    bool inPending() const { return inPending_.load(); }
    LoopRange range() const { return loop_.load(); }
    LoopRange saved(int n) const { return n >= 0 && n < kSavedLoops ? saved_[n].load() : LoopRange{-1, -1}; }
    int repeatCount() const { return repeatCount_.load(); }
    // The active loop's length, -1 without one.
    int currentSize() const { return active_.load() ? loop_.load().length() : -1; }
    int sizeIn64Divisions();
    int toBeatDivisions(int frames, bool powerOfTwo);
    // Where a nudge may move the play position: the loop a waiting change will make.
    LoopRange pendingRange() const { return pending_.load(std::memory_order_relaxed); }

    // ---- the render path (audio thread) ----
    // Per frame while a loop is active, the audio thread holding the deck's applier flag; may
    // move the position (a wrap), take a waiting change or leave the loop.
    void frame(double& position, double speed);
    // The same while another thread applies gestures: only wraps, counting its repeats for the
    // next frame() (the changes and the exit wait for it).
    void frameUnheld(double& position, double speed);
    // A loop-in left pending far behind the play position is dropped.
    void dropFarLoopIn(double position, int beatFrames);

    // ---- loading: a new track's loops (nothing renders the deck meanwhile) ----
    void resetForTrack();
    void clearSaved();

private:
    bool gestureAllowed(bool needOpen) const;
    bool momentQuantised();
    void endNow();
    void propose(LoopRange range, bool resetRepeats);
    bool exitOrMeasureFixed(int length64, bool active, int& beat);
    void start(LoopRange range);
    void activateNew(LoopRange loop);
    // Wraps the position into the loop: 1 when it went back to the start, -1 when reverse play
    // went to the end, 0 when it stayed.
    int wrap(LoopRange loop, double& position, double speed);

    CSoundSource& deck_;
    std::atomic<bool> active_{false};
    std::atomic<LoopRange> loop_{};
    std::atomic<LoopRange> pending_{};
    std::atomic<bool> pendingChange_{false};
    std::atomic<bool> inPending_{false};
    std::atomic<bool> exitRequested_{false};
    static constexpr LoopRange kNoLastLoop{0, -2};  // length -1
    std::atomic<LoopRange> last_{kNoLastLoop};
    std::atomic<LoopRange> saved_[kSavedLoops];
    std::atomic<int> mode_{0};
    std::atomic<int> repeatCount_{0};
    // Where the track would be without the loop, ahead of the position: played in reverse, the
    // time spent looping lies behind it.
    std::atomic<int> accumulatedFrames_{0};
    // Audio thread only: the wraps frameUnheld made and the loop they were made in.
    int unheldWraps_ = 0;
    int unheldAhead_ = 0;  // their sum of 1 and -1, as wrap() gives them
    LoopRange unheldLoop_{};
};
