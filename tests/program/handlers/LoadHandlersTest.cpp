// Loading onto real decks played through the mixer: the confirmation rule, the control
// reset, refused and unreadable files, the side list, unloading and the preview player.

#include "NoisyM4a.h"
#include "ToolkitSuite.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZULoadHandlers.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;
using Access = CSoundSourceTestAccess;

namespace {

class LoadHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new dravik::test::TempDir;
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            ASSERT_TRUE(decktest::encode(decktest::signal(8 * 44100), dir_->file(name), dir_->path(), decktest::kWav));
        std::ofstream(dir_->file("notes.txt")) << "not audio";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir_->path(), &library_);
        prefs = std::make_unique<ZUPreferences>(dir_->file("settings.xml").c_str(), nullptr);
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.preferences = prefs.get();
        c.engine->library = &library;
        c.sideList = side;
        scope.controls.positions[FakeControls::key("crossfader", -1)] = 63;
    }
    void TearDown() override {
        ZUList::removeList(side);
        delete side;
    }
    static std::string file(const char* name) { return dir_->file(name); }
    static ZUString path(const char* name) { return ZUString(file(name).c_str()); }

    // Loads through the handler and waits until the deck holds the track.
    bool load(const char* name, int deck) {
        if (!FDeck_LoadFile(path(name), ZUString(""), nullptr, deck)) return false;
        return loaded(deck);
    }
    bool loaded(int deck) {
        CSoundSource& d = *handlerContext().engine->decks[deck];
        return decktest::waitFor(
            [&] { return !d.isLoadPending() && d.GetLoadingProgressPercent() == 100 && d.GetLength() > 0; });
    }
    void setCrossfader(int v) { scope.controls.positions[FakeControls::key("crossfader", -1)] = v; }
    int sideRowId(const char* name) {
        library.addFileNow(path(name), nullptr);
        return library.findTrackId(-1, path(name));
    }
    void addToSideList(const char* name) {
        TZUListTrack row;
        row.trackId = sideRowId(name);
        side->addLine(row, -1, false, true);
    }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<ZUPreferences> prefs;
    // Lists read their rows from the process-wide library.
    ZUDatabase& library = library_;
    ZUList* side = ZUList::create(&library_, ZUString("side"), false, 3, 0);
};
dravik::test::TempDir* LoadHandlers::dir_ = nullptr;

// A playing deck is replaced only after a question while the crossfader lets it be heard
// and more than 2 s of it remain.
TEST_F(LoadHandlers, ConfirmationFollowsTheCrossfaderAndTheTrackEnd) {
    ASSERT_TRUE(load("a.wav", 0));
    ASSERT_TRUE(load("a.wav", 1));
    struct Row {
        int deck;
        int crossfader;
        int framesLeft;
        bool asks;
    } rows[] = {
        {0, 111, 200000, true}, {0, 112, 200000, false}, {1, 17, 200000, true},
        {1, 16, 200000, false}, {0, 0, 88300, true},     {0, 0, 88100, false},
    };
    scope.dialogs.answer = false;
    for (const Row& r : rows) {
        CSoundSource& d = *handlerContext().engine->decks[r.deck];
        d.PlayPause(1);
        Access::setPosition(d, d.GetLength() - r.framesLeft);
        setCrossfader(r.crossfader);
        scope.dialogs.questions.clear();
        const bool accepted = FDeck_LoadFile(path("b.wav"), ZUString(""), nullptr, r.deck);
        EXPECT_EQ(scope.dialogs.questions.size(), r.asks ? 1u : 0u) << r.deck << " " << r.crossfader;
        EXPECT_EQ(accepted, !r.asks);
        if (r.asks) {
            EXPECT_TRUE(d.isPlaying());  // declined: the deck plays on
        } else {
            ASSERT_TRUE(loaded(r.deck));
        }
    }

    // A load asked to play after loading replaces a playing deck without a question.
    rig->deckA.PlayPause(1);
    setCrossfader(0);
    scope.dialogs.questions.clear();
    library.addFileNow(path("c.wav"), nullptr);
    auto list = ZUList::create(&library_, ZUString("main"), false, 9, 0);
    TZUListTrack row;
    row.trackId = library.findTrackId(-1, path("c.wav"));
    list->addLine(row, -1, false, true);
    list->setMainCursor(0, false, true);
    handlerContext().lastFocusedList = list;
    FDeck_LoadFromCursor(1, -1, 0, nullptr);
    EXPECT_TRUE(scope.dialogs.questions.empty());
    ASSERT_TRUE(loaded(0));
    EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("c.wav"));
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(rig->deckA.isPlaying());
    EXPECT_EQ(handlerContext().deckState[0].playAfterLoading, 0);
    handlerContext().lastFocusedList = nullptr;
    ZUList::removeList(list);
    delete list;
}

