// The list handlers on the wired node table over real lists in the library: the media-type
// filter buttons, the search box, import, export, clearing and the add dialog, the side list's
// queueing, singer names and focus keys, the context-menu commands and queuing for analysis.

#include "AudioFixtures.h"
#include "FlushRecorder.h"
#include "ListFixture.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "WavTagFixtures.h"
#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "library/database/ZUDatabase.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagSave.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUTickHost.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUScriptCommands.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dravik::test::idsOf;
using dravik::test::readTextFile;
using dravik::test::writeTextFile;
using dravik::test::z;
using handlertest::ListFixture;

using ListHandlers = ListFixture;

// A text of the loaded language file; never empty, so comparisons with it mean something.
std::string text(int id) {
    const std::string t = getTextName(id).toStdString();
    EXPECT_FALSE(t.empty()) << id;
    return t;
}

void* command(int c) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(c));
}

TEST(ListRules, ExportNamesEndInM3uWhateverTheFoldersAreCalled) {
    struct Case {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"/music/set", "/music/set.m3u"},           {"/music/SET.M3U", "/music/SET.M3U"},
        {"/music/set.m3u", "/music/set.m3u"},       {"/old.m3u/set", "/old.m3u/set.m3u"},
        {"/music/set.m3u8", "/music/set.m3u8.m3u"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exportFileName(z(c.chosen)).toStdString(), c.written) << c.chosen;
}

TEST_F(ListHandlers, FilterButtonsShowOneMediaTypeAndLeaveTheSideListAndForcedFiltersAlone) {
    const std::string kinds[] = {"audio", "video", "karaoke"};
    std::vector<int> ids;
    for (int type = 0; type < 3; ++type) {
        ids.push_back(track(dir.file(kinds[type] + ".mp4"), type, main.get()));
        track(dir.file(kinds[type] + ".mp4"), type, sideList());
    }
    for (const char* action : {"list_filter_audio", "list_filter_video", "list_filter_karaoke"})
        as<ZUNodeButton>(action, -1)->setSwitchMode(true);  // as the skin marks them
    auto lit = [&] {
        std::string on;
        for (const char* action : {"list_filter_audio", "list_filter_video", "list_filter_karaoke"})
            on += as<ZUNodeButton>(action, -1)->getSwitched() ? "1" : "0";
        return on;
    };

    press("list_filter_audio", -1);
    EXPECT_EQ(idsOf(main.get()), (std::vector<int>{ids[0]}));
    EXPECT_EQ(lit(), "100");
    press("list_filter_video", -1);
    EXPECT_EQ(idsOf(main.get()), (std::vector<int>{ids[1]}));
    EXPECT_EQ(lit(), "010");
    EXPECT_EQ(sideList()->getCount(), 3);
    press("list_filter_video", -1);  // the lit button again ends filtering
    EXPECT_EQ(idsOf(main.get()), ids);
    EXPECT_EQ(lit(), "000");

    // The history's day filter is forced: the filter buttons neither replace nor end it.
    ZUList* history = browser->getSpecialList(kSpecialHistory);
    ASSERT_NE(history, nullptr);
    history->clear();
    int64_t first = 0, last = 0;
    localDayRange(1700000000, first, last);
    for (int64_t added : {first - 1, first, last, last + 1}) {
        TZUListTrack row;
        row.trackId = ids[0];
        row.timeAdded = added;
        history->addLine(row, -1, false, true);
    }
    listDialogsFake.dateChoice = ZUDateChoice::Day;
    listDialogsFake.dateSeconds = first + 12 * 3600;
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(125));
    EXPECT_EQ(history->getCount(), 2);
    press("list_filter_all", -1);
    EXPECT_EQ(history->getCount(), 2);
    listDialogsFake.dateChoice = ZUDateChoice::None;
    FHistoryFilterDate(-1, -1, -1, nullptr);
    EXPECT_EQ(history->getCount(), 4);
    history->clear();
}

