/*
 * Records short takes with a ZUVideoRecorder and reads the finished files back through probe or
 * ZUFFMpegVideo to check streams, frame counts, timing and colours. The recorder runs on a fake
 * clock that the fixture sets before each hand-over, so a picture's place in the file follows from
 * numbers in the test and not from the speed of the machine. A full take goes setFormat, start,
 * hand-overs, a wait on getSeconds until the recorder has caught up, then close, after which the
 * file can be read. Refused calls and failed starts are checked as well, since the caller then
 * keeps its picture.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "VideoFixtures.h"
#include "base/common/ZURealtime.h"
#include "media/codecs/ZUFFMpegVideo.h"
#include "media/codecs/ZUVideoRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::probe;
using dravik::test::TempDir;

// Milliseconds. Atomic because the tests store it from their own threads, a render thread among
// them, while the recorder may read it on another.
std::atomic<int64_t> gNow{0};
int64_t fakeClock() {
    return gNow.load();
}

// A picture in array-new memory, top half one colour and bottom half another (4 bytes each).
unsigned char* makePicture(int width, int height, const uint8_t top[4], const uint8_t bottom[4]) {
    // The memory comes from new[] because the recorder takes it over once putVideoFrame returns
    // true; a refused picture stays with the caller, who frees it with delete[].
    auto* pixels = new unsigned char[static_cast<size_t>(width) * height * 4];
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            std::memcpy(pixels + (static_cast<size_t>(y) * width + x) * 4, y < height / 2 ? top : bottom, 4);
    return pixels;
}

// Red, green and blue are equal, so this colour looks the same read as RGBA or as BGRA and the
// tests of counts and timing need not care about pixel order.
const uint8_t kGrey[4] = {128, 128, 128, 255};

template <typename Predicate>
bool waitUntil(Predicate done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is asked before the deadline is looked at, so it is tried at least once, and
    // one that comes true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double number(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    // A key the probe did not give reads as -1, which cannot pass for a duration near 2 s.
    return it == values.end() ? -1.0 : std::atof(it->second.c_str());
}

class VideoRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_.setClock(fakeClock);
        gNow.store(1000);
    }
    // Opens and waits for the recording thread to open the file.
    void start(const std::string& path) {
        // A loop over several takes leaves the clock at the last picture's time, 1966 ms past the
        // start after the two-second take, and the next session has to count from 1000 again.
        gNow.store(sessionStart_);
        ASSERT_TRUE(recorder_.open(ZUString(path.c_str())));
        // open succeeds before the recording thread has the file, and a picture offered while no
        // session is open is refused, so the first putAt depends on this wait.
        ASSERT_TRUE(waitUntil([&] { return recorder_.isSessionOpen(); }));
    }
    // Hands over a picture captured at the given milliseconds after the session opened.
    void putAt(int64_t ms, unsigned char* pixels, int width = -1, int height = -1, bool upsideDown = false) {
        // The clock moves first, so that the recorder finds the picture's own time when it takes
        // it.
        gNow.store(sessionStart_ + ms);
        ASSERT_TRUE(recorder_.putVideoFrame(pixels, width, height, upsideDown));
    }

    // Declared before recorder_ and so destroyed after it: the folder outlasts a recorder that
    // still has a file open.
    TempDir dir_;
    ZUVideoRecorder recorder_;
    int64_t sessionStart_ = 1000;
};

TEST_F(VideoRecorder, RecordsTheVideoMixWithItsSoundInTheContainerTheNameAsksFor) {
    struct Case {
        const char* file;
        const char* videoCodec;
        const char* audioCodec;
    } cases[] = {
        {"mix.mp4", "h264", "aac"},
        {"mix.mkv", "h264", "vorbis"},
        {"mix.avi", "mpeg4", "mp3"},
        {"mix.mpg", "mpeg1video", "mp2"},  // whole audio frames only: the last one is padded
    };
    const int pictures = 60;  // two seconds at 30 frames a second
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(recorder_.setFormat(320, 200, 0, 48000, 1000000, 128000, true));  // at least 640 × 360, 30 fps
        const std::string path = dir_.file(c.file);
        start(path);
        // Neither the format nor the file can change while a session runs. The probe further down
        // shows that the refused 1280 × 720 at 25 left no trace in the take.
        EXPECT_FALSE(recorder_.setFormat(1280, 720, 25, 44100, 1000000, 128000, true));
        EXPECT_FALSE(recorder_.open(ZUString(path.c_str())));

        // The render thread and the audio thread hand over at the same time.
        std::thread render([&] {
            for (int i = 0; i < pictures; i++) {
                // Whole milliseconds give 0, 33, 66, 100 and so on, less than 1 ms before the
                // exact time, too little for a picture to be dropped or repeated. The buffer has
                // the raised size of 640 × 360, not the 320 × 200 asked for.
                putAt(i * 1000 / 30, makePicture(640, 360, kGrey, kGrey));
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
        std::thread audio([&] {
            // 1470 samples a channel are 44100 / 30, the sound of one picture, so 60 blocks make
            // 88200 samples, the same 2 s as the pictures.
            std::vector<float> block(1470 * 2);
            for (int i = 0; i < pictures; i++) {
                // The phase runs on through i * 1470 + k, so the 440 Hz tone has no jump where two
                // blocks meet. Both channels get the same value, interleaved.
                for (int k = 0; k < 1470; k++)
                    block[2 * k] = block[2 * k + 1] = 0.5f * std::sin(2 * M_PI * 440 * (i * 1470 + k) / 44100.0);
                {
                    ZURealtime::AudioThreadScope scope;
                    recorder_.putAudioSamples(block.data(), 1470);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
        render.join();
        audio.join();
        // Joining the threads says that everything was handed over, not that it was worked
        // through. 60 pictures at 30 a second come to 2.0 s, and the wait has to stand before
        // close, which sets getSeconds back to 0.
        ASSERT_TRUE(waitUntil([&] { return recorder_.getSeconds() >= 2.0f; }));
        recorder_.close();
        EXPECT_FALSE(recorder_.isRecording());
        EXPECT_EQ(recorder_.getSeconds(), 0.0f);

        auto info = probe(path);
        EXPECT_EQ(info["streams.stream.0.codec_type"], "video");
        EXPECT_EQ(info["streams.stream.0.codec_name"], c.videoCodec);
        EXPECT_EQ(info["streams.stream.0.width"], "640");
        EXPECT_EQ(info["streams.stream.0.height"], "360");
        EXPECT_EQ(info["streams.stream.0.r_frame_rate"], "30/1");
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], std::to_string(pictures));
        EXPECT_EQ(info["streams.stream.1.codec_type"], "audio");
        EXPECT_EQ(info["streams.stream.1.codec_name"], c.audioCodec);
        EXPECT_EQ(info["streams.stream.1.sample_rate"], "44100");
        EXPECT_EQ(info["streams.stream.1.channels"], "2");
        // The sound may run a little past the pictures: mp2 frames hold 1152 samples, so 88200
        // samples need 77 frames, or 88704 samples, which last 2.011 s.
        EXPECT_NEAR(number(info, "format.duration"), 2.0, 0.15);
    }
}

TEST_F(VideoRecorder, PicturesAreDroppedOrRepeatedToKeepRealTime) {
    ASSERT_TRUE(recorder_.setFormat(640, 360, 30, 44100, 1000000, 128000, true));
    const std::string path = dir_.file("timed.mp4");
    LogCapture log;
    start(path);
    // In frame periods of 1/30 s: on time; 2.7 periods late (twice); 1.2 periods early
    // (dropped); 20 periods late (ten times at most).
    for (int64_t ms : {0, 123, 60, 767})
        putAt(ms, makePicture(640, 360, kGrey, kGrey));
    // In numbers: 123 ms is period 3.69 where 1 is due, so that picture fills 1 and 2. 60 ms is
    // period 1.8 where 3 is due and is dropped. 767 ms is period 23 where 3 is still due. The file
    // gets 1 + 2 + 0 + 10 = 13 frames.
    ASSERT_TRUE(waitUntil([&] { return recorder_.getSeconds() * 30 >= 3.99f; }));
    recorder_.close();
    // Frames the encoder still held when the recording ended are in the file too.
    EXPECT_EQ(probe(path)["streams.stream.0.nb_read_frames"], "13");
    EXPECT_TRUE(log.contains("MUX: DUPING 1 frames"));
    EXPECT_TRUE(log.contains("MUX: DROPPING frame!"));
    // The log gives the repeats the lateness asks for, 19 for 20 periods, although the limit lets
    // ten frames into the file.
    EXPECT_TRUE(log.contains("MUX: DUPING 19 frames"));
    EXPECT_TRUE(log.contains("'muxEndSession' OK"));
}

TEST_F(VideoRecorder, PicturesKeepTheirOrientationAndPixelOrder) {
    // Read as BGRA the same bytes swap the two colours, because red and blue change places and
    // green is 0 in both.
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};  // as RGBA bytes
    struct Case {
        bool rgbaOrder;
        bool upsideDown;
        bool redOnTop;  // in the file
    } cases[] = {
        {true, false, true},    // red above blue
        {false, true, true},    // bytes read as BGRA: blue above red, flipped
        {false, false, false},  // bytes read as BGRA, not flipped: blue on top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rgba " << c.rgbaOrder << " upside down " << c.upsideDown);
        ASSERT_TRUE(recorder_.setFormat(640, 360, 30, 44100, 2000000, 128000, c.rgbaOrder));
        const std::string path = dir_.file("look.mkv");
        start(path);
        for (int i = 0; i < 5; i++)
            putAt(i * 1000 / 30, makePicture(640, 360, red, blue), 640, 360, c.upsideDown);
        ASSERT_TRUE(waitUntil([&] { return recorder_.getSeconds() * 30 >= 4.99f; }));
        recorder_.close();

        ZUFFMpegVideo reader;  // BGRA pictures
        ASSERT_TRUE(reader.openVideoStream(ZUString(path.c_str()), nullptr, false));
        // aligned_alloc memory has to go back through free, hence the deleter. Its size of 921600
        // bytes is a multiple of the alignment of 16, as the function asks.
        std::unique_ptr<uint8_t, decltype(&std::free)> picture(
            static_cast<uint8_t*>(std::aligned_alloc(16, 640 * 360 * 4)), &std::free);
        double time;
        ASSERT_TRUE(reader.getNextFrame(picture.get(), &time, -1, 44100, false, 0));
        // Rows 90 and 270 are the middles of the two halves, far from the edge at row 180, where
        // lossy coding mixes the colours.
        const uint8_t* top = picture.get() + (90 * 640 + 320) * 4;
        const uint8_t* bottom = picture.get() + (270 * 640 + 320) * 4;
        const uint8_t* redPixel = c.redOnTop ? top : bottom;
        const uint8_t* bluePixel = c.redOnTop ? bottom : top;
        // In BGRA byte 2 is red and byte 0 is blue. The limits of 200 and 50 leave room for what
        // the encoder does to a pure 255 or 0.
        EXPECT_GT(redPixel[2], 200);
        EXPECT_LT(redPixel[0], 50);
        EXPECT_GT(bluePixel[0], 200);
        EXPECT_LT(bluePixel[2], 50);
    }
}

TEST_F(VideoRecorder, NothingIsTakenWithoutAnOpenFile) {
    unsigned char* pixels = makePicture(640, 360, kGrey, kGrey);
    std::vector<float> sound(1024 * 2, 0.25f);
    // Not recording: the caller keeps its pictures.
    EXPECT_FALSE(recorder_.putVideoFrame(pixels, 640, 360, false));
    {
        ZURealtime::AudioThreadScope scope;
        recorder_.putAudioSamples(sound.data(), 1024);
    }
    struct Case {
        std::string path;
        const char* logged;  // null: refused by open itself
    } cases[] = {
        {dir_.file("missing/folder/take.mp4"), nullptr},
        {dir_.file("take.unknownformat"), "MUX: ERROR - Can't allocate output format context."},
        // A name that looks like an address is still a local file name (in a folder "http:").
        {"http://127.0.0.1:9/take.mp4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        if (c.logged) {
            // An unknown extension gets past open and fails on the recording thread, so the test
            // has to wait for the log line before it can check the outcome.
            ASSERT_TRUE(recorder_.open(ZUString(c.path.c_str())));
            ASSERT_TRUE(log.waitFor("error on 'muxStartSession'", 60));
            EXPECT_TRUE(log.contains(c.logged));
        } else {
            EXPECT_FALSE(recorder_.open(ZUString(c.path.c_str())));
            EXPECT_EQ(recorder_.getOpenError(), ENOENT);
            EXPECT_FALSE(recorder_.isRecording());
        }
        EXPECT_FALSE(recorder_.isSessionOpen());
        // A failed start queues nothing, so nothing piles up while the user records.
        EXPECT_FALSE(recorder_.putVideoFrame(pixels, 640, 360, false));
        recorder_.close();
        // A session that did not start has nothing to finish, so close must not begin the ending
        // step.
        EXPECT_FALSE(log.contains("'muxEndSession' starting"));
    }
    // Too small a picture stays the caller's.
    start(dir_.file("small.mp4"));
    EXPECT_FALSE(recorder_.putVideoFrame(pixels, 99, 200, false));
    EXPECT_FALSE(recorder_.putVideoFrame(nullptr, 640, 360, false));
    recorder_.close();
    // Each hand-over of this buffer was refused, so it is still the test's to free.
    delete[] pixels;
    EXPECT_STREQ(recorder_.getCodecName(), "ffmpeg-video");
}

TEST_F(VideoRecorder, TimeBasesFollowTheFrameRate) {
    struct Case {
        double rate;
        int num, den;
    } cases[] = {{30, 1, 30},           {29.97, 1001, 30000}, {29.0, 1001, 30000},  {25, 1, 25},
                 {23.976, 1001, 24000}, {60, 1, 60},          {59.94, 1001, 60000}, {12, 1, 15}};
    for (const Case& c : cases) {
        // A base is the length of one frame in seconds, so 29.97 gives 1001 / 30000. Rates without
        // a base of their own take another one: 29.0 gets that of 29.97, and 12 gets 1 / 15.
        int num = 0, den = 0;
        ZUVideoMuxSession::timeBaseForRate(c.rate, num, den);
        EXPECT_EQ(num, c.num) << c.rate;
        EXPECT_EQ(den, c.den) << c.rate;
    }
}

}  // namespace