TEST_F(LoadHandlers, AMissingOrUnplayableFileLeavesTheDeckAsItWas) {
    ASSERT_TRUE(load("a.wav", 0));
    rig->deckA.PlayPause(1);
    ASSERT_TRUE(rig->play(4));
    const int length = rig->deckA.GetLength();
    scope.controls.moves.clear();
    // Whether it exists is seen on the deck's loading thread, which may wait for its drive; the
    // deck says it could not load it (no text of its own) and keeps its track; nothing is added.
    rig->deckA.takeEventCode();
    rig->deckA.takeLoadErrorText();
    EXPECT_TRUE(FDeck_LoadFile(path("missing.wav"), ZUString(""), nullptr, 0));
    ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckA.isLoadPending(); }));
    EXPECT_NE(rig->deckA.peekEventCode() & CSoundSource::kEventOpenFailed, 0);
    EXPECT_EQ(rig->deckA.takeLoadErrorText().toStdString(), "");
    EXPECT_EQ(library.findTrackId(-1, path("missing.wav")), -1) << "nothing added or marked";
    EXPECT_TRUE(scope.dialogs.messages.empty()) << "no box";
    rig->deckA.takeEventCode();
    EXPECT_FALSE(FDeck_LoadFile(path("notes.txt"), ZUString(""), nullptr, 0));
    EXPECT_TRUE(scope.dialogs.messages.empty()) << "said on the deck, no box";
    EXPECT_NE(rig->deckA.peekEventCode() & CSoundSource::kEventOpenFailed, 0);
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(rig->deckA.isPlaying());
    EXPECT_EQ(rig->deckA.GetLength(), length);
    EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("a.wav"));
    EXPECT_TRUE(scope.controls.moves.empty());  // no control was reset
}