TEST_F(ListHandlers, SearchBoxSearchesAsYouTypeAndHandsKeysToTheTable) {
    for (const char* name : {"zebra one", "zebra two", "other"}) {
        TZUDatabaseTrack t = dravik::test::makeTrack({{TagTitle, name}});
        library_.addOrUpdate(&t);
    }
    const std::string placeholder = text(txt_search_song_msg);
    ASSERT_EQ(search->getCaption().toStdString(), placeholder);
    OnFunctionEditText_Search(16, -1, -1, search);
    EXPECT_TRUE(search->getCaption().isEmpty());

    search->setCaption(z("zebra"));
    OnFunctionEditText_Search(1, -1, -1, search);
    ZUList* results = browser->getSpecialList(kSpecialSearch);
    mainTable->forceInitWhenNotVisible();
    ASSERT_EQ(mainTable->getList(), results);
    EXPECT_EQ(results->getCount(), 2);

    // Enter with no cursor puts it on the first row and gives the table the focus.
    EXPECT_TRUE(OnCharEditText_Search(kKeyEnter, 0, search));
    EXPECT_EQ(results->getMainCursor(), 0);
    EXPECT_EQ(manager->getKBFocusNode(), mainTable);
    EXPECT_TRUE(OnCharEditText_Search(kKeyUp, 0, search));
    EXPECT_EQ(results->getMainCursor(), 0);
    EXPECT_TRUE(OnCharEditText_Search(kKeyDown, 0, search));
    EXPECT_EQ(results->getMainCursor(), 1);
    EXPECT_FALSE(OnCharEditText_Search('a', 0, search));

    // Losing the focus while empty ends the search and shows the placeholder again.
    search->setCaption(ZUString(""));
    OnFunctionEditText_Search(32, -1, -1, search);
    EXPECT_EQ(search->getCaption().toStdString(), placeholder);
    mainTable->forceInitWhenNotVisible();
    EXPECT_NE(mainTable->getList(), results);

    // On the streaming service's search list typing searches nothing; Enter is the box's.
    const int service = browser->AddNewList(z("service"), false, browser->getRootNodeId(), nullptr, false, nullptr,
                                            kLineSearch, 0, kSpecialStreamingSearch);
    ASSERT_GE(service, 0);
    Browser_OnListChanged(service, -1, -1, browser);
    EXPECT_TRUE(isOnStreamingSearchList());
    EXPECT_TRUE(search->allowAutoEnter);
    results->clear();
    search->setCaption(z("zebra"));
    OnFunctionEditText_Search(1, -1, -1, search);
    EXPECT_EQ(results->getCount(), 0);
    EXPECT_TRUE(OnCharEditText_Search(kKeyEnter, 0, search));
    Browser_OnListChanged(browser->getSpecialListNo(kSpecialDatabase), -1, -1, browser);
    EXPECT_FALSE(isOnStreamingSearchList());
    EXPECT_FALSE(search->allowAutoEnter);
}

TEST_F(ListHandlers, ImportExportClearAndTheAddDialog) {
    const int a = track(dir.file("a.mp3"), 0, main.get());
    const int b = track(dir.file("b.mp3"), 0, main.get());
    listDialogsFake.saveAs = dir.file("set");
    FExportList(-1, -1, -1, nullptr);
    EXPECT_EQ(readTextFile(dir.file("set.m3u")), dir.file("a.mp3") + "\n" + dir.file("b.mp3") + "\n");

    // Cancelled choosers and unreadable files change nothing.
    FImportList(-1, -1, -1, nullptr);
    writeTextFile(dir.file("bad.kwl"), "<list");
    listDialogsFake.files = {dir.file("bad.kwl")};
    FImportList(-1, -1, -1, nullptr);
    EXPECT_EQ(idsOf(main.get()), (std::vector<int>{a, b}));
    EXPECT_EQ(listDialogsFake.lastFilter, "List (*.kwl, *.m3u)|*.kwl;*.m3u");

    // The add dialog's import appends; its wording follows the first run.
    writeTextFile(dir.file("c.mp3"), "x");
    writeTextFile(dir.file("one.m3u"), dir.file("c.mp3") + "\n");
    listDialogsFake.addButton = kAddDialogImportList;
    listDialogsFake.files = {dir.file("one.m3u")};
    asyncInMainThreadFunctionCallback(kRequestAddTracksDialog, -1);
    ASSERT_TRUE(dravik::test::waitFor([&] { return main->getCount() == 3; }, 20000));
    EXPECT_EQ(idsOf(main.get())[1], b);
    EXPECT_EQ(listDialogsFake.addMessages.back(), text(txt_add_dialog_msg1) + text(txt_add_dialog_msg3));
    listDialogsFake.addButton = kAddDialogClosed;
    FAddDialog(-1, -1, -1, nullptr);
    EXPECT_EQ(listDialogsFake.addMessages.back(), text(txt_add_dialog_msg2) + text(txt_add_dialog_msg3));

    // Clearing asks first; an empty list asks nothing.
    dialogs.answer = false;
    FClearList(-1, -1, -1, nullptr);
    EXPECT_EQ(main->getCount(), 3);
    dialogs.answer = true;
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(530));
    EXPECT_EQ(main->getCount(), 0);
    FClearList(-1, -1, -1, nullptr);
    EXPECT_EQ(dialogs.questions.size(), 2u);
}

