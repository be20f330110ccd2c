// A tag edit saved into its song: only the changed fields, the song replaced whole and flushed,
// never into a file that is not the one the editor showed, and not over a change made while the
// copy was written.

#include "AudioFixtures.h"
#include "FlushRecorder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "WavTagFixtures.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagSave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dravik::test::TagTexts;
using dravik::test::TempDir;

ZUString z(const std::string& text) {
    return ZUString::fromFileSystem(text.c_str());
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TagTexts probed(const std::string& path) {
    return dravik::test::probeTags(path);
}

// The title changed, the other tool's fields kept; the copy flushed before it replaced the song
// and the folder after; nothing left beside it.
TEST(ZUTagSave, OnlyTheChangedFieldReachesTheSongWhichIsReplacedWholeAndFlushed) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {{"song.mp3", {"-c:a", "libmp3lame"}}, {"song.wav", {"-c:a", "pcm_s16le"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = c.codec;
        args.insert(args.end(), {"-metadata", "title=Old", "-metadata", "album=Theirs", "-metadata", "genre=Jazz"});
        ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 0.5, args));
        const std::string audio = dravik::test::audioMd5(path);
        dravik::test::FlushRecorder flushes(path);
        const ZUTagSaveResult result = saveTagChanges({path, fileIdentity(path), {{TagTitle, z("New")}}});
        EXPECT_TRUE(result.written) << result.why;
        EXPECT_EQ(flushes.seen(), (std::vector<std::string>{"file", "folder"}));
        TagTexts tags = probed(path);
        EXPECT_EQ(tags["title"], "New");
        EXPECT_EQ(tags["album"], "Theirs");
        EXPECT_EQ(tags["genre"], "Jazz");
        EXPECT_EQ(dravik::test::audioMd5(path), audio);
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"song.mp3", "song.wav"}));
}

// Saves that must not write: the path leads to another file than the editor's, or the song
// changed while its copy was made (held at the copy step). Nothing written, the reason said.
TEST(ZUTagSave, ASaveIsRefusedWhenItsFileIsNotTheOneTheEditorShowedOrChangedMeanwhile) {
    TempDir dir;
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3"), link = dir.file("link.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(a, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=A"}));
    ASSERT_TRUE(dravik::test::makeAudio(b, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=B"}));
    fs::create_symlink(a, link);
    const ZUFileId opened = fileIdentity(link);
    fs::remove(link);
    fs::create_symlink(b, link);
    const std::string bBytes = dravik::test::readTextFile(b);
    ZUTagSaveResult result = saveTagChanges({link, opened, {{TagTitle, z("New")}}});
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.why.find("another file"), std::string::npos) << result.why;
    EXPECT_EQ(dravik::test::readTextFile(b), bBytes);

    // Held at its copy step while another program writes the song.
    const std::string gate = dir.file("gate");
    dravik::test::writeTextFile(gate, "");
    setTagSaveGateForTests(gate);
    std::atomic<bool> ended{false};
    startTagSave({a, fileIdentity(a), {{TagTitle, z("New")}}}, [&](const ZUTagSaveResult& r) {
        result = r;
        ended = true;
    });
    // The copy is there: the save waits at the gate.
    ASSERT_TRUE(dravik::test::waitFor([&] { return namesIn(dir.path()).size() == 5; }, 10000));
    EXPECT_EQ(tagSaveProgress().path, a);
    ASSERT_TRUE(dravik::test::retagElsewhere(a, {{"album", "Theirs"}}));
    const std::string theirs = dravik::test::readTextFile(a);
    fs::remove(gate);
    ASSERT_TRUE(waitForTagSaves(std::chrono::seconds(30)));
    setTagSaveGateForTests("");
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.why.find("changed while"), std::string::npos) << result.why;
    EXPECT_EQ(dravik::test::readTextFile(a), theirs);
    EXPECT_EQ(tagSaveProgress().path, "");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.mp3", "b.mp3", "link.mp3"}));
}

}  // namespace
