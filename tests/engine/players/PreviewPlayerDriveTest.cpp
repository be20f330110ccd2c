// The preview player with a file on a drive that stops answering (a FUSE stand-in whose reads
// wait, of both kinds: one that gives up on an interrupt, one that holds through a kill): an open or a read the drive
// holds holds no call of the asking thread, a newer request wins, and a local file plays meanwhile, none of the held
// file's frames mixed in.

#include "HungDrive.h"
#include "base/common/ZUDriveReads.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/players/ZUPreviewPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

using namespace decktest;

namespace {

// Every frame says where it is, and which file it is from: the left channel counts frames modulo
// kCycle, the right one is the file's mark.
constexpr int kCycle = 20000;
constexpr float kScale = 3.0518e-5f;  // 16-bit sample to float, as the decoder converts
constexpr short kHeldMark = 3000, kLocalMark = -3000;

std::vector<short> marked(int frames, short mark) {
    std::vector<short> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        s[2 * i] = static_cast<short>(i % kCycle - kCycle / 2);
        s[2 * i + 1] = mark;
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

// Whether every frame of the block follows the one before and carries the mark.
bool wholeRunOf(const std::vector<float>& block, short mark) {
    const int first = frameIndex(block[0]);
    for (size_t i = 0; i < block.size() / 2; i++) {
        if (frameIndex(block[2 * i]) != static_cast<int>((first + i) % kCycle)) return false;
        if (std::lround(block[2 * i + 1] / kScale) != mark) return false;
    }
    return true;
}

std::vector<float> pull(ZUPreviewPlayer& player, int frames) {
    std::vector<float> block(2 * static_cast<size_t>(frames), 1.0f);
    ZURealtime::AudioThreadScope audio;
    player.GetSamples(block.data(), frames);
    return block;
}

std::vector<float> firstSound(ZUPreviewPlayer& player, int frames) {
    std::vector<float> block;
    waitFor([&] {
        block = pull(player, frames);
        return !silent(block);
    });
    return block;
}

struct Events {
    static inline std::atomic<int> opened{0}, failed{0};
    static void callback(int events, int, int) {
        if (events & ZUPreviewPlayer::kEventOpened) opened++;
        if (events & ZUPreviewPlayer::kEventOpenFailed) failed++;
    }
};

class PreviewPlayerDrive : public ::testing::TestWithParam<dravik::test::HungDrive::Kind> {
protected:
    void SetUp() override {
        Events::opened = 0;
        Events::failed = 0;
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(share);
        for (const char* name : {"one.wav", "two.wav"})
            ASSERT_TRUE(encode(marked(kHeldFrames, kHeldMark), backing + "/" + name, dir.path(), kWav));
        ASSERT_TRUE(encode(marked(kLocalFrames, kLocalMark), local, dir.path(), kWav));
        drive = std::make_unique<dravik::test::HungDrive>(backing, share, GetParam());
        if (!drive->mounted()) GTEST_SKIP() << "no FUSE here: " << drive->why();
        // Made after the mount, so that its threads see it; the share is its own drive.
        reads = std::make_unique<ZUDriveReads>([this](const std::string& path) {
            return path.rfind(share, 0) == 0 ? std::string("share") : std::string("local");
        });
        player = std::make_unique<ZUPreviewPlayer>(0, 1, 0, reads.get());
        player->endCallback = Events::callback;
    }
    void TearDown() override {
        if (drive) drive->release();
        player.reset();
        // The reads end once the drive answers; the room goes after them.
        if (reads) waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; });
    }

    bool opens(const std::string& path) {
        const int before = Events::opened.load();
        player->requestOpen(ZUString(path.c_str()));
        return waitFor([&] {
            player->GetCurrentPos();
            return Events::opened.load() > before;
        });
    }
    // The local file plays from its start, whole.
    void localPlays() {
        ASSERT_TRUE(opens(local));
        EXPECT_EQ(player->GetLength(), kLocalFrames);
        const std::vector<float> first = firstSound(*player, 441);
        EXPECT_EQ(frameIndex(first[0]), 0);
        EXPECT_TRUE(wholeRunOf(first, kLocalMark));
        for (int i = 0; i < 20; i++)
            EXPECT_TRUE(wholeRunOf(pull(*player, 441), kLocalMark)) << i;
    }

