/*
 * Decodes files made with ffmpeg and checks the layout, length, seeking, stream input and handling
 * of damage, partly on ZUFFMpegAudio itself and partly through ZUDecoderFFMpeg or ZUMasterCodec.
 * The files listed in formats() are made once for the suite; tests read them and pick some by
 * index. Expected sound comes from a linear decode by a second decoder, or from tones of known
 * pitch whose power is measured. Broken, joined and noisy files are made inside the tests that
 * need them.
 */
#include "AudioFixtures.h"
#include "FakeCodecs.h"
#include "LogCapture.h"
#include "NoisyM4a.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "media/codecs/ZUDecoderFFMpeg.h"
#include "media/codecs/ZUFFMpegAudio.h"
#include "media/codecs/ZUMasterCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::makeAudio;
using dravik::test::TempDir;

// One entry both tells makeAudio what to produce and holds what the tests expect after opening it.
// A tolerance of 0 demands identical samples.
struct Format {
    const char* label;
    const char* file;
    int rate;
    int channels;
    std::vector<std::string> codec;
    // Largest difference after a seek, in 16-bit steps. The AAC decoder's noise
    // substitution draws from a random state that a seek resets; a sample of misalignment
    // shows as differences in the thousands.
    int tolerance;
};

// Tests refer to entries by position: 0 is the MP3, 2 the M4A, 3 and 4 the FLACs, 7 the 44100 Hz
// stereo WAV. A new format therefore belongs at the end.
const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"mp3 44100 stereo", "a.mp3", 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"}, 0},
        {"mp3 48000 mono", "b.mp3", 48000, 1, {"-c:a", "libmp3lame", "-b:a", "128k"}, 0},
        {"aac in mp4 48000 stereo", "c.m4a", 48000, 2, {"-c:a", "aac", "-b:a", "192k"}, 300},
        {"flac 44100 mono 16 bit", "d.flac", 44100, 1, {"-c:a", "flac", "-sample_fmt", "s16"}, 0},
        {"flac 48000 stereo 24 bit", "e.flac", 48000, 2, {"-c:a", "flac", "-sample_fmt", "s32"}, 0},
        {"ogg vorbis 44100 stereo", "f.ogg", 44100, 2, {"-c:a", "libvorbis", "-q:a", "5"}, 0},
        {"opus 48000 stereo", "g.ogg", 48000, 2, {"-c:a", "libopus", "-b:a", "128k"}, 0},
        {"wav 44100 stereo 16 bit", "h.wav", 44100, 2, {"-c:a", "pcm_s16le"}, 0},
        {"wav 48000 mono 24 bit", "i.wav", 48000, 1, {"-c:a", "pcm_s24le"}, 0},
        {"aiff 44100 stereo 16 bit", "j.aiff", 44100, 2, {"-c:a", "pcm_s16be"}, 0},
        {"aiff 48000 stereo 24 bit", "k.aif", 48000, 2, {"-c:a", "pcm_s24be"}, 0},
    };
    return all;
}

class FFmpegAudio : public ::testing::Test {
protected:
    // Runs once, before the first fixture object exists, which is why dir_ is a static pointer
    // that TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (const Format& f : formats())
            ASSERT_TRUE(makeAudio(dir_->file(f.file), f.rate, f.channels, 4.0, f.codec)) << f.label;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const Format& f) { return dir_->file(f.file); }

    // Reads from the current position to the end, so callers pass a freshly opened decoder.
    // channels must be the opened layout, because it sizes the block that 4096 frames are written
    // into. A short block marks the end; a length that is a multiple of 4096 ends with a read of 0
    // frames.
    static std::vector<short> decodeAll(ZUFFMpegAudio& audio, int channels) {
        std::vector<short> all, block(4096 * channels);
        for (;;) {
            int got = audio.getSamples(reinterpret_cast<char*>(block.data()), 4096, -1);
            all.insert(all.end(), block.begin(), block.begin() + got * channels);
            if (got < 4096) return all;
        }
    }

    static TempDir* dir_;
};
TempDir* FFmpegAudio::dir_ = nullptr;

