#pragma once
// One deck: loads one track at a time on its own streaming thread, keeps it in memory as
// one-second 16-bit blocks from the block pool and renders it on the audio thread.
//
// Threads:
// - audio thread: GetSamples, BeforeGetSamples, GetCurrentPos, GetLength. They take no
//   lock, allocate nothing and never wait; a missing block plays silence and wakes the
//   streaming thread without blocking.
// - main and render threads: OpenFileName and the setters; they queue commands and publish a
//   load through loadRequested.
// - "SC-streaming": the only thread that opens, closes and decodes; through the loading part it
//   resets a track's controls and sets the stored ones as the commands' applier (holdApplier).
// Every setter of the transport, cues, loops, tempo, key lock, sync and scratching is a command
// value in one queue, applied by one thread at a time (see Command); readers take the published
// view (DeckView) whole. The audio thread renders each block as that applier too (the loop's
// changes, repeats and exit, the cue return); a block that finds another thread applying leaves
// those to the next and only wraps the loop. The fields stay atomics for the render path's
// reads. The audio thread reads blocks
// and display buffers only inside an audio-use window; closing a track waits until no
// window is open before the blocks go back to the pool and the buffers are freed.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFilesInHand.h"
#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUMpscRing.h"
#include "base/common/ZUSeqlock.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThreadAnnotations.h"
#include "engine/deck/ZUDeckCues.h"
#include "engine/deck/ZUDeckLoading.h"
#include "engine/deck/ZUDeckLoops.h"
#include "engine/deck/ZUDeckScratch.h"
#include "engine/deck/ZUDeckTempo.h"
#include "engine/deck/ZUKeyLockSplicer.h"
#include "library/database/TZUDatabaseTrack.h"
#include "media/codecs/ZUCodecBase.h"
#include "signal/dspcore/ZUAudioSignalSource.h"
#include "signal/dspcore/ZUSyncSource.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZUDatabase;
class ZUDeckStreamingService;

class ZUMasterCodec;
class ZUThread;
class ZUAudioDetection;
class ZUAudioDisplayProcessing;
struct ZUAudioBlock;

// One marker of the waveform and position displays.
struct TTrackMarker {
    ZUString label;
    float color[4] = {0, 0, 0, 0};  // filled by the display
    float position = 0;             // frame / track length
    int reserved = 0;
    int kind = 0;
};

// A play event for the streaming service: type 0 play, 1 pause, 2 seek, 3 eject.
struct TQueueItemPlayEvent {
    int type = 0;
    int position = 0;     // frames
    int seekTarget = -1;  // frames, -1 when none
};

class CSoundSource : public ZUAudioSignalSource, public ZUSyncSource {
public:
    static constexpr int kBlockFrames = kEngineRate;
    static constexpr int kMaxBlocks = 20000;
    static constexpr int kMaxLengthFrames = kMaxBlocks * kBlockFrames - 1;
    static constexpr int kFadeLength = 441;
    static constexpr int kDisplayValuesPerBlock = 441;
    static constexpr int kDisplayBuffers = 4;
    static constexpr float kSampleScale = 3e-5f;

    // Event bits posted in eventCode for the per-frame tick. Every event since the tick last
    // looked stays set, so a quick failure is never covered by a later progress report; a
    // new load's request drops what the earlier load left.
    enum Event {
        kEventLoadRequested = 1,
        kEventOpened = 2,
        kEventOpenFailed = 4,
        kEventBlockDecoded = 8,
        kEventAnalysisStarted = 16,
        kEventAnalysisFinished = 32,
        kEventUnloaded = 64,  // the track was closed on request ("---$"), nothing opened
        kEventStreamProgress = 8192,
    };

    // library: where the deck looks its tracks up and stores what it finds of them (null:
    // nowhere); it outlives the deck.
    CSoundSource(int deckIndex, const ZUString& stripesFolder, ZUDatabase* library);
    ~CSoundSource() override;
    CSoundSource(const CSoundSource&) = delete;
    CSoundSource& operator=(const CSoundSource&) = delete;

    // ---- ZUAudioSignalSource (audio thread) ----
    void GetSamples(float* buffer, int frames) override;
    void GetSamplesShort(short* buffer, int frames) override;
    float GetCurrentBPM() override;
    int GetCurrentPos() override;
    int GetLength() override;
    void BeforeGetSamples(int phase) override;

