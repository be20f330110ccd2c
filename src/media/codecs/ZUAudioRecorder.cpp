/*
 * Turns blocks of float frames into 16-bit samples and hands them to one of three file writers,
 * chosen by the path's ending. open clears the counters, sets the writer and then raises
 * recording_; putSamples converts a block and either queues it in ring_ or writes it at once.
 * threadPass drains the ring through writeQueued, and both routes end in recordWrite, which counts
 * frames and keeps the first failure. close works in a fixed order: refuse new blocks, wait for a
 * running one, stop the thread, drain the ring, close the writer.
 */
#include "media/codecs/ZUAudioRecorder.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "media/codecs/ZUDecoderAiff.h"
#include "media/codecs/ZUDecoderWav.h"
#include "media/codecs/ZUEncoderLame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {
constexpr int kBufferSamples = 2 * kEngineRate;  // one second of stereo
// What the writer may fall behind by before audio is lost: a disk or an encoder stalled on a busy
// machine for a few seconds costs the recording nothing.
constexpr int kRingSeconds = 8;
constexpr int kRingBytes = kRingSeconds * kEngineRate * 2 * 2;  // stereo 16-bit
constexpr int kRate = kEngineRate;

// Full scale 1.0 becomes 30000, so a mix may peak at about 1.09 before the clamp cuts it.
short toSample(float x) {
    // 30000, not 32767: a little headroom for the mix.
    float v = std::clamp(x * 30000.0f, -32768.0f, 32767.0f);
    return static_cast<short>(v);  // toward zero
}
}  // namespace

ZUAudioRecorder::ZUAudioRecorder(bool asynchronous, bool mono)
    : wav_(std::make_unique<ZUDecoderWav>(100)),
      aiff_(std::make_unique<ZUDecoderAiff>(100)),
      mp3_(std::make_unique<ZUEncoderLame>(101)),
      mono_(mono),
      channels_(mono ? 1 : 2),
      asynchronous_(asynchronous),
      conversion_(std::make_unique<short[]>(kBufferSamples)),
      threadBuffer_(std::make_unique<short[]>(kBufferSamples)) {
    mp3_->setBitrate(128);
    mp3_->setIsVBR(1);
    // Direct mode has no ring, so each use of ring_ must stay behind asynchronous_ or in code that
    // only the recording thread reaches.
    if (asynchronous_) ring_ = std::make_unique<ZUSpscRingBuffer>(kRingBytes);
}

ZUAudioRecorder::~ZUAudioRecorder() {
    close();
}

bool ZUAudioRecorder::open(const ZUString& path) {
    if (recording_.load()) return false;
    openError_ = kNoWriterForKind;
    int kind = kNone;
    if (path.endsWithNoCase("wav")) kind = kWav;
    if (path.endsWithNoCase("aif")) kind = kAiff;
    if (path.endsWithNoCase("aiff")) kind = kAiff;
    // An ogg path gets a kind but no writer below, so it is refused with kNoWriterForKind, just
    // like an mp3 path when the encoder is not usable.
    if (path.endsWithNoCase("ogg")) kind = kOgg;
    if (mp3_->isOk() && path.endsWithNoCase("mp3")) kind = kMp3;
    ZUCodecBase* writer = kind == kMp3    ? static_cast<ZUCodecBase*>(mp3_.get())
                          : kind == kAiff ? static_cast<ZUCodecBase*>(aiff_.get())
                          : kind == kWav  ? static_cast<ZUCodecBase*>(wav_.get())
                                          : nullptr;
    if (!writer) return false;

    format_ = TDSPAudioFormat{kRate, channels_, 16, 16, 0, 0};
    if (asynchronous_) ring_->getBlock(nullptr, ring_->getUsed());  // the audio thread is not writing
    writeError_.store(0);
    failureReason_.store(0);
    failureUnreported_.store(false);
    framesWritten_.store(0);
    droppedTotal_.store(0);
    droppedUnreported_.store(0);
    fileName_ = path;

    ZUCodecBase::OpenStruct os;
    os.path = path;
    os.forWriting = true;
    os.format = format_;
    if (!writer->open(&os)) {
        // EIO stands in when the writer gives no reason, so a failed open is not reported as 0,
        // which means success.
        openError_ = writer->getWriteError() ? writer->getWriteError() : EIO;
        return false;
    }
    openError_ = 0;
    writer_ = writer;
    kind_ = kind;
    bigEndian_.store(kind == kAiff);
    // Raised after writer_, bigEndian_ and the counters are set: putSamples and threadPass test
    // this flag before they use them.
    recording_.store(true);
    if (asynchronous_) thread_ = std::make_unique<ZUThread>(&ZUAudioRecorder::threadPass, this, 1, 250, "recording");
    return true;
}

