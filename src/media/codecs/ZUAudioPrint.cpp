#include "media/codecs/ZUAudioPrint.h"

#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace {

// FNV-1a, 64 bits: enough to tell recordings apart, and independent of how the demuxer cuts
// the packets (the bytes are hashed as one stream).
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void mix(uint64_t& hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
}

void mixNumber(uint64_t& hash, int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    mix(hash, bytes, sizeof bytes);
}

// How long the stream's packets play, in its time base: from their times, else from their
// durations added up. The times of one stream never go back; where they do, another link of a
// chained file (Ogg streams back to back) starts again from its own zero, and the links' spans
// add up, as decoding plays them one after another.
class Extent {
public:
    void add(const AVPacket& packet) {
        const int64_t duration = std::max<int64_t>(packet.duration, 0);
        durations_ += duration;
        if (packet.pts == AV_NOPTS_VALUE) return;
        if (first_ != AV_NOPTS_VALUE && packet.pts < last_) {
            links_ += end_ - first_;
            first_ = AV_NOPTS_VALUE;
        }
        last_ = packet.pts;
        if (first_ == AV_NOPTS_VALUE) {
            first_ = packet.pts;
            end_ = packet.pts + duration;
        } else {
            end_ = std::max(end_, packet.pts + duration);
        }
    }
    int64_t ticks() const { return first_ != AV_NOPTS_VALUE ? links_ + end_ - first_ : durations_; }

private:
    int64_t first_ = AV_NOPTS_VALUE;  // of the link being read
    int64_t end_ = AV_NOPTS_VALUE;
    int64_t last_ = AV_NOPTS_VALUE;
    int64_t links_ = 0;  // the spans of the links before it
    int64_t durations_ = 0;
};

struct Input {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    Input() { initFFmpegLib(); }
    ~Input() {
        closeFFmpegInput(&format, &io);
        deinitFFmpegLib();
    }
};

}  // namespace

uint64_t audioPrintOf(const ZUString& path, int64_t* lengthMs) {
    if (lengthMs) *lengthMs = -1;
    Input in;
    if (!openFFmpegInput(&in.format, &in.io, path, nullptr, "audio print")) return 0;
    int stream = av_find_best_stream(in.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0 && avformat_find_stream_info(in.format, nullptr) >= 0)
        stream = av_find_best_stream(in.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return 0;
    const AVCodecParameters* codec = in.format->streams[stream]->codecpar;
    uint64_t hash = kFnvOffset;
    mixNumber(hash, codec->codec_id);
    mixNumber(hash, codec->sample_rate);
    mixNumber(hash, codec->ch_layout.nb_channels);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return 0;
    size_t hashed = 0;
    Extent extent;
    while ((lengthMs || hashed < kAudioPrintBytes) && av_read_frame(in.format, packet) >= 0) {
        if (packet->stream_index == stream && packet->data && packet->size > 0) {
            const size_t take = std::min(kAudioPrintBytes - hashed, static_cast<size_t>(packet->size));
            mix(hash, packet->data, take);
            hashed += take;
        }
        if (packet->stream_index == stream) extent.add(*packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const int64_t ticks = extent.ticks();
    if (lengthMs && ticks > 0)
        *lengthMs = av_rescale_q(ticks, in.format->streams[stream]->time_base, AVRational{1, 1000});
    // 0 means "no print".
    return hashed == 0 ? 0 : hash == 0 ? 1 : hash;
}