    // ---- render path queries (any thread) ----
    // The position between two audio blocks, for displays.
    int GetCurrentPosSmoothed();
    // Interleaved floats from the decoded blocks, wrapping at the track's end (not the
    // audio thread: the caller copies a loop into a sampler slot).
    void GetAudioData(float* out, int startFrame, int frames);
    // The next rendered block jumps there; negative: no request.
    void SetPositionAsync(double frame);

    // ---- loading ----
    // 1: accepted (0 only without a request). record may be null. A load asked while another is
    // under way takes its place: the newer request wins, the one before ends where the streaming
    // thread next looks (before its track closes the one the deck holds, if it can).
    int OpenFileName(const ZUCodecBase::OpenStruct* request, const TZUDatabaseTrack* record);
    int GetLoadingProgressPercent();
    ZUString GetFileName();
    bool isStream() const { return isStream_.load(); }
    bool isLoadPending() const { return loadRequested_.load(); }
    // The file a pending load asks for, "" when none is pending (any thread).
    ZUString GetRequestedFileName();
    // Tells the decoder and the streaming service about a jump of the play position.
    void announceSeek(double target);
    // The files the deck's threads read now (a load's, the track's, its analysis's while the
    // streaming thread waits for it): what a close that waits for the deck waits for. Any thread.
    std::vector<std::string> filesInHand() const { return inHand_.list(); }
    // Stores what closing the track stores (the record's cues, loops, equaliser, gain and tempo set
    // by hand, and the stripe once the track is analysed), taken from what the deck holds, for a
    // close that does not wait for the streaming thread, which a drive that does not answer may
    // hold: waits at most `wait` for that thread to let go of the track (it lets go while it reads
    // a file). The track stays open. False when the thread did not let go in time. Any thread.
    bool storeDetailsWithoutStreaming(std::chrono::milliseconds wait);
    // The streaming-service client the deck fetches service songs from and reports play to;
    // null (the default) while there is none: the deck never fetches or reports. Set on the
    // main thread by the client's owner, cleared before the client goes.
    void setStreamingService(ZUDeckStreamingService* service) { streamingService_.store(service); }

    // ---- transport, cues and search (CSoundSourceCues.cpp; gesture threads) ----
    // What readers on other threads see of the deck's controls, whole: published by the
    // commands' applier after every batch it applies and by the audio thread after every block.
    struct DeckView {
        int playing = 0;
        int currentCue = 0;
        int cueMode = 2;
        int loopActive = 0;
        int loopPending = 0;  // a loop start is set and its end is not yet
        int loopStart = 0;
        int loopEnd = 0;
        int pitch = 0;
        int direction = 1;
        int masterTempo = 0;
        int keyCents = 0;
        int alwaysInSync = 0;
        int brake = 0;
        int timecodeMode = 0;
        int jogScratchMode = 0;
        int scratching = 0;
        int bendActive = 0;
        double bendSavedSpeed = 1.0;
        double baseSpeed = 1.0;
    };
    DeckView view() const { return view_.load(); }

    // 1 play, 0 pause, -1 toggle.
    void PlayPause(int state);
    bool isPlaying() const { return view().playing != 0; }
    void CUE();
    void CUEClick();
    void CUEUnClick();
    void CUEplay();
    void BackToTop();
    // Cue indexes: 0..15 numbered, 16 mix-in, 17 mix-out, -1 the current cue. A numbered cue
    // holds its place from frame 0 on (kNoCue when not set); the mix points count from frame 1,
    // as their 0 is the track's own start or end. getCuePos gives 0 for a cue that is not set.
    int getCuePos(int i);
    bool hasCuePoint(int i);
    void setCuePos(int frame, int i);
    void clearCuePoint(int i);
    void SetCueAtCurrentPos();
    void ClearCurrentCue();
    int GetCurrentCue() const { return view().currentCue; }
    void SetCurrentCue(int i);
    int GetMixInCue();
    int GetMixOutCue();
    // Writes "#RRGGBB" and its terminating zero (8 bytes).
    void getCueColor(int i, char* out);
    bool GetCanSetCuePointNow();
    void setCueMode(int mode);
    void SkipBeatPrev();
    void SkipBeatNext();
    void SkipBarPrev();
    void SkipBarNext();
    void SearchLeft_Click();
    void SearchLeft_UnClick();
    void SearchRight_Click();
    void SearchRight_UnClick();
    void BendDown_Click();
    void BendDown_UnClick();
    void BendUp_Click();
    void BendUp_UnClick();
    // Keeps a bend that is on going for this many more timer passes, then ends it (as a nudge
    // of the jog wheel does); nothing when that bend is off.
    void HoldBend(bool up, int passes);
    // Called by the per-frame tick on every pass.
    void BendAndSearch_TimerFunction();

