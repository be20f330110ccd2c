// The tick: the queues, the requests of other threads, the periodic jobs on their
// accumulated-time clocks and the jobs tied to a phase of the ten-tick counter; and the render
// pass's share of it.

#include "program/appcore/ZUTick.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "base/platform/CZUCpuUsage.h"
#include "engine/deck/CSoundSource.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUTickHost.h"
#include "program/appcore/ZUTickState.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZURecordingHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "program/handlers/ZUWindowHandlers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

using namespace handlers;

namespace {

// Periods of the accumulated-time jobs, in seconds.
constexpr float kNotificationsPeriod = 0.065f;
constexpr float kControllerTickPeriod = 0.02f;
constexpr float kBatteryPeriod = 1.55f;
constexpr float kSamplersPeriod = 0.066f;
constexpr float kFirstFrameDelay = 0.5f;
// Phases of the ten-tick counter.
constexpr int kPhaseTrackInfo = 6;
constexpr int kPhaseScreenSaver = 7;
constexpr int kPhaseSlowPitch = 2;
constexpr int kPhasePreview = 0;
constexpr int kScreenSaverPhases = 41;
constexpr float kSpinnerDegreesPerSecond = 55.0f;
constexpr int kSamplerRecordLimitSeconds = 10;
constexpr int kSamplerSliderMax = 1000;
constexpr int kFramesPerSecond = kEngineRate;
constexpr int kSlowPitchMod = 10;  // pitch-slider units per slow-reset step
// The broadcast connection is checked once, about 3 s after the broadcast started; the
// timer runs on the tenth tick only, so it grows by ten frames' time.
constexpr float kBroadcastCheckAfter = 3.0f;
constexpr float kBroadcastTimerRate = 10.0f;
// Rewind and fast-forward: whole seconds per tick, growing by one up to 20, then by a tenth.
constexpr int kSearchMaxSeconds = 120;
constexpr int kSearchLinearSteps = 20;
constexpr int kHoldTicksToClear = 2;
// How long the remaining-tasks text says that an addition brought only known files.
constexpr float kNothingNewSeconds = 4.0f;

std::atomic<std::string*> pendingSkinName{nullptr};
// The render pass's: set once its first pass cleared the video effects.
std::atomic<bool> videoEffectsReset{false};
std::atomic<bool> backgroundTextLogged{false};

// Adds dt; once past the period, takes one period off and says the job is due. After a long
// frame the job runs again on the next ticks until the accumulator is below its period.
bool due(float& accumulator, float dt, float period) {
    accumulator += dt;
    if (accumulator <= period) return false;
    accumulator -= period;
    return true;
}

ZUHandlerControls* window() {
    ZUHandlerControls* c = controls();
    return c && c->hasMainWindow() ? c : nullptr;
}

CZUCpuUsage& cpuMeter() {
    static CZUCpuUsage meter;
    return meter;
}

void applySkinChange() {
    std::unique_ptr<std::string> name(pendingSkinName.exchange(nullptr));
    if (name) tickHost().changeSkin(ZUString(name->c_str()));
}

void firstFrameWork(float dt) {
    std::atomic<float>& timer = appFlags().addNewTracksTimer;
    float t = timer.load();
    if (t < 0) return;
    const float next = t + dt;
    if (next <= kFirstFrameDelay) {
        timer.compare_exchange_strong(t, next);
        return;
    }
    if (!timer.compare_exchange_strong(t, -1.0f)) return;
    ZUTickHost& host = tickHost();
    host.initLists();
    if (appFlags().isFirstRun.load()) host.loadDefaultContent();
    host.postMainThreadRequest(kRequestKeptDrops);
    ZUList* list = host.trackTableList();
    if (!list || list->getCount() < 1) host.postMainThreadRequest(kRequestAddTracksDialog);
    host.oneShotWorkDone();
}

// The counter cycles 1, 2, ..., 9, 0; the CPU meter is read as it wraps.
void advancePhase() {
    int& counter = tickState().afisCounter;
    counter = counter >= ZUTickState::kPhases - 1 ? 0 : counter + 1;
    if (counter != 0) return;
    float unused = 0, usage = 0;
    cpuMeter().getUsage(unused, usage);
    tickHost().setMeter(HANDLER_ACTION("vm_cpu"), -1, usage);
    tickHost().setMeter(HANDLER_ACTION("vm_cpu2"), -1, usage);
}

// Once the library's additions have ended, the seconds that the remaining-tasks text still
// says the last one brought only known files, or read known files again; a new addition's
// progress takes its place.
float nothingNewLeft(const ZUDatabase* library, const ZUDatabase::AddProgress& adding, float dt) {
    ZUTickState& state = tickState();
    const ZUDatabase::NothingNew last = library ? library->nothingNew() : ZUDatabase::NothingNew{};
    if (adding.total > 0) {
        state.nothingNewLeft = 0;
    } else if (last.pass != state.additionSeen) {
        state.additionSeen = last.pass;
        state.nothingNewFiles = last.files;
        state.readAgainFiles = last.readAgain;
        state.nothingNewLeft = last.files > 0 || last.readAgain > 0 ? kNothingNewSeconds : 0;
    } else {
        state.nothingNewLeft = std::max(0.0f, state.nothingNewLeft - dt);
    }
    return state.nothingNewLeft;
}

// What the window says of the audio devices, short enough for the remaining-tasks text: an
// output device that is gone, and, while a deck plays its line input, a capture device that is
// gone, input missing for over a second, or a capture clock beyond what the input follows. Empty
// when all is well.
std::string deviceTrouble() {
    const unsigned state = getAudioDeviceState();
    if (state & kCAoutputGone) return "Audio output gone: waiting";
    bool lineInput = false;
    for (int deck = 0; deck < 2; deck++)
        if (CSoundSource* d = playerDeck(deck)) lineInput = lineInput || d->isTimecodedVinylMode();
    if (!lineInput) return "";
    if (state & kCAcaptureGone) return "Line input device gone";
    if (state & kCAinputLost) return "Line input: no sound for 1 s";
    if (state & kCAinputBeyondRange) {
        char text[48];
        std::snprintf(text, sizeof text, "Line input clock off > %.0f %%", 100 * ZUInputFifo::largestCorrection());
        return text;
    }
    return "";
}

// Once an analysis pass that met files it could not read has ended, the seconds that the
// remaining-tasks text still says how many; more analysis takes its place.
float unreadableLeft(const ZUBatchAnalysisQueue* queue, float dt) {
    ZUTickState& state = tickState();
    const ZUBatchAnalysisQueue::RunEnd last = queue ? queue->lastRunEnd() : ZUBatchAnalysisQueue::RunEnd{};
    if (queue && queue->remaining() > 0) {
        state.unreadableLeft = 0;
    } else if (last.run != state.analysisRunSeen) {
        state.analysisRunSeen = last.run;
        state.unreadableFiles = last.unreadable;
        state.unreadableLeft = last.unreadable > 0 ? kNothingNewSeconds : 0;
    } else {
        state.unreadableLeft = std::max(0.0f, state.unreadableLeft - dt);
    }
    return state.unreadableLeft;
}

// The audio devices' trouble, or else the analysis queue's status, or else how many files its
// last pass could not read, or else the files being added to the library, or else that the last
// addition brought nothing new, or else how much of the library file start-up has read, in the
// remaining-tasks text; the spinner turns while there is work.
void backgroundTasks(float dt) {
    ZUTickHost& host = tickHost();
    char* analysis = tickState().analysisStatus;
    std::string& shownText = tickState().backgroundText;
    ZUBatchAnalysisQueue* queue = handlerContext().engine->analysisQueue;
    if (queue) queue->takeStatusMessage(analysis, sizeof tickState().analysisStatus);
    ZUDatabase* library = handlerContext().engine->library;
    const ZUDatabase::AddProgress adding = library ? library->addProgress() : ZUDatabase::AddProgress{};
    const bool nothingNew = nothingNewLeft(library, adding, dt) > 0;
    const bool unreadable = unreadableLeft(queue, dt) > 0;
    const float loading = library ? library->loadProgress() : -1.0f;
    char text[96] = {};
    const std::string trouble = deviceTrouble();
    if (!trouble.empty()) {
        std::snprintf(text, sizeof text, "%s", trouble.c_str());
    } else if (analysis[0]) {
        std::snprintf(text, sizeof text, "%s", analysis);
    } else if (unreadable) {
        const int files = tickState().unreadableFiles;
        std::snprintf(text, sizeof text, "%d %s could not be read", files, files == 1 ? "file" : "files");
    } else if (adding.total > 0) {
        std::snprintf(text, sizeof text, "Adding files: %d of %d", adding.done, adding.total);
    } else if (nothingNew) {
        const int files = tickState().nothingNewFiles;
        const int again = tickState().readAgainFiles;
        auto plural = [](int n) { return n == 1 ? "file" : "files"; };
        // Short enough for the skins' text: that some were read again says more than how many were known.
        if (files > 0 && again > 0)
            std::snprintf(text, sizeof text, "Nothing new: %d read again", again);
        else if (files > 0)
            std::snprintf(text, sizeof text, "Nothing new: %d %s known", files, plural(files));
        else
            std::snprintf(text, sizeof text, "%d known %s read again", again, plural(again));
    } else if (loading >= 0) {
        std::snprintf(text, sizeof text, "Loading the library: %d%%", static_cast<int>(loading * 100));
    }
    if (shownText != text) {
        shownText = text;
        window()->setText(HANDLER_ACTION("background_tasks_remaining"), -1, ZUString(text));
        if (backgroundTextLogged.load(std::memory_order_relaxed)) ZULOG("test: background text '%s'", text);
    }
    const bool analysing = queue && queue->remaining() > 0;
    const bool working = analysing || adding.total > 0 || loading >= 0;
    const int spinner = HANDLER_ACTION("img_background_tasks_spinner");
    float& angle = tickState().spinnerAngle;
    if (working) {
        angle += kSpinnerDegreesPerSecond * dt;
        if (angle > 360) angle -= 360;
        host.setImageRotation(spinner, -1, angle);
    } else {
        angle = 0;  // it starts upright
    }
    host.setShown(spinner, -1, working);
    host.setShown(HANDLER_ACTION("background_tasks_remaining"), -1,
                  working || nothingNew || unreadable || !trouble.empty());
}

void wheelsAndPlayLamps() {
    for (int deck = 0; deck < 2; deck++) {
        CSoundSource* d = playerDeck(deck);
        if (!d) continue;
        tickHost().setWheel(deck, d->GetCurrentPosSmoothed() / static_cast<double>(kFramesPerSecond), 33);
        tickHost().setPlayLive(deck, d->GetLength() > 0 && d->isPlaying());
    }
}

int samplerAction(const char* format, int slot) {
    char name[32];
    std::snprintf(name, sizeof name, format, slot + 1);
    return GetActionIndex(name);
}

void samplers() {
    static int recordButton[ZUEngineObjects::kSamplerSlots];
    static int positionSlider[ZUEngineObjects::kSamplerSlots];
    static const bool named = [] {
        for (int i = 0; i < ZUEngineObjects::kSamplerSlots; i++) {
            recordButton[i] = samplerAction("sampler%d_rec", i);
            positionSlider[i] = samplerAction("sampler%d_pos", i);
        }
        return true;
    }();
    (void)named;
    ZUHandlerControls* c = window();
    for (int i = 0; i < ZUEngineObjects::kSamplerSlots; i++) {
        ZUSamplerPlayer* slot = handlerContext().engine->sampler[i];
        if (!slot) continue;
        if (slot->getRecordingTime() >= kSamplerRecordLimitSeconds) c->setSwitched(recordButton[i], -1, false, true);
        const int length = slot->GetLength();
        const int position = length < 1 ? 0
                                        : static_cast<int>(std::lround(static_cast<double>(slot->GetCurrentPos()) /
                                                                       length * kSamplerSliderMax));
        c->setPosition(positionSlider[i], -1, position);
    }
}

// Advances a hold timer by one; true when it was due (2 or more) and is now idle. A release
// in the meantime wins: the timer stays idle and nothing is due.
bool advanceHold(std::atomic<int>& timer) {
    int t = timer.load();
    if (t < 0) return false;
    const bool expired = t >= kHoldTicksToClear;
    if (!timer.compare_exchange_strong(t, expired ? -1 : t + 1)) return false;
    return expired;
}

void colourMarkers(int deck, CSoundSource* d) {
    TTrackMarker* markers = nullptr;
    int count = 0;
    d->GetTrackMarkers(&markers, count);
    ZUMarkerColours colours;
    if (markers && tickHost().markerColours(deck, colours)) {
        for (int i = 0; i < count; i++) {
            TTrackMarker& m = markers[i];
            const float* colour = nullptr;
            int style = 1;
            switch (m.kind) {
                case 1:
                case 2:
                    colour = colours.cursor;
                    break;
                case 4:
                    colour = colours.cue;
                    break;
                case 8:
                    colour = colours.cue;
                    style = 2;
                    break;
                case 16:
                case 32:
                case 64:
                case 128:
                    colour = colours.loop;
                    break;
                default:
                    continue;
            }
            std::copy(colour, colour + 4, m.color);
            m.reserved = style;
        }
    }
    tickHost().setMarkers(deck, markers, count);
}

void holdTimersAndMarkers() {
    for (int deck = 0; deck < 2; deck++) {
        ZUDeckHandlerState& state = handlerContext().deckState[deck];
        CSoundSource* d = playerDeck(deck);
        for (auto& timer : state.cuePointTimer)
            if (advanceHold(timer) && d) d->ClearCurrentCue();
        if (d) {
            markHotCueButtons(deck);
            colourMarkers(deck, d);
        }
        for (int n = 0; n < ZUDeckHandlerState::kSavedLoops; n++)
            if (advanceHold(state.loopTimer[n]) && d) d->SetLoopNo(n, -1, -1);
    }
}

void checkBroadcastConnection(float dt) {
    ZUHandlerContext& context = handlerContext();
    float t = context.broadcastTimer.load();
    if (t < 0) return;
    const float next = t + kBroadcastTimerRate * dt;
    ZUAudioBroadcast* broadcast = context.engine->audioBroadcast;
    // A connection still being made (a far server, a busy machine) is not a lost one: it is
    // judged once the broadcaster has connected or given up, which its own limits bound.
    if (next <= kBroadcastCheckAfter || (broadcast && broadcast->isConnecting())) {
        context.broadcastTimer.compare_exchange_strong(t, next);
        return;
    }
    if (!context.broadcastTimer.compare_exchange_strong(t, -1.0f)) return;
    if (!context.audioBroadcastStarted.load() || (broadcast && broadcast->isOpened())) return;
    ZULOG("stopping broadcasting because we lost the server connection anyway");
    tellWhyTheBroadcastEnded();
    // The broadcast alone: an audio or video recording beside it goes on.
    FRecordingBroadcastAudio(0);
}

// The stream's names follow the deck the listeners hear (the broadcaster ignores them when
// the update-metadata setting is off).
void broadcastTrackNames(ZUAudioBroadcast* broadcast) {
    CSoundSource* deck = GetMasterDeck();
    if (!deck || !deck->isPlaying() || deck->GetLength() <= 0) return;
    broadcast->setTrackMetadata(deck->GetArtist(), deck->GetTitle(), ZUString());
}

void recordTime(float dt) {
    ZUHandlerContext& context = handlerContext();
    ZUAudioMultiOutput* output = context.engine->audioOutput;
    ZUAudioBroadcast* broadcast = context.engine->audioBroadcast;
    ZUVideoRecorder* video = context.engine->videoRecorder;
    float t = output ? output->getRecordingTime() : 0.0f;
    const bool broadcasting = context.audioBroadcastStarted.load();
    if (broadcasting && broadcast) t = broadcast->getSeconds();
    if (video && video->isRecording()) t = video->getSeconds();
    if (broadcasting) checkBroadcastConnection(dt);
    if (broadcasting && broadcast && broadcast->isOpened()) broadcastTrackNames(broadcast);
    char text[32] = {};
    if (t > 0) {
        const int s = static_cast<int>(std::lround(t));
        std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    }
    window()->setText(HANDLER_ACTION("record_time"), -1, ZUString(text));
}

void showClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[256] = {};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%I:%M%p", &local);
    window()->setText(HANDLER_ACTION("time"), -1, ZUString(text));
}

