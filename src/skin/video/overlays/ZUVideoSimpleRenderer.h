#pragma once
// Plays a video file as an overlay clip, apart from the decks: the worker thread
// "videoSimpleRenderer" decodes about half a second ahead into a lock-free queue, the render
// thread shows one frame per pass at the clip's own frame rate and draws it at the item's
// place; the clip loops while its requested play length lies beyond the file's end.
//
// Threads: openFile, playPause, setSizePos, updateFromRenderThread and
// freeAllGraphicsResourcesInUse on the render thread; the worker decodes and frees frames. They
// meet only through the two queues and atomic flags; the render thread never waits. The
// destructor waits for the worker: never run it on the render thread.

#include "base/common/ZULockFreeQueue.h"
#include "skin/video/overlays/ZUOverlayItem.h"

#include <atomic>

class ZUDecoderVideo;
class ZUThread;

class ZUVideoSimpleRenderer : public ZUOverlayItemRenderer {
public:
    struct Frame {
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        double time = 0;  // seconds from the clip's start, counting loops
        int loopIndex = 0;
    };

    ZUVideoSimpleRenderer();
    ~ZUVideoSimpleRenderer() override;
    ZUVideoSimpleRenderer(const ZUVideoSimpleRenderer&) = delete;
    ZUVideoSimpleRenderer& operator=(const ZUVideoSimpleRenderer&) = delete;

    // seconds < 0: the file's own length. The worker opens it on its next pass.
    void openFile(const char* path, double seconds, int playAfterOpen);
    void playPause(int play);
    void setSizePos(float x, float y, float width, float height, float rotation, float opacity);
    void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float, float, int freeze,
                                int hidden) override;
    void freeAllGraphicsResourcesInUse() override;
    void clearAllExistingFrames();
    void destroyAllDeletedFrames();
    static bool simpleRendererWorkerTimerThreadFunction(void* renderer);
    // One worker pass (the thread runs it every 80 ms; tests call it directly).
    void workerTimerThreadFunction();
    // Tests: the worker thread is not started, so passes run only when called.
    static void setWorkerThreadEnabled(bool enabled);
    static int getLiveCount();

    bool isOpen() const { return open_.load(); }
    bool isOpenRequested() const { return openRequested_.load(); }
    bool isPlaying() const { return playing_.load(); }
    ZUTexture* getTexture() const { return texture_; }
    double getPlayTime() const { return playTime_.load(); }
    double getLastShownTime() const { return lastShownTime_; }
    double getLength() const { return length_.load(); }

private:
    void openRequestedFile();
    void fill();
    bool decodeInto(Frame* frame);

    ZUTexture* texture_ = nullptr;
    ZULockFreeQueue<Frame*> frames_{192};
    ZULockFreeQueue<Frame*> used_{192};
    ZUDecoderVideo* decoder_ = nullptr;
    ZUThread* thread_ = nullptr;
    std::atomic<int> stopRequested_{0}, workerFinished_{0};
    std::atomic<int> graphicsFreed_{0}, textureReleased_{0};
    std::atomic<int> open_{0}, playing_{0};
    std::atomic<double> length_{0};
    std::atomic<double> endTime_{0};
    std::atomic<double> playTime_{0};  // written by the render thread
    std::atomic<int> resetTimes_{0};   // an open asks the render thread to start its clock again
    double lastQueuedTime_ = -1;       // worker
    double lastShownTime_ = -1;        // render thread
    std::atomic<double> frameDuration_{0.04};
    int loop_ = 0;
    int loopCount_ = 0;
    int endReached_ = 0;
    // Frame times count from the first frame after the open or after a rewind of ours.
    double segmentBase_ = 0, segmentStart_ = 0;
    bool segmentStarted_ = false;
    bool placed_ = false;
    float x_ = 0, y_ = 0, width_ = 1, height_ = 1, rotation_ = 0, opacity_ = 1;
    // The request fields are written by the render thread only while no request is pending
    // and read by the worker only while one is: the flag hands them over whole.
    std::atomic<int> openRequested_{0};
    int playAfterOpen_ = 0;
    double requestedDuration_ = -1;
    char path_[2048] = {};
};
