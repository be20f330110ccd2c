/*
 * These tests drive ZUDecoderAiff as a writer and as a reader, on real files in a temporary
 * directory. Small helpers build AIFF chunks as big-endian byte strings: comm and ssnd make the
 * inner chunks and form wraps them, so a test can craft a header with one odd property. Other
 * tests let the decoder write a file, close it, and then check the bytes at fixed offsets. The
 * last one moves the writer's frame counters ahead to reach the 32-bit size limit without writing
 * gigabytes.
 */
#include "AudioTool.h"
#include "TempDir.h"
#include "media/codecs/ZUDecoderAiff.h"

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

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended over the higher
// bits. The index is unchecked, so at + 4 must lie within the string.
uint32_t be32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Emits the low size bytes of v, most significant first: be(18, 4) gives 00 00 00 12. Higher bits
// are dropped.
std::string be(uint32_t v, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// 80-bit extended floats of the rates used here.
std::string rate80(int rate) {
    // The explicit length of 10 keeps the zero bytes, at which a plain literal would end. For
    // 44100 the exponent 0x400E less the bias 16383 is 15, and the mantissa starts with 0xAC44,
    // which is 44100 with its top bit worth 2^15.
    switch (rate) {
        case 44100:
            return std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
        case 8000:
            return std::string("\x40\x0B\xFA\0\0\0\0\0\0\0", 10);
        default:
            return std::string(10, '\0');
    }
}

// The size 18 is 2 + 4 + 2 + 10 bytes, so rate must be exactly ten bytes long.
std::string comm(uint16_t channels, uint32_t frames, uint16_t bits, const std::string& rate) {
    return "COMM" + be(18, 4) + be(channels, 2) + be(frames, 4) + be(bits, 2) + rate;
}
std::string comm(uint16_t channels, uint32_t frames, uint16_t bits, int rate) {
    return comm(channels, frames, bits, rate80(rate));
}

// The chunk size counts the two zero four-byte fields as well as the samples, hence the 8. No pad
// byte is added, so samples should have an even length.
std::string ssnd(const std::string& samples) {
    return "SSND" + be(samples.size() + 8, 4) + be(0, 4) + be(0, 4) + samples;
}

// The outer size counts the "AIFF" type and the chunks, but not the eight bytes of "FORM" and the
// size itself.
std::string form(const std::string& chunks) {
    return "FORM" + be(chunks.size() + 4, 4) + "AIFF" + chunks;
}

TEST(ZUDecoderAiff, OneSecondIsWrittenAndReadBackByteExactly) {
    TempDir dir;
    std::string path = dir.file("one.AIFF");
    // 44100 frames of two 16-bit channels, four bytes each. The i / 512 term shifts the pattern
    // every 512 bytes, so neighbouring blocks differ and a misplaced read shows up.
    std::vector<char> samples(176400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>((i * 13 + i / 512) & 0xFF);

    ZUDecoderAiff writer(100);
    ZUCodecBase::OpenStruct os;
    os.path = path.c_str();
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, 2, 16, 16, 0, 0};
    ASSERT_TRUE(writer.open(&os));
    EXPECT_EQ(writer.putSamples(samples.data(), 44100), 44100);
    EXPECT_FLOAT_EQ(writer.getSeconds(), 1.0f);
    writer.close();

    std::string file = readFileBytes(path);
    // 54 is 12 bytes of FORM header, 26 of COMM and 16 in front of the samples. The FORM size
    // leaves out its first 8 bytes: 176400 + 46 = 176446.
    ASSERT_EQ(file.size(), 54u + 176400u);
    EXPECT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(be32(file, 4), 176446u);
    EXPECT_EQ(file.substr(8, 8), "AIFFCOMM");
    EXPECT_EQ(be32(file, 16), 18u);
    EXPECT_EQ(be32(file, 22), 44100u);
    EXPECT_EQ(file.substr(28, 10), rate80(44100));
    EXPECT_EQ(file.substr(38, 4), "SSND");
    EXPECT_EQ(be32(file, 42), 176408u);
    EXPECT_EQ(0, std::memcmp(file.data() + 54, samples.data(), samples.size()));

    ZUDecoderAiff reader(0);
    ZUCodecBase::OpenStruct in;
    in.path = path.c_str();
    ASSERT_TRUE(reader.open(&in));
    EXPECT_TRUE(reader.getNeedEndianConversion());
    EXPECT_EQ(in.format.sampleRate, 44100);
    EXPECT_EQ(in.format.channels, 2);
    EXPECT_EQ(in.format.bitDepth2, 16);
    EXPECT_EQ(in.format.length, 44100);
    std::vector<char> back(samples.size());
    EXPECT_EQ(reader.getSamples(back.data(), 44100, 0), 44100);
    EXPECT_EQ(back, samples);
    // An explicit position counts frames, not bytes: frame 44000 starts at byte 176000, and ten
    // frames are 40 bytes.
    EXPECT_EQ(reader.getSamples(back.data(), 10, 44000), 10);
    EXPECT_EQ(0, std::memcmp(back.data(), samples.data() + 44000 * 4, 40));
}

TEST(ZUDecoderAiff, HeadersAreCheckedBeforeAnyLengthIsComputed) {
    TempDir dir;
    std::string samples = "\x01\x02\x03\x04\x05\x06\x07\x08";
    // The 8-bit case has four frames instead of two, so its sizes still match the eight sample
    // bytes and only the bit depth can be the reason to refuse it.
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"plain", form(comm(2, 2, 16, 44100) + ssnd(samples)), true},
        {"odd-sized chunk with its pad byte first",
         form("NAME" + be(3, 4) + "abc" + std::string(1, '\0') + comm(2, 2, 16, 44100) + ssnd(samples)), true},
        {"8000 Hz", form(comm(2, 2, 16, 8000) + ssnd(samples)), false},
        {"8-bit samples", form(comm(2, 4, 8, 44100) + ssnd(samples)), false},
        {"AIFF-C sized common chunk", form("COMM" + be(38, 4) + std::string(38, '\0') + ssnd(samples)), false},
        {"sound before the common chunk", form(ssnd(samples) + comm(2, 2, 16, 44100)), false},
        {"no sound chunk", form(comm(2, 2, 16, 44100)), false},
        {"no channels", form(comm(0, 2, 16, 44100) + ssnd(samples)), false},
        // Rates no integer holds: exponent all ones (infinity), 2^40 and -2^40.
        {"infinite rate", form(comm(2, 2, 16, std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10)) + ssnd(samples)), false},
        {"huge rate", form(comm(2, 2, 16, std::string("\x40\x27\x80\0\0\0\0\0\0\0", 10)) + ssnd(samples)), false},
        {"huge negative rate", form(comm(2, 2, 16, std::string("\xC0\x27\x80\0\0\0\0\0\0\0", 10)) + ssnd(samples)),
         false},
        {"not AIFF", "FORM" + be(4, 4) + "AIFC" + comm(2, 2, 16, 44100) + ssnd(samples), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("crafted.aif");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it. Each case overwrites the previous one.
        std::ofstream(path, std::ios::binary) << c.bytes;
        ZUDecoderAiff reader(0);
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

TEST(ZUDecoderAiff, ChoosesItsFilesByExtension) {
    TempDir dir;
    ZUDecoderAiff writer(100);
    ZUCodecBase::OpenStruct os;
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, 2, 16, 16, 0, 0};
    for (const char* name : {"take.wav", "take.aiffx"}) {
        os.path = dir.file(name).c_str();
        EXPECT_FALSE(writer.open(&os)) << name;
    }
    for (const char* name : {"take.aif", "take.AIF", "take.Aiff"}) {
        os.path = dir.file(name).c_str();
        ASSERT_TRUE(writer.open(&os)) << name;
        // An open writer refuses a second open; after close the same object can be used for the
        // next name.
        EXPECT_FALSE(writer.open(&os));
        writer.close();
    }
}