// A track the library marks as not playing is opened again at every load, on the deck's loading
// thread, as its file may have been mended without looking changed (its access rights given back,
// a good copy put over it with `cp -p`): such a one loads and loses its mark; one still damaged is
// said on the deck, keeps its mark, and the deck plays on where it was. A damaged file the library
// did not mark is found so before the deck's track closes, and marked.
TEST_F(LoadHandlers, AMarkedTrackIsOpenedAgainAtEveryLoad) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(load("a.wav", 0));
    rig->deckA.PlayPause(1);
    ASSERT_TRUE(rig->play(4));
    for (const char* name : {"mended.wav", "spoilt.wav"}) {
        fs::copy_file(file("b.wav"), file(name), fs::copy_options::overwrite_existing);
        library.addFileNow(path(name), nullptr);
        ASSERT_TRUE(library.setUnreadable(path(name), ZUString(ZUDatabase::kNotOpened)));
    }
    // Bytes that are no sound in the file's place, its size and time kept.
    const auto modified = fs::last_write_time(file("spoilt.wav"));
    std::ofstream(file("spoilt.wav"), std::ios::binary) << std::string(fs::file_size(file("spoilt.wav")), 'Z');
    fs::last_write_time(file("spoilt.wav"), modified);
    auto mark = [&](const char* name) {
        TZUDatabaseTrack t;
        return library.getTrackIdOnlyIfFound(-1, path(name), &t) ? t.unreadable.toStdString() : "(unknown)";
    };

    // Noise after a valid header, which the library took without a look at its sound.
    ASSERT_TRUE(dravik::test::makeNoisyM4a(file("noise.m4a"), 20, 0.0, 1.0)) << "ffmpeg is needed";
    ZUDatabase::setAddChecksSound(false);
    library.addFileNow(path("noise.m4a"), nullptr);
    ZUDatabase::setAddChecksSound(true);
    ASSERT_EQ(mark("noise.m4a"), "");

    setCrossfader(127);  // deck A not heard: no question
    const struct {
        const char* name;
        const char* said;
    } failing[] = {{"spoilt.wav", ZUDatabase::kNotOpened},
                   {"spoilt.wav", ZUDatabase::kNotOpened},
                   {"noise.m4a", ZUDatabase::kNothingDecoded}};
    for (const auto& f : failing) {
        SCOPED_TRACE(f.name);
        rig->deckA.takeLoadErrorText();
        const int before = rig->deckA.GetCurrentPos();
        EXPECT_TRUE(FDeck_LoadFile(path(f.name), ZUString(""), nullptr, 0));
        ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckA.isLoadPending(); }));
        EXPECT_EQ(rig->deckA.takeLoadErrorText().toStdString(), f.said);
        EXPECT_EQ(mark(f.name), f.said);
        ASSERT_TRUE(rig->play(4));
        EXPECT_TRUE(rig->deckA.isPlaying());
        EXPECT_GT(rig->deckA.GetCurrentPos(), before) << "plays on where it was";
        EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("a.wav"));
    }
    EXPECT_TRUE(scope.dialogs.messages.empty()) << "no box";

    ASSERT_TRUE(load("mended.wav", 1));
    EXPECT_EQ(rig->deckB.GetFileName().toStdString(), file("mended.wav"));
    EXPECT_EQ(mark("mended.wav"), "");
}

TEST_F(LoadHandlers, AnAcceptedLoadResetsTheDeckControls) {
    scope.controls.changeHandlers[FakeControls::key("deck_pitch", 1)] = [](int v, int d) {
        FDeck_Pitch(v, -1, d, nullptr);
    };
    FDeck_Pitch(-400, -1, 1, nullptr);
    FDeck_ReversePlay(1, -1, 1, nullptr);
    rig->deckB.SetBrake(1);
    std::vector<std::pair<std::string, int>> notes;
    static std::vector<std::pair<std::string, int>>* sink;
    sink = &notes;
    handlerContext().notify = [](const char* name, int, int value) { sink->push_back({name, value}); };
    ASSERT_TRUE(load("a.wav", 1));
    resetDeckControlsForNewTrack(1);  // as the tick does when the deck says the track opened
    EXPECT_EQ(rig->deckB.GetPitch(), 0);
    EXPECT_EQ(rig->deckB.GetDirection(), 1);
    EXPECT_EQ(rig->deckB.GetBrake(), 0);
    EXPECT_EQ(rig->deckB.GetCurrentCue(), 0);
    // The current cue is the first, whose button stays dark: the track holds no cue yet.
    ASSERT_EQ(scope.controls.marks.count(FakeControls::key("deck_cuepos_1", 1)), 1u);
    EXPECT_FALSE(scope.controls.marks[FakeControls::key("deck_cuepos_1", 1)]);
    EXPECT_EQ(scope.controls.texts[FakeControls::key("deck_artistname", 1)], "");
    EXPECT_EQ(scope.controls.positions.count(FakeControls::key("deck_eq_low", 1)), 0u);
    EXPECT_EQ(notes, (std::vector<std::pair<std::string, int>>{{"reverse", 0}, {"brake", 0}}));

    // With the reset setting on, the equaliser, gain and filter come back to 0 too.
    prefs->setValue("ResetDeckAfterLoad", 1, 0, false, false);
    for (const char* s : {"deck_eq_low", "deck_eq_mid", "deck_eq_high", "deck_gain", "deck_cutoff_filter"})
        scope.controls.positions[FakeControls::key(s, 1)] = 50;
    ASSERT_TRUE(load("b.wav", 1));
    resetDeckControlsForNewTrack(1);
    for (const char* s : {"deck_eq_low", "deck_eq_mid", "deck_eq_high", "deck_gain", "deck_cutoff_filter"})
        EXPECT_EQ(scope.controls.positions[FakeControls::key(s, 1)], 0) << s;
    // Every effect of the deck is switched off through its own toggle's handlers.
    EXPECT_EQ(scope.controls.switchedWithHandlers.size(), 10u);
    EXPECT_EQ(scope.controls.switchedWithHandlers[0], FakeControls::key("deck_fx_cutofflp", 1));
}

