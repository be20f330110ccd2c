// The overlay list file and the list's editing operations.

#include "RecordingTexture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "skin/video/ZUVideoLinks.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

using namespace dravik::test;

// Exercises a list of overlays that is edited by index, saved as XML, loaded again and turned into
// items of an overlay layer. Saving is compared byte for byte; loading is checked for missing
// attributes, the search for media files and files that must be refused. Saving and loading are
// not exact opposites: numbers are rounded, a free position becomes centred and a relative file
// name comes back as the path where it was found. The editing cases compare the order of the names
// after one operation, and the last case follows a list into a layer through a commit and one
// pass.
const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// n counts from 0 and must be inside the list, because getItem returns null past the end. The
// index attribute in the file counts from 1.
std::string nameOf(ZUSimpleOverlays& list, int n) {
    return list.getItem(n)->nameText.toStdString();
}

TEST(OverlayListFile, IsWrittenByteForByte) {
    TempDir dir;
    ZUSimpleOverlays list;
    // The first argument sets enabled, the second is the place; -1 appends.
    list.add(true, -1);
    ZUSimpleOverlays::Overlay* text = list.getItem(0);
    text->nameText = ZUString("Tom & \"Jerry\" <b>");
    text->textStyle = 2;
    // -1 is a free position. The format has no word for it, so it is written as "center", the same
    // as 0.
    text->textAlign = -1;
    // Numbers are written with four decimals, so this becomes 0.1235.
    text->cr = 0.123456f;
    list.add(false, -1);
    ZUSimpleOverlays::Overlay* picture = list.getItem(1);
    picture->type = 1;
    picture->nameText = ZUString("logo");
    picture->file = ZUString("/media/logo's.png");
    // 7 has no style name, so the fontstyle attribute is left out of the second overlay
    // altogether.
    picture->textStyle = 7;
    picture->textAlign = 8;
    picture->rotation = -12.5f;
    ASSERT_TRUE(list.save(ZUString(dir.file("list.xml").c_str())));
    // kHeader begins with the three bytes of the UTF-8 byte order mark, so the mark is part of the
    // comparison.
    const std::string expected =
        std::string(kHeader) +
        "<overlays version=\"1\">\n"
        "<overlay index=\"1\" enabled=\"1\" type=\"text\" nametext=\"Tom &amp; &quot;Jerry&quot; &lt;b&gt;\" "
        "file=\"\" font=\"Arial\" fontstyle=\"italicbold\" fontsize=\"48\" align=\"center\" cr=\"0.1235\" "
        "cg=\"1.0000\" cb=\"1.0000\" opacity=\"1.0000\" posx=\"0.5000\" posy=\"0.5000\" width=\"0.2500\" "
        "height=\"0.2500\" rotation=\"0.0000\" />\n"
        "<overlay index=\"2\" enabled=\"0\" type=\"imageOrVideo\" nametext=\"logo\" file=\"/media/logo&#39;s.png\" "
        "font=\"Arial\" fontsize=\"48\" align=\"topleft\" cr=\"1.0000\" cg=\"1.0000\" cb=\"1.0000\" "
        "opacity=\"1.0000\" posx=\"0.5000\" posy=\"0.5000\" width=\"0.2500\" height=\"0.2500\" "
        "rotation=\"-12.5000\" />\n"
        "</overlays>\n";
    EXPECT_EQ(readTextFile(dir.file("list.xml")), expected);
    EXPECT_EQ(list.content(), expected) << "what the running save compares with what it wrote";
}

