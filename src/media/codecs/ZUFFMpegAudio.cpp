#include "media/codecs/ZUFFMpegAudio.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURingBuffer.h"
#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int64_t kNoPts = INT64_MIN;

// The channel rule of the whole program: extra channels are dropped, missing ones repeat
// the last channel there is (a mono part of a stereo stream plays on both sides).
int setChannelMap(SwrContext* converter, int in, int out) {
    std::vector<double> matrix(static_cast<size_t>(in) * out, 0.0);
    for (int k = 0; k < out; k++)
        matrix[static_cast<size_t>(k) * in + std::min(k, in - 1)] = 1.0;
    return swr_set_matrix(converter, matrix.data(), in);
}

// What one packet decodes to, for codecs whose packets all decode alike: before any sound of the
// stream decoded, a lost packet counts as this long, whatever its damaged index claims.
struct PacketSamples {
    AVCodecID codec;
    int samples;
};
constexpr PacketSamples kPacketSamples[] = {
    {AV_CODEC_ID_AAC, 1024}, {AV_CODEC_ID_MP3, 1152}, {AV_CODEC_ID_MP2, 1152},
    {AV_CODEC_ID_MP1, 384},  {AV_CODEC_ID_AC3, 1536}, {AV_CODEC_ID_EAC3, 1536},
};

int packetSamplesOf(AVCodecID codec) {
    for (const PacketSamples& p : kPacketSamples)
        if (p.codec == codec) return p.samples;
    return 0;
}

// Whether the container's header leaves something of its one audio stream that only decoding tells.
// An MP4's header names its codec, rate, channels and length: the stream information would decode
// its first packets for their sample format alone, and from a damaged start takes what noise names
// for the stream's own (a layout of 23 channels), setting a decoder up for every channel of it.
bool needsStreamInfo(const AVFormatContext* format) {
    if (std::strncmp(format->iformat->name, "mov,", 4) != 0 || format->duration <= 0) return true;
    int audio = 0;
    for (unsigned i = 0; i < format->nb_streams; i++) {
        const AVCodecParameters* stream = format->streams[i]->codecpar;
        if (stream->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (++audio > 1 || stream->codec_id == AV_CODEC_ID_NONE || stream->sample_rate <= 0 ||
            stream->ch_layout.nb_channels <= 0)
            return true;
    }
    return audio != 1;
}

}  // namespace