int ZUAudioRecorder::putSamples(const float* frames, int count) {
    // Raised before recording_ is tested, while close clears recording_ before it reads busy_. In
    // either interleaving close sees this call or this call sees the recording ended; swapping the
    // two steps here would break that.
    busy_.fetch_add(1);
    int result = 0;
    if (recording_.load() && frames && count > 0) {
        // Larger blocks than the buffers hold go through in pieces.
        int maxFrames = kBufferSamples / channels_;
        // At 44100 Hz a stereo block of 100000 frames goes through as 44100, 44100 and 11800.
        for (int done = 0; done < count;) {
            int n = std::min(count - done, maxFrames);
            int bytes = convert(frames + static_cast<long>(done) * channels_, n);
            if (asynchronous_) {
                if (!ring_->putBlock(conversion_.get(), bytes)) {
                    // Only counted here, since logging does not belong on the audio thread;
                    // reportDroppedFrames logs it later. The caller still gets count back, so a
                    // drop shows in getDroppedFrames and not in the result.
                    droppedTotal_.fetch_add(n, std::memory_order_relaxed);
                    droppedUnreported_.fetch_add(n, std::memory_order_relaxed);
                }
            } else {
                recordWrite(writer_->putSamples(reinterpret_cast<const char*>(conversion_.get()), n), n);
            }
            done += n;
        }
        result = writeError_.load() ? 0 : count;
    }
    busy_.fetch_sub(1);
    return result;
}

// Leaves the samples in conversion_ and returns their size in bytes. The caller keeps count within
// kBufferSamples / channels_, as nothing is checked here.
int ZUAudioRecorder::convert(const float* frames, int count) {
    int samples = count * channels_;
    short* out = conversion_.get();
    for (int i = 0; i < samples; ++i)
        out[i] = toSample(frames[i]);
    // AIFF stores the high byte first, so 30000 (0x7530) is stored as 0x3075.
    if (bigEndian_.load(std::memory_order_relaxed)) {
        for (int i = 0; i < samples; ++i) {
            auto u = static_cast<unsigned short>(out[i]);
            out[i] = static_cast<short>((u >> 8) | (u << 8));
        }
    }
    return samples * 2;
}

void ZUAudioRecorder::recordWrite(int framesWritten, int framesGiven) {
    if (framesWritten > 0) framesWritten_.fetch_add(framesWritten);
    // A short write (a full disk) loses audio just as a failed one does.
    if (framesWritten >= framesGiven || writeError_.exchange(1) != 0) return;
    // What the file holds: an encoder has taken more than reached the file.
    framesWritten_.store(std::llround(static_cast<double>(writer_->getSeconds()) * kRate));
    const int reason = writer_->getWriteError() ? writer_->getWriteError() : EIO;
    ZULOG("recording: write error (%s) after %.2f seconds", std::strerror(reason),
          static_cast<double>(framesWritten_.load()) / kRate);
    failureReason_.store(reason);
    failureUnreported_.store(true);
}

// The exchange hands a failure to a single caller, even if two ask at once. close does not clear
// it, so it can still be fetched after the recording has ended; the next open drops it.
bool ZUAudioRecorder::takeWriteFailure(int& reason, float& seconds) {
    if (!failureUnreported_.exchange(false)) return false;
    reason = failureReason_.load();
    seconds = static_cast<float>(static_cast<double>(framesWritten_.load()) / kRate);
    return true;
}

bool ZUAudioRecorder::threadPass(void* self) {
    auto* recorder = static_cast<ZUAudioRecorder*>(self);
    if (recorder->recording_.load()) recorder->writeQueued();
    return true;
}

void ZUAudioRecorder::writeQueued() {
    reportDroppedFrames();
    if (!writer_) return;
    int frameBytes = channels_ * 2;
    int maxFrames = kBufferSamples / channels_;
    for (;;) {
        // Rounds down to whole frames (4 bytes in stereo, 2 in mono) and to what threadBuffer_
        // holds; the loop goes on until less than one frame is queued.
        int frames = std::min(ring_->getUsed() / frameBytes, maxFrames);
        if (frames < 1 || !ring_->getBlock(threadBuffer_.get(), frames * frameBytes)) return;
        recordWrite(writer_->putSamples(reinterpret_cast<const char*>(threadBuffer_.get()), frames), frames);
    }
}

void ZUAudioRecorder::reportDroppedFrames() {
    long long dropped = droppedUnreported_.exchange(0);
    if (dropped > 0) ZULOG("recording: buffer full, %lld frames of audio dropped", dropped);
}

// Counts what the writer has taken, not what still waits in the ring, so in asynchronous mode it
// trails the sound.
float ZUAudioRecorder::getSeconds() const {
    if (!recording_.load()) return 0.0f;
    return static_cast<float>(static_cast<double>(framesWritten_.load()) / kRate);
}

void ZUAudioRecorder::close() {
    if (!recording_.load() || !writer_) return;
    recording_.store(false);
    // A block the audio thread is still handing over finishes first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (busy_.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (asynchronous_) {
        thread_.reset();
        // Everything queued up to now reaches the file: the thread is gone, so this is the only reader.
        writeQueued();
        reportDroppedFrames();
    }
    writer_->close();
    writer_ = nullptr;
    kind_ = kNone;
    writeError_.store(0);
}
