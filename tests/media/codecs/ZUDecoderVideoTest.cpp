/*
 * These tests run ZUDecoderVideo on clips and karaoke graphics generated for each test. In the
 * counting clips the colour of a picture carries its frame number, so reading the centre pixel
 * tells which frame was delivered. A test opens the decoder with a path, then asks GetNextFrame
 * either for the picture at an audio sample position or, with -1, for the one that follows. The
 * rest covers sound, looping, refused input, the lookup of decoders by id, the seek callback, and
 * opening through ZUMasterCodec.
 */
#include "AudioFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "VideoFixtures.h"
#include "media/codecs/ZUDecoderVideo.h"
#include "media/codecs/ZUMasterCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::countedFrame;
using dravik::test::LogCapture;
using dravik::test::makeCdg;
using dravik::test::makeCountingVideo;
using dravik::test::TempDir;

// A 16-byte aligned picture buffer, as the renderer allocates them.
struct Picture {
    // aligned_alloc expects a size that is a multiple of the alignment, so the allocation is
    // rounded up: 20 bytes would become 32. The size member keeps the unrounded picture size.
    Picture(int width, int height) : size(static_cast<size_t>(width) * height * 4) {
        data.reset(static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) / 16 * 16)));
    }
    // Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr
    // would use delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data;
    size_t size;
    // Blue, green, red, alpha of the centre pixel (BGRA order).
    const uint8_t* centre(int width, int height) const {
        // Rows are taken to follow each other without padding. For 64x48 the centre is row 24,
        // column 32, at byte (24 * 64 + 32) * 4 = 6272.
        return data.get() + (static_cast<size_t>(height / 2) * width + width / 2) * 4;
    }
};

// The rate and channels are only what the caller starts with: open writes the real format back
// into the struct, as the 48000 Hz karaoke test shows.
ZUCodecBase::OpenStruct openStruct(const std::string& path) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    os.format.sampleRate = 44100;
    os.format.channels = 2;
    return os;
}

// Rounds instead of truncating, so a product that lands just under a whole number in floating
// point does not lose a sample.
int samplesAt(double seconds, int rate = 44100) {
    return static_cast<int>(std::lrint(seconds * rate));
}

// rate is the text handed to the clip generator and fps the same value as a number for the
// expected times, so the two must be changed together.
struct Clip {
    const char* label;
    const char* file;
    const char* rate;
    double fps;
    std::vector<std::string> codec;
};

// With -g 12 keyframes are at most 12 pictures apart, so a seek usually lands between two of them
// and the decoder has to decode on to the wanted picture. The B-frames of the second clip are also
// stored in a different order from the one they are shown in.
const std::vector<Clip>& clips() {
    static const std::vector<Clip> all = {
        {"h264 in mp4, 25 fps",
         "a.mp4",
         "25",
         25.0,
         {"-c:v", "libx264", "-preset", "veryfast", "-qp", "0", "-g", "12", "-c:a", "aac"}},
        {"mpeg4 with B-frames in mkv, 29.97 fps",
         "b.mkv",
         "30000/1001",
         30000.0 / 1001.0,
         {"-c:v", "mpeg4", "-q:v", "1", "-bf", "2", "-g", "12", "-c:a", "libvorbis"}},
        {"mjpeg in avi, 30 fps", "c.avi", "30", 30.0, {"-c:v", "mjpeg", "-q:v", "1", "-c:a", "pcm_s16le"}},
    };
    return all;
}

