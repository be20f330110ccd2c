#include "base/common/ZUAudioKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// What a kind's test looks at, after an ID3v2 tag.
constexpr size_t kSniffBytes = 16;

bool isMpegFrame(const uint8_t* b) {
    const int version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3, bitRate = b[2] >> 4, rate = (b[2] >> 2) & 3;
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && version != 1 && layer != 0 && bitRate != 15 && rate != 3;
}

// Twelve sync bits, then layer 0, which an MPEG audio frame never has.
bool isAdtsFrame(const uint8_t* b) {
    return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && ((b[2] >> 2) & 0xF) < 13;
}

bool isMp4(const uint8_t* b) {
    return std::memcmp(b + 4, "ftyp", 4) == 0;
}
bool isOgg(const uint8_t* b) {
    return std::memcmp(b, "OggS", 4) == 0;
}
bool isAsf(const uint8_t* b) {
    static const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    return std::memcmp(b, kHeaderGuid, sizeof kHeaderGuid) == 0;
}
bool isFlac(const uint8_t* b) {
    return std::memcmp(b, "fLaC", 4) == 0;
}
bool isWav(const uint8_t* b) {
    return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
}
bool isAiff(const uint8_t* b) {
    return std::memcmp(b, "FORM", 4) == 0 && (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0);
}
bool isAu(const uint8_t* b) {
    return std::memcmp(b, ".snd", 4) == 0;
}

struct KindEntry {
    ZUAudioKind kind;
    const char* extensions[2];            // nullptr where fewer
    const char* demuxer;                  // FFmpeg's name
    bool (*shows)(const uint8_t* first);  // kSniffBytes bytes
};

// The sound files the library takes, by kind.
const KindEntry kKinds[] = {
    {ZUAudioKind::kMpeg, {"mp3", nullptr}, "mp3", isMpegFrame},
    {ZUAudioKind::kMp4, {"m4a", nullptr}, "mov", isMp4},
    {ZUAudioKind::kAdts, {"aac", nullptr}, "aac", isAdtsFrame},
    {ZUAudioKind::kOgg, {"ogg", nullptr}, "ogg", isOgg},
    {ZUAudioKind::kAsf, {"wma", nullptr}, "asf", isAsf},
    {ZUAudioKind::kFlac, {"flac", "fla"}, "flac", isFlac},
    {ZUAudioKind::kWav, {"wav", nullptr}, "wav", isWav},
    {ZUAudioKind::kAiff, {"aif", "aiff"}, "aiff", isAiff},
    {ZUAudioKind::kAu, {"au", nullptr}, "au", isAu},
};

constexpr size_t kId3HeaderBytes = 10;

// The size of the ID3v2 tag the bytes start with (its footer too), 0 when none.
size_t id3v2Size(const uint8_t* b, size_t size) {
    if (size < kId3HeaderBytes || std::memcmp(b, "ID3", 3) != 0) return 0;
    size_t body = 0;
    for (int i = 6; i < 10; i++) {
        if (b[i] & 0x80) return 0;  // not a tag's size
        body = (body << 7) | b[i];
    }
    const bool footer = (b[5] & 0x10) != 0;
    return kId3HeaderBytes + body + (footer ? kId3HeaderBytes : 0);
}

struct File {
    int fd = -1;
    int64_t size = 0;
    explicit File(const ZUString& path) {
        fd = ::open(path.toFileSystem().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        size = fd >= 0 ? static_cast<int64_t>(info.st_size) : 0;
    }
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    size_t read(uint8_t* to, size_t size, int64_t at) const {
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, to, size, at);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
};

// Where the sound starts: after an ID3v2 tag, or at 0.
int64_t soundOffset(const File& file) {
    uint8_t head[kId3HeaderBytes];
    return static_cast<int64_t>(id3v2Size(head, file.read(head, sizeof head, 0)));
}

}  // namespace

ZUAudioKind audioKindOfName(const ZUString& path) {
    ZUString ext = path.getExt();
    ext.makeLowercase();
    for (const KindEntry& e : kKinds)
        for (const char* name : e.extensions)
            if (name && ext == ZUString(name)) return e.kind;
    return ZUAudioKind::kUnknown;
}

ZUAudioKind audioKindOfContent(const ZUString& path) {
    const File file(path);
    const int64_t at = soundOffset(file);
    uint8_t first[kSniffBytes];
    if (file.read(first, sizeof first, at) < sizeof first) return ZUAudioKind::kUnknown;
    for (const KindEntry& e : kKinds)
        if (e.shows(first)) return e.kind;
    return ZUAudioKind::kUnknown;
}

ZUAudioKind audioKindOf(const ZUString& path) {
    const ZUAudioKind content = audioKindOfContent(path);
    return content != ZUAudioKind::kUnknown ? content : audioKindOfName(path);
}

const char* audioKindDemuxer(ZUAudioKind kind) {
    for (const KindEntry& e : kKinds)
        if (e.kind == kind) return e.demuxer;
    return nullptr;
}

namespace {

constexpr size_t kAdtsHeaderBytes = 7;
constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAacFrameSamples = 1024;
constexpr size_t kAdtsReadBlock = 64 * 1024;

}  // namespace

