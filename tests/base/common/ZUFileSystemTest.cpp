#include "FlushRecorder.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/string.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dravik::test::TempDir;
namespace fs = std::filesystem;

using dravik::test::readTextFile;
using dravik::test::writeTextFile;

ZUString z(const std::string& text) {
    return ZUString(text.c_str());
}

TEST(ZUFileSystem, ExistenceCreateDeleteAndOpen) {
    TempDir dir;
    std::string file = dir.file("caf\xC3\xA9.txt");
    writeTextFile(file, "abc");
    EXPECT_TRUE(FileExists(z(file)));
    EXPECT_TRUE(FileExists(z(dir.path())));
    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_FALSE(FileExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(FileExists(z(dir.file("missing"))));
    EXPECT_TRUE(DirExists(z(dir.path())));
    EXPECT_FALSE(DirExists(z(file)));

    FILE* f = OpenFileFromZUString(z(file), ZUString("rb"));
    ASSERT_NE(f, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, f), 3u);
    EXPECT_STREQ(buffer, "abc");
    fclose(f);
    EXPECT_EQ(OpenFileFromZUString(z(dir.file("missing")), ZUString("rb")), nullptr);
    EXPECT_EQ(OpenFileFromZUString(z(std::string(5000, 'a')), ZUString("rb")), nullptr);
    FILE* w = OpenFileFromWxUnicode(wxString::FromUTF8(dir.file("w.bin")), "wb");
    ASSERT_NE(w, nullptr);
    fclose(w);

    EXPECT_TRUE(DirCreate(z(dir.file("sub"))));
    EXPECT_FALSE(DirCreate(z(dir.file("sub"))));
    EXPECT_FALSE(DirCreate(z(dir.file("no/parent"))));
    struct stat st;
    ASSERT_EQ(stat(dir.file("sub").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

    EXPECT_TRUE(FileDelete(z(file)));
    EXPECT_FALSE(FileExists(z(file)));
    EXPECT_TRUE(FileDelete(z(dir.file("sub"))));
    EXPECT_FALSE(FileDelete(z(dir.file("sub"))));
}

TEST(ZUFileSystem, FileHasExtension) {
    EXPECT_TRUE(FileHasExtension("SONG.MP3", ".mp3"));
    EXPECT_TRUE(FileHasExtension("SONG.MP3", ""));
    EXPECT_TRUE(FileHasExtension("song.cdg", "cdg"));
    EXPECT_FALSE(FileHasExtension("song.mp4", ".mp3"));
    EXPECT_FALSE(FileHasExtension("mp3", ".mp3"));
    EXPECT_FALSE(FileHasExtension(nullptr, ".mp3"));
    EXPECT_FALSE(FileHasExtension("a.mp3", nullptr));
}

TEST(ZUFileSystem, EnumerationListsEveryEntryOnce) {
    TempDir dir;
    writeTextFile(dir.file("a.mp3"), "");
    writeTextFile(dir.file(".hidden"), "");
    fs::create_directory(dir.file("folder"));
    void* handle = reinterpret_cast<void*>(1);
    ZUString name;
    bool isDir = false;
    std::set<std::string> files, folders;
    ASSERT_TRUE(findFirst(z(dir.path()), ZUString("*.wav"), &handle, &name, &isDir));
    do {
        (isDir ? folders : files).insert(name.toStdString());
        // Entries made during the listing are not part of it.
        writeTextFile(dir.file("late.txt"), "");
    } while (findNext(handle, &name, &isDir));
    EXPECT_FALSE(findNext(handle, nullptr, nullptr));
    findClose(handle);
    EXPECT_EQ(files, (std::set<std::string>{"a.mp3", ".hidden"}));
    EXPECT_EQ(folders, (std::set<std::string>{"folder"}));
    EXPECT_FALSE(findNext(nullptr, &name, &isDir));
    findClose(nullptr);
}

// A name that is no UTF-8 is listed, and the file opens by the name listed.
TEST(ZUFileSystem, AnEntryWhoseNameIsNoUtf8IsListedAndOpensByIt) {
    TempDir dir;
    const std::string odd = "odd \xFF\xC3.mp3";
    writeTextFile(dir.file(odd), "content");
    void* handle = nullptr;
    ZUString name;
    bool isDir = true;
    ASSERT_TRUE(findFirst(z(dir.path()), ZUString("*"), &handle, &name, &isDir));
    findClose(handle);
    EXPECT_FALSE(isDir);
    EXPECT_EQ(name.toFileSystem(), odd);
    const ZUString path = z(dir.path() + "/") + name;
    EXPECT_TRUE(FileExists(path));
    FILE* file = OpenFileFromZUString(path, ZUString("rb"));
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, 7, file), 7u);
    std::fclose(file);
    EXPECT_STREQ(text, "content");
    ZUFileId a, b;
    EXPECT_TRUE(getFileId(path, &a));
    EXPECT_TRUE(getFileId(path, &b));
    EXPECT_FALSE(a < b || b < a);
    EXPECT_FALSE(getFileId(z(dir.file("missing")), &a));
}

