// The tick's per-deck step: the deck's event mailbox and its position, tempo and time displays.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "library/database/ZUDatabase.h"
#include "media/tags/ZUTag.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickHost.h"
#include "program/appcore/ZUTickState.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "signal/dspcore/PitchKeys.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace handlers;

namespace {

constexpr int kFramesPerHundredth = kEngineRate / 100;
// A track within this many frames of its end goes back to its cue point.
constexpr int kEndFrames = 43;
// Below this timecode speed the record counts as turning at nominal speed for the tempo.
constexpr double kTimecodeStillSpeed = 0.05;
constexpr double kPitchUnits = 10000.0;  // hundredths of a percent
// The automatic gain is stored about 7.5 dB below the level the gain knob applies.
constexpr float kAutoGainOffsetDb = 7.5f;
constexpr int kNotificationTextBytes = 4096;
// How long a deck's title line says why a sync did not happen before the title comes back.
constexpr float kRefusalSeconds = 5.0f;

void setText(int action, int deck, const ZUString& text) {
    if (ZUHandlerControls* c = controls()) c->setText(action, deck, text);
}

// Artist and title as the notification rows take them.
void notifyText(const char* name, int deck, const ZUString& text) {
    char utf8[kNotificationTextBytes] = {};
    text.toUTF8(utf8, sizeof utf8);
    tickHost().notifyControllers(name, deck, 0, utf8);
}

// The deck's full-band display values as the position slider's graph, copied while the deck's
// display lock is held; the slider takes a copy of its own for the drawing. The lock is only
// tried: a waveform display holds it while it draws (many milliseconds in software GL), and
// the controllers' messages wait behind the tick.
void passOverview(int deck, CSoundSource* d) {
    if (!d->TryUseDisplayData()) {
        tickState().overviewPending[deck] = true;
        return;
    }
    tickState().overviewPending[deck] = false;
    std::vector<float>& copy = tickState().overview[deck];
    const float* values = d->displayBuffer(1);
    const int count = values ? d->displayCount() : 0;
    copy.assign(values, values + count);
    d->StopUseDisplayData();
    tickHost().setOverview(deck, copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()),
                           d->getDisplayGain());
}

void clearOverview(int deck) {
    tickHost().setOverview(deck, nullptr, 0, 1.0f);
    tickState().overview[deck].clear();
    tickState().overviewPending[deck] = false;
}

// The track's gain on its channel; the track keeps the gain as its analysis found it, not as the
// slider's steps round it.
void applyAutoGain(int deck, CSoundSource* d, const char* format) {
    float low, mid, high, gain;
    d->GetEqGainValues(low, mid, high, gain);
    ZUProgramMovesDeckControls forTrack;
    if (ZUHandlerControls* c = controls())
        c->setPosition(HANDLER_ACTION("deck_gain"), deck,
                       static_cast<int>(std::lround(10 * (gain + kAutoGainOffsetDb))));
    ZULOG(format, static_cast<double>(gain), static_cast<double>(gain + kAutoGainOffsetDb));
}

// An equaliser gain in dB as its slider's position: the cut side spans three times the boost side.
int eqSliderPosition(float dB) {
    return static_cast<int>((dB < 0 ? dB / 3 : dB) * 10);
}

void showTitle(int deck, CSoundSource* d) {
    setText(HANDLER_ACTION("deck_songname"), deck, ZUTag::composeArtistTitleString(d->GetArtist(), d->GetTitle()));
    setText(HANDLER_ACTION("deck_titlename"), deck, d->GetTitle());
}