ZUAdtsLength adtsLengthOf(const ZUString& path, int64_t mostHeaders) {
    ZUAdtsLength out;
    const File file(path);
    int64_t at = soundOffset(file);
    out.soundStart = at;
    out.fileBytes = file.size;
    std::vector<uint8_t> block(kAdtsReadBlock);
    size_t held = 0, pos = 0;  // bytes in block, and the next frame's place in it
    while (out.headers < mostHeaders) {
        if (held - pos < kAdtsHeaderBytes) {
            // The rest moves to the block's start, the next bytes after it.
            std::memmove(block.data(), block.data() + pos, held - pos);
            held -= pos;
            at += static_cast<int64_t>(pos);
            pos = 0;
            held += file.read(block.data() + held, block.size() - held, at + static_cast<int64_t>(held));
            if (held < kAdtsHeaderBytes) break;
        }
        const uint8_t* h = block.data() + pos;
        if (!isAdtsFrame(h)) break;
        const size_t length = ((h[3] & 0x03u) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
        if (length < kAdtsHeaderBytes) break;
        const int rate = kAdtsRates[(h[2] >> 2) & 0xF];
        const int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
        if (out.frames == 0) {
            out.sampleRate = rate;
            out.channels = channels;
            out.profile = h[2] >> 6;
        } else if (rate != out.sampleRate) {
            break;  // not the stream's next frame
        }
        out.headers++;
        out.frames += static_cast<int64_t>((h[6] & 0x03) + 1) * kAacFrameSamples;
        out.bytes += static_cast<int64_t>(length);
        if (held - pos >= length) {
            pos += length;
        } else {
            at += static_cast<int64_t>(pos + length);
            pos = held = 0;
        }
    }
    return out;
}

namespace {

constexpr size_t kMpegHeaderBytes = 4;
// The bytes a free-format frame may span: 640 kbit/s, the most a decoder takes, at 32 kHz.
constexpr size_t kFreeFormatReach = 2881;
constexpr size_t kMpegReadBlock = 64 * 1024;

// Bit rates in kbit/s by [MPEG-1 or not][layer I, II, III][index]; index 0 is free format.
constexpr int kMpegBitRates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                         {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Sample rates by version bits (2.5, reserved, 2, 1) and index.
constexpr int kMpegRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// The frame's length in bytes from its header (isMpegFrame), 0 for free format.
size_t mpegFrameLength(const uint8_t* h) {
    const int version = (h[1] >> 3) & 3, layer = 3 - ((h[1] >> 1) & 3), padding = (h[2] >> 1) & 1;
    const int bitRate = kMpegBitRates[version == 3 ? 0 : 1][layer][h[2] >> 4] * 1000;
    const int rate = kMpegRates[version][(h[2] >> 2) & 3];
    if (bitRate == 0) return 0;
    if (layer == 0) return static_cast<size_t>((12 * bitRate / rate + padding) * 4);
    const int perSlot = layer == 2 && version != 3 ? 72 : 144;
    return static_cast<size_t>(perSlot * bitRate / rate + padding);
}

// The same stream: version, layer and sample rate alike.
bool sameMpegStream(const uint8_t* a, const uint8_t* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && ((a[2] >> 2) & 3) == ((b[2] >> 2) & 3);
}

}  // namespace

bool mpegFramesChain(const ZUString& path) {
    const File file(path);
    if (file.fd < 0) return true;
    // Room to see the header after a frame that starts at the end of what is walked.
    constexpr size_t kAhead = kFreeFormatReach + kMpegHeaderBytes;
    std::vector<uint8_t> block(kMpegReadBlock + kAhead);
    int64_t at = soundOffset(file);  // the file's place of block[0]
    // A good stream shows it at its first frame: a look as far as the header after the longest.
    size_t held = file.read(block.data(), 2 * kAhead, at);
    for (;;) {
        const bool last = at + static_cast<int64_t>(held) >= file.size;
        // Headers starting before `walk` have their next header within what is held.
        const size_t walk = last ? held : held - std::min(held, kAhead);
        const uint8_t* start = block.data();
        for (size_t p = 0; p + kMpegHeaderBytes <= held && p < walk; p++) {
            const auto* sync = static_cast<const uint8_t*>(std::memchr(start + p, 0xFF, walk - p));
            if (!sync) break;
            p = static_cast<size_t>(sync - start);
            if (p + kMpegHeaderBytes > held || !isMpegFrame(sync)) continue;
            const size_t length = mpegFrameLength(sync);
            if (length == 0) {
                const size_t end = std::min(held, p + kFreeFormatReach + kMpegHeaderBytes);
                for (size_t q = p + kMpegHeaderBytes; q + kMpegHeaderBytes <= end; q++)
                    if (isMpegFrame(start + q) && mpegFrameLength(start + q) == 0 && sameMpegStream(sync, start + q))
                        return true;
                continue;
            }
            const size_t next = p + length;
            if (at + static_cast<int64_t>(next) == file.size) return true;
            if (next + kMpegHeaderBytes > held) continue;
            const uint8_t* n = start + next;
            if ((isMpegFrame(n) && sameMpegStream(sync, n)) || std::memcmp(n, "TAG", 3) == 0) return true;
        }
        if (last) return false;
        if (walk == 0) return true;  // a read fell short: the decoders judge the file
        std::memmove(block.data(), block.data() + walk, held - walk);
        held -= walk;
        at += static_cast<int64_t>(walk);
        held += file.read(block.data() + held, block.size() - held, at + static_cast<int64_t>(held));
    }
}