TEST(ZUFileSystem, EnumerationOfEmptyOrMissingFolderStoresNoHandle) {
    TempDir dir;
    void* handle = nullptr;
    ZUString name;
    EXPECT_FALSE(findFirst(z(dir.path()), ZUString("*"), &handle, &name, nullptr));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(findFirst(z(dir.file("missing")), ZUString("*"), &handle, &name, nullptr));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(findFirst(ZUString(""), ZUString("*"), &handle, &name, nullptr));
    EXPECT_EQ(handle, nullptr);
    writeTextFile(dir.file("x"), "");
    EXPECT_FALSE(findFirst(z(dir.path()), ZUString("*"), nullptr, &name, nullptr));
}

TEST(ZUFileSystem, FolderContentTests) {
    TempDir dir;
    EXPECT_FALSE(findDirHasFiles(z(dir.path())));
    EXPECT_FALSE(findDirHasSubdirs(z(dir.path())));
    writeTextFile(dir.file(".DS_Store"), "");
    fs::create_directory(dir.file("sub"));
    EXPECT_FALSE(findDirHasFiles(z(dir.path())));
    EXPECT_TRUE(findDirHasSubdirs(z(dir.path())));
    writeTextFile(dir.file("song.mp3"), "");
    EXPECT_TRUE(findDirHasFiles(z(dir.path())));
    EXPECT_FALSE(findDirHasFiles(z(dir.file("missing"))));
}

TEST(ZUFileSystem, CopyDirCopiesFilesAndRecursesOnlyWhenAsked) {
    TempDir dir;
    std::string from = dir.file("from"), to = dir.file("to");
    fs::create_directories(from + "/sub/deeper");
    writeTextFile(from + "/a.txt", "new a");
    writeTextFile(from + "/.hidden", "h");
    writeTextFile(from + "/sub/b.txt", "b");
    writeTextFile(from + "/sub/deeper/c.txt", "c");
    fs::create_directory_symlink(from, from + "/sub/loop");  // must not copy forever

    EXPECT_TRUE(CopyDir(wxString::FromUTF8(from), wxString::FromUTF8(to), 0));
    EXPECT_EQ(readTextFile(to + "/a.txt"), "new a");
    EXPECT_EQ(readTextFile(to + "/.hidden"), "h");
    EXPECT_FALSE(fs::exists(to + "/sub"));

    writeTextFile(to + "/a.txt", "old a, longer than the new one");
    EXPECT_TRUE(CopyDir(wxString::FromUTF8(from + "/"), wxString::FromUTF8(to + "/"), 1));
    EXPECT_EQ(readTextFile(to + "/a.txt"), "new a");
    EXPECT_EQ(readTextFile(to + "/sub/b.txt"), "b");
    EXPECT_EQ(readTextFile(to + "/sub/deeper/c.txt"), "c");
    EXPECT_FALSE(fs::exists(to + "/sub/loop"));

    EXPECT_FALSE(CopyDir(wxString::FromUTF8(dir.file("missing")), wxString::FromUTF8(dir.file("t2")), 1));
    EXPECT_FALSE(fs::exists(dir.file("t2")));
}

TEST(ZUFileSystem, DocumentsAndResourcesFolders) {
    std::string home = std::getenv("HOME");
    std::string xdg = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
    std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_DOCUMENTS_DIR", "/somewhere/Docs", 1);
    EXPECT_EQ(getDocumentsFolder().toStdString(), "/somewhere/Docs");

    unsetenv("XDG_DOCUMENTS_DIR");
    TempDir configDir;
    setenv("XDG_CONFIG_HOME", configDir.path().c_str(), 1);
    EXPECT_EQ(getDocumentsFolder().toStdString(), home + "/Documents");
    writeTextFile(configDir.file("user-dirs.dirs"), "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(getDocumentsFolder().toStdString(), home + "/Dokumente");

    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", xdg.c_str(), 1);

    std::string resources = std::getenv("DRAVIK_RESOURCES") ? std::getenv("DRAVIK_RESOURCES") : "";
    setenv("DRAVIK_RESOURCES", "/opt/res", 1);
    char out[4096];
    getResourcesFolder(out);
    EXPECT_STREQ(out, "/opt/res/");
    unsetenv("DRAVIK_RESOURCES");
    getResourcesFolder(out);
    EXPECT_EQ(std::string(out).back(), '/');
    EXPECT_NE(std::string(out).find("resources/"), std::string::npos);
    if (!resources.empty()) setenv("DRAVIK_RESOURCES", resources.c_str(), 1);

    ZUString library;
    EXPECT_FALSE(getSystemITunesLibraryPath(&library));
    EXPECT_FALSE(getSystemITunesLibraryPath(nullptr));
}

// ---- volumes

class ZUVolumesTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = zuSystemPaths(); }
    void TearDown() override { zuSystemPaths() = saved_; }
    ZUSystemPaths saved_;
    TempDir dir_;
};

