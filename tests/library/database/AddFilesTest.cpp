#include "AudioFixtures.h"
#include "BindMount.h"
#include "DamagedAudio.h"
#include "LibraryFixture.h"
#include "LogCapture.h"
#include "TaggedFolder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestZip.h"
#include "ToolRunner.h"
#include "ZUStringPrint.h"
#include "base/common/ZUFileSystem.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/codecs/ZUAudioPrint.h"
#include "media/codecs/ZUDecoderFFMpeg.h"
#include "media/tags/ZUTagCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using dravik::test::idsOf;
using dravik::test::makeList;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
using dravik::test::z;

namespace {

// Waits (bounded) until done() holds. The bound only catches a hang: each added file's sound is
// tried, which a thread-sanitizer build on a loaded machine takes its time over.
template <typename F>
bool waitUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool waitForRows(ZUList* list, int count) {
    return waitUntil([list, count] { return list->getCount() >= count; });
}

std::vector<std::string> namesOf(ZUDatabase& db, ZUList* list) {
    std::vector<std::string> names;
    for (int id : idsOf(list)) {
        TZUDatabaseTrack t;
        names.push_back(db.getTrackIdData(id, &t) ? t.tags[TagFileName].getNameAndExt().toStdString() : "?");
    }
    return names;
}

std::atomic<int> changes{0};
void countChange(ZUList*) {
    changes++;
}

TEST(AddFiles, WhichFilesAreTakenAndTheirMediaType) {
    TempDir dir;
    for (const char* name : {"song.MP3", "._song.mp3", "_song.mp3", ".hidden.mp3", "song.vob", "clip.avi", "kara.mp3",
                             "kara.cdg", "tune.wav", "notes.txt"})
        writeTextFile(dir.file(name), "x");
    dravik::test::makeZip(dir.file("with.zip"), {{"Song.CDG", "g"}, {"Song.mp3", "a"}});
    dravik::test::makeZip(dir.file("without.zip"), {{"Song.mp3", "a"}});

    const struct {
        std::string path;
        int check;
        bool accepted;
    } accepted[] = {
        {dir.file("song.MP3"), 1, true},    {dir.file("._song.mp3"), 1, false},  {dir.file(".hidden.mp3"), 0, false},
        {dir.file("song.vob"), 1, false},   {dir.file("clip.avi"), 1, true},     {dir.file("_song.mp3"), 1, true},
        {dir.file("notes.txt"), 1, false},  {dir.file("missing.mp3"), 1, false}, {dir.file("missing.mp3"), 0, true},
        {"/nowhere/track01.cda$", 1, true}, {"/nowhere/track01.cda$", 0, true},  {"/nowhere/intro.aiff$", 1, true},
        {dir.file("with.zip"), 1, true},    {dir.file("without.zip"), 1, false},
    };
    for (const auto& c : accepted)
        EXPECT_EQ(ZUDatabase::isFileAccepted(z(c.path), c.check), c.accepted) << c.path << " check " << c.check;

    const struct {
        std::string path;
        int type;
    } types[] = {{dir.file("song.MP3"), 0}, {dir.file("kara.mp3"), 2}, {dir.file("tune.wav"), 0},
                 {dir.file("clip.avi"), 1}, {dir.file("song.vob"), 1}, {dir.file("with.zip"), 2},
                 {dir.file("x.MKV"), 1},    {dir.file("x.ogg"), 0}};
    for (const auto& c : types)
        EXPECT_EQ(ZUDatabase::getFileMediaType(z(c.path)), c.type) << c.path;
}

TEST(AddFiles, FolderTreeIsAddedInTheBackgroundSubfoldersFirst) {
    TempDir dir;
    std::string root = dir.file("music");
    for (const std::string& d : {root, root + "/sub", root + "/sub/deep", root + "/other"})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(dravik::test::makeAudio(root + "/top.mp3", 44100, 2, 1.0,
                                        {"-c:a", "libmp3lame", "-metadata", "title=Top Title", "-metadata",
                                         "artist=Top Artist", "-metadata", "genre=Rock"}));
    for (const std::string& f : {root + "/sub/mid.mp3", root + "/sub/deep/low.wav", root + "/other/side.flac",
                                 root + "/.hidden.mp3", root + "/readme.txt"})
        writeTextFile(f, "not really audio");

    ZUDatabase db;
    auto list = makeList(&db);  // leaves the library's lists before the library goes
    changes = 0;
    list->listChangedCallback = countChange;

    db.addFolder(z(root), list.get(), true);
    ASSERT_TRUE(waitForRows(list.get(), 4));
    std::vector<std::string> names = namesOf(db, list.get());
    ASSERT_EQ(names.size(), 4u);
    // Sub-folders depth first, then the folder's own files.
    EXPECT_EQ(names.back(), "top.mp3");
    auto at = [&names](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("low.wav"), at("mid.mp3"));
    EXPECT_LT(at("side.flac"), 3);

    TZUDatabaseTrack top;
    ASSERT_TRUE(db.getTrackIdOnlyIfFound(-1, z(root + "/top.mp3"), &top));
    EXPECT_EQ(top.tags[TagTitle], ZUString("Top Title"));
    EXPECT_EQ(top.tags[TagArtist], ZUString("Top Artist"));
    EXPECT_EQ(top.genreIds[0], 17);
    EXPECT_EQ(top.lengthMs, 1000);
    EXPECT_EQ(top.tags[TagTime], ZUString("00:01"));
    EXPECT_EQ(top.sampleRate, 44100);
    EXPECT_EQ(top.channels, 2);
    EXPECT_GT(top.bitRate, 1000);
    EXPECT_EQ(top.mediaType, 0);
    EXPECT_GT(top.timeAdded, 1700000000);
    TZUDatabaseTrack mid;
    ASSERT_TRUE(db.getTrackIdOnlyIfFound(-1, z(root + "/sub/mid.mp3"), &mid));
    EXPECT_EQ(mid.tags[TagTitle], ZUString("mid"));  // no tags: the file's name
    // The owner hears of the change once the folder is done.
    EXPECT_TRUE(waitUntil([] { return changes.load() >= 1; }));

    // Known files: only a row, the stored record stays as it is.
    top.tags[TagTitle] = ZUString("Edited");
    db.addOrUpdate(&top);
    db.addFile(z(root + "/top.mp3"), list.get());
    db.addFile(z(root + "/readme.txt"), list.get());
    db.addFolder(z(root), list.get(), false);
    ASSERT_TRUE(waitForRows(list.get(), 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // nothing more arrives
    EXPECT_EQ(list->getCount(), 6);
    EXPECT_EQ(idsOf(list.get())[4], top.id);
    EXPECT_EQ(idsOf(list.get())[5], top.id);
    EXPECT_EQ(db.getTrackCount(), 4);
    ASSERT_TRUE(db.getTrackIdData(top.id, &top));
    EXPECT_EQ(top.tags[TagTitle], ZUString("Edited"));
}

// A folder added again to the library's own list lists no file twice (also when one of its
// files comes alone), while a user's list takes each addition as asked; paths that name one
// file the same way (doubled separators, ".", a real folder's "..") are one track, but ".."
// after a link leads elsewhere and stays; a track listed by an uncleaned path keeps it.
TEST(AddFiles, AFileAddedAgainIsOneTrackListedOnceInTheLibrary) {
    TempDir dir;
    const std::string root = dir.file("music");
    for (const std::string& d : {root, root + "/sub", dir.file("elsewhere"), dir.file("elsewhere/inner")})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const std::string& f : {root + "/a.mp3", root + "/sub/b.mp3", dir.file("elsewhere/a.mp3")})
        writeTextFile(f, "not really audio");
    ASSERT_EQ(symlink(dir.file("elsewhere/inner").c_str(), (root + "/link").c_str()), 0);

    ZUDatabase db;
    auto all = makeList(&db);
    all->setHoldsEachTrackOnce();
    auto user = makeList(&db);
    for (int pass = 0; pass < 2; ++pass) {
        db.addFolder(z(root), all.get(), true);
        db.addFolder(z(root + "/"), user.get(), true);
    }
    db.addFile(z(root + "/a.mp3"), all.get());
    db.addFile(z(root + "/a.mp3"), user.get());  // queued last: all is done once it is in
    ASSERT_TRUE(waitForRows(user.get(), 5));
    EXPECT_EQ(namesOf(db, all.get()), (std::vector<std::string>{"b.mp3", "a.mp3"}));
    EXPECT_EQ(namesOf(db, user.get()), (std::vector<std::string>{"b.mp3", "a.mp3", "b.mp3", "a.mp3", "a.mp3"}));
    EXPECT_EQ(db.getTrackCount(), 2);

    TZUDatabaseTrack kept;
    kept.tags[TagFileName] = z(root + "//sub//b.mp3");
    const int keptId = db.addOrUpdate(&kept);
    const struct {
        std::string given, listedAs;
    } cases[] = {
        {root + "//a.mp3", root + "/a.mp3"},
        {root + "/./sub/./b.mp3", root + "/sub/b.mp3"},
        {root + "/sub/../a.mp3", root + "/a.mp3"},
        {root + "/sub/../../music/sub/b.mp3", root + "/sub/b.mp3"},
        {root + "/link/../a.mp3", root + "/link/../a.mp3"},  // the file in elsewhere/
        {root + "//sub//b.mp3", root + "//sub//b.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto list = makeList(&db);
        db.addFile(z(c.given), list.get());
        ASSERT_TRUE(waitForRows(list.get(), 1));
        TZUDatabaseTrack t;
        ASSERT_TRUE(db.getTrackIdData(idsOf(list.get())[0], &t));
        EXPECT_EQ(t.tags[TagFileName].toStdString(), c.listedAs);
    }
    EXPECT_EQ(db.findTrackId(-1, z(root + "//sub//b.mp3")), keptId);
    EXPECT_EQ(db.getTrackCount(), 4);
}

// A folder of several batches read on many threads: the same rows in the same order and the
// same saved records as when one thread reads it.
TEST(AddFiles, ManyReadersGiveTheOneReaderResult) {
    TempDir dir;
    constexpr int kFiles = 150;
    const std::string music = dravik::test::makeTaggedFolder(dir.path(), kFiles, 0.3);
    ASSERT_FALSE(music.empty());
    auto importWith = [&](int threads, const std::string& saved) {
        ZUDatabase::setImportThreadCount(threads);
        std::vector<std::string> names;
        {
            ZUDatabase db;
            auto list = makeList(&db);
            db.addFolder(z(music), list.get(), true);
            EXPECT_TRUE(waitUntil([&] { return list->getCount() == kFiles && db.addProgress().total == 0; }));
            names = namesOf(db, list.get());
            EXPECT_TRUE(db.save(z(saved), false));
        }
        // The time each record was added is the clock's, not the file's.
        return std::make_pair(names, std::regex_replace(dravik::test::readTextFile(saved),
                                                        std::regex("dtAdded=\"[0-9]+\""), "dtAdded=\"\""));
    };
    const auto one = importWith(1, dir.file("one.xml"));
    const auto many = importWith(7, dir.file("many.xml"));
    ZUDatabase::setImportThreadCount(0);
    ASSERT_EQ(one.first.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(many.first, one.first);
    EXPECT_EQ(many.second, one.second);
    EXPECT_NE(one.second.find("Artist 9"), std::string::npos);
}

// While a folder is added its progress reads files done out of the files found so far (all of
// them before the first is read), never more done than found; idle, both are 0.
TEST(AddFiles, AFolderReportsItsProgressWhileItIsAdded) {
    TempDir dir;
    const std::string root = dir.file("many");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    constexpr int kFiles = 400;
    ASSERT_TRUE(dravik::test::makeAudio(root + "/0.wav", 44100, 2, 0.05, {}));
    for (int i = 1; i < kFiles; ++i)
        std::filesystem::copy_file(root + "/0.wav", root + "/" + std::to_string(i) + ".wav");
    writeTextFile(root + "/notes.txt", "not counted");
    ZUDatabase db;
    auto list = makeList(&db);
    EXPECT_EQ(db.addProgress().total, 0);

    db.addFolder(z(root), list.get(), false);
    std::vector<ZUDatabase::AddProgress> seen;
    ASSERT_TRUE(waitUntil([&] {
        const ZUDatabase::AddProgress p = db.addProgress();
        if (p.total > 0) seen.push_back(p);
        return list->getCount() == kFiles && p.total == 0;
    }));
    ASSERT_FALSE(seen.empty()) << "no progress seen while adding";
    for (size_t i = 0; i < seen.size(); i++) {
        const ZUDatabase::AddProgress& p = seen[i];
        // Counted while the folder is listed, and whole before the first file is read.
        EXPECT_LE(p.total, kFiles);
        if (i > 0) {
            EXPECT_GE(p.total, seen[i - 1].total);
        }
        if (p.done > 0) {
            EXPECT_EQ(p.total, kFiles);
        }
        EXPECT_LE(p.done, p.total);
    }
    EXPECT_LT(seen.front().done, kFiles);
}

TEST(AddFiles, RowsQueuedForAListThatIsGoneNeverReachAnotherList) {
    ZUDatabase db;
    auto done = makeList(&db);
    const ZUString path = z("/handover/track01.cda$");  // needs no file
    TZUDatabaseTrack t = dravik::test::makeTrack({});
    t.tags[TagFileName] = path;
    const int id = db.addOrUpdate(&t);
    for (int round = 1; round <= 5; round++) {
        ZUList* gone = ZUList::create(&db, z("gone"), false, 0, 0);
        const void* address = gone;
        for (int i = 0; i < 20; i++)
            db.addFile(path, gone);
        ZUList::removeList(gone);
        delete gone;
        // New lists, until one takes the deleted list's memory (the allocator usually hands it
        // straight back; a build that holds freed memory back still checks the rest).
        std::vector<dravik::test::ListPtr> fresh;
        do
            fresh.push_back(makeList(&db));
        while (fresh.back().get() != address && fresh.size() < 100);
        // Queued last: once its row is in, every earlier operation has run.
        db.addFile(path, done.get());
        ASSERT_TRUE(waitForRows(done.get(), round));
        for (const auto& list : fresh)
            EXPECT_EQ(list->getCount(), 0) << "round " << round << (list.get() == address ? " (same address)" : "");
    }
    EXPECT_EQ(idsOf(done.get()), std::vector<int>(5, id));
}

TEST(AddFiles, FileNowIsStoredOnTheCallersThread) {
    TempDir dir;
    writeTextFile(dir.file("Artist - Name.ogg"), "not really audio");
    ZUDatabase db;
    auto list = makeList(&db);
    changes = 0;
    list->listChangedCallback = countChange;
    db.addFileNow(z(dir.file("Artist - Name.ogg")), list.get());
    ASSERT_EQ(list->getCount(), 1);
    EXPECT_EQ(changes.load(), 1);
    TZUDatabaseTrack t;
    ASSERT_TRUE(db.getTrackIdData(idsOf(list.get())[0], &t));
    EXPECT_EQ(t.tags[TagArtist], ZUString("Artist"));
    EXPECT_EQ(t.tags[TagTitle], ZUString("Name"));

    db.addFileNow(z(dir.file("Artist - Name.ogg")), list.get());  // known: same id
    db.addFileNow(z(dir.file("missing.ogg")), list.get());        // refused
    db.addFileNow(z(dir.file("Artist - Name.ogg")), nullptr);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{t.id, t.id}));
    EXPECT_EQ(db.getTrackCount(), 1);
}

}  // namespace

// A worker can still walk its library's lists while the process exits: the registry is the
// library's, not a static that exit destroys under it. A thread that never stops walking it
// stands in for a busy worker.
TEST(AddFiles, TheListRegistryOutlivesTheProcessExit) {
    ZUDatabase library_;
    EXPECT_EXIT(
        {
            for (int i = 0; i < 64; i++)
                ZUList::create(&library_, z("busy"), false, 0, 0);
            std::atomic<bool> walking{false};
            std::thread([&walking, &library_] {
                for (;;) {
                    library_.lists().forEach([](ZUList* list) {
                        if (list->getCount() < 0) std::abort();
                    });
                    walking.store(true);
                }
            }).detach();
            while (!walking.load())
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Makes the folders (paths below root) and puts a copy of the song into each as "<n>.mp3".
int fillFolders(const std::string& root, const std::vector<std::string>& folders, const std::string& song) {
    int files = 0;
    for (const std::string& f : folders) {
        std::filesystem::create_directories(root + "/" + f);
        std::filesystem::copy_file(song, root + "/" + f + "/" + std::to_string(files++) + ".mp3");
    }
    return files;
}

}  // namespace

// Linked folders are followed, but a folder is listed once, known by its device and inode: links
// back up the tree (once listed 41 times; two of them ran for ever), two links to one folder and
// a link to the folder itself add each file once. Deeper than the bound nothing is listed.
TEST(AddFiles, LinkedFoldersAreFollowedButNoFolderIsListedTwice) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    // Its parent holds nothing else: the link up lists no other file.
    const std::string root = dir.file("lib/music");
    const int files = fillFolders(root, {".", "sub", "sub/deep", "other"}, song);
    for (const auto& [link, target] :
         std::vector<std::pair<std::string, std::string>>{{"/self", "."},
                                                          {"/up", ".."},
                                                          {"/sub/back", ".."},
                                                          {"/sub/deep/top", "../.."},
                                                          {"/sub/deep/other", "../../other"},
                                                          {"/alias", "other"},
                                                          {"/sub/again", "deep"}})
        ASSERT_EQ(symlink(target.c_str(), (root + link).c_str()), 0) << link;
    std::string deep = root + "/deep";
    for (int level = 1; level <= ZUDatabase::kMaxFolderDepth + 3; level++, deep += "/d")
        fillFolders(deep, {"."}, song);

    ZUDatabase db;
    auto list = makeList(&db);
    db.addFolder(z(root), list.get(), true);
    ASSERT_TRUE(waitUntil([&] { return list->getCount() > 0 && db.addProgress().total == 0; }));
    std::vector<std::string> paths;
    for (int id : idsOf(list.get())) {
        TZUDatabaseTrack t;
        if (db.getTrackIdData(id, &t)) paths.push_back(t.tags[TagFileName].toStdString());
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a file came twice";
    // The deep chain's folder n is n levels below the folder added; past the bound none is listed.
    EXPECT_EQ(list->getCount(), files + ZUDatabase::kMaxFolderDepth);
}

// Stress: trees of random folders and links (back up, across, to themselves), each added and
// either finished or stopped at a random point by the library going away. Finished, each file
// is there once; stopped, the library goes at once, whatever the listing was doing.
TEST(AddFiles, RandomTreesOfLinksAddEachFileOnceOrStopAtAnyPoint) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    std::mt19937 random(2);
    for (int round = 0; round < 12; round++) {
        const std::string root = dir.file("tree" + std::to_string(round));
        std::vector<std::string> folders = {"."};
        for (int i = 1; i < 12; i++)
            folders.push_back(folders[random() % folders.size()] + "/f" + std::to_string(i));
        const int files = fillFolders(root, folders, song);
        for (int i = 0; i < 8; i++) {
            const std::string& from = folders[random() % folders.size()];
            const std::string& to = folders[random() % folders.size()];
            symlink((root + "/" + to).c_str(), (root + "/" + from + "/link" + std::to_string(i)).c_str());
        }
        auto db = std::make_unique<ZUDatabase>();
        auto list = makeList(db.get());
        db->addFolder(z(root), list.get(), true);
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            EXPECT_LE(list->getCount(), files) << round;
            list.reset();  // a library's lists go before it
            db.reset();    // stops the listing and the reading wherever they are
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return list->getCount() == files && db->addProgress().total == 0; }))
            << round << ": " << list->getCount() << " of " << files;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(list->getCount(), files) << round;
    }
}