    // ---- pitch, tempo, beat grid and sync (CSoundSourceTempo.cpp) ----
    void SetPitch(int pitch);
    int GetPitch() const override;
    void SetDirection(int direction);
    int GetDirection() const { return view().direction; }
    // Used by timecode control, on the audio thread: one number the render path follows, set
    // directly.
    void SetSpeed(double speed) { tempo_.setTimecodeSpeed(speed); }
    float GetCurrentBeatSize();
    void GetNearestBeatsInfo(int& beatFrame, int& beatLength, float& phase, int& beatInBar) const override;
    int getNearestBeatSample(int back, int ahead);
    // On the commands' applier (the sync's phase alignment).
    void AdvanceDeckPosition(float delta);
    bool MatchDeckToOtherDeck(CSoundSource* other);
    bool SyncDeckToOtherDeck(CSoundSource* other);
    // The pitch a match or sync with the other deck would set, from the tempos as they stand (any
    // thread): a gesture learns beforehand that the deck will refuse one beyond
    // ZUDeckTempo::kMaxMatchPitch. None when it is refused sooner (see ZUDeckTempo::pitchToMatch).
    std::optional<long> pitchToMatch(CSoundSource* other) const { return tempo_.pitchToMatch(other); }
    void setIsAlwaysInSync(bool on);
    bool getIsAlwaysInSync() const { return view().alwaysInSync != 0; }
    bool getIsBeatGridSuitableForAlwaysInSync() const { return tempo_.gridSuitable(); }
    float getBeatPhase() const { return nearestBeats_.load().phase; }

    // ---- loops (the deck's ZUDeckLoops; gesture threads, applied by the render path) ----
    // The gestures that answer whether they took effect answer true when another thread
    // applies them (the answer is not known yet).
    bool DoLoopInEnd();
    bool DoLoopFixed(int length64, bool snapToBeat);
    bool DoInstantLoopFixed(int length64);
    bool ResizeLoop(int deltaFrames);
    bool MoveLoop(int deltaFrames);
    // force 1: at once; 0: at the next quantised moment.
    void ExitLoop(int force);
    void ReLoop();
    void SaveOrRecallLoopNo(int n);
    void SetLoopNo(int n, int start, int end);
    int GetLoopNoStart(int n) { return loops_.saved(n).start; }
    int GetLoopNoEnd(int n) { return loops_.saved(n).end; }
    int GetCurrentLoopSize() { return loops_.currentSize(); }
    int GetLoopSizeIn64Divisions() { return loops_.sizeIn64Divisions(); }
    int ConvertSamplesTo64BeatDivisions(int frames, bool powerOfTwo) {
        return loops_.toBeatDivisions(frames, powerOfTwo);
    }
    void setLoopMode(int mode);
    bool isLoopActive() const { return view().loopActive != 0; }
    int getLoopStart() const { return view().loopStart; }
    int getLoopEnd() const { return view().loopEnd; }
    // Both ends as one reading.
    void getLoop(int& start, int& end) const {
        const DeckView v = view();
        start = v.loopStart;
        end = v.loopEnd;
    }

    // ---- key lock and key shift (CSoundSourceKeyLock.cpp) ----
    void SetMasterTempo(int on);
    int GetMasterTempo() const { return view().masterTempo; }
    void SetPitchKey(int cents);
    double GetPitchKey() const { return view().keyCents; }
    int GetOriginalKeyIndex();
    int GetCurrentKeyIndex();
    // 400-frame stereo correlation of the track with itself at lag; audio thread.
    double AutoCorrelationInternal(int start, int length, int lag) const;