void trackOpened(int deck, CSoundSource* d) {
    const ZUString artist = d->GetArtist();
    const ZUString title = d->GetTitle();
    showTitle(deck, d);
    setText(HANDLER_ACTION("deck_artistname"), deck, artist);
    if (ZUHandlerControls* c = controls())
        c->setRange(HANDLER_ACTION("deck_pos"), deck, 0, d->GetLength() / kFramesPerSliderUnit);
    FDeck_CuePoint(-1, d->GetCurrentCue(), deck, nullptr);
    if (handlerContext().preferences) {
        if (d->hasAutoGain() && settingOn("UseAutoGain"))
            applyAutoGain(deck, d, "loaded autoGain = %f dB (applied %f dB)");
        if (settingOn("RememberSongEq")) {
            float eq[3], gain;
            d->GetEqGainValues(eq[0], eq[1], eq[2], gain);
            ZUProgramMovesDeckControls forTrack;
            const int actions[3] = {HANDLER_ACTION("deck_eq_low"), HANDLER_ACTION("deck_eq_mid"),
                                    HANDLER_ACTION("deck_eq_high")};
            if (ZUHandlerControls* c = controls())
                for (int i = 0; i < 3; i++)
                    c->setPosition(actions[i], deck, eqSliderPosition(eq[i]));
        }
    }
    if (ZUDatabase* library = handlerContext().engine->library)
        library->updateTrack(d->GetFileName(), -1, -1, true, nullptr, false, 0);
    notifyText("artist", deck, artist);
    notifyText("title", deck, title);
    tickHost().setArtwork(deck, d->GetFileName());
    UpdatePitchKeyLabel(deck);
}

// A load failed while the deck kept the track it held, which plays on: the failure is said for a
// while, as a refusal is, and the track's own displays come back.
void failedKeepingTrack(int deck, CSoundSource* d, const ZUString& error) {
    UpdatePitchKeyLabel(deck);
    const ZUString artist = d->GetArtist();
    setText(HANDLER_ACTION("deck_artistname"), deck, artist);
    passOverview(deck, d);
    tickHost().setArtwork(deck, d->GetFileName());
    notifyText("artist", deck, artist);
    notifyText("title", deck, d->GetTitle());
    tickState().serviceSays[deck] = ZUTickState::ServiceSays::Nothing;
    setText(HANDLER_ACTION("deck_songname"), deck, error);
    setText(HANDLER_ACTION("deck_titlename"), deck, error);
    tickState().refusalLeft[deck] = kRefusalSeconds;
}

void openFailed(int deck, CSoundSource* d) {
    ZUString error = d->takeLoadErrorText();
    if (error.isEmpty()) error = getTextName(txt_file_not_loaded);
    ZULOG("deck %d: the load failed: %s", deck, error.toStdString().c_str());
    if (d->GetLength() > 0 && !d->isLoadPending()) {
        failedKeepingTrack(deck, d, error);
        return;
    }
    // The error stands alone: no key of a track the deck no longer holds.
    UpdatePitchKeyLabel(deck);
    setText(HANDLER_ACTION("deck_artistname"), deck, ZUString());
    const std::string said = error.toStdString();
    tickState().serviceSays[deck] = plSaysUnreachable(said) ? ZUTickState::ServiceSays::Unreachable
                                    : plSaysSignIn(said)    ? ZUTickState::ServiceSays::SignIn
                                                            : ZUTickState::ServiceSays::Nothing;
    setText(HANDLER_ACTION("deck_songname"), deck, error);
    setText(HANDLER_ACTION("deck_titlename"), deck, error);
    // A file found undecodable after its first blocks showed leaves no waveform of them.
    clearOverview(deck);
    tickHost().setArtwork(deck, ZUString());
    notifyText("artist", deck, ZUString());
    notifyText("title", deck, ZUString());
}

// A deck's title shows the track now, or nothing: no longer what the service made untrue.
void clearTitle(int deck) {
    tickState().serviceSays[deck] = ZUTickState::ServiceSays::Nothing;
    setText(HANDLER_ACTION("deck_songname"), deck, ZUString());
    setText(HANDLER_ACTION("deck_titlename"), deck, ZUString());
}

// An emptied deck shows no title, no error and no key of the track it held.
void unloaded(int deck) {
    UpdatePitchKeyLabel(deck);
    setText(HANDLER_ACTION("deck_artistname"), deck, ZUString());
    clearTitle(deck);
    tickHost().setArtwork(deck, ZUString());
    notifyText("artist", deck, ZUString());
    notifyText("title", deck, ZUString());
}