// googletest builds a new fixture object for each test, so every test has its own directory and
// file names cannot clash between them.
class VideoDecoder : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(VideoDecoder, PicturesFollowTheAudioPositionForwardsBackwardsAndOnwards) {
    for (const Clip& clip : clips()) {
        SCOPED_TRACE(clip.label);
        const std::string path = dir_.file(clip.file);
        ASSERT_TRUE(makeCountingVideo(path, 64, 48, clip.rate, 3.0, clip.codec));
        ZUDecoderVideo decoder(7);
        ZUCodecBase::OpenStruct os = openStruct(path);
        ASSERT_TRUE(decoder.open(&os));
        EXPECT_EQ(os.format.sampleRate, 44100);
        EXPECT_FALSE(decoder.hasNoAudio());
        EXPECT_EQ(decoder.GetFrameWidth(), 64);
        EXPECT_EQ(decoder.GetFrameHeight(), 48);
        EXPECT_NEAR(decoder.GetFrameRate(), clip.fps, 0.01);
        EXPECT_FALSE(decoder.IsCDG());
        Picture picture(64, 48);
        double time = -1;
        // The audio position picks the picture shown at that moment; later reads go on from it.
        for (double position : {1.0, 2.2, 0.3, 1.53, 0.0, 1.9}) {
            SCOPED_TRACE(position);
            ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, samplesAt(position)));
            // The picture on screen is the last one that has started, hence the floor; the small
            // term guards against products just below a whole number. At 25 fps, 1.53 s gives
            // 38.25, so frame 38 with time 1.52 is expected.
            const int frame = static_cast<int>(std::floor(position * clip.fps + 1e-6));
            EXPECT_NEAR(time, frame / clip.fps, 1e-3);
            EXPECT_EQ(countedFrame(picture.centre(64, 48)[2]), frame);
            for (int next = 1; next <= 3; next++) {
                // A position of -1 means no seek: reading carries on from the picture just
                // delivered. This also shows that the seek before it left the decoder at the right
                // place.
                ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
                EXPECT_NEAR(time, (frame + next) / clip.fps, 1e-3);
                EXPECT_EQ(countedFrame(picture.centre(64, 48)[1]), frame + next);
            }
        }
        decoder.close();
        EXPECT_FALSE(decoder.GetNextFrame(picture.data.get(), &time, -1));
    }
}

TEST_F(VideoDecoder, AVideoShorterThanTheTrackLoopsWithItsLoopCount) {
    const std::string path = dir_.file("loop.mp4");
    // Without sound: the container's duration is the pictures' own, 2 s.
    ASSERT_TRUE(makeCountingVideo(path, 64, 48, "25", 2.0, {"-c:v", "libx264", "-qp", "0"}, false));
    ZUDecoderVideo decoder(-1);
    ZUCodecBase::OpenStruct os = openStruct(path);
    ASSERT_TRUE(decoder.open(&os));
    EXPECT_TRUE(decoder.hasNoAudio());
    EXPECT_EQ(os.format.sampleRate, 44100);
    EXPECT_EQ(os.format.channels, 2);
    // With no sound track, the length in samples comes from the two seconds of pictures at the
    // default 44100 Hz.
    EXPECT_EQ(os.format.length, 2 * 44100);
    EXPECT_FLOAT_EQ(decoder.getSeconds(), 2.0f);
    // Filled with ones first, so the comparison with zeros proves that silence was written and not
    // that the buffer was left alone. One frame is four bytes.
    std::vector<char> sound(4096 * 4, 1);
    EXPECT_EQ(decoder.getSamples(sound.data(), 4096, 0), 4096);
    EXPECT_EQ(sound, std::vector<char>(4096 * 4, 0));

    Picture picture(64, 48);
    double time = -1;
    // Positions past the end are folded into the clip, while the reported time keeps the loops.
    // 5.0 s less two loops of 2 s is 1.0 s, frame 25, still reported as 5.0; 4.52 s leaves 0.52 s,
    // frame 13.
    struct Case {
        double position;
        int frame;       // picture shown
        double shownAt;  // its time, loops included
    } cases[] = {
        {5.0, 25, 5.0},    // two loops in: the frame at 1 s
        {4.52, 13, 4.52},  // back within the second loop
        {1.5, 37, 1.48},   // the last half second plays its own pictures
        {1.99, 0, 2.0},    // within the last frame: wraps to the start, loop count 1
        {1.955, 48, 1.92}  // one picture before the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, samplesAt(c.position)));
        EXPECT_EQ(countedFrame(picture.centre(64, 48)[2]), c.frame);
        EXPECT_NEAR(time, c.shownAt, 1e-3);
    }
    // Reading on past the end starts over with the next loop.
    ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
    // Depends on the last case above having stopped at frame 48: the next reads give 49, the final
    // picture, then 0 at 2.0 s and the one after it at 2.04 s.
    EXPECT_EQ(countedFrame(picture.centre(64, 48)[2]), 49);
    EXPECT_NEAR(time, 1.96, 1e-3);
    ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
    EXPECT_EQ(countedFrame(picture.centre(64, 48)[2]), 0);
    EXPECT_NEAR(time, 2.0, 1e-3);
    ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
    EXPECT_NEAR(time, 2.04, 1e-3);
    EXPECT_NEAR(decoder.GetFirstFramePts(), 0.0, 1e-9);
}