    // ---- scratching, jog wheels, brake, timecode (CSoundSourceScratch.cpp) ----
    void ScratchMouseBegin(int coord, int relative);
    void ScratchMouseMove(int coord);
    void ScratchMouseEnd();
    void ScratchJogWheelBegin();
    void ScratchJogWheelHold(int touched);
    void ScratchJogWheelMove(int value, int previous, int format, int forceScratch, int resolution);
    void SearchJogWheelMove(int delta, int resolution);
    // The "scratch" timer thread, every 25 ms.
    void ScratchTimerUpdate(int releaseTicks);
    // Like every setter, the gestures above (and the bend and search buttons) are applied in
    // order at the next block start, or at once when no other thread is applying (see Command).
    void SetBrake(int on);
    int GetBrake() const { return view().brake; }
    void SetTimecodedVinylMode(int on);
    bool isTimecodedVinylMode() const { return view().timecodeMode != 0; }
    // The speed the timecode asked for last (signed; 1.0 nominal).
    double getTimecodeSpeed() const { return tempo_.target(); }
    void setJogScratchMode(int on);
    int getJogScratchMode() const { return view().jogScratchMode; }
    bool isScratching() const { return view().scratching != 0; }
    // Decodes one jog message into direction and step in wheel units; previous -100 marks the
    // signed-delta format.
    static void decodeJog(int value, int previous, int format, int resolution, int lastBackward, bool& backward,
                          float& step) {
        ZUDeckScratch::decodeJog(value, previous, format, resolution, lastBackward, backward, step);
    }

    // ---- markers (CSoundSourceMarkers.cpp; render thread) ----
    static constexpr int kMarkerSlots = 32;
    void GetTrackMarkers(TTrackMarker** markers, int& count);
    static void insertionSort_Markers(TTrackMarker* markers, int count);

    // ---- track details and analysis (CSoundSourceDetails.cpp) ----
    void calculateAutoCueInOutPoints(bool useLevel, float inDb, float outDb);
    void SetForceLockBPM(float bpm);
    void setSteadyBpmDetectionMode(bool on);
    void setAutoCueEnabled(bool on) { cues_.setAutoEnabled(on); }
    void setAutoCueDetectParams(bool useLevel, float inDb, float outDb);
    void setDetectMusicalKey(bool on) { detectMusicalKey_.store(on); }
    void GetEqGainValues(float& low, float& mid, float& high, float& gain);
    void SetEqGainValues(float low, float mid, float high, float gain);
    // The track carries an automatic gain (analysed now or stored).
    bool hasAutoGain() const { return trackGainValid_.load(); }
    // The length in frames a stripe of `values` display values was made for, given the length
    // the library stores for the track (whole milliseconds, rounded); 0 when none fits.
    static int lengthForStripe(int lengthMs, int values);
    ZUString GetArtist();
    ZUString GetTitle();
    bool isAnalysisDone() const { return analysisDone_.load(); }
    // The beat marks are final: the beat phase and the beat-snapped gestures follow them.
    bool isBeatGridReady() const { return beatGridReady_.load(std::memory_order_acquire); }
    bool hasStoredAnalysis() const { return hasStoredAnalysisAtomic_.load(); }

    // ---- display data ----
    // The waveform display brackets every read of the display buffers with these.
    void StartUseDisplayData() ACQUIRE(displayLock_) NO_THREAD_SAFETY_ANALYSIS { displayLock_.enterExclusive(); }
    void StopUseDisplayData() RELEASE(displayLock_) NO_THREAD_SAFETY_ANALYSIS { displayLock_.leaveExclusive(); }
    // For a reader that must not wait (the tick): a display holds the lock for its whole drawing.
    bool TryUseDisplayData() TRY_ACQUIRE(true, displayLock_) NO_THREAD_SAFETY_ANALYSIS {
        return displayLock_.tryEnterExclusive();
    }
    // Display buffer 1..4 (null without a track); valid between Start/StopUseDisplayData.
    // 1 full band, 2 low band with the beat marks, 3 high band, 4 the detection curve.
    // Writers other than the audio thread change values only under the display-data lock;
    // the audio thread adds beat marks to buffer 2 with atomic operations, so readers of
    // buffer 2 read its values atomically too.
    float* displayBuffer(int which) const;
    int displayCount() const { return displayCount_.load(); }
    // Changes whenever display values change (any thread), so that a display that shows the
    // same position redraws only when its picture would differ.
    unsigned displayGeneration() const { return displayGeneration_.load(std::memory_order_acquire); }
    float getDisplayGain() const { return displayGain_.load(); }
    // A loop start is set and its end is not yet.
    bool isLoopPending() const { return view().loopPending != 0; }
    // direction x (1 + pitch); while a bend is held, the speed from before the bend.
    double getDisplaySpeed() const {
        const DeckView v = view();
        return v.bendActive ? v.bendSavedSpeed : v.baseSpeed;
    }

