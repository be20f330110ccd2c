/*
 * Encodes pictures and float samples with a container's default encoders and interleaves both into
 * one local media file through FFmpeg. muxStartSession picks the container from the path, opens
 * the two encoders, then the file, and writes the header; only after that do the encode methods
 * accept input. encodeVideoFrame and encodeAudioFrame convert what they get to the encoder's
 * format and pass it to encodeAndWrite, which hands each finished packet to the muxer through the
 * one shared packet_. muxEndSession drains the encoders, writes the trailer and calls release,
 * which is also the way out of a start that failed halfway.
 */
#include "media/codecs/ZUVideoMuxSession.h"

#include "base/common/ZULogging.h"
#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

void ZUVideoMuxSession::timeBaseForRate(double frameRate, int& num, int& den) {
    struct Rate {
        double fps;
        int num, den;
    };
    static const Rate rates[] = {{24000.0 / 1001.0, 1001, 24000}, {24, 1, 24}, {25, 1, 25},
                                 {30000.0 / 1001.0, 1001, 30000}, {30, 1, 30}, {50, 1, 50},
                                 {60000.0 / 1001.0, 1001, 60000}, {60, 1, 60}};
    num = 1;
    den = 15;
    // The starting distance is also the limit: a rate 1 fps or more away from each entry, such as
    // 12 or 40, keeps the 1/15 set above.
    double best = 1.0;
    for (const Rate& rate : rates) {
        const double distance = std::fabs(frameRate - rate.fps);
        if (distance < best) {
            best = distance;
            num = rate.num;
            den = rate.den;
        }
    }
}

// Returns 0, or -1 after releasing all that was set up, so that a later start begins clean. The
// steps depend on their order: the header describes both streams, so both encoders must be open
// before it is written.
int ZUVideoMuxSession::muxStartSession(const std::string& path, int width, int height, int videoBitRate,
                                       int audioBitRate, double frameRate) {
    // A session still open is finished with its trailer first; without one this does nothing.
    muxEndSession();
    if (avformat_alloc_output_context2(&formatCtx_, nullptr, nullptr, path.c_str()) < 0 || !formatCtx_) {
        ZULOG("MUX: ERROR - Can't allocate output format context.");
        release();
        return -1;
    }
    // The video stream is added first and so gets index 0, audio index 1. A failed init leaves its
    // partial objects in the members for release() to free.
    packet_ = av_packet_alloc();
    if (!packet_ || muxInitVideoStreamCodec(width, height, frameRate, videoBitRate) < 0 ||
        muxInitAudioStreamCodec(audioBitRate) < 0) {
        release();
        return -1;
    }
    av_dump_format(formatCtx_, 0, path.c_str(), 1);
    // Formats with AVFMT_NOFILE do their own output and must not be given a pb.
    if (!(formatCtx_->oformat->flags & AVFMT_NOFILE)) {
        ZULOG("MUX: open");
        // The recording is written to a local file only, whatever its name looks like.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        // With the prefix, a colon in the path is part of the file name; otherwise FFmpeg could
        // take the text before it for a protocol.
        const std::string url = "file:" + path;
        int result = avio_open2(&formatCtx_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            ZULOG("MUX: ERROR - Can't open output file '%s' to write.", path.c_str());
            release();
            return -1;
        }
        // Tells release() that pb was opened here and has to be closed.
        fileOpened_ = true;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "maxrate", "200000", 0);
    av_dict_set(&options, "minrate", "0", 0);
    av_dict_set(&options, "bufsize", "2000000", 0);
    // The muxer may replace the streams' time bases here, which is why encodeAndWrite rescales
    // each packet instead of relying on the values set at init.
    int result = avformat_write_header(formatCtx_, &options);
    av_dict_free(&options);
    if (result < 0) {
        ZULOG("MUX: ERROR - Can't write output file headers.");
        release();
        return -1;
    }
    // Set only once the header is written: muxEndSession writes a trailer whenever this is true,
    // and a trailer without a header is not allowed.
    opened_ = true;
    return 0;
}

