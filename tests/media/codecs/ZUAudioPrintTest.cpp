// The print of a file's audio: the same after any tag edit (the tag editor's, another program's
// re-mux with other tags, in every format the library takes), another for another recording of
// the same length, format and size, and none for what holds no audio. The length measured with it
// is the audio's, the links of a chained Ogg added up.

#include "AudioFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ToolRunner.h"
#include "media/codecs/ZUAudioPrint.h"
#include "media/tags/ZUTag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using dravik::test::TempDir;

struct Format {
    const char* extension;
    std::vector<std::string> codec;
};

const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"mp3", {"-c:a", "libmp3lame"}},
        {"flac", {"-c:a", "flac"}},
        {"ogg", {"-c:a", "libvorbis"}},
        {"m4a", {"-c:a", "aac"}},
        {"wav", {"-c:a", "pcm_s16le"}},
        {"aiff", {"-c:a", "pcm_s16be"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}},  // more than the print's share of the file
    };
    return all;
}

// A tone of that pitch, 8 s long: longer than the print reads of a WAV.
bool makeTone(const std::string& path, int hz, const Format& format) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=8",
        "-ac",    "2"};
    args.insert(args.end(), format.codec.begin(), format.codec.end());
    args.push_back(path);
    return dravik::test::runProgram(args);
}

void editTags(const std::string& path) {
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str()))) << path;
    tag.setField(TagTitle, ZUString("A much longer title than before, to move the audio in the file"));
    tag.setField(TagAlbum, ZUString("Album"));
    tag.setField(TagYear, ZUString("2024"));
    ASSERT_TRUE(tag.save()) << path;
}

// Another program: the ffmpeg tool copies the audio into a new file with other tags.
void remux(const std::string& path) {
    const std::string other = path + ".tmp." + std::filesystem::path(path).extension().string().substr(1);
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-map", "0:a",
                                          "-c", "copy", "-metadata", "artist=Someone Else", "-metadata",
                                          "comment=re-tagged", other}));
    std::filesystem::rename(other, path);
}

TEST(AudioPrint, TagsLeaveItAndOtherAudioChangesIt) {
    TempDir dir;
    int n = 0;
    for (const Format& format : formats()) {
        const std::string name = std::to_string(n++) + "." + format.extension;
        SCOPED_TRACE(name + " " + format.codec[1]);
        const std::string song = dir.file("song" + name), other = dir.file("other" + name);
        ASSERT_TRUE(makeTone(song, 440, format));
        ASSERT_TRUE(makeTone(other, 660, format));
        const uint64_t print = audioPrintOf(ZUString(song.c_str()));
        EXPECT_NE(print, 0u);
        int64_t lengthMs = 0;
        EXPECT_EQ(audioPrintOf(ZUString(song.c_str()), &lengthMs), print);
        EXPECT_NEAR(lengthMs, 8000, 100) << "the length of its packets, as decoding finds it";
        EXPECT_NE(audioPrintOf(ZUString(other.c_str())), print) << "another recording of the same length";
        editTags(song);
        EXPECT_EQ(audioPrintOf(ZUString(song.c_str())), print) << "the tag editor's save";
        remux(song);
        EXPECT_EQ(audioPrintOf(ZUString(song.c_str())), print) << "another program's re-tagged copy";
        editTags(song);
        EXPECT_EQ(audioPrintOf(ZUString(song.c_str())), print) << "the tag editor after it";
    }
    // Same length, format and size: only the audio differs.
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    ASSERT_TRUE(makeTone(a, 440, formats()[4]));
    ASSERT_TRUE(makeTone(b, 441, formats()[4]));
    ASSERT_EQ(std::filesystem::file_size(a), std::filesystem::file_size(b));
    EXPECT_NE(audioPrintOf(ZUString(a.c_str())), audioPrintOf(ZUString(b.c_str())));

    // Two Ogg streams back to back (a chained Ogg): each link's times start again from zero, and
    // decoding plays one link after the other.
    const std::string first = dir.file("first.ogg"), second = dir.file("second.ogg"), chained = dir.file("chained.ogg");
    ASSERT_TRUE(makeTone(first, 440, formats()[2]));
    ASSERT_TRUE(makeTone(second, 660, formats()[2]));
    dravik::test::writeTextFile(chained, dravik::test::readTextFile(first) + dravik::test::readTextFile(second));
    int64_t chainedMs = 0;
    EXPECT_NE(audioPrintOf(ZUString(chained.c_str()), &chainedMs), 0u);
    EXPECT_NEAR(chainedMs, 16000, 100) << "both links";

    const std::string text = dir.file("notes.mp3");
    dravik::test::writeTextFile(text, "no audio here\n");
    int64_t lengthMs = 0;
    EXPECT_EQ(audioPrintOf(ZUString(text.c_str()), &lengthMs), 0u);
    EXPECT_EQ(lengthMs, -1);
    EXPECT_EQ(audioPrintOf(ZUString(dir.file("missing.mp3").c_str())), 0u);
}

}  // namespace