// The row buttons act on the focused list's cursor row (or its selection); the list buttons
// make and delete user lists through the browser.
TEST_F(ListHandlers, RowsAndUserListsAreEditedFromTheSkinsButtons) {
    std::vector<int> id;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
        id.push_back(track(dir.file(name), 0, main.get()));
    main->setMainCursor(2, false, true);
    struct Step {
        const char* button;
        std::vector<int> rows;
        int cursor;
    } steps[] = {
        {"drag_up", {id[0], id[2], id[1], id[3]}, 1},   {"drag_top", {id[2], id[0], id[1], id[3]}, 0},
        {"drag_down", {id[0], id[2], id[1], id[3]}, 1}, {"drag_bottom", {id[0], id[1], id[3], id[2]}, 3},
        {"remove", {id[0], id[1], id[3]}, -2},  // the cursor row goes
    };
    for (const Step& step : steps) {
        press(step.button, -1);
        EXPECT_EQ(idsOf(main.get()), step.rows) << step.button;
        if (step.cursor >= -1) {
            EXPECT_EQ(main->getMainCursor(), step.cursor) << step.button;
        }
    }

    auto highlight = [this](int trackId) {
        TZUDatabaseTrack record;
        library_.getTrackIdData(trackId, &record);
        return record.highlightId;
    };
    main->setMainCursor(0, false, true);
    press("list_color_3", -1);
    EXPECT_EQ(highlight(id[0]), 2);
    main->insert(1, 1);
    main->insert(2, 1);
    press("list_color_7", -1);
    press("list_color_clear", -1);
    EXPECT_EQ(highlight(id[0]), 2);
    EXPECT_EQ(highlight(id[1]), -1);
    EXPECT_EQ(highlight(id[3]), -1);

    auto userLists = [&] {
        int count = 0;
        for (const auto& line : browser->getVisibleLines())
            count += line.line.kind == kLineUserList ? 1 : 0;
        return count;
    };
    const int before = userLists();
    prompt.answers = {"Gig"};
    press("list_new", -1);
    browser->forceInitWhenNotVisible();
    EXPECT_EQ(userLists(), before + 1);
    press("list_delete", -1);
    browser->forceInitWhenNotVisible();
    EXPECT_EQ(userLists(), before);
}

TEST_F(ListHandlers, TheSideListQueuesRowsAndAsksKaraokeSingersTheirNames) {
    const int song = track(dir.file("song.mp3"), 0, main.get());
    const int karaoke = track(dir.file("sing.cdg"), 2, main.get());
    track(dir.file("x.mp3"), 0, main.get());
    ZUList* side = sideList();

    OnDoubleClickPlaylist(1, -1, -1, mainTable);  // karaoke, prompt cancelled: queued all the same
    OnDoubleClickPlaylist(0, -1, -1, mainTable);
    EXPECT_EQ(idsOf(side), (std::vector<int>{karaoke, song}));
    EXPECT_EQ(prompt.defaults.size(), 1u);

    // Enter and command 120 queue the selected rows without asking, karaoke or not.
    main->insertLines(0, 2, 1);
    EXPECT_TRUE(OnCharPlaylist(kKeyEnter, 0, mainTable));
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(120));
    EXPECT_EQ(side->getCount(), 8);
    EXPECT_EQ(prompt.defaults.size(), 1u);

    // A singer's name is edited from its row; an empty answer keeps it.
    int refreshed = 0;
    static int* counter = nullptr;
    counter = &refreshed;
    listLinks().refreshKaraokeSingers = [] { ++*counter; };
    prompt.answers = {"Mia", ""};
    OnAddEditSingerNameSidelist(0, -1, -1, sideTable);
    OnAddEditSingerNameSidelist(0, -1, -1, sideTable);
    EXPECT_EQ(singers(side)[0], "Mia");
    EXPECT_EQ(prompt.defaults.back(), "Mia");
    EXPECT_EQ(refreshed, 1);

    // Double click and Enter in the side list move its cursor row to the top.
    handlerContext().lastFocusedPlaylist = sideTable;
    side->setMainCursor(1, false, true);
    OnDoubleClickSidelist(1, -1, -1, sideTable);
    EXPECT_EQ(idsOf(side)[0], song);

    // Tab cycles browser, main table, side list.
    listnodes::focus(browser);
    for (ZUDrawNode* next : std::vector<ZUDrawNode*>{mainTable, sideTable, browser}) {
        ZUDrawNode* at = manager->getKBFocusNode();
        const bool used = at == browser     ? OnCharBrowser(kKeyTab, 0, at)
                          : at == mainTable ? OnCharPlaylist(kKeyTab, 0, at)
                                            : OnCharSidelist(kKeyTab, 0, at);
        EXPECT_TRUE(used);
        EXPECT_EQ(manager->getKBFocusNode(), next);
    }
    EXPECT_FALSE(OnCharPlaylist('x', 0, mainTable));
}

// Automix in the tick and a controller's next singer take rows off the side list on the render
// thread; the singers layer belongs to the main thread, which rebuilds it once for the run.
TEST_F(ListHandlers, SideListChangesOffTheMainThreadRebuildTheSingersThere) {
    struct Spy : ZUSettingsWindow {
        std::mutex mutex;
        std::vector<std::thread::id> calls;
        void refreshKaraokeSingersList() override {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::this_thread::get_id());
        }
        std::vector<std::thread::id> taken() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::exchange(calls, {});
        }
    } spy;
    ZUSettingsEngine noEngine;
    ZUSettingsControllers noControllers;
    ZUSettingsObjects noSettings;
    ZUAppFlags flags;
    installSettingsLinks({.objects = &noSettings,
                          .engine = &noEngine,
                          .window = &spy,
                          .controllers = &noControllers,
                          .resourcesFolder = ZUString(),
                          .userSkinsFolder = ZUString(),
                          .flags = &flags});
    ZUList* side = sideList();
    ASSERT_EQ(side->listChangedCallback, OnSidelistChanged);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        track(dir.file(name), 0, side);
    OnSidelistChanged(side);
    EXPECT_EQ(spy.taken(), std::vector<std::thread::id>{std::this_thread::get_id()}) << "on the main thread: at once";

    std::thread render([&] {
        side->remove(0, 0, true);
        side->remove(0, 0, true);
    });
    render.join();
    EXPECT_TRUE(spy.taken().empty()) << "nothing rebuilt on the render thread";
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(spy.taken(), std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(side->getCount(), 1);
    uninstallSettingsLinks();
}

