// The deck's one way in: the setters queue commands, one applier at a time applies them and
// publishes the view that readers take whole.

#include "base/common/ZURealtime.h"
#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <thread>

// ---- queueing and applying ------------------------------------------------------------

int CSoundSource::post(Command command) {
    // fetch_add returns the count before the addition, so the first ticket of a counter starting
    // at 0 is 1. The ticket names the result slot (its remainder by kQueuedCommands) and proves
    // whose answer lies there.
    command.ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Ticket 0 is not handed out: when the counter wraps round, the next number is taken instead.
    if (command.ticket == 0) command.ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Full only under a flood of commands: the applier of the moment makes room at once. The
    // audio thread (the timecode's play) never waits for room: what finds none after one
    // pass of its own is dropped, and the timecode asks again at its next block.
    while (!commands_.push(command)) {
        applyCommands();
        if (ZURealtime::isAudioThread()) {
            if (commands_.push(command)) break;
            return kAnswerLater;
        }
        // applyCommands returns at once when another thread is applying, so room may not exist
        // yet; yielding lets that thread drain the queue.
        std::this_thread::yield();
    }
    applyCommands();
    // Many tickets share a slot, so the upper half must match before the lower half counts as this
    // command's answer: ticket 7 answered with 1 reads 0x0000000700000001. A mismatch means that
    // the command is still waiting for its applier, or that a later ticket has already reused the
    // slot. The acquire pairs with the release store in applyHeld.
    const uint64_t answer = results_[command.ticket % kQueuedCommands].load(std::memory_order_acquire);
    if (static_cast<uint32_t>(answer >> 32) != command.ticket) return kAnswerLater;
    // Going through the unsigned lower half keeps negative answers intact: 0xFFFFFFFF comes back
    // as -1.
    return static_cast<int>(static_cast<uint32_t>(answer));
}

// Never waits: when another thread holds the state, that thread applies what is queued
// before it lets go, and looks again after letting go.
// Audio thread at block start and end, and setters' threads.
void CSoundSource::applyCommands() {
    // Checked again after each release, because a command pushed between the holder's last pop and
    // its release finds applying_ still set, and its own thread has then gone away without
    // applying it.
    while (commands_.ready() || viewStale_.load()) {
        if (applying_.exchange(true)) return;
        applyHeld();
        applying_.store(false);
    }
}

void CSoundSource::applyHeld() {
    // Cleared before the state is read: a republishView that arrives during this pass sets it
    // again and gets another pass. Cleared after publishView, that request would be lost.
    viewStale_.store(false);
    Command command;
    while (commands_.pop(command)) {
        const int answer = apply(command);
        // The answer is made unsigned before it is widened; a negative int widened directly would
        // fill the ticket's half with ones. The answer is stored before the view is published, so
        // a setter on another thread can have its answer while readers still see the old view.
        results_[command.ticket % kQueuedCommands].store(
            (static_cast<uint64_t>(command.ticket) << 32) | static_cast<uint32_t>(answer), std::memory_order_release);
    }
    // Once per pass, after the whole queue, so readers see the outcome of a batch and not its
    // steps.
    publishView();
}

void CSoundSource::holdApplier() {
    // Waits without limit and is not re-entrant: a thread that already holds the applier would
    // spin here for good. Each hold needs one releaseApplier.
    while (applying_.exchange(true))
        std::this_thread::yield();
    // What was queued before comes first, as it would through the queue.
    applyHeld();
}

bool CSoundSource::tryHoldApplier() {
    // After false nothing is held, and the caller must not call releaseApplier, which would clear
    // the flag of the thread that does hold it.
    if (applying_.exchange(true)) return false;
    applyHeld();
    return true;
}

void CSoundSource::releaseApplier() {
    // Applies what was posted during the hold, whose setters returned without waiting, and
    // publishes what the holder changed directly.
    applyHeld();
    applying_.store(false);
    applyCommands();  // what was queued after the last look
}

void CSoundSource::republishView() {
    // The flag gets applyCommands into its loop even when no command is queued. If another thread
    // is applying, it finds the flag when it looks again.
    viewStale_.store(true);
    applyCommands();
}

