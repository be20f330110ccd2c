// Mixer section handlers.

#include "program/handlers/ZUMixerHandlers.h"

#include "engine/deck/CSoundSource.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "skin/gui/ZUDrawNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace handlers;

namespace {

// Counts nested guards rather than holding a flag, so an inner one that ends leaves the outer one
// in force. As each thread has its own count, it needs no lock.
thread_local int programMoves = 0;

constexpr float kSilentDb = -38.0f;
constexpr int kFilterSlot = 19;
constexpr float kKeep = -1000.0f;      // the deck keeps this remembered value
constexpr float kGainOffsetDb = 7.5f;  // remembered gain = channel gain - 7.5 dB
constexpr int kCrossfaderMax = 127;
constexpr int kCueMixDeck0Below = 30;  // headphone mix positions that cue deck 0 alone
constexpr int kCueMixDeck1From = 98;

CZUMixer* mixer() {
    return handlerContext().engine->mixer;
}
// The index is checked before the array is read, so -1 or 3 gives null instead of a stray read.
// Callers test the result, and several use it only as their check of the deck number.
CZUMixerChannel* deckChannel(int deck) {
    return deck >= 0 && deck < 3 ? handlerContext().engine->deckChannel[deck] : nullptr;
}

void showLevel(const char* action, int deck, float dB) {
    char text[32];
    dB_to_char(dB, text);
    if (ZUHandlerControls* c = controls()) c->setText(GetActionIndex(action), deck, ZUString(text));
}

// Band 1 low, 2 mid, 3 high.
struct Band {
    const char* deckText;
    const char* micText;
    const char* deckNote;
    const char* micNote;
};
// Entry 0 is a filler so that band numbers 1 to 3 index the table directly. Its pointers are null,
// so a band of 0 must not get this far.
constexpr Band kBands[4] = {{},
                            {"deck_eq_low_val", "mic_eq_low_val", "killLow", "micKillLow"},
                            {"deck_eq_mid_val", "mic_eq_mid_val", "killMid", "micKillMid"},
                            {"deck_eq_high_val", "mic_eq_high_val", "killHigh", "micKillHigh"}};

// Sets the channel first and then has the deck remember the value, unless the program is making
// the move. The label shows what the channel reports back, not the dB computed here.
void deckEq(int band, int value, int deck) {
    CZUMixerChannel* ch = deckChannel(deck);
    if (!ch) return;
    const float dB = eqSliderToDb(value);
    ch->SetEq(band, dB);
    if (CSoundSource* d = anyDeck(deck); d && !ZUProgramMovesDeckControls::active()) {
        // Only the band that moved carries a value. Band 2 at slider 30 passes -1000, 3.0, -1000
        // and -1000, which leaves the low, the high and the gain as remembered.
        float values[3] = {kKeep, kKeep, kKeep};
        values[band - 1] = dB;
        d->SetEqGainValues(values[0], values[1], values[2], kKeep);
    }
    showLevel(kBands[band].deckText, deck, ch->GetEq(band));
}

// There is no track to remember a microphone setting, so only the channel changes; deck merely
// picks the label to update.
void micEq(int band, int value, int deck) {
    CZUMixerChannel* ch = handlerContext().engine->micChannel;
    if (!ch) return;
    ch->SetEq(band, eqSliderToDb(value));
    showLevel(kBands[band].micText, deck, ch->GetEq(band));
}

// The level is read again after the kill, so the label shows what GetEq gives in the new state.
// The notification goes out even without a channel, and carries the control's raw value rather
// than the 0 or 1 given to the channel.
void deckKill(int band, int value, int deck) {
    if (CZUMixerChannel* ch = deckChannel(deck)) {
        ch->SetEqKill(band, value != 0 ? 1 : 0);
        showLevel(kBands[band].deckText, deck, ch->GetEq(band));
    }
    notify(kBands[band].deckNote, deck, value);
}

void micKill(int band, int value, int deck) {
    if (CZUMixerChannel* ch = handlerContext().engine->micChannel) {
        ch->SetEqKill(band, value != 0 ? 1 : 0);
        showLevel(kBands[band].micText, deck, ch->GetEq(band));
    }
    notify(kBands[band].micNote, deck, value);
}

// Deck -1 addresses a control that belongs to no deck.
void moveSlider(const char* action, int value) {
    if (ZUHandlerControls* c = controls()) c->setPosition(GetActionIndex(action), -1, value);
}

// Scales 0..127 to 0..1, so 127 gives exactly 1.0. The hook is optional, and without one the call
// does nothing.
void setVideoFader(int value) {
    if (auto* set = handlerContext().setVideoFader) set(value / 127.0f);
}

// Side is 0 for left, 1 for right and -1 for neither. Only decks 0 and 1 can be assigned; others
// are ignored.
void assignCrossfader(int deck, int side) {
    if ((deck == 0 || deck == 1) && mixer()) mixer()->SetCrossfaderChannel(side, deck);
}

}  // namespace

