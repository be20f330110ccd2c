#include "media/codecs/ZUSoundStart.h"

#include "base/common/ZUAudioKind.h"
#include "media/codecs/FFmpegLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

// Found by name once for each kind: FFmpeg looks through all its demuxers for each.
const AVInputFormat* demuxerOf(ZUAudioKind kind) {
    static const auto* found = new std::unordered_map<int, const AVInputFormat*>([] {
        std::unordered_map<int, const AVInputFormat*> formats;
        for (int k = 0; k <= static_cast<int>(ZUAudioKind::kAu); k++)
            if (const char* name = audioKindDemuxer(static_cast<ZUAudioKind>(k)))
                formats[k] = av_find_input_format(name);
        return formats;
    }());
    const auto at = found->find(static_cast<int>(kind));
    return at == found->end() ? nullptr : at->second;
}

// The decoder of a codec, found once for each (FFmpeg looks through all its codecs). Never
// destroyed: an addition may still be reading while the process exits.
const AVCodec* decoderOf(AVCodecID id) {
    static auto* lock = new std::mutex;
    static auto* found = new std::unordered_map<int, const AVCodec*>;
    std::lock_guard<std::mutex> hold(*lock);
    const auto [at, first] = found->emplace(id, nullptr);
    if (first) at->second = avcodec_find_decoder(id);
    return at->second;
}

// ADTS frames that follow one another from the sound's start: a stream the decoder reads.
constexpr int64_t kChainedAdtsFrames = 3;
// The one ADTS profile the decoder does not read (scalable sample rate).
constexpr int kAacSsrProfile = 2;

// Small: a demuxer that needs no probe reads little more than the file's start.
constexpr int kReadBlock = 8192;
// The largest file a look holds in memory whole.
constexpr int64_t kHeldWhole = 4 << 20;

// The file read through one descriptor at the positions the demuxer asks for, up to a budget
// of about its size: a demuxer that looks for its frames in what is not its format (a misnamed
// or damaged file) seeks back and refills its buffer at every byte it tries, and read the file
// thousands of times over. A look cut short only does not show the sound start.
struct FileReader {
    static constexpr int64_t kBudgetTimesSize = 2;
    static constexpr int64_t kBudgetAllowance = 256 * 1024;

    int fd = -1;
    int64_t size = 0;
    int64_t at = 0;
    int64_t budget = 0;  // bytes the look may still read
    bool cut = false;    // a read was cut short by the budget

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* f = static_cast<FileReader*>(opaque);
        if (f->budget < size) f->cut = true;
        if (f->budget <= 0) return AVERROR_EOF;
        // A block at a time, however large the buffer that holds what was read.
        const auto ask = static_cast<size_t>(std::min<int64_t>({size, f->budget, kReadBlock}));
        const ssize_t got = ::pread(f->fd, buffer, ask, f->at);
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        f->at += got;
        f->budget -= got;
        return static_cast<int>(got);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* f = static_cast<FileReader*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return f->size;
            case SEEK_SET:
                f->at = offset;
                break;
            case SEEK_CUR:
                f->at += offset;
                break;
            case SEEK_END:
                f->at = f->size + offset;
                break;
            default:
                return -1;
        }
        return f->at;
    }
};