    // ---- audio-thread access to the display buffers ----
    // Opens an audio-use window and returns buffer `which`, or null without a track.
    // closeAudioUse must follow in the same block. Audio thread only.
    float* openDisplayBufferForAudio(int which);
    void closeAudioUse() { audioUse_.store(false, std::memory_order_release); }

    // ---- mailbox read by the per-frame tick ----
    // The events posted since the last take (bits of Event); the tick takes them, leaving 0.
    int takeEventCode() { return eventCode_.exchange(0); }
    int peekEventCode() const { return eventCode_.load(); }
    std::atomic<int> loopChanged{0};
    std::atomic<float> streamProgress{0.0f};
    std::atomic<bool> sourceClosed{false};
    ZUString takeLoadErrorText();
    // A load refused before it reached the deck (any thread): said as a failed one is, the track
    // the deck holds left as it is.
    void sayLoadFailed(const ZUString& why);

    int getDeckIndex() const { return deckIndex_; }
    int getCueMode() const { return view().cueMode; }

private:
    friend class CSoundSourceTestAccess;

    // ---- streaming thread (CSoundSourceLoading.cpp) ----
    // A read of a song's file on the streaming thread (or its wait for the analysis, which reads
    // the file too): the file is in hand, and the thread lets go of trackLock_ until the read
    // returns. Nested reads let go once.
    class ReadingFile {
    public:
        ReadingFile(CSoundSource& deck, const ZUString& path);
        ~ReadingFile();
        ReadingFile(const ReadingFile&) = delete;
        ReadingFile& operator=(const ReadingFile&) = delete;

    private:
        CSoundSource& deck_;
        ZUFilesInHand::Hold hold_;
    };
    static bool streamingThreadProc(void* self);
    static bool analysisThreadProc(void* self);
    void UnSyncThreadProc_DISK();
    void drainPlayEvents();
    bool handleLoadRequest();  // false: the pass ends here
    // A load was asked for after the one being handled (streaming thread).
    bool newerRequest() const { return requestsAsked_.load() != requestTaken_; }
    // The request handled is done: no load is pending, unless a newer one came.
    void finishRequest();
    // The request names a file of this machine (no stream, service song or unload).
    bool isLocalFileRequest() const;
    // Why the requested file does not play (an empty text: no reason known), none when it plays;
    // adds a file the library does not know, and re-checks a marked one. Reads the file.
    std::optional<ZUString> whyRequestedFileDoesNotPlay(TZUDatabaseTrack& record, bool& recordValid);
    std::optional<ZUString> probeRequestedFile();
    void markUnplayable(const ZUString& reason);
    void refuseRequest(const ZUCodecBase::OpenStruct& held, const ZUString& why);
    bool fillAroundPosition();
    void checkAnalysisStart();
    void reportLoss();
    // Every block of the track is decoded and its end found (streaming thread, or the analysis,
    // which starts only then).
    bool wholeTrackDecoded() const;
    void decideBeatGridReady(bool analysisDone);
    int OpenSource();
    void CloseSource();
    void closeTrack(bool saveDetails);
    int FillBlock(int block);
    void ClearBlock(int block, int release);
    void releaseAllBlocks();
    void allocateDisplayBuffers();
    void freeDisplayBuffers();
    void resizeDisplayBuffers(int blocks);
    void announceLength(int frames);
    void readPastAnnouncedEnd(int block, int frames);
    void foundDecodedEnd(int frames, bool final);
    bool mostlyUndecodable();
    bool loadDetailsFromDatabase();
    void saveDetailsToDatabase();
    // The service brought the song asked for as path (a stream, or a message without one).
    void onServiceLoaded(const ZUString& path, std::istream* stream, const std::string& message, bool showMessage);
    bool onServiceProgress(float fraction);
    void queuePlayEvent(int type, int position, int seekTarget);
    void waitForAudioUseToEnd();
    void postEvent(int code) {
        if (code == kEventLoadRequested)
            eventCode_.store(code);
        else
            eventCode_.fetch_or(code);
    }
    void PlayStatusChanged(int playing);
    void createDetector();

    // ---- render path (CSoundSourceRender.cpp) ----
    struct RenderState;
    bool blocksPresentFor(double position, double speed, int frames) const;
    void renderBlock(float* out, int frames, bool applier);
    void renderFrames(float* out, int frames, RenderState& s);
    // Where the block played to. A block without the applier flag leaves a jump that the
    // applier of the moment made meanwhile.
    void storePosition(const RenderState& s, double position);
    void holdFade(float* out, int frames, RenderState& s);
    float frameSample(int frame, int channel) const;
    float rawSample(int frame, int channel) const;  // unscaled; 0 in a missing block
    void interpolate(double position, int length, float gain, float& left, float& right) const;
    float gainFor(const RenderState& s) const;
    void wakeStreamingFromAudio();
    // Key lock and key shift: the spliced frame at the deck's position after this frame.
    void keyLockFrame(double position, double speed, int length, bool masterTempo, double keyFactor, float gain,
                      float& left, float& right);

