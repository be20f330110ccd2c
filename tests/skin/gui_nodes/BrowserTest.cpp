// The library browser's model: its fixed tree over a mountinfo fixture, list slots and the
// library reader's list callback, user lists through the dialog seam, lazy folder expansion over
// temporary folders, selection and the cursor, search, the iTunes branch over a fake library
// with three playlists, and the favourites file.

#include "GLTestContext.h"
#include "LibraryFixture.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUFileSystem.h"
#include "base/modal/ZUDialogs.h"
#include "drawing/gl/ZUDrawContext.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
using dravik::test::z;

namespace {

// Builds one entry of the library's track dictionary. The id is both the entry's key and its
// "Track ID", and it also makes the name: id 1 becomes "T1".
std::string itunesTrack(int id, const std::string& file) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer><key>Name</key><string>T" + std::to_string(id) +
           "</string><key>Location</key><string>file://localhost/nowhere/" + file + "</string></dict>\n";
}

// Builds one playlist, whose items name tracks by their "Track ID". An id used here needs a
// matching itunesTrack entry; "Peak" with {3} holds the one track "T3".
std::string itunesPlaylist(const std::string& name, int id, std::initializer_list<int> items) {
    std::string s = "<dict><key>Name</key><string>" + name + "</string><key>Playlist ID</key><integer>" +
                    std::to_string(id) + "</integer><key>Playlist Items</key><array>";
    for (int item : items)
        s += "<dict><key>Track ID</key><integer>" + std::to_string(item) + "</integer></dict>";
    return s + "</array></dict>\n";
}

// The fake iTunes library in the test's private home, read at the first browser's creation.
class ITunesLibrary : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, so the file is there when the first browser
    // looks for it. HOME must be set, because a std::string cannot be made from a null pointer.
    void SetUp() override {
        const std::string folder = std::string(std::getenv("HOME")) + "/Music/iTunes";
        fs::create_directories(folder);
        writeTextFile(folder + "/iTunes Library.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                      "<key>Tracks</key><dict>\n" +
                          itunesTrack(1, "one.mp3") + itunesTrack(2, "two.mp3") + itunesTrack(3, "three.mp3") +
                          "</dict>\n<key>Playlists</key><array>\n" + itunesPlaylist("Warm up", 10, {1, 2}) +
                          itunesPlaylist("Peak", 11, {3}) + itunesPlaylist("Closing", 12, {1, 2, 3}) +
                          "</array>\n</dict></plist>\n");
    }
};
// Registered during static initialisation, which comes before the tests are run. GoogleTest takes
// ownership of the object and deletes it.
const auto* const itunesEnvironment = ::testing::AddGlobalTestEnvironment(new ITunesLibrary);

// Stands in for the real dialogs: confirm() gives the prepared answer, getText() gives the
// prepared text, and both count their calls so that a test can tell whether the user would have
// been asked. An empty text counts as a cancelled prompt.
class ScriptedDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override {
        ++questions;
        return answer;
    }
    void message(const ZUString&, const ZUString&) override {}
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override {
        ++prompts;
        return z(typed);
    }
    bool answer = true;
    std::string typed;
    int questions = 0;
    int prompts = 0;
};

// Gives each test a browser over an empty library, a mount table written by the test and a small
// home folder. The tests change the browser, call refresh() and then read the visible lines back
// through kinds(), names(), indexOf() and nodeOf().
class BrowserTest : public ::testing::Test {
protected:
    // Declared before the browser, which holds its address, and so destroyed after it.
    ZUDatabase library_;
    void SetUp() override {
        // These paths are shared by the whole process, so they are saved here and put back in
        // TearDown.
        saved = zuSystemPaths();
        // Two mounts, of which the one on /dev/sdc1 appears in the tree as "backup"; the proc
        // mount gets no line.
        writeTextFile(dir.file("mountinfo"),
                      "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                      "41 25 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n");
        zuSystemPaths().mountInfo = dir.file("mountinfo");
        // This path is not created, so there are no disk labels, and the disk is named after the
        // last part of its mount point.
        zuSystemPaths().diskByLabel = dir.file("no-labels");
        // "a" has a sub-folder and "b" has none. The tests use this difference to tell expandable
        // folders from plain ones.
        fs::create_directories(home() + "a/a1");
        fs::create_directories(home() + "b");
        writeTextFile(home() + "file.txt", "x");
        setDialogProvider(&dialogs);
        browser = std::make_unique<ZUNodeBrowser>(&library_, nullptr, nullptr, 1.0f, 800, -1, 5);
        browser->setHomeFolder(z(home()));
        // Rebuilds the lines under "Finder", and so comes after the mount table and the home
        // folder have been set.
        browser->RescanDisks();
        browser->forceInitWhenNotVisible();
    }
    void TearDown() override {
        // The browser goes first, while the dialog provider and the replaced paths it was set up
        // with are still in place.
        browser.reset();
        setDialogProvider(nullptr);
        zuSystemPaths() = saved;
    }
    // Ends in a slash, so a name can be appended directly.
    std::string home() const { return dir.path() + "/home/"; }

    // The kinds of the visible lines from top to bottom. Lines inside a collapsed branch are not
    // among them.
    std::vector<int> kinds() {
        std::vector<int> out;
        for (const auto& line : browser->getVisibleLines())
            out.push_back(line.line.kind);
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& line : browser->getVisibleLines())
            out.push_back(line.line.name.toStdString());
        return out;
    }
    // Gives the row of the first visible line with this name, or -1. A result of -1 can also mean
    // that the line exists inside a collapsed branch.
    int indexOf(const std::string& name) {
        auto all = names();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == name) return static_cast<int>(i);
        return -1;
    }
    // Gives the node id, which stays with the line, while its row changes when branches above it
    // open or close. Tests that expand or collapse something therefore keep the id.
    int nodeOf(const std::string& name) {
        const int index = indexOf(name);
        return index < 0 ? -1 : browser->getVisibleLines()[index].nodeId;
    }
    // Brings the visible lines up to date. Tests call it after changing the tree and before
    // reading rows.
    void refresh() { browser->forceInitWhenNotVisible(); }

    ZUSystemPaths saved;
    TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<ZUNodeBrowser> browser;
};