// Shut-down stops an addition at its next file and waits for it: what was stored stays, with its
// rows, and nothing arrives afterwards.
TEST(AddFiles, StoppingTheAdditionsKeepsWhatIsInAndTakesNoMore) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(song, 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    std::vector<std::string> folders;
    for (int i = 0; i < 300; i++)
        folders.push_back("f" + std::to_string(i));
    const int files = fillFolders(dir.file("many"), folders, song);
    ZUDatabase db;
    auto list = makeList(&db);
    db.addFolder(z(dir.file("many")), list.get(), true);
    ASSERT_TRUE(waitUntil([&] { return db.addProgress().total > 0; }));
    db.stopAdding();
    const int rows = list->getCount();
    EXPECT_EQ(db.getTrackCount(), rows) << "every stored record has its row";
    EXPECT_LT(rows, files);
    db.addFile(z(song), list.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(list->getCount(), rows);
}

// The partial copies that tag saves killed mid-way left go at the library's sweep, only those the
// list of copies names: a user's file named like a copy, two days old, stays through a drop of
// its folder and through the sweep.
TEST(AddFiles, OnlyListedTagCopiesGoAndADropOfTheirFolderRemovesNothing) {
    namespace fs = std::filesystem;
    TempDir dir;
    const time_t twoDaysAgo = std::time(nullptr) - 2 * 86400;
    auto old = [&](const std::string& path) {
        writeTextFile(path, "half a song");
        const timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        return path;
    };
    fs::create_directories(dir.file("added"));
    writeTextFile(dir.file("added/song.mp3"), "x");
    const std::string users = old(dir.file("added/.song.tags-abc123.mp3"));
    const std::string killed = old(dir.file("added/.song.tags-Zz9Zz9.mp3"));
    const std::string list = dir.file("tag_copies.list");
    writeTextFile(list, killed + '\0');
    setTagCopyList(list);

    ZUDatabase db;
    auto list1 = makeList(&db);
    db.addFolder(z(dir.file("added")), list1.get(), false);
    ASSERT_TRUE(waitForRows(list1.get(), 1));
    EXPECT_EQ(namesOf(db, list1.get()), (std::vector<std::string>{"song.mp3"}));
    EXPECT_TRUE(fs::exists(users));
    EXPECT_TRUE(fs::exists(killed)) << "a drop removes nothing";

    db.removeStaleTagCopies();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(killed); }));
    db.endTagCopySweep();  // the list is written
    EXPECT_TRUE(fs::exists(users));
    EXPECT_EQ(dravik::test::readTextFile(list), std::string("tag copies and their songs") + '\0') << "none listed";
    setTagCopyList("");
}