// A recording as long as the header's 32-bit sizes can count: its file is not written past them.
class AiffAtItsLargest : public ZUDecoderAiff {
public:
    AiffAtItsLargest() : ZUDecoderAiff(100) {}
    // The frames written so far, as if the file held them: writing them would take minutes.
    void skipTo(int frames) { framesWritten_ = position_ = frames; }
};

TEST(ZUDecoderAiff, ALongRecordingEndsWhereItsHeaderCanCountAndSaysWhy) {
    TempDir dir;
    const std::string path = dir.file("long.aif");
    AiffAtItsLargest writer;
    ZUCodecBase::OpenStruct os;
    os.path = path.c_str();
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, 2, 16, 16, 0, 0};
    ASSERT_TRUE(writer.open(&os));
    const uint32_t largestFrames = 1073741812u;  // (2^32 - 1 - 46) bytes of whole frames
    // Leaves room for ten frames: 4294967249 / 4 rounds down to 1073741812 whole frames. The next
    // call offers 100, so it is cut short and the one after it writes nothing.
    writer.skipTo(static_cast<int>(largestFrames) - 10);
    std::vector<char> samples(400, 1);
    EXPECT_EQ(writer.putSamples(samples.data(), 100), 10);
    EXPECT_EQ(writer.getWriteError(), EFBIG);
    EXPECT_EQ(writer.putSamples(samples.data(), 100), 0);
    writer.close();

    const std::string file = readFileBytes(path);
    const uint32_t soundBytes = largestFrames * 4;
    EXPECT_EQ(be32(file, 4), soundBytes + 46);
    EXPECT_EQ(be32(file, 22), largestFrames);
    EXPECT_EQ(be32(file, 42), soundBytes + 8);
    // The header counts the skipped frames, but only the ten really written, 40 bytes, are in the
    // file.
    EXPECT_EQ(file.size(), 54u + 40);
}

}  // namespace