ZUFFMpegAudio::ZUFFMpegAudio() {
    initFFmpegLib();
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

ZUFFMpegAudio::~ZUFFMpegAudio() {
    closeAudioStream();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    deinitFFmpegLib();
}

bool ZUFFMpegAudio::openAudioStream(const ZUString& path, std::istream* stream, TDSPAudioFormat* format) {
    if (opened_ || !frame_ || !packet_) return false;
    startTimeTaken_ = false;
    startTime_ = 0;
    stream_ = stream;
    if (!openFFmpegInput(&formatCtx_, &ioCtx_, path, stream, "audio")) {
        releaseAll();
        return false;
    }
    formatCtx_->flags |= AVFMT_FLAG_GENPTS;
    if (needsStreamInfo(formatCtx_) && avformat_find_stream_info(formatCtx_, nullptr) < 0) {
        ZULOG("error - couldn't read the stream information of '%s'", path.toStdString().c_str());
        releaseAll();
        return false;
    }
    if (!openDecoder()) {
        releaseAll();
        return false;
    }
    if (format) *format = format_;
    position_ = 0;
    ring_ = std::make_unique<ZURingBuffer>(kRingBytes, false);
    firstFrameSeen_ = false;
    firstPts_ = kNoPts;
    firstPacketPts_ = kNoPts;
    decodeIndex_ = 0;
    discardTo_ = 0;
    resyncPending_ = false;
    lastSeekLanding_ = -1;
    endOfInput_ = false;
    pendingSilence_ = 0;
    soundRun_ = 0;
    lostSinceSound_ = false;
    flushing_ = false;
    held_.clear();
    longestSoundRun_ = 0;
    longestFrame_ = 0;
    reconfiguredSinceRenew_ = 0;
    lossesInStretch_ = 0;
    lostInRow_ = 0;
    opened_ = true;
    return true;
}

bool ZUFFMpegAudio::openDecoder() {
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(formatCtx_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        ZULOG("error - couldn't find an audio stream/decoder [a]");
        return false;
    }
    streamIndex_ = index;
    codecCtx_ = newDecoder(codec);
    if (!codecCtx_) return false;
    format_ = TDSPAudioFormat{};
    format_.sampleRate = codecCtx_->sample_rate;
    format_.channels = codecCtx_->ch_layout.nb_channels;
    format_.bitDepth = 16;
    format_.bitDepth2 = 16;
    if (format_.sampleRate <= 0 || format_.channels <= 0) {
        ZULOG("error - audio stream without rate or channels");
        return false;
    }
    if (formatCtx_->duration != AV_NOPTS_VALUE && formatCtx_->duration > 0)
        format_.length = static_cast<int32_t>(std::lrint(format_.sampleRate * (formatCtx_->duration / 1000000.0)));
    frameBytes_ = format_.channels * 2;
    av_channel_layout_uninit(&openedLayout_);
    if (av_channel_layout_copy(&openedLayout_, &codecCtx_->ch_layout) < 0) return false;
    // A decoder that cannot be converted to 16-bit would play noise: refuse the file.
    if (codecCtx_->sample_fmt != AV_SAMPLE_FMT_S16 && codecCtx_->sample_fmt != AV_SAMPLE_FMT_NONE &&
        !makeConverter(codecCtx_->sample_fmt, &codecCtx_->ch_layout, codecCtx_->sample_rate)) {
        ZULOG("error - failed to set up resample context");
        return false;
    }
    return true;
}

AVCodecContext* ZUFFMpegAudio::newDecoder(const AVCodec* codec) {
    const AVStream* st = formatCtx_->streams[streamIndex_];
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0) {
        ZULOG("error - couldn't find an audio stream/decoder [a]");
        avcodec_free_context(&decoder);
        return nullptr;
    }
    decoder->pkt_timebase = st->time_base;
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        int channels = decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&decoder->ch_layout);
        av_channel_layout_default(&decoder->ch_layout, channels);
    }
    int result = avcodec_open2(decoder, codec, nullptr);
    if (result < 0) {
        ZULOG("error - couldn't open the audio decoder: %s", ffmpegErrorText(result).c_str());
        avcodec_free_context(&decoder);
    }
    return decoder;
}

// Damaged bytes can decode as a new configuration of the stream (an AAC program config element
// in noise names dozens of channels), after which the decoder makes silence of the sound that
// follows: a decoder made anew from the stream's own parameters decodes it.
void ZUFFMpegAudio::renewDecoder() {
    if (AVCodecContext* fresh = newDecoder(codecCtx_->codec)) {
        avcodec_free_context(&codecCtx_);
        codecCtx_ = fresh;
    }
}

