#pragma once
// Plays a track on the headphones only, for pre-listening from the library. The file may be on a
// drive that stops answering, so every read of it (the open, each second decoded ahead, the
// close) runs on a drive read (ZUDriveReads), never on the thread that asks: the window's and the
// tick's calls return at once, a newer request wins, and a read a drive holds holds its own read
// only. The "streamingPreview" thread reads nothing: it acknowledges jumps and asks for the next
// second while less than one is ready; the audio thread takes whole blocks out of the ring.
//
// Threads:
// - main thread or the tick: requestOpen, Close, CloseIfEnded, SetPosition, SetPlaying, the
//   getters. They take the player's lock, which is held for memory work only, never across a read.
//   GetCurrentPos also delivers the events (an open done or failed, the end of the track) to the
//   end callback on the thread that polls it.
// - OpenFileName waits for the open: for threads that may wait (tests, tools), never the window's,
//   the tick's or the render thread.
// - "streamingPreview": the scheduling above; `driveRead` threads: the open, the reads, the close.
// - audio thread: GetSamples. It takes no lock, allocates nothing and never waits: a block not
//   ready yet is silence and a wake-up of the streaming thread.
// The ring has one consumer (the audio thread) and one producer at a time (the read whose second
// is put, under the lock), so only the audio thread empties it: a jump or a new file raises a
// request, the streaming thread acknowledges it (no read from before is put any more), the audio
// thread empties the ring, and only then a read fills from the new position.
// What a read holds it holds itself (the shared state, the open file): the player may go while a
// read lasts, and its destructor waits for none.

#include "base/common/ZUString.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <memory>

class ZUDriveReads;
class ZUThread;

class ZUPreviewPlayer : public ZUAudioSignalSource {
public:
    static constexpr int kEventEnded = 1;
    static constexpr int kEventOpened = 2;      // the newest request's file is open
    static constexpr int kEventOpenFailed = 4;  // it could not be opened (the log says why)

    // callback(events, tag, selfId): the events above, or-ed.
    using EndCallback = void (*)(int events, int tag, int selfId);

    // timerOnly non-zero: the player decodes nothing and its position follows the clock
    // (44.1 frames per millisecond) while it plays. reads: where the file's reads run (null:
    // the program's, ZUDriveReads::shared()); it outlives the player.
    ZUPreviewPlayer(int index, int playOnOpen, int timerOnly, ZUDriveReads* reads = nullptr);
    ~ZUPreviewPlayer() override;
    ZUPreviewPlayer(const ZUPreviewPlayer&) = delete;
    ZUPreviewPlayer& operator=(const ZUPreviewPlayer&) = delete;

    // Asks for the file to be opened and played; returns at once (kEventOpened or
    // kEventOpenFailed follows). Asking for the file asked for last, opening or open, closes it
    // instead and returns false.
    bool requestOpen(const ZUString& path);
    // requestOpen, then waits until that request is settled: true when the file opened, or when
    // it was the previewed file and is now closed.
    bool OpenFileName(ZUString path);
    // Stops and closes at once; an open under way is dropped when it ends.
    void Close();
    // Close, unless a newer request came since the track ended.
    void CloseIfEnded();
    // An open asked for and not settled yet.
    bool isOpening() const;
    void SetPlaying(int on);
    int GetPlaying();
    void SetPosition(int frames);
    // Delivers pending events to the end callback first.
    int GetCurrentPos() override;
    int GetCurrentPosNoCallbacks();
    int GetLength() override;
    double getLengthSeconds() const;
    // The file asked for last, opening or open; empty after a close or a failed open.
    ZUString getFileName() const;

    // ---- ZUAudioSignalSource ----
    void GetSamples(float* buffer, int frames) override;  // audio thread
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 0.0f; }
    void BeforeGetSamples(int) override {}

    void SetMixInPoint(double seconds) override;
    void SetMixOutPoint(double seconds) override;
    void SetMixInPointFrames(int frames) override;
    void SetMixOutPointFrames(int frames) override;
    double GetMixInPoint() override { return mixInSeconds_; }
    double GetMixOutPoint() override { return mixOutSeconds_; }
    int GetMixInPointFrames() override { return mixInFrames_; }
    int GetMixOutPointFrames() override { return mixOutFrames_; }

    std::atomic<EndCallback> endCallback{nullptr};
    std::atomic<int> tag{-1};

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    ZUThread* thread_ = nullptr;  // the streaming thread, which shared_ owns; woken by the audio thread

    double mixInSeconds_ = 0.0;
    double mixOutSeconds_ = -1.0;
    int mixInFrames_ = 0;
    int mixOutFrames_ = -1;
};
