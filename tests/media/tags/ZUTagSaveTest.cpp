// A tag edit saved into its song: only the changed fields, the song replaced whole and flushed,
// never into a file that is not the one the editor showed, and not over a change made while the
// copy was written; two saves of one song one after the other, and the song's owner, mode,
// extended attributes and ACL kept or the save refused.

#include "AudioFixtures.h"
#include "FlushRecorder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "WavTagFixtures.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagCopy.h"
#include "media/tags/ZUTagSave.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

// The song's drive unmounted while its save waits at the copy step: the save is refused, and its
// copy, out of reach, stays listed until the next start's sweep finds the drive back and removes it.
TEST(ZUTagSave, ACopyOnADriveThatWentAwayStaysListedForTheNextStartsSweep) {
    TempDir dir;
    const std::string drive = dir.file("drive"), away = dir.file("away"), music = drive + "/music";
    fs::create_directories(music);
    const std::string song = music + "/song.mp3";
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=Old"}));
    const std::string bytes = dravik::test::readTextFile(song);
    setTagCopyList(dir.file("tag_copies.list"));
    const std::string gate = dir.file("gate");
    dravik::test::writeTextFile(gate, "");
    setTagSaveGateForTests(gate);
    ZUTagSaveResult result;
    startTagSave({song, fileIdentity(song), {{TagTitle, z("New")}}}, [&](const ZUTagSaveResult& r) { result = r; });
    ASSERT_TRUE(dravik::test::waitFor([&] { return namesIn(music).size() == 2; }, 10000));
    // Unmounted: the folder no longer leads to the drive's files.
    fs::rename(drive, away);
    fs::remove(gate);
    ASSERT_TRUE(waitForTagSaves(std::chrono::seconds(30)));
    setTagSaveGateForTests("");
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.why.empty());

    fs::rename(away, drive);
    ASSERT_EQ(namesIn(music).size(), 2u) << "the copy is back with its drive";
    // The next start, its sweep's cutoff after the copy was made.
    setTagCopyList(dir.file("tag_copies.list"));
    timespec later{};
    clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 1;
    EXPECT_EQ(removeListedTagCopies(later), 1);
    EXPECT_EQ(namesIn(music), std::set<std::string>{"song.mp3"});
    EXPECT_TRUE(dravik::test::readTextFile(song) == bytes);
    setTagCopyList(dir.file("tag_copies.list"));
    EXPECT_EQ(removeListedTagCopies(later), 0) << "off the list once removed";
    setTagCopyList("");
}

// The slow drive: the first save's copy takes long to flush, and a second edit of the same
// song (another field, from an editor opened before the first save ended) is saved meanwhile. The
// second waits for the first and is written into what the first wrote: both edits are in the song.
TEST(ZUTagSave, TwoSavesOfOneSongAreWrittenOneAfterTheOtherAndBothEditsStay) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 2, 0.5,
                                        {"-c:a", "libmp3lame", "-metadata", "title=Old", "-metadata", "artist=Old"}));
    const std::string audio = dravik::test::audioMd5(song);
    const ZUFileId opened = fileIdentity(song);

    static std::mutex lock;
    static std::condition_variable changed;
    static bool secondStarted, firstHeld;
    secondStarted = firstHeld = false;
    // Every flush of the first save waits until the second save was started.
    setFlushObserverForTests([](int) {
        std::unique_lock<std::mutex> hold(lock);
        firstHeld = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(30), [] { return secondStarted; });
    });
    std::vector<ZUTagSaveResult> results;
    const auto done = [&](const ZUTagSaveResult& r) {
        std::lock_guard<std::mutex> hold(lock);
        results.push_back(r);
    };
    startTagSave({song, opened, {{TagTitle, z("New Title")}}}, done);
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [] { return firstHeld; }));
    }
    startTagSave({song, opened, {{TagArtist, z("New Artist")}}}, done);
    {
        std::lock_guard<std::mutex> hold(lock);
        secondStarted = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitForTagSaves(std::chrono::seconds(60)));
    setFlushObserverForTests(nullptr);
    ASSERT_EQ(results.size(), 2u);
    for (const ZUTagSaveResult& r : results)
        EXPECT_TRUE(r.written) << r.why;
    TagTexts tags = probed(song);
    EXPECT_EQ(tags["title"], "New Title");
    EXPECT_EQ(tags["artist"], "New Artist");
    EXPECT_EQ(dravik::test::audioMd5(song), audio);

    // A third edit, from an editor opened before both: still the song the editor showed.
    const ZUTagSaveResult third = saveTagChanges({song, opened, {{TagAlbum, z("Album")}}});
    EXPECT_TRUE(third.written) << third.why;
    tags = probed(song);
    EXPECT_EQ(tags["title"], "New Title");
    EXPECT_EQ(tags["album"], "Album");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"song.mp3"});
}