TEST_F(ListHandlers, OfflineCommandsAndUnknownCommands) {
    track(dir.file("plain.mp3"), 0, main.get());
    static std::vector<std::pair<size_t, bool>> passed;
    static ZUString refusal;
    passed.clear();
    refusal = ZUString();
    listLinks().setOfflineStatus = [](const std::vector<ZUString>& tracks, bool offline) {
        passed.push_back({tracks.size(), offline});
        return refusal;
    };
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(252));  // no cursor: nothing
    EXPECT_TRUE(passed.empty());
    main->setMainCursor(0, false, true);
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(252));
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(251));
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(251));
    EXPECT_EQ(passed, (std::vector<std::pair<size_t, bool>>{{0, false}, {0, true}, {0, true}}));
    // The note that downloads take a while waits for a download to begin, and comes once ever.
    EXPECT_TRUE(dialogs.messages.empty());
    noteOfflineDownloadStarted();
    noteOfflineDownloadStarted();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], "Note: it will take a while for the tracks to download in the background.");
    int shown = 0;
    EXPECT_TRUE(prefs->getValue("MsgInfoDownloadTracks", shown));
    EXPECT_EQ(shown, 1);
    // The service cannot carry it out: the user is told why, and promised nothing.
    refusal = ZUString("Pulselocker cannot be reached");
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(251));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1], "Pulselocker cannot be reached");

    dravik::test::LogCapture log;
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(999));
    OnMenuCommand_Browser(browser, 0, command(999));
    EXPECT_NE(log.text().find("menu command not understood (OnMenuCommand_Playlist_or_Sidelist)"), std::string::npos);
    EXPECT_NE(log.text().find("menu command not understood (OnMenuCommand_Browser)"), std::string::npos);
}

TEST_F(ListHandlers, AnalysisCommandsQueueTheSelectionOrTheWholeList) {
    for (const char* name : {"0.mp3", "1.mp3", "2.mp3", "3.mp3"})
        track(dir.file(name), 0, main.get());
    auto queued = [this] {
        std::vector<std::string> out;
        ZUString path;
        while (analysisQueue.takeQueued(path))
            out.push_back(path.getNameAndExt().toStdString());
        return out;
    };
    main->insert(3, 1);
    main->insert(1, 1);
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(300));
    EXPECT_EQ(queued(), (std::vector<std::string>{"1.mp3", "3.mp3"}));
    main->insertAll(true);
    main->setMainCursor(2, false, true);
    FAnalyzeSongFromCursor(-1, -1, -1, nullptr);
    EXPECT_EQ(queued(), (std::vector<std::string>{"2.mp3"}));

    dialogs.answer = false;
    OnMenuCommand_Playlist_or_Sidelist(mainTable, 0, command(301));
    EXPECT_TRUE(queued().empty());
    dialogs.answer = true;
    FAnalyzeAllSongsFromList(-1, -1, -1, nullptr);
    EXPECT_EQ(queued(), (std::vector<std::string>{"0.mp3", "1.mp3", "2.mp3", "3.mp3"}));
    EXPECT_EQ(dialogs.questions,
              (std::vector<std::string>{text(txt_confirm_analyze_all), text(txt_confirm_analyze_all)}));

    main->clear();
    FAnalyzeAllSongsFromList(-1, -1, -1, nullptr);
    EXPECT_EQ(dialogs.questions.size(), 2u);
}

TEST_F(ListHandlers, FilesDroppedOnTheWindowGoToTheListUnderThem) {
    mainTable->posX = 10, mainTable->posY = 10, mainTable->width = 100, mainTable->height = 100;
    sideTable->posX = 200, sideTable->posY = 10, sideTable->width = 100, sideTable->height = 100;
    writeTextFile(dir.file("drop1.mp3"), "x");
    writeTextFile(dir.file("drop2.mp3"), "x");
    dropFilesAt(250, 50, {z(dir.file("drop1.mp3"))});
    dropFilesAt(500, 500, {z(dir.file("drop2.mp3"))});
    ASSERT_TRUE(dravik::test::waitFor([&] { return sideList()->getCount() == 1 && main->getCount() == 1; }, 20000));
}