    // ---- beat grid (CSoundSourceTempo.cpp) ----
    bool isAvailable() const;
    void CalculateNearestBeatsInfo();

    // ---- the setters' work, on the applier only (see Command) ----
    void playPause(int state);

    // ---- cues helpers ----
    void skipBeat(bool forward);

    // ---- track details (CSoundSourceDetails.cpp) ----
    bool readStripe(const ZUString& path);
    void analyse();
    std::vector<float> detectionFromBlocks(int count);
    // calculateAutoCueInOutPoints once the analysis is known to be there.
    void placeAutoCuePoints(bool useLevel, float inDb, float outDb);
    void applyForcedLockBpm();

    // ---- identity and request ----
    const int deckIndex_;
    ZUString stripesFolder_;
    ZUDatabase* const library_;
    std::unique_ptr<ZUMasterCodec> decoder_;
    // The request as OpenFileName wrote it (under requestLock_), and the streaming
    // thread's own copy that the decoder opens.
    ZUCodecBase::OpenStruct request_;
    ZUCodecBase::OpenStruct openRequest_;
    ZUCriticalSection requestLock_;  // request_, desiredSong_Details, loadErrorText_, serviceAnswered_
    ZUString lastStreamUrl_;
    std::atomic<bool> isStream_{false};
    std::atomic<ZUDeckStreamingService*> streamingService_{nullptr};
    TZUDatabaseTrack desiredSong_Details;
    TZUDatabaseTrack currentSong_Details;
    bool desiredSongValid_ = false;
    bool currentSongValid_ = false;  // streaming thread

    // ---- mailbox ----
    std::atomic<int> eventCode_{0};
    ZUString loadErrorText_;

    // ---- load and life flags ----
    std::atomic<bool> loadRequested_{false};
    // Loads asked for, counted under requestLock_ with request_, and the count the streaming thread
    // took its request at: a difference is a newer request (read without the lock to end a long
    // step early; decided under it).
    std::atomic<uint64_t> requestsAsked_{0};
    uint64_t requestTaken_ = 0;
    // The service has answered the current load (a stream or a failure): a progress report
    // that comes later would put "Loading..." back over the outcome. Under requestLock_.
    bool serviceAnswered_ = false;
    std::atomic<int> shuttingDown_{0};
    std::atomic<int> streamingPassRunning_{0};
    std::atomic<int> opened_{0};
    std::atomic<int> ready_{0};
    std::atomic<int> playing_{0};
    std::atomic<int> playedSinceLoad_{0};
    // True while the audio thread reads blocks or display buffers.
    std::atomic<bool> audioUse_{false};

    // ---- decoded audio ----
    int blockFrames_ = kBlockFrames;
    std::atomic<int> blockCount_{0};
    std::atomic<int> lengthFrames_{0};
    // One spare entry past the last block, always null.
    std::unique_ptr<std::atomic<ZUAudioBlock*>[]> blocks_;
    std::unique_ptr<std::atomic<unsigned char>[]> blockLoaded_;

    // ---- position, speed, output ----
    std::atomic<double> position_{0.0};
    std::atomic<double> positionAsync_{-1.0};
    std::atomic<int> fadeCounter_{0};
    int fadeLength_ = kFadeLength;
    float lastLeft_ = 0.0f;  // audio thread only
    float lastRight_ = 0.0f;
    // The render timer: when the last block was rendered (microseconds, steady clock) and
    // the measurements taken since; the audio thread writes, displays read.
    std::atomic<int64_t> lastBlockTime_{0};
    std::atomic<int> renderMeasurements_{0};

    // ---- key lock and key shift: the tempo part's; the track's key ----
    std::atomic<int> trackKeyIndex_{0};  // the record's key index
    // Audio thread only (opening a track clears it while nothing renders); active while
    // the last block went through it.
    ZUKeyLockSplicer splicer_;
    bool splicerActive_ = false;

    std::atomic<bool> detectMusicalKey_{false};

