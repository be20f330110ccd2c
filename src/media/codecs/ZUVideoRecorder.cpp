/*
 * Hands pictures and sound from the threads that make them to one encoding thread, pictures
 * through a queue of pointers and sound through a byte ring. open creates the file and starts that
 * thread; its first pass opens the session, notes the start time and raises sessionOpen_, and
 * until then both put methods turn everything away. Later passes empty the two stores into the
 * session. close lowers the flags, joins the thread and encodes the remainder itself, so the
 * session needs no lock.
 */
#include "media/codecs/ZUVideoRecorder.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr int kFrameBytes = 8;  // stereo floats
// Sound for an encoder that takes any amount goes out in pieces of at most this many frames.
constexpr int kVariableFrames = 4096;
}  // namespace

int64_t ZUVideoRecorder::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ZUVideoRecorder::ZUVideoRecorder() {
    initFFmpegLib();
}

ZUVideoRecorder::~ZUVideoRecorder() {
    close();
    freeQueuedPictures();
    deinitFFmpegLib();
}

bool ZUVideoRecorder::setFormat(int width, int height, double frameRate, int sampleRate, int videoBitRate,
                                int audioBitRate, bool rgbaOrder) {
    // The encoding thread reads the bit rates and rgbaOrder_ as plain members, so they may not
    // change while it runs.
    if (recording_.load()) return false;
    width_.store(std::max(width, 640));
    height_.store(std::max(height, 360));
    frameRate_.store(frameRate <= 0 ? 30.0 : frameRate);
    videoBitRate_ = videoBitRate;
    audioBitRate_ = audioBitRate;
    rgbaOrder_ = rgbaOrder;
    return true;
}

bool ZUVideoRecorder::open(const ZUString& path) {
    if (recording_.load()) return false;
    // Created here, where the caller can still tell the user: a folder missing or not
    // writable, or a named pipe at the path, which would hold the recording thread for good.
    FILE* file = CreateRegularFileForWriting(path.toFileSystem().c_str(), openError_);
    if (!file) {
        ZULOG("video recording: could not create '%s': %s", path.toStdString().c_str(),
              FileErrorText(openError_).c_str());
        return false;
    }
    std::fclose(file);
    path_ = path;
    picturesProcessed_.store(0);
    audioTimeStamp_ = 0;
    // Whatever a late caller slipped in after the last close.
    freeQueuedPictures();
    // Raised before the thread exists, so its first pass finds the request together with the path
    // and a zeroed sound time.
    startRequest_.store(true);
    recording_.store(true);
    thread_ = std::make_unique<ZUThread>(&ZUVideoRecorder::threadFunction, this, 0, kPeriodMs, "videoRecording");
    return true;
}

void ZUVideoRecorder::close() {
    if (!recording_.exchange(false)) return;
    sessionOpen_.store(false);
    // After the join this thread owns the session and is the ring's only reader.
    thread_.reset();
    startRequest_.store(false);
    if (session_.isOpen()) {
        encodePictures();
        encodeAudio(true);
        ZULOG("'muxEndSession' starting");
        session_.muxEndSession();
        ZULOG("'muxEndSession' OK");
    }
    picturesProcessed_.store(0);
    dropQueuedAudio();
    freeQueuedPictures();
}

float ZUVideoRecorder::getSeconds() const {
    // Counts pictures handed to the session, not time passed: 90 pictures at a set rate of 30 read
    // 3.0 seconds, however long they took to arrive.
    return static_cast<float>(picturesProcessed_.load() / frameRate_.load());
}

void ZUVideoRecorder::putAudioSamples(const float* frames, int count) {
    if (!frames || count <= 0 || !sessionOpen_.load(std::memory_order_acquire)) return;
    audio_.putBlock(frames, count * kFrameBytes);
}

bool ZUVideoRecorder::putVideoFrame(unsigned char* pixels, int width, int height, bool upsideDown) {
    // Without an open session nothing would ever take the pictures out.
    if (!pixels || !sessionOpen_.load(std::memory_order_acquire)) return false;
    if (width < 0) width = width_.load();
    if (height < 0) height = height_.load();
    if (width < kMinimumPictureSide || height < kMinimumPictureSide) return false;
    // Whole milliseconds since the session opened, as seconds: 1500 ms gives 1.5. A clock behind
    // the start gives 0, not a negative time.
    const double captureTime = std::max<int64_t>(0, clock_.load()() - sessionStartMs_.load()) / 1000.0;
    auto* picture = new Picture{pixels, width, height, upsideDown, captureTime};
    if (!pictures_.push(picture)) {
        delete picture;
        return false;
    }
    return true;
}