// One slow pitch reset step. The decks share one flag: a deck still moving holds back the
// final jump to 0 of the decks after it.
void slowPitchReset() {
    ZUHandlerControls* c = window();
    const int slider = HANDLER_ACTION("deck_pitch");
    bool settled = true;
    for (int deck = 0; deck < 2; deck++) {
        if (handlerContext().deckState[deck].slowResetPitch.load() == 0) continue;
        const bool present = c->hasControl(slider, deck);
        int position = c->getPosition(slider, deck);
        if (present && position > kSlowPitchMod) {
            position -= kSlowPitchMod;
            c->setPosition(slider, deck, position);
            settled = false;
        }
        if (present && position < -kSlowPitchMod) {
            c->setPosition(slider, deck, position + kSlowPitchMod);
            settled = false;
            continue;
        }
        if (settled) FDeck_ResetPitch(deck);
    }
}

void previewAndOverlays() {
    if (ZUPreviewPlayer* preview = handlerContext().engine->preview)
        window()->setPosition(HANDLER_ACTION("preview"), -1, preview->GetCurrentPos() / kFramesPerSliderUnit);
    const int overlays = tickHost().simpleOverlaysVisible();
    if (overlays >= 0) window()->setSwitched(HANDLER_ACTION("enable_video_overlays"), -1, overlays != 0, false);
}

