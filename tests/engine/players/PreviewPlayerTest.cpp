// The preview player: streaming a file through its ring, the end of a track reaching the
// end callback once from the polling thread, jumps, reopening, file errors and the
// clock-only player. The test thread stands in for the audio thread; a second test drives
// the ring from a real audio thread while the main thread jumps and reopens.

#include "LogCapture.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/players/ZUPreviewPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace decktest;

namespace {

// Every frame says where it is: the left channel counts frames modulo 20000.
constexpr int kCycle = 20000;
constexpr float kScale = 3.0518e-5f;  // 16-bit sample to float, as the decoder converts

std::vector<short> counting(int frames) {
    std::vector<short> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        s[2 * i] = static_cast<short>(i % kCycle - kCycle / 2);
        s[2 * i + 1] = static_cast<short>(-(i % kCycle - kCycle / 2));
    }
    return s;
}

int frameIndex(float left) {
    return static_cast<int>(std::lround(left / kScale)) + kCycle / 2;
}

bool silent(const std::vector<float>& block) {
    for (float v : block)
        if (v != 0.0f) return false;
    return true;
}

// The frame index the block starts at, or -1 when its frames do not follow each other.
int contiguousFrom(const std::vector<float>& block) {
    const int first = frameIndex(block[0]);
    for (size_t i = 0; i < block.size() / 2; i++)
        if (frameIndex(block[2 * i]) != static_cast<int>((first + i) % kCycle)) return -1;
    return first;
}

std::vector<float> pull(ZUPreviewPlayer& player, int frames) {
    std::vector<float> block(2 * static_cast<size_t>(frames), 1.0f);
    ZURealtime::AudioThreadScope audio;
    player.GetSamples(block.data(), frames);
    return block;
}

// Pulls blocks until one is not silent (bounded); the silent ones must not move the position.
std::vector<float> firstSound(ZUPreviewPlayer& player, int frames) {
    const int start = player.GetCurrentPosNoCallbacks();
    std::vector<float> block;
    waitFor(
        [&] {
            block = pull(player, frames);
            return !silent(block);
        },
        10000);
    EXPECT_FALSE(silent(block)) << "the streaming thread never filled the ring";
    EXPECT_EQ(player.GetCurrentPosNoCallbacks(), start + frames);
    return block;
}

// The calls that bring the end (the open's own event comes first, on its own or with it).
struct Ended {
    static inline std::atomic<int> calls{0};
    static inline int status = 0, tag = 0, selfId = 0;
    static void callback(int s, int t, int id) {
        if (!(s & ZUPreviewPlayer::kEventEnded)) return;
        calls++;
        status = s;
        tag = t;
        selfId = id;
    }
};

class PreviewPlayer : public ::testing::Test {
protected:
    void SetUp() override { Ended::calls = 0; }
    std::string make(const std::string& name, int frames) {
        EXPECT_TRUE(encode(counting(frames), dir.file(name), dir.path(), kWav));
        return dir.file(name);
    }
    dravik::test::TempDir dir;
};