TEST_F(BrowserTest, FreshTreeHasFixedBranchesPluginsAndDisks) {
    EXPECT_EQ(kinds(), (std::vector<int>{0, 200, 205, 202, 215, 206, -1, -1, -1, -1, 11, 10, 120, 120, 100}));
    const auto all = names();
    // Rows 6 to 9 are the four lines of kind -1: the iTunes branch and its three playlists, in the
    // order of the library file.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.begin() + 10),
              (std::vector<std::string>{"iTunes", "Warm up", "Peak", "Closing"}));
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (std::vector<std::string>{"Desktop", "Home", "backup"}));
    EXPECT_EQ(browser->getVisibleLines()[13].line.path.toStdString(), home());
    // Row 1 is the database line, where a new browser's cursor starts.
    EXPECT_EQ(browser->getCursor(), 1);

    // The automix playlist exists without a line; the iTunes plug-in sits in slot 1 only.
    EXPECT_NE(browser->getSpecialList(kSpecialAutomix), nullptr);
    EXPECT_EQ(browser->getPlugin(0), nullptr);
    ASSERT_NE(browser->getPlugin(1), nullptr);
    EXPECT_EQ(browser->getPluginNodeId(kBrowserPluginITunes), nodeOf("iTunes"));
    EXPECT_EQ(browser->getPluginNodeId(kBrowserPluginStreaming), -1);
    for (auto type : {kSpecialUnused4, kSpecialUnused5, kSpecialUnused7})
        EXPECT_EQ(browser->getSpecialList(type), nullptr);
}