TEST(OverlayListFile, RoundTripsExceptFreePositionsRoundingAndFoundPaths) {
    TempDir dir;
    // The picture has to exist: a relative name that is found nowhere comes back empty.
    writeTextFile(dir.file("logo.png"), "picture");
    ZUSimpleOverlays list;
    list.add(true, -1);
    list.getItem(0)->textAlign = -1;
    list.getItem(0)->posx = 0.123456f;
    list.getItem(0)->font = ZUString("DejaVu Sans");
    list.getItem(0)->nameText = ZUString("Grüße");
    list.add(false, -1);
    list.getItem(1)->type = 1;
    list.getItem(1)->file = ZUString("logo.png");
    list.getItem(1)->textStyle = 3;
    const ZUString path(dir.file("list.xml").c_str());
    ASSERT_TRUE(list.save(path));

    ZUSimpleOverlays read;
    // No media folder is given here, which leaves the list's own folder to supply logo.png.
    ASSERT_TRUE(read.load(path, ZUString()));
    ASSERT_EQ(read.getTotalItems(), 2);
    const ZUSimpleOverlays::Overlay* a = read.getItem(0);
    EXPECT_TRUE(a->enabled);
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(a->nameText.toStdString(), "Grüße");
    EXPECT_EQ(a->font.toStdString(), "DejaVu Sans");
    EXPECT_EQ(a->textAlign, 0) << "a free position comes back centred";
    EXPECT_FLOAT_EQ(a->posx, 0.1235f);
    EXPECT_EQ(a->fontSize, 48);
    EXPECT_FLOAT_EQ(a->width, 0.25f);
    const ZUSimpleOverlays::Overlay* b = read.getItem(1);
    EXPECT_FALSE(b->enabled);
    EXPECT_EQ(b->type, 1);
    EXPECT_EQ(b->textStyle, 3);
    EXPECT_EQ(b->file.toStdString(), dir.file("logo.png")) << "found beside the list";
}

TEST(OverlayListFile, ReadsTheAttributeRules) {
    TempDir dir;
    writeTextFile(dir.file("list.xml"), std::string(kHeader) +
                                            "<overlays version=\"1\">\n"
                                            "<overlay type=\"text\"/>\n"
                                            "<other type=\"text\"/>\n"
                                            "<overlay type=\"Text\" enabled=\"yes\" fontstyle=\"BoldItalic\" "
                                            "align=\"BottomRight\"/>\n"
                                            "<overlay fontstyle=\"ITALICBOLD\" align=\"middle\" enabled=\"no\"/>\n"
                                            "<overlay fontstyle=\"normal\" align=\"TOPLEFT\"/>\n"
                                            "</overlays>\n");
    ZUSimpleOverlays list;
    ASSERT_TRUE(list.load(ZUString(dir.file("list.xml").c_str()), ZUString()));
    ASSERT_EQ(list.getTotalItems(), 4) << "only overlay elements";
    // Missing attributes do not get the values that add() sets. Font size, style and alignment
    // become -1 and the numbers 0, where a new overlay has size 48, position 0.5, and opacity and
    // colours of 1.
    const ZUSimpleOverlays::Overlay* bare = list.getItem(0);
    EXPECT_FALSE(bare->enabled);
    EXPECT_EQ(bare->type, 0);
    EXPECT_TRUE(bare->nameText.isEmpty());
    EXPECT_EQ(bare->fontSize, -1);
    EXPECT_EQ(bare->textStyle, -1);
    EXPECT_EQ(bare->textAlign, -1);
    EXPECT_EQ(bare->posx, 0);
    EXPECT_EQ(bare->opacity, 0);
    EXPECT_EQ(bare->cr, 0);
    // Style and alignment names ignore case, so BoldItalic and ITALICBOLD both give 2, and
    // BottomRight gives 4. Unknown words such as "normal" or "middle" give -1. "Text" with a
    // capital is no known type and gives -1 too, as does a missing type.
    struct Row {
        int type, style, align;
        bool enabled;
    } rows[] = {{-1, 2, 4, true}, {-1, 2, -1, false}, {-1, -1, 8, false}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Item 0 is the bare element checked above, so the rows start at item 1.
        const ZUSimpleOverlays::Overlay* o = list.getItem(i + 1);
        EXPECT_EQ(o->type, rows[i].type) << "types are compared exactly";
        EXPECT_EQ(o->textStyle, rows[i].style);
        EXPECT_EQ(o->textAlign, rows[i].align);
        EXPECT_EQ(o->enabled, rows[i].enabled);
    }
}

// Carries the test's folder to testOverlaysFolder, which takes no arguments; it must be set before
// a load asks for the folder.
ZUString overlaysFolder;
ZUString testOverlaysFolder() {
    return overlaysFolder;
}