ZUProgramMovesDeckControls::ZUProgramMovesDeckControls() {
    programMoves++;
}

// Must run on the thread that built the guard, or one thread's count stays raised and the other's
// drops below zero.
ZUProgramMovesDeckControls::~ZUProgramMovesDeckControls() {
    programMoves--;
}

bool ZUProgramMovesDeckControls::active() {
    return programMoves > 0;
}

// The caller's buffer needs room for 32 bytes, the limit given to snprintf below.
void dB_to_char(float dB, char* buf) {
    if (!buf) return;
    if (dB <= kSilentDb) {
        std::snprintf(buf, 8, "- oo");
        return;
    }
    // Rounds to whole tenths and prints the sign apart from the digits: -0.5 gives m = 5, whose
    // whole part 0 could not carry a minus. -1.46 becomes 15 and prints as "-1.5 dB".
    const int m = std::abs(static_cast<int>(std::lround(10.0 * dB)));
    std::snprintf(buf, 32, "%s%d.%d dB", dB < -0.01f ? "-" : "", m / 10, m % 10);
}

// The lower half is three times as steep as the upper: -40 gives -12 dB while 40 gives 4 dB. Both
// halves meet at 0.
float eqSliderToDb(int value) {
    return value < 0 ? 3.0f * value / 10.0f : value / 10.0f;
}

// The clamp makes -64 give the same as -63, which is 1/127 or about 0.008, so the result stays
// above zero. Slider 0 gives 64/127, about 0.504.
float cutoffSliderToDryWet(int value) {
    return (std::max(value, -63) + 64) / 127.0f;
}

void FDeck_EqLow(int value, int, int deck, ZUDrawNode*) {
    deckEq(1, value, deck);
}
void FDeck_EqMid(int value, int, int deck, ZUDrawNode*) {
    deckEq(2, value, deck);
}
void FDeck_EqHigh(int value, int, int deck, ZUDrawNode*) {
    deckEq(3, value, deck);
}
void FMic_EqLow(int value, int, int deck, ZUDrawNode*) {
    micEq(1, value, deck);
}
void FMic_EqMid(int value, int, int deck, ZUDrawNode*) {
    micEq(2, value, deck);
}
void FMic_EqHigh(int value, int, int deck, ZUDrawNode*) {
    micEq(3, value, deck);
}
void FDeck_KillLow(int value, int, int deck, ZUDrawNode*) {
    deckKill(1, value, deck);
}
void FDeck_KillMid(int value, int, int deck, ZUDrawNode*) {
    deckKill(2, value, deck);
}
void FDeck_KillHigh(int value, int, int deck, ZUDrawNode*) {
    deckKill(3, value, deck);
}
void FMic_KillLow(int value, int, int deck, ZUDrawNode*) {
    micKill(1, value, deck);
}
void FMic_KillMid(int value, int, int deck, ZUDrawNode*) {
    micKill(2, value, deck);
}
void FMic_KillHigh(int value, int, int deck, ZUDrawNode*) {
    micKill(3, value, deck);
}