TEST_F(FFmpegAudio, OpensEveryFormatAtItsOwnRateAndChannels) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.label);
        ZUFFMpegAudio audio;
        TDSPAudioFormat format;
        ASSERT_TRUE(audio.openAudioStream(ZUString(path(f).c_str()), nullptr, &format));
        EXPECT_EQ(format.sampleRate, f.rate);
        EXPECT_EQ(format.channels, f.channels);
        // The output is 16 bits for the 24-bit files too; the depth of the source does not reach
        // the caller.
        EXPECT_EQ(format.bitDepth, 16);
        EXPECT_EQ(format.bitDepth2, 16);
        EXPECT_NEAR(format.length, 4 * f.rate, f.rate / 10);
        EXPECT_NEAR(audio.getSeconds(), 4.0, 0.1);
        EXPECT_EQ(audio.getSampleRate(), f.rate);
        std::vector<short> all = decodeAll(audio, f.channels);
        EXPECT_NEAR(static_cast<double>(all.size()) / f.channels, 4.0 * f.rate, f.rate / 20.0);
        audio.closeAudioStream();
        EXPECT_FALSE(audio.isOpened());
        // A closed decoder reports 44100 again, also after a file at 48000.
        EXPECT_EQ(audio.getSampleRate(), 44100);
    }
}

TEST_F(FFmpegAudio, SeekingIsSampleExactAgainstALinearDecode) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.label);
        // Two decoders on one file: linear runs through once and supplies the reference, while
        // seeking jumps about.
        ZUFFMpegAudio linear, seeking;
        ASSERT_TRUE(linear.openAudioStream(ZUString(path(f).c_str()), nullptr, nullptr));
        ASSERT_TRUE(seeking.openAudioStream(ZUString(path(f).c_str()), nullptr, nullptr));
        const std::vector<short> ref = decodeAll(linear, f.channels);
        const int total = static_cast<int>(ref.size()) / f.channels;
        const int block = 2048;
        std::vector<short> got(block * f.channels);
        // The targets jump forwards and backwards, to the very start and close to the end. total -
        // 3000 still leaves room for the block of 2048 and the 300 frames read after it.
        for (int target : {5000, 1000, 0, 77777, total - 3000, 44101, 130000, 9000}) {
            SCOPED_TRACE(target);
            int n = seeking.getSamples(reinterpret_cast<char*>(got.data()), block, target);
            ASSERT_EQ(n, std::min(block, total - target));
            // Compares the start of got with the reference from frame from on, over all channels.
            // It captures got by reference, so the same lambda serves the continuing read below.
            auto worstAt = [&](int from, int frames) {
                int worst = 0;
                for (int i = 0; i < frames * f.channels; i++)
                    worst = std::max(worst, std::abs(got[i] - ref[static_cast<size_t>(from) * f.channels + i]));
                return worst;
            };
            EXPECT_LE(worstAt(target, n), f.tolerance);
            // Continuing reads follow on without a gap.
            n = seeking.getSamples(reinterpret_cast<char*>(got.data()), 300, -1);
            EXPECT_LE(worstAt(target + block, n), f.tolerance);
        }
    }
}

// Goertzel power of one frequency over a window of one channel.
double tonePower(const std::vector<short>& v, int channels, int channel, int from, int count, double freq, int rate) {
    // w is the phase step per frame, for 440 Hz at 44100 about 0.0627, and coeff about 1.996. The
    // result grows with the squares of amplitude and window length, so it is meaningful only as a
    // ratio between equal windows. from + count must lie within v.
    double w = 2 * M_PI * freq / rate, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (int i = 0; i < count; i++) {
        double s0 = v[static_cast<size_t>(from + i) * channels + channel] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

TEST_F(FFmpegAudio, EveryFormatPlaysThroughTheMasterDecoderAtFortyFourKilohertzStereo) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.label);
        ZUMasterCodec master(0);
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(path(f).c_str());
        os.format = dravik::test::makeFormat(44100, 2, 16, 0);
        ASSERT_TRUE(master.openFileOrStream(&os, 88200));
        EXPECT_STREQ(master.openCodec()->getCodecName(), "ffmpeg-audio");
        // The length is counted in frames of the output rate: 4 s at 48000 Hz are 192000 frames in
        // the file but 176400 here.
        EXPECT_NEAR(os.format.length, 4 * 44100, 44100 / 10);
        std::vector<short> all, block(88200 * 2);
        // Each read names its start frame, and blocks of 88200 follow one another without a gap.
        // The first short read ends the loop, with 0 frames if the length is a multiple of the
        // block.
        for (int start = 0;; start += 88200) {
            int got = master.getSamplesShort(block.data(), 88200, start);
            all.insert(all.end(), block.begin(), block.begin() + got * 2);
            if (got < 88200) break;
        }
        EXPECT_NEAR(static_cast<double>(all.size()) / 2, os.format.length, 44100 / 20.0);
        // Channel 0 carries 440 Hz; channel 1 550 Hz, or a copy of channel 0 from a mono file.
        const int from = 44100, count = 4410;
        // In 4410 frames, a tenth of a second, 440 Hz makes 44 whole cycles and 550 Hz makes 55,
        // so neither tone leaks into the measurement of the other.
        EXPECT_GT(tonePower(all, 2, 0, from, count, 440, 44100), 100 * tonePower(all, 2, 0, from, count, 550, 44100));
        if (f.channels == 1) {
            for (int i = from; i < from + count; i++)
                ASSERT_EQ(all[2 * i], all[2 * i + 1]);
        } else {
            EXPECT_GT(tonePower(all, 2, 1, from, count, 550, 44100),
                      100 * tonePower(all, 2, 1, from, count, 440, 44100));
        }
    }
}