// What the attribute tools show of a file: its extended attributes (all it can read, the ACL's
// among them) and its ACL.
std::string attributesShown(const std::string& path) {
    const auto attributes = dravik::test::runToolCapture(
        {"getfattr", "--absolute-names", "-d", "-m", "-", "-e", "hex", path}, dravik::test::ToolOutput::Stdout, 60);
    const auto acl =
        dravik::test::runToolCapture({"getfacl", "--absolute-names", "-p", path}, dravik::test::ToolOutput::Stdout, 60);
    return attributes.output + "--\n" + acl.output;
}

bool run(const std::vector<std::string>& argv) {
    return dravik::test::runProgram(argv, 60);
}

// A song a file manager tagged and rated, downloaded with its origin, shared through an ACL's
// named entry, of another owner: after an edit it holds all of that as before. A song in a folder
// whose default ACL a new file takes, without an ACL of its own, still has none.
TEST(ZUTagSave, TheSongKeepsItsOwnerModeExtendedAttributesAndAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs the super-user";
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 2, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=Old"}));
    if (!run({"setfattr", "-n", "user.xdg.tags", "-v", "warm-up,vinyl", song}))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(run({"setfattr", "-n", "user.baloo.rating", "-v", "8", song}));
    ASSERT_TRUE(run({"setfattr", "-n", "user.xdg.origin.url", "-v", "https://example.com/song.mp3", song}));
    ASSERT_TRUE(run({"setfacl", "-m", "u:daemon:rw,g:daemon:r", song}));
    ASSERT_EQ(::chown(song.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(song.c_str(), 0664), 0);
    const std::string before = attributesShown(song);
    ASSERT_NE(before.find("user:daemon:rw-"), std::string::npos) << before;
    struct stat was {};
    ASSERT_EQ(::stat(song.c_str(), &was), 0);

    const ZUTagSaveResult result = saveTagChanges({song, fileIdentity(song), {{TagTitle, z("New")}}});
    ASSERT_TRUE(result.written) << result.why;
    EXPECT_EQ(probed(song)["title"], "New");
    EXPECT_EQ(attributesShown(song), before);
    struct stat now {};
    ASSERT_EQ(::stat(song.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, was.st_ino) << "a copy took the song's place";
    EXPECT_EQ(now.st_uid, 65534u);
    EXPECT_EQ(now.st_gid, 65534u);
    EXPECT_EQ(now.st_mode, was.st_mode);

    const std::string shared = dir.file("shared"), plain = shared + "/plain.mp3";
    fs::create_directories(shared);
    ASSERT_TRUE(run({"setfacl", "-d", "-m", "u:daemon:rwx", shared}));
    ASSERT_TRUE(dravik::test::makeAudio(plain, 44100, 2, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=Old"}));
    ASSERT_TRUE(run({"setfacl", "-b", plain}));
    ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
    const std::string plainBefore = attributesShown(plain);
    ASSERT_EQ(plainBefore.find("daemon"), std::string::npos) << plainBefore;
    const ZUTagSaveResult second = saveTagChanges({plain, fileIdentity(plain), {{TagTitle, z("New")}}});
    ASSERT_TRUE(second.written) << second.why;
    EXPECT_EQ(attributesShown(plain), plainBefore);
    EXPECT_EQ(namesIn(shared), std::set<std::string>{"plain.mp3"});
}

// A user (not the super-user) edits their song, which carries an attribute only the super-user
// may set: the copy cannot take it, so the song stays as it is and the save says which.
TEST(ZUTagSave, ASaveThatCannotKeepAnAttributeSaysSoAndLeavesTheSong) {
    if (::geteuid() != 0) GTEST_SKIP() << "the song's attribute is set by the super-user";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("music"), song = folder + "/song.mp3";
    fs::create_directories(folder);
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 2, 0.5, {"-c:a", "libmp3lame", "-metadata", "title=Old"}));
    if (!run({"setfattr", "-n", "security.dravik-test", "-v", "kept", song}))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_EQ(::chown(folder.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chown(song.c_str(), kUser, kGroup), 0);
    const std::string bytes = dravik::test::readTextFile(song);

    // The save runs on a thread of the user's own: the kernel keeps credentials per thread, and
    // the raw calls change this thread's alone.
    ZUTagSaveResult result;
    std::thread user([&] {
        if (::syscall(SYS_setresgid, -1, kGroup, -1) != 0 || ::syscall(SYS_setresuid, -1, kUser, -1) != 0) {
            result.why = "could not become the user";
            return;
        }
        result = saveTagChanges({song, fileIdentity(song), {{TagTitle, z("New")}}});
    });
    user.join();
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.why.find("'security.dravik-test' could not be kept"), std::string::npos) << result.why;
    EXPECT_TRUE(dravik::test::readTextFile(song) == bytes) << "the song untouched";
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"song.mp3"});
}

}  // namespace
