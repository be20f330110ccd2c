/*
 * Supplies the AIFF header work for the PCM file codec it derives from: writing a provisional
 * header, filling in its sizes once the amount of sound is known, and parsing a header when
 * reading. Numbers are stored high byte first through put16 and put32, and read back through get16
 * and get32. The written layout is fixed at 54 bytes, so completeHeader can patch sizes at known
 * offsets, while readHeader walks the chunks and accepts other layouts too.
 */
#include "media/codecs/ZUDecoderAiff.h"

#include "signal/dspcore/DSPHelpers.h"

#include <cstring>

namespace {
constexpr unsigned kHeaderBytes = 54;
// Bounds the chunk walk, so a file made of countless tiny chunks is given up after 100.
constexpr int kMaxChunks = 100;
constexpr double kMinRate = 11025;
constexpr double kMaxRate = 96000;

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, unsigned v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}
unsigned get16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}
unsigned get32(const unsigned char* p) {
    return (get16(p) << 16) | get16(p + 2);
}

bool patch32(FILE* file, long offset, unsigned value) {
    unsigned char bytes[4];
    put32(bytes, value);
    return ZUPatchFile32(file, offset, bytes);
}
}  // namespace

bool ZUDecoderAiff::acceptsPath(const ZUString& path) {
    return path.endsWithNoCase("aif") || path.endsWithNoCase("aiff");
}

bool ZUDecoderAiff::writeHeader() {
    const TDSPAudioFormat& f = format_;
    unsigned char header[kHeaderBytes] = {};
    std::memcpy(header, "FORM", 4);
    header[4] = 0x36;  // completed at close
    std::memcpy(header + 8, "AIFFCOMM", 8);
    put32(header + 16, 18);
    put16(header + 20, static_cast<unsigned>(f.channels));
    put32(header + 22, static_cast<unsigned>(f.channels) * static_cast<unsigned>(f.length));
    put16(header + 26, static_cast<unsigned>(f.bitDepth2));
    // AIFF keeps the sample rate as an 80-bit extended float, ten bytes at 28 to 37, right before
    // the sound chunk's name at 38.
    double_to_ieee_80(f.sampleRate, header + 28);
    std::memcpy(header + 38, "SSND", 4);  // size, offset and block size stay 0 until the close
    return std::fwrite(header, 1, kHeaderBytes, writeFile_) == kHeaderBytes;
}

bool ZUDecoderAiff::readHeader() {
    unsigned char form[12];
    if (std::fread(form, 1, sizeof form, readFile_) != sizeof form || std::memcmp(form, "FORM", 4) != 0 ||
        std::memcmp(form + 8, "AIFF", 4) != 0)
        return false;

    int channels = 0, sampleSize = 0;
    double rate = 0;
    unsigned soundSize = 0;
    bool haveSound = false;
    // The walk ends at the sound chunk, so a common chunk is found only if it comes earlier.
    for (int count = 0; count < kMaxChunks && !haveSound; ++count) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, readFile_) != sizeof chunk) break;
        unsigned size = get32(chunk + 4);
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            unsigned char offsets[8];
            if (std::fread(offsets, 1, sizeof offsets, readFile_) != sizeof offsets) return false;
            // The chunk's first number is an offset from the end of these eight bytes to the first
            // sample; it is usually 0.
            dataOffset_ = std::ftell(readFile_) + static_cast<long>(get32(offsets));
            soundSize = size;
            haveSound = true;
        } else if (std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[18];
            if (size != sizeof comm || std::fread(comm, 1, sizeof comm, readFile_) != sizeof comm) return false;
            channels = static_cast<int>(get16(comm));
            sampleSize = static_cast<int>(get16(comm + 6));
            rate = ieee_80_to_double(comm + 8);
        } else if (std::fseek(readFile_, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
            return false;  // chunks are padded to an even size
        }
    }
    if (!haveSound) return false;
    // A sound chunk before the common chunk leaves no sample size: refused before any length is computed.
    // Checked as read, before the truncation to an integer (which an infinite or huge rate
    // would not survive); the comparisons are false for NaN, which is refused too.
    if (!(rate >= kMinRate && rate < kMaxRate + 1) || sampleSize < 16 || sampleSize > 32 || channels <= 0) return false;
    // Sample sizes round up to whole bytes: 24-bit stereo takes 2 * 3 = 6 bytes a frame.
    unsigned frameBytes = static_cast<unsigned>(channels * ((sampleSize + 7) / 8));
    // The chunk size includes the eight offset bytes: 176408 with 4-byte frames gives 176400 / 4 =
    // 44100 frames. A size below 8 would wrap around in the unsigned subtraction, so it counts as
    // empty.
    int frames = soundSize >= 8 ? static_cast<int>((soundSize - 8) / frameBytes) : 0;
    format_ = TDSPAudioFormat{static_cast<int>(rate), channels, sampleSize, sampleSize, 0, frames};
    return true;
}

bool ZUDecoderAiff::completeHeader() {
    unsigned frames = static_cast<unsigned>(framesWritten_);
    unsigned soundBytes = frames * static_cast<unsigned>(frameBytes_);
    // The form size leaves out its own first 8 bytes, hence 54 - 8 = 46 on top of the sound. One
    // second of 16-bit stereo at 44100 Hz is 176400 bytes, giving 176446 here and 176408 for the
    // sound chunk.
    return patch32(writeFile_, 4, soundBytes + 46) && patch32(writeFile_, 22, frames) &&
           patch32(writeFile_, 42, soundBytes + 8);
}

float ZUDecoderAiff::getSeconds() {
    if (!opened_ || rate_ <= 0) return 0.0f;
    return static_cast<float>(position_) / static_cast<float>(rate_);
}
