// The copies a tag save writes beside a song: their names, and which files a sweep for the copies
// of killed saves removes (only those, beside their songs, written before the cutoff).

#include "TempDir.h"
#include "TestFiles.h"
#include "media/tags/ZUTagCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

using dravik::test::TempDir;
using dravik::test::writeTextFile;

namespace {

namespace fs = std::filesystem;

TEST(ZUTagCopy, EveryCopyNameLeadsBackToItsSongAndNoOtherNameDoes) {
    TempDir dir;
    const char* songs[] = {"song.wav",        "Artist - Title.mp3", "no extension", "a.b.c.flac",
                           "odd.tags-ABCDEF", ".hidden.mp3",        "x.WAV"};
    for (const char* song : songs) {
        SCOPED_TRACE(song);
        const std::string copy = makeTagCopy(dir.file(song));
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(fs::path(copy).parent_path(), fs::path(dir.path()));
        const std::string leaf = fs::path(copy).filename().string();
        const std::string ext = fs::path(song).extension().string();
        EXPECT_EQ(leaf.substr(leaf.size() - ext.size()), ext) << "the format TagLib picks by";
        EXPECT_EQ(leaf[0], '.') << "hidden from scans";
        EXPECT_EQ(tagCopySong(leaf), song);
    }
    const char* others[] = {"song.wav",
                            "song.tags-AbC123.wav",
                            ".song.tags-AbC12.wav",
                            ".song.tags-AbC1234.wav",
                            ".song.tags-AbC1_3.wav",
                            ".song.tag-AbC123.wav",
                            ".song.tags-AbC123.wav.part",
                            ".tags-AbC123.wav",
                            "..tags-AbC123",
                            ".song.tags-AbC123x.wav",
                            ""};
    for (const char* other : others)
        EXPECT_EQ(tagCopySong(other), "") << other;
}

void setModified(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A folder as killed saves, a save still running and other programs leave it: only the copies
// of killed saves go, each beside its song, whether the song is a file or a link to one.
TEST(ZUTagCopy, ASweepRemovesOnlyTheCopiesKilledSavesLeft) {
    TempDir dir;
    const std::string folder = dir.file("music");
    fs::create_directories(folder);
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere);
    auto file = [&](const std::string& name) {
        writeTextFile(folder + "/" + name, "bytes");
        return folder + "/" + name;
    };
    const timespec cutoff = {1700000000, 0};
    const time_t before = cutoff.tv_sec - 3600, after = cutoff.tv_sec + 1;

    file("song.wav");
    file("tune.mp3");
    writeTextFile(elsewhere + "/real.wav", "bytes");
    fs::create_symlink(elsewhere + "/real.wav", folder + "/linked.wav");
    fs::create_directories(folder + "/folder.wav");
    const std::set<std::string> gone = {".song.tags-AbC123.wav", ".tune.tags-000000.mp3", ".linked.tags-Zz9Zz9.wav"};
    for (const std::string& name : gone)
        setModified(file(name), before);

    std::set<std::string> kept = {"song.wav", "tune.mp3", "linked.wav", "folder.wav"};
    auto keep = [&](const std::string& name, time_t when) {
        setModified(file(name), when);
        kept.insert(name);
    };
    keep(".song.tags-Run123.wav", after);        // a save still running
    keep(".gone.tags-AbC123.wav", before);       // no song beside it
    keep(".song.tags-AbC123.mp3", before);       // the song's name, not its extension
    keep(".folder.tags-AbC123.wav", before);     // "beside" a folder
    keep("song.tags-AbC123.wav", before);        // not hidden: not ours
    keep(".song.tags-AbC12.wav", before);        // not mkstemps' six letters
    keep(".song.tags-AbC123.wav.part", before);  // another program's file
    fs::create_symlink(folder + "/song.wav", folder + "/.song.tags-Link12.wav");
    kept.insert(".song.tags-Link12.wav");  // a link, not a copy
    setModified(file(".song.tags-Hard12.wav"), before);
    fs::create_hard_link(folder + "/.song.tags-Hard12.wav", elsewhere + "/hard");
    kept.insert(".song.tags-Hard12.wav");  // has another name

    EXPECT_EQ(removeStaleTagCopies(folder, cutoff), static_cast<int>(gone.size()));
    EXPECT_EQ(namesIn(folder), kept);
    EXPECT_TRUE(fs::exists(elsewhere + "/real.wav"));

    // One name at a time, as a folder's listing meets them.
    setModified(file(".song.tags-One123.wav"), before);
    EXPECT_FALSE(removeStaleTagCopy(folder, ".song.tags-Run123.wav", cutoff));
    EXPECT_FALSE(removeStaleTagCopy(folder, "song.wav", cutoff));
    EXPECT_TRUE(removeStaleTagCopy(folder, ".song.tags-One123.wav", cutoff));
    EXPECT_EQ(namesIn(folder), kept);
    EXPECT_EQ(removeStaleTagCopies(dir.file("missing"), cutoff), 0);
}

}  // namespace
