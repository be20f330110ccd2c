/*
 * Lets FFmpeg read and seek in a C++ input stream by turning stream results into the return values
 * its custom I/O callbacks use. The void pointer forms only cast and forward to the typed ones.
 * Failed stream states are cleared on the way, so that one failure does not block later calls.
 * Apart from that, a use counter decides when the log level is set.
 */
#include "FFmpegLib.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <atomic>

namespace {
std::atomic<int> gInitCount{0};
}

// FFmpeg 5 registers its formats and codecs itself and needs no lock manager.
void initFFmpegLib() {
    // fetch_add returns the count before the addition, so only a step from 0 to 1 sets the level.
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
    // The end is reported only when nothing was read: 300 bytes of 4096 return 300, and the next
    // call returns AVERROR_EOF.
    return count > 0 ? count : AVERROR_EOF;
}

int64_t SeekFuncFF_stream(std::istream* stream, int64_t offset, int whence) {
    if (!stream) return -1;
    stream->clear();
    // A question for the length, not a move: the position is saved and restored around the jump to
    // the end.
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
    // AVSEEK_FORCE is a flag that can be combined with the origin, so it is masked out first.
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

// opaque must have been stored as a std::istream pointer; the cast from void adjusts nothing for a
// derived stream.
int ReadFuncPLFF_stream(void* opaque, uint8_t* buffer, int size) {
    return ReadFuncFF_stream(static_cast<std::istream*>(opaque), buffer, size);
}

int64_t SeekFuncPLFF_stream(void* opaque, int64_t offset, int whence) {
    return SeekFuncFF_stream(static_cast<std::istream*>(opaque), offset, whence);
}