struct Reading {
    FileReader file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    Reading() {
        initFFmpegLib();
        packet = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~Reading() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        if (file.fd >= 0) ::close(file.fd);
        av_frame_free(&frame);
        av_packet_free(&packet);
        deinitFFmpegLib();
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // A regular file only, opened without waiting (a pipe put at the path never holds it up).
    bool open(const ZUString& path, const AVInputFormat* demuxer) {
        file.fd = ::open(path.toFileSystem().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
        file.size = info.st_size;
        file.budget = FileReader::kBudgetTimesSize * file.size + FileReader::kBudgetAllowance;
        // A file that fits is held whole: a demuxer searching noise for frames seeks back and forth
        // over the same bytes, which then come from memory instead of the file again.
        const int block = static_cast<int>(std::clamp<int64_t>(file.size, kReadBlock, kHeldWhole));
        auto* buffer = static_cast<uint8_t*>(av_malloc(block));
        if (!buffer) return false;
        io = avio_alloc_context(buffer, block, 0, &file, FileReader::read, nullptr, FileReader::seek);
        if (!io) {
            av_free(buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (!format) return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Nothing the file names is opened besides it.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int result = avformat_open_input(&format, "", demuxer, &options);
        av_dict_free(&options);
        return result >= 0;
    }

    // The decoder of the first audio stream, opened with what the demuxer read of it; its
    // stream, or -1.
    int openFirstAudio() {
        for (unsigned i = 0; i < format->nb_streams; i++) {
            const AVStream* st = format->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const AVCodec* decoder = decoderOf(st->codecpar->codec_id);
            codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
            if (!codec || avcodec_parameters_to_context(codec, st->codecpar) < 0) return -1;
            codec->pkt_timebase = st->time_base;
            return avcodec_open2(codec, decoder, nullptr) < 0 ? -1 : static_cast<int>(i);
        }
        return -1;
    }
};

}  // namespace

ZUSoundStart soundStartOf(const ZUString& path) {
    // The content's own demuxer: one picked by a wrong name searches the whole file for frames.
    const ZUAudioKind named = audioKindOfName(path), held = audioKindOfContent(path);
    // Streams whose frames show at their headers whether they follow one another: a demuxer
    // searches noise for MPEG frames at every byte and sends the decoder each false one, and an
    // AAC decoder's context alone takes half a megabyte to set up.
    if (held == ZUAudioKind::kMpeg && named == held && !mpegFramesChain(path)) return ZUSoundStart::kNoSound;
    if (held == ZUAudioKind::kAdts) {
        const ZUAdtsLength adts = adtsLengthOf(path, kChainedAdtsFrames);
        if (adts.headers >= kChainedAdtsFrames && adts.channels > 0 && adts.profile != kAacSsrProfile)
            return ZUSoundStart::kStarts;
    }
    const AVInputFormat* demuxer = demuxerOf(held != ZUAudioKind::kUnknown ? held : named);
    if (!demuxer) return ZUSoundStart::kNotShown;
    Reading in;
    if (!in.packet || !in.frame || !in.open(path, demuxer)) return ZUSoundStart::kNotShown;
    const int stream = in.openFirstAudio();
    if (stream < 0) return ZUSoundStart::kNotShown;
    auto sound = [&in] {
        bool found = false;
        while (!found && avcodec_receive_frame(in.codec, in.frame) >= 0) {
            found = in.frame->nb_samples > 0 && in.frame->sample_rate > 0 && in.frame->ch_layout.nb_channels > 0;
            av_frame_unref(in.frame);
        }
        return found;
    };
    int result = 0;
    while ((result = av_read_frame(in.format, in.packet)) >= 0) {
        const bool sent = in.packet->stream_index == stream &&
                          !aacPacketCannotBeSound(*in.format->streams[stream]->codecpar, *in.packet) &&
                          avcodec_send_packet(in.codec, in.packet) >= 0;
        av_packet_unref(in.packet);
        if (sent && sound()) return ZUSoundStart::kStarts;
    }
    if (avcodec_send_packet(in.codec, nullptr) >= 0 && sound()) return ZUSoundStart::kStarts;
    // Judged only where the name and the bytes agree on the kind and its demuxer read to the end.
    const bool wholeFile = result == AVERROR_EOF && !in.file.cut;
    return wholeFile && named == held ? ZUSoundStart::kNoSound : ZUSoundStart::kNotShown;
}

bool soundStartsQuickly(const ZUString& path) {
    return soundStartOf(path) == ZUSoundStart::kStarts;
}