// Files dropped before the track tables can be reached (start-up still making the lists) are kept,
// and added in their order once start-up says the lists are made; a drop after that where no list
// is says so.
TEST_F(ListHandlers, FilesDroppedBeforeTheListsExistAreAddedOnceTheyDo) {
    mainTable->posX = 10, mainTable->posY = 10, mainTable->width = 100, mainTable->height = 100;
    for (const char* name : {"early1.mp3", "early2.mp3", "late.mp3"})
        writeTextFile(dir.file(name), "x");
    ZUNodeManager* const manager = listLinks().manager;
    listLinks().manager = nullptr;  // no table to be found yet
    dropFilesAt(50, 50, {z(dir.file("early1.mp3"))});
    dropFilesAt(50, 50, {z(dir.file("early2.mp3"))});
    listLinks().manager = manager;
    EXPECT_EQ(main->getCount(), 0);
    ASSERT_TRUE(addKeptDrops());
    ASSERT_TRUE(dravik::test::waitFor([&] { return main->getCount() == 2; }, 20000));
    TZUDatabaseTrack first;
    ASSERT_TRUE(main->library()->getTrackIdData(idsOf(main.get())[0], &first));
    EXPECT_EQ(first.tags[TagFileName], z(dir.file("early1.mp3")));

    listLinks().manager = nullptr;
    dropFilesAt(50, 50, {z(dir.file("late.mp3"))});
    listLinks().manager = manager;
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back(), kNoListForDrop);
}

TEST_F(ListHandlers, WindowsOpenThroughTheDialogs) {
    listLinks().imagesDir = z("/res/images/");
    press("show_info_window", -1);
    EXPECT_EQ(listDialogsFake.infoImages, (std::vector<std::string>{"/res/images/info.png"}));
    mainTable->changeColumnOrderHandler(-1, -1, -1, mainTable);
    EXPECT_EQ(listDialogsFake.columnTables, (std::vector<ZUNodePlaylist*>{mainTable}));

    // A tempo window of another deck that is not in front is replaced; one in front stays.
    FEditSongBPM(-1, -1, 0, nullptr);
    listDialogsFake.tempoActive = true;
    FEditSongBPM(-1, -1, 1, nullptr);
    listDialogsFake.tempoActive = false;
    press("deck_edit_bpm", 1);
    EXPECT_EQ(listDialogsFake.tempoLog, (std::vector<std::string>{"open 0 000.0", "closed", "open 1 000.0"}));

    // A controller's tap reaches the open window only from velocity 64, through the program's
    // controller layer, which keeps the request for the main thread.
    listDialogsFake.tempoLog.clear();
    appObjects().controllers = std::make_unique<ZUControllers>(programControllerHost());
    for (int velocity : {63, 64}) {
        callDj_DeckTapBpm(programControllerHost(), velocity, 0, 0);
        asyncInMainThreadFunctionCallback(kRequestTapTempo, -1);
    }
    appObjects().controllers.reset();
    EXPECT_EQ(listDialogsFake.tempoLog, (std::vector<std::string>{"press 10099"}));
}

// A controller's button reaches a handler that asks the user on the render thread: the call
// returns at once while the question waits for the main thread, and the answer, given there
// later, finishes the action.
TEST_F(ListHandlers, ControllerButtonsNeverWaitForTheirDialogsAnswer) {
    track(dir.file("a.mp3"), 0, main.get());
    struct Case {
        const char* action;
        std::function<bool()> done;
    } cases[] = {
        {"list_export", [&] { return std::filesystem::exists(dir.file("set.m3u")); }},
        {"clear", [&] { return main->getCount() == 0; }},
    };
    listDialogsFake.saveAs = dir.file("set");
    dialogs.answer = true;
    for (const Case& c : cases) {
        std::atomic<bool> returned{false};
        std::thread tick([&] {
            const TZUNodeRef button = actionNode(GetActionIndex(c.action), -1);
            programControllerHost().nodeControllerEvent(button, kMidiNoteOn, 127, -1.0, -1);
            programControllerHost().nodeControllerEvent(button, kMidiNoteOff, 0, -1.0, -1);
            returned = true;
        });
        EXPECT_TRUE(dravik::test::waitFor([&] { return returned.load(); }, 5000)) << c.action;
        tick.join();
        EXPECT_FALSE(c.done()) << c.action << ": nothing done before the answer";
        EXPECT_TRUE(dravik::test::waitFor([&] {
            wxTheApp->ProcessPendingEvents();
            return c.done();
        })) << c.action;
    }
    EXPECT_EQ(listDialogsFake.asked.size(), 1u);
    EXPECT_EQ(dialogs.questions.size(), 1u);
}

// The tag editor as the user opens it: the song's file is looked at aside, and the editor opens
// on the main thread once it answered.
void openTagEditor() {
    FEditFileInfo(-1, -1, -1, nullptr);
    EXPECT_TRUE(dravik::test::waitFor([] {
        wxTheApp->ProcessPendingEvents();
        return !tagEditorLookPending();
    }));
}

// The same, with the save it starts seen to its end.
void editTags() {
    openTagEditor();
    finishTagSaves();
}

ZUString fileTag(const std::string& path, int field) {
    ZUTag tag;
    ZUString out;
    if (tag.open(z(path))) tag.getField(field, &out);
    tag.close();
    return out;
}

TZUDatabaseTrack libraryRecord(ZUDatabase& library, const std::string& path) {
    TZUDatabaseTrack record;
    library.getTrackIdOnlyIfFound(-1, z(path), &record);
    return record;
}

