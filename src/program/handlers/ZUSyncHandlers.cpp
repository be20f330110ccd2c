// Sync, master deck and automix.

#include "program/handlers/ZUSyncHandlers.h"

#include "base/common/ZUEngineRate.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUDeckTempo.h"
#include "output/mixer/CZUMixer.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZULoadHandlers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace handlers;

namespace {

// The crossfader runs from 0 at deck 0's end to 127 at deck 1's; 63 and 64 are the two middle
// positions, where the tests below change sides.
constexpr int kCrossfaderMax = 127;
constexpr int kMasterMinFramesLeft = kEngineRate;
// The fade setting counts tenths of a second and the track limit counts half minutes, so a fade of
// 80 is 8 seconds and a limit of 4 is 2 minutes of frames.
constexpr int kFramesPerFadeTenth = kEngineRate / 10;
constexpr int kFramesPerLimitUnit = 30 * kEngineRate;
constexpr float kResyncBeats = 0.02f;
// Weight of the newest reading in the running beat differences: a steady difference of 0.10 beat
// starting from 0 shows as 0.025 after one tick and about 0.044 after two.
constexpr float kSmoothing = 0.25f;
using Transition = ZUHandlerContext::AutomixTransition;

// Returns -1 without a mixer; getMasterDeckIndex lets a deck with side -1 lead wherever the
// crossfader stands.
int sideOf(int deck) {
    CZUMixer* m = handlerContext().engine->mixer;
    return m ? m->GetCrossfaderChannel(deck) : -1;
}

bool inShortLoop(CSoundSource* d) {
    const int size = d->GetLoopSizeIn64Divisions();
    return size >= 1 && size <= 63;
}

// The null test must stay first, as callers pass anyDeck's result unchecked. A deck within its
// last second is ruled out, so the lead passes on before the track ends.
bool usableAsMaster(CSoundSource* d) {
    return d && d->isPlaying() && d->GetLength() > 0 && !d->isScratching() && d->GetBrake() == 0 &&
           d->GetDirection() > 0 && !inShortLoop(d) && d->GetLength() - d->GetCurrentPos() >= kMasterMinFramesLeft;
}

// Wraps a phase difference into -0.5..0.5 beat.
float wrapPhase(float d) {
    // One correction is enough because two phases within a beat differ by less than 1: 0.9 - 0.1 =
    // 0.8 becomes -0.2, the short way round.
    if (d > 0.5f) return d - 1.0f;
    if (d < -0.5f) return d + 1.0f;
    return d;
}

// Sets up the fade that stepTransition then carries out tick by tick. The target deck gets a track
// first if it exists and is empty. A fade already under way is replaced.
void startTransition(bool towardDeck1, float from) {
    ZUHandlerContext& c = handlerContext();
    if (towardDeck1 ? anyDeck(1) && anyDeck(1)->GetLength() <= 0 : anyDeck(0) && anyDeck(0)->GetLength() <= 0)
        FDeck_LoadNext(-1, -1, towardDeck1 ? 1 : 0, nullptr);
    int fadeTenths = 0;
    settingInt("AutoMixFadeTime", fadeTenths);
    // The crossfader crosses its 127 units in the fade time whatever the frame rate; a fade
    // of 0 (or an unreadable one) takes one step.
    float step = kCrossfaderMax;
    // With a fade of 50 (5 s) and a frame of 0.02 s the step is 20 * 127 / 5000 = 0.508 units per
    // tick.
    if (fadeTenths > 0)
        step = std::min<float>(kCrossfaderMax, c.frameSeconds.load() * 1000.0 * kCrossfaderMax / (fadeTenths * 100.0));
    step = std::max(step, 1e-3f);  // a velocity of 0 would read as idle
    // The sign of the velocity is the direction, and 0 means that no transition runs. Velocity and
    // position are stored as one value, so the tick cannot pair a new one with an old one.
    c.automix.store({towardDeck1 ? step : -step, from});
}

void beatMatch(int deck, int other, int e, bool due) {
    if (due && std::abs(e) >= 4 && settingOn("BeatMatchingWhenAutoMix")) FDeck_Sync(deck, other);
}

// The last step may land beside the end, so the crossfader is put exactly on it. The deck faded
// out then takes the next track, ready for the following transition.
void finishTransition(int target) {
    if (ZUHandlerControls* c = controls())
        c->setPosition(HANDLER_ACTION("crossfader"), -1, target == 1 ? kCrossfaderMax : 0);
    if (settingOn("UseSlowPitchReset") && settingOn("ResetPitchAfterAutoMix")) FDeck_ResetPitch(target);
    FDeck_LoadNext(-1, -1, 1 - target, nullptr);
}

// One automix step; e is the beat error in hundredths of a beat.
void stepTransition(int e, int cf) {
    auto& automix = handlerContext().automix;
    Transition t = automix.load();
    if (t.velocity == 0.0f) return;
    const bool toward1 = t.velocity > 0;
    const float step = std::fabs(t.velocity);
    const Transition next{t.velocity, toward1 ? t.position + step : t.position - step};
    // Ends when less than about one step remains. A step of 127 therefore finishes on its first
    // tick from any starting position.
    const bool done = toward1 ? next.position >= kCrossfaderMax - step : step >= next.position;
    const Transition stored = done ? Transition{0.0f, toward1 ? static_cast<float>(kCrossfaderMax) : 0.0f} : next;
    // A hand on the crossfader in the meantime wins.
    if (!automix.compare_exchange_strong(t, stored)) return;
    const int target = toward1 ? 1 : 0;
    if (ZUHandlerControls* c = controls())
        c->setPosition(HANDLER_ACTION("crossfader"), -1, static_cast<int>(std::lround(next.position)));
    // Repeated on each step, so the target deck starts with the first one and is started again if
    // it was paused during the fade.
    if (CSoundSource* d = anyDeck(target)) d->PlayPause(1);
    // Beat matching is limited to roughly the first third of the crossfader's way, while the
    // target is still the quieter deck.
    beatMatch(target, 1 - target, e, toward1 ? cf <= 41 : cf >= 85);
    if (done) finishTransition(target);
}

}  // namespace