void analysisFinished(int deck, CSoundSource* d) {
    const bool gainKnown = d->hasAutoGain();
    if (gainKnown && settingOn("UseAutoGain"))
        applyAutoGain(deck, d, "autoGain = %f dB (applied %f dB)");
    else
        ZULOG_DEBUG("autoGain NOT applied");
    // The deck's analysis stored its results for the track it analysed. The tick reads the deck
    // later, by when another track may be loading into it: nothing read here goes to the library.
    UpdatePitchKeyLabel(deck);
    passOverview(deck, d);
}

void streamProgress(int deck, CSoundSource* d) {
    ZUString text = getTextName(txt_loading1);
    ZUString percent;
    percent.printf(" %d%%", static_cast<int>(std::lround(d->streamProgress.load() * 100)));
    text += percent;
    setText(HANDLER_ACTION("deck_songname"), deck, text);
    setText(HANDLER_ACTION("deck_titlename"), deck, text);
}

// A sync or match the deck refused says why in its title line for a while; the title then comes
// back, unless a load's texts took the line meanwhile.
void showRefusal(int deck, CSoundSource* d) {
    float& left = tickState().refusalLeft[deck];
    const int pitch = handlerContext().deckState[deck].refusedMatchPitch.exchange(ZUDeckHandlerState::kNoRefusal);
    if (pitch != ZUDeckHandlerState::kNoRefusal) {
        const std::string why = refusedMatchText(pitch);
        if (left <= 0) ZULOG("deck %d: %s", deck, why.c_str());
        setText(HANDLER_ACTION("deck_songname"), deck, ZUString(why.c_str()));
        setText(HANDLER_ACTION("deck_titlename"), deck, ZUString(why.c_str()));
        left = kRefusalSeconds;
        return;
    }
    if (left <= 0) return;
    left -= static_cast<float>(handlerContext().frameSeconds.load());
    if (left <= 0) showTitle(deck, d);
}

void handleEvent(int deck, CSoundSource* d, int code) {
    tickHost().notifyControllers("justLoaded", deck, code, nullptr);
    // A load's texts take the title line from a refusal shown there.
    constexpr int kTitleEvents = CSoundSource::kEventLoadRequested | CSoundSource::kEventOpened |
                                 CSoundSource::kEventOpenFailed | CSoundSource::kEventUnloaded |
                                 CSoundSource::kEventStreamProgress;
    if (code & kTitleEvents) tickState().refusalLeft[deck] = 0;
    switch (code) {
        case CSoundSource::kEventLoadRequested:
            tickState().serviceSays[deck] = ZUTickState::ServiceSays::Nothing;
            clearOverview(deck);
            tickHost().setArtwork(deck, ZUString());
            setText(HANDLER_ACTION("deck_songname"), deck, getTextName(txt_loading1));
            setText(HANDLER_ACTION("deck_titlename"), deck, getTextName(txt_loading1));
            setText(HANDLER_ACTION("deck_artistname"), deck, ZUString());
            UpdatePitchKeyLabel(deck);  // no key of the track before
            break;
        case CSoundSource::kEventOpened:
            tickState().serviceSays[deck] = ZUTickState::ServiceSays::Nothing;
            resetDeckControlsForNewTrack(deck);
            trackOpened(deck, d);
            break;
        case CSoundSource::kEventOpenFailed:
            openFailed(deck, d);
            break;
        case CSoundSource::kEventUnloaded:
            unloaded(deck);
            break;
        case CSoundSource::kEventBlockDecoded:
            passOverview(deck, d);
            break;
        case CSoundSource::kEventAnalysisFinished:
            analysisFinished(deck, d);
            break;
        case CSoundSource::kEventStreamProgress:
            streamProgress(deck, d);
            break;
        default:
            break;
    }
}