TEST_F(VideoDecoder, PixelOrderFollowsTheRenderEngine) {
    const std::string path = dir_.file("red.mp4");
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=red:s=32x32:r=25:d=1", "-c:v", "libx264", "-qp", "0", path}));
    // Only red and blue swap places between the two orders; green stays in byte 1 and alpha in
    // byte 3, so those are checked the same way for both.
    struct Case {
        bool rgba;
        int redByte, blueByte;
    } cases[] = {{false, 2, 0}, {true, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rgba);
        ZUDecoderVideo decoder(-1);
        // The byte order is chosen before open here, and the pictures are expected to follow it
        // from the first one.
        decoder.setRGBAOutput(c.rgba);
        ZUCodecBase::OpenStruct os = openStruct(path);
        ASSERT_TRUE(decoder.open(&os));
        Picture picture(32, 32);
        double time;
        ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
        const uint8_t* p = picture.centre(32, 32);
        // The margins leave room for the small losses of converting to YUV and back, which seldom
        // returns exactly 255 and 0.
        EXPECT_GT(p[c.redByte], 240);
        EXPECT_LT(p[c.blueByte], 15);
        EXPECT_LT(p[1], 15);
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(VideoDecoder, RefusesWhatItCannotShowAndBuffersItCannotFill) {
    const std::string tone = dir_.file("tone.mp4");
    ASSERT_TRUE(dravik::test::makeAudio(tone, 44100, 2, 0.5, {"-c:a", "aac"}));
    const std::string clip = dir_.file("clip.mp4");
    ASSERT_TRUE(makeCountingVideo(clip, 64, 48, "25", 1.0, {"-c:v", "libx264", "-qp", "0"}, false));
    ZUDecoderVideo decoder(-1);
    // The tone file exists but has no pictures, while the other two paths were never created. The
    // same decoder object is used for all refusals and must still open the clip afterwards.
    for (const std::string& path : {tone, dir_.file("missing.mp4"), dir_.file("song.mp3")}) {
        ZUCodecBase::OpenStruct os = openStruct(path);
        EXPECT_FALSE(decoder.open(&os)) << path;
    }
    std::ifstream in(clip, std::ios::binary);
    ZUCodecBase::OpenStruct streamed = openStruct(clip);
    // The clip itself is fine, as the later open by path shows; it is the stream that makes this
    // open fail.
    streamed.stream = &in;
    EXPECT_FALSE(decoder.open(&streamed));
    EXPECT_EQ(decoder.getCodecName(), std::string("ffmpeg-video"));

    ZUCodecBase::OpenStruct os = openStruct(clip);
    ASSERT_TRUE(decoder.open(&os));
    // The extra row adds 256 bytes, so a full 64x48 picture would still fit behind the shifted
    // pointer and only its alignment can be the reason for the refusal.
    Picture picture(64, 48 + 1);
    double time;
    EXPECT_FALSE(decoder.GetNextFrame(picture.data.get() + 4, &time, -1));  // not 16-byte aligned
    EXPECT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
}

TEST_F(VideoDecoder, AFileThatNeverYieldsAPictureGivesUp) {
    const std::string path = dir_.file("broken.avi");
    // Every byte of every picture is noise: the pictures never decode.
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg",
                                          "-nostdin",
                                          "-loglevel",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc=s=64x48:r=25:d=2",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=d=2",
                                          "-c:v",
                                          "mjpeg",
                                          "-bsf:v",
                                          "noise=amount=1",
                                          "-c:a",
                                          "pcm_s16le",
                                          path}));
    ZUDecoderVideo decoder(-1);
    ZUCodecBase::OpenStruct os = openStruct(path);
    // Opening succeeds although no picture can be decoded, so the failure shows only when pictures
    // are requested.
    ASSERT_TRUE(decoder.open(&os));
    Picture picture(64, 48);
    double time = -1;
    // Covers reading on, seeking, and reading on after the failed seek. Each call has to return
    // false rather than go round the looping file for ever in search of a picture.
    for (int samplePos : {-1, samplesAt(1.0), -1})
        EXPECT_FALSE(decoder.GetNextFrame(picture.data.get(), &time, samplePos));
    // The sound still plays.
    std::vector<char> sound(1024 * 2);
    EXPECT_EQ(decoder.getSamples(sound.data(), 1024, 0), 1024);
}