// A file whose name is no UTF-8 is added and opens by its own bytes, with a readable name (once
// it was left out without a word); a file that cannot be read is logged, not silently left out.
TEST(AddFiles, AFileNameThatIsNoUtf8IsAddedByItsBytesAndAnUnreadableFileIsLogged) {
    TempDir dir;
    const std::string root = dir.file("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(dravik::test::makeAudio(root + "/ok.mp3", 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    const std::string odd = root + "/odd \xFF\xC3 name.mp3";
    std::filesystem::copy_file(root + "/ok.mp3", odd);
    // Listed, but gone by the time it is read.
    ASSERT_EQ(symlink((root + "/gone").c_str(), (root + "/broken.mp3").c_str()), 0);
    dravik::test::LogCapture log;
    ZUDatabase db;
    auto list = makeList(&db);
    db.addFolder(z(root), list.get(), false);
    ASSERT_TRUE(waitUntil([&] { return list->getCount() >= 2 && db.addProgress().total == 0; }));
    EXPECT_EQ(list->getCount(), 2);
    const ZUString path = ZUString::fromFileSystem(odd.c_str());
    TZUDatabaseTrack t;
    ASSERT_TRUE(db.getTrackIdOnlyIfFound(-1, path, &t));
    EXPECT_EQ(t.tags[TagFileName].toFileSystem(), odd);
    EXPECT_TRUE(FileExists(t.tags[TagFileName]));
    TZUDatabaseTrack ok;
    ASSERT_TRUE(db.getTrackIdOnlyIfFound(-1, z(root + "/ok.mp3"), &ok));
    EXPECT_EQ(t.size, ok.size);
    EXPECT_GT(t.size, 0);
    EXPECT_EQ(t.tags[TagTitle].toStdString(), "odd \xEF\xBF\xBD\xEF\xBF\xBD name");
    EXPECT_NE(log.text().find("cannot read the file '" + root + "/broken.mp3'"), std::string::npos) << log.text();
    // Added again: known by its path, not stored twice.
    db.addFolder(z(root), list.get(), false);
    ASSERT_TRUE(waitUntil([&] { return list->getCount() >= 4 && db.addProgress().total == 0; }));
    EXPECT_EQ(db.getTrackCount(), 2);
}

// A named pipe named like a track or a karaoke archive is no track: reading it waits for a
// writer for ever (the tag reader opens it for writing too, so no other writer ends that wait).
// Added in a folder, through a link, queued alone or at once, it is left out like an unreadable
// file, and the additions go on.
TEST(AddFiles, ANamedPipeIsLeftOutAndTheAdditionEnds) {
    TempDir dir;
    const std::string root = dir.file("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(dravik::test::makeAudio(root + "/ok.mp3", 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    const std::string pipe = root + "/x.mp3";
    for (const std::string& p : {pipe, root + "/k.zip"})
        ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p;
    ASSERT_EQ(symlink(pipe.c_str(), (root + "/link.mp3").c_str()), 0);
    dravik::test::LogCapture log;
    auto db = std::make_unique<ZUDatabase>();
    auto list = makeList(db.get());
    // A library whose reader waits for ever cannot go: it is left behind, so that the test ends.
    auto ended = [&](auto done) {
        if (waitUntil(done)) return true;
        (void)list.release();
        (void)db.release();
        return false;
    };

    db->addFolder(z(root), list.get(), false);
    ASSERT_TRUE(ended([&] { return list->getCount() >= 1 && db->addProgress().total == 0; }))
        << "the folder's addition never ended";
    EXPECT_EQ(namesOf(*db, list.get()), std::vector<std::string>{"ok.mp3"});
    for (const char* name : {"/x.mp3", "/link.mp3"})
        EXPECT_TRUE(log.contains("cannot read the file '" + root + name + "': not added")) << name << log.text();

    // Queued last, the real file shows when the pipe before it is done.
    db->addFile(z(pipe), list.get());
    db->addFile(z(root + "/ok.mp3"), list.get());
    ASSERT_TRUE(ended([&] { return list->getCount() >= 2 && db->addProgress().total == 0; }))
        << "the pipe queued alone was never done";

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, library = db.get(), rows = list.get(), path = z(pipe)] {
        library->addFileNow(path, rows);
        done->store(true);
    }).detach();
    ASSERT_TRUE(ended([&] { return done->load(); })) << "the pipe added at once never returned";
    EXPECT_EQ(list->getCount(), 2);
    EXPECT_EQ(db->getTrackCount(), 1);
}