void levelMeters() {
    ZUHandlerContext& context = handlerContext();
    CZUMixer* mixer = context.engine->mixer;
    if (!mixer) return;
    ZUTickHost& host = tickHost();
    float l = 0, r = 0;
    mixer->VUGetMasterRms(l, r);
    host.setMeterDb(HANDLER_ACTION("vm_masterl"), -1, l);
    host.setMeterDb(HANDLER_ACTION("vm_masterr"), -1, r);
    mixer->VUGetMicrophoneRms(l, r);
    host.setMeterDb(HANDLER_ACTION("vm_microphone"), -1, std::max(l, r));
    host.setMeterDb(HANDLER_ACTION("vm_microphonel"), -1, l);
    host.setMeterDb(HANDLER_ACTION("vm_microphoner"), -1, r);
    for (int deck = 0; deck < 2; deck++) {
        if (!context.engine->deckChannel[deck]) continue;
        mixer->VUGetChannelRms(deck, l, r);
        host.setMeterDb(HANDLER_ACTION("vm_deck"), deck, std::max(l, r));
        host.setMeterDb(HANDLER_ACTION("vm_deckl"), deck, l);
        host.setMeterDb(HANDLER_ACTION("vm_deckr"), deck, r);
    }
}

// One rewind or fast-forward step of a counter; direction -1 rewinds. A release in the
// meantime wins and leaves the counter idle.
void searchStep(std::atomic<int>& counter, CSoundSource* d, int direction) {
    int s = counter.load();
    if (s < 0) return;
    const long long n = std::clamp(s, 1, kSearchMaxSeconds);
    const long long position = d->GetCurrentPos();
    const long long length = d->GetLength();
    long long target = position + direction * n * kFramesPerSecond;
    if (direction < 0 && target < 0) target = 0;
    if (direction > 0 && target >= length) target = length;
    // The counter stops growing where the jump stops growing, so a long hold cannot overflow it.
    const int next = std::min(s < kSearchLinearSteps ? s + 1 : s + s / 10, kSearchMaxSeconds);
    if (counter.compare_exchange_strong(s, next)) d->SetPositionAsync(static_cast<double>(target));
}