TEST_F(ZUVolumesTest, MountTableWithoutPseudoFileSystems) {
    fs::create_directory(dir_.file("by-label"));
    writeTextFile(dir_.file("sdb1"), "");
    fs::create_symlink(dir_.file("sdb1"), dir_.file("by-label") + "/MY\\x20STICK");
    writeTextFile(dir_.file("mountinfo"),
                  "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                  "23 1 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
                  "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                  "26 25 0:23 / /run rw shared:5 - tmpfs tmpfs rw\n"
                  "40 25 8:17 / /media/user/My\\040Disk rw shared:30 master:2 - vfat " +
                      dir_.file("sdb1") +
                      " rw\n"
                      "41 25 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n"
                      "broken line\n");
    zuSystemPaths().mountInfo = dir_.file("mountinfo");
    zuSystemPaths().diskByLabel = dir_.file("by-label");

    ASSERT_EQ(RescanAndGetTotalVolumes(), 3);
    char name[256], path[512];
    int kind = 0;
    GetVolume(0, name, path, kind);
    EXPECT_EQ(kind, 100);
    EXPECT_STREQ(path, "/");
    GetVolume(1, name, path, kind);
    EXPECT_STREQ(name, "MY STICK");
    EXPECT_STREQ(path, "/media/user/My Disk");
    GetVolume(2, name, path, kind);
    EXPECT_STREQ(name, "backup");
    EXPECT_STREQ(path, "/mnt/backup");

    strcpy(name, "untouched");
    GetVolume(-1, name, path, kind);
    EXPECT_EQ(kind, -1);
    EXPECT_STREQ(name, "untouched");
    GetVolume(3, name, path, kind);
    EXPECT_EQ(kind, -1);
}

TEST_F(ZUVolumesTest, TableStopsAtFortyAndMissingTableGivesNone) {
    std::string table;
    for (int i = 0; i < 50; ++i)
        table += std::to_string(100 + i) + " 1 8:" + std::to_string(i) + " / /mnt/d" + std::to_string(i) +
                 " rw - ext4 /dev/x rw\n";
    writeTextFile(dir_.file("mountinfo"), table);
    zuSystemPaths().mountInfo = dir_.file("mountinfo");
    EXPECT_EQ(RescanAndGetTotalVolumes(), 40);
    char name[256], path[512];
    int kind;
    GetVolume(39, name, path, kind);
    EXPECT_STREQ(path, "/mnt/d39");

    zuSystemPaths().mountInfo = dir_.file("missing");
    EXPECT_EQ(RescanAndGetTotalVolumes(), 0);
    GetVolume(0, name, path, kind);
    EXPECT_EQ(kind, -1);
}

// The drive a file on a share that does not answer lies on, found in the table alone: the deepest
// mount above the path by whole folder names, the later of two mounts on one point.
TEST_F(ZUVolumesTest, TheMountOfAPathIsTheDeepestAboveItByWholeNames) {
    writeTextFile(dir_.file("mountinfo"),
                  "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "30 25 0:40 / /mnt/music rw - fuse.sshfs dj@studio:/music rw\n"
                  "31 30 0:41 / /mnt/music/live\\040sets rw - cifs //nas/live rw\n"
                  "32 25 0:42 / /mnt/old rw - nfs nas:/old rw\n"
                  "33 25 0:43 / /mnt/old rw - nfs nas:/new rw\n"
                  "broken line\n");
    zuSystemPaths().mountInfo = dir_.file("mountinfo");
    const struct {
        const char* path;
        const char* point;
        const char* source;
        const char* type;
    } cases[] = {
        {"/mnt/music/a/song.mp3", "/mnt/music", "dj@studio:/music", "fuse.sshfs"},
        {"/mnt/music/live sets/set.mp3", "/mnt/music/live sets", "//nas/live", "cifs"},
        {"/mnt/musical/song.mp3", "/", "/dev/sda1", "ext4"},
        {"/mnt/music", "/mnt/music", "dj@studio:/music", "fuse.sshfs"},
        {"/mnt/old/song.mp3", "/mnt/old", "nas:/new", "nfs"},
    };
    for (const auto& c : cases) {
        const ZUMountOfPath mount = mountOfPath(c.path);
        EXPECT_EQ(mount.point, c.point) << c.path;
        EXPECT_EQ(mount.source, c.source) << c.path;
        EXPECT_EQ(mount.type, c.type) << c.path;
    }
    zuSystemPaths().mountInfo = dir_.file("missing");
    EXPECT_EQ(mountOfPath("/mnt/music/song.mp3").point, "");
}