TEST_F(BrowserTest, LoadListCallbackGivesEachStoredListItsList) {
    struct Case {
        int type;
        ZUList* expected;
    };
    // The stored types 10, 200, 202, 212 and 215 lead to lists the browser already has. The other
    // four types get null, and no list is made for them.
    const Case cases[] = {
        {10, browser->getSpecialList(kSpecialExplorer)},
        {200, browser->getSpecialList(kSpecialDatabase)},
        {202, browser->getSpecialList(kSpecialHistory)},
        {212, browser->getSpecialList(kSpecialAutomix)},
        {215, browser->getSpecialList(kSpecialSearch)},
        {213, nullptr},
        {214, nullptr},
        {216, nullptr},
        {999, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser->loadListCallback(z("x"), c.type, -1), c.expected) << c.type;
    // Without this check a browser with no special lists would pass the loop above by comparing
    // null with null.
    EXPECT_NE(cases[0].expected, nullptr);

    const int before = browser->getListCount();
    // Type 210 is a user list: a new one is made, with the given subtype, and the browser's list
    // count grows by one. The last argument carries the browser to the static function.
    ZUList* stored = ZUNodeBrowser::loadListInBrowser(z("Stored"), 210, 3, browser.get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getSubtype(), 3);
    EXPECT_EQ(browser->getListCount(), before + 1);
    refresh();
    // Stored lists do not open "User Lists" nor take the cursor.
    EXPECT_EQ(indexOf("Stored"), -1);
    EXPECT_EQ(browser->getCursor(), 1);
    EXPECT_EQ(ZUNodeBrowser::loadListInBrowser(z("x"), 210, 0, nullptr), nullptr);
}

TEST_F(BrowserTest, UserListsAreAddedRenamedAndDeletedThroughTheDialogs) {
    // The table in which the browser shows the chosen list.
    ZUNodePlaylist table(nullptr, nullptr, 1, 703, -1, -1);
    browser->setNodePlaylist(&table, nullptr);
    refresh();

    dialogs.typed = "";
    EXPECT_EQ(browser->addList(ZUString(""), nullptr), -1);  // cancelled
    dialogs.typed = "Gig";
    int node = -1;
    // Two handles come back: the slot finds the list through getListNo(), and the node id finds
    // its line for renaming and deleting.
    const int slot = browser->addList(ZUString(""), &node);
    ASSERT_GE(slot, 0);
    refresh();
    // "User Lists" opened and the new list is chosen and shown.
    ASSERT_GE(indexOf("Gig"), 0);
    EXPECT_EQ(browser->getCursor(), indexOf("Gig"));
    // The table is brought up to date before its list is compared.
    table.forceInitWhenNotVisible();
    EXPECT_EQ(table.getList(), browser->getListNo(slot));

    dialogs.typed = "Renamed";
    browser->renameList(node, ZUString(""));
    refresh();
    // Renaming changes the list in place; the slot and the node id from addList() stay valid.
    EXPECT_EQ(browser->getListNo(slot)->getName().toStdString(), "Renamed");
    EXPECT_GE(indexOf("Renamed"), 0);

    // Not a user list: nothing is asked or deleted.
    browser->deleteList(browser->getDatabaseNodeId(), true);
    EXPECT_EQ(dialogs.questions, 0);
    dialogs.answer = false;
    browser->deleteList(node, true);
    // The answer was no, so the list is still in its slot.
    EXPECT_NE(browser->getListNo(slot), nullptr);

    // The cursor is moved to another line first, so the check below shows that a deletion puts it
    // on the database line even when the deleted list was not the chosen one.
    browser->SelectNode(nodeOf("Peak"));
    dialogs.answer = true;
    const int count = browser->getListCount();
    browser->deleteList(node, true);
    refresh();
    // The slot is left empty after the deletion.
    EXPECT_EQ(browser->getListNo(slot), nullptr);
    EXPECT_EQ(browser->getListCount(), count - 1);
    EXPECT_EQ(indexOf("Renamed"), -1);
    EXPECT_EQ(browser->getCursor(), 1);
    table.forceInitWhenNotVisible();
    EXPECT_EQ(table.getList(), browser->getSpecialList(kSpecialDatabase));
}

TEST_F(BrowserTest, FoldersExpandLazilyAndOnlyOnce) {
    // Desktop does not exist: it stays collapsed and can be tried again.
    browser->ExpandNode(nodeOf("Desktop"));
    refresh();
    // There is no Desktop folder in the test's home, so the attempt to expand it finds nothing to
    // show.
    EXPECT_FALSE(browser->getVisibleLines()[indexOf("Desktop")].expanded);

    // The node id is kept because it is needed again after the rows have moved.
    const int homeNode = nodeOf("Home");
    browser->ExpandNode(homeNode);
    refresh();
    const int a = indexOf("a");
    const int b = indexOf("b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Files get no line in the tree.
    EXPECT_EQ(indexOf("file.txt"), -1);
    const auto lines = browser->getVisibleLines();
    // Kind 120 is a folder with sub-folders and 110 one without. The child's path has no slash at
    // its end, while the path of "Home" keeps the one it was given.
    EXPECT_EQ(lines[a].line.kind, 120);
    EXPECT_TRUE(lines[a].line.expandable);
    EXPECT_EQ(lines[a].line.path.toStdString(), home() + "a");
    EXPECT_EQ(lines[b].line.kind, 110);
    EXPECT_FALSE(lines[b].line.expandable);

    // Collapsing and re-expanding does not read the disk again.
    browser->ExpandNode(homeNode);
    refresh();
    EXPECT_EQ(indexOf("a"), -1);
    // The folder is removed from disk while its parent is collapsed. Its line still comes back on
    // the next expansion, which shows that the lines read first are kept.
    fs::remove_all(home() + "a");
    browser->ExpandNode(homeNode);
    refresh();
    EXPECT_GE(indexOf("a"), 0);

    // A rescan replaces every line under "Finder".
    browser->RescanDisks();
    refresh();
    // After the rescan "Home" is a new, collapsed line, so its old children are gone with it.
    EXPECT_EQ(indexOf("a"), -1);
    EXPECT_FALSE(browser->getVisibleLines()[indexOf("Home")].expanded);
}

TEST_F(BrowserTest, CursorSelectionAndSpecialBranches) {
    const int count = browser->getVisibleCount();
    // Moves that go past either end stop at the last or the first row.
    browser->moveCursor(100);
    EXPECT_EQ(browser->getCursor(), count - 1);
    browser->moveCursor(-100);
    EXPECT_EQ(browser->getCursor(), 0);
    // From row 0 this goes to count - 3. Five more would be count + 2, which is cut to count - 1;
    // with the 15 rows of a new tree that is 12, then 17 cut to 14.
    browser->moveCursor(count - 3);
    browser->moveCursor(5);
    EXPECT_EQ(browser->getCursor(), count - 1);
    browser->moveCursor(250);  // too large while a cursor exists
    EXPECT_EQ(browser->getCursor(), count - 1);

    // A hidden line is shown by opening its ancestors; an absent node ends the attempt.
    browser->expandOrCollapseSpecialNode(kSpecialNodeITunes, false);
    refresh();
    EXPECT_EQ(indexOf("Peak"), -1);
    EXPECT_FALSE(browser->getIsSpecialNodeExpanded(kSpecialNodeITunes));
    // The next id has not been given to any node yet, so selecting it must end without a result.
    // Despite the variable's name it is not the id of "Peak".
    const int peak = browser->getTree().getNextId();  // not a node
    browser->SelectNode(peak);
    const int cursor = browser->getCursor();
    // nodeOf() sees visible lines only, and "Peak" is hidden now, so its id is taken from the tree
    // itself: the first child of "iTunes" is "Warm up" and the next one is "Peak".
    auto* itunes = browser->getTree().FindNodeRecursive(browser->getTree().getRoot(), nodeOf("iTunes"));
    ASSERT_NE(itunes, nullptr);
    browser->SelectNode(itunes->children->next->node->id);
    EXPECT_NE(browser->getCursor(), cursor);
    // Read without a refresh() before it: selecting a hidden node also updates the visible lines.
    EXPECT_EQ(browser->getVisibleLines()[browser->getCursor()].line.name.toStdString(), "Peak");
    EXPECT_TRUE(browser->getIsSpecialNodeExpanded(kSpecialNodeITunes));

    // Branches that are not visible get the flag directly.
    browser->expandOrCollapseSpecialNode(kSpecialNodeITunes, false);
    browser->expandOrCollapseSpecialNode(kSpecialNodeFinder, false);
    refresh();
    EXPECT_FALSE(browser->getIsSpecialNodeExpanded(kSpecialNodeFinder));
    EXPECT_EQ(indexOf("Home"), -1);
    browser->expandOrCollapseSpecialNode(kSpecialNodeStreaming, true);  // no such branch
    // A branch that does not exist reports itself as collapsed, even after a call to expand it.
    EXPECT_FALSE(browser->getIsSpecialNodeExpanded(kSpecialNodeStreaming));
}

TEST_F(BrowserTest, SearchRemembersTheLineChosenBeforeTheFirstSearch) {
    const int peak = nodeOf("Peak");
    browser->SelectNode(peak);
    // The first search remembers "Peak" and moves the cursor to the search line.
    browser->search(z("nothing"), false, false);
    EXPECT_EQ(browser->getVisibleLines()[browser->getCursor()].nodeId, browser->getSearchNodeId());
    // The second search starts from the search line and must not remember that one; leaving the
    // search still leads back to "Peak".
    browser->search(z("again"), true, false);
    browser->exitSearch(false);
    EXPECT_EQ(browser->getVisibleLines()[browser->getCursor()].nodeId, peak);
    browser->search(z("x"), false, false);
    // With true the remembered line is dropped and the cursor goes to the database.
    browser->exitSearch(true);
    EXPECT_EQ(browser->getVisibleLines()[browser->getCursor()].nodeId, browser->getDatabaseNodeId());
    browser->search(z("x"), false, true);  // no streaming plug-in: nothing
    EXPECT_EQ(browser->getVisibleLines()[browser->getCursor()].nodeId, browser->getDatabaseNodeId());
}

TEST_F(BrowserTest, ITunesPlaylistIsImportedOnceWhenChosen) {
    // A copy, so it stays usable when selecting a node rebuilds the visible lines.
    const auto line = browser->getVisibleLines()[indexOf("Closing")];
    // The playlist has its list from the start, but the list stays empty until the playlist is
    // chosen.
    ZUList* list = browser->getListNo(line.line.listSlot);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0);
    line.line.plugin->clicked(line.line, true, 10, 10);  // right click: nothing
    EXPECT_EQ(list->getCount(), 0);
    browser->SelectNode(line.nodeId);
    EXPECT_EQ(list->getCount(), 3);
    // Choosing it again must not append the three tracks a second time.
    browser->SelectNode(line.nodeId);
    EXPECT_EQ(list->getCount(), 3);

    browser->removePlugin(kBrowserPluginStreaming);  // absent: nothing changes
    EXPECT_GE(indexOf("iTunes"), 0);
    browser->removePlugin(kBrowserPluginITunes);
    EXPECT_EQ(indexOf("iTunes"), -1);
    EXPECT_EQ(browser->getCursor(), 1);
    // Removing the plug-in takes its branch out of the tree, while the plug-in object itself stays
    // in its slot.
    EXPECT_NE(browser->getPlugin(1), nullptr);
}

// ---- favourites

const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

TEST_F(BrowserTest, FavoritesRoundTripByteForByte) {
    // Types 121 and 111 are the favourite forms of the folder kinds 120 and 110: with and without
    // sub-folders.
    browser->addFavorite(z("Tom & \"Jerry\" <x>"), z(home() + "a"), 121, 0, 0);
    browser->addFavorite(z("b\tc"), z(home() + "b"), 111, 0, 0);
    const std::string path = dir.file("favorites.xml");
    ASSERT_TRUE(browser->saveFavorites(z(path)));
    // The expected text is written out by hand, so the escaping and the byte order mark are
    // checked too. The tab must appear as a character reference, because an XML reader turns a
    // bare tab inside an attribute into a space.
    const std::string expected = std::string(kHeader) +
                                 "<favorites version=\"1\">\n"
                                 "<fav name=\"Tom &amp; &quot;Jerry&quot; &lt;x&gt;\" path=\"" +
                                 home() +
                                 "a\" type=\"121\" />\n"
                                 "<fav name=\"b&#x09;c\" path=\"" +
                                 home() + "b\" type=\"111\" />\n</favorites>\n";
    EXPECT_EQ(readTextFile(path), expected);
    ASSERT_TRUE(browser->saveFavorites(z(path)));  // saving twice writes the same file
    EXPECT_EQ(readTextFile(path), expected);

    // A second browser with an id of its own on the same library; it gets its favourites from the
    // file alone.
    ZUNodeBrowser other(&library_, nullptr, nullptr, 1.0f, 801, -1, 5);
    other.loadFavorites(z(path));
    const auto favorites = other.getFavorites();
    ASSERT_EQ(favorites.size(), 2u);
    EXPECT_EQ(favorites[0].name.toStdString(), "Tom & \"Jerry\" <x>");
    EXPECT_EQ(favorites[1].name.toStdString(), "b\tc");
    other.forceInitWhenNotVisible();
    const auto lines = other.getVisibleLines();
    // Counted so that the checks inside the loop cannot pass merely because no favourite line was
    // found.
    int under = 0;
    for (const auto& line : lines)
        if (line.line.kind == 121 || line.line.kind == 111) {
            ++under;
            // "a" has a sub-folder, "b" none.
            EXPECT_EQ(line.line.expandable, line.line.kind == 121);
            // The icon follows from the type: 11 for a folder with sub-folders and 9 for one
            // without.
            EXPECT_EQ(line.line.icon, line.line.kind == 121 ? 11 : 9);
        }
    EXPECT_EQ(under, 2);
    const std::string again = dir.file("again.xml");
    ASSERT_TRUE(other.saveFavorites(z(again)));
    // Saving what was loaded gives the same bytes again, so nothing is lost or escaped twice on
    // the way.
    EXPECT_EQ(readTextFile(again), expected);
}

// A folder whose name is no UTF-8 (an older Latin-1 collection) stays the same folder after a
// save and a load.
TEST_F(BrowserTest, AFavoriteFolderNamedInLatin1KeepsItsBytes) {
    // The byte E9 at the end of a name is é in Latin-1 but an incomplete sequence in UTF-8.
    const std::string latin1 = home() + "caf\xE9";
    fs::create_directories(latin1 + "/sub");
    // Made with fromFileSystem(), the counterpart of the toFileSystem() used for the comparison
    // below. The pair has to carry bytes that are not valid UTF-8 through unchanged.
    browser->addFavorite(z("old"), ZUString::fromFileSystem(latin1.c_str()), 121, 0, 0);
    const std::string path = dir.file("favorites.xml");
    ASSERT_TRUE(browser->saveFavorites(z(path)));
    ZUNodeBrowser other(&library_, nullptr, nullptr, 1.0f, 801, -1, 5);
    other.loadFavorites(z(path));
    const auto favorites = other.getFavorites();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].path.toFileSystem(), latin1);
    other.forceInitWhenNotVisible();
    for (const auto& line : other.getVisibleLines()) {
        if (line.line.kind == 121) {
            EXPECT_TRUE(line.line.expandable) << "its sub-folder is found";
        }
    }
}