void searchAndSyncLamps() {
    ZUHandlerControls* c = window();
    for (int deck = 0; deck < 2; deck++) {
        CSoundSource* d = playerDeck(deck);
        if (!d) continue;
        ZUDeckHandlerState& state = handlerContext().deckState[deck];
        searchStep(state.searchLeft, d, -1);
        searchStep(state.searchRight, d, 1);
        d->BendAndSearch_TimerFunction();
        // The button's own switch follows the lock too: a load, a cue jump or a reverse ends the
        // lock, and a switch left on would show SYNC lit and turn the lock off at the next press.
        const bool inSync = d->getIsAlwaysInSync();
        for (int action : {HANDLER_ACTION("deck_sync"), HANDLER_ACTION("deck_sync2")}) {
            c->setMarked(action, deck, inSync);
            c->setSwitched(action, deck, inSync, false);
        }
    }
}

void phaseJobs(float dt) {
    ZUTickState& s = tickState();
    switch (s.afisCounter) {
        case kPhaseTrackInfo:
            updateTrackInfoGraphics();
            showClock();
            recordTime(dt);
            holdTimersAndMarkers();
            break;
        case kPhaseScreenSaver:
            if (++s.counterScreensaver >= kScreenSaverPhases) {
                s.counterScreensaver = 0;
                tickHost().keepScreenAwake();
            }
            break;
        case kPhaseSlowPitch:
            slowPitchReset();
            break;
        case kPhasePreview:
            previewAndOverlays();
            break;
        default:
            break;
    }
}

}  // namespace

