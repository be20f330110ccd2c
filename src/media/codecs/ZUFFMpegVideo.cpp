/*
 * Decodes one video stream with FFmpeg and scales its pictures into the caller's buffer. A request
 * enters at getNextFrame, which repositions the input if asked, then lets readPicture feed packets
 * until receivePicture gets a frame and convertPicture writes it out. These steps share packet_
 * with its packetPending_ mark, and inputEnded_, which tells that the decoder is being drained; a
 * seek has to flush the decoder and clear both flags. Seeking and filtering work in stream
 * seconds, while delivered times have ptsStart taken off and whole loops added. When a seek fails,
 * the input is closed and opened again.
 */
#include "media/codecs/ZUFFMpegVideo.h"

#include "base/common/ZULogging.h"
#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <limits>

ZUFFMpegVideo::ZUFFMpegVideo() {
    initFFmpegLib();
}

// The stream is closed first, so the FFmpeg contexts are freed before deinitFFmpegLib runs.
ZUFFMpegVideo::~ZUFFMpegVideo() {
    closeVideoStream();
    deinitFFmpegLib();
}

bool ZUFFMpegVideo::openVideoStream(const ZUString& path, std::istream* stream, bool isCDG) {
    if (opened_) {
        ZULOG("warning: ZUFFMpegVideo::Open - already opened (1)");
        return false;
    }
    cdg_ = isCDG;
    stream_ = stream;
    path_ = path;
    streamIndex_ = -1;
    width_ = height_ = -1;
    firstFrameKnown_ = false;
    firstFrameTime_ = 0;
    // A failed open can leave some contexts allocated. opened_ is still false then, so
    // closeVideoStream would return early; release has to be called directly.
    if (!openInputAndDecoder()) {
        release();
        return false;
    }
    opened_ = true;
    return true;
}

bool ZUFFMpegVideo::openInputAndDecoder() {
    if (!openFFmpegInput(&formatCtx_, &ioCtx_, path_, stream_, "video")) return false;
    // Lets the demuxer work out presentation times that the file leaves out; seeking and delivery
    // both depend on them.
    formatCtx_->flags |= AVFMT_FLAG_GENPTS;
    if (avformat_find_stream_info(formatCtx_, nullptr) < 0) {
        ZULOG("error - couldn't find stream information [video]");
        return false;
    }
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(formatCtx_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        ZULOG("error - couldn't find a video stream/decoder [v]");
        return false;
    }
    AVStream* st = formatCtx_->streams[index];
    // Cover art in an audio file shows up as a video stream holding one still picture, so it is
    // refused here.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        ZULOG("error - video stream is actually an attached pic [v]");
        return false;
    }
    streamIndex_ = index;
    codecCtx_ = avcodec_alloc_context3(codec);
    if (!codecCtx_ || avcodec_parameters_to_context(codecCtx_, st->codecpar) < 0) {
        ZULOG("error - couldn't find a video stream/decoder [v]");
        return false;
    }
    codecCtx_->pkt_timebase = st->time_base;
    codecCtx_->workaround_bugs = FF_BUG_AUTODETECT;
    codecCtx_->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // FFmpeg gives the container duration in microseconds: 12500000 becomes 12.5 s. An unknown
    // duration becomes 0, which turns off the wrapping in seekToPosition.
    duration_ =
        formatCtx_->duration != AV_NOPTS_VALUE && formatCtx_->duration > 0 ? formatCtx_->duration / 1000000.0 : 0.0;
    int result = avcodec_open2(codecCtx_, codec, nullptr);
    if (result < 0) {
        ZULOG("error - couldn't open the video decoder: %s", ffmpegErrorText(result).c_str());
        return false;
    }
    // Only the picture stream is read here; the sound has its own reader.
    for (unsigned i = 0; i < formatCtx_->nb_streams; i++)
        formatCtx_->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    codecCtx_->opaque = this;
    // -1 lies before any target from zero up, so the first CDG request after an open reads
    // forwards and does not reopen.
    lastDelivered_ = -1;
    frame_ = av_frame_alloc();
    if (!frame_) {
        ZULOG("error - couldn't allocate frame (1)");
        return false;
    }
    packet_ = av_packet_alloc();
    if (!packet_) {
        ZULOG("error - couldn't allocate frame (2)");
        return false;
    }
    width_ = codecCtx_->width;
    height_ = codecCtx_->height;
    if (width_ <= 0 || height_ <= 0) {
        ZULOG("error - video stream without a picture size [v]");
        return false;
    }
    rgba_ = rgbaOutput_;
    // Converted from time base units: 3600 at 1/90000 is 0.04 s. Without a start time,
    // receivePicture takes the time of the first picture it delivers.
    if (st->start_time != AV_NOPTS_VALUE) {
        firstFrameTime_ = st->start_time * av_q2d(st->time_base);
        firstFrameKnown_ = true;
    }
    return true;
}

