/*
 * Encodes generated sines to MP3 and judges the files by decoding them again with ffmpeg and
 * measuring length, pitch and level. encode takes a recording through open, blocks of a tenth of a
 * second and close, and the close matters because sound still held in the encoder is written
 * there. The other tests make those last writes fail, or take the LAME library away, and check
 * that the encoder reports it and refuses or recovers.
 */
#include "AudioTool.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "ToneCheck.h"
#include "base/common/ZUFileSystem.h"
#include "media/codecs/ZUEncoderLame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace {
using dravik::test::TempDir;

// The channels carry the same samples, with a peak of 16000 out of 32768.
std::vector<short> sine16(double frequency, int frames, int channels) {
    std::vector<short> out(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<short>(16000 * std::sin(2 * M_PI * frequency * i / 44100.0));
    return out;
}

// False means a refused open or a block not taken whole. A write that fails during close does not
// show in the result, so the caller has to ask getWriteError.
bool encode(ZUEncoderLame& encoder, const std::string& path, const std::vector<short>& pcm, int channels) {
    ZUCodecBase::OpenStruct os;
    os.path = path.c_str();
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, channels, 16, 16, 0, 0};
    if (!encoder.open(&os)) return false;
    int frames = static_cast<int>(pcm.size()) / channels;
    for (int done = 0; done < frames; done += 4410) {
        int n = std::min(4410, frames - done);
        if (encoder.putSamples(reinterpret_cast<const char*>(pcm.data() + done * channels), n) != n) return false;
    }
    encoder.close();
    return true;
}

TEST(ZUEncoderLame, EncodesEverySampleIntoADecodableFile) {
    TempDir dir;
    // The tag in the first frame reads Info for a constant bitrate and Xing for a variable one,
    // which shows that setIsVBR took effect.
    struct Case {
        const char* name;
        int channels;
        int vbr;
        int kbps;
        const char* infoTag;
    } cases[] = {{"stereo 320k", 2, 0, 320, "Info"}, {"mono variable", 1, 1, 128, "Xing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUEncoderLame encoder(101);
        ASSERT_TRUE(encoder.isOk());
        EXPECT_STREQ(encoder.getCodecName(), "lamenc");
        encoder.setBitrate(c.kbps);
        encoder.setIsVBR(c.vbr);
        std::string path = dir.file("take.mp3");
        // Two and a half seconds: two whole blocks and a half block left for the close.
        ASSERT_TRUE(encode(encoder, path, sine16(440.0, 110250, c.channels), c.channels));

        std::string file = dravik::test::readFileBytes(path);
        EXPECT_NE(file.substr(0, 1000).find(c.infoTag), std::string::npos) << "no info tag in the first frame";
        std::vector<float> decoded = dravik::test::decodeWithFfmpeg(path, c.channels, dir.path());
        double seconds = double(decoded.size()) / c.channels / 44100.0;
        // 0.03 s is 1323 frames, a little more than one MP3 frame of 1152, which leaves room for
        // padding.
        EXPECT_NEAR(seconds, 2.5, 0.03);
        auto tone = dravik::test::measureTone(decoded, c.channels, 44100);
        EXPECT_NEAR(tone.frequency, 440.0, 3.0);
        // The RMS of a sine is its peak divided by the square root of 2: 0.488 / 1.414 is about
        // 0.345.
        EXPECT_NEAR(tone.rms, 16000.0 / 32768.0 / std::sqrt(2.0), 0.03);
    }
}

TEST(ZUEncoderLame, AWriteErrorAtTheEndStillClosesTheEncoder) {
    TempDir dir;
    dravik::test::LogCapture log;
    ZUEncoderLame encoder(101);
    ASSERT_TRUE(encoder.isOk());
    // A device is no file to record to: refused before anything is written.
    EXPECT_FALSE(encode(encoder, "/dev/full", sine16(440.0, 22050, 2), 2));
    EXPECT_EQ(encoder.getWriteError(), kNotARegularFile);
    // Half a second stays in the encoder until the close, whose writes fail past the process's
    // file size limit as on a full disk.
    {
        // By default SIGXFSZ ends the process; while it is ignored, a write past the limit fails
        // with EFBIG instead.
        const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // Lowering the soft limit alone lets the process raise it again afterwards.
        limit.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool encoded = encode(encoder, dir.file("full.mp3"), sine16(440.0, 22050, 2), 2);
        // The limit and the handler belong to the whole process, so they are put back before an
        // assertion can leave the test.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(encoded);
    }
    // (The log's own file takes nothing under that limit either.)
    EXPECT_EQ(encoder.getWriteError(), EFBIG);
    EXPECT_EQ(encoder.getSeconds(), 0.0f);

    // The same encoder object records again, so the failed close must have left nothing half open.
    std::string path = dir.file("next.mp3");
    ASSERT_TRUE(encode(encoder, path, sine16(440.0, 44100, 2), 2)) << "the next recording must start\n" << log.text();
    std::vector<float> decoded = dravik::test::decodeWithFfmpeg(path, 2, dir.path());
    EXPECT_NEAR(double(decoded.size()) / 2 / 44100.0, 1.0, 0.03);
}

TEST(ZUEncoderLame, WithoutTheLibraryMp3IsUnavailable) {
    dravik::test::LogCapture log;
    ZUEncoderLame::setLibraryFiles({"/nonexistent/libmp3lame.so.0"});
    ZUEncoderLame encoder(101);
    // The list is static and shared by later encoders, so it is restored before any check can
    // fail.
    ZUEncoderLame::setLibraryFiles(ZULameLibrary::defaultCandidates());
    EXPECT_FALSE(encoder.isOk());
    ZUCodecBase::OpenStruct os;
    os.path = "/tmp/never.mp3";
    os.forWriting = true;
    os.format = TDSPAudioFormat{44100, 2, 16, 16, 0, 0};
    EXPECT_FALSE(encoder.open(&os));
    EXPECT_TRUE(log.contains("lame: can not load library"));
    EXPECT_TRUE(log.contains("lame: library not opened/found"));
    char pcm[16] = {};
    EXPECT_EQ(encoder.putSamples(pcm, 4), 0);
}

}  // namespace