// Tags of generated files edited and read back; numbers that are not numbers keep the old
// values, a key goes to the library only, and a file that cannot be written stays as it is.
TEST_F(ListHandlers, TagEditsReachTheFileThroughACopyBesideIt) {
    const std::vector<std::string> tags = {"-metadata", "title=Old", "-metadata", "artist=Someone", "-metadata",
                                           "track=3",   "-metadata", "date=1999", "-metadata",      "genre=Pop"};
    struct Format {
        const char* name;
        std::vector<std::string> codec;
    } formats[] = {{"song.mp3", {"-c:a", "libmp3lame"}}, {"song.flac", {"-c:a", "flac"}}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        std::vector<std::string> args = f.codec;
        args.insert(args.end(), tags.begin(), tags.end());
        ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 0.5, args));
        main->clear();
        library_.addFileNow(z(path), main.get());
        ASSERT_EQ(main->getCount(), 1);
        main->setMainCursor(0, false, true);

        listDialogsFake.edit = [](ZUTagEditorFields& e) {
            e.title = z("New");
            e.track = z("12a");
            e.year = ZUString("");
            e.genre = z("Rock");
        };
        dravik::test::FlushRecorder flushes(path);
        editTags();
        EXPECT_EQ(flushes.seen(), (std::vector<std::string>{"file", "folder"})) << "the song replaced safely";
        EXPECT_EQ(listDialogsFake.shownTags.title.toStdString(), "Old");
        EXPECT_EQ(fileTag(path, TagTitle).toStdString(), "New");
        EXPECT_EQ(fileTag(path, TagArtist).toStdString(), "Someone");
        EXPECT_EQ(fileTag(path, TagTrack).toStdString(), "3");
        EXPECT_EQ(fileTag(path, TagYear).toStdString(), "1999");
        EXPECT_EQ(fileTag(path, TagGenre).toStdString(), "Rock");
        TZUDatabaseTrack record = libraryRecord(library_, path);
        EXPECT_EQ(record.tags[TagTitle].toStdString(), "New");
        EXPECT_EQ(record.genreIds[0], ZUTag::getGenreIdFromString(z("Rock")));

        // Only the key: stored in the library, not written into the file.
        listDialogsFake.edit = [](ZUTagEditorFields& e) {
            e.key = z("08m/Am");
            e.keyChanged = true;
        };
        editTags();
        EXPECT_EQ(libraryRecord(library_, path).tags[TagKey].toStdString(), "08m/Am");
        EXPECT_NE(fileTag(path, TagKey).toStdString(), "08m/Am");
        EXPECT_EQ(fileTag(path, TagTitle).toStdString(), "New");

        // A read-only file: the message, the file and the record as they were.
        ::chmod(path.c_str(), 0444);
        const std::string before = readTextFile(path);
        listDialogsFake.edit = [](ZUTagEditorFields& e) { e.title = z("Never"); };
        editTags();
        EXPECT_EQ(dialogs.messages.back(),
                  text(txt_tag_saving_error) + "\n(Title \"Never\" not written to '" + f.name + "': it is read-only)");
        EXPECT_EQ(readTextFile(path), before);
        EXPECT_EQ(libraryRecord(library_, path).tags[TagTitle].toStdString(), "New");

        // Cancel changes nothing and asks nothing more.
        const size_t messages = dialogs.messages.size();
        listDialogsFake.tagsAccepted = false;
        editTags();
        listDialogsFake.tagsAccepted = true;
        EXPECT_EQ(dialogs.messages.size(), messages);
    }
    // No copy is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tags-"), std::string::npos) << entry.path();
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A song reached through a link (MP3 and WAV, the link absolute or relative): the edit goes to
// the file the link leads to, through a copy beside that file that keeps its mode, and the link
// stays a link. Neither folder keeps a copy.
TEST_F(ListHandlers, ATagEditThroughALinkWritesTheFileItLeadsTo) {
    namespace fs = std::filesystem;
    const std::string real = dir.file("real"), links = dir.file("links");
    fs::create_directories(real);
    fs::create_directories(links);
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        bool relative;
    } cases[] = {{"song.mp3", {"-c:a", "libmp3lame"}, false}, {"song.wav", {"-c:a", "pcm_s16le"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = real + "/" + c.name, link = links + "/" + c.name;
        std::vector<std::string> args = c.codec;
        args.insert(args.end(), {"-metadata", "title=Old", "-metadata", "artist=Someone"});
        ASSERT_TRUE(dravik::test::makeAudio(target, 44100, 2, 0.5, args));
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::create_symlink(c.relative ? "../real/" + std::string(c.name) : target, link);
        main->clear();
        library_.addFileNow(z(link), main.get());
        ASSERT_EQ(main->getCount(), 1);
        main->setMainCursor(0, false, true);

        const size_t messages = dialogs.messages.size();
        listDialogsFake.edit = [](ZUTagEditorFields& e) { e.title = z("New"); };
        editTags();
        EXPECT_EQ(dialogs.messages.size(), messages);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::canonical(link), fs::canonical(target));
        const dravik::test::TagTexts probed = dravik::test::probeTags(target);
        EXPECT_EQ(probed.count("title") ? probed.at("title") : "", "New");
        EXPECT_EQ(probed.count("artist") ? probed.at("artist") : "", "Someone");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(libraryRecord(library_, link).tags[TagTitle].toStdString(), "New");
    }
    EXPECT_EQ(namesIn(real), (std::set<std::string>{"song.mp3", "song.wav"}));
    EXPECT_EQ(namesIn(links), (std::set<std::string>{"song.mp3", "song.wav"}));
}