// The filter is set before its text is asked for, so the label describes the new position. Without
// a channel the text stays empty and clears the label.
void FDeck_Cutoff(int value, int, int deck, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    CZUMixerChannel* ch = deckChannel(deck);
    char text[64] = "";
    if (ch) {
        ch->SetFxDryWet(kFilterSlot, cutoffSliderToDryWet(value));
        ch->GetFxParamValueUnit(kFilterSlot, 0, text, false);
    }
    if (c) c->setText(HANDLER_ACTION("deck_cutoff"), deck, ZUString(text));
}

void FFaderDeck(int value, int, int deck, ZUDrawNode*) {
    if (mixer() && deckChannel(deck)) mixer()->SetFaderPosition(deck, value);
}

// The slider counts tenths of a dB. At 75 the channel gets 7.5 dB and the deck remembers 0.0; at 0
// the deck remembers -7.5.
void FGainDeck(int value, int, int deck, ZUDrawNode*) {
    if (!mixer() || !deckChannel(deck)) return;
    mixer()->SetChannelGain(deck, value / 10.0f);
    if (CSoundSource* d = anyDeck(deck); d && !ZUProgramMovesDeckControls::active())
        d->SetEqGainValues(kKeep, kKeep, kKeep, value / 10.0f - kGainOffsetDb);
    showLevel("deck_gain_val", deck, mixer()->GetChannelGain(deck));
}

void FGainMic(int value, int, int deck, ZUDrawNode*) {
    if (!mixer()) return;
    mixer()->SetMicrophoneGain(value / 10.0f);
    showLevel("mic_gain_val", deck, mixer()->GetMicrophoneGain());
}

void FGainMaster(int value, int, int deck, ZUDrawNode*) {
    if (!mixer()) return;
    mixer()->SetMasterGain(value / 10.0f);
    showLevel("master_gain_val", deck, mixer()->GetMasterGain());
}

// Here the slider counts whole dB, not tenths as for the other gains: 5 means 5.0 dB.
void FGainMonitor(int value, int param, int deck, ZUDrawNode*) {
    if (!mixer()) return;
    mixer()->SetMonitorGain(static_cast<float>(value));
    showLevel("monitor_gain_val", deck, mixer()->GetMonitorGain());
    // The twin slider follows; moving it runs its change handler only, not its commit.
    moveSlider(param == 0 ? "monitor_gain2" : "monitor_gain", value);
}

void FVolumeMaster(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetMasterVolume(value);
}
void FVolumeMonitor(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetMonitorVolume(value);
}
void FVolumeMicrophone(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetMicrophoneVolume(value);
}
void FMasterBalance(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetMasterBalance(value / 64.0f);
}

// The audio and video sliders feed into this one: FCFAudioTrack, and FCFVideoTrack while locked,
// move the main crossfader instead of the mixer. When unlocked, the video side stays where it is.
void FCrossFader(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetCrossfaderPosition(value);
    if (handlerContext().crossfadersLocked.load()) {
        setVideoFader(value);
        moveSlider("cf_video", value);
        moveSlider("cf_video_alt", value);
    }
    moveSlider("cf_audio", value);
}

void FCrossFaderTrack(int, int, int, ZUDrawNode*) {
    // A hand on the crossfader ends a running automix transition where it is.
    auto& automix = handlerContext().automix;
    ZUHandlerContext::AutomixTransition t = automix.load();
    // A failed exchange reloads t, so the position kept is the latest one and not a stale copy.
    // The loop also ends if the velocity has become 0 meanwhile.
    while (t.velocity != 0.0f && !automix.compare_exchange_weak(t, {0.0f, t.position})) {
    }
}

void FCFAudioTrack(int value, int, int, ZUDrawNode*) {
    moveSlider("crossfader", value);
}

