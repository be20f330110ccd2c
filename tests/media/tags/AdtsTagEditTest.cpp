// An AAC stream named .mp3 (ADTS frames, as some sites hand them out) takes a tag edit as an MP3
// takes one: an ID3v2 tag ahead of its frames, made where it has none, and the frames byte for byte
// as they were; what was written reads back.

#include "AudioFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WavTagFixtures.h"
#include "base/common/ZUAudioKind.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagSave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dravik::test::readTextFile;
using dravik::test::TempDir;

ZUString z(const std::string& text) {
    return ZUString::fromFileSystem(text.c_str());
}

// The ADTS frames of the file, after any tag ahead of them.
std::string streamOf(const std::string& path) {
    const ZUAdtsLength adts = adtsLengthOf(z(path));
    return readTextFile(path).substr(static_cast<size_t>(adts.soundStart));
}

std::string field(const std::string& path, int index) {
    ZUTag tag;
    ZUString out;
    if (!tag.open(z(path)) || !tag.getField(index, &out)) return "?";
    return out.toStdString();
}

TEST(AdtsTagEdit, AnAacStreamNamedMp3TakesAnId3v2TagAheadOfItsFramesWhichStayAsTheyWere) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> tagArgs;
    };
    for (const Case& c :
         {Case{"untagged.mp3", {}},
          Case{"tagged.mp3", {"-write_id3v2", "1", "-metadata", "title=Before", "-metadata", "artist=Misnamed"}}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"-c:a", "aac", "-b:a", "128k", "-f", "adts"};
        args.insert(args.end(), c.tagArgs.begin(), c.tagArgs.end());
        ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 5.0, args)) << "ffmpeg is needed";
        const std::string frames = streamOf(path);
        ASSERT_GT(frames.size(), 10000u);
        ZUTag before;
        ASSERT_TRUE(before.open(z(path)));
        int rate, channels, depth, kbps, lengthMs, bytes;
        ASSERT_TRUE(before.getAudioProperties(rate, channels, depth, kbps, lengthMs, bytes));
        before.close();

        // Two edits one after the other, as the editor makes them: each writes only what changed.
        const ZUTagSaveResult title =
            saveTagChanges({path, fileIdentity(path), {{TagTitle, ZUString("Edited Title")}}});
        ASSERT_TRUE(title.written) << title.why;
        const ZUTagSaveResult album = saveTagChanges({path, fileIdentity(path), {{TagAlbum, ZUString("An Album")}}});
        ASSERT_TRUE(album.written) << album.why;

        const std::string now = readTextFile(path);
        EXPECT_EQ(now.compare(0, 3, "ID3"), 0) << "an ID3v2 tag ahead of the frames";
        EXPECT_EQ(streamOf(path), frames) << "the frames byte for byte, nothing after them";
        EXPECT_EQ(audioKindOfContent(z(path)), ZUAudioKind::kAdts);
        EXPECT_EQ(field(path, TagTitle), "Edited Title");
        EXPECT_EQ(field(path, TagAlbum), "An Album");
        if (!c.tagArgs.empty()) {
            EXPECT_EQ(field(path, TagArtist), "Misnamed") << "what the tag held stays";
        }
        ZUTag after;
        ASSERT_TRUE(after.open(z(path)));
        int rate2, channels2, depth2, kbps2, lengthMs2, bytes2;
        ASSERT_TRUE(after.getAudioProperties(rate2, channels2, depth2, kbps2, lengthMs2, bytes2));
        EXPECT_EQ(lengthMs2, lengthMs);
        EXPECT_EQ(rate2, rate);
        // What the other tools read: the tag FFmpeg finds ahead of the stream.
        dravik::test::TagTexts probed = dravik::test::probeTags(path);
        EXPECT_EQ(probed["title"], "Edited Title");
    }
}

}  // namespace