// Every load asks for a linked video with the track's record and the linked file it has.
TEST_F(LoadHandlers, EachLoadOffersTheTrackForAVideoLink) {
    struct Call {
        std::string file, linked;
    };
    static std::vector<Call> calls;
    calls.clear();
    handlerContext().linkVideo = [](ZUString& linked, const TZUDatabaseTrack* track) {
        calls.push_back({track ? track->tags[TagFileName].toStdString() : "", linked.toStdString()});
    };
    ASSERT_TRUE(load("a.wav", 0));
    ASSERT_TRUE(FDeck_LoadFile(path("b.wav"), ZUString("/own/clip.mp4"), nullptr, 1));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, file("a.wav"));
    EXPECT_EQ(calls[0].linked, "");
    EXPECT_EQ(calls[1].linked, "/own/clip.mp4");
    EXPECT_FALSE(FDeck_LoadFile(path("notes.txt"), ZUString(""), nullptr, 0));
    EXPECT_EQ(calls.size(), 2u) << "a refused file is not offered";
}

// Rows leave the side list only when the deck took them.
TEST_F(LoadHandlers, NextTrackAndNextSingerComeFromTheSideList) {
    FLoadNextSinger(-1, -1, -1, nullptr);
    EXPECT_EQ(scope.dialogs.notes, std::vector<std::string>{"Please put some tracks in the sidelist"});
    addToSideList("a.wav");
    addToSideList("b.wav");
    addToSideList("c.wav");

    FDeck_LoadNext(-1, -1, 1, nullptr);
    EXPECT_EQ(side->getCount(), 2);
    // A second load, the first perhaps still pending: the deck takes it, and its row leaves too.
    FDeck_LoadNext(-1, -1, 1, nullptr);
    EXPECT_EQ(side->getCount(), 1);
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(rig->deckB.GetFileName().toStdString(), file("b.wav"));

    FLoadNextSinger(-1, -1, -1, nullptr);
    ASSERT_TRUE(loaded(0));
    EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("c.wav"));
    EXPECT_EQ(side->getCount(), 0);
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(rig->deckA.isPlaying());  // the singer's track plays at once

    // Deck 0 plays with more than 5 s left: a declined question keeps the row.
    addToSideList("a.wav");
    scope.dialogs.answer = false;
    FLoadNextSinger(-1, -1, -1, nullptr);
    EXPECT_EQ(scope.dialogs.questions.size(), 1u);
    EXPECT_EQ(side->getCount(), 1);
}

// A controller command loads on the render thread: the question goes to the main thread, the
// handler returns at once, and the load (and the side list's row) follows the answer there.
class ControllerLoads : public dravik::test::ToolkitSuite<LoadHandlers> {
protected:
    static void SetUpTestSuite() {
        LoadHandlers::SetUpTestSuite();
        ToolkitSuite::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        ToolkitSuite::TearDownTestSuite();
        LoadHandlers::TearDownTestSuite();
    }
};

TEST_F(ControllerLoads, AQuestionOffTheMainThreadNeverHoldsTheCaller) {
    if (!toolkitStarted) GTEST_SKIP() << "no display";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "confirmed" : "declined");
        scope.dialogs.answer = true;
        ASSERT_TRUE(load("a.wav", 0));
        rig->deckA.PlayPause(1);
        setCrossfader(0);
        side->clear();
        addToSideList("b.wav");
        scope.dialogs.answer = yes;
        scope.dialogs.questions.clear();
        std::thread([] { FDeck_LoadNext(-1, -1, 0, nullptr); }).join();
        EXPECT_TRUE(scope.dialogs.questions.empty()) << "asked only on the main thread";
        EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("a.wav"));
        EXPECT_EQ(side->getCount(), 1);

        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(scope.dialogs.questions.size(), 1u);
        if (yes) {
            ASSERT_TRUE(loaded(0));
            EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("b.wav"));
            EXPECT_EQ(side->getCount(), 0);
        } else {
            EXPECT_TRUE(rig->deckA.isPlaying());
            EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file("a.wav"));
            EXPECT_EQ(side->getCount(), 1);
        }
    }
}