// While locked, the video follows through the main crossfader. Otherwise the two video sliders are
// kept alike and the fader is set here; a null node counts as the alternative slider, so cf_video
// is moved.
void FCFVideoTrack(int value, int, int, ZUDrawNode* node) {
    if (handlerContext().crossfadersLocked.load()) {
        moveSlider("crossfader", value);
        return;
    }
    // A global control's node identifier is its action.
    const bool fromVideo = node && node->nodeId == HANDLER_ACTION("cf_video");
    const char* other = fromVideo ? "cf_video_alt" : "cf_video";
    moveSlider(other, value);
    setVideoFader(value);
}

void FLockCrossfaders(int value, int, int, ZUDrawNode* node) {
    // Stored before the controls are looked up, so the lock holds even without a skin. Locking
    // moves no slider by itself; the video side catches up at the next crossfader move.
    handlerContext().crossfadersLocked.store(value);
    ZUHandlerControls* c = controls();
    if (!c) return;
    const bool fromMain = node && node->nodeId == HANDLER_ACTION("lock_crossfaders");
    // The twin button is switched without its handlers, which would otherwise come back here.
    c->setSwitched(fromMain ? HANDLER_ACTION("lock_crossfaders_alt") : HANDLER_ACTION("lock_crossfaders"), -1,
                   value != 0, false);
}

void FDeck_CFAssignToLeft(int, int, int deck, ZUDrawNode*) {
    assignCrossfader(deck, 0);
}
void FDeck_CFAssignToThru(int, int, int deck, ZUDrawNode*) {
    assignCrossfader(deck, -1);
}
void FDeck_CFAssignToRight(int, int, int deck, ZUDrawNode*) {
    assignCrossfader(deck, 1);
}

void FCuePflMixFader(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetCuePFLMixPosition(value);
    if (ZUHandlerControls* c = controls()) {
        const int monitor = HANDLER_ACTION("deck_monitor");
        // The ranges overlap: position 20 lights deck 0 alone, 63 lights both and 100 lights deck
        // 1 alone. Handlers are not called, since FDeck_Monitor would move this very slider again.
        c->setSwitched(monitor, 0, value < kCueMixDeck1From, false);
        c->setSwitched(monitor, 1, value >= kCueMixDeck0Below, false);
    }
}

void FCuePgmMixFader(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetCuePgmMixPosition(value);
}

// Works from the state the buttons have after the click and turns it into a headphone mix
// position. The mixer is not touched here; that is left to the slider's handler.
void FDeck_Monitor(int, int, int deck, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    if (!c) return;
    const int monitor = HANDLER_ACTION("deck_monitor");
    const bool on0 = c->getSwitched(monitor, 0);
    const bool on1 = c->getSwitched(monitor, 1);
    int mix;
    if (on0 && on1) {
        // Must lie from 30 to 97, where FCuePflMixFader lights both buttons; outside it one of
        // them would go out again.
        mix = 63;
    } else if (on0 || on1) {
        mix = on0 ? 0 : kCrossfaderMax;
    } else {
        // The last cued deck was switched off: the other one takes the headphones.
        const int other = deck == 1 ? 0 : 1;
        c->setSwitched(monitor, other, true, false);
        mix = other == 0 ? 0 : kCrossfaderMax;
    }
    moveSlider("cue_pfl_mix", mix);
}

void FPhonesSplitClick(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetMonitorSplitMode(value);
}

void FTalkOver(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetTalkOver(value);
    notify("talkOver", -1, value);
    // The handlers are asked for here, so that switching the on-air button also runs its own
    // handler.
    if (ZUHandlerControls* c = controls()) c->setSwitched(HANDLER_ACTION("onair"), -1, value != 0, true);
}

void FOnAir(int value, int, int, ZUDrawNode*) {
    if (mixer()) mixer()->SetOnAir(value);
    notify("onAir", -1, value);
}

// The curve is only stored; the mixer is not told from here.
void FCFCurve(int value, int, int, ZUDrawNode*) {
    storeSetting("CrossfaderCurve", value);
}
void FRandom(int value, int, int, ZUDrawNode*) {
    storeSetting("Random", value);
}
void FAudioMasterLimiter(int value, int, int, ZUDrawNode*) {
    storeSetting("Limiter", value != 0 ? 1 : 0);
}
