// A damaged stream as the audio decoder makes it: a stretch of noise counts as silence only within
// the length the stream announces, whatever its packets claim; a song whose sound ends in noise ends
// where its sound ends; what was lost is counted once.

#include "NoisyM4a.h"
#include "TempDir.h"
#include "media/codecs/FFmpegLib.h"
#include "media/codecs/ZUFFMpegAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dravik::test::makeNoisyM4a;
using dravik::test::TempDir;

constexpr int kRate = 44100;

std::vector<short> decodeAll(ZUFFMpegAudio& audio) {
    std::vector<short> all, block(2 * 4096);
    for (;;) {
        const int got = audio.getSamples(reinterpret_cast<char*>(block.data()), 4096, -1);
        all.insert(all.end(), block.begin(), block.begin() + 2 * got);
        if (got < 4096) return all;
    }
}

double seconds(size_t frames) {
    return static_cast<double>(frames) / kRate;
}

int peak(const std::vector<short>& v, size_t from, size_t frames) {
    int most = 0;
    for (size_t i = 2 * from; i < std::min(v.size(), 2 * (from + frames)); i++)
        most = std::max(most, std::abs(static_cast<int>(v[i])));
    return most;
}

// 60 s of a tone, part of whose sound is noise; the noise's packets claim their own time or 2 s
// each (and no edit list cuts them off where the song ends). What plays: the sound, the noise's own
// time as silence where sound follows it (also where a long stretch leaves only its last third of a second),
// nothing where none does.
TEST(DamagedStream, ANoiseStretchIsSilenceOnlyWithinTheAnnouncedLengthWhateverItsPacketsClaim) {
    TempDir dir;
    // The clean song as each damaged one is laid out (without an edit list the encoder's priming
    // plays too).
    std::vector<short> references[2];
    for (int claims : {0, 1}) {
        const std::string clean = dir.file("clean" + std::to_string(claims) + ".m4a");
        ASSERT_TRUE(makeNoisyM4a(clean, 60, 0, 0, claims * 2.0, "96k")) << "ffmpeg is needed";
        ZUFFMpegAudio reference;
        ASSERT_TRUE(reference.openAudioStream(ZUString(clean.c_str()), nullptr, nullptr));
        references[claims] = decodeAll(reference);
    }
    struct Case {
        const char* name;
        double from, to, claim;
        double length, lost;  // seconds
    };
    for (const Case& c : {Case{"tail.m4a", 0.3, 1.0, 0, 18, 42}, Case{"tail-claims.m4a", 0.3, 1.0, 2, 18, 42},
                          Case{"middle-claims.m4a", 0.3, 0.5, 2, 60, 12}, Case{"noise-claims.m4a", 0, 1.0, 2, 0, 60},
                          Case{"last-moment.m4a", 0, 0.995, 2, 60, 59.7}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(makeNoisyM4a(path, 60, c.from, c.to, c.claim, "96k"));
        ZUFFMpegAudio audio;
        TDSPAudioFormat format;
        ASSERT_TRUE(audio.openAudioStream(ZUString(path.c_str()), nullptr, &format));
        EXPECT_NEAR(seconds(format.length), 60, 0.1) << "the header's own length";
        const std::vector<short> got = decodeAll(audio);
        const size_t frames = got.size() / 2;
        EXPECT_NEAR(seconds(frames), c.length, 0.7);
        EXPECT_NEAR(seconds(audio.lostFrames()), c.lost, 0.7);
        if (frames == 0) continue;
        // It ends in its sound, and the sound after the noise is where it belongs.
        EXPECT_GT(peak(got, frames - kRate / 5, kRate / 5), 1000) << "the last fifth of a second";
        const size_t after = static_cast<size_t>((c.to + 0.05) * 60 * kRate);
        if (after + kRate < frames) {
            const std::vector<short>& ref = references[c.claim > 0 ? 1 : 0];
            int worst = 0;
            for (size_t i = 2 * after; i < 2 * (after + kRate); i++)
                worst = std::max(worst, std::abs(got[i] - ref[i]));
            EXPECT_LE(worst, 300) << "a second of the sound after the noise against the clean file";
        }
    }
}

// "Half good": a song whose second half of coded audio is noise ends where its first half's sound
// ends; read again after a seek back, what was lost counts once.
TEST(DamagedStream, ASongWhoseSoundEndsInNoiseEndsWithItsSoundAndCountsItsLossOnce) {
    TempDir dir;
    const std::string path = dir.file("Half Good.m4a");
    ASSERT_TRUE(makeNoisyM4a(path, 92, 0.52, 1.0)) << "ffmpeg is needed";
    ZUFFMpegAudio audio;
    ASSERT_TRUE(audio.openAudioStream(ZUString(path.c_str()), nullptr, nullptr));
    const std::vector<short> got = decodeAll(audio);
    const size_t frames = got.size() / 2;
    EXPECT_NEAR(seconds(frames), 0.52 * 92, 0.7);
    EXPECT_GT(peak(got, frames - kRate / 5, kRate / 5), 1000) << "no silence at its end";
    const int64_t lost = audio.lostFrames();
    EXPECT_NEAR(seconds(lost), 92 - seconds(frames), 0.7);
    std::vector<short> block(2 * 4096);
    ASSERT_EQ(audio.getSamples(reinterpret_cast<char*>(block.data()), 4096, 0), 4096);
    decodeAll(audio);
    EXPECT_EQ(audio.lostFrames(), lost);
}

// Which packets of noise a decoder looking for sound loses unread: those whose block starts as no
// block of sound starts, judged against the stream's own configuration.
TEST(DamagedStream, APacketThatStartsAsNoBlockOfSoundIsLostUnread) {
    // Audio specific configs: AAC LC at 44.1 kHz, stereo; and with its channels in a program
    // configuration (channel configuration 0).
    const std::vector<uint8_t> stereo{0x12, 0x10}, inConfig{0x12, 0x00};
    struct Case {
        const char* what;
        AVCodecID codec;
        std::vector<uint8_t> config, packet;
        bool lost;
    };
    const Case cases[] = {
        {"a channel pair, as sound starts", AV_CODEC_ID_AAC, stereo, {0x21, 0x1a, 0x54}, false},
        {"a single channel", AV_CODEC_ID_AAC, stereo, {0x01, 0x40, 0x20}, false},
        {"a fill element", AV_CODEC_ID_AAC, stereo, {0xc9, 0x0d, 0x55}, false},
        {"the end element with bytes behind it", AV_CODEC_ID_AAC, stereo, {0xf7, 0xd9, 0x12}, true},
        {"a program configuration", AV_CODEC_ID_AAC, stereo, {0xaf, 0xc4, 0x19}, true},
        {"a program configuration where the stream's channels are one", AV_CODEC_ID_AAC, inConfig, {0xaf, 0xc4}, false},
        {"an ADTS header", AV_CODEC_ID_AAC, stereo, {0xff, 0xf1, 0x50}, false},
        {"no configuration beside the stream", AV_CODEC_ID_AAC, {}, {0xf7, 0xd9, 0x12}, false},
        {"an escaped object type cut short", AV_CODEC_ID_AAC, {0xf8}, {0xaf, 0xc4}, false},
        {"another codec", AV_CODEC_ID_MP3, stereo, {0xf7, 0xd9, 0x12}, false},
    };
    for (const Case& c : cases) {
        AVCodecParameters* stream = avcodec_parameters_alloc();
        ASSERT_NE(stream, nullptr);
        stream->codec_id = c.codec;
        if (!c.config.empty()) {
            stream->extradata = static_cast<uint8_t*>(av_mallocz(c.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(c.config.begin(), c.config.end(), stream->extradata);
            stream->extradata_size = static_cast<int>(c.config.size());
        }
        std::vector<uint8_t> bytes = c.packet;
        AVPacket packet{};
        packet.data = bytes.data();
        packet.size = static_cast<int>(bytes.size());
        EXPECT_EQ(aacPacketCannotBeSound(*stream, packet), c.lost) << c.what;
        avcodec_parameters_free(&stream);
    }
}

}  // namespace