void CSoundSource::publishView() {
    // Runs only from applyHeld, with the applier held, so no other command is applied while the
    // fields are gathered. They are collected in a local and stored in one go.
    DeckView v;
    v.playing = playing_.load();
    v.currentCue = cues_.current();
    v.cueMode = cues_.mode();
    v.loopActive = loops_.active() ? 1 : 0;
    v.loopPending = loops_.inPending() ? 1 : 0;
    // Taken as one range, so that start and end belong to the same loop.
    const ZUDeckLoops::LoopRange loop = loops_.range();
    v.loopStart = loop.start;
    v.loopEnd = loop.end;
    v.pitch = tempo_.pitch();
    v.direction = tempo_.direction();
    v.masterTempo = tempo_.keyLock() ? 1 : 0;
    v.keyCents = tempo_.keyCents();
    v.alwaysInSync = tempo_.alwaysInSync() ? 1 : 0;
    v.brake = tempo_.brake();
    v.timecodeMode = tempo_.timecode() ? 1 : 0;
    v.jogScratchMode = scratch_.jogScratchMode();
    v.scratching = scratch_.scratching() ? 1 : 0;
    v.bendActive = scratch_.bendActive() ? 1 : 0;
    v.bendSavedSpeed = scratch_.bendSavedSpeed();
    v.baseSpeed = tempo_.baseSpeed();
    view_.store(v);
}

int CSoundSource::apply(const Command& c) {
    // Relies on the order of the enum: kinds up to and including kJogSearch go to applyScratch. A
    // new transport kind must come after it, or it never reaches the switch below.
    return c.kind <= kJogSearch ? applyScratch(c) : applyTransport(c);
}

int CSoundSource::applyTransport(const Command& c) {
    // Only the cases that return carry a real answer. The others end in 0, as does an unknown
    // kind, so 0 alone does not mean that a command failed.
    switch (c.kind) {
        case kPlayPause:
            playPause(c.a);
            break;
        case kCue:
            cues_.cue();
            break;
        case kCueClick:
            cues_.click();
            break;
        case kCueUnClick:
            cues_.unClick();
            break;
        case kCuePlay:
            cues_.play();
            break;
        case kBackToTop:
            cues_.backToTop();
            break;
        case kSetCuePos:
            cues_.set(c.a, c.b);
            break;
        case kClearCue:
            cues_.clear(c.a);
            break;
        case kSetCueHere:
            cues_.setHere(c.a);
            break;
        case kCurrentCue:
            cues_.setCurrent(c.a);
            break;
        case kCueMode:
            cues_.setMode(c.a);
            break;
        case kSkipBeats:
            // Each beat is checked on its own, so a bar skip can stop part way: with no loop and
            // 2.5 beats left before the end, a skip of four moves two.
            for (int i = 0; i < c.b; i++)
                skipBeat(c.a != 0);
            break;
        case kLoopInEnd:
            return loops_.inEnd(c.a);
        case kLoopFixed:
            return loops_.fixed(c.a, c.b);
        case kInstantLoop:
            return loops_.instantFixed(c.a);
        case kResizeLoop:
            return loops_.resize(c.a);
        case kMoveLoop:
            return loops_.move(c.a);
        case kExitLoop:
            loops_.exit(c.a);
            break;
        case kReLoop:
            loops_.reLoop();
            break;
        case kSavedLoop:
            loops_.saveOrRecall(c.a);
            break;
        case kSetLoopNo:
            loops_.setSaved(c.a, {c.b, c.c});
            break;
        case kLoopMode:
            loops_.setMode(c.a);
            break;
        case kPitch:
            tempo_.setPitch(c.a);
            break;
        case kDirection:
            tempo_.setDirection(c.a);
            break;
        case kMatch:
            // An unavailable deck answers 0 without trying the match.
            return isAvailable() && tempo_.match(c.other);
        case kSync:
            return tempo_.sync(c.other);
        case kAlwaysInSync:
            tempo_.setAlwaysInSync(c.a != 0);
            break;
        case kMasterTempo:
            tempo_.setKeyLock(c.a != 0);
            break;
        case kPitchKey:
            tempo_.setKeyShift(c.a);
            break;
        case kBrake:
            tempo_.setBrake(c.a != 0);
            break;
        case kTimecodeMode:
            tempo_.setTimecodeMode(c.a != 0);
            break;
        case kJogScratchMode:
            scratch_.setJogScratchMode(c.a != 0);
            break;
        case kTrackRequested:
            scratch_.endJogModes();
            break;
        default:
            break;
    }
    return 0;
}