TEST_F(BrowserTest, FavoritesFileLimitsAndBadFiles) {
    // The unknown element before the entries must be skipped without ending the load.
    std::string many = "<favorites version=\"1\"><other/>";
    // 130 entries against a limit of 128: f0 to f127 are kept, while f128 and f129 are dropped.
    // The first entry has no type attribute and is still loaded.
    for (int i = 0; i < 130; ++i)
        many += "<fav name=\"f" + std::to_string(i) + "\" path=\"/p" + std::to_string(i) + "\"" +
                (i == 0 ? "" : " type=\"121\"") + "/>";
    writeTextFile(dir.file("many.xml"), many + "</favorites>");
    browser->loadFavorites(z(dir.file("many.xml")));
    auto favorites = browser->getFavorites();
    ASSERT_EQ(favorites.size(), 128u);
    EXPECT_EQ(favorites[0].type, -1);  // no type attribute
    EXPECT_EQ(favorites[127].name.toStdString(), "f127");

    // A wrong root element, a file that breaks off and a missing file each leave the favourites
    // empty.
    ZUNodeBrowser other(&library_, nullptr, nullptr, 1.0f, 801, -1, 5);
    writeTextFile(dir.file("wrong.xml"), "<favourites><fav name=\"x\" path=\"/x\" type=\"121\"/></favourites>");
    other.loadFavorites(z(dir.file("wrong.xml")));
    writeTextFile(dir.file("broken.xml"), "<favorites><fav name=");
    other.loadFavorites(z(dir.file("broken.xml")));
    other.loadFavorites(z(dir.file("missing.xml")));
    EXPECT_TRUE(other.getFavorites().empty());

    // A value whose escaped form does not fit the format is left out; nothing is cut.
    other.addFavorite(z(std::string(300, '&')), z("/long"), 121, 0, 1);
    // The name before this one is 300 ampersands, and each is written as the five characters of
    // "&amp;", so it grows to 1500. A short entry follows to show that the save goes on after the
    // one left out.
    other.addFavorite(z("short"), z("/short"), 121, 0, 1);
    ASSERT_TRUE(other.saveFavorites(z(dir.file("long.xml"))));
    const std::string written = readTextFile(dir.file("long.xml"));
    // The whole entry is missing from the file, not just its name, and the save still reports
    // success.
    EXPECT_EQ(written.find("/long"), std::string::npos);
    EXPECT_NE(written.find("path=\"/short\""), std::string::npos);

    // An unwritable folder fails and keeps the entries.
    EXPECT_FALSE(other.saveFavorites(z(dir.file("no/such/folder/f.xml"))));
    // Both entries are still in memory, the one left out of the file included.
    EXPECT_EQ(other.getFavorites().size(), 2u);
}

