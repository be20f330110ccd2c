#include "media/codecs/FFmpegLib.h"

#include "base/common/ZULogging.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <vector>

namespace {
std::atomic<int> gInitCount{0};
}

// FFmpeg 5 registers its formats and codecs itself and needs no lock manager.
void initFFmpegLib() {
    if (gInitCount.fetch_add(1) == 0) av_log_set_level(AV_LOG_ERROR);
}

void deinitFFmpegLib() {
    gInitCount.fetch_sub(1);
}

int ReadFuncFF_stream(std::istream* stream, uint8_t* buffer, int size) {
    if (!stream) return -1;
    if (size <= 0) return 0;
    stream->read(reinterpret_cast<char*>(buffer), size);
    int count = static_cast<int>(stream->gcount());
    // A short read sets eof/fail; clear them so that later seeks work.
    if (count < size) stream->clear();
    return count > 0 ? count : AVERROR_EOF;
}

int64_t SeekFuncFF_stream(std::istream* stream, int64_t offset, int whence) {
    if (!stream) return -1;
    stream->clear();
    if (whence & AVSEEK_SIZE) {
        std::streampos here = stream->tellg();
        if (here < 0) return -1;
        stream->seekg(0, std::ios::end);
        std::streampos size = stream->tellg();
        stream->seekg(here);
        if (size < 0 || !*stream) {
            stream->clear();
            return -1;
        }
        return static_cast<int64_t>(size);
    }
    std::ios::seekdir dir;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            dir = std::ios::beg;
            break;
        case SEEK_CUR:
            dir = std::ios::cur;
            break;
        case SEEK_END:
            dir = std::ios::end;
            break;
        default:
            return -1;
    }
    stream->seekg(offset, dir);
    if (!*stream) {
        stream->clear();
        return -1;
    }
    return static_cast<int64_t>(stream->tellg());
}

int ReadFuncPLFF_stream(void* opaque, uint8_t* buffer, int size) {
    return ReadFuncFF_stream(static_cast<std::istream*>(opaque), buffer, size);
}

int64_t SeekFuncPLFF_stream(void* opaque, int64_t offset, int whence) {
    return SeekFuncFF_stream(static_cast<std::istream*>(opaque), offset, whence);
}

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {
constexpr int kIOBufferSize = 32800;
constexpr int kProbeSize = 32768;

bool openLocalFile(AVFormatContext** formatCtx, const ZUString& path) {
    // The "file:" prefix keeps a name with ":" in it from being read as a protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + path.toFileSystem();
    int result = avformat_open_input(formatCtx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        ZULOG("error - couldn't open '%s': %s", path.toStdString().c_str(), ffmpegErrorText(result).c_str());
        return false;
    }
    return true;
}

bool openCustomInput(AVFormatContext** formatCtx, AVIOContext** ioCtx, std::istream* stream, const char* kind) {
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    if (!ioBuffer) {
        ZULOG("error: internal buffer is NULL");
        return false;
    }
    *ioCtx = avio_alloc_context(ioBuffer, kIOBufferSize, 0, stream, ReadFuncPLFF_stream, nullptr, SeekFuncPLFF_stream);
    if (!*ioCtx) {
        av_free(ioBuffer);
        ZULOG("error: av io ctx is NULL");
        return false;
    }
    *formatCtx = avformat_alloc_context();
    if (!*formatCtx) {
        ZULOG("error: %s format ctx temp is NULL", kind);
        return false;
    }
    (*formatCtx)->pb = *ioCtx;
    (*formatCtx)->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The probe reads past its data by up to the padding size: keep that zeroed.
    std::vector<uint8_t> probe(kProbeSize + AVPROBE_PADDING_SIZE, 0);
    int got = ReadFuncFF_stream(stream, probe.data(), kProbeSize);
    if (got <= 0) return false;
    SeekFuncFF_stream(stream, 0, SEEK_SET);
    AVProbeData data{};
    data.filename = "";
    data.buf = probe.data();
    data.buf_size = got;
    data.mime_type = "";
    const AVInputFormat* inputFormat = av_probe_input_format(&data, 1);
    if (!inputFormat) {
        ZULOG("error - unknown stream format");
        return false;
    }
    int result = avformat_open_input(formatCtx, "", inputFormat, nullptr);
    if (result < 0) {
        ZULOG("error - couldn't open the stream: %s", ffmpegErrorText(result).c_str());
        return false;
    }
    return true;
}
}  // namespace

bool openFFmpegInput(AVFormatContext** formatCtx, AVIOContext** ioCtx, const ZUString& path, std::istream* stream,
                     const char* kind) {
    return stream ? openCustomInput(formatCtx, ioCtx, stream, kind) : openLocalFile(formatCtx, path);
}

void closeFFmpegInput(AVFormatContext** formatCtx, AVIOContext** ioCtx) {
    avformat_close_input(formatCtx);
    if (*ioCtx) {
        av_freep(&(*ioCtx)->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(ioCtx);
    }
}

bool aacPacketCannotBeSound(const AVCodecParameters& stream, const AVPacket& packet) {
    // The syntax element a block starts with, in its first three bits. Streams without a
    // configuration beside them are not judged, nor frames that start with an ADTS header.
    enum Element { kProgramConfig = 5, kEnd = 7 };
    if (stream.codec_id != AV_CODEC_ID_AAC || stream.extradata_size < 2 || packet.size < 2) return false;
    if (packet.data[0] == 0xff && (packet.data[1] & 0xf0) == 0xf0) return false;
    const int first = packet.data[0] >> 5;
    if (first == kEnd) return true;
    if (first != kProgramConfig) return false;
    // The channel configuration of the stream's audio specific config: after the object type
    // (5 bits, or 11 for an escaped one) and the rate's index (4 bits, or 28 for a rate given whole).
    const int bits = 8 * stream.extradata_size;
    int at = 0;
    auto read = [&](int count) {
        int value = 0;
        for (; count > 0 && at < bits; count--, at++)
            value = value << 1 | (stream.extradata[at / 8] >> (7 - at % 8) & 1);
        return count == 0 ? value : -1;
    };
    if (read(5) == 31) read(6);
    if (read(4) == 15) read(24);
    return read(4) > 0;
}