TEST(OverlayListFile, MediaIsLookedUpInTheMediaFolderBesideTheListThenInTheOverlaysFolder) {
    TempDir media, lists, user;
    overlaysFolder = ZUString(user.path().c_str());
    installVideoLinks({.overlays = getOverlayVideoPass(),
                       .liveVideo = [](int) -> ZULiveVideoInput* { return nullptr; },
                       .overlaysFolder = &testOverlaysFolder});
    // a.png lies in all three folders, b.png in the last two and c.png only in the user's, so each
    // name shows which folder wins. d.png lies in none.
    for (const std::string& folder : {media.path(), lists.path(), user.path()})
        writeTextFile(folder + "/a.png", "a");
    writeTextFile(lists.file("b.png"), "b");
    writeTextFile(user.file("b.png"), "b");
    writeTextFile(user.file("c.png"), "c");
    writeTextFile(lists.file("list.xml"), std::string(kHeader) +
                                              "<overlays version=\"1\">\n"
                                              "<overlay type=\"imageOrVideo\" file=\"a.png\"/>\n"
                                              "<overlay type=\"imageOrVideo\" file=\"b.png\"/>\n"
                                              "<overlay type=\"imageOrVideo\" file=\"c.png\"/>\n"
                                              "<overlay type=\"imageOrVideo\" file=\"d.png\"/>\n"
                                              "<overlay type=\"imageOrVideo\" file=\"/gone/share/e.png\"/>\n"
                                              "</overlays>\n");
    ZUSimpleOverlays list;
    // The media folder is a prefix: the caller ends it with a separator.
    ASSERT_TRUE(list.load(ZUString(lists.file("list.xml").c_str()), ZUString((media.path() + "/").c_str())));
    EXPECT_EQ(list.getItem(0)->file.toStdString(), media.file("a.png"));
    EXPECT_EQ(list.getItem(1)->file.toStdString(), lists.file("b.png"));
    EXPECT_EQ(list.getItem(2)->file.toStdString(), user.file("c.png"));
    EXPECT_TRUE(list.getItem(3)->file.isEmpty()) << "found nowhere";
    // A full path is not looked up (its drive may not answer): it stays as the user set it.
    EXPECT_EQ(list.getItem(4)->file.toStdString(), "/gone/share/e.png");
    // The links point to a folder that is deleted when this test ends, so they must not stay
    // installed for later ones.
    uninstallVideoLinks();
}

TEST(OverlayListFile, AFileThatIsNotAnOverlayListLeavesTheListAlone) {
    TempDir dir;
    writeTextFile(dir.file("other.xml"), "<preferences version=\"1\"/>");
    writeTextFile(dir.file("broken.xml"), "<overlays><overlay");
    ZUSimpleOverlays list;
    // One overlay beforehand tells a list left alone from one that was emptied before the load
    // failed.
    list.add(true, -1);
    // Three ways to fail: sound XML with another root element, XML that stops inside a tag, and no
    // file at all.
    for (const char* name : {"other.xml", "broken.xml", "missing.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(list.load(ZUString(dir.file(name).c_str()), ZUString()));
        EXPECT_EQ(list.getTotalItems(), 1);
    }
}

// A list copied from an older system may be named in Latin-1: it opens by its own bytes.
TEST(OverlayListFile, AListNamedInLatin1Loads) {
    TempDir dir;
    // 0xEA is ê in Latin-1, but followed by a plain t it is not valid UTF-8. The escape ends
    // before the t because that is no hex digit.
    const std::string path = dir.file("f\xEAte.xml");
    writeTextFile(path, "<overlays version=\"1\"><overlay type=\"text\" nametext=\"Party\"/></overlays>");
    ZUSimpleOverlays list;
    // fromFileSystem is used for the path so that the odd byte reaches the file system unchanged.
    ASSERT_TRUE(list.load(ZUString::fromFileSystem(path.c_str()), ZUString()));
    ASSERT_EQ(list.getTotalItems(), 1);
    EXPECT_EQ(nameOf(list, 0), "Party");
}

// The file may not grow past a few bytes: the save fails while writing, as on a full disk.
TEST(OverlayListFile, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("list.xml");
    writeTextFile(path, "old list");
    ZUSimpleOverlays list;
    // Each overlay takes more than 200 bytes in the file, so twenty of them go far past the limit
    // of 512 set below.
    for (int i = 0; i < 20; i++)
        list.add(true, -1);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that save can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = list.save(ZUString(path.c_str()));
    // Limit and signal handling belong to the whole process, so both are put back before the
    // checks, whose own output could otherwise be cut.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(readTextFile(path), "old list");
    // Missing folders are not created; the save just fails.
    EXPECT_FALSE(list.save(ZUString(dir.file("no/such/folder/list.xml").c_str())));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 1) << "no temporary file left behind";
}

