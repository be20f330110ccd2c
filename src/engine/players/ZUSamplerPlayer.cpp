/*
 * Reads short sounds into memory, plays them at a variable speed with interpolation, and hands
 * master output blocks to the slots' recorders. A load goes from readFile through Open to publish,
 * whose last store lets the audio thread in; Close shuts it out again before the sample is freed.
 * While a slot plays, control calls leave atomics that the next block picks up: position, speed, a
 * counted play state, a filter change and a one-time request to align the beat. The table of slots
 * is emptied entry by entry, and a slot leaves it before its recorder is deleted.
 */
#include "engine/players/ZUSamplerPlayer.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUAudioRecorder.h"
#include "media/codecs/ZUMasterCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Read when a slot starts playing; start-up writes it.
std::atomic<ZUSamplerPlayer::MasterDeckProvider> gMasterDeck{nullptr};

}  // namespace

void installPlayersLinks(const ZUPlayersLinks& links) {
    gMasterDeck.store(links.masterDeck.get());
}

// From here on SetPlaying finds no provider, so an auto-synced slot starts at its own speed.
void uninstallPlayersLinks() {
    gMasterDeck.store(nullptr);
}

ZUSamplerPlayer* ZUSamplerSlots::create(int index, ZUDatabase* library) {
    // The unique_ptr deletes the slot again when the table is full; its destructor then calls
    // remove, which finds no entry to empty.
    auto slot = std::unique_ptr<ZUSamplerPlayer>(new ZUSamplerPlayer(index, library));
    slot->table_ = this;
    // A deleted slot left its entry empty: the table is reused, so slots made again and again
    // (banks of slots replaced) never fill it.
    const int n = used_.load();
    for (int i = 0; i < n; i++) {
        ZUSamplerPlayer* empty = nullptr;
        if (slots_[i].compare_exchange_strong(empty, slot.get(), std::memory_order_acq_rel)) return slot.release();
    }
    if (n >= ZUSamplerPlayer::kMaxSlots) return nullptr;
    // The entry is stored before the count, so a callback that sees the larger count also sees the
    // slot behind it.
    slots_[n].store(slot.get(), std::memory_order_release);
    used_.store(n + 1, std::memory_order_release);
    return slot.release();
}

void ZUSamplerSlots::recordMaster(float* frames, int count, int channels) {
    // The slots' recorders are stereo; the master block always is.
    if (!frames || count <= 0 || channels != 2) return;
    // Counted before an entry is read and until the last recorder call is done, because remove
    // takes zero to mean that no callback still holds a slot.
    callbacksRunning_.fetch_add(1);
    const int n = used_.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++) {
        ZUSamplerPlayer* slot = slots_[i].load(std::memory_order_acquire);
        if (!slot) continue;
        // putSamples does nothing unless the recorder records.
        if (ZUAudioRecorder* recorder = slot->recorder_.load(std::memory_order_acquire))
            recorder->putSamples(frames, count);
    }
    callbacksRunning_.fetch_sub(1);
}