int ZUVideoMuxSession::muxInitVideoStreamCodec(int width, int height, double frameRate, int videoBitRate) {
    const AVOutputFormat* format = formatCtx_->oformat;
    const AVCodec* codec =
        format->video_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(format->video_codec) : nullptr;
    if (!codec) {
        ZULOG("MUX: ERROR - Can't find video encoder for '%s'.", format->name);
        return -1;
    }
    ZULOG("MUX: using video encoder/codec '%s'.", codec->name);
    videoStream_ = avformat_new_stream(formatCtx_, nullptr);
    videoCodec_ = avcodec_alloc_context3(codec);
    if (!videoStream_ || !videoCodec_) {
        ZULOG("MUX: ERROR - Can't add video stream to output file.");
        return -1;
    }
    videoStream_->id = static_cast<int>(formatCtx_->nb_streams) - 1;
    AVRational timeBase;
    timeBaseForRate(frameRate, timeBase.num, timeBase.den);
    AVCodecContext* c = videoCodec_;
    c->bit_rate = videoBitRate;
    c->width = width;
    c->height = height;
    // One tick is one frame period, so a picture's pts is simply its number in the file.
    c->time_base = timeBase;
    c->framerate = av_inv_q(timeBase);
    c->gop_size = 12;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A missing list says nothing about the encoder's formats, and planar 4:2:0 then stays. A list
    // ends with AV_PIX_FMT_NONE.
    if (codec->pix_fmts) {
        // An encoder without planar 4:2:0 (full-range JPEG pictures) gets its first format.
        const AVPixelFormat* f = codec->pix_fmts;
        while (*f != AV_PIX_FMT_NONE && *f != AV_PIX_FMT_YUV420P)
            f++;
        if (*f == AV_PIX_FMT_NONE) c->pix_fmt = codec->pix_fmts[0];
    }
    if (c->codec_id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
    // B-frames make the encoder hold pictures back and deliver packets out of display order, so
    // the last ones come out only at a flush.
    if (c->codec_id == AV_CODEC_ID_MPEG2VIDEO) c->max_b_frames = 2;
    // Such containers keep the codec's headers in the file header instead of in the stream. The
    // flag must be set before the encoder opens, since opening produces those headers and the call
    // after it copies them to the stream.
    if (format->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    videoStream_->time_base = timeBase;
    if (avcodec_open2(c, codec, nullptr) < 0 || avcodec_parameters_from_context(videoStream_->codecpar, c) < 0) {
        ZULOG("MUX: ERROR - Can't open video codec.");
        return -1;
    }
    ZULOG("MUX: Video Output Codec Timebase: %d / %d, STREAM Timebase: %d / %d", c->time_base.num, c->time_base.den,
          videoStream_->time_base.num, videoStream_->time_base.den);
    videoFrame_ = av_frame_alloc();
    if (!videoFrame_) {
        ZULOG("MUX: ERROR - Can't allocate video conversion frame structure.");
        return -1;
    }
    videoFrame_->format = c->pix_fmt;
    videoFrame_->width = c->width;
    videoFrame_->height = c->height;
    // One picture in the encoder's size and format, reused for each input; encodeVideoFrame scales
    // into it.
    if (av_frame_get_buffer(videoFrame_, 0) < 0) {
        ZULOG("MUX: ERROR - Can't allocate video conversion frame backing buffer.");
        return -1;
    }
    return 0;
}

// Same course as the video init, but with a fixed rate and channel count. One tick is one sample,
// so audio pts values count samples per channel.
int ZUVideoMuxSession::muxInitAudioStreamCodec(int audioBitRate) {
    const AVOutputFormat* format = formatCtx_->oformat;
    const AVCodec* codec =
        format->audio_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(format->audio_codec) : nullptr;
    if (!codec) {
        ZULOG("MUX: ERROR - Can't find audio encoder for '%s'.", format->name);
        return -1;
    }
    ZULOG("MUX: using audio encoder/codec '%s'.", codec->name);
    audioStream_ = avformat_new_stream(formatCtx_, nullptr);
    audioCodec_ = avcodec_alloc_context3(codec);
    if (!audioStream_ || !audioCodec_) {
        ZULOG("MUX: ERROR - Can't add audio stream to output file.");
        return -1;
    }
    audioStream_->id = static_cast<int>(formatCtx_->nb_streams) - 1;
    AVCodecContext* c = audioCodec_;
    c->bit_rate = audioBitRate;
    c->sample_rate = kSampleRate;
    av_channel_layout_default(&c->ch_layout, kChannels);
    c->time_base = AVRational{1, kSampleRate};
    audioStream_->time_base = c->time_base;

    // An encoder that lists no formats counts as taking the wanted one.
    auto supports = [codec](AVSampleFormat wanted) {
        if (!codec->sample_fmts) return true;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; f++)
            if (*f == wanted) return true;
        return false;
    };
    // Tried in order: planar 16-bit, planar float, interleaved 16-bit. An encoder that lists only
    // planar float, as FFmpeg's own AAC encoder does, ends at the second.
    if (supports(AV_SAMPLE_FMT_S16P)) {
        c->sample_fmt = AV_SAMPLE_FMT_S16P;
        ZULOG("using AV_SAMPLE_FMT_S16P");
    } else if (supports(AV_SAMPLE_FMT_FLTP)) {
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ZULOG("using AV_SAMPLE_FMT_FLTP");
    } else if (supports(AV_SAMPLE_FMT_S16)) {
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        ZULOG("using AV_SAMPLE_FMT_S16");
    } else {
        c->sample_fmt = AV_SAMPLE_FMT_FLT;
        ZULOG("MUX: ERROR - Cannot select a proper audio sample format (using AV_SAMPLE_FMT_FLT)");
    }
    if (format->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0 || avcodec_parameters_from_context(audioStream_->codecpar, c) < 0) {
        ZULOG("MUX: ERROR - Can't open audio codec.");
        return -1;
    }
    ZULOG("MUX: Audio Output Codec Timebase: %d / %d, STREAM Timebase: %d / %d, Frame Size: %d samples ",
          c->time_base.num, c->time_base.den, audioStream_->time_base.num, audioStream_->time_base.den, c->frame_size);
    // No sample buffer is allocated: encodeAudioFrame points this frame at borrowed memory for
    // each call.
    audioFrame_ = av_frame_alloc();
    return audioFrame_ ? 0 : -1;
}

// Samples per channel that the encoder expects in each call, or 0 when it takes any number or no
// encoder is open. encodeAudioFrame neither splits nor gathers blocks, so its caller has to keep
// to this size. Known only once the encoder is open.
int ZUVideoMuxSession::audioFrameSize() const {
    if (!audioCodec_ || (audioCodec_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) return 0;
    return audioCodec_->frame_size;
}

// False without an encoder, although audioFrameSize() gives 0 then too.
bool ZUVideoMuxSession::audioTakesShortLastFrame() const {
    return audioCodec_ && (audioFrameSize() == 0 || (audioCodec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME));
}

// Sends one frame, or starts the flush with a null one, then takes out every packet that is ready:
// there may be none, one or several. Emptying the encoder each time leaves it ready to take the
// next frame.
int ZUVideoMuxSession::encodeAndWrite(AVCodecContext* codec, AVStream* stream, AVFrame* frame, const char* encodeError,
                                      const char* writeError) {
    int result = avcodec_send_frame(codec, frame);
    // AVERROR_EOF means that the encoder was flushed before, as when encodeVideoFrame flushed and
    // muxEndSession does so again; that is no failure.
    if (result < 0 && result != AVERROR_EOF) {
        ZULOG("%s", encodeError);
        return -1;
    }
    for (;;) {
        result = avcodec_receive_packet(codec, packet_);
        // EAGAIN: the encoder wants more input first. EOF: the flush is complete.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
        if (result < 0) {
            ZULOG("%s", encodeError);
            return -1;
        }
        // A picture lasts one frame period; without it some muxers cut the last one off.
        if (packet_->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
        // From encoder ticks to the muxer's: with 1/25 and 1/12800, pts 3 becomes 1536 and a
        // duration of 1 becomes 512. The duration must therefore be set before this.
        av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves packet_ blank, on failure too, so it
        // is reused without an unref. It may hold packets back to order the two streams by time.
        if (av_interleaved_write_frame(formatCtx_, packet_) < 0) {
            ZULOG("%s", writeError);
            return -1;
        }
    }
}

// timeUs is the picture's time from the start of the file. A dropped picture returns 0 like a
// written one. With flush set the other arguments are ignored, and the encoder takes no more
// pictures afterwards.
int ZUVideoMuxSession::encodeVideoFrame(const uint8_t* pixels, int width, int height, int pixelFormat, bool flush,
                                        int64_t timeUs) {
    if (!opened_) return -1;
    static const char* const kEncodeError = "MUX: ERROR - Video encoding failed.";
    static const char* const kWriteError = "MUX: ERROR - Video frame write failed.";
    if (flush) return encodeAndWrite(videoCodec_, videoStream_, nullptr, kEncodeError, kWriteError);
    AVCodecContext* c = videoCodec_;
    // The converter is kept while the input's size and format stay the same. The output side is
    // fixed for the session, so a resized input is scaled to the file's size.
    if (!pixelConverter_ || width != lastWidth_ || height != lastHeight_ || pixelFormat != lastPixelFormat_) {
        sws_freeContext(pixelConverter_);
        ZULOG("MUX: creating video frame conversion context (from: w=%d, h=%d; to: w=%d, h=%d;).", width, height,
              c->width, c->height);
        pixelConverter_ = sws_getContext(width, height, static_cast<AVPixelFormat>(pixelFormat), c->width, c->height,
                                         c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        lastWidth_ = lastHeight_ = lastPixelFormat_ = -1;
        if (!pixelConverter_) {
            ZULOG("MUX: ERROR - Can't create input to output video frame conversion context.");
            return -1;
        }
        lastWidth_ = width;
        lastHeight_ = height;
        lastPixelFormat_ = pixelFormat;
    }
    // The encoder may still hold the previous picture: write into a buffer of our own.
    if (av_frame_make_writable(videoFrame_) < 0) return -1;
    const uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    // The input is one packed plane of 4 bytes per pixel with no padding between rows: a width of
    // 1280 gives 5120 bytes per row.
    const int sourceLines[4] = {width * 4, 0, 0, 0};
    sws_scale(pixelConverter_, source, sourceLines, 0, height, videoFrame_->data, videoFrame_->linesize);

    // How many frame periods the picture is ahead of the file: early ones are dropped,
    // late ones repeated, so the file keeps real time whatever the render rate.
    const double ahead = timeUs / 1000000.0 / av_q2d(c->time_base) - static_cast<double>(videoFramesWritten_);
    // At 25 fps, 200000 us is 5 periods. With 7 frames written ahead is -2 and the picture is
    // dropped; with 5 it is 0 and written once; with 2 it is 3 and written three times. The margin
    // of 1.1 lets jitter of one period pass.
    if (ahead < -1.1) {
        ZULOG("MUX: DROPPING frame!");
        return 0;
    }
    int copies = 1;
    if (ahead > 1.1) {
        // The fraction is cut off: 1.9 still gives one copy, and what is left over counts for the
        // next picture.
        const int whole = static_cast<int>(ahead);
        if (whole != 1) {
            ZULOG("MUX: DUPING %d frames", whole - 1);
            copies = whole;
        }
    }
    // After a long gap the cap limits the work of one call. The frames still lacking keep ahead
    // large, so later pictures make them up.
    for (int k = 0; k < std::min(copies, kMaxCopies); k++) {
        // Numbered by output frame and not by timeUs, so the file has a constant rate without
        // gaps.
        videoFrame_->pts = videoFramesWritten_;
        videoFrame_->pict_type = AV_PICTURE_TYPE_NONE;
        if (encodeAndWrite(c, videoStream_, videoFrame_, kEncodeError, kWriteError) < 0) return -1;
        // Frames handed to the encoder, not packets out of it: an encoder with delay
        // would otherwise make every picture look late.
        videoFramesWritten_++;
    }
    return 0;
}

// Takes interleaved float samples; frames counts samples per channel, and pts is in samples too. A
// return of 0 can also mean that the converter gave nothing yet.
int ZUVideoMuxSession::encodeAudioFrame(const float* samples, int frames, int channels, int64_t pts) {
    if (!opened_ || !audioCodec_ || !samples || frames <= 0 || channels != kChannels) return -1;
    AVCodecContext* c = audioCodec_;
    // True on a session's first call, as release() sets the last format to -1; a failed setup
    // leaves it there, so the next call tries again. Both sides have the same rate and layout, so
    // only the sample format changes.
    if (c->sample_fmt != lastSampleFormat_) {
        swr_free(&sampleConverter_);
        converted_.clear();
        lastSampleFormat_ = -1;
        if (swr_alloc_set_opts2(&sampleConverter_, &c->ch_layout, c->sample_fmt, kSampleRate, &c->ch_layout,
                                AV_SAMPLE_FMT_FLT, kSampleRate, 0, nullptr) < 0 ||
            swr_init(sampleConverter_) < 0) {
            ZULOG("error - failed to set up resample context");
            swr_free(&sampleConverter_);
            return -1;
        }
        lastSampleFormat_ = c->sample_fmt;
    }
    // This resets the frame's fields, so format, rate, layout and pts are set anew each time.
    av_frame_unref(audioFrame_);
    audioFrame_->format = c->sample_fmt;
    audioFrame_->sample_rate = kSampleRate;
    if (av_channel_layout_copy(&audioFrame_->ch_layout, &c->ch_layout) < 0) return -1;
    audioFrame_->pts = pts;
    // Interleaved float needs no conversion, and the encoder reads the caller's samples directly.
    // The frame owns no buffer, so FFmpeg copies what it must keep beyond the call.
    if (c->sample_fmt == AV_SAMPLE_FMT_FLT) {
        av_samples_fill_arrays(audioFrame_->data, audioFrame_->linesize, reinterpret_cast<const uint8_t*>(samples),
                               kChannels, frames, AV_SAMPLE_FMT_FLT, 1);
        audioFrame_->nb_samples = frames;
    } else {
        // An upper bound that includes samples the converter may still hold. For 1024 samples of
        // two float channels the buffer takes 8192 bytes.
        const int capacity = swr_get_out_samples(sampleConverter_, frames);
        const int bytes = av_samples_get_buffer_size(nullptr, kChannels, capacity, c->sample_fmt, 1);
        if (capacity <= 0 || bytes <= 0) return -1;
        if (converted_.size() < static_cast<size_t>(bytes)) {
            ZULOG(" * * * ALLOCATING BUFFERS * * *");
            converted_.resize(static_cast<size_t>(bytes));
        }
        // Done after the resize, which may move the memory. In a planar format each channel's
        // plane has room for capacity samples, even if fewer are filled.
        av_samples_fill_arrays(audioFrame_->data, audioFrame_->linesize, converted_.data(), kChannels, capacity,
                               c->sample_fmt, 1);
        const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(samples)};
        const int got = swr_convert(sampleConverter_, audioFrame_->data, capacity, input, frames);
        if (got <= 0) return got == 0 ? 0 : -1;
        audioFrame_->nb_samples = got;
    }
    int result = encodeAndWrite(c, audioStream_, audioFrame_, "MUX: ERROR - Can't encode audio frame.",
                                "MUX: ERROR - Failed to write audio frame to file.");
    // The frame only borrowed its sample memory.
    for (uint8_t*& plane : audioFrame_->data)
        plane = nullptr;
    return result;
}

// Both encoders are drained before the trailer, since no packet can follow it. Their results are
// not checked, so the trailer is attempted even after an encoding error. Does nothing when no
// session is open.
void ZUVideoMuxSession::muxEndSession() {
    if (!opened_) return;
    encodeAndWrite(videoCodec_, videoStream_, nullptr, "MUX: ERROR - Video encoding failed.",
                   "MUX: ERROR - Video frame write failed.");
    encodeAndWrite(audioCodec_, audioStream_, nullptr, "MUX: ERROR - Can't encode audio frame.",
                   "MUX: ERROR - Failed to write audio frame to file.");
    av_write_trailer(formatCtx_);
    release();
}

// Frees whatever exists, from a finished session or a half-made one, and puts the members back to
// their starting state. It writes no trailer: an open session has to end through muxEndSession.
void ZUVideoMuxSession::release() {
    opened_ = false;
    avcodec_free_context(&videoCodec_);
    avcodec_free_context(&audioCodec_);
    av_frame_free(&videoFrame_);
    if (audioFrame_) {
        for (uint8_t*& plane : audioFrame_->data)
            plane = nullptr;
        av_frame_free(&audioFrame_);
    }
    av_packet_free(&packet_);
    sws_freeContext(pixelConverter_);
    // sws_freeContext, unlike the other free calls here, does not clear the pointer.
    pixelConverter_ = nullptr;
    lastWidth_ = lastHeight_ = lastPixelFormat_ = -1;
    swr_free(&sampleConverter_);
    lastSampleFormat_ = -1;
    converted_.clear();
    converted_.shrink_to_fit();
    if (formatCtx_) {
        // pb is reached through the format context, so it is closed before that is freed.
        if (fileOpened_) avio_closep(&formatCtx_->pb);
        avformat_free_context(formatCtx_);
        formatCtx_ = nullptr;
    }
    fileOpened_ = false;
    // The streams belonged to the format context and went with it; only the pointers are dropped.
    videoStream_ = audioStream_ = nullptr;
    videoFramesWritten_ = 0;
}