ZUTickState& tickState() {
    static ZUTickState state;
    return state;
}

void resetTickState() {
    tickState() = ZUTickState{};
    videoEffectsReset.store(false);
    delete pendingSkinName.exchange(nullptr);
}

void requestSkinChange(const char* name) {
    delete pendingSkinName.exchange(new std::string(name ? name : ""));
}

void tickQueues() {
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.drainTickQueue();
    dispatch.drainTickLateQueue();
    if (ZUControllers* controllers = appObjects().controllers.get()) controllers->midiQueue().drain();
}

void tickFrame(float dt) {
    handlerContext().frameSeconds.store(dt);
    if (!window()) return;
    ZUTickState& s = tickState();
    applySkinChange();
    tickHost().followLists();
    if (due(s.controllersTimer, dt, kNotificationsPeriod))
        if (ZUControllers* controllers = appObjects().controllers.get()) HandleControllerNotifications(*controllers);
    firstFrameWork(dt);
    advancePhase();
    if (due(s.batteryTimer, dt, kBatteryPeriod)) {
        float level = 1.0f;
        cpuMeter().getBatteryLevel(level);
        tickHost().setMeter(HANDLER_ACTION("vm_battery"), -1, level);
    }
    backgroundTasks(dt);
    updateBroadcastState();
    updateRecordingState();
    wheelsAndPlayLamps();
    Afis_TIME(0);
    Afis_TIME(1);
    if (due(s.controllersTimer2, dt, kControllerTickPeriod))
        if (ZUControllers* controllers = appObjects().controllers.get()) controllers->sendTickToAll();
    if (due(s.samplersTimer, dt, kSamplersPeriod)) samplers();
    phaseJobs(dt);
    levelMeters();
    searchAndSyncLamps();
    processAutoMix();
}

void updatingGUICallback(float dt) {
    tickQueues();
    tickFrame(dt);
}

void tickOnClock(float frameSeconds) {
    tickQueues();
    if (frameSeconds > 0) tickFrame(frameSeconds);
}

void logBackgroundTextChanges(bool on) {
    backgroundTextLogged.store(on);
}

void updateVideoMixerInRenderPass() {
    if (!videoEffectsReset.exchange(true)) tickHost().resetVideoEffects();
    tickHost().updateKaraokeOverlay();
}
