// The video handlers over real lists, a real skin node table and the toolkit's windows.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileSystem.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/LibraryFixture.h"
#include "library/database/ZUDatabase.h"
#include "program/dialogs/DialogTestSupport.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/video/LayerItems.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/frame.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace dravik::test {
namespace {

// Runs the video handlers against real track lists, a real skin node table and overlay files in a
// temporary folder. The fixture installs its preferences, message sink and overlay folder into the
// shared handler context; a test then calls handlers and reads the outcome back from the layers
// through itemsAfterPass, from the stored settings, from the drop-down or from the files on disk.
// Because that context outlives a test, TearDown has to empty the layers and detach what the
// fixture lent before its members are destroyed. The singers list reaches the handlers through
// this variable, which a test must point at a list that is still alive whenever a refresh runs.
ZUList* singers = nullptr;
// Reads the variable at each call, so a test can switch lists without registering the source
// again.
ZUList* singersSource() {
    return singers;
}

// The messages of the handlers (their context's dialogs) and of the overlay editor (the modal ones).
class MessageLog : public ZUDialogProvider, public ZUHandlerDialogs {
public:
    // Answers yes at once, so a handler that asks a question goes on without a user.
    bool confirm(const ZUString&, const ZUString&) override { return true; }
    // Keeps the text in order of arrival and drops the second argument; tests count the entries to
    // tell a reported failure from a silent one.
    void message(const ZUString& text, const ZUString&) override { shown.push_back(text.toStdString()); }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return {}; }
    std::vector<std::string> shown;
};

// Reads in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Members are destroyed in reverse order of declaration, so manager goes before library_, whose
// address it was built with.
class VideoHandlersTest : public ::testing::Test {
protected:
    ZUDatabase library_;
    void SetUp() override {
        // The skin's drop-downs make the toolkit's menus.
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        // The trailing slash belongs to the string: tests append bare file names to it and compare
        // the result with the paths the handlers report.
        overlays = dir.path() + "/overlays/";
        std::filesystem::create_directories(overlays);
        // Owned by the fixture and deleted in TearDown. It sits on a file in this test's own
        // folder, so settings do not carry over from one test to the next.
        handlerContext().preferences = new ZUPreferences(dir.file("preferences.xml").c_str(), nullptr);
        // The handlers are given the address of the flag, not its value, so a test can start and
        // end a shut-down by assigning to the member.
        installVideoHandlers(&shuttingDown, ZUString(overlays.c_str()));
        setDialogProvider(&messages);
        handlerContext().dialogs = &messages;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a skip in SetUp. The skip returns before the
        // preferences are made, so a null pointer here means there is nothing to undo.
        if (!handlerContext().preferences) return;
        // Detached first, because the refreshes below must not ask for a list that belonged to the
        // finished test body.
        setKaraokeSideListSource(nullptr);
        setVideoHandlersNodeManager(nullptr);
        setDialogProvider(nullptr);
        handlerContext().dialogs = nullptr;
        // Emptying the overlays alone does not change the layer: the refresh hands the empty set
        // over, and the pass after it makes the layer take it.
        handlerContext().video.overlays.clear();
        refreshSimpleOverlays(nullptr, -1, false);
        itemsAfterPass(handlerContext().video.simpleLayer.load());
        // The list was held by a local variable of the test body and is gone by now, so the
        // pointer is dropped before the singers are refreshed.
        singers = nullptr;
        refreshKaraokeSingersList();
        itemsAfterPass(handlerContext().video.karaokeLayer.load());
        // Comes after both passes, since those are what let go of the old items, and before the
        // handlers lose their folder and preferences.
        waitForReleasedOverlayItems();
        installVideoHandlers(nullptr, ZUString(""));
        delete handlerContext().preferences;
        handlerContext().preferences = nullptr;
    }

