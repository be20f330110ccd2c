// The copies a tag save writes beside a song: their names, their list, and which files the
// start's sweep for the copies of killed saves removes (only listed ones).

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
#include <vector>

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

std::vector<std::string> listed(const std::string& list) {
    std::vector<std::string> entries;
    std::string all = dravik::test::readTextFile(list), entry;
    for (char c : all) {
        if (c != '\0') {
            entry += c;
        } else {
            entries.push_back(entry);
            entry.clear();
        }
    }
    return entries;
}

// The list as an earlier run left it.
void writeList(const std::string& list, const std::vector<std::string>& entries) {
    std::string bytes;
    for (const std::string& entry : entries)
        bytes += entry + '\0';
    writeTextFile(list, bytes);
}

// A copy is listed from the moment it exists until its save ends; the list is read back as
// written, also by a later run.
TEST(ZUTagCopy, EveryCopyIsListedUntilItsSaveEnds) {
    TempDir dir;
    const std::string list = dir.file("tag_copies.list");
    setTagCopyList(list);
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b c"));
    const std::string one = makeTagCopy(dir.file("a/song.mp3")), two = makeTagCopy(dir.file("b c/tune.wav"));
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(listed(list), (std::vector<std::string>{one, two}));
    // As a save ends: its copy renamed or removed, then off the list.
    const auto end = [](const std::string& copy) {
        fs::remove(copy);
        endTagCopy(copy);
    };
    end(one);
    EXPECT_EQ(listed(list), (std::vector<std::string>{two}));
    // What a killed save leaves, as the next start finds it.
    setTagCopyList(list);
    const std::string three = makeTagCopy(dir.file("a/other.mp3"));
    EXPECT_EQ(listed(list), (std::vector<std::string>{two, three}));
    end(two);
    end(three);
    EXPECT_EQ(listed(list), std::vector<std::string>{});

    // No list can be written (its folder is a file): no copy is made, nothing is left.
    writeTextFile(dir.file("file"), "x");
    setTagCopyList(dir.file("file") + "/tag_copies.list");
    std::string why;
    EXPECT_EQ(makeTagCopy(dir.file("a/song.mp3"), &why), "");
    EXPECT_NE(why.find("list of tag copies"), std::string::npos) << why;
    EXPECT_EQ(namesIn(dir.file("a")), std::set<std::string>{});
    setTagCopyList("");
}

// The start's sweep removes the copies the list names that killed saves left, and nothing else:
// a user's file named like a copy stays, and so does every copy that is not plainly ours.
TEST(ZUTagCopy, TheSweepRemovesOnlyListedCopies) {
    TempDir dir;
    const std::string folder = dir.file("music"), list = dir.file("tag_copies.list");
    fs::create_directories(folder);
    auto file = [&](const std::string& name, time_t when) {
        writeTextFile(folder + "/" + name, "bytes");
        setModified(folder + "/" + name, when);
        return folder + "/" + name;
    };
    const timespec cutoff = {1700000000, 0};
    const time_t twoDaysBefore = cutoff.tv_sec - 2 * 86400, after = cutoff.tv_sec + 1;
    file("song.mp3", twoDaysBefore);
    const std::string users = file(".song.tags-abc123.mp3", twoDaysBefore);  // not listed: the user's
    const std::string stale = file(".song.tags-Zz9Zz9.mp3", twoDaysBefore);
    const std::string running = file(".song.tags-Run123.mp3", after);  // another run's save under way
    const std::string linked = folder + "/.song.tags-Link12.mp3";
    fs::create_symlink(folder + "/song.mp3", linked);
    const std::string gone = folder + "/.song.tags-Gone12.mp3";
    const std::string unreachable = dir.file("unplugged/drive/.song.tags-Away12.mp3");
    const std::string named = file("notes.txt", twoDaysBefore);  // a list naming no copy's name
    writeList(list, {stale, running, linked, gone, unreachable, named});
    setTagCopyList(list);

    EXPECT_EQ(removeListedTagCopies(cutoff), 1);
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& kept : {users, running, named, folder + "/song.mp3"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(linked));
    // What is gone or not ours is forgotten; what may still be ours stays listed.
    EXPECT_EQ(listed(list), (std::vector<std::string>{running, unreachable}));
    setTagCopyList("");
}

}  // namespace