TEST_F(BrowserTest, RemovingOneOfTwoFavoritesWithOnePathRemovesThatOne) {
    browser->addFavorite(z("first"), z(home() + "b"), 111, 0, 0);
    browser->addFavorite(z("second"), z(home() + "b"), 111, 0, 0);
    refresh();
    const int second = nodeOf("second");
    ASSERT_GE(second, 0);
    // The path fits both entries, so the node id decides which one goes.
    browser->removeFavorite(z(home() + "b"), second);
    refresh();
    // The removal leaves no line chosen, in contrast to deleting a user list, which returns the
    // cursor to the database.
    EXPECT_EQ(browser->getCursor(), -1);
    EXPECT_EQ(indexOf("second"), -1);
    EXPECT_GE(indexOf("first"), 0);
    const auto favorites = browser->getFavorites();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].name.toStdString(), "first");
}

}  // namespace

// ---- drawing, input, menus and drops

class BrowserViewTest : public BrowserTest {
protected:
    void SetUp() override {
        // The base class builds the browser first; the attributes below are then applied to it.
        BrowserTest::SetUp();
        dravik::test::Attributes attributes({{"posx", "0"},
                                             {"posy", "0"},
                                             {"width", "240"},
                                             {"height", "400"},
                                             {"linesize", "24"},
                                             {"fontcolor", "#ffffff"},
                                             {"cursorcolor", "#ff0000"},
                                             {"linecolor1", "#202020"},
                                             {"linecolor2", "#303030"},
                                             {"iconx", "0"},
                                             {"icony", "0"},
                                             {"iconsize", "16"}});
        browser->refreshCoordinates(&attributes);
        refresh();
    }
    // Passes the fields the tests vary and fixed values for the others. A key event needs the key
    // argument, which is -1 for mouse and focus events.
    bool send(int type, float x, float y, int button = 0, int key = -1) {
        return browser->executeActionInternal(type, 0, x, y, button, key, 0, 0, 0, 0, L' ', -1);
    }
    // The middle of a row in an unscrolled list, matching the line size of 24 above: row 2 gives
    // 60.
    float rowY(int row) { return row * 24.0f + 12; }
};

