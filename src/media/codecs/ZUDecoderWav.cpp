/*
 * Builds and parses the RIFF WAVE header byte by byte, so the fields are little-endian on any
 * host. A recording starts with a 44-byte header whose two size fields are provisional;
 * completeHeader fills them in from the number of frames written. For reading, readHeader checks
 * the format fields, walks the chunks up to "data" and stores the format and the sample offset,
 * and getSeconds takes a read file's length from that format.
 */
#include "media/codecs/ZUDecoderWav.h"

#include <climits>
#include <cstring>

namespace {
constexpr unsigned kHeaderBytes = 44;

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, unsigned v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
unsigned get16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
unsigned get32(const unsigned char* p) {
    return get16(p) | (get16(p + 2) << 16);
}

bool patch32(FILE* file, long offset, unsigned value) {
    unsigned char bytes[4];
    put32(bytes, value);
    return ZUPatchFile32(file, offset, bytes);
}
}  // namespace

bool ZUDecoderWav::writeHeader() {
    const TDSPAudioFormat& f = format_;
    // Rounds bits up to whole bytes: 24 bits give 3. At 44100 Hz with 2 channels of 16 bits, a
    // frame takes 4 bytes and a second 176400.
    unsigned sampleBytes = static_cast<unsigned>(f.bitDepth2 + 7) / 8;
    unsigned channels = static_cast<unsigned>(f.channels);
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, kHeaderBytes);  // completed at close
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, f.bitDepth2 == 32 ? 3 : 1);
    put16(header + 22, channels);
    put32(header + 24, static_cast<unsigned>(f.sampleRate));
    put32(header + 28, static_cast<unsigned>(f.sampleRate) * channels * sampleBytes);
    put16(header + 32, channels * sampleBytes);
    put16(header + 34, static_cast<unsigned>(f.bitDepth2));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    return std::fwrite(header, 1, kHeaderBytes, writeFile_) == kHeaderBytes;
}

bool ZUDecoderWav::readHeader() {
    // 36 bytes reach exactly to the end of a 16-byte "fmt " chunk, so the chunk walk below starts
    // on a boundary. A longer or later "fmt " is refused.
    unsigned char header[36];
    if (std::fread(header, 1, sizeof header, readFile_) != sizeof header) return false;
    if (std::memcmp(header, "RIFF", 4) != 0 || get32(header + 16) != 16 || std::memcmp(header + 8, "WAVEfmt ", 8) != 0)
        return false;
    unsigned tag = get16(header + 20);
    if (tag != 1 && tag != 3) return false;
    int channels = static_cast<int>(get16(header + 22));
    int rate = static_cast<int>(get32(header + 24));
    int bits = static_cast<int>(get16(header + 34));
    unsigned frameBytes = static_cast<unsigned>(channels * ((bits + 7) / 8));
    if (channels <= 0 || rate <= 0 || frameBytes == 0) return false;

    // Chunks are padded to an even size; a file that ends before "data" is refused.
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, readFile_) != sizeof chunk) return false;
        unsigned size = get32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataOffset_ = std::ftell(readFile_);
            // A partial frame at the end is not counted: 4002 bytes of 4-byte frames give 1000.
            // The clamp below keeps the count within the int32_t length.
            unsigned frames = size / frameBytes;
            format_ = TDSPAudioFormat{rate, channels, bits,
                                      bits, 0,        static_cast<int32_t>(frames > INT_MAX ? INT_MAX : frames)};
            return true;
        }
        if (std::fseek(readFile_, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) return false;
    }
}

bool ZUDecoderWav::completeHeader() {
    // 1000 frames of 4 bytes give 4000 for "data" and 4036 for the RIFF size, which leaves out its
    // own first 8 bytes.
    unsigned data = static_cast<unsigned>(framesWritten_) * static_cast<unsigned>(frameBytes_);
    return patch32(writeFile_, 4, data + 36) && patch32(writeFile_, 40, data);
}

float ZUDecoderWav::getSeconds() {
    if (!opened_ || rate_ <= 0) return 0.0f;
    return static_cast<float>(forWriting_ ? position_ : format_.length) / static_cast<float>(rate_);
}