// MP3 files joined byte for byte, the second part with another channel count or rate: the
// decoder changes layout mid-stream, and the output must keep the layout it opened with.
struct JoinedPart {
    int rate;
    std::vector<int> tones;  // one sine per channel
};

// aevalsrc takes one expression per channel, separated by bars: tones 660 and 990 become
// 0.5*sin(2*PI*660*t)|0.5*sin(2*PI*990*t), a stereo second.
bool makeMp3Part(const std::string& file, const JoinedPart& part) {
    std::string exprs;
    for (int tone : part.tones)
        exprs += (exprs.empty() ? "" : "|") + std::string("0.5*sin(2*PI*") + std::to_string(tone) + "*t)";
    std::string source = "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(part.rate) + ":d=1";
    // No tags and no Xing frame: the joined file is one plain run of MP3 frames.
    return dravik::test::runProgram({"ffmpeg", "-nostdin",    "-loglevel", "error",          "-y",         "-f",
                                     "lavfi",  "-i",          source,      "-c:a",           "libmp3lame", "-b:a",
                                     "128k",   "-write_xing", "0",         "-id3v2_version", "0",          "-f",
                                     "mp3",    file});
}

// The tone of 440, 660 or 990 Hz that stands 100 times above the others, else 0.
int dominantTone(const std::vector<short>& v, int channels, int channel, int from, int count, int rate) {
    // Sorted with the strongest first. A factor of 100 in power is 10 in amplitude, and a result
    // of 0 equals none of the expected tones, so an unclear mixture fails the comparison.
    std::vector<std::pair<double, int>> powers;
    for (int tone : {440, 660, 990})
        powers.emplace_back(tonePower(v, channels, channel, from, count, tone, rate), tone);
    std::sort(powers.rbegin(), powers.rend());
    return powers[0].first > 100 * powers[1].first ? powers[0].second : 0;
}