namespace {

// The paths of the tracks a list's rows name, in order.
std::vector<std::string> pathsOf(ZUDatabase& db, ZUList* list) {
    std::vector<std::string> paths;
    for (int id : idsOf(list)) {
        TZUDatabaseTrack t;
        paths.push_back(db.getTrackIdData(id, &t) ? t.tags[TagFileName].toStdString() : "?");
    }
    return paths;
}

// Adds the path (a folder, or a file queued or at once) into a list of its own and returns the
// paths of the tracks it listed, once the addition has ended.
std::vector<std::string> addAndList(ZUDatabase& db, const std::string& path, char how, int rows) {
    auto list = makeList(&db);
    if (how == 'd') db.addFolder(z(path), list.get(), true);
    if (how == 'f') db.addFile(z(path), list.get());
    if (how == 'n') db.addFileNow(z(path), list.get());
    EXPECT_TRUE(waitUntil([&] { return list->getCount() >= rows && db.addProgress().total == 0; })) << path;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more comes
    std::vector<std::string> paths = pathsOf(db, list.get());
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// A song is one track whatever path leads to it: a link to its folder, a link to it, another
// name of it (a hard link), in either order, and within one addition; the path first stored
// stays, and the library's own list lists it once.
TEST(AddFiles, ASongIsOneTrackWhateverPathLeadsToIt) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("real");
    fs::create_directories(real);
    ASSERT_TRUE(dravik::test::makeAudio(real + "/a.mp3", 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    for (const char* name : {"b.mp3", "c.mp3"})
        fs::copy_file(real + "/a.mp3", real + "/" + name);
    fs::create_directories(dir.file("links"));
    fs::create_directories(dir.file("names"));
    fs::create_directory_symlink(real, dir.file("links/folder"));
    fs::create_symlink(real + "/a.mp3", dir.file("links/song.mp3"));
    fs::create_hard_link(real + "/b.mp3", dir.file("names/other.mp3"));
    const std::vector<std::string> realSongs = {real + "/a.mp3", real + "/b.mp3", real + "/c.mp3"};
    const std::string linked = dir.file("links/folder");
    const std::vector<std::string> linkedSongs = {linked + "/a.mp3", linked + "/b.mp3", linked + "/c.mp3"};

    {
        SCOPED_TRACE("the folder, then the link to it and the other paths");
        ZUDatabase db;
        auto all = makeList(&db);
        all->setHoldsEachTrackOnce();
        db.addFolder(z(real), all.get(), true);
        ASSERT_TRUE(waitUntil([&] { return all->getCount() == 3 && db.addProgress().total == 0; }));
        dravik::test::LogCapture log;
        db.addFolder(z(linked), all.get(), true);
        EXPECT_EQ(addAndList(db, linked, 'd', 3), realSongs);
        EXPECT_EQ(addAndList(db, dir.file("links/song.mp3"), 'f', 1), std::vector<std::string>{real + "/a.mp3"});
        EXPECT_EQ(addAndList(db, dir.file("links/song.mp3"), 'n', 1), std::vector<std::string>{real + "/a.mp3"});
        EXPECT_EQ(addAndList(db, dir.file("names"), 'd', 1), std::vector<std::string>{real + "/b.mp3"});
        EXPECT_EQ(db.getTrackCount(), 3);
        EXPECT_EQ(all->getCount(), 3);
        // Each addition says that nothing of it is new.
        EXPECT_TRUE(log.contains("files added to the library: 0 new, ")) << log.text();
        EXPECT_FALSE(std::regex_search(log.text(), std::regex("files added to the library: [1-9]"))) << log.text();
    }
    {
        SCOPED_TRACE("the link first, then the folder it leads to");
        ZUDatabase db;
        EXPECT_EQ(addAndList(db, linked, 'd', 3), linkedSongs);
        EXPECT_EQ(addAndList(db, real, 'd', 3), linkedSongs);
        EXPECT_EQ(addAndList(db, real + "/c.mp3", 'n', 1), std::vector<std::string>{linked + "/c.mp3"});
        EXPECT_EQ(db.getTrackCount(), 3);
    }
    {
        SCOPED_TRACE("the song and a link to it in one addition");
        ZUDatabase db;
        const std::string both = dir.file("both");
        fs::create_directories(both + "/sub");
        fs::copy_file(real + "/a.mp3", both + "/x.mp3");
        fs::create_symlink(both + "/x.mp3", both + "/sub/y.mp3");
        EXPECT_EQ(addAndList(db, both, 'd', 2), (std::vector<std::string>{both + "/sub/y.mp3", both + "/sub/y.mp3"}));
        EXPECT_EQ(db.getTrackCount(), 1);
    }
}

// An addition pass that took only known files (through a link to their folder, or one queued
// alone) says how many, as one new report; a pass that added a new track says nothing is new of
// none, and a pass that took nothing reports nothing.
TEST(AddFiles, APassOfKnownFilesOnlySaysSo) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("real");
    fs::create_directories(real);
    ASSERT_TRUE(dravik::test::makeAudio(real + "/a.mp3", 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    for (const char* name : {"b.mp3", "c.mp3"})
        fs::copy_file(real + "/a.mp3", real + "/" + name);
    const std::string linked = dir.file("link");
    fs::create_directory_symlink(real, linked);
    fs::create_directories(dir.file("empty"));
    ZUDatabase db;
    auto said = [&db] { return std::make_pair(db.nothingNew().pass, db.nothingNew().files); };
    using Said = std::pair<uint32_t, int>;
    EXPECT_EQ(said(), Said(0, 0)) << "before any addition";
    addAndList(db, real, 'd', 3);
    EXPECT_EQ(said(), Said(1, 0)) << "three new tracks";
    addAndList(db, linked, 'd', 3);
    EXPECT_EQ(said(), Said(2, 3)) << "the same songs through the link";
    addAndList(db, linked + "/b.mp3", 'f', 1);
    EXPECT_EQ(said(), Said(3, 1)) << "one known song queued alone";
    fs::copy_file(real + "/a.mp3", real + "/d.mp3");
    addAndList(db, linked, 'd', 4);
    EXPECT_EQ(said(), Said(4, 0)) << "a new song among known ones";
    addAndList(db, dir.file("empty"), 'd', 0);
    EXPECT_EQ(said(), Said(4, 0)) << "a folder with no songs";
}

namespace {

void retag(const std::string& path, const char* album, const char* genre, const char* year) {
    ZUTag tag;
    ASSERT_TRUE(tag.open(z(path))) << path;
    tag.setField(TagAlbum, ZUString(album));
    tag.setField(TagGenre, ZUString(genre));
    tag.setField(TagYear, ZUString(year));
    ASSERT_TRUE(tag.save()) << path;
}

TZUDatabaseTrack recordOf(ZUDatabase& db, const std::string& path) {
    TZUDatabaseTrack t;
    EXPECT_TRUE(db.getTrackIdOnlyIfFound(-1, z(path), &t)) << path;
    return t;
}

}  // namespace

// A known file that another program changed since the library read it is read again when it is
// added again, in this run or a later one: its record takes the file's tags, as at a first
// addition, and keeps what the analysis and the user gave the track. A file unchanged is not
// read again (a record edit the file does not hold stays).
TEST(AddFiles, AKnownFileChangedSinceTheLibraryReadItIsReadAgain) {
    TempDir dir;
    const std::string root = dir.file("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const std::string mp3 = root + "/a.mp3", wav = root + "/b.wav", same = root + "/c.mp3";
    ASSERT_TRUE(dravik::test::makeAudio(mp3, 44100, 2, 1.0, {"-c:a", "libmp3lame"}));
    ASSERT_TRUE(dravik::test::makeAudio(wav, 44100, 2, 1.0, {}));
    std::filesystem::copy_file(mp3, same);
    for (const std::string& f : {mp3, wav, same})
        retag(f, "Old Album", "Rock", "1999");

    ZUDatabase db;
    EXPECT_EQ(addAndList(db, root, 'd', 3).size(), 3u);
    db.updateTrack(z(mp3), 128.0f, 0, false, "Am", true, -2.5f);
    TZUDatabaseTrack marked = recordOf(db, mp3);
    marked.rating = 4;
    marked.cuePoints[3] = 44100;
    db.addOrUpdate(&marked);
    TZUDatabaseTrack edited = recordOf(db, same);
    edited.tags[TagAlbum] = z("Edited here");
    db.addOrUpdate(&edited);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's step

    for (const std::string& f : {mp3, wav})
        retag(f, "New Album", "Jazz", "2024");
    EXPECT_EQ(addAndList(db, root, 'd', 3).size(), 3u);
    for (const std::string& f : {mp3, wav}) {
        SCOPED_TRACE(f);
        const TZUDatabaseTrack t = recordOf(db, f);
        EXPECT_EQ(t.tags[TagAlbum].toStdString(), "New Album");
        EXPECT_EQ(t.tags[TagGenre].toStdString(), "Jazz");
        EXPECT_EQ(t.tags[TagYear].toStdString(), "2024");
        EXPECT_EQ(t.genreIds[0], 8);
    }
    const TZUDatabaseTrack kept = recordOf(db, mp3);
    EXPECT_EQ(kept.id, marked.id);
    EXPECT_EQ(kept.timeAdded, marked.timeAdded);
    EXPECT_FLOAT_EQ(kept.tempo, 128.0f);
    EXPECT_EQ(kept.tags[TagTempo].toStdString(), "128.0");
    EXPECT_EQ(kept.keyIndex, marked.keyIndex);
    EXPECT_TRUE(kept.gainValid);
    EXPECT_FLOAT_EQ(kept.rating, 4);
    EXPECT_EQ(kept.cuePoints[3], 44100);
    EXPECT_EQ(recordOf(db, same).tags[TagAlbum].toStdString(), "Edited here");
    EXPECT_EQ(db.getTrackCount(), 3);

    // A later run knows each file as the library last read it.
    const std::string saved = dir.file("library.xml");
    ASSERT_TRUE(db.save(z(saved), false));
    ZUDatabase later;
    ASSERT_TRUE(later.load(z(saved), nullptr, nullptr));
    retag(mp3, "Third Album", "Jazz", "2024");
    EXPECT_EQ(addAndList(later, root, 'd', 3).size(), 3u);
    EXPECT_EQ(recordOf(later, mp3).tags[TagAlbum].toStdString(), "Third Album");
    EXPECT_FLOAT_EQ(recordOf(later, mp3).rating, 4);
    EXPECT_EQ(recordOf(later, same).tags[TagAlbum].toStdString(), "Edited here");

    // The editor's way: read again only when the file changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    retag(mp3, "Fourth Album", "Jazz", "2024");
    EXPECT_TRUE(later.refreshTrackFromFile(marked.id));
    EXPECT_EQ(recordOf(later, mp3).tags[TagAlbum].toStdString(), "Fourth Album");
    EXPECT_FALSE(later.refreshTrackFromFile(marked.id));
    EXPECT_FALSE(later.refreshTrackFromFile(recordOf(later, same).id));
}

namespace {

// An 8 s tone: two of other pitches are files of one length, format and size.
bool makeTone(const std::string& path, int hz, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=8",
        "-ac",    "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    return dravik::test::runProgram(args);
}

const std::vector<std::string> kWav = {"-c:a", "pcm_s16le"};
const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame"};

// What the program derives from a song's audio once a deck analysed it, and what the user gave it.
void analyseAndMark(ZUDatabase& db, const std::string& path) {
    db.updateTrack(z(path), 120.0f, 8000, false, "Am", true, -2.5f);
    ASSERT_NE(db.takeAudioPrint(z(path)), 0u) << path;
    TZUDatabaseTrack t = recordOf(db, path);
    t.stripeName = z("0A-0000000A");
    t.suggestedTempo = 120;
    t.cuePoints[TZUDatabaseTrack::kCueIn] = 4410;
    t.rating = 4;
    t.cuePoints[2] = 44100;
    t.savedLoops[0][0] = 1000;
    t.savedLoops[0][1] = 2000;
    t.tags[TagComment] = z("warm-up");
    db.addOrUpdate(&t);
}

void expectAnalysisKept(const TZUDatabaseTrack& t) {
    EXPECT_FLOAT_EQ(t.tempo, 120.0f);
    EXPECT_EQ(t.tags[TagTempo].toStdString(), "120.0");
    EXPECT_TRUE(t.gainValid);
    EXPECT_EQ(t.stripeName.toStdString(), "0A-0000000A");
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 4410);
}

// The analysis of the song before is gone; what the user gave the track stays.
void expectAnalysedAgain(const TZUDatabaseTrack& t) {
    EXPECT_FLOAT_EQ(t.tempo, 0.0f);
    EXPECT_EQ(t.tags[TagTempo].toStdString(), "");
    EXPECT_FALSE(t.gainValid);
    EXPECT_EQ(t.keyIndex, 0);
    EXPECT_EQ(t.tags[TagKey].toStdString(), "");
    EXPECT_EQ(t.stripeName.toStdString(), "");
    EXPECT_FLOAT_EQ(t.suggestedTempo, -1.0f);
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 0);
    EXPECT_FLOAT_EQ(t.rating, 4);
    EXPECT_EQ(t.cuePoints[2], 44100);
    EXPECT_EQ(t.savedLoops[0][1], 2000);
    EXPECT_EQ(t.tags[TagComment].toStdString(), "warm-up");
    EXPECT_EQ(t.fileStamp.audioPrint, audioPrintOf(t.tags[TagFileName]));
}

}  // namespace

// Another song saved under a known song's name (over it, of the same length and size, or renamed
// over it) and a linked folder re-pointed to other songs of the same names: the drop again reads
// them again and what was derived from the audio before is derived again; new tags alone (the
// tag editor's, another program's re-tagged copy) keep it. A deck's copy of the song before
// brings none of its analysis back; a later run keeps what the library knew.
TEST(AddFiles, AnotherSongAtAKnownPathIsAnalysedAgainWhileNewTagsKeepTheAnalysis) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string root = dir.file("music");
    fs::create_directories(root);
    const std::string over = root + "/over.wav", renamed = root + "/renamed.wav", tagged = root + "/tagged.mp3",
                      remuxed = root + "/remuxed.mp3";
    ASSERT_TRUE(makeTone(over, 440, kWav) && makeTone(renamed, 440, kWav)) << "ffmpeg is needed";
    ASSERT_TRUE(makeTone(tagged, 440, kMp3) && makeTone(remuxed, 440, kMp3));
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir.file(folder));
        ASSERT_TRUE(makeTone(dir.file(folder) + "/song.wav", folder[0] == 'a' ? 500 : 600, kWav));
    }
    const std::string linked = dir.file("linked");
    fs::create_directory_symlink(dir.file("a"), linked);