TEST_F(LoadHandlers, UnloadAndCloseEmptyTheDecks) {
    ASSERT_TRUE(load("a.wav", 0));
    ASSERT_TRUE(load("b.wav", 1));
    FDeck_Unload(-1, -1, 0, nullptr);
    EXPECT_TRUE(decktest::waitFor([&] { return rig->deckA.GetLength() <= 0; }));
    closeAllOpenedDecks(0, false);
    EXPECT_LE(rig->deckB.GetLength(), 0);
}

// The preview's file is opened aside: the button and the slider follow once its events are
// delivered, as the tick's poll of its position does.
TEST_F(LoadHandlers, PreviewStartsAndStopsOnTheCursorRow) {
    ZUPreviewPlayer player(0, 1, 0);
    player.endCallback = [](int events, int, int) { FPreviewEvents(events); };
    handlerContext().engine->preview = &player;
    auto main = ZUList::create(&library_, ZUString("main"), false, 9, 0);
    for (const char* name : {"a.wav", "b.wav"}) {
        TZUListTrack row;
        row.trackId = sideRowId(name);
        main->addLine(row, -1, false, true);
    }
    handlerContext().mainList = main;
    handlerContext().playlistHasFocus = true;
    const auto button = FakeControls::key("ss_preview", -1);
    const auto lit = [&] {
        return decktest::waitFor([&] {
            player.GetCurrentPos();
            return scope.controls.switched[button];
        });
    };

    main->setMainCursor(0, false, true);
    scope.controls.ranges[FakeControls::key("preview", -1)] = {0, 0};
    FPreview(0, -1, -1, nullptr);
    EXPECT_EQ(player.getFileName().toStdString(), file("a.wav"));
    ASSERT_TRUE(lit());
    EXPECT_EQ(scope.controls.ranges[FakeControls::key("preview", -1)].second, player.GetLength() / 100);
    EXPECT_GT(player.GetLength(), 0);
    FPreview(0, -1, -1, nullptr);  // a second press stops it
    EXPECT_FALSE(scope.controls.switched[button]);
    EXPECT_EQ(player.GetPlaying(), 0);

    // A list's own request on another row switches to that row at once.
    FPreview(0, 10, -1, nullptr);
    main->setMainCursor(1, false, true);
    FPreview(0, 10, -1, nullptr);
    EXPECT_EQ(player.getFileName().toStdString(), file("b.wav"));
    ASSERT_TRUE(lit());
    EXPECT_EQ(player.getFileName().toStdString(), file("b.wav"));
    FPreview(0, 10, -1, nullptr);  // the same row again: stops
    EXPECT_FALSE(scope.controls.switched[button]);

    // A press while the file is still being opened stops it too: nothing plays afterwards.
    FPreview(0, -1, -1, nullptr);
    FPreview(0, -1, -1, nullptr);
    EXPECT_FALSE(player.isOpening());
    EXPECT_TRUE(player.getFileName().isEmpty());

    // The track's end closes it and puts the button out.
    FPreview(0, -1, -1, nullptr);
    ASSERT_TRUE(lit());
    player.SetPosition(player.GetLength());
    EXPECT_TRUE(decktest::waitFor([&] {
        std::vector<float> block(2 * 512);
        player.GetSamples(block.data(), 512);
        player.GetCurrentPos();
        return !scope.controls.switched[button];
    }));
    EXPECT_TRUE(player.getFileName().isEmpty());

    main->setMainCursor(-1, false, true);
    FPreview(0, -1, -1, nullptr);
    EXPECT_FALSE(player.GetPlaying());
    handlerContext().mainList = nullptr;
    handlerContext().engine->preview = nullptr;
    ZUList::removeList(main);
    delete main;
}

}  // namespace