    // A skin node table with the standard nodes of every class.
    ZUNodeManager* skin() {
        // Built on first use and then kept, so drop-down selections survive between calls within a
        // test. Tests that never call this run the handlers without a node table.
        if (!manager) {
            manager = std::make_unique<ZUNodeManager>(nullptr, makeNodeClasses(&library_));
            setVideoHandlersNodeManager(manager.get());
        }
        return manager.get();
    }
    ZUNodeDropDown* overlayDropDown() {
        // The cast gives null both when no node has this action and when the node is of another
        // class, so the drop-down test asserts on it once before using it.
        return dynamic_cast<ZUNodeDropDown*>(skin()->getNodeForAction(GetActionIndex("dropdown_video_overlay"), -1));
    }
    std::vector<std::string> dropDownItems() {
        std::vector<std::string> items;
        ZUNodeDropDown* dropDown = overlayDropDown();
        for (int i = 0; i < dropDown->getTotalItems(); ++i) {
            // A caption can be read here just for the selected item, so each is selected in turn.
            // This has a side effect: the last item stays selected when the function returns.
            dropDown->setSelected(i, false);
            items.push_back(dropDown->getCaption().toStdString());
        }
        return items;
    }
    // Writes a list with exactly one text overlay, whose text tells the lists apart after loading.
    // The text goes into the XML unescaped, so it must not contain quotes, ampersands or angle
    // brackets.
    void writeList(const std::string& path, const std::string& text) {
        writeTextFile(path,
                      "<?xml version=\"1.0\"?>\n<overlays version=\"1\">\n<overlay enabled=\"1\" type=\"text\" "
                      "nametext=\"" +
                          text +
                          "\" fontsize=\"40\" opacity=\"1\" posx=\"0.5\" posy=\"0.5\" "
                          "width=\"0.2\" height=\"0.2\" />\n</overlays>\n");
    }

    TempDir dir;
    std::string overlays;
    std::atomic<bool> shuttingDown{false};
    MessageLog messages;
    std::unique_ptr<ZUNodeManager> manager;
};