    ZUDatabase db;
    ASSERT_EQ(addAndList(db, root, 'd', 4).size(), 4u);
    ASSERT_EQ(addAndList(db, linked, 'd', 1).size(), 1u);
    const std::vector<std::string> songs = {over, renamed, tagged, remuxed, linked + "/song.wav"};
    for (const std::string& song : songs)
        analyseAndMark(db, song);
    const TZUDatabaseTrack deckCopy = recordOf(db, over);  // a deck holds the song before

    // Byte for byte in the old file's place: same inode, size and length.
    const std::string other = dir.file("other.wav");
    ASSERT_TRUE(makeTone(other, 880, kWav));
    ASSERT_EQ(fs::file_size(other), fs::file_size(over));
    fs::copy_file(other, over, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(makeTone(other, 990, kWav));
    fs::rename(other, renamed);
    retag(tagged, "New Album", "Jazz", "2024");
    const std::string copy = root + "/copy.mp3";
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", remuxed, "-c", "copy",
                                          "-metadata", "album=Other Album", copy}));
    fs::rename(copy, remuxed);

    dravik::test::LogCapture log;
    EXPECT_EQ(addAndList(db, root, 'd', 4).size(), 4u);
    EXPECT_TRUE(log.contains("files added to the library: 0 new, 4 known (4 of them read again)")) << log.text();
    EXPECT_EQ(db.nothingNew().files, 4);
    EXPECT_EQ(db.nothingNew().readAgain, 4);
    fs::remove(linked);
    fs::create_directory_symlink(dir.file("b"), linked);
    EXPECT_EQ(addAndList(db, linked, 'd', 1).size(), 1u);
    EXPECT_EQ(db.nothingNew().readAgain, 1);

    for (const std::string& song : {over, renamed, linked + "/song.wav"}) {
        SCOPED_TRACE(song);
        expectAnalysedAgain(recordOf(db, song));
    }
    for (const std::string& song : {tagged, remuxed}) {
        SCOPED_TRACE(song);
        expectAnalysisKept(recordOf(db, song));
    }
    EXPECT_EQ(recordOf(db, tagged).tags[TagAlbum].toStdString(), "New Album");
    EXPECT_EQ(recordOf(db, remuxed).tags[TagAlbum].toStdString(), "Other Album");

    // The deck closes the song it held: its cue points are the user's, its analysis is not this song's.
    TZUDatabaseTrack closing = deckCopy;
    closing.cuePoints[5] = 88200;
    db.updateTrackMerge(&closing);
    EXPECT_FLOAT_EQ(recordOf(db, over).tempo, 0.0f);
    EXPECT_EQ(recordOf(db, over).stripeName.toStdString(), "");
    EXPECT_EQ(recordOf(db, over).cuePoints[5], 88200);

    // A later run knows each file and its audio as the library last did: nothing is read again.
    const std::string saved = dir.file("library.xml");
    ASSERT_TRUE(db.save(z(saved), false));
    ZUDatabase later;
    ASSERT_TRUE(later.load(z(saved), nullptr, nullptr));
    EXPECT_EQ(recordOf(later, tagged).fileStamp, recordOf(db, tagged).fileStamp);
    EXPECT_EQ(addAndList(later, root, 'd', 4).size(), 4u);
    EXPECT_EQ(later.nothingNew().readAgain, 0);
    expectAnalysisKept(recordOf(later, tagged));
}