// Edits that would part a song from its other names (hard links), or damage it (an RF64 WAV,
// whose sizes the tag writer does not keep), are refused with the reason: the file, its other
// name, the record and the folder stay as they were.
TEST_F(ListHandlers, ATagEditThatWouldPartOrDamageASongIsRefusedWithItsReason) {
    namespace fs = std::filesystem;
    const std::string songs = dir.file("songs"), other = dir.file("other");
    fs::create_directories(songs);
    fs::create_directories(other);
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        bool hardLink;
        const char* reason;
    } cases[] = {
        {"linked.mp3", {"-c:a", "libmp3lame"}, true, "2 names (hard links)"},
        {"linked.wav", {"-c:a", "pcm_s16le"}, true, "2 names (hard links)"},
        {"big.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}, false, "RF64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = songs + "/" + c.name;
        std::vector<std::string> args = c.codec;
        args.insert(args.end(), {"-metadata", "title=Old"});
        ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 0.5, args));
        if (c.hardLink) fs::create_hard_link(path, other + "/" + c.name);
        const std::string before = readTextFile(path);
        main->clear();
        library_.addFileNow(z(path), main.get());
        ASSERT_EQ(main->getCount(), 1);
        main->setMainCursor(0, false, true);

        listDialogsFake.edit = [](ZUTagEditorFields& e) { e.title = z("Never"); };
        editTags();
        ASSERT_FALSE(dialogs.messages.empty());
        EXPECT_EQ(dialogs.messages.back().rfind(text(txt_tag_saving_error), 0), 0u) << dialogs.messages.back();
        EXPECT_NE(dialogs.messages.back().find(c.reason), std::string::npos) << dialogs.messages.back();
        EXPECT_EQ(readTextFile(path), before);
        if (c.hardLink) {
            EXPECT_TRUE(fs::equivalent(path, other + "/" + c.name));
        }
        EXPECT_EQ(libraryRecord(library_, path).tags[TagTitle].toStdString(), "Old");
    }
    EXPECT_EQ(namesIn(songs), (std::set<std::string>{"linked.mp3", "linked.wav", "big.wav"}));
}