TEST_F(PreviewPlayer, PlaysToTheEndAndReportsItOnceFromThePollingThread) {
    const std::string path = make("short.wav", 4 * 512 + 300);
    ZUPreviewPlayer player(2, 1, 0);
    player.endCallback = Ended::callback;
    player.tag = 7;
    ASSERT_TRUE(player.OpenFileName(ZUString(path.c_str())));
    EXPECT_EQ(player.GetLength(), 4 * 512 + 300);
    EXPECT_EQ(player.GetPlaying(), 1);
    player.GetCurrentPos();  // the open's event

    EXPECT_EQ(contiguousFrom(firstSound(player, 512)), 0);
    for (int block = 1; block < 4; block++)
        EXPECT_EQ(contiguousFrom(pull(player, 512)), block * 512);
    // 300 frames are left: the block is silent and the track has ended.
    EXPECT_TRUE(silent(pull(player, 512)));
    EXPECT_EQ(player.GetPlaying(), 0);
    EXPECT_TRUE(silent(pull(player, 512)));

    EXPECT_EQ(player.GetCurrentPosNoCallbacks(), 4 * 512);
    EXPECT_EQ(Ended::calls, 0);
    EXPECT_EQ(player.GetCurrentPos(), 4 * 512);
    EXPECT_EQ(Ended::calls, 1);
    EXPECT_EQ(Ended::status, ZUPreviewPlayer::kEventEnded);
    EXPECT_EQ(Ended::tag, 7);
    EXPECT_EQ(Ended::selfId, 2);
    player.GetCurrentPos();
    EXPECT_EQ(Ended::calls, 1);

    // Playing on from the start ends the track again, once.
    player.SetPosition(0);
    player.SetPlaying(1);
    firstSound(player, 512);
    for (int block = 0; block < 6; block++)
        pull(player, 512);
    player.GetCurrentPos();
    player.GetCurrentPos();
    EXPECT_EQ(Ended::calls, 2);
}

TEST_F(PreviewPlayer, AJumpPlaysSilenceUntilTheRingHoldsTheNewPlace) {
    const std::string path = make("long.wav", 5 * 44100);
    ZUPreviewPlayer player(0, 1, 0);
    ASSERT_TRUE(player.OpenFileName(ZUString(path.c_str())));
    firstSound(player, 441);
    for (int target : {3 * 44100 + 17, 1000, 44100 - 5}) {
        SCOPED_TRACE(target);
        player.SetPosition(target);
        EXPECT_EQ(player.GetCurrentPosNoCallbacks(), target);
        EXPECT_TRUE(silent(pull(player, 441)));  // whatever was decoded before is gone
        const auto block = firstSound(player, 441);
        EXPECT_EQ(contiguousFrom(block), target % kCycle);
        EXPECT_EQ(contiguousFrom(pull(player, 441)), (target + 441) % kCycle);
    }
    // A place before the start is the start.
    player.SetPosition(-500);
    EXPECT_EQ(player.GetCurrentPosNoCallbacks(), 0);
    EXPECT_EQ(contiguousFrom(firstSound(player, 441)), 0);

    // A paused player keeps its place and plays nothing.
    player.SetPlaying(0);
    const int position = player.GetCurrentPosNoCallbacks();
    EXPECT_TRUE(silent(pull(player, 441)));
    EXPECT_EQ(player.GetCurrentPosNoCallbacks(), position);
}

TEST_F(PreviewPlayer, OpeningThePreviewedFileAgainStopsIt) {
    const std::string first = make("first.wav", 44100);
    const std::string second = make("second.wav", 22050);
    ZUPreviewPlayer player(0, 1, 0);
    ASSERT_TRUE(player.OpenFileName(ZUString(first.c_str())));
    firstSound(player, 441);
    EXPECT_TRUE(player.OpenFileName(ZUString(first.c_str())));
    EXPECT_EQ(player.GetLength(), 0);
    EXPECT_EQ(player.GetPlaying(), 0);
    EXPECT_EQ(player.GetCurrentPos(), 0);
    EXPECT_TRUE(silent(pull(player, 441)));

    ASSERT_TRUE(player.OpenFileName(ZUString(first.c_str())));
    ASSERT_TRUE(player.OpenFileName(ZUString(second.c_str())));  // another file replaces it
    EXPECT_EQ(player.GetLength(), 22050);
    EXPECT_EQ(player.getFileName(), ZUString(second.c_str()));
    EXPECT_EQ(contiguousFrom(firstSound(player, 441)), 0);

    ZUPreviewPlayer paused(1, 0, 0);  // not playing on open
    ASSERT_TRUE(paused.OpenFileName(ZUString(second.c_str())));
    EXPECT_EQ(paused.GetPlaying(), 0);
}

