// The quick look at whether a sound file's sound starts: it shows it for good files of every
// format the library takes, also under another format's name, and never for a damaged one (the
// header kept, the rest noise or cut off), a named pipe or a missing file.

#include "DamagedAudio.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUAudioKind.h"
#include "media/codecs/ZUFFMpegAudio.h"
#include "media/codecs/ZUSoundStart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

using dravik::test::TempDir;

bool startsQuickly(const std::string& path) {
    return soundStartsQuickly(ZUString(path.c_str()));
}

TEST(SoundStart, GoodFilesShowItUnderAnyNameAndDamagedOnesDoNot) {
    TempDir dir;
    for (const dravik::test::AudioFormat& format : dravik::test::audioFormats()) {
        SCOPED_TRACE(format.ext);
        const std::string good = dir.file(std::string("good.") + format.ext);
        const std::string damaged = dir.file(std::string("damaged.") + format.ext);
        ASSERT_TRUE(dravik::test::makeGoodAudio(good, format)) << "ffmpeg is needed";
        ASSERT_TRUE(dravik::test::makeGoodAudio(damaged, format));
        dravik::test::damageAudio(damaged, format);
        EXPECT_TRUE(startsQuickly(good));
        EXPECT_FALSE(startsQuickly(damaged));
    }
    // Named as another kind: read as the kind its bytes show, as a player's decoder reads it. A
    // damaged file under another kind's name is never judged at the look.
    for (const dravik::test::AudioFormat& format : dravik::test::audioFormats()) {
        SCOPED_TRACE(format.ext);
        const std::string other = std::string(format.ext) == "mp3" ? ".wav" : ".mp3";
        const std::string misnamed = dir.file(std::string("misnamed-") + format.ext + other);
        std::filesystem::copy_file(dir.file(std::string("good.") + format.ext), misnamed);
        EXPECT_TRUE(startsQuickly(misnamed));
        ZUFFMpegAudio player;
        TDSPAudioFormat played;
        EXPECT_TRUE(player.openAudioStream(ZUString(misnamed.c_str()), nullptr, &played));
        const std::string damaged = dir.file(std::string("damaged-") + format.ext + other);
        std::filesystem::copy_file(dir.file(std::string("damaged.") + format.ext), damaged);
        EXPECT_EQ(soundStartOf(ZUString(damaged.c_str())), ZUSoundStart::kNotShown);
    }

    const std::string pipe = dir.file("pipe.mp3");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(startsQuickly(pipe)) << "and returns at once";
    EXPECT_FALSE(startsQuickly(dir.file("missing.mp3")));
    EXPECT_FALSE(startsQuickly(dir.file("good.txt")));
}

// MPEG audio of every version and of layers II and III shows its frames following one another,
// as does sound after a damaged stretch; noise after a kept first header does not, and is told
// to hold no sound without a decoder searching it.
TEST(SoundStart, MpegFramesFollowOneAnotherInEveryVersionAndNotInNoise) {
    TempDir dir;
    struct Stream {
        const char* name;
        int rate;
        std::vector<std::string> codec;
    };
    const Stream streams[] = {
        {"MPEG-1 layer III", 44100, {"-c:a", "libmp3lame", "-b:a", "320k"}},
        {"MPEG-2 layer III", 22050, {"-c:a", "libmp3lame", "-b:a", "32k"}},
        {"MPEG-2.5 layer III", 8000, {"-c:a", "libmp3lame", "-b:a", "8k"}},
        {"MPEG-1 layer II", 48000, {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}},
        {"MPEG-2 layer II", 24000, {"-c:a", "mp2", "-b:a", "64k", "-f", "mp2"}},
        {"variable rate", 44100, {"-c:a", "libmp3lame", "-q:a", "4"}},
    };
    std::mt19937 random(3);
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        const std::string good = dir.file("good.mp3");
        ASSERT_TRUE(dravik::test::makeAudio(good, stream.rate, 2, 3.0, stream.codec)) << "ffmpeg is needed";
        EXPECT_TRUE(mpegFramesChain(ZUString(good.c_str())));
        EXPECT_EQ(soundStartOf(ZUString(good.c_str())), ZUSoundStart::kStarts);

        // The first frame's header kept (after the encoder's tag), all after it noise.
        std::string bytes = dravik::test::readTextFile(good);
        const size_t firstFrame = bytes.find('\xFF');
        ASSERT_NE(firstFrame, std::string::npos);
        std::string noise = bytes;
        for (size_t i = firstFrame + 4; i < noise.size(); i++)
            noise[i] = static_cast<char>(random() & 0xFF);
        const std::string damaged = dir.file("damaged.mp3");
        dravik::test::writeTextFile(damaged, noise);
        EXPECT_FALSE(mpegFramesChain(ZUString(damaged.c_str())));
        EXPECT_EQ(soundStartOf(ZUString(damaged.c_str())), ZUSoundStart::kNoSound);

        // Noise over the first 60 %: the sound after it counts.
        std::string late = bytes;
        for (size_t i = firstFrame + 4; i < late.size() * 6 / 10; i++)
            late[i] = static_cast<char>(random() & 0xFF);
        const std::string healed = dir.file("late.mp3");
        dravik::test::writeTextFile(healed, late);
        EXPECT_TRUE(mpegFramesChain(ZUString(healed.c_str())));
        EXPECT_NE(soundStartOf(ZUString(healed.c_str())), ZUSoundStart::kNoSound);
    }
    dravik::test::writeTextFile(dir.file("empty.mp3"), "");
    EXPECT_FALSE(mpegFramesChain(ZUString(dir.file("empty.mp3").c_str())));
    EXPECT_TRUE(mpegFramesChain(ZUString(dir.file("missing.mp3").c_str()))) << "its decoders judge it";
}

}  // namespace