// Empties the entry first and waits second: a callback that starts later finds null, and one
// already running is waited for. It sleeps while it waits, so a slot must not be deleted on the
// audio thread.
void ZUSamplerSlots::remove(ZUSamplerPlayer* slot) {
    for (auto& entry : slots_) {
        // Set anew for each entry, because a failed exchange overwrites the expected value with
        // what it found.
        ZUSamplerPlayer* self = slot;
        entry.compare_exchange_strong(self, nullptr);
    }
    while (callbacksRunning_.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

ZUSamplerPlayer::ZUSamplerPlayer(int index, ZUDatabase* library) : index_(index), library_(library) {}

ZUSamplerPlayer::~ZUSamplerPlayer() {
    // Leaving the table comes first: afterwards recordMaster can no longer reach recorder_, which
    // is deleted below.
    if (table_) table_->remove(this);
    Close();
    if (ZUAudioRecorder* recorder = recorder_.exchange(nullptr)) {
        recorder->close();
        delete recorder;
    }
}

// Logs before it clears fileName_, since the message prints that name.
bool ZUSamplerPlayer::fail(const char* why) {
    ZULOG("ZUSamplerPlayer %d: '%s' not loaded: %s", index_, fileName_.toStdString().c_str(), why);
    length_.store(0);
    fileName_ = ZUString();
    return false;
}

// Without a library or a record both cues stay 0, which readFile takes as the whole file.
void ZUSamplerPlayer::cuesOf(const ZUString& path, int& cueIn, int& cueOut) const {
    cueIn = cueOut = 0;
    TZUDatabaseTrack record;
    if (!library_ || !library_->getTrackIdOnlyIfFound(-1, path, &record)) return;
    cueIn = record.cuePoints[TZUDatabaseTrack::kCueIn];
    cueOut = record.cuePoints[TZUDatabaseTrack::kCueOut];
}

// Every early return leaves length at 0 and puts the reason in why, which Open passes on to fail.
ZUSamplerFileSample ZUSamplerPlayer::readFile(const ZUString& path, int cueIn, int cueOut) {
    ZUSamplerFileSample out;
    ZUMasterCodec decoder(ZUMasterCodec::kSamplerPlayerId);
    ZUCodecBase::OpenStruct request;
    request.path = path;
    request.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
    if (!decoder.openFileOrStream(&request, kReadFrames)) {
        out.why = "the file cannot be opened";
        return out;
    }
    const int fileLength = request.format.length;
    // The limit applies to the whole file, before the cues are looked at: a 40 second file is
    // refused even if its cues enclose 2 seconds.
    if (fileLength < 1 || fileLength > kMaxLengthFrames) {
        out.why = "not between 1 frame and 30 seconds long";
        return out;
    }
    int start = 0;
    int length = fileLength;
    if (cueIn > 0 && cueOut > 0) {
        // An empty or reversed range would size the sample below one frame.
        if (cueOut <= cueIn) {
            out.why = "its cue-out is not after its cue-in";
            return out;
        }
        start = cueIn;
        // The cue-out frame belongs to the sample, hence the + 1: cues 1000 and 1999 give 1000
        // frames. The cues are not compared with the file's length; what lies past its end stays
        // silent.
        length = static_cast<int>(std::min<long long>(static_cast<long long>(cueOut) - cueIn + 1, kMaxLengthFrames));
    }

    // The trailing parentheses zero the array, which is what makes the rest silent when reading
    // stops early.
    std::unique_ptr<float[]> sample(new float[2 * static_cast<size_t>(length)]());
    // Reads are at least 256 frames and fill the whole request: they go through a block of
    // their own so that the last one cannot run past the sample.
    std::vector<float> block(2 * static_cast<size_t>(kReadFrames));
    for (int done = 0; done < length;) {
        // With 100 frames left, want is 100, the decoder is asked for 256, and take keeps 100 of
        // what it returns.
        const int want = std::min(kReadFrames, length - done);
        const int got = decoder.getSamples(block.data(), std::max(want, 256), start + done);
        if (got <= 0) break;  // the rest stays silent
        const int take = std::min(got, want);
        std::memcpy(sample.get() + 2 * static_cast<size_t>(done), block.data(), sizeof(float) * 2 * take);
        done += take;
    }
    out.frames = std::move(sample);
    out.length = length;
    return out;
}

// The old sample is gone even when the new one is refused. The name is set after Close, which
// clears it, and before fail, which logs it.
bool ZUSamplerPlayer::Open(const ZUString& path, ZUSamplerFileSample sample) {
    Close();
    fileName_ = path;
    if (sample.length < 1 || !sample.frames) return fail(sample.why ? sample.why : "nothing was read");
    publish(std::move(sample.frames), sample.length);
    return true;
}

bool ZUSamplerPlayer::Open(const ZUString& path) {
    int cueIn = 0, cueOut = 0;
    cuesOf(path, cueIn, cueOut);
    // The file is read before the other Open calls Close, so the old sample can go on playing
    // during the read.
    return Open(path, readFile(path, cueIn, cueOut));
}

// Copies the frames, but only after Close has freed the old sample, so they must not come from
// this slot's own getAudioData().
bool ZUSamplerPlayer::Open(const float* frames, int count) {
    Close();
    fileName_ = ZUString();
    if (!frames || count < 1 || count > kMaxLengthFrames) {
        length_.store(0);
        return false;
    }
    std::unique_ptr<float[]> sample(new float[2 * static_cast<size_t>(count)]);
    std::memcpy(sample.get(), frames, sizeof(float) * 2 * static_cast<size_t>(count));
    publish(std::move(sample), count);
    return true;
}

// Needs a closed slot, as the audio thread may be reading sample_ otherwise. loaded is stored
// last, so whoever sees it set also sees the sample, its length and the reset position and speed.
void ZUSamplerPlayer::publish(std::unique_ptr<float[]> sample, int length) {
    sample_ = std::move(sample);
    length_.store(length);
    position_.store(0.0);
    speed.store(1.0);
    direction_.store(1);
    synced_.store(0);
    loaded.store(1);
}

// Does nothing on an empty slot, so each Open can call it. The beat count is cleared too:
// SetTotalBeats has to follow Open, or the slot has no tempo to sync with. Looping, auto-sync and
// filter settings stay.
void ZUSamplerPlayer::Close() {
    if (!loaded.load()) return;
    loaded.store(0);
    // Either the audio thread sees the slot unloaded, or this sees its block in progress.
    while (audioUse_.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    playState.store(0);
    length_.store(0);
    totalBeats_.store(0);
    fileName_ = ZUString();
    sample_.reset();
}

// The count sits in the upper 32 bits and the state in the lower: count 3, state 1 becomes count
// 4, state 0 on a stop. Storing the same state again still changes the word, so a repeated fire is
// noticed.
void ZUSamplerPlayer::PlayState::store(int state) {
    uint64_t word = word_.load(relaxed);
    uint64_t next;
    do {
        next = (((word >> 32) + 1) << 32) | static_cast<uint32_t>(state);
    } while (!word_.compare_exchange_weak(word, next));
}

// If the block began at count 3 and a fire has made it 4, the exchange fails and the slot keeps
// playing.
void ZUSamplerPlayer::PlayState::stopIfUnchanged(uint64_t seen) {
    word_.compare_exchange_strong(seen, seen & ~uint64_t{0xFFFFFFFF});
}

void ZUSamplerPlayer::SetPlaying(int state) {
    if (state == 0) {
        filter_.clear();
        if (loaded.load()) position_.store(0.0);
        playState.store(0);
        return;
    }
    if (!loop.load()) {
        if (loaded.load()) position_.store(0.0);
    } else if (!loaded.load()) {
        return;  // a loop resumes where it stopped
    }
    // The sync itself already stores play state 1 in a loaded slot; the store below then sets the
    // caller's value. A null master deck is accepted and ignored.
    if (autoSync_.load())
        if (MasterDeckProvider master = gMasterDeck.load()) SyncDeckToOtherDeck(master());
    playState.store(state);
}

// No range check is needed here: renderFrames tests the position before it reads a frame.
void ZUSamplerPlayer::SetCurrentPos(int frames) {
    if (loaded.load()) position_.store(frames);
}

void ZUSamplerPlayer::SetSpeed(double value) {
    // A NaN speed would make the position NaN, which passes both range tests in renderFrames and
    // then becomes an index.
    if (!std::isfinite(value)) return;
    speed.store(value);
    direction_.store(value < 0 ? -1 : 1);
}

void ZUSamplerPlayer::setCutoffFilter(bool kind, float value, float resonance) {
    filterKind_.store(kind);
    filterValue_.store(value);
    filterResonance_.store(resonance);
    // Raised after the three values, so the block that takes the flag sees them.
    filterChanged_.store(true, std::memory_order_release);
}

float ZUSamplerPlayer::GetCurrentBPM() {
    const int beats = totalBeats_.load(relaxed);
    const int length = length_.load(relaxed);
    if (!loaded.load(relaxed) || beats <= 0 || length <= 0) return 0.0f;
    // The tempo at normal speed, whatever the current speed: 88200 frames with 4 beats are 22050
    // frames a beat, which is 120 BPM.
    return static_cast<float>(kFramesPerMinute / (static_cast<double>(length) / beats));
}

int ZUSamplerPlayer::GetCurrentPos() {
    return loaded.load(relaxed) ? static_cast<int>(std::lrint(position_.load(relaxed))) : 0;
}

int ZUSamplerPlayer::GetLength() {
    return loaded.load(relaxed) ? length_.load(relaxed) : 0;
}

void ZUSamplerPlayer::BeforeGetSamples(int phase) {
    if (phase == 1 && synced_.load(relaxed)) TryToSyncToOtherDeck();
}

void ZUSamplerPlayer::SyncDeckToOtherDeck(ZUSyncSource* deck) {
    if (!deck || !loaded.load()) return;
    // Playing starts before the tempo checks, so a slot whose tempo is unknown or too far off
    // still plays, at the speed it had.
    playState.store(1);
    const double own = GetCurrentBPM();
    const double other = deck->GetCurrentBPM();
    if (own == 0.0 || other == 0.0) return;
    const double pitch = deck->GetPitch();
    // Pitch and p count in 1/10000. Own tempo 100, deck 120 and pitch 500 give 1.05 * 1.2 = 1.26,
    // so p is 2600 and the speed becomes 1.26, or -1.26 backwards.
    const long p = std::lrint(((1.0 + pitch / 10000.0) * other / own - 1.0) * 10000.0);
    if (std::labs(p) > 5000) return;  // beyond +-50 %
    const int direction = direction_.load();
    speed.store(p / 10000.0 * direction + direction);
    followedDeck_.store(deck);
    synced_.store(1, std::memory_order_release);
}

// Moves the slot once by the phase difference and then drops the request, even when nothing could
// be aligned.
void ZUSamplerPlayer::TryToSyncToOtherDeck() {
    ZUSyncSource* deck = followedDeck_.load(relaxed);
    if (deck && loaded.load(relaxed)) {
        int position = 0, beatLength = 0, marker = 0;
        float phase = 0.0f;
        GetNearestBeatsInfo(position, beatLength, phase, marker);
        int deckPosition = 0, deckBeatLength = 0, deckMarker = 0;
        float deckPhase = 0.0f;
        deck->GetNearestBeatsInfo(deckPosition, deckBeatLength, deckPhase, deckMarker);
        if (deckBeatLength > 0) deckPhase += static_cast<float>(kPhaseLead / deckBeatLength);
        if (deckPhase < 0.0f)
            deckPhase += 1.0f;
        else if (deckPhase > 1.0f)
            deckPhase -= 1.0f;
        double delta = static_cast<double>(phase) - deckPhase;
        // Takes the shorter way round the beat: phase 0.9 against 0.1 gives 0.8, which becomes
        // -0.2, so with 22050 frames a beat a forward slot moves 4410 frames ahead.
        if (std::fabs(delta) > 0.5) delta += delta <= 0.0 ? 1.0 : -1.0;
        const double sign = speed.load(relaxed) < 0.0 ? -1.0 : 1.0;
        AdvanceDeckPosition(static_cast<float>(-(beatLength * delta * sign)));
    }
    synced_.store(0, relaxed);
}

void ZUSamplerPlayer::GetNearestBeatsInfo(int& position, int& beatLength, float& phase, int& marker) {
    // The outputs are left untouched here, so callers set them beforehand.
    if (!loaded.load(relaxed)) return;
    position = static_cast<int>(std::lrint(position_.load(relaxed) - 0.5));
    const float bpm = GetCurrentBPM();
    // Without a usable tempo a beat counts as half a second, as at 120 BPM.
    beatLength = bpm <= 1.0f ? kEngineRate / 2 : static_cast<int>(kFramesPerMinute / bpm);
    if (beatLength < 1) {
        phase = 0.0f;
    } else {
        // The deck's form: 1 - the distance to the next beat in beats, so that moving by
        // the phase difference brings both phases together.
        const int intoBeat = ((position % beatLength) + beatLength) % beatLength;
        const int toNextBeat = intoBeat == 0 ? 0 : beatLength - intoBeat;
        phase = std::clamp(1.0f - static_cast<float>(toNextBeat) / beatLength, 0.0f, 1.0f);
        if (step_.load(relaxed) < 0.0) phase = 1.0f - phase;
    }
    marker = -1;
}

void ZUSamplerPlayer::AdvanceDeckPosition(float frames) {
    if (!loaded.load(relaxed)) return;
    const double length = length_.load(relaxed);
    double p = position_.load(relaxed) + frames;
    if (p < 0.0 || p > length) {
        // A one-shot is not moved at all when the target lies outside the sample. A loop wraps:
        // from 1000 by -4410 in 88200 frames it lands on 84790.
        if (!loop.load(relaxed)) return;
        p = p > length ? p - length : length + p;
    }
    position_.store(p, relaxed);
}

void ZUSamplerPlayer::GetSamples(float* buffer, int frames) {
    if (frames <= 0) return;
    // Raised before loaded is tested; the other way round, Close could free the sample between the
    // test and the first read.
    audioUse_.store(true);
    if (!loaded.load() || playState.load(relaxed) == 0) {
        audioUse_.store(false, std::memory_order_release);
        std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    renderFrames(sample_.get(), length_.load(relaxed), buffer, frames);
    // Lowered before the filter runs, which touches only the buffer, so Close waits no longer than
    // the sample is read.
    audioUse_.store(false, std::memory_order_release);
    applyFilter(buffer, frames);
}

int ZUSamplerPlayer::renderFrames(const float* sample, int length, float* buffer, int frames) {
    // The state first: a fire stores its position before its state, so a block that sees
    // the fire also starts from the fire's position.
    const uint64_t startState = playState.snapshot();
    const double startPosition = position_.load();
    const double step = speed.load(relaxed);
    const bool looping = loop.load(relaxed) != 0;
    step_.store(step, relaxed);
    double p = startPosition;
    int i = 0;
    bool stopped = false;
    for (; i < frames; i++) {
        // The step comes before the read, so the position stored at the end is that of the last
        // frame played.
        p += step;
        if (p > length - 1) {
            if (!looping) {
                p = 0.0;
                stopped = true;
                break;
            }
            p = 0.0;
        } else if (p < 0.0) {
            if (!looping) {
                p = length - 1;
                stopped = true;
                break;
            }
            p = length - 1;
        }
        const int j = static_cast<int>(p);
        // p never exceeds length - 1 here, so j is the last frame only when f is 0; the wrap to 0
        // just keeps the read inside the sample. At p = 10.25 the output is three quarters of
        // frame 10 and one quarter of frame 11.
        const int k = j + 1 < length ? j + 1 : 0;
        const float f = static_cast<float>(p - j);
        buffer[2 * i] = sample[2 * j] + (sample[2 * k] - sample[2 * j]) * f;
        buffer[2 * i + 1] = sample[2 * j + 1] + (sample[2 * k + 1] - sample[2 * j + 1]) * f;
    }
    if (i < frames) std::memset(buffer + 2 * i, 0, sizeof(float) * 2 * static_cast<size_t>(frames - i));
    // A position or state another thread set during the block wins over this block's.
    double expectedPosition = startPosition;
    position_.compare_exchange_strong(expectedPosition, p);
    if (stopped) playState.stopIfUnchanged(startState);
    return i;
}

void ZUSamplerPlayer::applyFilter(float* buffer, int frames) {
    // The flag is cleared before the values are read, so a change arriving meanwhile raises it
    // again and the next played block applies it. It starts out true, which sets up the filter on
    // the first played block.
    if (filterChanged_.exchange(false, std::memory_order_acquire))
        filter_.change_frequency(filterValue_.load(relaxed), filterKind_.load(relaxed) ? 1 : 0,
                                 filterResonance_.load(relaxed));
    if (filterValue_.load(relaxed) > 0.0f)
        filter_.process_CutOff_Filter(reinterpret_cast<float(*)[2]>(buffer), 4 * frames);
}

// The recorder is made once and kept until the slot is deleted, because recordMaster may be using
// it at any time; a stop only closes it. Stopping when nothing was ever recorded succeeds.
bool ZUSamplerPlayer::startStopRecordingFromAudioRecCallback(bool start, const ZUString& path) {
    ZUAudioRecorder* recorder = recorder_.load();
    if (!start) {
        if (recorder) recorder->close();
        return true;
    }
    if (!recorder) {
        recorder = new ZUAudioRecorder(true, false);
        recorder_.store(recorder, std::memory_order_release);
    }
    return recorder->open(path);
}

int ZUSamplerPlayer::getRecordingOpenError() {
    ZUAudioRecorder* recorder = recorder_.load();
    return recorder ? recorder->getOpenError() : 0;
}

float ZUSamplerPlayer::getRecordingTime() {
    ZUAudioRecorder* recorder = recorder_.load();
    return recorder ? recorder->getSeconds() : 0.0f;
}

ZUString ZUSamplerPlayer::getRecordingFilename() {
    ZUAudioRecorder* recorder = recorder_.load();
    return recorder ? recorder->getFilename() : ZUString();
}
