#pragma once
// A deck's tempo: pitch and direction, the speed they give and the target the render path slews
// to (a scratch, a bend or the timecode sets it too), key lock and key shift, the brake, the
// timecode mode, tempo match, the beat sync request and always-in-sync. The gestures run on the
// deck's commands' applier (one thread at a time); the render path (audio thread) owns the speed
// it plays at and slews it toward the target, and aligns the phase a sync asked for. Every field
// is an atomic of its own, read by the render path each frame.

#include <atomic>
#include <optional>

class CSoundSource;

class ZUDeckTempo {
public:
    // The widest pitch a tempo match sets, either way (hundredths of a percent).
    static constexpr long kMaxMatchPitch = 5000;

    explicit ZUDeckTempo(CSoundSource& deck) : deck_(deck) {}
    ZUDeckTempo(const ZUDeckTempo&) = delete;
    ZUDeckTempo& operator=(const ZUDeckTempo&) = delete;

    // ---- gestures: the deck's commands' applier only ----
    void setPitch(int pitch);
    // The speed of a pitch the deck does not keep (a bend on the way); the target follows unless
    // the deck scratches.
    void bendTo(int pitch);
    // -1 backward, else forward.
    void setDirection(int direction);
    // The pitch that plays the deck's tempo at the other deck's; false when out of range.
    bool match(CSoundSource* other);
    // Matches the tempo and asks the render path to align the beat's phase with the other deck.
    bool sync(CSoundSource* other);
    void setAlwaysInSync(bool on) { alwaysInSync_.store(on && gridSuitable_.load()); }
    void endAlwaysInSync() { alwaysInSync_.store(false); }
    void setKeyLock(bool on) { keyLock_.store(on ? 1 : 0); }
    void setKeyShift(int cents);
    void setBrake(bool on);
    void setTimecodeMode(bool on);
    // The target speed a scratch sets; the glide carries a thrown scratch's speed on.
    void setTarget(double speed) { target_.store(speed); }
    void setGliding(bool on) { gliding_.store(on ? 1 : 0); }

    // ---- the timecode (audio thread): one number the render path follows ----
    void setTimecodeSpeed(double speed) { target_.store(speed); }

    // ---- readers (any thread) ----
    int pitch() const { return pitch_.load(); }
    // The pitch as the fields hold it now: in timecode mode the one the timecode's speed gives.
    int pitchNow() const { return pitchFor(timecode(), pitch_.load(), target_.load()); }
    static int pitchFor(bool timecode, int pitch, double targetSpeed);
    int direction() const { return direction_.load(); }
    double baseSpeed() const { return baseSpeed_.load(); }
    // The speed asked for, as set (a brake without timecode slews to 0 whatever it holds).
    double target() const { return target_.load(std::memory_order_relaxed); }
    // The speed the deck goes to: 0 while it brakes.
    double heading() const { return braking() ? 0.0 : target(); }
    double speed() const { return speed_.load(std::memory_order_relaxed); }
    bool keyLock() const { return keyLock_.load(std::memory_order_relaxed) != 0; }
    int keyCents() const { return keyCents_.load(); }
    double keyFactor() const { return keyFactor_.load(std::memory_order_relaxed); }
    bool alwaysInSync() const { return alwaysInSync_.load(); }
    bool gridSuitable() const { return gridSuitable_.load(); }
    int brake() const { return brake_.load(std::memory_order_relaxed); }
    bool timecode() const { return timecode_.load(std::memory_order_relaxed) != 0; }
    // A brake slows the deck only without timecode.
    bool braking() const { return brake() && !timecode(); }
    bool syncRequested() const { return syncRequest_.load(std::memory_order_relaxed) != nullptr; }
    // The pitch a match with the other deck works out from the tempos as they stand, before its
    // range is looked at; none when it is refused sooner (a tempo unknown, the other deck loading).
    std::optional<long> pitchToMatch(CSoundSource* other) const;

    // ---- the analysis (streaming and analysis threads) ----
    void setGridSuitable(bool on) { gridSuitable_.store(on); }

    // ---- the render path (audio thread) ----
    // The gain a playing deck has at this speed: full at ordinary speeds, following the speed
    // when it is slow or comes from a scratch, a brake or timecode.
    int playingFade(bool scratching, double speed, int fadeLength) const;
    // Whether the frame must slew: the target moved, the speed is not there yet, a brake or a
    // glide.
    bool slewing(double speed, double previousTarget) const {
        const double t = target();
        return t != previousTarget || speed != t || brake() || gliding_.load(std::memory_order_relaxed);
    }
    // Moves speed one frame toward the target (toward a stop while the deck brakes). inside: the
    // position is inside the track (at an end the speed is taken at once). applier: the block holds
    // the deck's applier flag, so it may end a glide that reached its speed; it writes nothing
    // else the gestures write.
    void slew(double& speed, double& previousTarget, int& fadeCounter, bool inside, bool scratching, bool applier,
              int fadeLength);
    // Reversed into the track's start: the deck turns round at the speed it was heading for.
    double previousTarget() const { return previousTarget_.load(std::memory_order_relaxed); }
    void storeMotion(double speed, double previousTarget) {
        speed_.store(speed, std::memory_order_relaxed);
        previousTarget_.store(previousTarget, std::memory_order_relaxed);
    }
    void storeSpeed(double speed) { speed_.store(speed, std::memory_order_relaxed); }
    // At block start, as the applier: the phase alignment a sync asked for (force: even while the
    // speed still slews).
    void alignToRequest(bool force);

    // ---- loading: as the deck's applier (nothing renders the deck meanwhile) ----
    void resetForTrack();

private:
    friend class CSoundSourceTestAccess;

    CSoundSource& deck_;
    std::atomic<int> pitch_{0};
    std::atomic<int> direction_{1};
    std::atomic<double> baseSpeed_{1.0};
    std::atomic<double> target_{1.0};
    std::atomic<int> gliding_{0};
    std::atomic<int> brake_{0};
    std::atomic<int> timecode_{0};
    std::atomic<int> keyLock_{0};
    std::atomic<int> keyCents_{0};
    std::atomic<double> keyFactor_{1.0};
    std::atomic<bool> alwaysInSync_{false};
    std::atomic<bool> gridSuitable_{false};
    // The deck a sync was asked toward, null when none is pending: one value, so the audio
    // thread never takes a request without its target.
    std::atomic<CSoundSource*> syncRequest_{nullptr};
    // The render path's: the speed it plays at and the target it last slewed toward (stored at
    // block end; displays and the other deck's sync read them).
    std::atomic<double> speed_{1.0};
    std::atomic<double> previousTarget_{1.0};
    double step_ = 0.0;  // audio thread only
};