TEST_F(BrowserViewTest, RowsAreDrawnWithIndentedTextCursorFrameAndIcons) {
    // An icon strip of 12 squares, each a colour of its own; the last runs past the image's edge.
    constexpr int kStripWidth = 12 * 16 - 8, kStripHeight = 16;
    // The strip is 12 * 16 - 8 = 184 pixels wide instead of 192, so the last icon has 8 of its 16
    // columns.
    std::vector<unsigned char> strip(kStripWidth * kStripHeight * 4);
    for (int x = 0; x < kStripWidth; ++x)
        for (int y = 0; y < kStripHeight; ++y) {
            unsigned char* p = &strip[(y * kStripWidth + x) * 4];
            // The first byte tells the icons apart: 0 for icon 0, 20 for icon 1 and so on up to
            // 220 for icon 11. The other three are the same throughout.
            p[0] = static_cast<unsigned char>(x / 16 * 20);
            p[1] = 200;
            p[2] = 40;
            p[3] = 255;
        }
    // The image borrows these buffers, so they have to stay alive while rows are drawn.
    unsigned char* frames[] = {strip.data()};
    ZUSkinImage image;
    image.frames = frames;
    image.frameCount = 1;
    image.width = kStripWidth;
    image.height = kStripHeight;
    browser->setIconImage(&image);
    // A line whose icon starts past the image's edge, and one that starts inside it and runs out.
    TBrowserLine outside;
    outside.name = z("outside");
    // Icon 40 would start at x = 640, far outside the 184 pixels.
    outside.icon = 40;
    browser->getTree().AddNode(outside, false, browser->getRootNodeId());
    TBrowserLine edge = outside;
    edge.name = z("edge");
    // Icon 11 starts at x = 176 and has 8 columns left. Drawing either line must not read past the
    // strip.
    edge.icon = 11;
    browser->getTree().AddNode(edge, false, browser->getRootNodeId());
    browser->RescanDisks();
    refresh();

    const int rows = browser->getVisibleCount();
    const int w = 240, h = 24;
    std::vector<unsigned char> all;
    std::vector<unsigned char> firstRow, textRow;
    // Each row is drawn on a canvas of its own. The rows are joined into one tall picture, and
    // rows 1 and 2 are also kept for the checks below.
    for (int r = 0; r < rows; ++r) {
        ZUDrawContext canvas(w, h, 1);
        ZUTableViewRow row;
        row.row = r;
        row.width = w;
        row.height = h;
        row.drawContext = &canvas;
        browser->drawRow(&row, browser->getTableView());
        const unsigned char* rgba = canvas.getDataAlwaysInRGBA(true);
        ASSERT_NE(rgba, nullptr);
        all.insert(all.end(), rgba, rgba + w * h * 4);
        if (r == 2) textRow.assign(rgba, rgba + w * h * 4);
        if (r == 1) firstRow.assign(rgba, rgba + w * h * 4);
    }
    dravik::test::saveRgbaPng("browser_rows", all.data(), w, h * rows);

    auto pixel = [&](int x, int y) { return &firstRow[(y * w + x) * 4]; };
    // Row 1 (the database, cursor, depth 1): red frame, icon 1 at x = 18, text after 16 + 18 + 6.
    EXPECT_GT(pixel(0, 10)[0], 0xc0);
    EXPECT_EQ(pixel(0, 10)[1], 0);
    // The middle of the icon, well away from its edges and from the cursor frame.
    const unsigned char* icon = pixel(18 + 8, 6 + 8);
    EXPECT_EQ(icon[1], 200);
    // Icon 1's own colour with red and blue exchanged (the skin image holds B, G, R, A).
    EXPECT_EQ(icon[0], 40);
    // Icon 1 has 20 as its first byte in the strip, and it comes out as the third byte here
    // because the canvas gives R, G, B, A.
    EXPECT_EQ(icon[2], 20);
    // Row 2 ("Special Lists", depth 1): its text starts at 16 + 18 + 6.
    int textLeft = w;
    // Looks for the leftmost nearly white pixel. The search starts at x = 36 because the icon
    // covers 18 to 33. With no text, textLeft keeps the value 240 and fails the upper limit.
    for (int y = 0; y < h; ++y)
        for (int x = 36; x < w; ++x) {
            const unsigned char* p = &textRow[(y * w + x) * 4];
            if (p[0] > 0xc0 && p[1] > 0xc0 && p[2] > 0xc0) textLeft = std::min(textLeft, x);
        }
    EXPECT_GE(textLeft, 40);
    EXPECT_LT(textLeft, 60);
}