TEST_F(FFmpegAudio, ChannelCountOrRateChangingMidStreamKeepsTheOpenedLayout) {
    // The container's probe decides the opened layout (it may even mix the rate of one part
    // with the channels of the other); every part must come out in that layout: a stereo
    // part heard in mono keeps its first channel, a mono part heard in stereo is copied,
    // and a part at another rate is resampled, so its tones keep their pitch.
    const std::vector<std::pair<JoinedPart, JoinedPart>> cases = {
        {{44100, {440}}, {44100, {660, 990}}},
        {{44100, {660, 990}}, {44100, {440}}},
        {{44100, {660, 990}}, {48000, {440, 990}}},
        {{48000, {990}}, {44100, {440, 660}}},
    };
    TempDir dir;
    for (const auto& [first, second] : cases) {
        ASSERT_TRUE(makeMp3Part(dir.file("a.mp3"), first));
        ASSERT_TRUE(makeMp3Part(dir.file("b.mp3"), second));
        const std::string joined = dir.file("joined.mp3");
        // The joined file is rewritten for each case, after both parts have been encoded
        // separately.
        dravik::test::writeTextFile(
            joined, dravik::test::readTextFile(dir.file("a.mp3")) + dravik::test::readTextFile(dir.file("b.mp3")));
        ZUFFMpegAudio audio;
        TDSPAudioFormat format;
        ASSERT_TRUE(audio.openAudioStream(ZUString(joined.c_str()), nullptr, &format));
        // All positions below are in the opened layout and not in that of either part.
        const int channels = format.channels, rate = format.sampleRate;
        SCOPED_TRACE(std::to_string(first.tones.size()) + " channels at " + std::to_string(first.rate) + " then " +
                     std::to_string(second.tones.size()) + " at " + std::to_string(second.rate) + ", opened " +
                     std::to_string(channels) + " at " + std::to_string(rate));
        ASSERT_TRUE(channels == 1 || channels == 2);

        // Each read fills exactly its request: a guard after it stays untouched.
        const int block = 1000, guard = 4096;
        // The guard of 4096 samples is larger than a decoded stereo MP3 frame, 2 x 1152 = 2304
        // samples, so a whole frame written past the request would be noticed.
        std::vector<short> all, buffer(static_cast<size_t>(block * channels + guard), 0x5a5a);
        for (;;) {
            int got = audio.getSamples(reinterpret_cast<char*>(buffer.data()), block, -1);
            ASSERT_TRUE(
                std::all_of(buffer.begin() + block * channels, buffer.end(), [](short s) { return s == 0x5a5a; }));
            all.insert(all.end(), buffer.begin(), buffer.begin() + got * channels);
            if (got < block) break;
        }
        // Two seconds at the opened rate, give or take the encoder's padding.
        EXPECT_NEAR(static_cast<int>(all.size()) / channels, 2 * rate, rate / 8);

        int part = 0;
        for (const JoinedPart& p : {first, second}) {
            // The middle half of each part's second, clear of the join and of the padding: at
            // 44100 Hz the windows start at 11025 and 55125 and are 22050 frames long.
            const int from = part++ * rate + rate / 4, count = rate / 2;
            EXPECT_EQ(dominantTone(all, channels, 0, from, count, rate), p.tones[0]) << "part " << part;
            if (channels == 2) {
                // For a mono part back() is the same tone as tones[0], which is the copy expected
                // in the second channel; for a stereo part it is the tone of its own second
                // channel.
                EXPECT_EQ(dominantTone(all, channels, 1, from, count, rate), p.tones.back()) << "part " << part;
            }
        }
    }
}

TEST_F(FFmpegAudio, ReadsFromAnInputStreamAsFromTheFile) {
    for (const Format& f : {formats()[0], formats()[2], formats()[4]}) {
        SCOPED_TRACE(f.label);
        ZUFFMpegAudio byPath, byStream;
        ASSERT_TRUE(byPath.openAudioStream(ZUString(path(f).c_str()), nullptr, nullptr));
        std::ifstream in(path(f), std::ios::binary);
        TDSPAudioFormat format;
        // With a stream given the path stays empty, so the sound can come from nowhere else.
        ASSERT_TRUE(byStream.openAudioStream(ZUString(), &in, &format));
        EXPECT_EQ(format.sampleRate, f.rate);
        EXPECT_EQ(format.channels, f.channels);
        EXPECT_EQ(decodeAll(byStream, f.channels), decodeAll(byPath, f.channels));
        // Seeking works through the stream too.
        std::vector<short> a(1024 * f.channels), b(1024 * f.channels);
        // Both decoders have reached the end in decodeAll, so this also checks seeking back from
        // there.
        byPath.getSamples(reinterpret_cast<char*>(a.data()), 1024, 50000);
        byStream.getSamples(reinterpret_cast<char*>(b.data()), 1024, 50000);
        EXPECT_EQ(a, b);
    }
    // Through the master decoder, which hands streams to the decoders that take them.
    std::ifstream in(path(formats()[7]), std::ios::binary);
    ZUMasterCodec master(0);
    ZUCodecBase::OpenStruct os;
    // The path is no local file; the sound has to come from os.stream.
    os.path = ZUString("pulselocker://song/7");
    os.stream = &in;
    os.format = dravik::test::makeFormat(44100, 2, 16, 0);
    ASSERT_TRUE(master.openFileOrStream(&os, 88200));
    std::vector<short> block(4096 * 2);
    EXPECT_EQ(master.getSamplesShort(block.data(), 4096, 0), 4096);

    LogCapture log;
    // An empty stream is refused without a log line, and the decoder does not count as opened.
    std::istringstream empty("");
    ZUFFMpegAudio audio;
    EXPECT_FALSE(audio.openAudioStream(ZUString(), &empty, nullptr));
    EXPECT_FALSE(audio.isOpened());
    EXPECT_EQ(log.text(), "");
}