// Another tag editor changed the song since the library read it (MP3 and WAV): the editor shows
// what the file holds now, and an Update writes only the title the user changed, so the other
// editor's album, genre and year stay; the library's record follows the file.
TEST_F(ListHandlers, ATagEditShowsTheFileAsItIsNowAndWritesOnlyWhatTheUserChanged) {
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {{"song.mp3", {"-c:a", "libmp3lame"}}, {"song.wav", {"-c:a", "pcm_s16le"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = c.codec;
        args.insert(args.end(), {"-metadata", "title=Old", "-metadata", "artist=Someone", "-metadata", "album=First",
                                 "-metadata", "genre=Pop", "-metadata", "date=1999"});
        ASSERT_TRUE(dravik::test::makeAudio(path, 44100, 2, 0.5, args));
        main->clear();
        library_.addFileNow(z(path), main.get());
        ASSERT_EQ(main->getCount(), 1);
        main->setMainCursor(0, false, true);
        ASSERT_TRUE(dravik::test::retagElsewhere(path, {{"album", "Second"}, {"genre", "Jazz"}, {"date", "2005"}}));

        const size_t messages = dialogs.messages.size();
        listDialogsFake.edit = [](ZUTagEditorFields& e) { e.title = z("New"); };
        editTags();
        EXPECT_EQ(dialogs.messages.size(), messages);
        EXPECT_EQ(listDialogsFake.shownTags.album.toStdString(), "Second");
        EXPECT_EQ(listDialogsFake.shownTags.genre.toStdString(), "Jazz");
        EXPECT_EQ(listDialogsFake.shownTags.year.toStdString(), "2005");
        const dravik::test::TagTexts probed = dravik::test::probeTags(path);
        EXPECT_EQ(probed.count("title") ? probed.at("title") : "", "New");
        EXPECT_EQ(fileTag(path, TagAlbum).toStdString(), "Second");
        EXPECT_EQ(fileTag(path, TagGenre).toStdString(), "Jazz");
        EXPECT_EQ(fileTag(path, TagYear).toStdString(), "2005");
        EXPECT_EQ(fileTag(path, TagArtist).toStdString(), "Someone");
        const TZUDatabaseTrack record = libraryRecord(library_, path);
        EXPECT_EQ(record.tags[TagTitle].toStdString(), "New");
        EXPECT_EQ(record.tags[TagAlbum].toStdString(), "Second");
        EXPECT_EQ(record.genreIds[0], ZUTag::getGenreIdFromString(z("Jazz")));
    }
}

// A link re-pointed to another song while the editor is open: the Update is refused with the
// reason and neither song is written.
TEST_F(ListHandlers, ATagEditThroughALinkRepointedMeanwhileIsRefused) {
    namespace fs = std::filesystem;
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3"), link = dir.file("link.mp3");
    ASSERT_TRUE(dravik::test::makeAudio(a, 44100, 1, 0.5,
                                        {"-c:a", "libmp3lame", "-metadata", "artist=First", "-metadata", "album=One"}));
    ASSERT_TRUE(dravik::test::makeAudio(
        b, 44100, 1, 0.5, {"-c:a", "libmp3lame", "-metadata", "artist=Second", "-metadata", "album=Two"}));
    fs::create_symlink(a, link);
    const std::string aBytes = readTextFile(a), bBytes = readTextFile(b);
    main->clear();
    library_.addFileNow(z(link), main.get());
    ASSERT_EQ(main->getCount(), 1);
    main->setMainCursor(0, false, true);

    listDialogsFake.edit = [&](ZUTagEditorFields& e) {
        fs::remove(link);
        fs::create_symlink(b, link);
        e.title = z("New");
    };
    editTags();
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back().rfind(text(txt_tag_saving_error), 0), 0u) << dialogs.messages.back();
    EXPECT_NE(dialogs.messages.back().find("another file"), std::string::npos) << dialogs.messages.back();
    EXPECT_EQ(readTextFile(a), aBytes);
    EXPECT_EQ(readTextFile(b), bBytes);
    EXPECT_EQ(libraryRecord(library_, link).tags[TagArtist].toStdString(), "First");
}

// The copy of a long song is made off the main thread: held at its copy step, the handler has
// returned, the song is untouched and no result is shown; let go, the song is whole with its new
// title and the result comes to the main thread.
TEST_F(ListHandlers, ATagSaveHeldAtItsCopyHoldsNoHandlerAndEndsWhole) {
    const std::string path = dir.file("long.wav"), gate = dir.file("gate");
    ASSERT_TRUE(dravik::test::makeTaggedWav(path, {{"title", "Old"}, {"artist", "Someone"}}, {}));
    const std::string before = readTextFile(path), audio = dravik::test::audioMd5(path);
    main->clear();
    library_.addFileNow(z(path), main.get());
    main->setMainCursor(0, false, true);
    writeTextFile(gate, "");
    setTagSaveGateForTests(gate);
    listDialogsFake.edit = [](ZUTagEditorFields& e) { e.title = z("New"); };
    openTagEditor();
    EXPECT_TRUE(dravik::test::waitFor([&] { return tagSaveProgress().path == path; }, 10000));
    EXPECT_FALSE(waitForTagSaves(std::chrono::milliseconds(200))) << "held at the copy";
    EXPECT_EQ(readTextFile(path), before);
    EXPECT_EQ(libraryRecord(library_, path).tags[TagTitle].toStdString(), "Old");
    std::filesystem::remove(gate);
    finishTagSaves();
    setTagSaveGateForTests("");
    const dravik::test::TagTexts probed = dravik::test::probeTags(path);
    EXPECT_EQ(probed.count("title") ? probed.at("title") : "", "New");
    EXPECT_EQ(probed.count("artist") ? probed.at("artist") : "", "Someone");
    EXPECT_EQ(dravik::test::audioMd5(path), audio);
    EXPECT_EQ(libraryRecord(library_, path).tags[TagTitle].toStdString(), "New");
    EXPECT_EQ(namesIn(dir.path()).count("gate"), 0u);
    for (const std::string& name : namesIn(dir.path()))
        EXPECT_EQ(name.find(".tags-"), std::string::npos) << name;
}

// The first frame asks for tracks when the track table shows none. A slow start-up can reach
// that frame before the browser was ever drawn, which is where it shows its first list: the
// question must still see the library's rows, not an empty table.
TEST_F(ListHandlers, TheFirstFramesQuestionSeesTheLibraryBeforeTheBrowserIsDrawn) {
    // A shown browser, which only the tree's drawing initialises.
    browser->show(1, false);
    ASSERT_FALSE(browser->getIsNodeOrAnyOfItsParentsHidden());
    ZUList* library = browser->getSpecialList(kSpecialDatabase);
    ASSERT_NE(library, nullptr);
    track(dir.file("one.mp3"), 0, library);
    // As start-up leaves the tables: nothing shown yet, the browser's first show pending.
    mainTable->changeList(nullptr);
    mainTable->forceInitWhenNotVisible();
    browser->setNodePlaylist(mainTable, sideTable);
    ZUTickNodeHost host(manager.get());
    host.initLists();
    ZUList* shown = host.trackTableList();
    ASSERT_EQ(shown, library);
    EXPECT_EQ(shown->getCount(), 1);
}

TEST(TempoWindowRules, FieldTextAndRecordedTempo) {
    struct Case {
        float tempo;
        const char* text;
        float recorded;
    } cases[] = {
        {128.456f, "128.46", 128.46f}, {45.0f, "000.0", 45.0f},      {180.0f, "000.0", 180.0f},
        {45.004f, "45.00", 45.0f},     {179.99f, "179.99", 179.99f}, {0.0f, "000.0", 0.0f},
    };
    for (const Case& c : cases) {
        float recorded = -1;
        EXPECT_EQ(tempoFieldText(c.tempo, recorded).toStdString(), c.text) << c.tempo;
        EXPECT_FLOAT_EQ(recorded, c.recorded) << c.tempo;
    }
}

}  // namespace