// The first pass takes a usable deck on its own half of the crossfader, the second one reaching
// past the middle. With the crossfader at 80 and just deck 0 usable, the first pass fails (80 <
// 64) and the second returns 0 (80 < 96). If both fail, the result is a deck that need not be
// playing.
int getMasterDeckIndex(int exclude) {
    if (!handlerContext().engine->mixer) return 0;
    const int cf = crossfaderPosition();
    struct Pass {
        int left, right;  // deck 0 leads below left, deck 1 above right
    } passes[] = {{64, 63}, {96, 32}};
    for (const Pass& p : passes) {
        for (int deck = 0; deck < 2; deck++) {
            if (deck == exclude || !usableAsMaster(anyDeck(deck))) continue;
            const int side = sideOf(deck);
            if (side == -1 || (deck == 0 && cf < p.left) || (deck == 1 && cf > p.right)) return deck;
        }
    }
    return exclude == 0 ? 1 : 0;
}

// Looser than getMasterDeckIndex: loops, scratching and the time left don't count. The deck on the
// crossfader's side wins if it plays, then the other one if it plays a track, and otherwise the
// near side's deck is returned although it is stopped.
CSoundSource* GetMasterDeck() {
    CSoundSource* d0 = anyDeck(0);
    CSoundSource* d1 = anyDeck(1);
    if (!d0 || !d1) return nullptr;
    auto loadedAndPlaying = [](CSoundSource* d) { return d->GetLength() > 0 && d->isPlaying(); };
    if (crossfaderPosition() > 63) return d1->isPlaying() ? d1 : loadedAndPlaying(d0) ? d0 : d1;
    return d0->isPlaying() ? d0 : loadedAndPlaying(d1) ? d1 : d0;
}

namespace {
// The deck's answer is queued and may come later: a pitch beyond the sync's range is found from
// the tempos beforehand, so that nothing lights, locks or starts for a sync that cannot be.
bool refusedBeyondRange(int deck, CSoundSource* d, CSoundSource* o) {
    const std::optional<long> pitch = d->pitchToMatch(o);
    // No pitch to compare means no refusal: the follow call still runs.
    if (!pitch || std::labs(*pitch) <= ZUDeckTempo::kMaxMatchPitch) return false;
    if (d->getIsAlwaysInSync()) d->setIsAlwaysInSync(false);  // the lock can follow no more
    handlerContext().deckState[deck].refusedMatchPitch.store(static_cast<int>(*pitch));
    return true;
}

// Shared body of sync and match, which differ just in the CSoundSource method passed as follow. A
// missing deck, or a deck told to follow itself, changes nothing.
template <bool (CSoundSource::*follow)(CSoundSource*)>
void takeTempo(int deck, int other) {
    CSoundSource* d = playerDeck(deck);
    CSoundSource* o = playerDeck(other);
    if (!d || !o || deck == other) return;
    // Slow pitch resets end on both decks, even when the match is then refused.
    handlerContext().deckState[0].slowResetPitch.store(0);
    handlerContext().deckState[1].slowResetPitch.store(0);
    if (!refusedBeyondRange(deck, d, o)) (d->*follow)(o);  // a refused pitch leaves the deck's own
    showDeckPitch(deck);
}
}  // namespace