TEST_F(FFmpegAudio, BadFilesFailClearlyAndTheDecoderStaysUsable) {
    const std::string m4a = dravik::test::readTextFile(path(formats()[2]));
    const std::string mp3 = dravik::test::readTextFile(path(formats()[0]));
    TempDir dir;
    dravik::test::writeTextFile(dir.file("cut.m4a"), m4a.substr(0, m4a.size() / 2));
    dravik::test::writeTextFile(dir.file("cut.mp3"), mp3.substr(0, mp3.size() / 3));
    dravik::test::writeTextFile(dir.file("notes.mp3"), std::string(5000, 'x') + "plain text, not audio");
    dravik::test::writeTextFile(dir.file("empty.flac"), "");

    // One master decoder goes through all the files, so a failed open must leave nothing behind
    // that blocks the next one.
    ZUMasterCodec master(0);
    ZUCodecBase::OpenStruct os;
    os.format = dravik::test::makeFormat(44100, 2, 16, 0);
    for (const char* name : {"cut.m4a", "notes.mp3", "empty.flac"}) {
        SCOPED_TRACE(name);
        // A new capture for each file, so that the message logged for an earlier one cannot
        // satisfy the check.
        LogCapture log;
        os.path = ZUString(dir.file(name).c_str());
        EXPECT_FALSE(master.openFileOrStream(&os, 88200));
        EXPECT_NE(log.text().find("no suitable codec found"), std::string::npos) << log.text();
        EXPECT_FALSE(master.isOpen());
    }
    // A cut MP3 plays what is there.
    os.path = ZUString(dir.file("cut.mp3").c_str());
    ASSERT_TRUE(master.openFileOrStream(&os, 88200));
    std::vector<short> block(88200 * 2);
    int total = 0;
    for (int start = 0;; start += 88200) {
        int got = master.getSamplesShort(block.data(), 88200, start);
        total += got;
        if (got < 88200) break;
    }
    // A third of the bytes at a constant bitrate is a third of the time: 58800 of 176400 frames,
    // so the first read of 88200 is already short.
    EXPECT_NEAR(total, 4 * 44100 / 3, 44100 / 10);
    master.close();
    // And the same master decoder opens a good file afterwards.
    os.path = ZUString(path(formats()[7]).c_str());
    // The open before this one wrote its results into os.format, so the wanted output is set
    // again.
    os.format = dravik::test::makeFormat(44100, 2, 16, 0);
    EXPECT_TRUE(master.openFileOrStream(&os, 88200));
}

// What the decoder could not decode since the open is counted in frames of the track: the noise
// over the second half of a file, nothing in a sound file, nothing left over from the file before.
TEST_F(FFmpegAudio, PacketsThatDoNotDecodeCountAsLostFrames) {
    TempDir dir;
    ASSERT_TRUE(dravik::test::makeNoisyM4a(dir.file("half.m4a"), 10, 0.5, 1.0));
    // The same master opens the noisy file first and the sound one second, so a count carried over
    // would break the exact 0 expected there.
    ZUMasterCodec master(ZUMasterCodec::kSamplerPlayerId);
    ZUCodecBase::OpenStruct os;
    std::vector<short> block(88200 * 2);
    // The noise covers 5 of the 10 seconds. The bounds of 3 and 5.5 seconds are wide because a
    // packet of noise may happen to decode.
    for (const auto& [file, least, most] :
         {std::tuple{dir.file("half.m4a"), 3 * 44100, 5 * 44100 + 22050}, std::tuple{path(formats()[2]), 0, 0}}) {
        SCOPED_TRACE(file);
        os.path = ZUString(file.c_str());
        os.format = dravik::test::makeFormat(44100, 2, 16, 0);
        ASSERT_TRUE(master.openFileOrStream(&os, 88200));
        // The samples are not looked at: reading to the end is what makes the decoder meet the
        // packets it counts as lost.
        for (int start = 0; master.getSamplesShort(block.data(), 88200, start) == 88200; start += 88200) {
        }
        EXPECT_GE(master.lostFrames(), least);
        EXPECT_LE(master.lostFrames(), most);
        master.close();
        EXPECT_EQ(master.lostFrames(), 0);
    }
}

