// The quick look at whether a sound file's sound starts: it shows it for good files of every
// format the library takes, and never for a damaged one (the header kept, the rest noise or cut
// off), a file of another format than its name says, a named pipe or a missing file.

#include "DamagedAudio.h"
#include "TempDir.h"
#include "media/codecs/ZUFFMpegAudio.h"
#include "media/codecs/ZUSoundStart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using dravik::test::TempDir;

bool startsQuickly(const std::string& path) {
    return soundStartsQuickly(ZUString(path.c_str()));
}

TEST(SoundStart, GoodFilesShowItAndDamagedOrMisnamedOnesDoNot) {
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
    // An MP3 named as a WAV file: the look does not show it, a player's decoder plays it.
    const std::string misnamed = dir.file("misnamed.wav");
    std::filesystem::copy_file(dir.file("good.mp3"), misnamed);
    EXPECT_FALSE(startsQuickly(misnamed));
    ZUFFMpegAudio player;
    TDSPAudioFormat format;
    EXPECT_TRUE(player.openAudioStream(ZUString(misnamed.c_str()), nullptr, &format));

    const std::string pipe = dir.file("pipe.mp3");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(startsQuickly(pipe)) << "and returns at once";
    EXPECT_FALSE(startsQuickly(dir.file("missing.mp3")));
    EXPECT_FALSE(startsQuickly(dir.file("good.txt")));
}

}  // namespace