std::string refusedMatchText(int pitch) {
    const int range = static_cast<int>(ZUDeckTempo::kMaxMatchPitch);
    const int size = std::abs(pitch);
    char text[96];
    // The sign is printed apart from the size because -50 / 100 is 0 and would lose its minus; -50
    // gives "-0.50%" and 805 gives "+8.05%".
    std::snprintf(text, sizeof text, "Not synced: needs %c%d.%02d%% (at most %d%%)", pitch < 0 ? '-' : '+', size / 100,
                  size % 100, range / 100);
    return text;
}

void FDeck_Sync(int deck, int other) {
    takeTempo<&CSoundSource::SyncDeckToOtherDeck>(deck, other);
}

void FDeck_Match(int deck, int other) {
    takeTempo<&CSoundSource::MatchDeckToOtherDeck>(deck, other);
}

// The sync button. A deck whose beat grid cannot hold a lock is synced once to the other deck; a
// locked deck is released; any other is locked, synced to the leader and started.
void FDeck_Sync(int, int, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    if (!d->getIsBeatGridSuitableForAlwaysInSync()) {
        FDeck_Sync(deck, 1 - deck);
        return;
    }
    if (d->getIsAlwaysInSync()) {
        d->setIsAlwaysInSync(false);
        return;
    }
    const int master = getMasterDeckIndex(-1);
    CSoundSource* leader = playerDeck(master);
    // Must come before the lock is set, since a refusal has to leave the deck unlocked and not
    // started. A deck that leads itself has nothing to match and skips the test.
    if (leader && master != deck && refusedBeyondRange(deck, d, leader)) return;
    d->setIsAlwaysInSync(true);
    // In step at once: the tick keeps it there only while automix is off.
    FDeck_Sync(deck, master);
    d->PlayPause(1);
}

// The guard keeps 1 - deck a valid deck number.
void FDeck_Match(int, int, int deck, ZUDrawNode*) {
    if (deck == 0 || deck == 1) FDeck_Match(deck, 1 - deck);
}
void FDeck_SyncToA(int, int, int deck, ZUDrawNode*) {
    if (deck != 0) FDeck_Sync(deck, 0);
}
void FDeck_SyncToB(int, int, int deck, ZUDrawNode*) {
    if (deck != 1) FDeck_Sync(deck, 1);
}

void FAutoMixSwitch(int value, int, int, ZUDrawNode*) {
    storeSetting("AutoMixOn", value);
}

// Fades away from the crossfader's present side, starting where it stands: 20 goes toward deck 1,
// 64 toward deck 0. Without a main window it runs from 0 to deck 1.
void FAutoMixNext(int, int, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    if (c && c->hasMainWindow()) {
        const int cf = crossfaderPosition();
        startTransition(cf < 64, static_cast<float>(cf));
    } else {
        startTransition(true, 0.0f);
    }
}

namespace {
// The deck the crossfader lets be heard, as the start check counts it.
int heardDeck() {
    ZUHandlerControls* c = controls();
    return c && c->hasMainWindow() && crossfaderPosition() >= 64 ? 1 : 0;
}

// A load still pending counts as a track, so automixSwitchedOn does not ask for another one on top
// of it.
bool holdsTrack(CSoundSource* d) {
    return d->GetLength() > 0 || d->isLoadPending();
}
}  // namespace

void automixSwitchedOn() {
    const int heard = heardDeck();
    CSoundSource* d = playerDeck(heard);
    CSoundSource* other = playerDeck(1 - heard);
    if (!d || !other || !holdsTrack(d)) {
        FAutoMixNext(-1, -1, -1, nullptr);
        return;
    }
    d->PlayPause(1);
    if (!holdsTrack(other)) FDeck_LoadNext(-1, -1, 1 - heard, nullptr);
}

// Needs a main window and a crossfader at 3 or above; below that the fade is as good as done.
void FAutoDjToLeft(int, int, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    const int cf = crossfaderPosition();
    if (!c || !c->hasMainWindow() || cf < 3) return;
    startTransition(false, static_cast<float>(cf));
}

// Unlike the way to the left, this also starts without a main window. With one, 125 and above
// count as already there.
void FAutoDjToRight(int, int, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    const int cf = crossfaderPosition();
    if (c && c->hasMainWindow() && cf > 124) return;
    startTransition(true, static_cast<float>(cf));
}