// A damaged stretch plays as silence of its length: the sound after it stays at its place (the
// same samples as the file undamaged, read on or sought to), and the longest stretch decoded
// whole is the sound after the noise. Noise to the end plays nothing.
TEST_F(FFmpegAudio, ADamagedStretchPlaysAsSilenceAndTheSoundAfterItKeepsItsPlace) {
    TempDir dir;
    const std::string good = dir.file("good.m4a"), damaged = dir.file("damaged.m4a"), noise = dir.file("noise.m4a");
    // An empty noise range gives the undamaged counterpart, made the same way as the other two
    // files.
    ASSERT_TRUE(dravik::test::makeNoisyM4a(good, 10, 0.0, 0.0));
    ASSERT_TRUE(dravik::test::makeNoisyM4a(damaged, 10, 0.0, 0.6));
    ASSERT_TRUE(dravik::test::makeNoisyM4a(noise, 10, 0.0, 1.0));
    ZUFFMpegAudio reference, linear, seeking, nothing;
    ASSERT_TRUE(reference.openAudioStream(ZUString(good.c_str()), nullptr, nullptr));
    ASSERT_TRUE(linear.openAudioStream(ZUString(damaged.c_str()), nullptr, nullptr));
    ASSERT_TRUE(seeking.openAudioStream(ZUString(damaged.c_str()), nullptr, nullptr));
    ASSERT_TRUE(nothing.openAudioStream(ZUString(noise.c_str()), nullptr, nullptr));
    const std::vector<short> ref = decodeAll(reference, 2), got = decodeAll(linear, 2);
    const int frames = static_cast<int>(ref.size() / 2);
    // 1024 is the length of one AAC frame.
    EXPECT_NEAR(static_cast<double>(got.size() / 2), frames, 1024);
    EXPECT_GT(linear.lostFrames(), frames / 2);
    // Noise over the first 60 percent leaves 40 percent whole, which lies between a third and a
    // half: about 176400 of 441000 frames.
    EXPECT_GT(linear.longestSoundRun(), frames / 3);
    EXPECT_LT(linear.longestSoundRun(), frames / 2);
    // Stops at the end of the shorter vector, because the two decodes may differ in length by up
    // to a frame.
    const auto worstFrom = [&](const std::vector<short>& v, int from, int count) {
        int worst = 0;
        for (int i = 2 * from; i < 2 * (from + count) && i < static_cast<int>(std::min(v.size(), ref.size())); i++)
            worst = std::max(worst, std::abs(v[i] - ref[i]));
        return worst;
    };
    // 70 percent lies a tenth of the file behind the noise, and the quarter compared from there
    // ends at 95 percent, before the end.
    const int tail = frames * 7 / 10;
    EXPECT_LE(worstFrom(got, tail, frames / 4), 300);
    const auto loud = [](const std::vector<short>& v, int from, int count) {
        int peak = 0;
        for (int i = 2 * from; i < 2 * (from + count); i++)
            peak = std::max(peak, std::abs(static_cast<int>(v[i])));
        return peak;
    };
    // Shows that there is sound in the tail at all; the comparison above would also pass for two
    // silent files.
    EXPECT_GT(loud(got, tail, 4410), 1000);
    std::vector<short> sought(2 * 4410);
    // This decoder has read nothing yet, so the place is reached by seeking alone and not by
    // counting through the damage.
    ASSERT_EQ(seeking.getSamples(reinterpret_cast<char*>(sought.data()), 4410, tail), 4410);
    int worst = 0;
    for (int i = 0; i < 2 * 4410; i++)
        worst = std::max(worst, std::abs(sought[i] - ref[2 * static_cast<size_t>(tail) + i]));
    EXPECT_LE(worst, 300);
    const std::vector<short> stray = decodeAll(nothing, 2);
    // Counts samples, two to a frame, so the bound is a quarter of the samples of a file of this
    // length.
    EXPECT_LT(std::count_if(stray.begin(), stray.end(), [](short v) { return v != 0; }), frames / 2)
        << "only stray frames of noise";
    EXPECT_LT(nothing.longestSoundRun(), 44100 / 4);
}