// Each case builds its own tracks and list, refreshes the layer and compares the items it shows.
// The numbers in the expected lines count singers, not rows: with a blank second row, S2 in the
// third row is still "2.".
TEST_F(VideoHandlersTest, SingersLayerShowsTheNextThreeSingersOfTheSideList) {
    struct Row {
        const char* singer;
        const char* artist;
        const char* title;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> lines;  // empty: the layer is empty
    };
    // Each pair sits on both sides of a limit. A name of 24 bytes stays whole, while the 25-byte
    // one loses its X and gains three dots; artist and title do the same at 15 and 16. The rows
    // hold bare pointers into these strings, so they must outlive the table.
    const std::string name24(24, 'n'), name25 = std::string(24, 'n') + "X";
    const std::string artist15(15, 'a'), artist16 = std::string(15, 'a') + "Z";
    // 23 bytes, then a two-byte character across the 24-byte cut.
    const std::string accented = std::string(23, 'm') + "\xc3\xa9" + "tail";
    // The accented name has 23 plain bytes and then a character in bytes 24 and 25. Cutting at 24
    // would leave half of it, so the expected line falls back to 23 letters before the dots.
    const Case cases[] = {
        {"the first singer after rows without one",
         {{"", "A", "B"}, {"", "C", "D"}, {"Mia", "Kestrel", "Night Road"}},
         {"1. Mia: Kestrel - Night Road"}},
        {"long names and tags are cut",
         {{name24.c_str(), artist15.c_str(), "t"}, {name25.c_str(), artist16.c_str(), artist16.c_str()}},
         {"1. " + name24 + ": " + artist15 + " - t",
          "2. " + name24 + "...: " + artist15 + "... - " + artist15 + "..."}},
        {"a multi-byte character is never split",
         {{accented.c_str(), "x", "y"}},
         {"1. " + std::string(23, 'm') + "...: x - y"}},
        {"five singers give three lines",
         {{"S1", "a", "t"}, {"", "a", "t"}, {"S2", "a", "t"}, {"S3", "a", "t"}, {"S4", "a", "t"}, {"S5", "a", "t"}},
         {"1. S1: a - t", "2. S2: a - t", "3. S3: a - t"}},
        {"a singer in row 10 is never shown",
         {{"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"", "", ""},
          {"Late", "a", "t"}},
         {}},
        {"no singer empties the layer", {{"", "a", "b"}, {"", "c", "d"}, {"", "e", "f"}}, {}},
        {"an empty side list", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        for (const Row& row : c.rows)
            ids.push_back(addTrack(&library_, {{TagArtist, row.artist}, {TagTitle, row.title}}));
        // Singer names belong to the rows of the list, not to the tracks, so they can be set only
        // once the list exists.
        ListPtr list = makeList(&library_, ids);
        for (size_t i = 0; i < c.rows.size(); ++i)
            list->setSingerName(static_cast<int>(i), ZUString(c.rows[i].singer));
        // The list dies at the end of this turn of the loop, so the pointer has to be replaced
        // before the next refresh.
        singers = list.get();
        setKaraokeSideListSource(&singersSource);
        refreshKaraokeSingersList();
        const std::vector<ShownItem> shown = itemsAfterPass(handlerContext().video.karaokeLayer.load());
        if (c.lines.empty()) {
            EXPECT_TRUE(shown.empty()) << c.name;
            continue;
        }
        // Two items come before the singers, the background picture and the heading, so three
        // singers make five items. The assertion stops the test before the indexing below could
        // run past the end.
        ASSERT_EQ(shown.size(), c.lines.size() + 2) << c.name;
        EXPECT_EQ(shown[0].kind, kOverlayPicture) << c.name;
        EXPECT_EQ(shown[1].text, "Next singer ...") << c.name;
        for (size_t j = 0; j < c.lines.size(); ++j) {
            EXPECT_EQ(shown[j + 2].text, c.lines[j]) << c.name;
            // Lines step down from 0.6 by 0.175: the first three lie at 0.6, 0.425 and 0.25.
            EXPECT_NEAR(shown[j + 2].y, 0.6 - 0.175 * j, 1e-6) << c.name;
        }
    }
}

// A custom file that is missing is not replaced by the standard picture, so the heading moves up
// to the first place.
TEST_F(VideoHandlersTest, ACustomSingersBackgroundThatIsMissingLeavesNoBackground) {
    ListPtr list = makeList(&library_, {addTrack(&library_, {{TagArtist, "K"}, {TagTitle, "N"}})});
    list->setSingerName(0, ZUString("Mia"));
    singers = list.get();
    setKaraokeSideListSource(&singersSource);
    handlerContext().preferences->setValue("KSRBackgroundEnabled", 1, 0, false, false);
    handlerContext().preferences->setValue("KSRBackgroundFile", dir.file("gone.png").c_str(), 0, false, false);
    refreshKaraokeSingersList();
    std::vector<ShownItem> shown = itemsAfterPass(handlerContext().video.karaokeLayer.load());
    // The heading and Mia's line; with a background there would be three.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Next singer ...");

    shuttingDown = true;
    // Taking Mia off the list means a refresh that still worked would change the layer, so the
    // unchanged count of two proves the flag was obeyed.
    list->setSingerName(0, ZUString(""));
    refreshKaraokeSingersList();
    EXPECT_EQ(itemsAfterPass(handlerContext().video.karaokeLayer.load()).size(), 2u)
        << "shut-down leaves the layer alone";
    // Reset so that the refreshes in TearDown can empty the layers again.
    shuttingDown = false;
}

TEST_F(VideoHandlersTest, OverlayFilesDropDownListsTheFolderAndKeepsTheCurrentList) {
    ASSERT_NE(overlayDropDown(), nullptr);
    // Neither file may be listed: the extension is matched in lower case, so UPPER.XML is passed
    // over just like the text file.
    writeTextFile(overlays + "UPPER.XML", "x");
    writeTextFile(overlays + "notes.txt", "x");
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    // The placeholder is an entry of the drop-down alone and has no counterpart in overlayFiles.
    // Choosing index 0 below therefore has no file behind it, and the handler must cope with that.
    EXPECT_EQ(dropDownItems(), std::vector<std::string>{"- none -"});
    EXPECT_TRUE(handlerContext().video.overlayFiles.empty());
    LogCapture log;
    FVideoOverlaysOnChange(0, 7, -1, nullptr);
    EXPECT_TRUE(log.contains("FVideoOverlaysOnChange param=0, tag=7, deck=-1"));

    writeList(overlays + "default.xml", "Default");
    writeList(overlays + "show.xml", "Show");
    writeList(dir.file("elsewhere.xml"), "Elsewhere");
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    // Reading the captions leaves "show" selected, at index 1. The refresh that follows must move
    // the selection back to 0 by itself.
    EXPECT_EQ(dropDownItems(), (std::vector<std::string>{"default", "show"}));
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    EXPECT_EQ(overlayDropDown()->getSelected(), 0) << "the current list is default.xml";

    // A current list outside the folder that exists is added and selected.
    handlerContext().preferences->setValue("CurrentOverlaysFilename", dir.file("elsewhere.xml").c_str(), 0, false,
                                           false);
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    // The list from outside is added after the two of the folder, which gives it index 2, and its
    // caption is the bare name without folder or extension.
    EXPECT_EQ(handlerContext().video.overlayFiles.size(), 3u);
    EXPECT_EQ(overlayDropDown()->getSelected(), 2);
    EXPECT_EQ(overlayDropDown()->getCaption().toStdString(), "elsewhere");
    // One that does not exist leaves the selection as the drop-down had it.
    handlerContext().preferences->setValue("CurrentOverlaysFilename", dir.file("gone.xml").c_str(), 0, false, false);
    // Index 1 is chosen because 0 would also be the result of a plain reset to the first item.
    overlayDropDown()->setSelected(1, false);
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    EXPECT_EQ(handlerContext().video.overlayFiles.size(), 2u);
    EXPECT_EQ(overlayDropDown()->getSelected(), 1);

    // Choosing an item loads that list and shows it.
    FVideoOverlaysOnChange(1, 7, -1, nullptr);
    ASSERT_EQ(handlerContext().video.overlays.getTotalItems(), 1);
    EXPECT_EQ(handlerContext().video.overlays.getItem(0)->nameText.toStdString(), "Show");
    const std::vector<ShownItem> shown = itemsAfterPass(handlerContext().video.simpleLayer.load());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Show");
    // Choosing also makes the list the current one, replacing the missing gone.xml that the
    // setting named until now.
    EXPECT_EQ(currentOverlaysFilename().toStdString(), overlays + "show.xml");
}

TEST_F(VideoHandlersTest, AnUnreadableListChosenInTheDropDownIsNeverOverwritten) {
    writeList(overlays + "default.xml", "Default");
    writeTextFile(overlays + "broken.xml", "<overlays version=\"1\"><overlay");
    // Taken before any handler runs, so the comparison at the end covers loading, choosing and
    // saving.
    const std::string brokenBytes = readFile(overlays + "broken.xml");
    // No setting is stored yet, so this loads default.xml and the later steps start from one valid
    // overlay.
    loadCurrentOverlays();
    ASSERT_EQ(handlerContext().video.overlays.getTotalItems(), 1);
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    ASSERT_EQ(handlerContext().video.overlayFiles.size(), 2u);
    FVideoOverlaysOnChange(0, 7, -1, nullptr);  // broken.xml sorts first
    EXPECT_EQ(messages.shown.size(), 1u);
    ZUString stored;
    EXPECT_FALSE(handlerContext().preferences->getValue("CurrentOverlaysFilename", &stored))
        << "the setting is left as it was";
    EXPECT_EQ(currentOverlaysFilename().toStdString(), overlays + "default.xml");
    // The overlays of default.xml are still in memory after the failed choice. Editing and saving
    // them shows where a save goes: it must reach default.xml and leave the broken file's bytes as
    // they were.
    handlerContext().video.overlays.getItem(0)->nameText = ZUString("Edited");
    EXPECT_TRUE(saveCurrentOverlays());
    EXPECT_EQ(readFile(overlays + "broken.xml"), brokenBytes);
    EXPECT_NE(readFile(overlays + "default.xml").find("Edited"), std::string::npos);
}

// Here the damaged file is already named by the setting at load time, unlike the test above, where
// it is picked while a good list is loaded.
TEST_F(VideoHandlersTest, AStoredListThatCannotBeReadIsNotSavedOver) {
    writeTextFile(overlays + "broken.xml", "<overlays");
    handlerContext().preferences->setValue("CurrentOverlaysFilename", (overlays + "broken.xml").c_str(), 0, false,
                                           false);
    loadCurrentOverlays();
    EXPECT_FALSE(saveCurrentOverlays());
    EXPECT_EQ(readFile(overlays + "broken.xml"), "<overlays");
    // A missing one is written.
    handlerContext().preferences->setValue("CurrentOverlaysFilename", (overlays + "new.xml").c_str(), 0, false, false);
    // No load happens in between: changing the setting is enough to lift the refusal, because the
    // save now aims at a different file.
    EXPECT_TRUE(saveCurrentOverlays());
    EXPECT_TRUE(std::filesystem::exists(overlays + "new.xml"));
    // A folder in its place is left too, and the save fails saying why (the close asks about it).
    std::filesystem::create_directories(overlays + "folder.xml");
    handlerContext().preferences->setValue("CurrentOverlaysFilename", (overlays + "folder.xml").c_str(), 0, false,
                                           false);
    loadCurrentOverlays();
    // Discards the failure left by the refused save further up, so that the error checked below
    // can come only from the save onto the folder.
    takeLastSaveFailure();
    EXPECT_FALSE(saveCurrentOverlays());
    EXPECT_EQ(takeLastSaveFailure().error, kNotARegularFile);
    EXPECT_TRUE(std::filesystem::is_directory(overlays + "folder.xml"));
}

TEST_F(VideoHandlersTest, APathTooLongForTheSettingsIsKeptForTheSessionOnly) {
    std::string folder = dir.path();
    // Each round adds 14 characters, so the loop ends with at least 140 whatever the length of the
    // temporary folder's own path. Many short names are used because a single name that long could
    // come too close to a file system's limit.
    while (folder.size() < 140)
        folder += "/deeper-folder";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/list.xml";
    writeList(path, "Deep");
    handlerContext().preferences->setValue("CurrentOverlaysFilename", (overlays + "default.xml").c_str(), 0, false,
                                           false);
    // Loading must succeed although the setting cannot hold the path. From here on the two
    // disagree on purpose: the setting keeps default.xml, while the current name is the long path.
    ASSERT_TRUE(loadOverlaysList(ZUString(path.c_str()), ZUString("")));
    ZUString stored;
    ASSERT_TRUE(handlerContext().preferences->getValue("CurrentOverlaysFilename", &stored));
    EXPECT_EQ(stored.toStdString(), overlays + "default.xml");
    EXPECT_EQ(currentOverlaysFilename().toStdString(), path);
}

// The settings hold UTF-8 only: a list named in Latin-1 is kept by its bytes for the session,
// and the setting keeps naming a list that exists.
TEST_F(VideoHandlersTest, AListNamedInLatin1IsChosenLoadedAndSavedByItsBytes) {
    writeList(overlays + "default.xml", "Default");
    // The byte EA followed by a plain "t" is not valid UTF-8. That "t" also ends the hex escape,
    // as it is no hex digit.
    const std::string latin1 = overlays + "f\xEAte.xml";
    writeList(latin1, "Party");
    handlerContext().preferences->setValue("CurrentOverlaysFilename", (overlays + "default.xml").c_str(), 0, false,
                                           false);
    refreshVideoOverlaysFiles(ZUString(overlays.c_str()), true);
    ASSERT_EQ(handlerContext().video.overlayFiles.size(), 2u);
    // default.xml sorts before this name, so the Latin-1 list is at index 1.
    FVideoOverlaysOnChange(1, 7, -1, nullptr);
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(handlerContext().video.overlays.getTotalItems(), 1);
    EXPECT_EQ(handlerContext().video.overlays.getItem(0)->nameText.toStdString(), "Party");
    ZUString stored;
    ASSERT_TRUE(handlerContext().preferences->getValue("CurrentOverlaysFilename", &stored));
    EXPECT_EQ(stored.toStdString(), overlays + "default.xml");
    // Compared in its file system form, since the name has to match byte for byte to find the file
    // again.
    EXPECT_EQ(currentOverlaysFilename().toFileSystem(), latin1);

    handlerContext().video.overlays.getItem(0)->nameText = ZUString("Edited");
    EXPECT_TRUE(saveCurrentOverlays());
    EXPECT_NE(readFile(latin1).find("Edited"), std::string::npos);
    // Counts directory entries of every kind: default.xml and the Latin-1 list make two, so a
    // temporary file left by the save would fail this as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(overlays), std::filesystem::directory_iterator()), 2)
        << "no list under a changed name";
}

TEST_F(VideoHandlersTest, LinkedVideosAreGivenOutInTurnToAudioTracks) {
    const std::string folder = dir.path() + "/videos/";
    std::filesystem::create_directories(folder);
    // Three of the five are videos; the song and the text file must not enter the turn.
    for (const char* name : {"a.mp4", "b.mkv", "c.avi", "song.mp3", "notes.txt"})
        writeTextFile(folder + name, "x");
    refreshLinkVideoFiles(ZUString(folder.c_str()));
    ASSERT_EQ(handlerContext().video.linkVideoFiles.size(), 3u);

    ZUString path;
    // The second argument of linkVideoIfNeeded is both input and output: a link already there is
    // kept, otherwise a file is filled in. The lambda starts from a fresh string each time, so the
    // calls share nothing but the handlers' place in the turn.
    auto link = [&](const TZUDatabaseTrack* track = nullptr, const char* already = "") {
        ZUString linked(already);
        linkVideoIfNeeded(path, linked, track);
        return linked.toStdString();
    };
    EXPECT_EQ(link(), "") << "off until LinkVideoEnabled";
    handlerContext().preferences->setValue("LinkVideoEnabled", 1, 0, false, false);
    EXPECT_EQ(link(), folder + "a.mp4");
    EXPECT_EQ(link(), folder + "b.mkv");
    EXPECT_EQ(link(), folder + "c.avi");
    EXPECT_EQ(link(), folder + "a.mp4") << "the turn wraps";
    // Neither a track that already has its link nor the one with mediaType 2 uses up a turn: a.mp4
    // was given out before them, and the audio track after them gets b.mkv.
    EXPECT_EQ(link(nullptr, "/own/video.mp4"), "/own/video.mp4");
    TZUDatabaseTrack karaoke;
    karaoke.mediaType = 2;
    EXPECT_EQ(link(&karaoke), "");
    TZUDatabaseTrack audio;
    audio.mediaType = 0;
    EXPECT_EQ(link(&audio), folder + "b.mkv");
    refreshLinkVideoFiles(ZUString(folder.c_str()));
    EXPECT_EQ(link(&audio), folder + "a.mp4") << "a rescan starts again";

    handlerContext().preferences->setValue("LinkVideoRandom", 1, 0, false, false);
    // The order cannot be predicted in this mode, so the loop checks just that a link is given
    // every time.
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(link(), "");
    refreshLinkVideoFiles(ZUString(""));
    EXPECT_EQ(link(), "");
}

TEST_F(VideoHandlersTest, SkinButtonsFollowTheVideoWindowAndItsPlaceIsKept) {
    ZUDrawNode* enable = skin()->getNodeForAction(GetActionIndex("enable_video"), -1);
    ASSERT_NE(enable, nullptr);
    updateEnableVideoButton();
    EXPECT_TRUE(enable->shown) << "without a video window the button shows";

    auto* main = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(600, 300), wxSize(400, 300));
    main->Show();
    ZUVideoPreviewFrame* video = ZUVideoPreviewFrame::Create(main, ZURenderEngineOpenGL);
    setVideoHandlersWindow(video);
    // Moves the window away from the default place first, so that 16 and 100 below must come from
    // loading the settings and not from where it was created.
    video->Move(300, 300);
    loadVideoWindowSettings();
    // Window moves and shows may take effect through pending events, so these are handled before
    // the place is read.
    settle();
    int x, y, w, h, full;
    video->getPlace(x, y, w, h, full);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 100);
    EXPECT_FALSE(video->IsShown()) << "VideoEnabled absent: hidden until the user shows it";

    updateEnableVideoButton();
    EXPECT_TRUE(enable->shown);
    // Starts at -1, which is neither state, so a value that was never written cannot pass for 0.
    int enabled = -1;
    EXPECT_TRUE(handlerContext().preferences->getValue("VideoEnabled", enabled));
    EXPECT_EQ(enabled, 0);
    // The button is the opposite of the window: it shows while the window is hidden and disappears
    // once the window is up.
    enableVideoWindow(0, 0, -1, nullptr);
    EXPECT_TRUE(video->IsShown());
    EXPECT_FALSE(enable->shown);
    handlerContext().preferences->getValue("VideoEnabled", enabled);
    EXPECT_EQ(enabled, 1);

    video->Move(40, 120);
    settle();
    saveVideoWindowSettings();
    // Only the first entry spells out the pair; the element type of the whole list is taken from
    // it.
    for (auto [key, value] : {std::pair{"VideoX", 40}, {"VideoY", 120}, {"VideoFullScreen", 0}}) {
        int stored = -1;
        EXPECT_TRUE(handlerContext().preferences->getValue(key, stored)) << key;
        EXPECT_EQ(stored, value) << key;
    }
    handlerContext().preferences->setValue("VideoEnabled", 0, 0, false, false);
    handlerContext().preferences->setValue("VideoX", 70, 0, false, false);
    // The window is still showing from the button press above, so the load itself has to hide it
    // as well as move it to 70.
    loadVideoWindowSettings();
    settle();
    video->getPlace(x, y, w, h, full);
    EXPECT_EQ(x, 70);
    EXPECT_FALSE(video->IsShown()) << "held as 0 it stays hidden, drawing or not";
    handlerContext().preferences->setValue("VideoEnabled", 1, 0, false, false);
    loadVideoWindowSettings();
    settle();
    EXPECT_TRUE(video->IsShown()) << "held as 1 it shows";

    // The user's overlays shown or hidden by the skin's switch.
    refreshSimpleOverlays(nullptr, -1, false);
    // The refresh must have made the layer, even with no overlays to show, because the lines below
    // use the pointer directly.
    ASSERT_NE(handlerContext().video.simpleLayer.load(), nullptr);
    setVisibleVideoOverlays(0, 0, -1, nullptr);
    EXPECT_FALSE(handlerContext().video.simpleLayer.load()->isVisible());
    // The variable still holds 1 from the window check, so reading 0 proves that the switch stored
    // its state.
    handlerContext().preferences->getValue("CurrentOverlaysVisible", enabled);
    EXPECT_EQ(enabled, 0);
    setVisibleVideoOverlays(1, 0, -1, nullptr);
    EXPECT_TRUE(handlerContext().video.simpleLayer.load()->isVisible());

    // The weak reference turns null when the window is really deleted. Destroy on a top-level
    // window only schedules that for the event loop, so events are pumped until it happens,
    // keeping the window from lasting into TearDown and the next test.
    wxWeakRef<ZUVideoPreviewFrame> gone(video);
    video->Destroy();
    main->Destroy();
    settle();
    pumpUntil([&] { return !gone; }, 5000);
}

}  // namespace
}  // namespace dravik::test