bool ZUFFMpegAudio::makeConverter(int format, const void* layout, int rate) {
    swr_free(&converter_);
    converterFormat_ = -1;
    AVChannelLayout input{};
    const auto* given = static_cast<const AVChannelLayout*>(layout);
    if (given->order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, given->nb_channels);
    else if (av_channel_layout_copy(&input, given) < 0)
        return false;
    const int channels = input.nb_channels;
    // The output is always the layout and rate the stream opened with, whatever the frames
    // carry now: a stream may change both mid-file (joined files).
    int result = swr_alloc_set_opts2(&converter_, &openedLayout_, AV_SAMPLE_FMT_S16, format_.sampleRate, &input,
                                     static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    if (result >= 0 && converter_ && channels != format_.channels)
        result = setChannelMap(converter_, channels, format_.channels);
    if (result < 0 || !converter_ || swr_init(converter_) < 0) {
        swr_free(&converter_);
        return false;
    }
    converterFormat_ = format;
    converterRate_ = rate;
    converterChannels_ = channels;
    return true;
}

void ZUFFMpegAudio::closeAudioStream() {
    if (!opened_) return;
    releaseAll();
}

void ZUFFMpegAudio::releaseAll() {
    opened_ = false;
    startTime_ = 0;
    startTimeTaken_ = false;
    avcodec_free_context(&codecCtx_);
    closeFFmpegInput(&formatCtx_, &ioCtx_);
    swr_free(&converter_);
    converterFormat_ = -1;
    av_channel_layout_uninit(&openedLayout_);
    av_freep(&converted_);
    convertedCapacity_ = 0;
    ring_.reset();
    stream_ = nullptr;
    streamIndex_ = -1;
    lostFrames_ = 0;
    lostRanges_.clear();
    pendingSilence_ = 0;
    soundRun_ = 0;
    lostSinceSound_ = false;
    flushing_ = false;
    held_.clear();
    held_.shrink_to_fit();
    dropPackets();
    longestSoundRun_ = 0;
    longestFrame_ = 0;
}

float ZUFFMpegAudio::getSeconds() const {
    if (!opened_ || format_.sampleRate <= 0) return 0;
    return static_cast<float>(format_.length) / static_cast<float>(format_.sampleRate);
}

int ZUFFMpegAudio::getSampleRate() const {
    return opened_ ? codecCtx_->sample_rate : kEngineRate;
}

int ZUFFMpegAudio::getSamples(char* buffer, int frames, int start) {
    if (!opened_ || !buffer || frames <= 0) return 0;
    if (start != -1 && start != position_) seekTo(start);
    const int need = frames * frameBytes_;
    out_ = reinterpret_cast<uint8_t*>(buffer);
    outRemaining_ = need;
    int fromRing = std::min(ring_->getUsed(), need);
    if (fromRing > 0 && ring_->getBlock(out_, fromRing, 0)) {
        out_ += fromRing;
        outRemaining_ -= fromRing;
    }
    while (outRemaining_ > 0 && decodeNext()) {
    }
    int delivered = need - outRemaining_;
    out_ = nullptr;
    outRemaining_ = 0;
    position_ += frames;
    return delivered / frameBytes_;
}

void ZUFFMpegAudio::primeStartTime() {
    if (opened_ && !startTimeTaken_) decodeNext();
}

void ZUFFMpegAudio::skipSamples(int frames) {
    if (!opened_ || frames <= 0) return;
    int64_t bytes = static_cast<int64_t>(frames) * frameBytes_;
    int fromRing = static_cast<int>(std::min<int64_t>(ring_->getUsed(), bytes));
    ring_->getBlock(nullptr, fromRing, 0);
    int64_t rest = frames - fromRing / frameBytes_;
    if (rest <= 0) return;
    discardTo_ = decodeIndex_ + rest;
    while (decodeIndex_ < discardTo_ && decodeNext()) {
    }
}

void ZUFFMpegAudio::seekTo(int target) {
    ZULOG("ZUFFMpegAudio::GetSamples -- SEEKING !!!");
    // The time stamp of index 0 is known once the first frame was decoded.
    if (!firstFrameSeen_) decodeNext();
    // Start a little early: the frames right after a seek decode without their
    // predecessors' state (bit reservoir, overlap, pre-roll) and are dropped.
    const int preroll = std::max(0, formatCtx_->streams[streamIndex_]->codecpar->seek_preroll);
    // Below index 0 the demuxer lands on the stream's first packet, which also primes the
    // decoder with the packets a plain decode drops before index 0 (encoder delay).
    int64_t k = (target / kSeekGranule - 2) * static_cast<int64_t>(kSeekGranule) - preroll;
    discardTo_ = target;
    for (int attempt = 0;; attempt++) {
        bool sought = seekDemuxer(k);
        if (!sought && k > 0) sought = seekDemuxer(k = -kSeekGranule);
        if (!sought) {
            ZULOG("error - seek failed");
            break;
        }
        int before = consumedFrames_;
        while (consumedFrames_ == before && decodeNext()) {
        }
        // Some demuxers land after the time asked for: go back further.
        if (resyncIndex_ <= target || k < 0 || attempt >= 3) break;
        k = attempt == 2 ? -kSeekGranule : k - (static_cast<int64_t>(format_.sampleRate) << attempt);
    }
    lastSeekLanding_ = resyncIndex_;
    position_ = target;
}

bool ZUFFMpegAudio::seekDemuxer(int64_t frame) {
    AVStream* st = formatCtx_->streams[streamIndex_];
    int64_t origin = firstPts_ != kNoPts ? firstPts_ : 0;
    int64_t ts = origin + av_rescale_q(frame, AVRational{1, format_.sampleRate}, st->time_base);
    // Nothing lies before the first packet; asking for less confuses some demuxers.
    if (firstPacketPts_ != kNoPts) ts = std::max(ts, firstPacketPts_);
    avcodec_flush_buffers(codecCtx_);
    int result = av_seek_frame(formatCtx_, streamIndex_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    avcodec_flush_buffers(codecCtx_);
    ring_->clear();
    endOfInput_ = false;
    pendingSilence_ = 0;
    soundRun_ = 0;
    lostSinceSound_ = false;
    flushing_ = false;
    held_.clear();
    dropPackets();
    lostInRow_ = 0;
    resyncPending_ = true;
    resyncIndex_ = frame;
    decodeIndex_ = frame;
    return result >= 0;
}

bool ZUFFMpegAudio::decodeNext() {
    if (flushing_) {
        flushStep();
        return true;
    }
    if (endOfInput_) return false;
    const int before = consumedFrames_;
    while (consumedFrames_ == before) {
        const bool replayed = !replay_.empty();
        if (replayed) {
            av_packet_move_ref(packet_, replay_.front());
            av_packet_free(&replay_.front());
            replay_.pop_front();
        } else if (av_read_frame(formatCtx_, packet_) < 0) {
            // What was skipped last may hold the sound's last stretch.
            if (!skipped_.empty()) {
                replaySkipped();
                continue;
            }
            // End of the input (or an unreadable rest): drain what the decoder holds. A song
            // whose sound ends in a damaged stretch ends where its last sound ends: the silence
            // of the stretch and the stray frames held in it go.
            avcodec_send_packet(codecCtx_, nullptr);
            receiveFrames();
            endOfInput_ = true;
            if (lostSinceSound_) {
                ZULOG("%d packets of the stream did not decode up to its end", lossesInStretch_);
                dropHeld();
            }
            return consumedFrames_ != before || flushing_;
        }
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_);
            continue;
        }
        lastPacketPts_ = packet_->pts;
        if (firstPacketPts_ == kNoPts && packet_->pts != AV_NOPTS_VALUE) firstPacketPts_ = packet_->pts;
        lastPacketFrames_ = packetFrames(packet_);
        if (!replayed && !sampled()) {
            skipPacket();
            continue;
        }
        if (!skipped_.empty() && !(tried_ = av_packet_clone(packet_))) loseSkipped();
        const bool afterLoss = lostSinceSound_;
        const bool seekingSound = longestFrame_ == 0 || lostSinceSound_ || lostInRow_ > 0;
        int result = seekingSound && aacPacketCannotBeSound(*formatCtx_->streams[streamIndex_]->codecpar, *packet_)
                         ? AVERROR_INVALIDDATA
                         : avcodec_send_packet(codecCtx_, packet_);
        av_packet_unref(packet_);
        if (result < 0 && result != AVERROR(EAGAIN)) {
            loseFrames(lastPacketFrames_);
            continue;
        }
        if (receiveFrames()) continue;
        // Nothing came of it. A packet tried stays unread with those skipped; after a loss, a
        // packet that decodes to nothing is lost too (else the sound after it would come early).
        if (tried_) {
            skipped_.push_back(tried_);
            tried_ = nullptr;
            lostInRow_++;
        } else if (afterLoss) {
            loseFrames(lastPacketFrames_);
        }
    }
    return true;
}

