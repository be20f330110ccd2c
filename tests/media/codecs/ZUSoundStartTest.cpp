// The quick look at whether a sound file's sound starts: it shows it for good files of every
// format the library takes, also under another format's name, and never for a damaged one (the
// header kept, the rest noise or cut off), a named pipe or a missing file.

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

}  // namespace