TEST_F(VideoDecoder, KaraokeGraphicsReadForwardsAndReopenToGoBack) {
    // Colours have four bits per channel, red highest. The list given to makeCdg after them picks
    // one colour for each second, so three entries make a three-second file.
    const int red = 0xF00, green = 0x0F0, blue = 0x00F;
    const std::string cdg = dir_.file("song.cdg");
    ASSERT_TRUE(makeCdg(cdg, {red, green, blue}, {0, 1, 2}));
    ZUDecoderVideo decoder(-1);
    ZUCodecBase::OpenStruct os = openStruct(cdg);
    // Created before open so that it also catches what the decoder logs from the start; the seek
    // message is looked for further down.
    LogCapture log;
    ASSERT_TRUE(decoder.open(&os));
    EXPECT_TRUE(decoder.IsCDG());
    EXPECT_TRUE(decoder.hasNoAudio());
    EXPECT_EQ(os.format.length, 3 * 44100);
    EXPECT_EQ(decoder.GetSampleRate(), 44100);
    const int w = decoder.GetFrameWidth(), h = decoder.GetFrameHeight();
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    Picture picture(w, h);
    double time = -1;
    // The whole second of the position selects the colour: 1.5 s is green, 2.5 s blue. Going from
    // 2.5 back to 0.5 is the one backward step, and the log line checked below belongs to it.
    struct Case {
        double position;
        int colour;  // 0 red, 1 green, 2 blue
        bool reopens;
    } cases[] = {{1.5, 1, false}, {2.5, 2, false}, {0.5, 0, true}, {1.2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, samplesAt(c.position)));
        EXPECT_NEAR(time, c.position, 0.01);
        const uint8_t* p = picture.centre(w, h);
        // k counts red, green, blue while the buffer is in BGRA order, so channel k sits in byte 2
        // - k.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(p[2 - k], k == c.colour ? 255 : 0) << "channel " << k;
    }
    ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, -1));
    EXPECT_GT(time, 1.2);
    EXPECT_TRUE(log.contains("ZUFFMpegVideo -- seekTo = 0.500000 s"));
    // A CDG ends: no starting over.
    ASSERT_TRUE(decoder.GetNextFrame(picture.data.get(), &time, samplesAt(2.99)));
    // Starting 0.01 s before the end, only a few pictures can be left. The limit of 10 tells an
    // end from a restart and also stops the loop if the decoder never ends.
    int more = 0;
    while (decoder.GetNextFrame(picture.data.get(), &time, -1) && more < 10)
        more++;
    EXPECT_LT(more, 10);
}

TEST_F(VideoDecoder, KaraokeGraphicsPlayTheSoundBesideThem) {
    ASSERT_TRUE(makeCdg(dir_.file("Duet.cdg"), {0xF00}, {0, 0}));
    // The sound shares the base name of the graphics, and its 48000 Hz differs from the 44100 set
    // by openStruct, so the rate reported after open must come from this file.
    ASSERT_TRUE(dravik::test::makeAudio(dir_.file("Duet.mp3"), 48000, 2, 2.0, {"-c:a", "libmp3lame"}));
    ZUDecoderVideo decoder(-1);
    ZUCodecBase::OpenStruct os = openStruct(dir_.file("Duet.cdg"));
    ASSERT_TRUE(decoder.open(&os));
    EXPECT_FALSE(decoder.hasNoAudio());
    EXPECT_EQ(os.format.sampleRate, 48000);
    EXPECT_EQ(decoder.GetSampleRate(), 48000);
    // The tolerance allows for the padding that MP3 encoding adds at the ends.
    EXPECT_NEAR(decoder.getSeconds(), 2.0, 0.1);
    std::vector<int16_t> sound(4096 * 2);
    ASSERT_EQ(decoder.getSamples(reinterpret_cast<char*>(sound.data()), 4096, 0), 4096);
    int peak = 0;
    for (int16_t s : sound)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    // A high peak shows that real sound was decoded, where graphics without a sound file would
    // give silence.
    EXPECT_GT(peak, 10000);
}

TEST_F(VideoDecoder, RegistryHoldsLiveDecodersOnly) {
    // Ids outside the range give a null pointer instead of an access past its ends; 127, used
    // below, is still valid.
    EXPECT_EQ(ZUDecoderVideo::getCodecById(128), nullptr);
    EXPECT_EQ(ZUDecoderVideo::getCodecById(-1), nullptr);
    {
        // An id of -1 is accepted by the constructor but gives the decoder no entry, so many such
        // decoders can exist at once.
        ZUDecoderVideo unregistered(-1);
        ZUDecoderVideo last(127);
        EXPECT_EQ(ZUDecoderVideo::getCodecById(127), &last);
    }
    // Both decoders were destroyed at the end of the block, and the destructor must have cleared
    // the entry, otherwise a dangling pointer would come back.
    EXPECT_EQ(ZUDecoderVideo::getCodecById(127), nullptr);

    auto first = std::make_unique<ZUDecoderVideo>(5);
    EXPECT_EQ(ZUDecoderVideo::getCodecById(5), first.get());
    // A second decoder with the same id takes over the entry while the first is still alive. The
    // destructor may therefore clear the entry only if it still points to the object being
    // destroyed.
    auto second = std::make_unique<ZUDecoderVideo>(5);
    EXPECT_EQ(ZUDecoderVideo::getCodecById(5), second.get());
    first.reset();  // replaced already: leaves the newer entry alone
    EXPECT_EQ(ZUDecoderVideo::getCodecById(5), second.get());
    second.reset();
    EXPECT_EQ(ZUDecoderVideo::getCodecById(5), nullptr);
}