TEST(OverlayList, AddRemoveAndMoveKeepIndexesInOrder) {
    // Each row starts from a fresh a, b, c, with + for the new item. add puts it before index n,
    // so 1 gives a+bc and returns 1; 7 and -1 lie outside the list and append, returning 3. The
    // other operations refuse an index outside the list and change nothing. up 2 swaps c with b to
    // give acb, while up 0 and down 2 have no neighbour to swap with and return false.
    struct Case {
        const char* op;
        int n;
        int result;  // add: the index returned; the others: 1 true, 0 false
        const char* order;
    } cases[] = {
        {"add", 1, 1, "a+bc"},  {"add", 7, 3, "abc+"},   {"add", -1, 3, "abc+"},   {"add", 0, 0, "+abc"},
        {"remove", 1, 1, "ac"}, {"remove", 3, 0, "abc"}, {"remove", -1, 0, "abc"}, {"up", 0, 0, "abc"},
        {"up", 2, 1, "acb"},    {"up", 3, 0, "abc"},     {"down", 2, 0, "abc"},    {"down", 0, 1, "bac"},
        {"down", -1, 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.n));
        ZUSimpleOverlays list;
        for (const char* name : {"a", "b", "c"})
            list.getItem(list.add(true, -1))->nameText = ZUString(name);
        const std::string op = c.op;
        if (op == "add")
            EXPECT_EQ(list.add(false, c.n), c.result);
        else if (op == "remove")
            EXPECT_EQ(list.remove(c.n), c.result == 1);
        else if (op == "up")
            EXPECT_EQ(list.moveUp(c.n), c.result == 1);
        else
            EXPECT_EQ(list.moveDown(c.n), c.result == 1);
        // add() names a new overlay "New Item", which is shortened to + here to match the table.
        std::string order;
        for (int i = 0; i < list.getTotalItems(); i++)
            order += nameOf(list, i) == "New Item" ? "+" : nameOf(list, i);
        EXPECT_EQ(order, c.order);
    }
    ZUSimpleOverlays list;
    // clear tells whether there was anything to remove: false on an empty list, true below with
    // one overlay.
    EXPECT_FALSE(list.clear());
    list.add(true, -1);
    EXPECT_EQ(list.getItem(1), nullptr);
    EXPECT_TRUE(list.clear());
}

TEST(OverlayList, OnlyEnabledOverlaysBecomeLayerItemsInOrder) {
    // Declared first and so destroyed last, after the layer has let go of its textures.
    RecordingTextureScope textures;
    TempDir dir;
    ZUSimpleOverlays list;
    list.getItem(list.add(true, -1))->nameText = ZUString("one");
    list.getItem(list.add(false, -1))->nameText = ZUString("hidden");
    list.getItem(list.add(true, -1))->nameText = ZUString("two");
    list.getItem(list.add(true, -1))->type = 1;  // its file exists nowhere
    // Neither text (0) nor picture (1), so it yields no layer item and does not stop the others.
    list.getItem(list.add(true, -1))->type = 5;
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    list.addItemsToLayer(&layer);
    // A null layer is accepted and nothing is added: the count below is still 2.
    list.addItemsToLayer(nullptr);
    // Of the five overlays only "one" and "two" get through; the others are disabled, without a
    // file or of an unknown type.
    EXPECT_EQ(layer.getPendingCount(), 2);
    layer.commitChanges();
    layer.updateFromRenderThread(0.02, 1, nullptr, nullptr, 1280, 720, 0, 0);
    ASSERT_EQ(layer.getCurrentItems().size(), 2u);
    EXPECT_STREQ(layer.getCurrentItems()[0].text, "one");
    EXPECT_STREQ(layer.getCurrentItems()[1].text, "two");
    // The alignment that add() sets arrives in the layer as centred.
    EXPECT_EQ(layer.getCurrentItems()[1].align, textAlignCenter);
}

}  // namespace