// ---- saving in one step

TEST(ZUAtomicFileStream, ReplacesOnCloseAndKeepsOldFileOnFailure) {
    TempDir dir;
    std::string target = dir.file("settings.xml");
    writeTextFile(target, "old");
    chmod(target.c_str(), 0600);
    {
        ZUAtomicFileStream out;
        ASSERT_TRUE(out.open(z(target)));
        out << "new content";
        EXPECT_EQ(readTextFile(target), "old");  // nothing visible before the close
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(readTextFile(target), "new content");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        ZUAtomicFileStream out(z(target));
        out << "half";
        out.discard();
    }
    EXPECT_EQ(readTextFile(target), "new content");

    try {
        ZUAtomicFileStream out(z(target));
        out << "half written";
        throw std::runtime_error("save interrupted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readTextFile(target), "new content");

    {
        ZUAtomicFileStream out(z(target));
        out << "by destructor";
    }
    EXPECT_EQ(readTextFile(target), "by destructor");

    {
        // Closed through the base class: the destructor still puts the content in place.
        ZUAtomicFileStream out(z(target));
        out << "closed as ofstream";
        static_cast<std::ofstream&>(out).close();
    }
    EXPECT_EQ(readTextFile(target), "closed as ofstream");

    EXPECT_TRUE(writeFileAtomically(z(target), std::string("x\0y", 3)));
    EXPECT_EQ(readTextFile(target), std::string("x\0y", 3));
    EXPECT_FALSE(writeFileAtomically(z(dir.file("missing/f.txt")), "x"));

    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
        entries += e.path().filename() == "settings.xml" ? 0 : 1;
    EXPECT_EQ(entries, 0);
}

// The temporaries in the folder beside the target's own files.
std::vector<std::string> temporaries(const std::string& folder, const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) {
        const std::string file = e.path().filename().string();
        if (file.rfind(name + ".tmp-", 0) == 0) out.push_back(file);
    }
    std::sort(out.begin(), out.end());
    return out;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A small tmpfs at the folder (root only), unmounted by the destructor.
struct SmallDisk {
    explicit SmallDisk(const std::string& at) : folder(at) {
        mounted = std::system(("mount -t tmpfs -o size=64k tmpfs '" + at + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) std::system(("umount '" + folder + "'").c_str());
    }
    std::string folder;
    bool mounted = false;
};

// Why a save failed, as the writers' callers tell the user: the file and the reason, on the
// failing thread; the old file stays whole. A real full disk where a tmpfs can be mounted,
// and the test seam that fails saves as one does.
// A power cut after a save leaves the new file whole under its name: its bytes reach the disk
// before the rename, and the folder's, which hold the new name, after it.
TEST(ZUAtomicFileStream, TheNewFileIsFlushedBeforeTheRenameAndItsFolderAfter) {
    TempDir dir;
    const std::string target = dir.file("settings.xml");
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        if (existed) writeTextFile(target, "old");
        dravik::test::FlushRecorder flushes(target);
        ASSERT_TRUE(writeFileAtomically(z(target), "new"));
        EXPECT_EQ(flushes.seen(), (std::vector<std::string>{"file", "folder"}));
        EXPECT_EQ(readTextFile(target), "new");
    }
}

TEST(ZUAtomicFileStream, AFailedSaveTellsItsFileAndWhyAndKeepsTheOldFile) {
    TempDir dir;
    const std::string target = dir.file("library.xml");
    writeTextFile(target, "old");
    takeLastSaveFailure();
    const std::string big(200000, 'x');

    setFullDiskFolderForTests(dir.path());
    EXPECT_FALSE(writeFileAtomically(z(target), "new"));
    ZUSaveFailure failure = takeLastSaveFailure();
    EXPECT_EQ(failure.path, target);
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_EQ(takeLastSaveFailure().path, "") << "taken once";
    setFullDiskFolderForTests(dir.path() + "x");  // a folder whose name only starts alike
    EXPECT_TRUE(writeFileAtomically(z(target), "new"));
    setFullDiskFolderForTests("");
    EXPECT_EQ(takeLastSaveFailure().error, 0) << "a save that succeeded leaves none";
    EXPECT_EQ(readTextFile(target), "new");

    {
        ZUAtomicFileStream out;
        EXPECT_FALSE(out.open(z(dir.file("missing/f.xml"))));
        EXPECT_EQ(out.error(), ENOENT);
        EXPECT_EQ(takeLastSaveFailure().path, dir.file("missing/f.xml"));
    }

    fs::create_directories(dir.file("small"));
    SmallDisk disk(dir.file("small"));
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string onDisk = dir.file("small/database.xml");
    writeTextFile(onDisk, "the library of before");
    {
        ZUAtomicFileStream out(z(onDisk));
        out << big;
        EXPECT_FALSE(out.close());
        EXPECT_EQ(out.error(), ENOSPC);
    }
    failure = takeLastSaveFailure();
    EXPECT_EQ(failure.path, onDisk);
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_EQ(readTextFile(onDisk), "the library of before");
    EXPECT_EQ(temporaries(dir.file("small"), "database.xml").size(), 0u);
}

// A process that saves the target and is killed before it closes: its temporary stays.
void killedSave(const std::string& target) {
    const pid_t child = fork();
    if (child == 0) {
        ZUAtomicFileStream out(z(target));
        out << "half a file" << std::flush;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(ZUAtomicFileStream, TheTemporaryIsTheOwnersAloneUntilWholeAndNeverALinkPlantedAtItsName) {
    TempDir dir;
    const mode_t mask = umask(022);
    const std::string target = dir.file("list.m3u");
    writeTextFile(target, "old");
    chmod(target.c_str(), 0644);
    const std::string victim = dir.file("victim");
    writeTextFile(victim, "keep");
    // Links at the names a save used to take, and at the pattern's fixed part.
    for (int n = 0; n < 50; ++n)
        fs::create_symlink(victim, target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(n));
    const size_t planted = temporaries(dir.path(), "list.m3u").size();
    {
        ZUAtomicFileStream out(z(target));
        ASSERT_TRUE(out.is_open());
        std::vector<std::string> temps = temporaries(dir.path(), "list.m3u");
        ASSERT_EQ(temps.size(), planted + 1);
        std::string temp;
        for (const std::string& t : temps)
            if (!fs::is_symlink(dir.file(t))) temp = dir.file(t);
        EXPECT_EQ(modeOf(temp), 0600u) << "no one else may open it while it is written";
        out << "new";
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(readTextFile(target), "new");
    EXPECT_EQ(modeOf(target), 0644u) << "the replaced file's rights";
    EXPECT_EQ(readTextFile(victim), "keep");
    EXPECT_EQ(temporaries(dir.path(), "list.m3u").size(), planted) << "links are not ours to remove";

    // A new file takes the rights the mask allows; a private one stays private whatever it replaces.
    const std::string fresh = dir.file("fresh.xml");
    EXPECT_TRUE(writeFileAtomically(z(fresh), "x"));
    EXPECT_EQ(modeOf(fresh), 0644u);
    EXPECT_TRUE(writeFileAtomically(z(target), "secret", true));
    EXPECT_EQ(modeOf(target), 0600u);
    umask(mask);
}

TEST(ZUAtomicFileStream, ASaveRemovesWhatKilledSavesOfTheSameFileLeft) {
    TempDir dir;
    const std::string target = dir.file("settings.xml");
    const std::string other = dir.file("other.xml");
    killedSave(target);
    killedSave(target);
    killedSave(other);
    ASSERT_EQ(temporaries(dir.path(), "settings.xml").size(), 1u) << "the second removed what the first left";
    const std::string own = "settings.xml.tmp-" + std::to_string(getpid()) + "-7";  // a stream of ours, gone
    const std::string running = "settings.xml.tmp-1-abc123";                        // a save still running
    const std::string notOurs = "settings.xml.tmp-99999999-a.b";
    for (const std::string& name : {own, running, notOurs})
        writeTextFile(dir.file(name), "x");

    ZUAtomicFileStream inFlight(z(target));  // a save of this process meanwhile
    ASSERT_TRUE(writeFileAtomically(z(target), "saved"));
    EXPECT_EQ(readTextFile(target), "saved");
    std::vector<std::string> left = temporaries(dir.path(), "settings.xml");
    EXPECT_EQ(left.size(), 3u);
    for (const std::string& name : {running, notOurs})
        EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name;
    EXPECT_EQ(temporaries(dir.path(), "other.xml").size(), 1u) << "another file's, until that one is saved";
    inFlight.discard();
}

// A settings file linked from a dotfiles folder: a save replaces the file the links lead to
// (relative and absolute ones, a chain, one to a file not made yet), its temporary beside it, and
// every link stays a link. A failure names the file as the caller did; a loop of links is one.
TEST(ZUAtomicFileStream, ASaveGoesThroughLinksToTheirFile) {
    TempDir dir;
    fs::create_directories(dir.file("dotfiles"));
    fs::create_directories(dir.file("Settings"));
    const std::string real = dir.file("dotfiles/preferences.xml");
    writeTextFile(real, "old");
    chmod(real.c_str(), 0640);
    const std::string link = dir.file("Settings/preferences.xml");
    const std::string chained = dir.file("Settings/chained.xml");
    fs::create_symlink("../dotfiles/preferences.xml", link);
    fs::create_symlink(link, chained);
    for (const std::string& through : {link, chained}) {
        SCOPED_TRACE(through);
        const std::string content = "saved through " + through;
        ASSERT_TRUE(writeFileAtomically(z(through), content));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_symlink(chained));
        EXPECT_EQ(readTextFile(real), content);
        EXPECT_EQ(modeOf(real), 0640u) << "the file's own rights";
    }
    EXPECT_TRUE(temporaries(dir.file("dotfiles"), "preferences.xml").empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("Settings")), fs::directory_iterator()), 2)
        << "nothing but the links beside them";

    const std::string notYet = dir.file("Settings/shortcuts_kb.xml");
    fs::create_symlink(dir.file("dotfiles/shortcuts_kb.xml"), notYet);
    ASSERT_TRUE(writeFileAtomically(z(notYet), "keys"));
    EXPECT_TRUE(fs::is_symlink(notYet));
    EXPECT_EQ(readTextFile(dir.file("dotfiles/shortcuts_kb.xml")), "keys");

    setFullDiskFolderForTests(dir.file("dotfiles"));
    takeLastSaveFailure();
    EXPECT_FALSE(writeFileAtomically(z(link), "lost"));
    EXPECT_EQ(takeLastSaveFailure().path, link);
    setFullDiskFolderForTests("");

    const std::string loop = dir.file("Settings/loop.xml");
    fs::create_symlink("loop.xml", loop);
    EXPECT_FALSE(writeFileAtomically(z(loop), "x"));
    const ZUSaveFailure looped = takeLastSaveFailure();
    EXPECT_EQ(looped.path, loop);
    EXPECT_EQ(looped.error, ELOOP);
    EXPECT_TRUE(fs::is_symlink(loop));

    // A file of the program's own: a link at its place (to a user's file holding the very bytes,
    // even) is replaced by the file, and what it led to stays as it was.
    const std::string own = dir.file("Settings/own.list");
    writeTextFile(dir.file("dotfiles/notes"), "the user's");
    chmod(dir.file("dotfiles/notes").c_str(), 0600);
    fs::create_symlink("../dotfiles/notes", own);
    ASSERT_TRUE(writeFileAtomically(z(own), "the user's", false, ZULinkAtTarget::Replace));
    EXPECT_FALSE(fs::is_symlink(own));
    EXPECT_EQ(readTextFile(own), "the user's");
    EXPECT_EQ(readTextFile(dir.file("dotfiles/notes")), "the user's");
    EXPECT_EQ(modeOf(dir.file("dotfiles/notes")), 0600u);
    // Nor is it written through a second name (a hard link to a user's file).
    fs::remove(own);
    fs::create_hard_link(dir.file("dotfiles/notes"), own);
    ASSERT_TRUE(writeFileAtomically(z(own), "the list", false, ZULinkAtTarget::Replace));
    EXPECT_EQ(readTextFile(own), "the list");
    EXPECT_EQ(readTextFile(dir.file("dotfiles/notes")), "the user's");
    fs::create_directories(dir.file("Settings/folder.list"));
    EXPECT_FALSE(writeFileAtomically(z(dir.file("Settings/folder.list")), "x", false, ZULinkAtTarget::Replace));
    EXPECT_TRUE(fs::is_directory(dir.file("Settings/folder.list")));
}

// A save of the bytes the file holds already leaves it as it is (its inode and its time): a
// store saved with nothing changed writes nothing. Other bytes, or other rights the save must
// give, replace it as before.
TEST(ZUAtomicFileStream, TheSameBytesLeaveTheFileAsItIs) {
    TempDir dir;
    const std::string file = dir.file("sampler.xml");
    writeTextFile(file, "<banks/>");
    chmod(file.c_str(), 0644);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_TRUE(writeFileAtomically(z(file), "<banks/>"));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(temporaries(dir.path(), "sampler.xml").empty());

    EXPECT_TRUE(writeFileAtomically(z(file), "<banks/>", true)) << "a private file's rights are made so";
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(modeOf(file), 0600u);
    const std::string big(300000, 'b');
    for (const std::string& content : {big, big.substr(1) + "c"}) {
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        EXPECT_TRUE(writeFileAtomically(z(file), content, true));
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "other bytes (of the same length too) are written";
        EXPECT_EQ(readTextFile(file), content);
    }
}

// What each flush of a save of `target` was: "temporary" (the new bytes, the target not yet
// changed), "file in place" (the target itself, flushed while the temporary is still beside it),
// or "other".
struct InPlaceFlushes {
    static std::vector<std::string>& seen() {
        static std::vector<std::string> s;
        return s;
    }
    static std::string& target() {
        static std::string t;
        return t;
    }
    static void observe(int fd) {
        struct stat flushed {
        }, at{};
        const bool both = fstat(fd, &flushed) == 0 && stat(target().c_str(), &at) == 0;
        const fs::path file(target());
        if (both && S_ISREG(flushed.st_mode) && flushed.st_ino != at.st_ino && readTextFile(target()) == "old")
            seen().push_back("temporary");
        else if (both && flushed.st_ino == at.st_ino &&
                 !temporaries(file.parent_path().string(), file.filename().string()).empty())
            seen().push_back("file in place");
        else
            seen().push_back("other");
    }
};

// A settings file with a second name (a hard link in a dotfiles folder) is written in place, so
// both names hold the new bytes: the whole new file reaches the disk first, and stays beside it
// until the file itself is on the disk; a disk without room for it leaves both names as they were.
TEST(ZUAtomicFileStream, AFileOfSeveralNamesIsWrittenInPlaceSoEveryNameSeesTheSave) {
    TempDir dir;
    fs::create_directories(dir.file("dotfiles"));
    fs::create_directories(dir.file("Settings"));
    const std::string kept = dir.file("dotfiles/preferences.xml");
    const std::string used = dir.file("Settings/preferences.xml");
    const std::string linked = dir.file("Settings/linked.xml");
    writeTextFile(kept, "old");
    chmod(kept.c_str(), 0644);
    ASSERT_EQ(link(kept.c_str(), used.c_str()), 0);
    fs::create_symlink("preferences.xml", linked);
    struct stat before, after;
    ASSERT_EQ(stat(kept.c_str(), &before), 0);
    InPlaceFlushes::seen().clear();
    InPlaceFlushes::target() = used;
    setFlushObserverForTests(&InPlaceFlushes::observe);
    const bool saved = writeFileAtomically(z(used), "new and longer", true);
    setFlushObserverForTests(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(InPlaceFlushes::seen(), (std::vector<std::string>{"temporary", "file in place"}));
    ASSERT_EQ(stat(kept.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(modeOf(kept), 0600u) << "the rights the save gives";
    for (const std::string& name : {kept, used, linked})
        EXPECT_EQ(readTextFile(name), "new and longer") << name;
    ASSERT_TRUE(writeFileAtomically(z(linked), "short")) << "through a link to it too, and shorter";
    EXPECT_EQ(readTextFile(kept), "short");
    EXPECT_TRUE(temporaries(dir.file("Settings"), "preferences.xml").empty());

    fs::create_directories(dir.file("small"));
    SmallDisk disk(dir.file("small"));
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string first = dir.file("small/a.xml"), second = dir.file("small/b.xml");
    const std::string old(10000, 'o');
    writeTextFile(first, old);
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    takeLastSaveFailure();
    EXPECT_FALSE(writeFileAtomically(z(second), std::string(40000, 'n')));
    const ZUSaveFailure failure = takeLastSaveFailure();
    EXPECT_EQ(failure.path, second);
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_EQ(readTextFile(first), old);
    EXPECT_TRUE(temporaries(dir.file("small"), "b.xml").empty());
}

// Something else (a folder, a named pipe) at a file's place is never replaced, and the save fails
// saying why, so the user hears that the changes are not saved: also one that was there when the
// file was read (start-up says it, the close asks about it).
TEST(ZUAtomicFileStream, SomethingElseAtTheFilesPlaceIsAFailure) {
    TempDir dir;
    const struct {
        const char* label;
        std::function<bool(const std::string&)> make;
        bool foundByARead;
    } cases[] = {
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, false},
        {"named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        {"named pipe when read", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".xml");
        ASSERT_TRUE(c.make(path));
        if (c.foundByARead) {
            EXPECT_LT(OpenRegularFileDescriptor(path.c_str()), 0);
        }
        struct stat before, after;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        takeLastSaveFailure();
        ZUAtomicFileStream out;
        EXPECT_FALSE(out.open(z(path)));
        const ZUSaveFailure failure = takeLastSaveFailure();
        EXPECT_EQ(failure.path, path);
        EXPECT_EQ(failure.error, kNotARegularFile);
        EXPECT_EQ(failure.reason, FileErrorText(kNotARegularFile));
        EXPECT_EQ(FoundNoRegularFileWhenRead(path), c.foundByARead);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// A damaged settings file of which no copy can be kept (every copy's name taken by other
// content, or no room on the disk) is never saved over: the save fails, saying why, and the
// file stays as it was; once a copy can be kept, the next save keeps it and goes ahead.
TEST(ZUDamagedCopy, AFileWithoutACopyIsNotSavedOverUntilOneCanBeKept) {
    struct Case {
        const char* label;
        std::function<void(const std::string& file)> block;  // no copy can be kept
        std::function<void(const std::string& file)> unblock;
        std::string kept;  // the copy that the save after unblocking keeps
    };
    TempDir dir;
    const std::vector<Case> cases = {
        {"copies all taken",
         [](const std::string& file) {
             for (int n = 1; n <= kMaxDamagedCopies; n++)
                 writeTextFile(file + ".damaged" + (n > 1 ? "-" + std::to_string(n) : ""), "an earlier damage");
         },
         [](const std::string& file) { fs::remove(file + ".damaged-5"); }, ".damaged-5"},
        {"disk full", [&dir](const std::string&) { setFullDiskFolderForTests(dir.path()); },
         [](const std::string&) { setFullDiskFolderForTests(""); }, ".damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.file(std::string(c.label) + ".xml");
        const std::string damaged = std::string("<settings><a name=\"cut off ") + c.label;
        writeTextFile(file, damaged);
        c.block(file);
        dravik::test::LogCapture log;
        KeepUnreadFile(z(file), "settings file");
        EXPECT_NE(log.text().find("no copy of it could be written"), std::string::npos) << log.text();
        takeLastSaveFailure();
        EXPECT_FALSE(writeFileAtomically(z(file), "<settings/>"));
        const ZUSaveFailure failure = takeLastSaveFailure();
        EXPECT_EQ(failure.path, file) << "a failure the close asks about";
        EXPECT_NE(failure.reason.find("no copy of it could be kept"), std::string::npos) << failure.reason;
        EXPECT_EQ(readTextFile(file), damaged);
        c.unblock(file);
        EXPECT_TRUE(writeFileAtomically(z(file), "<settings/>"));
        EXPECT_EQ(readTextFile(file + c.kept), damaged);
        EXPECT_EQ(readTextFile(file), "<settings/>");
    }
    // A held file that is gone meanwhile holds nothing back.
    const std::string gone = dir.file("gone.xml");
    writeTextFile(gone, "<cut");
    setFullDiskFolderForTests(dir.path());
    KeepUnreadFile(z(gone), "settings file");
    setFullDiskFolderForTests("");
    fs::remove(gone);
    EXPECT_TRUE(writeFileAtomically(z(gone), "<settings/>"));
}

// A settings file is small: of a huge damaged one (sparse, 1 GB) the copy keeps the head alone
// and the log says so; the same head found again makes no second copy.
TEST(ZUDamagedCopy, AHugeSettingsFileKeepsOnlyItsHead) {
    TempDir dir;
    const std::string file = dir.file("preferences.xml");
    const std::string head = "<preferences><pref name=\"a\" value=\"1\"/>";
    writeTextFile(file, head);
    fs::resize_file(file, std::uintmax_t{1} << 30);
    dravik::test::LogCapture log;
    KeepUnreadFile(z(file), "preferences file");
    EXPECT_NE(log.text().find("keeps the first " + std::to_string(kMaxSettingsCopyBytes) + " of the 1073741824 bytes"),
              std::string::npos)
        << log.text();
    ASSERT_EQ(fs::file_size(file + ".damaged"), static_cast<std::uintmax_t>(kMaxSettingsCopyBytes));
    EXPECT_EQ(readTextFile(file + ".damaged").substr(0, head.size()), head);
    EXPECT_EQ(KeepDamagedCopy(z(file), kMaxSettingsCopyBytes), z(file + ".damaged"));
    EXPECT_FALSE(fs::exists(file + ".damaged-2"));
}

}  // namespace