void ZUFFMpegAudio::skipPacket() {
    // Kept at most for a few tries: a decoder that never says a word of them loses them.
    AVPacket* kept = skipped_.size() < kMostSkipped ? av_packet_alloc() : nullptr;
    if (!kept) {
        loseFrames(lastPacketFrames_);
        av_packet_unref(packet_);
        return;
    }
    av_packet_move_ref(kept, packet_);
    skipped_.push_back(kept);
    lostInRow_++;
}

int64_t ZUFFMpegAudio::packetFrames(const AVPacket* packet) const {
    if (packet->duration <= 0) return 0;
    const AVStream* st = formatCtx_->streams[streamIndex_];
    return av_rescale_q(packet->duration, st->time_base, AVRational{1, format_.sampleRate});
}

bool ZUFFMpegAudio::receiveFrames() {
    bool any = false;
    for (;;) {
        int result = avcodec_receive_frame(codecCtx_, frame_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return any;
        if (result < 0) {
            loseFrames(lastPacketFrames_);
            return true;
        }
        // What decodes right after a loss at another rate or channel count is noise the decoder
        // took for its configuration.
        if (lostSinceSound_ &&
            (frame_->ch_layout.nb_channels != format_.channels || frame_->sample_rate != format_.sampleRate)) {
            const int samples = frame_->nb_samples;
            av_frame_unref(frame_);
            loseFrames(samples);
            if (reconfiguredSinceRenew_++ % kRenewSpacing == 0) renewDecoder();
            return true;
        }
        // A packet tried after skipped ones decoded: those go first.
        if (!skipped_.empty()) {
            av_frame_unref(frame_);
            replaySkipped();
            return true;
        }
        consumeFrame();
        av_frame_unref(frame_);
        any = true;
    }
}

// The index of what decodes next, which a seek or the first frame places by its time stamp.
int64_t ZUFFMpegAudio::placeNext(int64_t pts) {
    AVStream* st = formatCtx_->streams[streamIndex_];
    if (!startTimeTaken_) {
        startTime_ = lastPacketPts_ == AV_NOPTS_VALUE ? 0.0 : lastPacketPts_ * av_q2d(st->time_base);
        startTimeTaken_ = true;
    }
    int64_t index = decodeIndex_;
    if (!firstFrameSeen_) {
        firstFrameSeen_ = true;
        firstPts_ = pts == AV_NOPTS_VALUE ? kNoPts : pts;
        index = 0;
    } else if (resyncPending_ && pts != AV_NOPTS_VALUE && firstPts_ != kNoPts) {
        index = av_rescale_q_rnd(pts - firstPts_, st->time_base, AVRational{1, format_.sampleRate},
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }
    if (resyncPending_) {
        resyncPending_ = false;
        resyncIndex_ = index;
    }
    return index;
}

// A packet that did not decode keeps its time: once sound decodes after it, it plays as
// silence, so that the sound stays where it belongs and the track keeps its length. Nothing is
// played for losses that no sound follows (a file that is noise to its end), and a damaged stretch
// counts as silence only within what the stream says of its own length.
void ZUFFMpegAudio::loseFrames(int64_t frames) {
    loseSkipped();
    lostInRow_++;
    lose(frames);
}

void ZUFFMpegAudio::lose(int64_t frames) {
    // Said once a stretch: a long one has thousands of packets.
    if (lossesInStretch_++ == 0) ZULOG("error - avcodec_decode_audio4");
    // A damaged header claims any duration: no packet is longer than what this stream's decode to.
    frames = std::min(frames, packetCeiling());
    if (flushing_) {
        // Among the frames of the packet whose sound proved itself: its time is not kept.
        noteLost(decodeIndex_, frames);
        return;
    }
    soundRun_ = 0;
    lostSinceSound_ = true;
    if (!firstFrameSeen_) {
        // Lost before any sound: placed against where the stream says its sound starts, so that
        // an encoder's priming before that is not played.
        const int64_t start = formatCtx_->streams[streamIndex_]->start_time;
        const int64_t origin = start != AV_NOPTS_VALUE ? start : lastPacketPts_;
        firstFrameSeen_ = true;
        firstPts_ = origin == AV_NOPTS_VALUE ? kNoPts : origin;
        resyncPending_ = true;
    }
    const int64_t index = placeNext(lastPacketPts_);
    if (const int64_t limit = silenceLimit(); limit > 0) frames = std::clamp<int64_t>(limit - index, 0, frames);
    // Stray frames of noise held since the last loss are lost with it; their time stays silence.
    if (!held_.empty()) dropHeld();
    if (pendingSilence_ == 0) silenceFrom_ = index;
    pendingSilence_ = std::max<int64_t>(pendingSilence_, index + frames - silenceFrom_);
    noteLost(index, frames);
    decodeIndex_ = index + frames;
}

bool ZUFFMpegAudio::sampled() const {
    int every = 1;
    for (const Sampling& s : kSampling)
        if (lostInRow_ >= s.lostInRow) every = s.every;
    return lostInRow_ % every == 0;
}

void ZUFFMpegAudio::loseSkipped() {
    av_packet_free(&tried_);
    for (AVPacket*& packet : skipped_) {
        lose(packetFrames(packet));
        av_packet_free(&packet);
    }
    skipped_.clear();
}

void ZUFFMpegAudio::replaySkipped() {
    // From a clean state, as after a seek: the decoder's last packets were not theirs.
    avcodec_flush_buffers(codecCtx_);
    if (tried_) skipped_.push_back(tried_);
    tried_ = nullptr;
    replay_.insert(replay_.begin(), skipped_.begin(), skipped_.end());
    skipped_.clear();
}

void ZUFFMpegAudio::dropPackets() {
    av_packet_free(&tried_);
    for (AVPacket*& packet : skipped_)
        av_packet_free(&packet);
    skipped_.clear();
    for (AVPacket*& packet : replay_)
        av_packet_free(&packet);
    replay_.clear();
}

int64_t ZUFFMpegAudio::packetCeiling() const {
    // What the container says and what sound decoded to (never what noise decoded to), or before
    // any sound what a packet of the codec decodes to.
    const AVCodecParameters* stream = formatCtx_->streams[streamIndex_]->codecpar;
    const int64_t decoded = longestFrame_ > 0 ? longestFrame_ : packetSamplesOf(stream->codec_id);
    const int64_t known = std::max<int64_t>(stream->frame_size, decoded);
    const int64_t longest = static_cast<int64_t>(format_.sampleRate) * kLongestPacketSeconds;
    return known > 0 ? std::min(known, longest) : longest;
}

int64_t ZUFFMpegAudio::silenceLimit() const {
    return format_.length > 0 ? format_.length + static_cast<int64_t>(format_.sampleRate) * kSilenceMarginSeconds : 0;
}

void ZUFFMpegAudio::noteLost(int64_t from, int64_t frames) {
    int64_t to = from + frames;
    if (format_.length > 0) to = std::min<int64_t>(to, format_.length);
    from = std::max<int64_t>(from, 0);
    if (to <= from) return;
    // Merged with every range it touches.
    auto it = lostRanges_.upper_bound(from);
    if (it != lostRanges_.begin() && std::prev(it)->second >= from) --it;
    while (it != lostRanges_.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        lostFrames_ -= it->second - it->first;
        it = lostRanges_.erase(it);
    }
    lostRanges_.emplace(from, to);
    lostFrames_ += to - from;
}

void ZUFFMpegAudio::hold(const uint8_t* data, int64_t index, int samples) {
    if (held_.empty()) heldFrom_ = index;
    const size_t bytes = static_cast<size_t>(samples) * frameBytes_;
    if (data)
        held_.insert(held_.end(), data, data + bytes);
    else
        held_.resize(held_.size() + bytes, 0);  // keeps its time, as a frame that did not convert
}

void ZUFFMpegAudio::dropHeld() {
    noteLost(heldFrom_, static_cast<int64_t>(held_.size()) / frameBytes_);
    held_.clear();
}

void ZUFFMpegAudio::startFlush() {
    ZULOG("%d packets of the stream did not decode before its sound came back", lossesInStretch_);
    lostSinceSound_ = false;
    lossesInStretch_ = 0;
    reconfiguredSinceRenew_ = 0;
    flushing_ = true;
}

// A step of the flush: the silence (what a seek skips of it dropped), in pieces no larger than the
// room left in the caller's buffer (or a small one when there is none), then the held sound; the
// ring so never holds more of the silence than a piece.
void ZUFFMpegAudio::flushStep() {
    static const uint8_t kZeros[4096] = {};
    constexpr int64_t kSmallPiece = sizeof kZeros;
    const int64_t drop = std::clamp<int64_t>(discardTo_ - silenceFrom_, 0, pendingSilence_);
    silenceFrom_ += drop;
    pendingSilence_ -= drop;
    if (pendingSilence_ > 0) {
        const int64_t room = std::max<int64_t>(outRemaining_, kSmallPiece) / frameBytes_;
        const int64_t frames = std::min(pendingSilence_, std::max<int64_t>(room, 1));
        for (int64_t bytes = frames * frameBytes_; bytes > 0;) {
            const int chunk = static_cast<int>(std::min<int64_t>(bytes, kSmallPiece));
            emit(kZeros, chunk);
            bytes -= chunk;
        }
        silenceFrom_ += frames;
        pendingSilence_ -= frames;
        return;
    }
    const int64_t heldFrames = static_cast<int64_t>(held_.size()) / frameBytes_;
    const int64_t skip = std::clamp<int64_t>(discardTo_ - heldFrom_, 0, heldFrames);
    if (heldFrames > skip) emit(held_.data() + skip * frameBytes_, static_cast<int>((heldFrames - skip) * frameBytes_));
    held_.clear();
    flushing_ = false;
}

void ZUFFMpegAudio::consumeFrame() {
    const int64_t index = placeNext(frame_->best_effort_timestamp);
    int samples = 0;
    const uint8_t* data = convertFrame(samples);
    if (!data) samples = frame_->nb_samples;  // keep time even when a frame is lost
    consumedFrames_++;
    lostInRow_ = 0;
    if (!lostSinceSound_) longestFrame_ = std::max<int64_t>(longestFrame_, samples);
    decodeIndex_ = index + samples;
    if (lostSinceSound_ || flushing_) {
        // After a loss: noise or sound, as what follows shows. Held until then, and behind the
        // silence while that goes out.
        hold(data, index, samples);
        const int64_t heldFrames = static_cast<int64_t>(held_.size()) / frameBytes_;
        soundRun_ = heldFrames;
        if (lostSinceSound_ && heldFrames * kSoundProofDivisor < format_.sampleRate) return;
        longestSoundRun_ = std::max(longestSoundRun_, soundRun_);
        if (lostSinceSound_) {
            longestFrame_ = std::max<int64_t>(longestFrame_, samples);
            startFlush();
        }
        return;
    }
    soundRun_ += samples;
    longestSoundRun_ = std::max(longestSoundRun_, soundRun_);
    int64_t drop = std::clamp<int64_t>(discardTo_ - index, 0, samples);
    if (data && samples > drop) emit(data + drop * frameBytes_, static_cast<int>((samples - drop) * frameBytes_));
}

const uint8_t* ZUFFMpegAudio::convertFrame(int& samples) {
    samples = frame_->nb_samples;
    if (samples <= 0) return nullptr;
    const int format = frame_->format;
    const int channels = frame_->ch_layout.nb_channels;
    const int rate = frame_->sample_rate;
    if (format == AV_SAMPLE_FMT_S16 && channels == format_.channels && rate == format_.sampleRate)
        return frame_->data[0];
    if (!converter_ || format != converterFormat_ || channels != converterChannels_ || rate != converterRate_) {
        if (!makeConverter(format, &frame_->ch_layout, rate)) {
            ZULOG("error - failed to set up resample context");
            return nullptr;
        }
    }
    int outCount = swr_get_out_samples(converter_, samples);
    if (outCount <= 0) return nullptr;
    if (outCount > convertedCapacity_) {
        av_freep(&converted_);
        converted_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(outCount) * frameBytes_));
        convertedCapacity_ = converted_ ? outCount : 0;
        if (!converted_) return nullptr;
    }
    // The converter writes frames of the opened layout: the room given is what the buffer holds.
    uint8_t* planes[1] = {converted_};
    int converted = swr_convert(converter_, planes, convertedCapacity_,
                                const_cast<const uint8_t**>(frame_->extended_data), samples);
    if (converted < 0) return nullptr;
    samples = converted;
    return converted_;
}

void ZUFFMpegAudio::emit(const uint8_t* data, int bytes) {
    int direct = std::min(bytes, outRemaining_);
    if (direct > 0) {
        std::memcpy(out_, data, direct);
        out_ += direct;
        outRemaining_ -= direct;
    }
    if (bytes > direct) ringPut(data + direct, bytes - direct);
}

void ZUFFMpegAudio::ringPut(const uint8_t* data, int bytes) {
    int used = ring_->getUsed();
    if (bytes > ring_->getCapacity() - used) {
        // A frame larger than the room left (many channels, long frames): grow, keep the content.
        int capacity = std::max(ring_->getCapacity() * 2, used + bytes);
        auto bigger = std::make_unique<ZURingBuffer>(capacity, false);
        std::vector<uint8_t> content(used);
        if (used > 0 && ring_->getBlock(content.data(), used, 0)) bigger->putBlock(content.data(), used);
        ring_ = std::move(bigger);
    }
    ring_->putBlock(data, bytes);
}
