/*
 * Writes an iTunes library as XML into a temporary folder and checks what ZUiTunes makes of it:
 * the tracks, the playlists on offer, the import into a ZUList and the chooser dialog. The helpers
 * track, playlist and items return fragments that library joins into one document, and the ITunes
 * fixture saves it before each test. Many expected numbers come from that text, so a change in
 * library has to be matched in the tests. Other cases cover unreadable files and the copy under
 * the home folder.
 */
#include "LibraryFixture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ZUStringPrint.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include <cstdlib>
#include <string>
#include <vector>

using dravik::test::idsOf;
using dravik::test::makeList;
using dravik::test::TempDir;
using dravik::test::writeTextFile;
using dravik::test::z;

namespace {

std::string track(int id, const std::string& body) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer>" + body + "</dict>\n";
}

std::string playlist(const std::string& body) {
    return "<dict>" + body + "</dict>\n";
}

// Items refer to tracks by number alone, so a playlist can name one that the library lacks, as Set
// does with 999.
std::string items(std::initializer_list<int> ids) {
    std::string s = "<key>Playlist Items</key><array>";
    for (int id : ids)
        s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
    return s + "</array>";
}

// Of the seven playlists, three are offered: Top 25, Music and Set. The master list, the folder,
// the one without a name and the one marked not visible are left out. Among the tracks, the entry
// without a Track ID is dropped, so five remain, and 104 and 105 have no location and cannot be
// imported.
std::string library(const std::string& folder) {
    // Locations are written as file URLs with a host and %20 for the space, so reading them has to
    // strip the one and decode the other.
    std::string url = "file://localhost" + folder;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://127.0.0.1:1/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>Major Version</key><integer>1</integer>\n"
           "<key>Tracks</key><dict>\n" +
           track(101,
                 "<key>Name</key><string>New Title</string><key>Artist</key><string>New Artist</string>"
                 "<key>Album</key><string>Album</string><key>Genre</key><string>Rock</string>"
                 "<key>Comments</key><string>Nice</string><key>Year</key><integer>1999</integer>"
                 "<key>track number</key><integer>3</integer><key>BPM</key><integer>126</integer>"
                 "<key>MusicalKey</key><string>Am</string><key>Total Time</key><integer>215500</integer>"
                 "<key>Location</key><string>" +
                     url +
                     "/known%20song.mp3</string><key>Size</key><integer>5000000</integer>"
                     "<key>Rating</key><integer>80</integer><key>Date Added</key><date>2020-01-01T00:00:00Z</date>"
                     "<key>Compilation</key><true/>") +
           track(102,
                 "<key>Name</key><string>Fresh</string><key>Rating</key><integer>59</integer>"
                 "<key>Location</key><string>" +
                     url + "/fresh.avi</string>") +
           "<key>5</key><dict><key>Name</key><string>No id</string></dict>\n" +
           track(103,
                 "<key>Name</key><string>Third</string><key>Location</key><string>" + url + "/third.mp3</string>") +
           // Without a file: nothing to import.
           track(104, "<key>Name</key><string>Stream A</string>") +
           track(105, "<key>Name</key><string>Stream B</string>") + "</dict>\n<key>Playlists</key><array>\n" +
           playlist(
               "<key>Name</key><string>Library</string><key>Master</key><true/><key>Playlist ID</key>"
               "<integer>1</integer>" +
               items({101, 102, 103})) +
           playlist(
               "<key>Name</key><string>Top 25</string><key>Playlist ID</key><integer>2</integer>"
               "<key>Smart Info</key><data>AQE=</data>" +
               items({103})) +
           playlist(
               "<key>Name</key><string>Music</string><key>Playlist ID</key><integer>3</integer>"
               "<key>Distinguished Kind</key><integer>4</integer><key>Smart Criteria</key><data>AQE=</data>") +
           playlist("<key>Name</key><string>My Folder</string><key>Folder</key><true/>") +
           playlist("<key>Playlist ID</key><integer>9</integer>" + items({101})) +
           playlist("<key>Name</key><string>Hidden</string><key>Visible</key><false/>") +
           playlist(
               "<key>Name</key><string>Set</string><key>Playlist ID</key><integer>7</integer>"
               "<key>Playlist Persistent ID</key><string>ABC123</string>" +
               items({102, 999, 101})) +
           "</array>\n</dict></plist>\n";
}

class ITunes : public ::testing::Test {
protected:
    ZUDatabase library_;
    // The body runs after the members below are initialised, so path_ is set by now. path_ in turn
    // calls dir_, which must therefore stay declared before it.
    ITunes() { writeTextFile(path_, library(dir_.path())); }
    TempDir dir_;
    std::string path_ = dir_.file("iTunes Library.xml");
};