// Frees what an open created, finished or not. sws_freeContext takes its pointer by value, unlike
// the FFmpeg calls that null the member through its address, so converter_ is cleared by hand;
// otherwise sws_getCachedContext would be handed a freed context after the next open.
void ZUFFMpegVideo::release() {
    avcodec_free_context(&codecCtx_);
    closeFFmpegInput(&formatCtx_, &ioCtx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(converter_);
    converter_ = nullptr;
    packetPending_ = false;
    inputEnded_ = false;
    streamIndex_ = -1;
}

void ZUFFMpegVideo::closeVideoStream() {
    if (!opened_) return;
    opened_ = false;
    loopCount_ = 0;
    duration_ = 0;
    if (cdg_) {
        outputWidth_ = outputHeight_ = -1;
        bytesPerPixel_ = 4;
    }
    release();
}

// Closes and opens the same input again, which puts it back at its start. The values are copied
// first because closing clears the loop count and opening resets the first frame time. On failure
// the object stays closed, so callers have to look at the result or at opened_ before touching
// formatCtx_ again.
bool ZUFFMpegVideo::reopen(const char* failureText) {
    const int loops = loopCount_;
    const bool firstKnown = firstFrameKnown_;
    const double firstTime = firstFrameTime_;
    const ZUString path = path_;
    std::istream* stream = stream_;
    const bool cdg = cdg_;
    closeVideoStream();
    if (stream) {
        // A stream that was read to its end can carry a fail state, and seekg does nothing until
        // that is cleared.
        stream->clear();
        stream->seekg(0);
    }
    if (!openVideoStream(path, stream, cdg)) {
        ZULOG("%s", failureText);
        return false;
    }
    loopCount_ = loops;
    firstFrameKnown_ = firstKnown;
    firstFrameTime_ = firstTime;
    return true;
}

// An unknown rate counts as 25 frames per second and a closed decoder as 1, so the result is above
// zero and frameDuration can divide by it.
double ZUFFMpegVideo::getFrameRate() const {
    if (!opened_) return 1.0;
    AVRational rate = av_guess_frame_rate(formatCtx_, formatCtx_->streams[streamIndex_], nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
}

double ZUFFMpegVideo::frameDuration() const {
    return 1.0 / getFrameRate();
}

// A set output size wins over the size found at open. convertPicture scales to this width and
// height, so the caller's buffer has to be sized from these getters.
int ZUFFMpegVideo::getFrameWidth() const {
    if (!opened_) return -1;
    return outputWidth_ > 0 ? outputWidth_ : width_;
}

int ZUFFMpegVideo::getFrameHeight() const {
    if (!opened_) return -1;
    return outputHeight_ > 0 ? outputHeight_ : height_;
}

// Falls back to the decoding time when there is no presentation time. With neither, minus infinity
// makes catchUp decode the packet and read on, since it can't count as having reached the target.
double ZUFFMpegVideo::packetTime() const {
    int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (ts == AV_NOPTS_VALUE) return -std::numeric_limits<double>::infinity();
    return ts * av_q2d(formatCtx_->streams[streamIndex_]->time_base);
}

bool ZUFFMpegVideo::getNextFrame(void* pixels, double* time, int samplePos, int sampleRate, bool backToTop,
                                 double ptsStart) {
    if (!opened_ || !pixels || (reinterpret_cast<uintptr_t>(pixels) & 15) != 0) return false;
    // The earliest acceptable picture time in stream seconds; minus infinity accepts the next
    // picture whatever its time. For a target of 10.01 s at 25 frames per second the bound is
    // 10.01 - 0.04 * 0.999 = 9.97004, so the picture at 9.96 is dropped and the one at 10.00 is
    // delivered.
    double notBefore = -std::numeric_limits<double>::infinity();
    // A video whose end yields no picture starts over once; a file that yields none at
    // all then gives up instead of starting over again and again.
    for (int attempt = 0; attempt < 2 && opened_; attempt++) {
        if (backToTop) {
            restartFromTop();
        } else if (samplePos >= 0 && sampleRate > 0) {
            // The picture shown at the target began less than one frame before it.
            notBefore = seekToPosition(samplePos, sampleRate, ptsStart) - frameDuration() * 0.999;
        }
        // opened_ is tested again because a failed reopen during the repositioning leaves no
        // contexts to read from.
        if (opened_ && readPicture(pixels, time, ptsStart, notBefore)) return true;
        // CDG graphics are not looped: their end is reported to the caller.
        if (cdg_) return false;
        backToTop = true;
        // The bound belonged to the old position and would reject the first pictures after the
        // restart.
        notBefore = -std::numeric_limits<double>::infinity();
    }
    return false;
}

// Counts one more loop, so delivered times keep rising: with a 20 s video in loop 1, the picture
// at 0.04 s is delivered as 20.04 s before ptsStart is taken off. The count goes up before the
// seek, and reopen carries it over.
void ZUFFMpegVideo::restartFromTop() {
    loopCount_++;
    AVStream* st = formatCtx_->streams[streamIndex_];
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (av_seek_frame(formatCtx_, streamIndex_, start, AVSEEK_FLAG_BACKWARD) < 0) {
        ZULOG("ZUFFMpegVideo -- backToTop ERROR -- re-opening file !!!");
        reopen("STD reopening ERROR !!");
        return;
    }
    // Drops pictures kept from the old position and ends draining; a decoder that has been drained
    // accepts no packets until it is flushed.
    avcodec_flush_buffers(codecCtx_);
    packetPending_ = false;
    inputEnded_ = false;
}

double ZUFFMpegVideo::seekToPosition(int samplePos, int sampleRate, double ptsStart) {
    loopCount_ = 0;
    const double t = static_cast<double>(samplePos) / sampleRate;
    const double frame = frameDuration();
    double target = t;
    // CDG input is not seeked: a later target is reached by reading on, an earlier one by
    // reopening. lastDelivered_ and target are both audio times here, without ptsStart.
    if (cdg_) {
        // Graphics are drawn cumulatively: going back means reading again from the start.
        if (lastDelivered_ > target && !reopen("CDG reopening ERROR !!")) return target + ptsStart;
    } else {
        bool wrapped = false;
        // Position 50 s in a 20 s video gives loopCount_ 2 and target 10 s. samplePos is then
        // recomputed from the target, at 44100 Hz from 2205000 to 441000, because the seek below
        // uses it.
        if (duration_ > 0 && t >= duration_) {
            loopCount_ = static_cast<int>(std::floor(t / duration_));
            target = std::fmod(t, duration_);
            wrapped = true;
        } else if (duration_ > 0 && duration_ - t < frame) {
            // No whole picture is left before the end: the next loop's first one is shown.
            loopCount_ = 1;
            target = 0;
            wrapped = true;
        }
        if (wrapped) {
            ZULOG("ZUFFMpegVideo -- seekTo = %f s (neededPts=%f s, posMultiplier=%d)", t, target, loopCount_);
            samplePos = static_cast<int>(std::lrint(sampleRate * target));
        }
        AVStream* st = formatCtx_->streams[streamIndex_];
        // Audio frames become stream time base units: 441000 * 90000 / 44100 = 900000 for a
        // 1/90000 base. The product is about 39.7 billion, so the cast to 64 bits has to come
        // before the multiplication.
        int64_t ts = static_cast<int64_t>(samplePos) * st->time_base.den / sampleRate / st->time_base.num;
        // Picture times count from the sound's start.
        ts += std::llround(ptsStart * st->time_base.den / st->time_base.num);
        // The backward flag asks for a key frame at or before the target, from which catchUp
        // decodes forwards. After a reopen it walks there from the start of the file.
        if (av_seek_frame(formatCtx_, streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            ZULOG("ZUFFMpegVideo -- seekTo ERROR -- re-opening file !!!");
            if (!reopen("STD reopening ERROR !!")) return target + ptsStart;
        } else {
            avcodec_flush_buffers(codecCtx_);
            packetPending_ = false;
            inputEnded_ = false;
        }
    }
    catchUp(target + ptsStart, frame);
    if (cdg_) ZULOG("ZUFFMpegVideo -- seekTo = %f s", t);
    return target + ptsStart;
}

// Reads and decodes up to about one frame before the target, throwing the pictures away. It does
// nothing if a packet is already waiting or the input has ended, which can happen on the CDG path
// because that does not clear the flags.
void ZUFFMpegVideo::catchUp(double target, double frameDuration) {
    // Pictures before the target are only decoded as far as later ones need them.
    const AVDiscard skip = cdg_ ? AVDISCARD_NONKEY : AVDISCARD_BIDIR;
    codecCtx_->skip_loop_filter = skip;
    codecCtx_->skip_idct = skip;
    codecCtx_->skip_frame = skip;
    while (!packetPending_ && !inputEnded_) {
        if (av_read_frame(formatCtx_, packet_) < 0) {
            // A null packet starts draining: the decoder gives out the pictures it still holds,
            // and readPicture collects them.
            avcodec_send_packet(codecCtx_, nullptr);
            inputEnded_ = true;
            break;
        }
        if (packet_->stream_index != streamIndex_ || packet_->size <= 0) {
            av_packet_unref(packet_);
            continue;
        }
        if (packetTime() >= target - frameDuration) {
            packetPending_ = true;  // decoded in full by the read that follows
            break;
        }
        avcodec_send_packet(codecCtx_, packet_);
        av_packet_unref(packet_);
        // Taking the pictures out makes room in the decoder, so that it can accept the next
        // packet.
        while (avcodec_receive_frame(codecCtx_, frame_) >= 0)
            av_frame_unref(frame_);
    }
    // Full decoding has to be back before readPicture sends the pending packet, or the wanted
    // picture could be skipped.
    codecCtx_->skip_loop_filter = AVDISCARD_DEFAULT;
    codecCtx_->skip_idct = AVDISCARD_DEFAULT;
    codecCtx_->skip_frame = AVDISCARD_DEFAULT;
}

// Each round first asks for a picture, then feeds one packet, since the decoder may still hold
// pictures from earlier packets.
bool ZUFFMpegVideo::readPicture(void* pixels, double* time, double ptsStart, double notBefore) {
    while (opened_) {
        if (receivePicture(pixels, time, ptsStart, notBefore)) return true;
        // The input ended in an earlier round or call, and the receive just above has already
        // tried what was left.
        if (inputEnded_) return false;
        if (!packetPending_) {
            if (av_read_frame(formatCtx_, packet_) < 0) {
                // The end: what the decoder still holds comes out at the next receive.
                avcodec_send_packet(codecCtx_, nullptr);
                inputEnded_ = true;
                continue;
            }
            if (packet_->stream_index != streamIndex_ || packet_->size <= 0) {
                av_packet_unref(packet_);
                continue;
            }
        }
        int result = avcodec_send_packet(codecCtx_, packet_);
        // EAGAIN means the decoder wants its pictures taken out first, so the packet is kept and
        // sent again after the next receive. After any other error it is dropped and reading goes
        // on with the next one.
        packetPending_ = result == AVERROR(EAGAIN);
        if (!packetPending_) av_packet_unref(packet_);
    }
    return false;
}

bool ZUFFMpegVideo::receivePicture(void* pixels, double* time, double ptsStart, double notBefore) {
    const double timeBase = av_q2d(formatCtx_->streams[streamIndex_]->time_base);
    while (avcodec_receive_frame(codecCtx_, frame_) >= 0) {
        int64_t ts = frame_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
        if (ts == AV_NOPTS_VALUE) ts = frame_->pkt_dts;
        const double pts = ts == AV_NOPTS_VALUE ? 0.0 : ts * timeBase;
        // After a seek, decoding starts at a key frame that may lie well before the target; those
        // pictures are needed for decoding but not shown.
        if (pts < notBefore) {
            av_frame_unref(frame_);
            continue;
        }
        const bool converted = convertPicture(pixels);
        av_frame_unref(frame_);
        if (!converted) return false;
        // With pts 10.5 s, ptsStart 0.5 s, a 20 s duration and loopCount_ 2, the delivered time is
        // 10.5 + 40 - 0.5 = 50 s, the audio position that was asked for.
        double t = pts + (cdg_ ? 0.0 : loopCount_ * duration_);
        if (!firstFrameKnown_) {
            firstFrameKnown_ = true;
            firstFrameTime_ = pts;
        }
        t -= ptsStart;
        lastDelivered_ = t;
        *time = t;
        return true;
    }
    return false;
}

bool ZUFFMpegVideo::convertPicture(void* pixels) {
    const int width = getFrameWidth();
    const int height = getFrameHeight();
    // The cached context is reused while sizes and formats stay the same and rebuilt when they
    // differ, so a picture size that changes in mid-stream still scales to the same output.
    converter_ = sws_getCachedContext(
        converter_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format), width, height,
        rgba_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!converter_) {
        ZULOG("error - frameConverter NOT created !!!");
        return false;
    }
    uint8_t* planes[4] = {static_cast<uint8_t*>(pixels), nullptr, nullptr, nullptr};
    // Rows follow each other without padding: a width of 640 gives 2560 bytes per row.
    int lines[4] = {width * bytesPerPixel_, 0, 0, 0};
    sws_scale(converter_, frame_->data, frame_->linesize, 0, frame_->height, planes, lines);
    return true;
}