TEST_F(PreviewPlayer, FileErrorsAreLoggedAndLeaveThePlayerClosed) {
    ZUPreviewPlayer player(3, 1, 0);
    dravik::test::LogCapture log;
    const std::string missing = dir.file("missing.wav");
    EXPECT_FALSE(player.OpenFileName(ZUString(missing.c_str())));
    EXPECT_NE(log.text().find("ZUPreviewPlayer::OpenFileName -- file not opened '" + missing + "', selfId=3, tag=-1"),
              std::string::npos)
        << log.text();

    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "44100",
                                          "-ac", "2", "-i", "/dev/null", "-c:a", "pcm_s16le", empty}));
    EXPECT_FALSE(player.OpenFileName(ZUString(empty.c_str())));
    EXPECT_NE(log.text().find("ZUPreviewPlayer::OpenFileName -- file size 0"), std::string::npos) << log.text();
    EXPECT_EQ(player.GetLength(), 0);
    EXPECT_EQ(player.GetPlaying(), 0);
    EXPECT_TRUE(silent(pull(player, 441)));
}

TEST_F(PreviewPlayer, AClockOnlyPlayerCountsTimeAndEnds) {
    const std::string path = make("clock.wav", 4410);  // 100 ms
    ZUPreviewPlayer player(0, 1, 1);
    player.endCallback = Ended::callback;
    ASSERT_TRUE(player.OpenFileName(ZUString(path.c_str())));
    EXPECT_EQ(player.GetLength(), 4410);
    EXPECT_TRUE(silent(pull(player, 441)));
    EXPECT_TRUE(waitFor([&] { return player.GetCurrentPosNoCallbacks() > 0; }, 5000));
    EXPECT_TRUE(waitFor(
        [&] {
            player.GetCurrentPos();
            return Ended::calls.load() > 0;
        },
        5000));
    EXPECT_EQ(player.GetCurrentPos(), 4410);
    EXPECT_EQ(player.GetPlaying(), 0);
    EXPECT_EQ(Ended::calls, 1);
}

// The audio thread pulls blocks as a device would while the main thread jumps around and
// opens other files: every block it plays is a run of consecutive frames, and after the
// last jump the first sound starts exactly there.
TEST_F(PreviewPlayer, JumpsAndReopeningNeverMixOldAndNewFrames) {
    const std::string a = make("a.wav", 6 * 44100);
    const std::string b = make("b.wav", 3 * 44100);
    ZUPreviewPlayer player(0, 1, 0);
    ASSERT_TRUE(player.OpenFileName(ZUString(a.c_str())));
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0}, sounding{0};
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        while (!stop.load()) {
            {
                ZURealtime::AudioThreadScope scope;
                player.GetSamples(block.data(), 256);
            }
            if (!silent(block)) {
                sounding++;
                if (contiguousFrom(block) < 0) broken++;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 40; round++) {
        if (round % 10 == 9) {
            EXPECT_TRUE(player.OpenFileName(ZUString((round % 20 == 9 ? b : a).c_str())));
        }
        // The audio thread runs faster than real time, and more so while this one is held up,
        // so the track may have run to its end and stopped: it is played again from the new place.
        const int position = (round * 7919) % (2 * 44100);
        player.SetPosition(position);
        const int before = sounding.load();
        player.SetPlaying(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (round % 10 == 5) {
            // Now and then the new place is given time to sound.
            EXPECT_TRUE(waitFor(
                [&] {
                    if (!player.GetPlaying()) {
                        player.SetPosition(position);
                        player.SetPlaying(1);
                    }
                    return sounding.load() > before;
                },
                20000));
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(broken, 0);
    EXPECT_GT(sounding, 0);

    player.SetPlaying(1);
    player.SetPosition(12345);
    EXPECT_EQ(contiguousFrom(firstSound(player, 256)), 12345);
}

}  // namespace