namespace {

// A tone of that many seconds, the same at its start whatever its length (as a radio edit and the
// long mix of one song are).
bool makeSong(const std::string& path, double seconds, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
        "-ac",    "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    return dravik::test::runProgram(args);
}

// The length in milliseconds that decoding the whole file finds, as an analysis does (the songs
// are of the engine's rate).
int decodedLengthMs(const std::string& path) {
    ZUDecoderFFMpeg decoder(0);
    ZUCodecBase::OpenStruct os;
    os.path = z(path);
    if (!decoder.open(&os) || os.format.channels <= 0) return 0;
    constexpr int kBlock = 44100;
    std::vector<int16_t> block(static_cast<size_t>(kBlock) * static_cast<size_t>(os.format.channels));
    int64_t frames = 0;
    for (int got = kBlock; got == kBlock;) {
        got = decoder.getSamples(reinterpret_cast<char*>(block.data()), kBlock, -1);
        frames += std::max(got, 0);
    }
    decoder.close();
    return static_cast<int>(std::lround(static_cast<double>(frames) / 44.1));
}

// What was found in a song's audio and what the user gave it, less what hangs on its length: as
// an analysis and the user left it, the waveform aside.
void expectKeptButTheWaveform(const TZUDatabaseTrack& t) {
    EXPECT_FLOAT_EQ(t.tempo, 120.0f);
    EXPECT_EQ(t.tags[TagTempo].toStdString(), "120.0");
    EXPECT_TRUE(t.gainValid);
    EXPECT_GT(t.keyIndex, 0);
    EXPECT_NE(t.tags[TagKey].toStdString(), "");
    EXPECT_FLOAT_EQ(t.suggestedTempo, 120.0f) << "the user's tempo lock";
    EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 4410) << "found at the same start";
    EXPECT_FLOAT_EQ(t.rating, 4);
    EXPECT_EQ(t.cuePoints[2], 44100);
    EXPECT_EQ(t.savedLoops[0][1], 2000);
}

}  // namespace

// The same song trimmed or extended at its path after its first megabyte of audio, which its
// print covers: the drop again reads its length from the file, and drops what was found along the
// old length (the waveform, the shown time, the mix-out point the analysis placed at the end, a
// mix point now past the end); what was found in its audio and what the user gave it (the tempo
// lock, cue points, loops, a mix point placed inside it) stay, and a deck's copy of the song
// before brings back nothing of the old length. New tags on the same audio keep it all, also where
// the track's length is the estimate its tags gave (a VBR MP3 without a header of its frames, its
// tempo typed in).
TEST(AddFiles, ASongTrimmedOrExtendedAtItsPathKeepsItsTempoAndTheUsersMarks) {
    namespace fs = std::filesystem;
    const std::vector<std::string> vbr = {"-c:a", "libmp3lame", "-q:a", "4"};
    const std::vector<std::string> vbrWithoutHeader = {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"};
    struct Case {
        const char* name;
        double seconds, nowSeconds;
        std::vector<std::string> codec;
        bool lengthChanges;
        double mixOutByHand = 0;    // seconds; 0: the analysis placed it near the end
        bool lengthOfTags = false;  // the length stored is the tags', not the decoded one
    };
    const std::vector<Case> cases = {
        {"trimmed.wav", 20, 10, kWav, true, 15},   // the user's mix-out point is past the new end
        {"extended.wav", 20, 40, kWav, true, 15},  // and inside the song made longer
        {"trimmed.mp3", 100, 80, kMp3, true},      // a megabyte of 128 kb/s is 65 s
        {"retagged.mp3", 100, 100, vbr, false},   {"estimated.mp3", 100, 100, vbrWithoutHeader, false, 0, true},
    };
    constexpr int kOut = TZUDatabaseTrack::kCueOut;
    TempDir dir;
    const std::string root = dir.file("music");
    fs::create_directories(root);
    for (const Case& c : cases)
        ASSERT_TRUE(makeSong(root + "/" + c.name, c.seconds, c.codec)) << "ffmpeg is needed";
    ZUDatabase db;
    ASSERT_EQ(addAndList(db, root, 'd', 5).size(), 5u);
    std::vector<TZUDatabaseTrack> deckCopies;
    for (const Case& c : cases) {
        const std::string path = root + "/" + c.name;
        const int tagged = recordOf(db, path).lengthMs;
        if (c.lengthOfTags) {
            ASSERT_GE(std::abs(tagged - decodedLengthMs(path)), 1000) << c.name << ": the tags give an estimate";
        }
        analyseAndMark(db, path);
        // What an analysis stores: the decoded length, and the mix-out point at the song's end.
        db.updateTrack(z(path), 120.0f, c.lengthOfTags ? tagged : decodedLengthMs(path), false, nullptr, true, -2.5f);
        TZUDatabaseTrack t = recordOf(db, path);
        t.cuePoints[kOut] = static_cast<int>((c.mixOutByHand > 0 ? c.mixOutByHand : c.seconds - 0.1) * 44100);
        t.cueOutSetByUser = c.mixOutByHand > 0;
        db.addOrUpdate(&t);
        deckCopies.push_back(recordOf(db, path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's step
    for (const Case& c : cases) {
        const std::string path = root + "/" + c.name, before = dir.file(c.name);
        fs::copy_file(path, before);
        if (c.lengthChanges) {
            ASSERT_TRUE(makeSong(path, c.nowSeconds, c.codec));
        } else {
            retag(path, "New Album", "Jazz", "2024");
        }
        ASSERT_EQ(audioPrintOf(z(path)), audioPrintOf(z(before))) << c.name << ": the start is the same";
    }

    dravik::test::LogCapture log;
    EXPECT_EQ(addAndList(db, root, 'd', 5).size(), 5u);
    EXPECT_TRUE(log.contains("files added to the library: 0 new, 5 known (5 of them read again)")) << log.text();
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const TZUDatabaseTrack t = recordOf(db, root + "/" + c.name);
        expectKeptButTheWaveform(t);
        if (!c.lengthChanges) {
            EXPECT_EQ(t.stripeName.toStdString(), "0A-0000000A");
            EXPECT_EQ(t.lengthMs, deckCopies[i].lengthMs);
            continue;
        }
        EXPECT_EQ(t.stripeName.toStdString(), "") << "a waveform of the old length";
        EXPECT_EQ(t.tags[TagComment].toStdString(), "warm-up") << "the user's, which the file does not hold";
        EXPECT_NEAR(t.lengthMs, c.nowSeconds * 1000, 100);
        EXPECT_EQ(t.tags[TagTime].toStdString(), ZUDatabase::lengthText(t.lengthMs).toStdString());
        const bool mixOutKept = c.mixOutByHand > 0 && c.mixOutByHand < c.nowSeconds;
        EXPECT_EQ(t.cuePoints[kOut] > 0, mixOutKept) << t.cuePoints[kOut];
        EXPECT_EQ(t.cueOutSetByUser, mixOutKept);

        // The deck that held the song before closes it: its cue points are the user's, what it
        // found along the old length is not this song's.
        TZUDatabaseTrack closing = deckCopies[i];
        closing.cuePoints[5] = 88200;
        db.updateTrackMerge(&closing);
        const TZUDatabaseTrack after = recordOf(db, root + "/" + c.name);
        expectKeptButTheWaveform(after);
        EXPECT_EQ(after.stripeName.toStdString(), "");
        EXPECT_EQ(after.lengthMs, t.lengthMs);
        EXPECT_EQ(after.cuePoints[kOut], t.cuePoints[kOut]);
        EXPECT_EQ(after.cuePoints[5], 88200);
    }
}

// A chained Ogg (two streams back to back) that looks changed but holds the same bytes (touched,
// copied back): the drop reads it again and keeps its analysis, for its audio is as long as both
// its links, as decoding found.
TEST(AddFiles, AChainedOggOfTheSameBytesKeepsItsAnalysis) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string root = dir.file("music"), first = dir.file("first.ogg"), second = dir.file("second.ogg");
    fs::create_directories(root);
    const std::vector<std::string> ogg = {"-c:a", "libvorbis"};
    ASSERT_TRUE(makeSong(first, 20, ogg) && makeTone(second, 660, ogg)) << "ffmpeg is needed";
    const std::string chained = root + "/chained.ogg";
    writeTextFile(chained, dravik::test::readTextFile(first) + dravik::test::readTextFile(second));
    ZUDatabase db;
    ASSERT_EQ(addAndList(db, root, 'd', 1).size(), 1u);
    analyseAndMark(db, chained);
    const int decoded = decodedLengthMs(chained);
    ASSERT_NEAR(decoded, 28000, 100) << "both links decode";
    db.updateTrack(z(chained), 120.0f, decoded, false, nullptr, true, -2.5f);

    fs::last_write_time(chained, fs::last_write_time(chained) + std::chrono::seconds(5));
    EXPECT_EQ(addAndList(db, root, 'd', 1).size(), 1u);
    EXPECT_EQ(db.nothingNew().readAgain, 1);
    const TZUDatabaseTrack t = recordOf(db, chained);
    expectAnalysisKept(t);
    EXPECT_EQ(t.lengthMs, decoded);
}

namespace {

// Writes bytes in the file's place as another program saving it does: a new file renamed over it.
void saveOver(const std::string& path, const std::string& bytes) {
    const std::string part = path + ".part";
    writeTextFile(part, bytes);
    std::filesystem::rename(part, path);
}

}  // namespace

// Another recording saved at a track's path (the same music re-encoded, a fresh download over a
// damaged copy) is taken by one rule however it is found: while the file plays (a load's look), or
// once a mark it had goes, at a load's look or at an analysis (saved over while it could not be
// read, marked at a drop or at a load that could not open it; or damaged, marked, then replaced).
// The file's tags and length are taken, what was found in the old audio is found again, and what
// the user gave the track (rating, comment, play count, cue points, loops) stays. The same song
// back keeps everything.
TEST(AddFiles, AnotherRecordingAtATracksPathKeepsTheUsersDataHoweverItIsFound) {
    namespace fs = std::filesystem;
    enum class Way { Readable, UnreadableAtDrop, UnreadableAtLoad, DamagedThenReplaced };
    struct Case {
        const char* name;
        Way way;
        bool otherSong;
        bool goesAtAnalysis;  // else at a load's look
    };
    const Case cases[] = {
        {"readable.wav", Way::Readable, true, false},
        {"drop-other.wav", Way::UnreadableAtDrop, true, false},
        {"load-other.wav", Way::UnreadableAtLoad, true, true},
        {"damaged-other.wav", Way::DamagedThenReplaced, true, false},
        {"damaged-analysed.wav", Way::DamagedThenReplaced, true, true},
        {"drop-same.wav", Way::UnreadableAtDrop, false, true},
        {"load-same.wav", Way::UnreadableAtLoad, false, false},
    };
    auto tagged = [](const std::string& title) {
        return std::vector<std::string>{"-c:a", "pcm_s16le", "-metadata", "title=" + title};
    };
    TempDir dir;
    const std::string root = dir.file("music"), other = dir.file("other.wav");
    fs::create_directories(root);
    ASSERT_TRUE(makeTone(other, 660, tagged("Second Song"))) << "ffmpeg is needed";
    for (const Case& c : cases)
        ASSERT_TRUE(makeTone(root + "/" + c.name, 440, tagged("First Song")));
    ZUDatabase db;
    ASSERT_EQ(addAndList(db, root, 'd', static_cast<int>(std::size(cases))).size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name;
        analyseAndMark(db, path);
        TZUDatabaseTrack played = recordOf(db, path);
        played.playCount = 3;
        db.addOrUpdate(&played);
        const TZUDatabaseTrack before = recordOf(db, path);
        const std::string bytes = dravik::test::readTextFile(c.otherSong ? other : path);
        if (c.way == Way::Readable) {
            saveOver(path, bytes);
            EXPECT_TRUE(db.refreshTrackFromFile(before.id));
        } else {
            // Unreadable for a moment (nothing of it can be read yet), or a broken download's copy:
            // its header, then nothing.
            if (c.way == Way::DamagedThenReplaced)
                saveOver(path, dravik::test::readTextFile(path).substr(0, 64));
            else
                saveOver(path, std::string(bytes.size(), '\0'));
            if (c.way == Way::UnreadableAtLoad) {
                ASSERT_TRUE(db.setUnreadable(z(path), z(ZUDatabase::kNotOpened)));
            } else {
                db.addFileNow(z(path), nullptr);
            }
            ASSERT_FALSE(recordOf(db, path).unreadable.isEmpty());
            if (c.way == Way::DamagedThenReplaced) {
                saveOver(path, bytes);
            } else {
                dravik::test::rewriteKeepingStamp(path, bytes);
                ASSERT_FALSE(db.fileChangedSinceRead(before.id)) << "the stamp it was marked with";
            }
            if (c.goesAtAnalysis) {
                EXPECT_TRUE(db.setUnreadable(z(path), ZUString()));
            } else {
                EXPECT_TRUE(db.checkMarkAgain(before.id));
            }
        }
        const TZUDatabaseTrack t = recordOf(db, path);
        EXPECT_TRUE(t.unreadable.isEmpty());
        EXPECT_EQ(t.id, before.id);
        EXPECT_EQ(t.timeAdded, before.timeAdded);
        EXPECT_EQ(t.fileStamp.audioPrint, audioPrintOf(z(path)));
        EXPECT_FLOAT_EQ(t.rating, 4);
        EXPECT_EQ(t.playCount, 3);
        EXPECT_EQ(t.cuePoints[2], 44100);
        EXPECT_EQ(t.savedLoops[0][1], 2000);
        if (!c.otherSong) {
            EXPECT_EQ(t.tags[TagTitle].toStdString(), "First Song");
            expectAnalysisKept(t);
            EXPECT_FLOAT_EQ(t.suggestedTempo, 120.0f);
            continue;
        }
        EXPECT_EQ(t.tags[TagTitle].toStdString(), "Second Song");
        EXPECT_NEAR(t.lengthMs, 8000, 100);
        EXPECT_EQ(t.tags[TagTime].toStdString(), "00:08");
        expectAnalysedAgain(t);
        TZUDatabaseTrack fresh;
        ZUDatabase::resetTrack(&fresh, true);
        EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueOut], fresh.cuePoints[TZUDatabaseTrack::kCueOut])
            << "the mix-out point the analysis placed";
    }
}

