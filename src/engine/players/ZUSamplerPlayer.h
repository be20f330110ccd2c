#pragma once
// One slot of the sampler: a short sound (at most 30 s) held wholly in memory that can be
// fired, looped, played faster, slower or backwards, matched in tempo and phase to the
// master deck, filtered, and recorded from the master output. Start-up creates eight slots
// through the engine object's table of slots (ZUSamplerSlots, which the master output's
// recording reaches) and adds them to the mixer; the application core decides what they hold.
//
// Threads:
// - audio thread: GetSamples, BeforeGetSamples (and through it TryToSyncToOtherDeck) and
//   the table's recordMaster. They take no lock, allocate nothing and never wait.
// - main or render thread: Open, Close, SetPlaying, the setters and the recording calls.
//   They only write the atomics below. A sample reaches the audio thread when it is
//   complete, and Close waits until the audio thread has left the old one before freeing it.
// - readFile reads a sample file on any thread but the audio thread: the program reads it aside
//   (a drive read), so that no thread that asks waits for the file's drive, and fills the slot
//   with Open(path, sample) on the main thread.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULink.h"
#include "base/common/ZUString.h"
#include "signal/dspcore/CIIRFilter.h"
#include "signal/dspcore/ZUAudioSignalSource.h"
#include "signal/dspcore/ZUSyncSource.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ZUAudioRecorder;
class ZUDatabase;
class ZUSamplerSlots;

// A sample read from a file, for ZUSamplerPlayer::Open(path, sample).
struct ZUSamplerFileSample {
    std::unique_ptr<float[]> frames;  // `length` interleaved stereo frames
    int length = 0;                   // 0: nothing read
    const char* why = nullptr;        // why not
};

class ZUSamplerPlayer : public ZUAudioSignalSource {
public:
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxLengthFrames = 30 * kEngineRate;
    static constexpr int kReadFrames = kEngineRate;
    static constexpr double kFramesPerMinute = 60.0 * kEngineRateHz;
    static constexpr double kPhaseLead = 970.2;  // 22 ms: a slot aims that far ahead of the deck

    // The application core's master deck, null when there is none (ZUPlayersLinks). Main thread.
    using MasterDeckProvider = ZUSyncSource* (*)();

    // library: where a file's cue-in and cue-out are looked up (null: nowhere); it outlives
    // the slot.
    ZUSamplerPlayer(int index, ZUDatabase* library);
    ~ZUSamplerPlayer() override;
    ZUSamplerPlayer(const ZUSamplerPlayer&) = delete;
    ZUSamplerPlayer& operator=(const ZUSamplerPlayer&) = delete;

    // ---- loading (main thread) ----
    // The file's cue-in and cue-out in the library (0 where it has none).
    void cuesOf(const ZUString& path, int& cueIn, int& cueOut) const;
    // The file's sound from its cue-in to its cue-out (both above 0; else the whole file), cut at
    // 30 s. Reads the file with a decoder of its own: any thread but the audio thread.
    static ZUSamplerFileSample readFile(const ZUString& path, int cueIn, int cueOut);
    // Fills the slot with a sample readFile read of path; false (and logged) when it holds none.
    bool Open(const ZUString& path, ZUSamplerFileSample sample);
    // The three above on the calling thread, which waits for the file.
    bool Open(const ZUString& path);
    bool Open(const float* frames, int count);
    void Close();

    // ---- playing (main or render thread) ----
    void SetPlaying(int state);
    void SetCurrentPos(int frames);
    void SetLooping(int on) { loop.store(on); }
    void SetAutoSync(int on) { autoSync_.store(on); }
    int GetAutoSync() const { return autoSync_.load(); }
    // A negative speed plays backwards.
    void SetSpeed(double value);
    int GetDirection() const { return direction_.load(); }
    void SetTotalBeats(int beats) { totalBeats_.store(beats); }
    int GetTotalBeats() const { return totalBeats_.load(); }
    // kind true: low-pass. value -1: off. Applied by the audio thread at its next block.
    void setCutoffFilter(bool kind, float value, float resonance);

    // ---- ZUAudioSignalSource ----
    void GetSamples(float* buffer, int frames) override;  // audio thread
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override;
    int GetCurrentPos() override;
    int GetLength() override;
    void BeforeGetSamples(int phase) override;  // audio thread

    // ---- tempo and phase ----
    // Matches the tempo to `deck` and asks the next block to align the beat. Main thread.
    void SyncDeckToOtherDeck(ZUSyncSource* deck);
    // Audio thread, phase 1.
    void TryToSyncToOtherDeck();
    void GetNearestBeatsInfo(int& position, int& beatLength, float& phase, int& marker);
    void AdvanceDeckPosition(float frames);

