/*
 * Records and reads WAV files and compares their raw bytes with what the header has to say. le and
 * le32 turn numbers into little-endian bytes and back, and riffStart with writeFile puts crafted
 * headers on disk for the reader. The round trip looks at the written file itself before a second
 * decoder reads it, so a mistake shared by writer and reader would still show. The size limit is
 * reached by moving the writer's counters instead of writing gigabytes.
 */
#include "AudioTool.h"
#include "TempDir.h"
#include "media/codecs/ZUDecoderWav.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
using dravik::test::readFileBytes;
using dravik::test::TempDir;

// Needs four bytes from at onwards. It goes from the highest address down: the bytes 10 B1 02 00
// give 0x0002B110, which is 176400. The cast keeps bytes from 0x80 up from being sign-extended
// into the result.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Gives the lowest size bytes of v, lowest first, and drops the rest: le(16, 2) is 10 00.
std::string le(uint32_t v, int size) {
    std::string out;
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A canonical header's first 36 bytes with the given fmt chunk size and format tag.
std::string riffStart(uint32_t fmtSize = 16, uint16_t tag = 1, uint16_t channels = 2) {
    // The RIFF size stays 0 even in the cases that must be accepted, so the reader may not depend
    // on it. Byte rate and block size stay those of 16-bit stereo, so the case without channels
    // differs from a good header in that one field.
    return "RIFF" + le(0, 4) + "WAVEfmt " + le(fmtSize, 4) + le(tag, 2) + le(channels, 2) + le(44100, 4) +
           le(44100 * 4, 4) + le(4, 2) + le(16, 2);
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// reader opens it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// i * 7 alone would repeat every 256 bytes; adding i / 256 moves each such block on by one, so
// byte 0 is 0 and byte 256 is 1, and data displaced by a block shows as a difference.
std::vector<char> pattern(size_t bytes) {
    std::vector<char> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return data;
}

TEST(ZUDecoderWav, OneSecondIsWrittenAndReadBackByteExactly) {
    TempDir dir;
    // Tag 1 is integer PCM and tag 3 is IEEE float, so the writer has to derive the tag from the
    // bit depth.
    struct Case {
        int bits;
        uint32_t tag;
    } cases[] = {{16, 1}, {32, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::string path = dir.file("one" + std::to_string(c.bits) + ".WAV");
        int frameBytes = 2 * c.bits / 8;
        std::vector<char> samples = pattern(44100u * frameBytes);

        ZUDecoderWav writer(100);
        ZUCodecBase::OpenStruct os;
        os.path = path.c_str();
        os.forWriting = true;
        os.format = TDSPAudioFormat{44100, 2, c.bits, c.bits, 0, 0};
        ASSERT_TRUE(writer.open(&os));
        EXPECT_EQ(writer.putSamples(samples.data(), 30000), 30000);
        // The second block must append to the first: 30000 + 14100 frames make exactly one second.
        EXPECT_EQ(writer.putSamples(samples.data() + 30000 * frameBytes, 14100), 14100);
        EXPECT_FLOAT_EQ(writer.getSeconds(), 1.0f);
        writer.close();

        std::string file = readFileBytes(path);
        uint32_t dataBytes = 44100u * frameBytes;
        ASSERT_EQ(file.size(), 44 + dataBytes);
        // The RIFF size leaves out its own 8 bytes: of the 44 header bytes 36 count, so 176400
        // bytes of data give 176436.
        EXPECT_EQ(le32(file, 4), dataBytes + 36);
        EXPECT_EQ(le32(file, 40), dataBytes);
        // The four bytes at 20 hold the format tag and, above it, the channel count, which the
        // mask removes.
        EXPECT_EQ(le32(file, 20) & 0xFFFF, c.tag);
        EXPECT_EQ(0, std::memcmp(file.data() + 44, samples.data(), samples.size()));
        if (c.bits == 16) {
            EXPECT_EQ(file.size(), 176444u);
            EXPECT_EQ(le32(file, 4), 176436u);
            EXPECT_EQ(le32(file, 40), 176400u);
        }

        ZUDecoderWav reader(0);
        ZUCodecBase::OpenStruct in;
        in.path = path.c_str();
        ASSERT_TRUE(reader.open(&in));
        EXPECT_EQ(in.format.sampleRate, 44100);
        EXPECT_EQ(in.format.channels, 2);
        EXPECT_EQ(in.format.bitDepth, c.bits);
        EXPECT_EQ(in.format.bitDepth2, c.bits);
        EXPECT_EQ(in.format.length, 44100);
        EXPECT_FLOAT_EQ(reader.getSeconds(), 1.0f);
        std::vector<char> back(samples.size() + 64);
        // Asks for 100 frames more than there are. back has just 64 spare bytes, so the reader
        // must not fill up the missing part.
        EXPECT_EQ(reader.getSamples(back.data(), 44200, 0), 44100);
        EXPECT_EQ(0, std::memcmp(back.data(), samples.data(), samples.size()));
        // A start frame seeks; -1 continues.
        EXPECT_EQ(reader.getSamples(back.data(), 100, 1000), 100);
        EXPECT_EQ(reader.getSamples(back.data() + 100 * frameBytes, 100, -1), 100);
        EXPECT_EQ(0, std::memcmp(back.data(), samples.data() + 1000 * frameBytes, 200u * frameBytes));
        EXPECT_EQ(reader.putSamples(back.data(), 10), 0);  // a reader does not write
        reader.close();
        EXPECT_EQ(reader.getSeconds(), 0.0f);
    }
}

TEST(ZUDecoderWav, HeadersAreCheckedAndChunksWalkedToTheData) {
    TempDir dir;
    // Two frames of four bytes, none of them zero, since a zero byte would end the literal early.
    std::string samples = "\x01\x02\x03\x04\x05\x06\x07\x08";
    // Chunks start at even offsets, so the 3-byte LIST is followed by a pad byte that its size
    // does not count; a reader that skipped 3 bytes would look for the next chunk one byte early.
    // Of the fmt sizes tried, 16 alone is accepted.
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"odd-sized chunk with its pad byte before the data",
         riffStart() + "LIST" + le(3, 4) + "abc" + std::string(1, '\0') + "data" + le(8, 4) + samples, true},
        {"even-sized chunk before the data", riffStart() + "fact" + le(4, 4) + le(2, 4) + "data" + le(8, 4) + samples,
         true},
        {"ends before any data chunk", riffStart() + "LIST" + le(4, 4) + "abcd", false},
        {"chunk size past the end", riffStart() + "LIST" + le(0x7FFFFFF0, 4) + "abcd", false},
        {"fmt chunk of 18 bytes", riffStart(18) + le(0, 2) + "data" + le(8, 4) + samples, false},
        {"fmt chunk of 40 bytes", riffStart(40) + std::string(24, '\0') + "data" + le(8, 4) + samples, false},
        {"compressed format tag", riffStart(16, 2) + "data" + le(8, 4) + samples, false},
        {"no channels", riffStart(16, 1, 0) + "data" + le(8, 4) + samples, false},
        {"not RIFF", "RIFX" + riffStart().substr(4) + "data" + le(8, 4) + samples, false},
        {"truncated header", riffStart().substr(0, 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("crafted.wav");
        writeFile(path, c.bytes);
        ZUDecoderWav reader(0);
        ZUCodecBase::OpenStruct os;
        os.path = path.c_str();
        ASSERT_EQ(reader.open(&os), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(os.format.length, 2);
        char back[8] = {};
        EXPECT_EQ(reader.getSamples(back, 2, -1), 2);
        EXPECT_EQ(std::string(back, 8), samples);
    }
}

TEST(ZUDecoderWav, RefusesOtherExtensionsAndASecondOpen) {
    TempDir dir;
    ZUDecoderWav writer(100);
    ZUCodecBase::OpenStruct os;
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, 2, 16, 16, 0, 0};
    os.path = dir.file("take.aiff").c_str();
    EXPECT_FALSE(writer.open(&os));
    os.path = dir.file("missing-folder/take.wav").c_str();
    EXPECT_FALSE(writer.open(&os));
    os.path = dir.file("take.wav").c_str();
    ASSERT_TRUE(writer.open(&os));
    // Refused because the first open still holds the file, which the writer must keep until its
    // close.
    EXPECT_FALSE(writer.open(&os));
    char buffer[16] = {};
    EXPECT_EQ(writer.getSamples(buffer, 4, -1), 0);  // a writer does not read
    writer.close();
}

// A recording as long as the header's 32-bit sizes can count (six and a half hours of stereo):
// its file is not written past them, so the sizes stay true, and the writer says why.
class WavAtItsLargest : public ZUDecoderWav {
public:
    WavAtItsLargest() : ZUDecoderWav(100) {}
    // The frames written so far, as if the file held them: writing them would take minutes.
    void skipTo(int frames) { framesWritten_ = position_ = frames; }
};

TEST(ZUDecoderWav, ALongRecordingEndsWhereItsHeaderCanCountAndSaysWhy) {
    TempDir dir;
    // 4294967295 - 36 leaves 4294967259 bytes: divided by 4 that is 1073741814 whole stereo
    // frames, by 2 it is 2147483629 mono frames, which still fits an int.
    struct Case {
        int channels;
        uint32_t largestFrames;  // (2^32 - 1 - 36) bytes of whole frames
    } cases[] = {{2, 1073741814u}, {1, 2147483629u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string path = dir.file("long" + std::to_string(c.channels) + ".wav");
        WavAtItsLargest writer;
        ZUCodecBase::OpenStruct os;
        os.path = path.c_str();
        os.forWriting = true;
        os.format = TDSPAudioFormat{44100, c.channels, 16, 16, 0, 0};
        ASSERT_TRUE(writer.open(&os));
        // Ten frames below the limit, so the next block of 100 is cut to 10 and the one after it
        // to nothing.
        writer.skipTo(static_cast<int>(c.largestFrames) - 10);
        std::vector<char> samples = pattern(100u * 2 * c.channels);
        EXPECT_EQ(writer.putSamples(samples.data(), 100), 10);
        EXPECT_EQ(writer.getWriteError(), EFBIG);
        EXPECT_EQ(writer.putSamples(samples.data(), 100), 0);
        writer.close();

        const std::string file = readFileBytes(path);
        // Stereo gives 4294967256 bytes, and 36 more make 4294967292, just below 2^32, so neither
        // size wraps.
        const uint32_t dataBytes = c.largestFrames * 2 * c.channels;
        EXPECT_EQ(le32(file, 40), dataBytes);
        EXPECT_EQ(le32(file, 4), dataBytes + 36);
        EXPECT_EQ(file.size(), 44u + 20 * c.channels);  // what was written, right after the header
    }
}

}  // namespace