TEST_F(VideoDecoder, SeeksAreAnnouncedToTheRenderer) {
    ZUDecoderVideo decoder(-1);
    decoder.announceSeekToSample(44100, true);  // no callback yet: nothing happens
    // The starting values of -1 cannot result from the call below, so the later checks also prove
    // that the callback ran.
    struct Seen {
        float seconds = -1;
        int flag = -1;
    } seen;
    // A lambda without captures converts to a plain function pointer, so its results travel
    // through the user pointer. seen has to stay alive as long as the callback can be called.
    decoder.SetOnAnnounceSeekToSampleCallBack(
        [](void* user, float seconds, int flag) {
            static_cast<Seen*>(user)->seconds = seconds;
            static_cast<Seen*>(user)->flag = flag;
        },
        &seen);
    // The decoder was never opened, so the position is converted at the default rate: 66150 /
    // 44100 = 1.5 s.
    decoder.announceSeekToSample(66150, true);
    EXPECT_FLOAT_EQ(seen.seconds, 1.5f);
    EXPECT_EQ(seen.flag, 1);
}

TEST_F(VideoDecoder, DecksOpenVideoAndKaraokeThroughTheMasterDecoder) {
    // Without this link the master decoder has no way to create a video decoder. The links are
    // shared state that outlasts the test body.
    installCodecsLinks({.videoDecoder = ZUDecoderVideo::create});
    // Uninstalling in a destructor also covers an early return from a failed ASSERT, which would
    // otherwise leave the links in place for later tests.
    struct Reset {
        ~Reset() { uninstallCodecsLinks(); }
    } reset;
    const std::string clip = dir_.file("clip.mp4");
    ASSERT_TRUE(makeCountingVideo(clip, 64, 48, "25", 1.0, {"-c:v", "libx264", "-qp", "0", "-c:a", "aac"}));
    ASSERT_TRUE(makeCdg(dir_.file("song.cdg"), {0xF00}, {0}));
    ASSERT_TRUE(dravik::test::makeAudio(dir_.file("song.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"}));
    // The same clip is opened for player 0 and for the sampler player, and only the player id
    // decides between the video and the audio decoder. In the second case an MP3 is requested, yet
    // the video decoder is expected because song.cdg lies next to it.
    struct Case {
        int player;
        std::string file;
        const char* codec;
        bool cdg;
    } cases[] = {
        {0, clip, "ffmpeg-video", false},
        {1, dir_.file("song.mp3"), "ffmpeg-video", true},  // the graphics beside it open
        {ZUMasterCodec::kSamplerPlayerId, clip, "ffmpeg-audio", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " on player " + std::to_string(c.player));
        ZUMasterCodec master(c.player);
        ZUCodecBase::OpenStruct os = openStruct(c.file);
        ASSERT_TRUE(master.openFileOrStream(&os, 4096));
        EXPECT_STREQ(master.openCodec()->getCodecName(), c.codec);
        std::vector<float> sound(4096 * 2);
        ASSERT_EQ(master.getSamples(sound.data(), 4096, 4096), 4096);
        float peak = 0;
        for (float s : sound)
            peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.1f);
        // The decoder made by the master is found under the player's id. This is a plain pointer
        // without ownership, valid only while that decoder lives, so it is used only inside this
        // loop pass, before master is destroyed.
        ZUDecoderVideo* video = ZUDecoderVideo::getCodecById(c.player);
        if (c.player <= 49) {
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->IsCDG(), c.cdg);
            // The start request is still pending because no renderer runs here to answer it.
            EXPECT_EQ(video->getStateWord(), ZUDecoderVideo::kStartRequest);
        }
        master.close();
        if (video) {
            EXPECT_EQ(video->getStateWord(), 0);  // no renderer: the stop is not waited for
        }
    }
}

}  // namespace