bool ZUVideoRecorder::threadFunction(void* self) {
    static_cast<ZUVideoRecorder*>(self)->threadPass();
    return true;
}

void ZUVideoRecorder::threadPass() {
    // The exchange takes the request once, so a failed start is not tried again: later passes stop
    // at the isOpen check.
    if (startRequest_.exchange(false)) {
        if (session_.muxStartSession(path_.toFileSystem(), width_.load(), height_.load(), videoBitRate_, audioBitRate_,
                                     frameRate_.load()) < 0) {
            ZULOG("error on 'muxStartSession'");
            return;
        }
        ZULOG("'muxStartSession' OK");
        // Sound still in the ring is older than the session; without the drop it would be stamped
        // from 0 and push later sound back.
        dropQueuedAudio();
        audioTimeStamp_ = 0;
        sessionStartMs_.store(clock_.load()());
        // Pairs with the acquire loads in the put methods: whoever sees true also sees the new
        // sessionStartMs_.
        sessionOpen_.store(true, std::memory_order_release);
    }
    if (!session_.isOpen()) return;
    encodePictures();
    encodeAudio(false);
}

void ZUVideoRecorder::encodePictures() {
    const int format = rgbaOrder_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
    Picture* picture = nullptr;
    while (pictures_.try_dequeue(picture)) {
        if (picture->upsideDown) {
            const size_t row = static_cast<size_t>(picture->width) * 4;
            std::vector<unsigned char> swap(row);
            // Swaps rows from the outside in, within the caller's buffer; rows must follow each
            // other without padding. With 5 rows, 0 trades with 4 and 1 with 3, and row 2 stays.
            for (int i = 0; i < picture->height / 2; i++) {
                unsigned char* top = picture->pixels + row * i;
                unsigned char* bottom = picture->pixels + row * (picture->height - 1 - i);
                std::memcpy(swap.data(), top, row);
                std::memcpy(top, bottom, row);
                std::memcpy(bottom, swap.data(), row);
            }
        }
        session_.encodeVideoFrame(picture->pixels, picture->width, picture->height, format, false,
                                  std::llround(picture->captureTime * 1000000.0));
        delete[] picture->pixels;
        delete picture;
        picturesProcessed_++;
    }
}

void ZUVideoRecorder::encodeAudio(bool final) {
    if (!scratch_) scratch_ = std::make_unique<float[]>(kScratchBytes / sizeof(float));
    const int capacity = kScratchBytes / kFrameBytes;
    int frameSize = session_.audioFrameSize();
    if (frameSize > capacity) frameSize = 0;
    for (;;) {
        const int available = audio_.getUsed() / kFrameBytes;
        // With a frame size of 1024 and 2500 frames waiting, two full frames go out and 452 wait
        // for the next pass, or leave as the last piece when final is set. With no fixed size,
        // 10000 waiting frames go out as 4096, 4096 and 1808, and the next round takes 0 and ends
        // the loop.
        int take = frameSize > 0 ? frameSize : std::min(available, kVariableFrames);
        if (available < take) {
            if (!final) return;
            take = available;
        }
        if (take <= 0) return;
        audio_.getBlock(scratch_.get(), take * kFrameBytes);
        int frames = take;
        if (frameSize > 0 && take < frameSize && !session_.audioTakesShortLastFrame()) {
            // The encoder takes whole frames only: the last one is padded with silence.
            std::fill(scratch_.get() + take * 2, scratch_.get() + frameSize * 2, 0.0f);
            frames = frameSize;
        }
        session_.encodeAudioFrame(scratch_.get(), frames, 2, audioTimeStamp_);
        // Padding counts too, so the time stamp stays equal to the frames the encoder was given.
        audioTimeStamp_ += frames;
    }
}

void ZUVideoRecorder::freeQueuedPictures() {
    Picture* picture = nullptr;
    while (pictures_.try_dequeue(picture)) {
        delete[] picture->pixels;
        delete picture;
    }
}

void ZUVideoRecorder::dropQueuedAudio() {
    audio_.getBlock(nullptr, audio_.getUsed());
}