    // ---- recording the master output into this slot (main thread) ----
    bool startStopRecordingFromAudioRecCallback(bool start, const ZUString& path);
    // Why the last start failed (ZUAudioRecorder::getOpenError); 0 after one that succeeded.
    int getRecordingOpenError();
    float getRecordingTime();
    ZUString getRecordingFilename();

    ZUString getFileName() const { return fileName_; }
    // The loaded sample, GetLength() interleaved stereo frames; null when empty. Valid until
    // the next Open or Close.
    float* getAudioData() const { return sample_.get(); }
    int getIndex() const { return index_; }

    // The play state (0 stopped, any other value playing) together with a count of the
    // changes made to it, in one word: the audio thread ends a one-shot only when nothing
    // changed the state since its block began, so a fire during that block is never undone.
    class PlayState {
    public:
        int load(std::memory_order order = std::memory_order_seq_cst) const { return stateOf(word_.load(order)); }
        // Any thread: sets the state and counts the change.
        void store(int state);
        // Audio thread: the word at the start of a block, and the end of a one-shot, which
        // stops the slot only when the word is still `seen`.
        uint64_t snapshot() const { return word_.load(std::memory_order_acquire); }
        void stopIfUnchanged(uint64_t seen);

    private:
        static int stateOf(uint64_t word) { return static_cast<int>(static_cast<uint32_t>(word)); }
        std::atomic<uint64_t> word_{0};
    };

    // Read directly by the application core.
    std::atomic<int> loaded{0};
    PlayState playState;
    std::atomic<int> loop{1};
    std::atomic<double> speed{1.0};

private:
    friend class ZUSamplerSlots;
    bool fail(const char* why);
    // Publishes a filled sample to the audio thread.
    void publish(std::unique_ptr<float[]> sample, int length);
    // Audio thread: the frames played before a one-shot ended (the rest are zeros).
    int renderFrames(const float* sample, int length, float* buffer, int frames);
    void applyFilter(float* buffer, int frames);

    const int index_;
    ZUDatabase* const library_;
    ZUString fileName_;

    std::unique_ptr<float[]> sample_;  // owned; the audio thread reads it while loaded
    std::atomic<int> length_{0};
    std::atomic<int> autoSync_{0};
    std::atomic<int> totalBeats_{0};
    std::atomic<double> position_{0.0};
    std::atomic<int> direction_{1};
    std::atomic<double> step_{1.0};  // the speed in use, signed; audio thread writes
    // True while the audio thread reads the sample; Close waits for it to end.
    std::atomic<bool> audioUse_{false};

    std::atomic<int> synced_{0};
    std::atomic<ZUSyncSource*> followedDeck_{nullptr};

    CIIRFilter filter_;
    std::atomic<bool> filterKind_{false};
    std::atomic<float> filterValue_{-1.0f};
    std::atomic<float> filterResonance_{0.707f};
    std::atomic<bool> filterChanged_{true};

    std::atomic<ZUAudioRecorder*> recorder_{nullptr};  // owned; created on the first recording
    ZUSamplerSlots* table_ = nullptr;                  // the table that made the slot, if one did
};

// The slots the master output's recording reaches: every slot made through the table, each
// leaving it when deleted. The engine object owns one (start-up makes it before the slots,
// shut-down deletes it after them and after the audio output); tests make their own.
class ZUSamplerSlots {
public:
    ZUSamplerSlots() = default;
    ZUSamplerSlots(const ZUSamplerSlots&) = delete;
    ZUSamplerSlots& operator=(const ZUSamplerSlots&) = delete;

    // Null when kMaxSlots slots live. The caller owns the slot, which must go before the table.
    // Main thread.
    ZUSamplerPlayer* create(int index, ZUDatabase* library);
    // The master output's recording callback (audio thread): hands the block to every slot
    // that records.
    void recordMaster(float* frames, int count, int channels);
    // Entries in use; a deleted slot's entry is taken again, so the count never shrinks.
    int used() const { return used_.load(std::memory_order_acquire); }

private:
    friend class ZUSamplerPlayer;
    // Called by the slot's destructor; waits for a recording callback in progress.
    void remove(ZUSamplerPlayer* slot);

    std::atomic<ZUSamplerPlayer*> slots_[ZUSamplerPlayer::kMaxSlots] = {};
    std::atomic<int> used_{0};
    std::atomic<int> callbacksRunning_{0};  // recordMaster calls in progress
};

// What the players need from above, their one set of links; start-up installs it whole.
struct ZUPlayersLinks {
    ZULink<ZUSamplerPlayer::MasterDeckProvider> masterDeck;
};
void installPlayersLinks(const ZUPlayersLinks& links);
void uninstallPlayersLinks();
