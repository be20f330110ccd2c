#include "LibraryFixture.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ZUStringPrint.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using dravik::test::idsOf;
using dravik::test::LogCapture;
using dravik::test::makeList;
using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
using dravik::test::z;

namespace {

// The file names of the list's rows once the worker has appended count of them (bounded
// wait), after a short pause in which nothing more may arrive.
std::vector<std::string> rowsWhenSettled(ZUList* list, int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (list->getCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<std::string> names;
    for (int id : idsOf(list)) {
        TZUDatabaseTrack t;
        list->library()->getTrackIdData(id, &t);
        names.push_back(t.tags[TagFileName].getNameAndExt().toStdString());
    }
    return names;
}

class ListImport : public ::testing::Test {
protected:
    ZUDatabase library_;
    ListImport() {
        for (const char* name : {"a.mp3", "b.mp3", "one:colon.mp3", "c.mp3"})
            writeTextFile(dir_.file(name), "not really audio");
    }
    TempDir dir_;
};

TEST_F(ListImport, M3uWithExtendedHeaderAndCrlfLines) {
    std::string playlist = dir_.file("set.M3U");
    writeTextFile(playlist, "#EXTM3U\r\n#EXTINF:215,Artist - Title\r\n" + dir_.file("a.mp3") +
                                "\r\nx\r\n\r\n"
                                "b.mp3\r\n"  // beside the playlist
                                "disk:Music:song.mp3\r\n" +
                                dir_.file("one:colon.mp3") + "\r\n" + dir_.file("missing.mp3") + "\n" +
                                dir_.file("c.mp3"));  // no line end at the end
    auto list = makeList(&library_);
    ASSERT_TRUE(list->importList(z(playlist), true));
    EXPECT_EQ(rowsWhenSettled(list.get(), 4), (std::vector<std::string>{"a.mp3", "b.mp3", "one:colon.mp3", "c.mp3"}));

    // Appending keeps what the list holds; clearing first does not.
    writeTextFile(dir_.file("one.m3u"), dir_.file("c.mp3") + "\n");
    ASSERT_TRUE(list->importList(z(dir_.file("one.m3u")), false));
    EXPECT_EQ(rowsWhenSettled(list.get(), 5).size(), 5u);
    ASSERT_TRUE(list->importList(z(dir_.file("one.m3u")), true));
    EXPECT_EQ(rowsWhenSettled(list.get(), 1), (std::vector<std::string>{"c.mp3"}));

    // A list saved with a UTF-8 byte-order mark before its first path keeps that path.
    writeTextFile(dir_.file("marked.m3u"), "\xEF\xBB\xBF" + dir_.file("a.mp3") + "\nb.mp3\n");
    ASSERT_TRUE(list->importList(z(dir_.file("marked.m3u")), true));
    EXPECT_EQ(rowsWhenSettled(list.get(), 2), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

TEST_F(ListImport, OwnXmlListFile) {
    writeTextFile(dir_.file("set.kwl"), "<?xml version=\"1.0\"?>\n<list><song fnam=\"" + dir_.file("b.mp3") +
                                            "\"/><song/><other fnam=\"" + dir_.file("c.mp3") +
                                            "\"/><song fnam=\"\" titl=\"x\"/><song titl=\"y\" fnam=\"" +
                                            dir_.file("a.mp3") + "\"/></list>\n");
    auto list = makeList(&library_);
    ASSERT_TRUE(list->importList(z(dir_.file("set.kwl")), true));
    EXPECT_EQ(rowsWhenSettled(list.get(), 2), (std::vector<std::string>{"b.mp3", "a.mp3"}));
}

TEST_F(ListImport, RefusedFiles) {
    auto list = makeList(&library_);
    writeTextFile(dir_.file("wrong.kwl"), "<playlist><song fnam=\"" + dir_.file("a.mp3") + "\"/></playlist>");
    writeTextFile(dir_.file("list.txt"), dir_.file("a.mp3") + "\n");
    writeTextFile(dir_.file("net.kwl"),
                  "<!DOCTYPE list SYSTEM \"http://127.0.0.1:1/list.dtd\">\n<list><song fnam=\"&ext;\"/></list>");
    LogCapture log;
    EXPECT_FALSE(list->importList(z(dir_.file("wrong.kwl")), true));
    EXPECT_NE(log.text().find("error: importList: XML not ok"), std::string::npos);
    // The external DTD is not fetched and the unknown entity names no file.
    EXPECT_TRUE(list->importList(z(dir_.file("net.kwl")), true));
    EXPECT_FALSE(list->importList(z(dir_.file("missing.m3u")), true));
    EXPECT_NE(log.text().find("error: importList: file not found"), std::string::npos);
    std::string before = log.text();
    EXPECT_FALSE(list->importList(z(dir_.file("list.txt")), true));
    EXPECT_EQ(log.text(), before);
    EXPECT_EQ(rowsWhenSettled(list.get(), 0).size(), 0u);
}

// A replacing import empties the list only once the file was read; the name's ending decides
// the format in any case, wherever else ".m3u" appears in the path.
TEST_F(ListImport, ReplacingImportKeepsTheRowsWhenTheFileCannotBeRead) {
    const int kept = dravik::test::addTrack(&library_, {});
    auto list = makeList(&library_, {kept});
    writeTextFile(dir_.file("broken.kwl"), "<list><song");
    writeTextFile(dir_.file("x.m3u.txt"), dir_.file("a.mp3") + "\n");
    for (const char* name : {"broken.kwl", "x.m3u.txt", "missing.m3u"})
        EXPECT_FALSE(list->importList(z(dir_.file(name)), true)) << name;
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{kept}));

    writeTextFile(dir_.file("Set.KWL"), "<list><song fnam=\"" + dir_.file("b.mp3") + "\"/></list>");
    ASSERT_TRUE(list->importList(z(dir_.file("Set.KWL")), true));
    EXPECT_EQ(rowsWhenSettled(list.get(), 1), (std::vector<std::string>{"b.mp3"}));
}

TEST_F(ListImport, ExportWritesTheShownRowsOfKnownTracks) {
    ZUDatabase* db = &library_;
    TZUDatabaseTrack a = dravik::test::makeTrack({});
    a.tags[TagFileName] = ZUString("/music/Ä.mp3");
    TZUDatabaseTrack b = dravik::test::makeTrack({});
    b.tags[TagFileName] = ZUString("/music/b.mp3");
    int ida = db->addOrUpdate(&a);
    int idb = db->addOrUpdate(&b);
    auto list = makeList(&library_, {idb, 999999, ida});
    ASSERT_TRUE(list->exportList(z(dir_.file("out.m3u"))));
    EXPECT_EQ(readTextFile(dir_.file("out.m3u")), "/music/b.mp3\n/music/Ä.mp3\n");
    LogCapture log;
    EXPECT_FALSE(list->exportList(z(dir_.file("no/folder/out.m3u"))));
    EXPECT_NE(log.text().find("error: exportList: could not open file"), std::string::npos);
}

// A name that is no UTF-8 (an older Latin-1 collection) is read from a list as its bytes and
// written out as them again, so the file is found both times.
TEST_F(ListImport, ANameThatIsNoUtf8ComesInAndGoesOutAsItsBytes) {
    const std::string latin1 = dir_.file("caf\xE9.mp3");
    writeTextFile(latin1, "not really audio");
    writeTextFile(dir_.file("old.m3u"), latin1 + "\n" + "b.mp3\n");
    auto list = makeList(&library_);
    ASSERT_TRUE(list->importList(z(dir_.file("old.m3u")), true));
    ASSERT_EQ(rowsWhenSettled(list.get(), 2).size(), 2u);
    TZUDatabaseTrack t;
    ASSERT_TRUE(library_.getTrackIdData(idsOf(list.get())[0], &t));
    EXPECT_EQ(t.tags[TagFileName].toFileSystem(), latin1);

    ASSERT_TRUE(list->exportList(z(dir_.file("out.m3u"))));
    EXPECT_EQ(readTextFile(dir_.file("out.m3u")), latin1 + "\n" + dir_.file("b.mp3") + "\n");
}

}  // namespace