    static constexpr int kHeldFrames = 6 * 44100, kLocalFrames = 3 * 44100;
    dravik::test::TempDir dir;
    const std::string backing = dir.file("backing"), share = dir.file("share");
    const std::string one = share + "/one.wav", two = share + "/two.wav", local = dir.file("local.wav");
    std::unique_ptr<dravik::test::HungDrive> drive;
    std::unique_ptr<ZUDriveReads> reads;
    std::unique_ptr<ZUPreviewPlayer> player;
};

// Opens the drive holds: the calls return while they wait, a stop drops them, and of the files
// asked for one after another only the last one plays, also once the drive answers.
TEST_P(PreviewPlayerDrive, AHeldOpenHoldsNoCallAndTheNewestRequestWins) {
    drive->hang();
    EXPECT_TRUE(player->requestOpen(ZUString(one.c_str())));
    ASSERT_TRUE(waitFor([&] { return drive->waiting() > 0; })) << "the open reads the file";
    EXPECT_TRUE(player->isOpening());
    EXPECT_EQ(player->getFileName(), ZUString(one.c_str()));
    EXPECT_EQ(player->GetPlaying(), 0);
    EXPECT_EQ(player->GetLength(), 0);
    EXPECT_TRUE(silent(pull(*player, 441)));
    // Asking for the file being opened again stops it.
    EXPECT_FALSE(player->requestOpen(ZUString(one.c_str())));
    EXPECT_FALSE(player->isOpening());
    EXPECT_TRUE(player->getFileName().isEmpty());

    EXPECT_TRUE(player->requestOpen(ZUString(two.c_str())));
    ASSERT_TRUE(waitFor([&] { return drive->waiting() >= 2; })) << "both opens wait, each on its read";
    localPlays();

    drive->release();
    ASSERT_TRUE(waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; }));
    player->GetCurrentPos();
    EXPECT_EQ(Events::opened.load(), 1) << "the held opens ended unseen";
    EXPECT_EQ(Events::failed.load(), 0);
    EXPECT_EQ(player->getFileName(), ZUString(local.c_str()));
    EXPECT_EQ(player->GetLength(), kLocalFrames);
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(wholeRunOf(pull(*player, 441), kLocalMark)) << i;
}

// A file of the drive plays, then the drive holds the read of its next second: a jump, a stop and
// another file return at once, the local file plays whole, and the held read's frames never
// reach the ring once it ends. A player that goes while a read is held waits for none.
TEST_P(PreviewPlayerDrive, AHeldReadHoldsNoCallAndPutsNothingLater) {
    ASSERT_TRUE(opens(one));
    EXPECT_EQ(player->GetLength(), kHeldFrames);
    EXPECT_TRUE(wholeRunOf(firstSound(*player, 441), kHeldMark));
    drive->hang();
    // The ring runs dry and the read of the next second waits.
    ASSERT_TRUE(waitFor([&] {
        pull(*player, 441);
        return drive->waiting() > 0;
    }));
    player->SetPosition(3 * 44100);
    EXPECT_TRUE(silent(pull(*player, 441)));
    player->Close();
    EXPECT_EQ(player->GetLength(), 0);
    localPlays();

    drive->release();
    ASSERT_TRUE(waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; }));
    for (int i = 0; i < 40; i++)
        EXPECT_TRUE(wholeRunOf(pull(*player, 441), kLocalMark)) << i;

    // Again held, and the player goes.
    ASSERT_TRUE(opens(two));
    firstSound(*player, 441);
    drive->hang();
    ASSERT_TRUE(waitFor([&] {
        pull(*player, 441);
        return drive->waiting() > 0;
    }));
    player.reset();
    EXPECT_GT(drive->waiting(), 0) << "the read still waits";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, PreviewPlayerDrive,
                         ::testing::Values(dravik::test::HungDrive::Kind::GivesUpOnInterrupt,
                                           dravik::test::HungDrive::Kind::HoldsThroughKill));

}  // namespace