// A name longer than its row (the streaming branch's caption with its progress) ends inside the
// row with an ellipsis instead of running into the row's edge; at a width that holds it, it shows
// whole.
TEST_F(BrowserViewTest, ALongNameEndsWithAnEllipsisInsideItsRow) {
    TBrowserLine line;
    line.name = z("Locker (updating 33%, 10% done)");
    line.icon = 1;
    browser->getTree().AddNode(line, false, browser->getRootNodeId());
    browser->RescanDisks();
    refresh();
    const int index = indexOf("Locker (updating 33%, 10% done)");
    ASSERT_GE(index, 0);
    const int h = 24;
    // The rightmost column with the text's white ink, -1 for none; the row drawn joins the picture.
    std::vector<unsigned char> picture;
    auto inkRight = [&](int w) {
        ZUDrawContext canvas(w, h, 1);
        ZUTableViewRow row;
        row.row = index;
        row.width = w;
        row.height = h;
        row.drawContext = &canvas;
        browser->drawRow(&row, browser->getTableView());
        const unsigned char* rgba = canvas.getDataAlwaysInRGBA(true);
        int right = -1;
        for (int y = 0; rgba && y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // All three channels must be bright, which leaves out the dark row colours and the
                // red cursor frame.
                const unsigned char* p = &rgba[(y * w + x) * 4];
                if (p[0] > 0x80 && p[1] > 0x80 && p[2] > 0x80) right = std::max(right, x);
            }
        constexpr int kPictureWidth = 300;
        // Narrow rows are filled up with transparent pixels so that rows of different widths stack
        // into one picture 300 pixels wide. At a width of 120 each pixel line gets 180 more.
        for (int y = 0; rgba && y < h; ++y) {
            const unsigned char* from = &rgba[y * w * 4];
            picture.insert(picture.end(), from, from + std::min(w, kPictureWidth) * 4);
            picture.insert(picture.end(), std::max(0, kPictureWidth - w) * 4, 0);
        }
        return right;
    };
    const int whole = inkRight(300);
    // The last ink must lie near the row's end without touching it: for a width of 120 that means
    // columns 91 to 116.
    for (const int w : {120, 150, 170, 190, 210}) {
        SCOPED_TRACE(w);
        const int right = inkRight(w);
        EXPECT_LT(right, w - 3) << "the text runs into the row's edge";
        EXPECT_GT(right, w - 30) << "the shortened text leaves the row half empty";
    }
    dravik::test::saveRgbaPng("browser_long_name", picture.data(), 300, static_cast<int>(picture.size() / (300 * 4)));
    // In a row 300 wide the text ends at least 30 pixels before the edge, so it was not the width
    // that ended it.
    EXPECT_LT(whole, 300 - 30) << "the whole name fits a wide row";
}

TEST_F(BrowserViewTest, ClicksKeysAndFocus) {
    ZUNodePlaylist table(nullptr, nullptr, 1, 703, -1, -1);
    browser->setNodePlaylist(&table, nullptr);
    refresh();
    // A right click on the Home folder chooses it without expanding it; a left click also toggles.
    const int homeRow = indexOf("Home");
    // The press event comes first, as it would from a real click; rowClicked() is then called
    // directly with the same position and button.
    send(kEventPress, 50, rowY(homeRow), 1);
    browser->rowClicked(homeRow, 50, rowY(homeRow), 1, browser->getTableView());
    EXPECT_EQ(browser->getCursor(), homeRow);
    EXPECT_FALSE(browser->getVisibleLines()[homeRow].expanded);
    table.forceInitWhenNotVisible();
    // Choosing a folder line puts the explorer list into the table.
    EXPECT_EQ(table.getList(), browser->getSpecialList(kSpecialExplorer));
    browser->rowClicked(homeRow, 50, rowY(homeRow), 0, browser->getTableView());
    refresh();
    EXPECT_TRUE(browser->getVisibleLines()[homeRow].expanded);

    EXPECT_TRUE(send(kEventKey, 0, 0, -1, 7171));  // up
    EXPECT_EQ(browser->getCursor(), homeRow - 1);
    send(kEventKey, 0, 0, -1, 7176);  // end
    EXPECT_EQ(browser->getCursor(), browser->getVisibleCount() - 1);

    // Static so that the handler can reach it without capturing anything. It is cleared first
    // because a static keeps its contents when the test is repeated in one process.
    static std::vector<int> keys;
    keys.clear();
    // A key the browser does not use itself is reported as unhandled until a key handler is set.
    EXPECT_FALSE(send(kEventKey, 0, 0, -1, 27));  // no key handler
    browser->keyHandler = [](int key, int, ZUDrawNode*) {
        keys.push_back(key);
        return true;
    };
    EXPECT_TRUE(send(kEventKey, 0, 0, -1, 27));
    EXPECT_TRUE(send(kEventKey, 0, 0, -1, 9));
    EXPECT_EQ(keys, (std::vector<int>{27, 9}));

    static std::vector<int> focus;
    focus.clear();
    browser->focusHandler = [](int state, int, int, ZUDrawNode*) { focus.push_back(state); };
    send(kEventFocusGained, 0, 0);
    EXPECT_TRUE(browser->getHasFocus());
    send(kEventFocusLost, 0, 0);
    // The handler gets 1 when the focus comes and 0 when it goes.
    EXPECT_EQ(focus, (std::vector<int>{1, 0}));
    EXPECT_FALSE(send(kEventMidi, 0, 0));
}