// A library file of an earlier build has no stamps: nothing is analysed again for their lack.
// The first drop takes each file's stamp, a deck's load the print of an analysed song's audio;
// from then on another song saved there is told apart from new tags.
TEST(AddFiles, ALibraryOfAnEarlierBuildTakesItsStampsWithoutAnalysingAgain) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string root = dir.file("music");
    fs::create_directories(root);
    const std::string song = root + "/song.wav", tune = root + "/tune.mp3";
    ASSERT_TRUE(makeTone(song, 440, kWav) && makeTone(tune, 440, kMp3)) << "ffmpeg is needed";
    // Songs older than their addition, as a library's are: an earlier build's record of a file
    // changed in the second it was added counts as changed, and the file's tags are read again.
    for (const std::string& f : {song, tune})
        fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
    const std::string saved = dir.file("library.xml");
    {
        ZUDatabase db;
        ASSERT_EQ(addAndList(db, root, 'd', 2).size(), 2u);
        for (const std::string& f : {song, tune})
            analyseAndMark(db, f);
        ASSERT_TRUE(db.save(z(saved), false));
    }
    // What an earlier build wrote: the same without the stamps.
    std::string text = dravik::test::readTextFile(saved);
    ASSERT_NE(text.find(" aprint=\""), std::string::npos);
    text = std::regex_replace(text, std::regex(" (fstamp|aprint)=\"[^\"]*\""), "");
    dravik::test::writeTextFile(saved, text);

    ZUDatabase earlier;
    ASSERT_TRUE(earlier.load(z(saved), nullptr, nullptr));
    EXPECT_FALSE(recordOf(earlier, song).fileStamp.taken());
    EXPECT_EQ(addAndList(earlier, root, 'd', 2).size(), 2u);
    for (const std::string& f : {song, tune}) {
        SCOPED_TRACE(f);
        const TZUDatabaseTrack t = recordOf(earlier, f);
        expectAnalysisKept(t);
        EXPECT_TRUE(t.fileStamp.taken());
    }
    EXPECT_EQ(addAndList(earlier, root, 'd', 2).size(), 2u);
    EXPECT_EQ(earlier.nothingNew().readAgain, 0) << "the stamps taken";

    // A deck loads the song: the library takes the print of its audio (unless the drop read it).
    EXPECT_FALSE(earlier.refreshTrackFromFile(recordOf(earlier, song).id));
    EXPECT_EQ(recordOf(earlier, song).fileStamp.audioPrint, audioPrintOf(z(song)));
    const std::string other = dir.file("other.wav");
    ASSERT_TRUE(makeTone(other, 880, kWav));
    fs::copy_file(other, song, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(earlier.refreshTrackFromFile(recordOf(earlier, song).id)) << "the next load finds another song";
    expectAnalysedAgain(recordOf(earlier, song));
}

// A song reached through a bind mount of its folder, of a folder above it, or of the file itself
// (as one drive mounted at two places is reached) is the track the library knows, in either
// order; a drop of such a path says nothing of it is new.
TEST(AddFiles, ASongThroughABindMountIsTheTrackTheLibraryKnows) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("drive/music");
    fs::create_directories(real);
    ASSERT_TRUE(dravik::test::makeAudio(real + "/a.mp3", 44100, 1, 0.1, {"-c:a", "libmp3lame"}));
    fs::copy_file(real + "/a.mp3", real + "/b.mp3");
    for (const char* to : {"folder", "drive2", "file"})
        fs::create_directories(dir.file(to));
    dravik::test::writeTextFile(dir.file("file/x.mp3"), "");
    dravik::test::BindMount folder(real, dir.file("folder"));
    if (!folder.made()) GTEST_SKIP() << "no bind mount here (" << folder.why() << ")";
    dravik::test::BindMount drive(dir.file("drive"), dir.file("drive2"));
    dravik::test::BindMount file(real + "/b.mp3", dir.file("file/x.mp3"));
    ASSERT_TRUE(drive.made() && file.made()) << drive.why() << file.why();
    const std::vector<std::string> songs = {real + "/a.mp3", real + "/b.mp3"};
    {
        SCOPED_TRACE("the folder first");
        ZUDatabase db;
        EXPECT_EQ(addAndList(db, real, 'd', 2), songs);
        EXPECT_EQ(addAndList(db, dir.file("folder"), 'd', 2), songs);
        EXPECT_EQ(db.nothingNew().files, 2);
        EXPECT_EQ(addAndList(db, dir.file("drive2"), 'd', 2), songs);
        EXPECT_EQ(addAndList(db, dir.file("file/x.mp3"), 'f', 1), std::vector<std::string>{real + "/b.mp3"});
        EXPECT_EQ(db.getTrackCount(), 2);
    }
    {
        SCOPED_TRACE("the bind mount first");
        ZUDatabase db;
        const std::vector<std::string> mounted = {dir.file("folder/a.mp3"), dir.file("folder/b.mp3")};
        EXPECT_EQ(addAndList(db, dir.file("folder"), 'd', 2), mounted);
        EXPECT_EQ(addAndList(db, real, 'd', 2), mounted);
        EXPECT_EQ(addAndList(db, dir.file("drive2/music"), 'd', 2), mounted);
        EXPECT_EQ(db.getTrackCount(), 2);
    }
}