TEST_F(ITunes, TracksAndOfferedPlaylists) {
    ZUiTunes it(z(path_));
    ASSERT_TRUE(it.isFound());
    ASSERT_EQ(it.getTracks().size(), 5u);
    const ZUiTunes::iTunesTrack& t = it.getTracks().at(101);
    EXPECT_EQ(t.texts[TagTitle], ZUString("New Title"));
    EXPECT_EQ(t.texts[TagArtist], ZUString("New Artist"));
    EXPECT_EQ(t.texts[TagYear], ZUString("1999"));
    EXPECT_EQ(t.texts[TagTrack], ZUString("3"));  // keys ignore case
    EXPECT_EQ(t.texts[TagTempo], ZUString("126"));
    // 215500 ms is 215 whole seconds, shown as 03:35; the half second is dropped.
    EXPECT_EQ(t.texts[TagTime], ZUString("03:35"));
    EXPECT_EQ(t.texts[TagFileName], z(dir_.file("known song.mp3")));
    EXPECT_EQ(t.tempo, 126);
    EXPECT_EQ(t.length, 215500);
    EXPECT_EQ(t.size, 5000000);
    // A rating is divided by 20 and rounded down: 80 gives 4, and 59 gives 2, not 3.
    EXPECT_EQ(t.rating, 4);
    EXPECT_EQ(it.getTracks().at(102).rating, 2);

    EXPECT_EQ(it.getTotalLists(), 3);
    EXPECT_EQ(iTunesChooserEntries(it),
              (std::vector<ZUString>{ZUString("iTunes Library"), ZUString("Top 25 (smart list)"), ZUString("Music"),
                                     ZUString("Set")}));
    ZUString name;
    int id = 0;
    // The argument is an index into the offered playlists, while the id returned is the file's own
    // Playlist ID, 7 here. An index one past the end returns false but still sets both outputs, to
    // "-" and -1.
    ASSERT_TRUE(it.getListDetails(2, &name, &id));
    EXPECT_EQ(name, ZUString("Set"));
    EXPECT_EQ(id, 7);
    EXPECT_EQ(it.getPlaylists()[2].persistentId, ZUString("ABC123"));
    EXPECT_FALSE(it.getListDetails(3, &name, &id));
    EXPECT_EQ(name, ZUString("-"));
    EXPECT_EQ(id, -1);
}

TEST_F(ITunes, ImportFillsKnownTracksAndAddsNewOnes) {
    ZUDatabase* db = &library_;
    TZUDatabaseTrack known;
    ZUDatabase::resetTrack(&known, true);
    // The file name links this record to track 101, so the import updates it instead of adding
    // another. Its tempo of 128 differs from the file's 126 to show which one wins.
    known.tags[TagFileName] = z(dir_.file("known song.mp3"));
    known.tags[TagTitle] = ZUString("Old Title");
    known.tags[TagTempo] = ZUString("128.0");
    known.tempo = 128;
    known.mediaType = 0;
    int knownId = db->addOrUpdate(&known);

    ZUiTunes it(z(path_));
    auto list = makeList(&library_);
    EXPECT_FALSE(it.importIntoList(nullptr, 2));
    EXPECT_FALSE(it.importIntoList(list.get(), 3));
    ASSERT_TRUE(it.importIntoList(list.get(), 2));  // "Set": 102, unknown 999 skipped, 101
    std::vector<int> ids = idsOf(list.get());
    ASSERT_EQ(ids.size(), 2u);
    // Rows follow the playlist's order, so 101 comes second and keeps the id the record had before
    // the import.
    EXPECT_EQ(ids[1], knownId);

    TZUDatabaseTrack t;
    ASSERT_TRUE(db->getTrackIdData(knownId, &t));
    EXPECT_EQ(t.tags[TagTitle], ZUString("New Title"));
    EXPECT_EQ(t.tags[TagArtist], ZUString("New Artist"));
    EXPECT_EQ(t.tags[TagTempo], ZUString("128.0"));  // its own tempo stays
    EXPECT_EQ(t.tempo, 128);
    EXPECT_EQ(t.tags[TagKey], ZUString("Am"));
    EXPECT_EQ(t.keyIndex, getPitchKeyIndex("Am"));
    EXPECT_EQ(t.lengthMs, 215500);
    EXPECT_EQ(t.rating, 4);
    EXPECT_EQ(t.size, 5000000);

    ASSERT_TRUE(db->getTrackIdData(ids[0], &t));
    EXPECT_EQ(t.tags[TagTitle], ZUString("Fresh"));
    EXPECT_EQ(t.mediaType, 1);
    EXPECT_EQ(t.rating, 2);
    EXPECT_EQ(t.timeAdded, 0);

    // The whole library, in Track ID order.
    auto all = makeList(&library_);
    // An index of -1 means the whole library. 104 and 105 have no file, so three rows come out of
    // five tracks, and 101 is still the known record on this second import.
    ASSERT_TRUE(it.importIntoList(all.get(), -1));
    ids = idsOf(all.get());
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], knownId);
    ASSERT_TRUE(db->getTrackIdData(ids[2], &t));
    EXPECT_EQ(t.tags[TagTitle], ZUString("Third"));
}