TEST_F(BrowserViewTest, MenuCommandsActOnTheCursorLine) {
    // The command's number travels in the pointer argument itself, not behind it. The refresh()
    // afterwards makes new or changed lines visible to the next lookup.
    auto command = [&](int value) {
        browser->menuItemCallback(0, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
        refresh();
    };
    // Favourites from folder lines: 111 for a folder without sub-folders, else 121.
    browser->ExpandNode(nodeOf("Home"));
    refresh();
    browser->SelectNode(nodeOf("b"));
    command(kBrowserAddFavorite);
    browser->SelectNode(nodeOf("a"));
    command(kBrowserAddFavorite);
    auto favorites = browser->getFavorites();
    ASSERT_EQ(favorites.size(), 2u);
    // The types follow the order of adding: "b" has no sub-folder and gives 111, "a" has one and
    // gives 121.
    EXPECT_EQ(favorites[0].type, 111);
    EXPECT_EQ(favorites[1].type, 121);

    // A new list named after the folder, filled from it, with its message.
    dialogs.typed = "unused";
    browser->SelectNode(nodeOf("a"));
    command(kBrowserNewListFromFolder);
    EXPECT_GE(indexOf("a"), 0);
    // The list takes the folder's name, so no prompt appears.
    EXPECT_EQ(dialogs.prompts, 0);

    static int forwarded = 0;
    forwarded = 0;
    browser->menuHandler = [](void*, int, void* value) {
        forwarded = static_cast<int>(reinterpret_cast<intptr_t>(value));
    };
    // The browser does not export by itself; it hands this command to the menu handler with the
    // number unchanged.
    command(kBrowserExportList);
    EXPECT_EQ(forwarded, kBrowserExportList);

    dialogs.typed = "From menu";
    command(kBrowserNewList);
    // A new list without a folder behind it has no name to take, so this is the first prompt of
    // the test.
    EXPECT_EQ(dialogs.prompts, 1);
    EXPECT_GE(indexOf("From menu"), 0);
}

TEST_F(BrowserViewTest, TrackRowsDropOnDatabaseAndUserListsOnly) {
    dravik::test::ListPtr shown =
        dravik::test::makeList(&library_, {dravik::test::addTrack(&library_, {{TagTitle, "Dropped"}})});
    // The table the dragged rows come from. Whether a drop is accepted depends on the list this
    // table shows.
    ZUNodePlaylist source(nullptr, nullptr, 1, 703, -1, -1);
    source.changeList(shown.get());
    source.forceInitWhenNotVisible();
    dialogs.typed = "Target";
    int node = -1;
    const int slot = browser->addList(ZUString(""), &node);
    refresh();
    // Adding a list inserted a row, and the drops below are aimed by position, so the table view
    // is reloaded first.
    browser->getTableView()->refreshWholeData(0);

    TZUDragDropData data;
    std::strcpy(data.kind, "trackid");
    // The dragged track's id. It does not have to be the id of the track in the source's list,
    // because the drop takes it from here.
    data.value = 77;
    data.source = &source;
    // With true the call just asks whether the drop would be accepted; with false it carries it
    // out. The single row counted below shows that the first call added nothing.
    EXPECT_TRUE(browser->dropCallback(&data, 10, rowY(indexOf("Target")), true));
    EXPECT_TRUE(browser->dropCallback(&data, 10, rowY(indexOf("Target")), false));
    TZUListTrack row;
    ZUList* target = browser->getListNo(slot);
    ASSERT_EQ(target->getCount(), 1);
    target->getRowData(0, &row);
    EXPECT_EQ(row.trackId, 77);

    // Refused: search results, folders, "Favorites", rows from the list the line shows, the
    // browser itself and other kinds.
    for (const char* name : {"Search results", "Home", "Favorites"})
        EXPECT_FALSE(browser->dropCallback(&data, 10, rowY(indexOf(name)), true)) << name;
    // The source now shows the target list itself, and a list takes no rows from itself this way.
    source.changeList(target);
    source.forceInitWhenNotVisible();
    EXPECT_FALSE(browser->dropCallback(&data, 10, rowY(indexOf("Target")), true));
    // Put back so that the next refusal has one cause alone, namely the browser as the source.
    source.changeList(shown.get());
    source.forceInitWhenNotVisible();
    data.source = browser.get();
    EXPECT_FALSE(browser->dropCallback(&data, 10, rowY(indexOf("Target")), true));
    data.source = &source;
    std::strcpy(data.kind, "file");
    EXPECT_FALSE(browser->dropCallback(&data, 10, rowY(indexOf("Target")), true));
    EXPECT_FALSE(browser->dropCallback(&data, 10, 5000, true));
    // None of the refused drops has changed the list.
    EXPECT_EQ(target->getCount(), 1);
}