    // Cues, the cue button and the automatic mix points: the part that owns them.
    friend class ZUDeckCues;
    ZUDeckCues cues_{*this};

    // Loops: the part that owns them (reads the transport and announces wraps through here).
    friend class ZUDeckLoops;
    ZUDeckLoops loops_{*this};

    // Scratch, jog, bend and search gestures: the part that owns their state.
    friend class ZUDeckScratch;
    ZUDeckScratch scratch_{*this};

    // Pitch, direction, speed and its slew, key lock and key shift, brake, timecode mode, match,
    // sync and always-in-sync: the part that owns them.
    friend class ZUDeckTempo;
    ZUDeckTempo tempo_{*this};

    // What a track's load and close do to the controls (the streaming thread's).
    friend class ZUDeckLoading;
    ZUDeckLoading loading_{*this};

    // The deck's one way in: every setter is a command value, queued by any thread (in the order
    // the threads queued them) and applied by one applier at a time: the audio thread at block
    // start, or the setter's own thread when no other is applying (so a deck that does not play
    // still answers at once). The applier holds applying_; nobody waits for it, a thread that
    // finds it taken leaves its command to the holder, which drains again before it lets go. So a
    // setter that reads and then writes (a toggle) never meets another's write in between. The
    // scratch part's gesture state is plain and belongs to the holder; the holder alone
    // publishes view_.
    struct Command {
        int kind = 0;
        int a = 0, b = 0, c = 0, d = 0, e = 0;
        CSoundSource* other = nullptr;  // sync and match
        uint32_t ticket = 0;            // where the answer goes (see results_)
    };
    enum CommandKind {
        kMouseBegin = 1,
        kMouseMove,
        kMouseEnd,
        kJogBegin,
        kJogHold,
        kJogMove,
        kScratchTimer,
        kBendClick,    // a: 1 up, 0 down
        kBendUnClick,  // a: 1 up, 0 down
        kHoldBend,     // a: 1 up, b: passes
        kBendSearchTimer,
        kSearch,     // a: 1 forward, b: 1 pressed
        kJogSearch,  // a: delta, b: resolution
        // transport and cues
        kPlayPause,  // a: 1 play, 0 pause, -1 toggle
        kCue,
        kCueClick,
        kCueUnClick,
        kCuePlay,
        kBackToTop,
        kSetCuePos,   // a: frame, b: index
        kClearCue,    // a: index
        kSetCueHere,  // a: the frame under the play position
        kCurrentCue,  // a: index
        kCueMode,     // a: mode
        kSkipBeats,   // a: 1 forward, b: beats
        // loops (a beat-snapped frame is found by the setter's thread: it reads the display data)
        kLoopInEnd,    // a: the in-point
        kLoopFixed,    // a: length in 64ths, b: the start (snapped to a beat or not)
        kInstantLoop,  // a: length in 64ths
        kResizeLoop,   // a: frames
        kMoveLoop,     // a: frames
        kExitLoop,     // a: force
        kReLoop,
        kSavedLoop,  // a: slot
        kSetLoopNo,  // a: slot, b: start, c: end
        kLoopMode,   // a: mode
        // tempo, key lock and sync
        kPitch,           // a: pitch
        kDirection,       // a: direction
        kMatch,           // other
        kSync,            // other
        kAlwaysInSync,    // a: on
        kMasterTempo,     // a: on
        kPitchKey,        // a: cents
        kBrake,           // a: on
        kTimecodeMode,    // a: on
        kJogScratchMode,  // a: on
        kTrackRequested,  // a load was asked for: the jog's search and scratch mode end
    };
    // Queues the command and applies what is queued when no other thread is applying; the
    // command's answer when this thread applied it, else kAnswerLater.
    static constexpr int kAnswerLater = 1;
    int post(Command command);
    void applyCommands();
    // Applies what is queued and publishes the view; the caller holds applying_.
    void applyHeld();
    // A writer that is not a command (a track's reset on the streaming thread) becomes the
    // applier for its writes: it waits for the flag (never on the audio thread), applies what was
    // queued before, and on release applies what came meanwhile and publishes.
    void holdApplier();
    // The same without waiting (the audio thread): false when another thread applies.
    bool tryHoldApplier();
    void releaseApplier();
    int apply(const Command& command);
    int applyScratch(const Command& command);
    int applyTransport(const Command& command);
    void publishView();
    // A block rendered without the applier flag: the view is published again by this thread
    // or by the applier of the moment.
    void republishView();
    static constexpr size_t kQueuedCommands = 256;
    ZUMpscRing<Command, kQueuedCommands> commands_;
    std::atomic<bool> applying_{false};
    std::atomic<bool> viewStale_{false};
    // The answers of the last commands applied, each with its ticket in the high half, so that a
    // setter that applied its own command reads its answer (booleans of the loop and sync setters).
    std::atomic<uint32_t> nextTicket_{0};
    std::atomic<uint64_t> results_[kQueuedCommands] = {};
    ZUSeqlock<DeckView> view_;

