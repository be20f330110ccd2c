#pragma once
// Decodes a video file played as an overlay clip, apart from the decks: the worker thread
// "videoSimpleRenderer" decodes about half a second ahead into a lock-free queue and frees the
// frames already shown; the thread that shows the clip (the render thread) runs the clip's
// clock and takes the frame whose time has come. The clip loops while its requested play
// length lies beyond the file's end. No drawing here: the skin's ZUVideoSimpleRenderer uploads
// what it is handed.
//
// Threads: openFile, playPause, takeDueFrame and releaseFrame on the showing thread; the worker
// decodes and frees frames. They meet only through the two queues and atomic flags; the showing
// thread never waits. The destructor waits for the worker: never run it on the render thread.

#include "base/common/ZULockFreeQueue.h"

#include <atomic>
#include <memory>

class ZUDecoderVideo;
class ZUThread;

class ZUOverlayClipDecoder {
public:
    struct Frame {
        unsigned char* pixels = nullptr;  // BGRA
        int width = 0, height = 0;
        double time = 0;  // seconds from the clip's start, counting loops
        int loopIndex = 0;
    };

    ZUOverlayClipDecoder();
    ~ZUOverlayClipDecoder();
    ZUOverlayClipDecoder(const ZUOverlayClipDecoder&) = delete;
    ZUOverlayClipDecoder& operator=(const ZUOverlayClipDecoder&) = delete;

    // seconds < 0: the file's own length. The worker opens it on its next pass.
    void openFile(const char* path, double seconds, int playAfterOpen);
    void playPause(int play);
    // Showing thread, once a pass: while playing, the frame whose time has come (null when
    // none is), then the clock moves on by dt. The frame is the caller's until releaseFrame.
    Frame* takeDueFrame(double dt);
    void releaseFrame(Frame* frame);

    static bool simpleRendererWorkerTimerThreadFunction(void* decoder);
    // One worker pass (the thread runs it every 80 ms; tests call it directly).
    void workerTimerThreadFunction();
    // Tests: the worker thread is not started, so passes run only when called.
    static void setWorkerThreadEnabled(bool enabled);

    bool isOpen() const { return open_.load(); }
    bool isOpenRequested() const { return openRequested_.load(); }
    bool isPlaying() const { return playing_.load(); }
    double getPlayTime() const { return playTime_.load(); }
    double getLastShownTime() const { return lastShownTime_; }
    double getLength() const { return length_.load(); }

private:
    void openRequestedFile();
    void fill();
    bool decodeInto(Frame* frame);
    void clearAllExistingFrames();
    void destroyAllDeletedFrames();

    ZULockFreeQueue<Frame*> frames_{192};
    ZULockFreeQueue<Frame*> used_{192};
    std::unique_ptr<ZUDecoderVideo> decoder_;
    std::unique_ptr<ZUThread> thread_;
    std::atomic<int> stopRequested_{0}, workerFinished_{0};
    std::atomic<int> open_{0}, playing_{0};
    std::atomic<double> length_{0};
    std::atomic<double> endTime_{0};
    std::atomic<double> playTime_{0};  // written by the showing thread
    std::atomic<int> resetTimes_{0};   // an open asks the showing thread to start its clock again
    double lastQueuedTime_ = -1;       // worker
    double lastShownTime_ = -1;        // showing thread
    std::atomic<double> frameDuration_{0.04};
    int loop_ = 0;
    int loopCount_ = 0;
    int endReached_ = 0;
    // Frame times count from the first frame after the open or after a rewind of ours.
    double segmentBase_ = 0, segmentStart_ = 0;
    bool segmentStarted_ = false;
    // The request fields are written by the showing thread only while no request is pending
    // and read by the worker only while one is: the flag hands them over whole.
    std::atomic<int> openRequested_{0};
    int playAfterOpen_ = 0;
    double requestedDuration_ = -1;
    char path_[2048] = {};
};