TEST_F(FFmpegAudio, SuffixRules) {
    TempDir dir;
    // The same FLAC bytes go under each name, so any difference in the outcome comes from the
    // name: upper case and a colon are accepted, the suffix cdg is not.
    const std::string flac = dravik::test::readTextFile(path(formats()[3]));
    dravik::test::writeTextFile(dir.file("LOUD.FLAC"), flac);
    dravik::test::writeTextFile(dir.file("a:b.flac"), flac);
    dravik::test::writeTextFile(dir.file("cover.cdg"), flac);
    for (const char* name : {"LOUD.FLAC", "a:b.flac"}) {
        ZUDecoderFFMpeg decoder(0);
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(dir.file(name).c_str());
        EXPECT_TRUE(decoder.open(&os)) << name;
        EXPECT_EQ(os.format.sampleRate, 44100);
        // The refused second open must leave the first one in place for close.
        EXPECT_FALSE(decoder.open(&os)) << "already open";
        decoder.close();
    }
    LogCapture log;
    ZUDecoderFFMpeg decoder(0);
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(dir.file("cover.cdg").c_str());
    EXPECT_FALSE(decoder.open(&os));
    EXPECT_NE(log.text().find("warning: file not supported '" + dir.file("cover.cdg") + "'"), std::string::npos);
}

TEST_F(FFmpegAudio, PathsOpenAsLocalFilesOnly) {
    // A real listener on the loopback address: a decoder that treated the path as a URL would
    // connect to it.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system chose a free one, and it has to be read back for the
    // URL.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/track.mp3";

    ZUFFMpegAudio audio;
    EXPECT_FALSE(audio.openAudioStream(ZUString(url.c_str()), nullptr, nullptr));
    pollfd pending{listener, POLLIN, 0};
    // The system completes connections to a listening socket without an accept, so an attempt
    // would make the socket readable. 0 means that 200 ms passed without one.
    EXPECT_EQ(poll(&pending, 1, 200), 0) << "the decoder connected to " << url;
    close(listener);
}

TEST_F(FFmpegAudio, AConverterThatCannotBeSetUpFailsTheOpen) {
    // 70 channels of 24-bit PCM: more than the resampler takes.
    const int channels = 70, frames = 100, bytes = channels * 3 * frames;
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    std::string fmt =
        le(1, 2) + le(channels, 2) + le(44100, 4) + le(44100 * channels * 3, 4) + le(channels * 3, 2) + le(24, 2);
    // The header is consistent, so the file is recognised and fails only at the converter: 70 x 3
    // x 100 gives 21000 bytes of data, and the RIFF size is 21036.
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(bytes, 4) + std::string(bytes, '\0');
    TempDir dir;
    dravik::test::writeTextFile(dir.file("many.wav"), "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body);
    LogCapture log;
    ZUFFMpegAudio audio;
    EXPECT_FALSE(audio.openAudioStream(ZUString(dir.file("many.wav").c_str()), nullptr, nullptr));
    EXPECT_FALSE(audio.isOpened());
    EXPECT_NE(log.text().find("error - failed to set up resample context"), std::string::npos) << log.text();
}

TEST_F(FFmpegAudio, SeeksStartTwoGranulesEarlyAndSkipToTheTarget) {
    // PCM has frames of fixed size, so a seek can land on the exact frame asked for and the
    // landing can be compared as a number.
    const Format& wav = formats()[7];
    ZUFFMpegAudio audio;
    ASSERT_TRUE(audio.openAudioStream(ZUString(path(wav).c_str()), nullptr, nullptr));
    std::vector<short> block(2048 * 2);
    char* out = reinterpret_cast<char*>(block.data());
    // Landing at 2304 leaves 2696 frames to be decoded and dropped before the first one delivered.
    audio.getSamples(out, 1024, 5000);
    EXPECT_EQ(audio.lastSeekLanding(), 2304);  // (5000 / 1152 - 2) × 1152
    // 1000 / 1152 is 0, and two granules earlier would be negative, so the landing is held at 0.
    audio.getSamples(out, 1024, 1000);
    EXPECT_EQ(audio.lastSeekLanding(), 0);
    // Asking from the current position continues without a seek.
    audio.getSamples(out, 1024, 2024);
    EXPECT_EQ(audio.lastSeekLanding(), 0);
    // Past the end: nothing delivered, the position still moves by the request.
    EXPECT_EQ(audio.getSamples(out, 1024, 10 * 44100), 0);
    // A continuing read starts from the position beyond the end and delivers nothing either.
    EXPECT_EQ(audio.getSamples(out, 1024, -1), 0);
    // Having been past the end does not stick: a seek back to 100 frames before it delivers
    // exactly those 100 of the 1024 asked for.
    EXPECT_EQ(audio.getSamples(out, 1024, 4 * 44100 - 100), 100);
}

}  // namespace