    // ---- beats ----
    // A beat's length when the tempo is unknown: 120 beats a minute.
    static constexpr int kDefaultBeatFrames = kEngineRate / 2;
    std::atomic<int> beatSizeFrames_{kDefaultBeatFrames};
    // Where the beat under the play position lies, written by the audio thread at block start
    // and read whole by the other deck's sync, the sampler and the displays.
    struct NearestBeats {
        int frame = 0;
        int length = kDefaultBeatFrames;
        float phase = 0.0f;
        int beatInBar = -1;
    };
    ZUSeqlock<NearestBeats> nearestBeats_;
    // Set once the beat marks are final (decideBeatGridReady alone sets it); until then the
    // streaming and analysis threads still write display buffer 2.
    std::atomic<bool> beatGridReady_{false};

    // ---- markers: the list lives here until the next call ----
    TTrackMarker markers_[kMarkerSlots];

    // ---- analysis and display data ----
    std::unique_ptr<ZUAudioDetection> detector_;
    std::unique_ptr<ZUAudioDisplayProcessing> displayProcessing_;
    // Written under displayLock_ and with no audio-use window open.
    std::atomic<float*> displayBuffers_[kDisplayBuffers] = {};
    std::atomic<int> displayCount_{0};
    std::atomic<unsigned> displayGeneration_{0};
    int displayFrames_ GUARDED_BY(displayLock_) = 0;
    int displayCapacity_ GUARDED_BY(displayLock_) = 0;  // values allocated per display buffer
    std::atomic<float> displayGain_{1.0f};
    float lockedBpm_ = -1.0f;
    std::atomic<float> detectedBpm_{0.0f};
    std::atomic<bool> analysisDone_{false};
    bool analysisStarted_ = false;
    bool lossReported_ = false;  // the library knows what the whole decode lost (streaming thread)
    bool hasStoredAnalysis_ = false;
    std::atomic<bool> hasStoredAnalysisAtomic_{false};
    bool needsStripeSave_ = false;
    // A tempo set by hand asks for an analysis over a detection curve that the analysis before
    // it transformed (or a stripe brought so): that analysis makes the curve again from the
    // blocks. Set by the streaming thread before it starts the analysis.
    bool rebuildDetection_ = false;
    std::vector<int> beatMarks_;
    std::atomic<bool> steadyBpmMode_{false};
    // SetForceLockBPM's request, applied by the streaming thread; NaN: none.
    std::atomic<float> forcedLockBpm_{std::numeric_limits<float>::quiet_NaN()};
    // Copies of the record's values that other threads read and write while a track is
    // open; the record itself belongs to the streaming and analysis threads.
    std::atomic<float> eqValues_[3] = {};
    std::atomic<float> trackGain_{0.0f};
    std::atomic<bool> trackGainValid_{false};
    ZUString trackPath_;       // streaming thread writes it while nothing analyses
    ZUString artist_, title_;  // under requestLock_
    std::atomic<bool> recreateDetector_{false};
    ZUCriticalSection displayLock_;

    // ---- threads and hand-overs ----
    // The open track's state that closing it stores (the record, the stripe's data and the
    // detector, lockedBpm_, the analysis's start) belongs to the streaming thread while the thread
    // holds this: for each whole pass but its reads of a song's file (ReadingFile), so that a close
    // that does not wait for the thread can take that state (storeDetailsWithoutStreaming).
    std::mutex trackLock_;
    int readingDepth_ = 0;  // streaming thread
    ZUFilesInHand inHand_;
    std::unique_ptr<ZUThread> streamingThread_;
    std::unique_ptr<ZUThread> analysisThread_;
    ZULockFreeQueue<TQueueItemPlayEvent> playEvents_{192};
    // The audio thread's own play events (seeks it performs), drained with the others.
    ZUSpscRingBuffer audioPlayEvents_{64 * static_cast<int>(sizeof(TQueueItemPlayEvent))};
};
