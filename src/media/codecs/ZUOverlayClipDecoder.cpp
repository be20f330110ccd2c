/*
 * Turns an open request into a queue of timed pictures and hands them out as the clip's clock
 * reaches them. A worker pass picks up the request, opens the file, then decodes until the queue
 * runs half a second past the clock or meets the clip's end. takeDueFrame moves that clock, so
 * pausing the clip soon stops the decoding too. Buffers make a round trip: the worker allocates
 * them, the showing thread gives them back through used_, and the worker frees them at the end of
 * a pass.
 */
#include "media/codecs/ZUOverlayClipDecoder.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUDecoderVideo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr int kWorkerPeriodMs = 80;
constexpr double kDecodeAhead = 0.5;  // seconds of clip time
constexpr size_t kQueueCapacity = 192;
constexpr size_t kPixelAlignment = 64;
constexpr int kDestroyWaitStepMs = 10;

std::atomic<bool> workerThreadEnabled{true};

// aligned_alloc wants a size that is a multiple of the alignment, so a 10 by 5 picture needs 200
// bytes and gets 256. Null when either allocation fails, with nothing left allocated.
ZUOverlayClipDecoder::Frame* newFrame(int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    const size_t rounded = (bytes + kPixelAlignment - 1) / kPixelAlignment * kPixelAlignment;
    auto* pixels = static_cast<unsigned char*>(std::aligned_alloc(kPixelAlignment, rounded));
    if (!pixels) return nullptr;
    auto* frame = new (std::nothrow) ZUOverlayClipDecoder::Frame;
    if (!frame) {
        std::free(pixels);
        return nullptr;
    }
    frame->pixels = pixels;
    frame->width = width;
    frame->height = height;
    return frame;
}

void deleteFrame(ZUOverlayClipDecoder::Frame* frame) {
    if (!frame) return;
    std::free(frame->pixels);
    delete frame;
}

}  // namespace

ZUOverlayClipDecoder::ZUOverlayClipDecoder() : decoder_(std::make_unique<ZUDecoderVideo>(-1)) {
    if (workerThreadEnabled.load())
        thread_ = std::make_unique<ZUThread>(&simpleRendererWorkerTimerThreadFunction, this, 0, kWorkerPeriodMs,
                                             "videoSimpleRenderer");
}

// Wakes the worker every 10 ms instead of waiting out its period, and drops the thread only once
// the stopping pass has reported itself finished. Without a thread that pass runs right here.
ZUOverlayClipDecoder::~ZUOverlayClipDecoder() {
    stopRequested_ = 1;
    if (thread_) {
        thread_->wakeUpNow();
        while (!workerFinished_.load()) {
            ZUThread::sleep_ms(kDestroyWaitStepMs);
            thread_->wakeUpNow();
        }
        thread_.reset();
    } else {
        workerTimerThreadFunction();
    }
    clearAllExistingFrames();
    destroyAllDeletedFrames();
}

// Read by the constructor only: decoders that exist already are not affected.
void ZUOverlayClipDecoder::setWorkerThreadEnabled(bool enabled) {
    workerThreadEnabled = enabled;
}

void ZUOverlayClipDecoder::openFile(const char* path, double seconds, int playAfterOpen) {
    // The worker is reading the last request: this one would tear it.
    if (!path || openRequested_.load()) return;
    std::snprintf(path_, sizeof path_, "%s", path);
    requestedDuration_ = seconds;
    playAfterOpen_ = playAfterOpen;
    // Set last, because from here on the worker may read the three fields written above.
    openRequested_.store(1);
    if (thread_) thread_->wakeUpNow();
}

void ZUOverlayClipDecoder::playPause(int play) {
    if (open_.load()) playing_ = play;
}

bool ZUOverlayClipDecoder::simpleRendererWorkerTimerThreadFunction(void* decoder) {
    static_cast<ZUOverlayClipDecoder*>(decoder)->workerTimerThreadFunction();
    return true;
}

void ZUOverlayClipDecoder::workerTimerThreadFunction() {
    if (stopRequested_.load()) {
        if (!workerFinished_.load()) {
            clearAllExistingFrames();
            destroyAllDeletedFrames();
            // Set after the queues are emptied, since the destructor goes on as soon as it sees
            // this.
            workerFinished_ = 1;
        }
        return;
    }
    if (openRequested_.load()) openRequestedFile();
    if (open_.load() && !endReached_) fill();
    destroyAllDeletedFrames();
}

