// A deck's tempo on the deck's commands' applier, and the render path's slew toward the target.

#include "engine/deck/ZUDeckTempo.h"

#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// A pitch is in hundredths of a percent.
constexpr double kPitchUnits = 10000.0;

}  // namespace

int ZUDeckTempo::pitchFor(bool timecode, int pitch, double targetSpeed) {
    if (!timecode) return pitch;
    const double speed = std::fabs(targetSpeed);
    return speed == 0 ? 0 : static_cast<int>(std::lround((speed - 1.0) * kPitchUnits));
}

// ---- gestures -------------------------------------------------------------------------

void ZUDeckTempo::setPitch(int pitch) {
    pitch_.store(pitch);
    bendTo(pitch);
}

void ZUDeckTempo::bendTo(int pitch) {
    const double speed = direction_.load() * (1.0 + pitch / kPitchUnits);
    baseSpeed_.store(speed);
    if (!deck_.scratch_.scratching()) {
        gliding_.store(0);
        target_.store(speed);
    }
}

void ZUDeckTempo::setDirection(int direction) {
    direction = direction < 0 ? -1 : 1;
    if (direction != direction_.load()) {
        if (deck_.playing_.load() && deck_.isStream_.load() && deck_.streamingService_.load()) {
            const int p = static_cast<int>(std::lround(deck_.position_.load()));
            deck_.queuePlayEvent(1, p, -1);
            deck_.queuePlayEvent(0, p, -1);
        }
        alwaysInSync_.store(false);
    }
    direction_.store(direction);
    setPitch(pitch_.load());
}

std::optional<long> ZUDeckTempo::pitchToMatch(CSoundSource* other) const {
    if (!other || other == &deck_ || other->isLoadPending()) return std::nullopt;
    const float own = deck_.GetCurrentBPM();
    const float theirs = other->GetCurrentBPM();
    if (own == 0 || theirs == 0) return std::nullopt;
    return std::lround(((other->GetPitch() / kPitchUnits + 1.0) * theirs / own - 1.0) * kPitchUnits);
}

bool ZUDeckTempo::match(CSoundSource* other) {
    const std::optional<long> target = pitchToMatch(other);
    if (!target || std::labs(*target) > kMaxMatchPitch) return false;
    if (pitchNow() != *target) setPitch(static_cast<int>(*target));
    return true;
}

bool ZUDeckTempo::sync(CSoundSource* other) {
    if (!deck_.isAvailable()) return false;
    if (!deck_.playing_.load()) {
        deck_.playing_.store(1);
        deck_.cues_.started();
        deck_.PlayStatusChanged(1);
    }
    if (!match(other)) return false;
    syncRequest_.store(other, std::memory_order_release);
    return true;
}

void ZUDeckTempo::setKeyShift(int cents) {
    keyCents_.store(cents);
    keyFactor_.store(std::exp2(cents / 1200.0));
}

void ZUDeckTempo::setBrake(bool on) {
    brake_.store(on ? 1 : 0);
    gliding_.store(0);
    if (!on) target_.store(baseSpeed_.load());
}

void ZUDeckTempo::setTimecodeMode(bool on) {
    timecode_.store(on ? 1 : 0);
    if (!on) target_.store(baseSpeed_.load());
}

// ---- the render path ------------------------------------------------------------------

int ZUDeckTempo::playingFade(bool scratching, double speed, int fadeLength) const {
    if (!scratching && !brake() && !timecode() && std::fabs(speed) > 0.6) return fadeLength;
    return static_cast<int>(std::lround(std::min(1.0, std::fabs(speed)) * fadeLength));
}

void ZUDeckTempo::slew(double& speed, double& previousTarget, int& fadeCounter, bool inside, bool scratching,
                       bool applier, int fadeLength) {
    const bool braking = this->braking();
    const bool timecode = this->timecode();
    // The brake's stop and the glide it cancels are this frame's alone: the setters' target and
    // glide stay as set, so a brake let go meanwhile finds them.
    const bool glide = !braking && gliding_.load(relaxed) != 0;
    const double target = braking ? 0.0 : target_.load(relaxed);

    if (glide) {
        speed = std::clamp(speed, -4.0, 4.0);
        fadeCounter = playingFade(scratching, speed, fadeLength);
    }
    if (target != previousTarget || glide) {
        previousTarget = target;
        const double d = target - speed;
        if (braking)
            step_ = d / 62500.0;
        else if (timecode)
            step_ = d / 1000.0;
        else if (glide)
            step_ = inside ? d / 75000.0 : d;
        else
            step_ = inside ? d / (250.0 * std::clamp(10.0 * std::fabs(target), 2.0, 8.0)) : d;
    }
    const bool moving = speed != target;
    if (moving) {
        speed += step_;
        if (step_ == 0 || (step_ > 0) == (speed > target)) speed = target;
    }
    if (glide && std::fabs(speed - target) < 0.01) {
        speed = target;
        // Only the applier ends it: a glide a thrown scratch starts meanwhile stays.
        if (applier) gliding_.store(0, relaxed);
    }
    if (moving) fadeCounter = playingFade(scratching, speed, fadeLength);
}

void ZUDeckTempo::alignToRequest(bool force) {
    if (!force && speed_.load(relaxed) != heading()) return;
    CSoundSource* other = syncRequest_.load(std::memory_order_acquire);
    if (other) {
        const CSoundSource::NearestBeats own = deck_.nearestBeats_.load();
        float d = own.phase - other->nearestBeats_.load().phase;
        if (d > 0.5f)
            d -= 1.0f;
        else if (d < -0.5f)
            d += 1.0f;
        const float sign = heading() < 0 ? -1.0f : 1.0f;
        deck_.AdvanceDeckPosition(-static_cast<float>(own.length) * d * sign);
    }
    // A request made meanwhile stays for the next block.
    syncRequest_.compare_exchange_strong(other, nullptr, std::memory_order_relaxed);
}

// ---- loading --------------------------------------------------------------------------

// A new track plays forward at its own tempo and key; the deck's scratch has ended before.
void ZUDeckTempo::resetForTrack() {
    syncRequest_.store(nullptr);
    brake_.store(0);
    gliding_.store(0);
    setDirection(1);
    setPitch(0);
    target_.store(1.0);
    storeMotion(1.0, 1.0);
    step_ = 0.0;  // the audio thread does not render while no track is open
    setKeyShift(0);
}