void automixStartCheck(int deck) {
    CSoundSource* d = playerDeck(deck);
    // A running transition stops the check; otherwise each tick near the track's end would start
    // the fade anew.
    if (!d || !settingOn("AutoMixOn") || handlerContext().automix.load().velocity != 0.0f) return;
    int limit = 0, fade = 0;
    settingInt("AutoMixLimitTrack", limit);
    settingInt("AutoMixFadeTime", fade);
    const long long length = d->GetLength();
    const long long position = d->GetCurrentPos();
    long long mixIn = 0, mixOut = length - 1;
    if (settingOn("UseAutoCueing")) {
        mixIn = d->GetMixInCue();
        mixOut = d->GetMixOutCue();
    }
    // The fade has to be over by the mix-out point: with a fade of 80 (8 s) and mix-out 5 s before
    // the end, it is due once less than 13 s remain. A limit of 0 turns the second test off. The
    // 64-bit products keep large settings from overflowing.
    const bool due = length - position < static_cast<long long>(fade) * kFramesPerFadeTenth + (length - mixOut) ||
                     (limit > 0 && position - mixIn > static_cast<long long>(limit) * kFramesPerLimitUnit);
    if (!due) return;
    ZUHandlerControls* c = controls();
    const bool window = c && c->hasMainWindow();
    const int cf = crossfaderPosition();
    // Has to agree with the direction FAutoMixNext picks from the same crossfader position, so
    // that the fade leaves this deck and not the other one.
    const bool audible = deck == 0 ? (!window || cf < 64) : (window && cf >= 64);
    if (audible) FAutoMixNext(-1, -1, -1, nullptr);
}

void processAutoMix() {
    CSoundSource* decks[2] = {anyDeck(0), anyDeck(1)};
    if (!decks[0] || !decks[1]) return;
    ZUHandlerContext& context = handlerContext();
    ZUHandlerControls* c = controls();
    const int cf = crossfaderPosition();
    float phase[2];
    // Both phases are read before the next loop, which compares each deck with the leader. The
    // on-beat light covers the last tenth of a beat and the first quarter after it.
    for (int i = 0; i < 2; i++) {
        int beatFrame = 0, beatLength = 0, beatInBar = 0;
        decks[i]->GetNearestBeatsInfo(beatFrame, beatLength, phase[i], beatInBar);
        if (c) c->setIndicator(HANDLER_ACTION("deck_beatpos"), i, static_cast<float>(beatInBar));
        notify("beatPos", i, beatInBar + 1);
        notify("onbeat", i, decks[i]->isPlaying() && (phase[i] < 0.25f || phase[i] > 0.9f) ? 1 : 0);
    }
    const int m = getMasterDeckIndex(-1);
    for (int i = 0; i < 2; i++) {
        CSoundSource* d = decks[i];
        // Updated for a still deck too, while its display shows 0. The leader's own difference is
        // 0 and its average fades by a quarter each tick.
        context.currentDiff[i] =
            kSmoothing * wrapPhase(phase[m] - phase[i]) + (1 - kSmoothing) * context.currentDiff[i];
        const bool still = !d->isPlaying() || d->isScratching() || inShortLoop(d) || d->GetBrake() != 0;
        // Doubled, so that half a beat fills the display's range of -1 to 1.
        if (c) c->setIndicator(HANDLER_ACTION("deck_beatdiff"), i, still ? 0.0f : 2 * context.currentDiff[i]);
        // For the leader itself this ends in takeTempo's deck == other test.
        if (!still && std::fabs(context.currentDiff[i]) > kResyncBeats && d->getIsAlwaysInSync() &&
            !settingOn("AutoMixOn"))
            FDeck_Sync(i, m);
    }
    context.theDiff = kSmoothing * wrapPhase(phase[0] - phase[1]) + (1 - kSmoothing) * context.theDiff;
    const bool bothPlay =
        decks[0]->isPlaying() && decks[1]->isPlaying() && !decks[0]->isScratching() && !decks[1]->isScratching();
    if (c) c->setIndicator(HANDLER_ACTION("beatdiff"), -1, bothPlay ? 2 * context.theDiff : 0.0f);
    // A smoothed difference of 0.05 beat gives -5, enough for beatMatch, which looks at the size
    // alone. Until both decks play it is 0, so the tick that starts the target does not sync it.
    const int e = bothPlay ? -static_cast<int>(std::lround(100 * context.theDiff)) : 0;
    stepTransition(e, cf);
}