void ZUOverlayClipDecoder::openRequestedFile() {
    open_ = 0;
    playing_ = 0;
    decoder_->close();
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path_);
    os.format.sampleRate = kEngineRate;
    os.format.channels = 2;
    os.format.bitDepth = os.format.bitDepth2 = 32;
    if (decoder_->open(&os)) {
        clearAllExistingFrames();
        loopCount_ = 0;
        resetTimes_ = 1;
        lastQueuedTime_ = -1;
        segmentBase_ = 0;
        segmentStarted_ = false;
        endReached_ = 0;
        const double length = static_cast<double>(os.format.length) / kEngineRate;
        length_ = length;
        const double end = requestedDuration_ < 0 ? length : requestedDuration_;
        // For a file of 10 s, a request of -1 ends at 10 and one of 4 ends at 4, both played once;
        // a request of 25 ends at 25 and loops.
        endTime_ = end;
        loop_ = end > length;
        const double rate = decoder_->GetFrameRate();
        frameDuration_ = rate > 0 ? 1.0 / rate : 0.04;
        open_ = 1;
        playing_ = playAfterOpen_;
    } else {
        ZULOG("*** error: ZUVideoSimpleRenderer can not open video file '%s'", path_);
    }
    path_[0] = 0;
    requestedDuration_ = -1;
    playAfterOpen_ = 0;
    // Cleared last: openFile may fill the request fields again from this moment.
    openRequested_.store(0);
}

bool ZUOverlayClipDecoder::decodeInto(Frame* frame) {
    double t = 0;
    if (decoder_->GetNextFrame(frame->pixels, &t, -1)) {
        if (!segmentStarted_) {
            segmentStarted_ = true;
            // Times are measured from the first picture's own stamp: stamps of 0.50 and 0.54
            // become 0 and 0.04.
            segmentStart_ = t;
        }
    } else if (!loop_) {
        endReached_ = 1;
        return false;
    } else if (decoder_->GetNextFrame(frame->pixels, &t, 0)) {
        // Our rewind restarts the decoder's own loop count: carry on from the newest frame.
        loopCount_++;
        // The new round starts one frame after the newest queued one: with 9.96 queued and 0.04 a
        // frame, the rewound picture gets time 10.0, so times keep rising across the loop.
        segmentBase_ = lastQueuedTime_ + frameDuration_.load();
        segmentStart_ = t;
        segmentStarted_ = true;
    } else {
        // This fill ends; the next pass tries again.
        ZULOG("*** ERROR -- can not read rewinded frame !!!");
        return false;
    }
    frame->time = segmentBase_ + (t - segmentStart_);
    frame->loopIndex = loopCount_;
    // The decoder starts the video over by itself at its end: a clip played once stops there.
    if (!loop_ && (decoder_->GetLoopCount() > 0 || frame->time >= endTime_.load())) {
        endReached_ = 1;
        return false;
    }
    return true;
}

void ZUOverlayClipDecoder::fill() {
    const int width = decoder_->GetFrameWidth(), height = decoder_->GetFrameHeight();
    if (width <= 0 || height <= 0) return;
    // Until the showing thread has taken the reset, playTime_ still holds the previous clip's
    // time, so the new clip is filled as if from 0.
    const double playTime = resetTimes_.load() ? 0.0 : playTime_.load();
    const double frameDuration = frameDuration_.load();
    // After an open the last queued time is -1, so the first frame always qualifies. At 0.04 s a
    // frame and a clock at 0, frames 0 to 0.48 are queued, since one more would pass 0.5.
    while (std::min(playTime + kDecodeAhead, endTime_.load()) > lastQueuedTime_ + frameDuration) {
        // Looked at before each frame, so a stop or a new request waits for one decode at most,
        // not for the whole fill.
        if (stopRequested_.load() || openRequested_.load() || endReached_) break;
        if (frames_.size_approx() >= kQueueCapacity) break;
        Frame* frame = newFrame(width, height);
        if (!frame) {
            ZULOG("*** CRITICAL ERROR -- can not allocate memory for the video frames(2) !!!");
            break;
        }
        if (!decodeInto(frame)) {
            deleteFrame(frame);
            break;
        }
        lastQueuedTime_ = frame->time;
        frames_.push(frame);
    }
}

// Only moves the frames to used_; destroyAllDeletedFrames does the freeing.
void ZUOverlayClipDecoder::clearAllExistingFrames() {
    Frame* frame = nullptr;
    while (frames_.try_dequeue(frame))
        used_.push(frame);
}

void ZUOverlayClipDecoder::destroyAllDeletedFrames() {
    Frame* frame = nullptr;
    while (used_.try_dequeue(frame))
        deleteFrame(frame);
}

ZUOverlayClipDecoder::Frame* ZUOverlayClipDecoder::takeDueFrame(double dt) {
    // The exchange takes the reset exactly once. Setting the last shown time to -1 makes the first
    // frame due at clock 0.
    if (resetTimes_.exchange(0)) {
        playTime_ = 0;
        lastShownTime_ = -1;
    }
    if (!playing_.load()) return nullptr;
    Frame* frame = nullptr;
    // Due means one frame duration past the last shown time: after 1.00 at 0.04 a frame, once the
    // clock passes 1.04. The clock runs on while the queue is empty, so later calls catch up by
    // one frame each.
    if (playTime_.load() > lastShownTime_ + frameDuration_.load() && frames_.try_dequeue(frame))
        lastShownTime_ = frame->time;
    else
        frame = nullptr;
    playTime_ = playTime_.load() + dt;
    if (playTime_.load() >= endTime_.load()) playing_ = 0;
    return frame;
}

void ZUOverlayClipDecoder::releaseFrame(Frame* frame) {
    if (frame) used_.push(frame);
}