void refreshPositionAndTempo(int deck, CSoundSource* d, int position, int length) {
    ZUHandlerControls* c = controls();
    if (!c) return;
    c->setPosition(HANDLER_ACTION("deck_pos"), deck, position / kFramesPerSliderUnit);
    double tempo = d->GetCurrentBPM();
    if (d->isTimecodedVinylMode()) {
        const double speed = std::fabs(d->getTimecodeSpeed());
        tempo *= speed < kTimecodeStillSpeed ? 1.0 : speed;
    } else {
        // The deck's own pitch: a sync may take it beyond the pitch fader's reach.
        tempo *= 1.0 + d->GetPitch() / kPitchUnits;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", tempo);
    c->setText(HANDLER_ACTION("deck_bpm"), deck, ZUString(text));
    // Also the key: one shown from another thread while a load was under way is put right.
    UpdatePitchKeyLabel(deck);
    const double progress = length >= 1 ? static_cast<double>(position) / length : 0.0;
    tickHost().setProgress(HANDLER_ACTION("deck_progress"), deck, progress > 0 ? static_cast<float>(progress) : 0.0f);
}

void refreshTimes(int deck, CSoundSource* d, int position, int length) {
    char elapsed[32], remaining[32];
    formatDeckTime(position, elapsed, sizeof elapsed);
    formatDeckTime(length - position, remaining, sizeof remaining);
    const bool swapped = settingOn("RemainingTime");
    setText(HANDLER_ACTION("deck_elapsed"), deck, ZUString(swapped ? remaining : elapsed));
    setText(HANDLER_ACTION("deck_remained"), deck, ZUString(swapped ? elapsed : remaining));
    if (length - position <= kEndFrames) d->CUE();
}

}  // namespace

void serviceAnsweredOnDecks() {
    for (int deck = 0; deck < 2; ++deck)
        if (tickState().serviceSays[deck] == ZUTickState::ServiceSays::Unreachable) clearTitle(deck);
}

void signedInOnDecks() {
    // A sign-in is an answer of the service too.
    for (int deck = 0; deck < 2; ++deck)
        if (tickState().serviceSays[deck] != ZUTickState::ServiceSays::Nothing) clearTitle(deck);
}

void formatDeckTime(int frames, char* out, int size) {
    if (size <= 0) return;
    if (frames < 0) {
        out[0] = '\0';
        return;
    }
    const int h = frames / kFramesPerHundredth;
    std::snprintf(out, static_cast<size_t>(size), "%02d:%02d.%d", h / 6000, h / 100 - 60 * (h / 6000), (h % 100) / 10);
}

void Afis_TIME(int deck) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    const int length = d->GetLength();
    const int position = length > 0 ? d->GetCurrentPos() : 0;
    if (d->peekEventCode() > 0) {
        const int pending = d->takeEventCode();
        // In the order they happen within one load: the request, its progress, its outcome,
        // then what follows an opened track.
        static constexpr int kOrder[] = {CSoundSource::kEventLoadRequested,   CSoundSource::kEventStreamProgress,
                                         CSoundSource::kEventUnloaded,        CSoundSource::kEventOpenFailed,
                                         CSoundSource::kEventOpened,          CSoundSource::kEventBlockDecoded,
                                         CSoundSource::kEventAnalysisStarted, CSoundSource::kEventAnalysisFinished};
        for (int code : kOrder)
            if (pending & code) handleEvent(deck, d, code);
    }
    showRefusal(deck, d);
    if (tickState().overviewPending[deck]) passOverview(deck, d);
    if (d->loopChanged.exchange(0) != 0) UpdateLoopButtonsState(deck);
    const int phase = tickState().afisCounter;
    if (phase % 5 == deck % 2) refreshPositionAndTempo(deck, d, position, length);
    if (phase % 2 == deck % 2)
        refreshTimes(deck, d, position, length);
    else
        automixStartCheck(deck);
    CLiveInputSource* live = handlerContext().engine->deckLiveIn[deck];
    if (d->isTimecodedVinylMode() && live && live->timeCodeMode()) {
        const bool percent = !(controls() && controls()->skinFlag("dontusepercentonpitch"));
        setText(HANDLER_ACTION("deck_pitch_tempo"), deck, ZUString(pitchText(-d->GetPitch(), percent).c_str()));
    }
}
