#pragma once
// A deck's cues: sixteen numbered cue points, the mix-in and mix-out, the current cue, the cue
// mode, the cue button's armed and held states and the cue return the button asks for. The
// gestures run on the deck's commands' applier (one thread at a time); the render path (audio
// thread, as the applier) performs a cue return and follows a scratch from a stop with the
// current cue. Every field is an atomic of its own, and a cue return crosses as the one frame
// it returns to, so a cue chosen or moved after the request never redirects it.

#include "library/database/TZUDatabaseTrack.h"

#include <atomic>
#include <limits>

class CSoundSource;

class ZUDeckCues {
public:
    // Indexes: 0..15 numbered, 16 mix-in, 17 mix-out. A numbered cue holds its place from frame 0
    // on (kNoCue when not set); the mix points count from frame 1, as their 0 is the track's own
    // start or end.
    static constexpr int kCues = 18;
    static constexpr int kNumberedCues = 16;
    static constexpr int kMixIn = 16;
    static constexpr int kMixOut = 17;
    static constexpr int kNoCue = TZUDatabaseTrack::kNoCue;

    explicit ZUDeckCues(CSoundSource& deck) : deck_(deck) {}
    ZUDeckCues(const ZUDeckCues&) = delete;
    ZUDeckCues& operator=(const ZUDeckCues&) = delete;

    // ---- gestures: the deck's commands' applier only ----
    void cue();
    void click();
    void unClick();
    // Plays from the current cue.
    void play();
    void backToTop();
    // i -1: the current cue.
    void set(int frame, int i);
    void clear(int i);
    void setHere(int frame);
    void setCurrent(int i) {
        if (i >= 0 && i < kCues) current_.store(i);
    }
    void setMode(int mode) { mode_.store(mode); }
    // The deck starts playing: the cue button is no longer armed to set the cue.
    void started() { armed_.store(0); }
    // The deck pauses at frame: the cue mode that follows the pause moves the current cue there.
    void paused(int frame) {
        if (mode_.load() == 1) pos_[currentIndex()].store(frame);
    }
    // A play/pause while the cue button holds the deck playing only ends that hold.
    bool takeHeldPlay(bool playing) { return playing && heldPlay_.load() && heldPlay_.exchange(0); }

    // ---- readers (any thread) ----
    int current() const { return current_.load(); }
    int mode() const { return mode_.load(); }
    // The cue as stored (kNoCue or 0 when not set).
    int stored(int i) const { return pos_[i].load(); }
    // The cue at that index (0..17) as a frame, 0 when it is not set; and whether it is set.
    int frame(int i) const;
    bool isSet(int i) const;
    // The mix-in when it lies in the track's first half, else 0; the mix-out when it lies in the
    // second half, else the track's length.
    int mixIn(int length) const;
    int mixOut(int length) const;
    // "#RRGGBB" of a cue.
    static const char* color(int i);
    bool canSetNow(bool playing, bool scratching) const {
        return mode_.load() == 2 && (!playing || scratching) && armed_.load();
    }

    // ---- automatic mix points (settings any thread; placing on the analysis thread) ----
    void setAutoEnabled(bool on) { autoEnabled_.store(on); }
    bool autoEnabled() const { return autoEnabled_.load(); }
    void setAutoParams(bool useLevel, float inDb, float outDb) {
        autoUseLevel_.store(useLevel);
        autoInDb_.store(inDb);
        autoOutDb_.store(outDb);
    }
    bool autoUseLevel() const { return autoUseLevel_.load(); }
    float autoInDb() const { return autoInDb_.load(); }
    float autoOutDb() const { return autoOutDb_.load(); }
    // A mix point set by hand (within the track) stays where it is.
    bool mixInKept() const { return mixInByHand_.load() && pos_[kMixIn].load() > 0; }
    bool mixOutKept(int length) const;
    void placeMixIn(int frame) {
        pos_[kMixIn].store(frame);
        mixInByHand_.store(false);
    }
    void placeMixOut(int frame) {
        pos_[kMixOut].store(frame);
        mixOutByHand_.store(false);
    }

    // ---- the render path (audio thread, holding the deck's applier flag) ----
    // Performs a cue return that was asked for.
    void applyReturn();
    // A scratch on a stopped deck at position: arms the cue button, or moves a current cue it is
    // near to the position.
    void followScratch(double position);

    // ---- loading: as the deck's applier (nothing renders the deck meanwhile) ----
    void resetForTrack(int length);
    void loadStored(const TZUDatabaseTrack& record);
    void store(TZUDatabaseTrack& record) const;
    // A mix-out left at the track's end moves with it; one set meanwhile stays where it was set.
    void mixOutFollowsEnd(int oldEnd, int newEnd) { pos_[kMixOut].compare_exchange_strong(oldEnd, newEnd); }

private:
    friend class CSoundSourceTestAccess;
    int currentIndex() const;
    void requestReturn(int frame) { returnTo_.store(frame); }
    void cancelReturn() { returnTo_.store(kNoReturn); }
    // Jumps to frame at once (the deck plays): the loop and always-in-sync end.
    void jumpPlaying(int frame);

    CSoundSource& deck_;
    std::atomic<int> pos_[kCues] = {kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue,
                                    kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, kNoCue, 0,      0};
    std::atomic<int> current_{0};
    std::atomic<int> mode_{2};
    // The frame a cue return goes to; kNoReturn when none is pending. Taken at block start.
    static constexpr int kNoReturn = std::numeric_limits<int>::min();
    std::atomic<int> returnTo_{kNoReturn};
    std::atomic<int> armed_{0};
    std::atomic<int> releaseArmed_{-1};
    std::atomic<int> heldPlay_{0};
    std::atomic<bool> mixInByHand_{false};
    std::atomic<bool> mixOutByHand_{false};
    std::atomic<bool> autoEnabled_{true};
    std::atomic<bool> autoUseLevel_{false};
    std::atomic<float> autoInDb_{-10.0f};
    std::atomic<float> autoOutDb_{-12.0f};
};