namespace {

// A file whose sound does not decode is known as such as soon as it is added, whatever its format:
// its record says why; the library file keeps that in an attribute of its own (a file without it,
// as earlier builds write, loads unmarked); once the file is good again, its next addition reads it
// again and the mark goes.
TEST(AddFiles, FilesWhoseSoundDoesNotDecodeAreMarkedWhenAdded) {
    using dravik::test::audioFormats;
    TempDir dir;
    const std::string root = dir.file("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    for (const dravik::test::AudioFormat& f : audioFormats()) {
        ASSERT_TRUE(dravik::test::makeGoodAudio(root + "/good." + f.ext, f)) << f.ext;
        ASSERT_TRUE(dravik::test::makeGoodAudio(root + "/damaged." + f.ext, f)) << f.ext;
        dravik::test::damageAudio(root + "/damaged." + f.ext, f);
    }
    const int formats = static_cast<int>(audioFormats().size());
    dravik::test::LogCapture log;
    ZUDatabase db;
    auto list = makeList(&db);
    db.addFolder(z(root), list.get(), false);
    ASSERT_TRUE(waitUntil([&] { return list->getCount() >= 2 * formats && db.addProgress().total == 0; }));
    auto markOf = [&](ZUDatabase& library, const std::string& name) {
        TZUDatabaseTrack t;
        if (!library.getTrackIdOnlyIfFound(-1, z(root + "/" + name), &t)) return std::string("(not added)");
        return t.unreadable.toStdString();
    };
    for (const dravik::test::AudioFormat& f : audioFormats()) {
        SCOPED_TRACE(f.ext);
        EXPECT_EQ(markOf(db, std::string("good.") + f.ext), "");
        const std::string damaged = markOf(db, std::string("damaged.") + f.ext);
        EXPECT_TRUE(damaged == ZUDatabase::kNotOpened || damaged == ZUDatabase::kNothingDecoded) << damaged;
    }
    EXPECT_TRUE(log.contains(", " + std::to_string(formats) + " cannot be played")) << log.text();

    const std::string file = dir.file("database.xml");
    ASSERT_TRUE(db.save(z(file), false));
    const std::string saved = dravik::test::readTextFile(file);
    const std::regex mark(" unreadable=\"[^\"]*\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(saved.begin(), saved.end(), mark), std::sregex_iterator()), formats);
    ZUDatabase loaded;
    ASSERT_TRUE(loaded.load(z(file), nullptr, nullptr));
    EXPECT_EQ(markOf(loaded, "damaged.flac"), markOf(db, "damaged.flac"));
    EXPECT_EQ(markOf(loaded, "good.flac"), "");
    const std::string earlier = std::regex_replace(saved, mark, "");
    dravik::test::writeTextFile(file, earlier);
    ZUDatabase older;
    ASSERT_TRUE(older.load(z(file), nullptr, nullptr));
    EXPECT_EQ(older.getTrackCount(), 2 * formats);
    EXPECT_EQ(markOf(older, "damaged.flac"), "");

    // Repaired: the good file's bytes back in place.
    const dravik::test::AudioFormat& flac = audioFormats()[5];
    ASSERT_STREQ(flac.ext, "flac");
    dravik::test::writeTextFile(root + "/damaged.flac", dravik::test::readTextFile(root + "/good.flac"));
    db.addFile(z(root + "/damaged.flac"), list.get());
    ASSERT_TRUE(waitUntil([&] { return list->getCount() >= 2 * formats + 1 && db.addProgress().total == 0; }));
    EXPECT_EQ(markOf(db, "damaged.flac"), "");
    EXPECT_NE(markOf(db, "damaged.mp3"), "");
}

// What this process read from files so far (the kernel's count).
int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A look at a file as an addition takes it (its tags, then whether its sound plays) reads about
// what the file holds, whatever its name says: an AAC stream named .mp3 and an MP3 whose body is
// noise made the MP3 demuxer read the file thousands of times over while it looked for frames.
// The misnamed file is read as what it holds: it plays, and its tags and length read; the damaged
// one is marked.
TEST(AddFiles, ALookAtAMisnamedOrDamagedFileReadsAboutWhatItHolds) {
    TempDir dir;
    const std::string good = dir.file("good.mp3"), misnamed = dir.file("aac.mp3"), damaged = dir.file("damaged.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(good, 44100, 2, 10.0, {"-c:a", "libmp3lame", "-b:a", "128k"}))
        << "ffmpeg is needed";
    ASSERT_TRUE(dravik::test::makeAudio(misnamed, 44100, 2, 10.0, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}));
    // An AAC stream named .mp3 under an ID3v2 tag: its tag and its length read by its kind.
    const std::string taggedAac = dir.file("tagged aac.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(taggedAac, 44100, 2, 10.0,
                                        {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-write_id3v2", "1", "-metadata",
                                         "title=Told By Its Bytes", "-metadata", "artist=Misnamed"}));
    ASSERT_TRUE(dravik::test::makeAudio(damaged, 44100, 2, 10.0, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    dravik::test::damageAudio(damaged, dravik::test::audioFormats()[0]);
    ASSERT_GE(bytesReadSoFar(), 0) << "no /proc/self/io";
    struct Case {
        std::string path;
        bool plays;
        int lengthMs;  // 0: none measured
        const char* title;
    };
    for (const Case& c : {Case{good, true, 10000, nullptr}, Case{misnamed, true, 10000, nullptr},
                          Case{taggedAac, true, 10000, "Told By Its Bytes"}, Case{damaged, false, 0, nullptr}}) {
        SCOPED_TRACE(c.path);
        const auto size = static_cast<int64_t>(std::filesystem::file_size(c.path));
        const int64_t before = bytesReadSoFar();
        TZUDatabaseTrack t;
        ZUTag tag;
        ASSERT_TRUE(ZUDatabase::fillTrackDetails(z(c.path), &t, &tag));
        const ZUString problem = ZUDatabase::audioProblem(z(c.path));
        const int64_t read = bytesReadSoFar() - before;
        EXPECT_EQ(problem.isEmpty(), c.plays) << problem.toStdString();
        if (c.lengthMs > 0) {
            EXPECT_NEAR(t.lengthMs, c.lengthMs, 100);
            EXPECT_EQ(t.sampleRate, 44100);
            EXPECT_EQ(t.channels, 2);
        } else {
            EXPECT_LE(t.lengthMs, 0);
        }
        if (c.title) {
            EXPECT_EQ(t.tags[TagTitle].toStdString(), c.title);
        }
        EXPECT_LE(read, 4 * size + (1 << 20)) << "a file of " << size << " bytes";
    }
}

// A marked file can be mended without looking changed to the library (the same inode, size and
// time: a good copy put over it with `cp -p`, its access rights given back): opened again when
// asked, its mark goes once its sound opens, and stays, with the reason found now, while it does
// not. A file changed since is read again whole.
TEST(AddFiles, AMarkedFileIsOpenedAgainWhenAskedAndItsMarkGoesOnceItPlays) {
    const dravik::test::AudioFormat& flac = dravik::test::audioFormats()[5];
    ASSERT_STREQ(flac.ext, "flac");
    ASSERT_TRUE(flac.noise) << "damaged in place, the file keeps its size";
    TempDir dir;
    const std::string root = dir.file("music");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const std::string mended = root + "/mended.flac", still = root + "/still.flac", changed = root + "/changed.flac";
    std::string good;
    for (const std::string& path : {mended, still, changed}) {
        ASSERT_TRUE(dravik::test::makeGoodAudio(path, flac)) << "ffmpeg is needed";
        good = dravik::test::readTextFile(path);
        dravik::test::damageAudio(path, flac);
    }
    ZUDatabase db;
    ASSERT_EQ(addAndList(db, root, 'd', 3).size(), 3u);
    auto track = [&](const std::string& path) { return recordOf(db, path); };
    for (const std::string& path : {mended, still, changed})
        ASSERT_FALSE(track(path).unreadable.isEmpty()) << path;

    dravik::test::rewriteKeepingStamp(mended, good);
    EXPECT_FALSE(db.fileChangedSinceRead(track(mended).id));
    EXPECT_TRUE(db.checkMarkAgain(track(mended).id));
    EXPECT_TRUE(track(mended).unreadable.isEmpty());
    EXPECT_TRUE(db.checkMarkAgain(track(mended).id)) << "no mark, nothing to open";

    const TZUFileStamp stamp = track(still).fileStamp;
    EXPECT_FALSE(db.checkMarkAgain(track(still).id));
    EXPECT_FALSE(track(still).unreadable.isEmpty());
    EXPECT_TRUE(track(still).fileStamp == stamp);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's step
    dravik::test::writeTextFile(changed, good);
    retag(changed, "Mended Album", "Jazz", "2024");
    EXPECT_TRUE(db.checkMarkAgain(track(changed).id));
    EXPECT_TRUE(track(changed).unreadable.isEmpty());
    EXPECT_EQ(track(changed).tags[TagAlbum].toStdString(), "Mended Album");
}

}  // namespace