TEST_F(ITunes, MissingOrBrokenLibraries) {
    // Each file fails in a different way: this one ends before its tags are closed, other.xml has
    // the wrong root, nodict.xml has no dict in its plist, and missing.xml is never written.
    writeTextFile(dir_.file("broken.xml"), "<plist><dict><key>Tracks</key>");
    writeTextFile(dir_.file("other.xml"), "<other/>");
    writeTextFile(dir_.file("nodict.xml"), "<plist><array/></plist>");
    for (const char* name : {"missing.xml", "broken.xml", "other.xml", "nodict.xml"}) {
        ZUiTunes it(z(dir_.file(name)));
        EXPECT_FALSE(it.isFound()) << name;
        EXPECT_EQ(it.getTotalLists(), 0) << name;
        auto list = makeList(&library_);
        EXPECT_FALSE(it.importIntoList(list.get(), -1)) << name;
    }
}

class RecordingDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override { return false; }
    void message(const ZUString&, const ZUString& caption) override {
        messages++;
        lastCaption = caption;
    }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return ZUString(); }
    int messages = 0;
    ZUString lastCaption{"unset"};
};

TEST_F(ITunes, ChooserWithoutLibraryShowsTheMessage) {
    RecordingDialogs dialogs;
    setDialogProvider(&dialogs);
    ZUiTunes missing(z(dir_.file("missing.xml")));
    auto list = makeList(&library_);
    iTunesImportDialogFor(&missing, list.get());
    // The provider is a pointer to a local object, so it is reset before that object goes away.
    setDialogProvider(nullptr);
    EXPECT_EQ(dialogs.messages, 1);
    // A message without a title of its own takes the program's name.
    EXPECT_EQ(dialogs.lastCaption, ZUString(kProgramName));
    EXPECT_EQ(list->getCount(), 0);
}

// Shows the real chooser and answers it with OK on entry `choose`, from the dialog's own loop.
int chooseInDialog(ZUiTunes* it, ZUList* list, int choose) {
    int offered = -1;
    // The import call below blocks in a modal loop, so the answer has to be queued before it. The
    // loop runs the queued function, which picks the entry and ends the dialog; offered can be
    // captured by reference because chooseInDialog is still waiting at that point.
    wxTheApp->CallAfter([choose, &offered] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(top);
            auto* choice = dialog ? dynamic_cast<wxChoice*>(dialog->FindWindow(10101)) : nullptr;
            if (!choice) continue;
            offered = static_cast<int>(choice->GetCount());
            EXPECT_EQ(choice->GetSelection(), 0);
            choice->SetSelection(choose);
            dialog->EndModal(5100);
        }
    });
    iTunesImportDialogFor(it, list);
    return offered;
}

TEST_F(ITunes, ChooserImportsTheLibraryOrOnePlaylist) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // The application object has to be in place before wxEntryStart, which then uses it. The main
    // event loop is not started; the dialogs run their own.
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv));
    {
        // The inner block ends the lists and the reader before wxEntryCleanup shuts the toolkit
        // down.
        ZUiTunes it(z(path_));
        auto all = makeList(&library_);
        // Entry 0 is the whole library and the playlist at index i is entry i + 1, so three
        // playlists make four entries.
        EXPECT_EQ(chooseInDialog(&it, all.get(), 0), 4);
        EXPECT_EQ(all->getCount(), 3);
        auto first = makeList(&library_);
        chooseInDialog(&it, first.get(), 1);  // "Top 25": track 103
        ASSERT_EQ(first->getCount(), 1);
        TZUDatabaseTrack t;
        ASSERT_TRUE(library_.getTrackIdData(idsOf(first.get())[0], &t));
        EXPECT_EQ(t.tags[TagTitle], ZUString("Third"));
    }
    wxEntryCleanup();
}

TEST_F(ITunes, EachLibraryReadsTheOneBelowTheHomeFolderOnce) {
    std::string home = std::getenv("HOME");
    // Parent first, because mkdir creates a single level. The result is ignored, so folders that
    // exist already are no trouble.
    for (const std::string& d : {home + "/Documents", home + "/Documents/iTunes"})
        mkdir(d.c_str(), 0755);
    writeTextFile(home + "/Documents/iTunes/iTunes Library.xml", library(dir_.path()));
    EXPECT_EQ(ZUiTunes::getXMLFilename(), z(home + "/Documents/iTunes/iTunes Library.xml"));
    ZUiTunes& itunes = library_.iTunesLibrary();
    ASSERT_TRUE(itunes.isFound());
    EXPECT_EQ(itunes.getTotalLists(), 3);
    ZUString name;
    EXPECT_TRUE(itunes.getListDetails(0, &name, nullptr));
    EXPECT_EQ(name, ZUString("Top 25 (smart list)"));
    auto list = makeList(&library_);
    EXPECT_TRUE(itunes.importIntoList(list.get(), 0));
    EXPECT_EQ(list->getCount(), 1);
    // Read once: a file that appears later is not this library's.
    EXPECT_EQ(&library_.iTunesLibrary(), &itunes);
    // other asks for the first time after the file was overwritten and finds no library, while
    // library_ keeps what it read before.
    ZUDatabase other;
    writeTextFile(home + "/Documents/iTunes/iTunes Library.xml", "not a library");
    EXPECT_FALSE(other.iTunesLibrary().isFound());
    EXPECT_TRUE(library_.iTunesLibrary().isFound());
}

}  // namespace
