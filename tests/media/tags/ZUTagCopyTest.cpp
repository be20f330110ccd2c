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

// The list's entries, each a copy and the song it was made for.
using Entry = std::pair<std::string, std::string>;

constexpr char kListHeader[] = "tag copies and their songs";

std::vector<std::string> zeroEnded(const std::string& bytes) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : bytes) {
        if (c != '\0') {
            part += c;
        } else {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

std::vector<Entry> listed(const std::string& list) {
    const std::vector<std::string> parts = zeroEnded(dravik::test::readTextFile(list));
    std::vector<Entry> entries;
    if (parts.empty() || parts.front() != kListHeader || parts.size() % 2 == 0) {
        ADD_FAILURE() << "not a list of copies and songs: " << list;
        return entries;
    }
    for (size_t i = 1; i + 1 < parts.size(); i += 2)
        entries.emplace_back(parts[i], parts[i + 1]);
    return entries;
}

// The list as a run left it: copies with their songs, or (an earlier version's) copies alone.
void writeList(const std::string& list, const std::vector<Entry>& entries) {
    std::string bytes = std::string(kListHeader) + '\0';
    for (const auto& [copy, song] : entries)
        bytes += copy + '\0' + song + '\0';
    writeTextFile(list, bytes);
}
void writeCopiesAlone(const std::string& list, const std::vector<std::string>& copies) {
    std::string bytes;
    for (const std::string& copy : copies)
        bytes += copy + '\0';
    writeTextFile(list, bytes);
}

// A copy is listed with its song from the moment it exists until its save ends; the list is read
// back as written, also by a later run.
TEST(ZUTagCopy, EveryCopyIsListedUntilItsSaveEnds) {
    TempDir dir;
    const std::string list = dir.file("tag_copies.list");
    setTagCopyList(list);
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b c"));
    const std::string song = dir.file("a/song.mp3"), tune = dir.file("b c/tune.wav"), other = dir.file("a/other.mp3");
    const std::string one = makeTagCopy(song), two = makeTagCopy(tune);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(listed(list), (std::vector<Entry>{{one, song}, {two, tune}}));
    // As a save ends: its copy renamed or removed, then off the list.
    const auto end = [](const std::string& copy) {
        fs::remove(copy);
        endTagCopy(copy);
    };
    end(one);
    EXPECT_EQ(listed(list), (std::vector<Entry>{{two, tune}}));
    // What a killed save leaves, as the next start finds it.
    setTagCopyList(list);
    const std::string three = makeTagCopy(other);
    EXPECT_EQ(listed(list), (std::vector<Entry>{{two, tune}, {three, other}}));
    end(two);
    end(three);
    EXPECT_EQ(listed(list), std::vector<Entry>{});

    // No list can be written (its folder is a file): no copy is made, nothing is left.
    writeTextFile(dir.file("file"), "x");
    setTagCopyList(dir.file("file") + "/tag_copies.list");
    std::string why;
    EXPECT_EQ(makeTagCopy(dir.file("a/song.mp3"), &why), "");
    EXPECT_NE(why.find("list of tag copies"), std::string::npos) << why;
    EXPECT_EQ(namesIn(dir.file("a")), std::set<std::string>{});
    setTagCopyList("");
}

// The list made a link to a user's file (naming a copy of the user's, even): the file is neither
// read as the list nor written; the program's own list takes the link's place.
TEST(ZUTagCopy, TheListIsNeverReadOrWrittenThroughALink) {
    TempDir dir;
    const std::string list = dir.file("tag_copies.list"), users = dir.file("notes"), music = dir.file("music");
    fs::create_directories(music);
    writeTextFile(music + "/song.mp3", "song");
    const std::string usersCopy = music + "/.song.tags-Mine12.mp3";
    writeTextFile(usersCopy, "the user's");
    setModified(usersCopy, 1600000000);
    const std::string usersBytes = std::string(kListHeader) + '\0' + usersCopy + '\0' + music + "/song.mp3" + '\0';
    writeTextFile(users, usersBytes);
    fs::create_symlink(users, list);

    setTagCopyList(list);
    EXPECT_EQ(removeListedTagCopies({1700000000, 0}), 0);
    EXPECT_TRUE(fs::exists(usersCopy));
    const std::string copy = makeTagCopy(music + "/song.mp3");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(dravik::test::readTextFile(users), usersBytes);
    EXPECT_FALSE(fs::is_symlink(list));
    EXPECT_EQ(listed(list), (std::vector<Entry>{{copy, music + "/song.mp3"}}));
    setTagCopyList("");
}

// The start's sweep removes the copies the list names that killed saves left, and nothing else:
// a user's file named like a copy stays, and so does every copy that is not plainly ours.
TEST(ZUTagCopy, TheSweepRemovesOnlyListedCopies) {
    TempDir dir;
    const std::string folder = dir.file("music"), list = dir.file("tag_copies.list");
    const std::string elsewhere = dir.file("elsewhere"), linkedFolder = dir.file("linked");
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, linkedFolder);
    auto file = [&](const std::string& at, const std::string& name, time_t when) {
        writeTextFile(at + "/" + name, "bytes");
        setModified(at + "/" + name, when);
        return at + "/" + name;
    };
    const timespec cutoff = {1700000000, 0};
    const time_t twoDaysBefore = cutoff.tv_sec - 2 * 86400, after = cutoff.tv_sec + 1;
    const std::string song = file(folder, "song.mp3", twoDaysBefore);
    const std::string users = file(folder, ".song.tags-abc123.mp3", twoDaysBefore);  // not listed: the user's
    const std::string stale = file(folder, ".song.tags-Zz9Zz9.mp3", twoDaysBefore);
    const std::string running = file(folder, ".song.tags-Run123.mp3", after);  // another run's save under way
    const std::string linked = folder + "/.song.tags-Link12.mp3";
    fs::create_symlink(song, linked);
    const std::string gone = folder + "/.song.tags-Gone12.mp3";
    const std::string unreachable = dir.file("unplugged/drive/.song.tags-Away12.mp3");
    const std::string named = file(folder, "notes.txt", twoDaysBefore);             // no copy's name
    const std::string lone = file(folder, ".lone.tags-Lone12.mp3", twoDaysBefore);  // no song beside it
    const std::string otherSong = file(folder, ".song.tags-Othr12.mp3", twoDaysBefore);
    // Through a linked folder: the copy and its song are there, but the link leads elsewhere.
    file(elsewhere, "song.mp3", twoDaysBefore);
    const std::string behindLink = file(elsewhere, ".song.tags-Thru12.mp3", twoDaysBefore);
    const std::string throughLink = linkedFolder + "/.song.tags-Thru12.mp3";
    const std::vector<Entry> entries = {{stale, song},
                                        {running, song},
                                        {linked, song},
                                        {gone, song},
                                        {unreachable, dir.file("unplugged/drive/song.mp3")},
                                        {named, song},
                                        {lone, folder + "/lone.mp3"},
                                        {otherSong, elsewhere + "/song.mp3"},
                                        {throughLink, linkedFolder + "/song.mp3"}};
    writeList(list, entries);
    setTagCopyList(list);

    EXPECT_EQ(removeListedTagCopies(cutoff), 1);
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& kept : {users, running, named, song, lone, otherSong, behindLink})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(linked));
    // What is gone or not ours is forgotten; what may still be ours stays listed.
    EXPECT_EQ(listed(list), (std::vector<Entry>{entries[1], entries[4]}));

    // An earlier version's list, copies alone: each copy's song is the one its name says.
    const std::string older = file(folder, ".song.tags-Old123.mp3", twoDaysBefore);
    writeCopiesAlone(list, {older, lone});
    setTagCopyList(list);
    EXPECT_EQ(removeListedTagCopies(cutoff), 1);
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(lone));
    EXPECT_EQ(listed(list), std::vector<Entry>{});
    setTagCopyList("");
}

}  // namespace