// ---- the setters ----------------------------------------------------------------------

void CSoundSource::PlayPause(int state) {
    post({kPlayPause, state});
}

void CSoundSource::CUE() {
    post({kCue});
}

void CSoundSource::CUEClick() {
    post({kCueClick});
}

void CSoundSource::CUEUnClick() {
    post({kCueUnClick});
}

void CSoundSource::CUEplay() {
    post({kCuePlay});
}

void CSoundSource::BackToTop() {
    post({kBackToTop});
}

void CSoundSource::setCuePos(int frame, int i) {
    post({kSetCuePos, frame, i});
}

void CSoundSource::clearCuePoint(int i) {
    post({kClearCue, i});
}

void CSoundSource::ClearCurrentCue() {
    // The -1 travels to cues_.clear as it is, so the current cue is not looked up on the caller's
    // thread, where a queued change of cue could still be outstanding.
    post({kClearCue, -1});
}

void CSoundSource::SetCueAtCurrentPos() {
    // The position is read now and carried in the command, so a delay in the queue does not shift
    // the cue.
    post({kSetCueHere, GetCurrentPos()});
}

void CSoundSource::SetCurrentCue(int i) {
    post({kCurrentCue, i});
}

void CSoundSource::setCueMode(int mode) {
    post({kCueMode, mode});
}

void CSoundSource::SkipBeatPrev() {
    post({kSkipBeats, 0, 1});
}

void CSoundSource::SkipBeatNext() {
    post({kSkipBeats, 1, 1});
}

void CSoundSource::SkipBarPrev() {
    post({kSkipBeats, 0, 4});
}

void CSoundSource::SkipBarNext() {
    post({kSkipBeats, 1, 4});
}

bool CSoundSource::DoLoopInEnd() {
    const double beat = GetCurrentBeatSize();
    // The loop end is fixed before queueing too. A beat of 22050 frames gives 16537.5, rounded to
    // 16538, as the first argument.
    return post({kLoopInEnd, getNearestBeatSample(static_cast<int>(std::lround(beat * 0.75)), -1)}) != 0;
}

bool CSoundSource::DoLoopFixed(int length64, bool snapToBeat) {
    const int beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    // Snapping needs both conditions: a length64 of 32 starts at the current position even with
    // snapToBeat set.
    const int start = length64 > 63 && snapToBeat ? getNearestBeatSample(beat - 1, 1) : GetCurrentPos();
    return post({kLoopFixed, length64, start}) != 0;
}

bool CSoundSource::DoInstantLoopFixed(int length64) {
    return post({kInstantLoop, length64}) != 0;
}

bool CSoundSource::ResizeLoop(int deltaFrames) {
    return post({kResizeLoop, deltaFrames}) != 0;
}

bool CSoundSource::MoveLoop(int deltaFrames) {
    return post({kMoveLoop, deltaFrames}) != 0;
}

void CSoundSource::ExitLoop(int force) {
    post({kExitLoop, force});
}

void CSoundSource::ReLoop() {
    post({kReLoop});
}

void CSoundSource::SaveOrRecallLoopNo(int n) {
    post({kSavedLoop, n});
}

void CSoundSource::SetLoopNo(int n, int start, int end) {
    post({kSetLoopNo, n, start, end});
}

void CSoundSource::setLoopMode(int mode) {
    post({kLoopMode, mode});
}

void CSoundSource::SetPitch(int pitch) {
    post({kPitch, pitch});
}

void CSoundSource::SetDirection(int direction) {
    post({kDirection, direction});
}

bool CSoundSource::MatchDeckToOtherDeck(CSoundSource* other) {
    Command command{kMatch};
    // post can return before the command is applied, and the queue then still holds this pointer:
    // the other deck must outlive the command.
    command.other = other;
    return post(command) != 0;
}

bool CSoundSource::SyncDeckToOtherDeck(CSoundSource* other) {
    Command command{kSync};
    command.other = other;
    return post(command) != 0;
}

void CSoundSource::setIsAlwaysInSync(bool on) {
    post({kAlwaysInSync, on ? 1 : 0});
}

void CSoundSource::SetMasterTempo(int on) {
    post({kMasterTempo, on});
}

void CSoundSource::SetPitchKey(int cents) {
    post({kPitchKey, cents});
}

void CSoundSource::setJogScratchMode(int on) {
    post({kJogScratchMode, on});
}
