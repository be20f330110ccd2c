// The per-frame tick driven with fixed time steps against real decks on the mixer, with the
// skin's controls and the tick's host recorded by fakes.

#include "CaptureStandIn.h"
#include "LoopbackHttpServer.h"
#include "PumpedDevice.h"
#include "TestWait.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickHost.h"
#include "program/appcore/ZUTickState.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

// Every test steps the per-frame tick with time steps it chooses, so periods and phases are exact
// and no test depends on the real frame rate. The fixture points the handler context at two decks
// on a rig, at settings and at an analysis queue, and links a recording host to the tick. A test
// then sets up decks, settings or timers, runs some ticks, and reads what reached the fake
// controls, the host's maps and the notification rows. The context, the flags and the tick state
// outlive a test, so set-up resets the tick state and tear-down undoes the links.
constexpr float kDt = 1.0f / 60.0f;
constexpr int kRate = 44100;

// Keeps the last value written for each action and deck, or for each deck alone. Reading a map
// with [] creates a default entry, so a key the tick never wrote reads as 0, false or empty, just
// like one it cleared.
class FakeHost : public ZUTickHost {
public:
    using Key = std::pair<int, int>;
    // The tick passes actions by index while the tests know them by name, so the name is turned
    // into its index here. Deck -1 stands for a control that belongs to no deck.
    static Key key(const char* action, int deck) { return {GetActionIndex(action), deck}; }

    void setWheel(int deck, double seconds, int rpm) override {
        wheel[deck] = seconds;
        wheelRpm = rpm;
    }
    void setPlayLive(int deck, bool playing) override { playLive[deck] = playing; }
    // Meters given as a fraction, meters given in dB and progress bars share one map and one count
    // of writes, so a test sees the value and how often it was set but not by which of the three
    // calls.
    void setMeter(int action, int deck, float fraction) override { meter({action, deck}, fraction); }
    void setMeterDb(int action, int deck, float dB) override { meter({action, deck}, dB); }
    void setProgress(int action, int deck, float fraction) override { meter({action, deck}, fraction); }
    void setShown(int action, int deck, bool on) override { shown[{action, deck}] = on; }
    void setImageRotation(int action, int deck, float degrees) override { rotation[{action, deck}] = degrees; }
    // The values are copied, so that a test can compare them after the tick has returned. A null
    // pointer is stored as an empty vector, which is how the tests recognise a cleared waveform.
    void setOverview(int deck, float* values, int count, float) override {
        overview[deck] = values ? std::vector<float>(values, values + count) : std::vector<float>{};
    }
    void setMarkers(int deck, TTrackMarker* m, int count) override {
        markers[deck] = m && count > 0 ? std::vector<TTrackMarker>(m, m + count) : std::vector<TTrackMarker>{};
    }
    bool markerColours(int, ZUMarkerColours& out) override {
        // Each colour is full in a single channel: cursor red, cue green, loop blue. A test can
        // thus tell which colour a marker was given by looking at one channel.
        const float cursor[4] = {1, 0, 0, 1}, cue[4] = {0, 1, 0, 1}, loop[4] = {0, 0, 1, 1};
        std::memcpy(out.cursor, cursor, sizeof cursor);
        std::memcpy(out.cue, cue, sizeof cue);
        std::memcpy(out.loop, loop, sizeof loop);
        return true;
    }
    void setArtwork(int deck, const ZUString& path) override { artwork[deck] = path.toStdString(); }
    void resetVideoEffects() override { videoResets++; }
    void changeSkin(const ZUString& name) override { skins.push_back(name.toStdString()); }
    void initLists() override { listsInitialised++; }
    void loadDefaultContent() override { defaultContent++; }
    void postMainThreadRequest(int code) override { requests.push_back(code); }
    void keepScreenAwake() override { screenAwake++; }
    void notifyControllers(const char* name, int deck, int value, const char* text) override {
        notifications->set(name, deck, value, 0.0, text);
    }

    void meter(Key k, float v) {
        // The value is overwritten but the count grows even when the same value is written again,
        // which lets a test count the runs of a job whose result doesn't change.
        meters[k] = v;
        meterSets[k]++;
    }

    std::map<int, double> wheel;
    int wheelRpm = 0;
    std::map<int, bool> playLive;
    std::map<Key, float> meters;
    std::map<Key, int> meterSets;
    std::map<Key, bool> shown;
    std::map<Key, float> rotation;
    std::map<int, std::vector<float>> overview;
    std::map<int, std::vector<TTrackMarker>> markers;
    std::map<int, std::string> artwork;
    int videoResets = 0, listsInitialised = 0, defaultContent = 0, screenAwake = 0;
    // The rows the tick writes, where the program's controller layer would keep them.
    std::unique_ptr<ZUControllerNotifications> notifications = std::make_unique<ZUControllerNotifications>();
    std::vector<int> requests;
    std::vector<std::string> skins;
};

class Tick : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last: the rig, the analysis queue and the lists made
    // by the tests are all given its address.
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new dravik::test::TempDir;
        ASSERT_TRUE(
            decktest::encode(decktest::clickTrack(120, 30), dir_->file("song.wav"), dir_->path(), decktest::kWav));
        // Plain text under a sound file's name, so that a load of it is accepted and then fails
        // once the content is looked at.
        std::ofstream(dir_->file("notes.wav")) << "not audio at all";
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        // Must come before the path is built, since making a std::string from a null pointer is
        // undefined. The assertion leaves the function when the variable isn't set.
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str())));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        resetTickState();
        // The tick keeps the address of this member. Tests may therefore assign a fresh FakeHost
        // to it between steps without linking it again.
        installTickLinks({.host = &host});
        rig = std::make_unique<EngineRig>(dir_->path(), &library_);
        prefs = std::make_unique<ZUPreferences>(dir_->file("settings.xml").c_str(), nullptr);
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->mixer = &rig->mixer;
        c.engine->deckChannel[0] = &rig->channelA;
        c.engine->deckChannel[1] = &rig->channelB;
        c.preferences = prefs.get();
        c.engine->library = &library_;
        c.engine->analysisQueue = &analysisQueue;
    }
    void TearDown() override {
        // What is undone here lives outside the fixture and would leak into the next test: the
        // links to the host, the controller layer, the start-up timer and flag, and the pointer to
        // the analysis queue, which is destroyed with the fixture.
        uninstallTickLinks();
        appObjects().controllers.reset();
        appFlags().addNewTracksTimer = -1.0f;
        appFlags().isFirstRun = false;
        handlerContext().engine->analysisQueue = nullptr;
        // The list is taken out of the program's lists before it is deleted, so that they don't
        // keep a pointer to freed memory.
        ZUList::removeList(list);
        delete list;
    }

    void tick(int n = 1, float dt = kDt) {
        for (int i = 0; i < n; i++)
            updatingGUICallback(dt);
    }
    // Ticks until the phase counter stands at `phase` after the tick.
    void tickToPhase(int phase) {
        // The tick comes before the comparison, so a call made while the counter already stands at
        // the phase runs a whole round of ten ticks. Two calls with 6 in a row therefore give two
        // phase-6 ticks, which the held-button test relies on.
        do
            tick();
        while (tickState().afisCounter != phase);
    }
    static std::string file(const char* name) { return dir_->file(name); }
    void setting(const char* key, int value) { prefs->setValue(key, value, 0, false, false); }
    // A control that was never written gives an empty text here, so expecting "" proves a clearing
    // only if something was written before. The same goes for 0 from position().
    std::string text(const char* action, int deck) { return scope.controls.texts[FakeControls::key(action, deck)]; }
    int position(const char* action, int deck) { return scope.controls.positions[FakeControls::key(action, deck)]; }
    // Counts the moves recorded for one control, including those to the position it already had,
    // so it tells how often a display job ran.
    int movesOf(const char* action, int deck) {
        return static_cast<int>(
            std::count(scope.controls.moves.begin(), scope.controls.moves.end(), FakeControls::key(action, deck)));
    }
    // Places a stopped deck: the next rendered block takes the position.
    void place(CSoundSource& deck, int frame) {
        deck.SetPositionAsync(frame);
        ASSERT_TRUE(rig->play(1));
    }
    int notification(const char* name, int deck) {
        const int row = findCtrlNotification(name, deck);
        return row < 0 ? -1 : host.notifications->rows()[row].value;
    }
    // A missing row gives "?" so that it can't be mistaken for a row whose text was cleared to "".
    // In the same way, notification() gives -1 when there is no row.
    std::string notificationText(const char* name, int deck) {
        const int row = findCtrlNotification(name, deck);
        return row < 0 ? "?" : host.notifications->rows()[row].text;
    }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    FakeHost host;
    std::unique_ptr<EngineRig> rig;
    ZUBatchAnalysisQueue analysisQueue{&library_};
    std::unique_ptr<ZUPreferences> prefs;
    ZUList* list = nullptr;
};
dravik::test::TempDir* Tick::dir_ = nullptr;

TEST_F(Tick, WithoutAMainWindowOnlyTheQueuesAreDrained) {
    static int midiMessages = 0;
    // The counter is static because the handler lambda captures nothing, and it is set to 0 here
    // because a static keeps its value if the test is repeated in one process.
    midiMessages = 0;
    // The tick drains the program's controller layer's queue.
    appObjects().controllers = std::make_unique<ZUControllers>(programControllerHost());
    MIDIQueueHandlers handlers;
    handlers.midiShortcuts = [](void*, int, int, int, int, int) { midiMessages++; };
    appObjects().controllers->midiQueue().setHandlers(handlers);
    int tasks = 0;
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    for (int i = 0; i < 2; i++) {
        // Every task returns true. With two on the tick queue and one on the late queue, a total
        // of 3 after three ticks means that each ran exactly once.
        dispatch.tickQueue().addTask([&] { return ++tasks > 0; });
        appObjects().controllers->midiQueue().put(nullptr, kMIDIMessage, 0x90, 0, 60, 127, 0);
    }
    dispatch.tickLateQueue().addTask([&] { return ++tasks > 0; });
    // A timer at 0 is running. The three ticks below last 1.5 s together, well past the half
    // second at which the start-up work falls due, yet the timer must still read 0 because it
    // isn't advanced without a main window.
    appFlags().addNewTracksTimer = 0.0f;
    requestSkinChange("first");
    requestSkinChange("dark");  // the later request wins
    scope.controls.mainWindow = false;

    tick(3, 0.5f);
    EXPECT_EQ(tasks, 3);
    EXPECT_EQ(midiMessages, 2);
    EXPECT_EQ(host.videoResets, 0) << "the render pass's work";
    EXPECT_EQ(tickState().afisCounter, 0);
    EXPECT_EQ(appFlags().addNewTracksTimer.load(), 0.0f);
    EXPECT_TRUE(scope.controls.texts.empty());
    EXPECT_TRUE(host.meters.empty());
    EXPECT_TRUE(host.wheel.empty());
    EXPECT_TRUE(host.skins.empty());

    scope.controls.mainWindow = true;
    tick();
    EXPECT_EQ(tickState().afisCounter, 1);
    EXPECT_EQ(host.wheelRpm, 33);
    // The skin change is looked for only after the second tick with a window. By then it must have
    // been passed on once, with the name from the later request.
    tick();
    EXPECT_EQ(host.skins, std::vector<std::string>{"dark"});
}

TEST_F(Tick, TheRenderPassClearsTheVideoEffectsOnItsFirstPassOnly) {
    for (int i = 0; i < 3; i++)
        updateVideoMixerInRenderPass();
    EXPECT_EQ(host.videoResets, 1);
    // Whether the effects were already cleared is part of the tick state, so resetting that state
    // is enough to make the next pass clear them again.
    resetTickState();
    updateVideoMixerInRenderPass();
    EXPECT_EQ(host.videoResets, 2) << "a new run starts again";
}

TEST_F(Tick, FirstFrameWorkRunsOnceHalfASecondAfterStartUp) {
    // Each row gives the first-run flag, the number of tracks in the main list, the expected calls
    // for default content and the expected requests for the add-tracks dialog. On a first run the
    // fake host adds no tracks, so the list stays empty and the dialog is still asked for.
    struct Row {
        bool firstRun;
        int rows;
        int defaultContent;
        size_t requests;
    } rows[] = {{false, 0, 0, 1}, {true, 0, 1, 1}, {false, 1, 0, 0}};
    for (const Row& r : rows) {
        host = FakeHost{};
        ZUList::removeList(list);
        delete list;
        list = ZUList::create(&library_, ZUString("tracks"), false, 9, 0);
        for (int i = 0; i < r.rows; i++) {
            TZUListTrack row;
            row.trackId = 1;
            list->addLine(row, -1, false, true);
        }
        handlerContext().mainList = list;
        appFlags().isFirstRun = r.firstRun;
        appFlags().addNewTracksTimer = 0.0f;
        // 29 ticks come to 29/60 = 0.483 s, just short of the half second, and three more make
        // 32/60 = 0.533 s. The timer then reads -1, which means it isn't running, and the ten
        // ticks after that would show the work being done twice.
        tick(29, kDt);  // 0.48 s
        EXPECT_EQ(host.listsInitialised, 0);
        tick(3, kDt);
        EXPECT_EQ(appFlags().addNewTracksTimer.load(), -1.0f);
        tick(10, kDt);
        EXPECT_EQ(host.listsInitialised, 1) << r.rows;
        EXPECT_EQ(host.defaultContent, r.defaultContent) << r.firstRun;
        // Files dropped while the lists were being made are added first, then an empty list asks for more.
        std::vector<int> expected{kRequestKeptDrops};
        // Inserts that many copies of the dialog request, none or one, after the request for the
        // kept drops. The comparison thus checks the order as well as the number.
        expected.insert(expected.end(), r.requests, kRequestAddTracksDialog);
        EXPECT_EQ(host.requests, expected) << r.rows;
    }
}

TEST_F(Tick, JobsRunOnTheirPhasesAndPeriodsAndCatchUpAfterALongFrame) {
    // Two rounds of ten phases, so a job tied to one phase has run twice.
    tick(20);
    EXPECT_EQ(host.meterSets[FakeHost::key("vm_cpu", -1)], 2);
    EXPECT_EQ(host.meterSets[FakeHost::key("vm_cpu2", -1)], 2);
    EXPECT_FALSE(text("time", -1).empty());
    tick(390);  // 41 phase-7 ticks in all
    EXPECT_EQ(host.screenAwake, 1);

    resetTickState();
    host = FakeHost{};
    // Fifteen steps of 0.1 s must leave the battery meter untouched, and the sixteenth must write
    // it. The state was reset before, so the time of the 410 earlier ticks doesn't count.
    tick(15, 0.1f);
    EXPECT_EQ(host.meterSets[FakeHost::key("vm_battery", -1)], 0);
    tick(1, 0.1f);
    EXPECT_EQ(host.meterSets[FakeHost::key("vm_battery", -1)], 1);
    EXPECT_EQ(host.meters[FakeHost::key("vm_battery", -1)], 1.0f);  // no battery here

    // A long frame owes the sampler display three runs, paid one per tick.
    ZUSamplerPlayer slot(0, &library_);
    handlerContext().engine->sampler[0] = &slot;
    resetTickState();
    scope.controls.moves.clear();
    tick(1, 0.2f);
    EXPECT_EQ(movesOf("sampler1_pos", -1), 1);
    // A time step of 0 adds no new debt, so these ticks only pay what the 0.2 s frame left over.
    // Two of the four move the display, for three moves in all, and the other two find nothing
    // owed.
    tick(4, 0.0f);
    EXPECT_EQ(movesOf("sampler1_pos", -1), 3);
    EXPECT_EQ(position("sampler1_pos", -1), 0);  // an empty slot
}

TEST_F(Tick, DeckTimesAreMinutesSecondsAndTenths) {
    // Times are cut off, not rounded: 59 s and 43659 frames is 59.99 s and shows 59.9, where
    // rounding would give a full minute. Minutes run on past 60 without an hours field, so 3723 s
    // is 62:03.0. A negative count gives an empty text.
    struct Row {
        int frames;
        const char* text;
    } rows[] = {{0, "00:00.0"},
                {440, "00:00.0"},
                {4410, "00:00.1"},
                {44100, "00:01.0"},
                {kRate * 59 + 43659, "00:59.9"},
                {kRate * 60, "01:00.0"},
                {kRate * 3723, "62:03.0"},
                {-1, ""}};
    for (const Row& r : rows) {
        char out[32];
        formatDeckTime(r.frames, out, sizeof out);
        EXPECT_STREQ(out, r.text) << r.frames;
    }
}

TEST_F(Tick, ALoadedTrackReachesTheDisplaysTheControllersAndTheLibrary) {
    ZUDatabase* library = &library_;
    const ZUString path(file("song.wav").c_str());
    library->addFileNow(path, nullptr);
    TZUDatabaseTrack before;
    ASSERT_TRUE(library->getTrackIdOnlyIfFound(-1, path, &before));
    before.tags[TagArtist] = ZUString("Ann");
    before.tags[TagTitle] = ZUString("Song");
    library->addOrUpdate(&before);
    setting("UseAutoGain", 1);

    // The deck's events are posted by hand on a loaded deck, each taken by the next tick.
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    rig->deckA.takeEventCode();  // the deck's own, kept until taken
    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventOpened);
    tick();
    EXPECT_EQ(text("deck_songname", 0), "Ann - Song");
    EXPECT_EQ(text("deck_artistname", 0), "Ann");
    EXPECT_EQ(text("deck_titlename", 0), "Song");
    // The position slider counts in units of 100 frames, for its range here and for its position
    // further down, where frame 92610 stands at 926.
    EXPECT_EQ(scope.controls.ranges[FakeControls::key("deck_pos", 0)].second, rig->deckA.GetLength() / 100);
    EXPECT_EQ(host.artwork[0], file("song.wav"));
    EXPECT_EQ(notificationText("artist", 0), "Ann");
    EXPECT_EQ(notification("justLoaded", 0), CSoundSource::kEventOpened);
    // The tick takes the events it handles. One left behind would be handled again by the next
    // tick and count the track as played twice.
    EXPECT_EQ(rig->deckA.peekEventCode(), 0);
    TZUDatabaseTrack after;
    ASSERT_TRUE(library->getTrackIdOnlyIfFound(-1, path, &after));
    EXPECT_EQ(after.playCount, before.playCount + 1);

    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventAnalysisFinished);
    tick();
    EXPECT_EQ(static_cast<int>(host.overview[0].size()), rig->deckA.displayCount());
    EXPECT_GT(rig->deckA.displayCount(), 0);
    float low, mid, high, gain;
    rig->deckA.GetEqGainValues(low, mid, high, gain);
    ASSERT_TRUE(rig->deckA.hasAutoGain());
    // The gain control is in tenths and starts at -7.5, so a gain of 0 stands at 75 and one of
    // -7.5 at 0.
    EXPECT_EQ(position("deck_gain", 0), std::lround(10 * (gain + 7.5)));
    ASSERT_TRUE(library->getTrackIdOnlyIfFound(-1, path, &after));
    EXPECT_TRUE(after.gainValid);
    EXPECT_EQ(after.playCount, before.playCount + 1);  // not played again

    // Only the event is posted and no other load starts, so the deck still holds the song and the
    // times and positions below can be checked on it.
    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventLoadRequested);
    tick();
    EXPECT_TRUE(host.overview[0].empty());
    EXPECT_EQ(host.artwork[0], "");

    // Times, the swap of the two displays and the return to the cue at the end.
    const int length = rig->deckA.GetLength();
    // Frame 92610 at 44100 Hz is exactly 2.1 s, hence "00:02.1". The deck is stopped, so the
    // position stays there while the ticks run on to the phase that writes the times.
    place(rig->deckA, 2 * kRate + 4410);
    tickToPhase(0);
    char remaining[32];
    formatDeckTime(length - (2 * kRate + 4410), remaining, sizeof remaining);
    EXPECT_EQ(text("deck_elapsed", 0), "00:02.1");
    EXPECT_EQ(text("deck_remained", 0), remaining);
    EXPECT_EQ(position("deck_pos", 0), (2 * kRate + 4410) / 100);
    EXPECT_NEAR(std::stod(text("deck_bpm", 0)), 120.0, 0.5);
    EXPECT_NEAR(host.meters[FakeHost::key("deck_progress", 0)], (2.0 * kRate + 4410) / length, 1e-6);
    setting("RemainingTime", 1);
    tickToPhase(2);
    EXPECT_EQ(text("deck_elapsed", 0), remaining);
    EXPECT_EQ(text("deck_remained", 0), "00:02.1");

    rig->deckA.setCuePos(kRate, 0);
    rig->deckA.SetCurrentCue(0);
    rig->deckA.setCueMode(0);
    // A playing deck goes back to its current cue, at one second, when no more than 43 frames are
    // left. With 60 left it stays where it is, with 40 it returns. The test renders nothing
    // between the start and the check, so the move comes from the tick and not from playback.
    for (int left : {60, 40}) {
        place(rig->deckA, length - left);  // placed while stopped, then started
        rig->deckA.PlayPause(1);
        tickToPhase(8);
        EXPECT_EQ(rig->deckA.GetCurrentPos(), left > 43 ? length - left : kRate) << left;
        rig->deckA.PlayPause(0);
    }
    EXPECT_EQ(rig->deckA.GetCurrentPos(), kRate);
}

// A waveform display holds the deck's display lock for its whole drawing; the tick leaves the
// graph for a later frame rather than wait, since controller messages queue behind it.
TEST_F(Tick, TheGraphIsCopiedWithoutWaitingForADisplayThatDraws) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    rig->deckA.takeEventCode();
    // Without any blocks to show, the empty overview expected below would prove nothing.
    ASSERT_GT(rig->deckA.displayCount(), 0);
    std::atomic<bool> held{false}, ticked{false}, tickedWhileHeld{false};
    std::thread display([&] {
        rig->deckA.StartUseDisplayData();
        held = true;
        // A tick that waits for the lock gets it after two seconds, and the test fails.
        for (int i = 0; i < 200 && !ticked; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read while the lock is still held. If it were read after the release, a tick that had
        // been waiting could finish in between and look as if it had never waited.
        tickedWhileHeld = ticked.load();
        rig->deckA.StopUseDisplayData();
    });
    // The tick must not start until the other thread really has the lock, or it could copy the
    // graph at once and the test would check nothing.
    while (!held)
        std::this_thread::yield();
    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventBlockDecoded);
    tick();
    ticked = true;
    display.join();
    EXPECT_TRUE(tickedWhileHeld);
    EXPECT_TRUE(host.overview[0].empty());
    // No new event is posted before this tick. The copy that was put off must therefore have been
    // remembered, and it is made now that the lock is free.
    tick();
    EXPECT_EQ(static_cast<int>(host.overview[0].size()), rig->deckA.displayCount());
}

TEST_F(Tick, AFailedLoadShowsTheReasonAndClearsTheArtworkAndWaveform) {
    // Filled by hand, like the overview below, so that an empty value after the tick shows that it
    // was cleared and not just never set.
    host.artwork[0] = "old";
    const ZUCodecBase::OpenStruct os = decktest::request(file("notes.wav"));
    ASSERT_EQ(rig->deckA.OpenFileName(&os, nullptr), 1);
    // The failure, then a progress report of the same load, before one tick: the failure shows.
    ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckA.isLoadPending(); }));
    // The request was shown; the waveform of blocks decoded before the file was found undecodable.
    rig->deckA.takeEventCode();
    host.overview[0] = {0.5f};
    // Events posted before a tick are kept together as bits and taken in one go. The controllers
    // must be told of the failure alone, and the progress report must not replace the error text.
    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventOpenFailed);
    CSoundSourceTestAccess::postEvent(rig->deckA, CSoundSource::kEventStreamProgress);
    tick();
    EXPECT_TRUE(host.overview[0].empty());
    EXPECT_EQ(notification("justLoaded", 0), CSoundSource::kEventOpenFailed);
    EXPECT_EQ(text("deck_artistname", 0), "");
    EXPECT_EQ(text("deck_songname", 0), "The file's sound could not be opened.");
    EXPECT_EQ(text("deck_titlename", 0), "The file's sound could not be opened.");
    EXPECT_EQ(host.artwork[0], "");
    // The reason appears only on the deck's own text controls. Controllers get an empty title, so
    // the error isn't passed to them as the name of a track.
    EXPECT_EQ(notificationText("title", 0), "");
}

// A streaming service that answers every load with a failure for the user.
class FailingService : public ZUDeckStreamingService {
public:
    explicit FailingService(std::string message) : message(std::move(message)) {}
    void loadSong(int, const std::string&, std::function<bool(std::istream*, const std::string&, bool)> done,
                  std::function<bool(float)>) override {
        // Calls back at once, inside the load call, with no stream and with the message as the
        // reason. The progress function is never used.
        done(nullptr, message, true);
    }
    void sendPlayEvent(int, int, int, int) override {}
    void cancelAndDestroySong(int) override {}
    std::string message;
};

// A deck's title that says the service cannot be reached goes once the service answers again, and
// one that asks the user to sign in goes at a sign-in; any other failure stays until the deck's
// next load.
TEST_F(Tick, ADeckNoLongerSaysWhatTheServiceMadeUntrue) {
    enum Event { kAnswered, kSignedIn };
    // Each case gives the service's message, what happens next and whether the message goes. A
    // sign-in also clears the text for a service that can't be reached, since signing in needs an
    // answer from it, while an answer alone doesn't clear a text that asks for a sign-in.
    struct Case {
        std::string said;
        Event event;
        bool goes;
    } cases[] = {
        {kPlUnreachableText, kAnswered, true},
        {kPlNotAnsweringText, kAnswered, true},
        {"Pulselocker error (HTTP 500)", kAnswered, false},
        {kPlSignInAgainText, kAnswered, false},
        {kPlSignInAgainText, kSignedIn, true},
        {kPlSignedOutText, kSignedIn, true},
        {kPlUnreachableText, kSignedIn, true},
        {"Pulselocker refused the song", kSignedIn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said + (c.event == kAnswered ? ", answered" : ", signed in"));
        FailingService service(c.said);
        rig->deckA.setStreamingService(&service);
        const ZUCodecBase::OpenStruct os = decktest::request("pulselocker://song/12");
        ASSERT_EQ(rig->deckA.OpenFileName(&os, nullptr), 1);
        // The event is only looked at, not taken, because the tick that follows has to find it in
        // order to show the message.
        ASSERT_TRUE(
            decktest::waitFor([&] { return (rig->deckA.peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }));
        tick();
        EXPECT_EQ(text("deck_songname", 0), c.said);
        if (c.event == kAnswered)
            serviceAnsweredOnDecks();
        else
            signedInOnDecks();
        // Checked without another tick: both calls change the deck's texts themselves. The song
        // name and the title must go or stay together.
        const std::string left = c.goes ? "" : c.said;
        EXPECT_EQ(text("deck_songname", 0), left);
        EXPECT_EQ(text("deck_titlename", 0), left);
        // The service lives for one round of the loop, so the deck has to let go of it before it
        // is destroyed.
        rig->deckA.setStreamingService(nullptr);
    }
}

TEST_F(Tick, AnUnloadedDeckShowsNeitherTitleNorError) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    // Takes the events of the load first, so that the next tick has only the unloading to handle.
    tick();
    scope.controls.texts[FakeControls::key("deck_pitch_key_label", 0)] = "= (08m/Am)";
    host.artwork[0] = "old";
    // This name makes the deck unload instead of opening a file: the deck reports kEventUnloaded
    // and its length is then 0 or less.
    const ZUCodecBase::OpenStruct unload = decktest::request("---$");
    ASSERT_EQ(rig->deckA.OpenFileName(&unload, nullptr), 1);
    ASSERT_TRUE(decktest::waitFor([&] { return (rig->deckA.peekEventCode() & CSoundSource::kEventUnloaded) != 0; }));
    EXPECT_LE(rig->deckA.GetLength(), 0);
    tick();
    EXPECT_EQ(notification("justLoaded", 0), CSoundSource::kEventUnloaded);
    for (const char* name : {"deck_artistname", "deck_songname", "deck_titlename"})
        EXPECT_EQ(text(name, 0), "") << name;
    EXPECT_EQ(text("deck_pitch_key_label", 0), "=") << "no key of the track it held";
    EXPECT_EQ(host.artwork[0], "");
    EXPECT_EQ(notificationText("title", 0), "");
}

TEST_F(Tick, RewindAndFastForwardStopAtTheEndsAndGrowToTwoMinutesAStep) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    const int length = rig->deckA.GetLength();
    ZUDeckHandlerState& state = handlerContext().deckState[0];

    place(rig->deckA, 10 * kRate);
    // The value is the step in seconds, and it grows by one each tick. From 10 s a step of 3 leads
    // to 7 s, then 4 leads to 3 s, and 5 would lead to -2 s, so the deck stops at 0. A value of -1
    // means the button isn't held.
    state.searchLeft = 3;
    tick();
    // A seek takes effect with the next rendered block, so a block is played before each position
    // is read.
    ASSERT_TRUE(rig->play(1));
    EXPECT_EQ(rig->deckA.GetCurrentPos(), 7 * kRate);
    EXPECT_EQ(state.searchLeft.load(), 4);
    tick();
    ASSERT_TRUE(rig->play(1));
    EXPECT_EQ(rig->deckA.GetCurrentPos(), 3 * kRate);
    tick();
    ASSERT_TRUE(rig->play(1));
    EXPECT_EQ(rig->deckA.GetCurrentPos(), 0);  // not 5 s before the start
    state.searchLeft = -1;

    place(rig->deckA, length - 2 * kRate);
    // A step of 0 still moves the deck by one second on the first tick. After this tick and the
    // two below the value is 3, which is where the growth loop starts counting.
    state.searchRight = 0;
    tick();
    ASSERT_TRUE(rig->play(1));
    EXPECT_EQ(rig->deckA.GetCurrentPos(), length - kRate);
    tick(2);
    ASSERT_TRUE(rig->play(1));
    EXPECT_GE(rig->deckA.GetCurrentPos(), length - 1);  // not beyond the end

    // The step grows by one second to 20, then by a tenth, and stays at 120 s however long
    // the button is held.
    for (int expected = 3; expected < 120;) {
        // The tenth is a whole-number division, so the value runs 19, 20, 22, 24, 26, 28, 30, 33
        // and so on until the limit of 120 cuts the last step short.
        expected = std::min(expected < 20 ? expected + 1 : expected + expected / 10, 120);
        tick();
        ASSERT_EQ(state.searchRight.load(), expected);
    }
    tick(2000);
    EXPECT_EQ(state.searchRight.load(), 120);
    state.searchRight = -1;
    tick();
    EXPECT_EQ(state.searchRight.load(), -1);
}

TEST_F(Tick, HeldCueAndLoopButtonsClearOnTheThirdPhaseSixTick) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    tick();  // takes the opened track, which resets the deck's controls for it
    ZUDeckHandlerState& state = handlerContext().deckState[0];
    rig->deckA.setCuePos(5 * kRate, 3);
    rig->deckA.SetCurrentCue(3);
    rig->deckA.SetLoopNo(2, kRate, 2 * kRate);
    rig->deckA.SetLoopNo(4, kRate, 2 * kRate);
    // 0 marks a button as just pressed and -1 as released. The tick counts upward from 0 on its
    // phase-6 runs.
    state.cuePointTimer[3] = 0;
    state.loopTimer[2] = 0;
    state.loopTimer[4] = 0;
    tickToPhase(6);
    tickToPhase(6);
    state.loopTimer[4] = -1;  // released before the third
    EXPECT_EQ(rig->deckA.getCuePos(3), 5 * kRate);
    tickToPhase(6);
    EXPECT_EQ(state.cuePointTimer[3].load(), -1);
    // A cleared cue reads as position 0 and a cleared loop as start -1. Loop 4 was released after
    // two counts and keeps its start.
    EXPECT_EQ(rig->deckA.getCuePos(3), 0);
    EXPECT_EQ(rig->deckA.GetLoopNoStart(2), -1);
    EXPECT_EQ(rig->deckA.GetLoopNoStart(4), kRate);

    // The markers take the waveform display's colours.
    ASSERT_FALSE(host.markers[0].empty());
    for (const TTrackMarker& m : host.markers[0]) {
        // Kinds up to 2 are cursors, 3 to 8 are cues and higher ones are loops. The index picks
        // the one channel that is full in the colour the fake host gives that group.
        const int channel = m.kind <= 2 ? 0 : m.kind <= 8 ? 1 : 2;  // cursor, cue, loop
        EXPECT_EQ(m.color[channel], 1.0f) << m.kind;
        EXPECT_EQ(m.reserved, m.kind == 8 ? 2 : 1) << m.kind;
    }
}

TEST_F(Tick, SlowPitchResetMovesTenUnitsAPhaseAndTheSecondDeckWaitsForTheFirst) {
    FakeControls& c = scope.controls;
    for (int deck : {0, 1}) {
        c.present[FakeControls::key("deck_pitch", deck)] = true;
        handlerContext().deckState[deck].slowResetPitch = 1;
    }
    c.positions[FakeControls::key("deck_pitch", 0)] = -35;
    c.positions[FakeControls::key("deck_pitch", 1)] = 5;
    // From -35 each step adds 10 until -5, where a full step would pass the middle, so the last
    // one stops at 0. Deck 1 stays at 5 with its flag set during the first three steps, and is at
    // 0 once the fourth step has brought deck 0 home.
    const int expected0[] = {-25, -15, -5, 0};
    for (int step = 0; step < 4; step++) {
        tickToPhase(2);
        EXPECT_EQ(position("deck_pitch", 0), expected0[step]) << step;
        EXPECT_EQ(position("deck_pitch", 1), step < 3 ? 5 : 0) << step;
        EXPECT_EQ(handlerContext().deckState[1].slowResetPitch.load(), step < 3 ? 1 : 0) << step;
    }
    EXPECT_EQ(handlerContext().deckState[0].slowResetPitch.load(), 0);
}

TEST_F(Tick, AutomixStartsWhenTheAudibleDeckNearsItsEnd) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file("song.wav")));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file("song.wav")));
    // The fade time is in tenths of a second. Deck 0 is placed 4 s before its end and so is
    // already inside the 5 s fade. What holds the fade back below is first the setting and then
    // the crossfader, not the position.
    setting("AutoMixFadeTime", 50);  // 5 s
    place(rig->deckA, rig->deckA.GetLength() - 4 * kRate);
    place(rig->deckB, 0);
    tick(4);
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);  // automix off
    setting("AutoMixOn", 1);
    scope.controls.positions[FakeControls::key("crossfader", -1)] = 100;  // deck 0 not heard
    tick(4);
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
    scope.controls.positions[FakeControls::key("crossfader", -1)] = 0;
    tick(2);
    EXPECT_GT(handlerContext().automix.load().velocity, 0.0f);
}

TEST_F(Tick, ALostBroadcastIsNoticedOnceAboutThreeSecondsIn) {
    ZUHandlerContext& c = handlerContext();
    ZUAudioBroadcast broadcast;  // never connected
    c.engine->audioBroadcast = &broadcast;
    c.audioBroadcastStarted = true;
    c.broadcastTimer = 0.0f;
    const auto recording = FakeControls::key("recording", -1);
    scope.controls.switched[recording] = true;
    // Each phase-6 tick adds ten frames' time, 0.15625 s: the 20th passes 3 s.
    constexpr float dt = 1.0f / 64;
    // 1/64 is exact in binary, so the sum has no rounding error. The phase-6 ticks are the 6th,
    // 16th and so on: 190 ticks hold 19 of them, 2.97 s, and ten more bring the 20th, 3.125 s.
    tick(190, dt);
    EXPECT_TRUE(c.audioBroadcastStarted);
    tick(10, dt);
    EXPECT_FALSE(c.audioBroadcastStarted);
    EXPECT_FALSE(scope.controls.switched[recording]);
    EXPECT_TRUE(scope.controls.switchedWithHandlers.empty())
        << "the broadcast alone ends, not whatever the button stops";
    EXPECT_EQ(c.broadcastTimer.load(), -1.0f);
    // The flag is set again but the timer stays at -1, so no check is running and the flag must be
    // left alone.
    c.audioBroadcastStarted = true;
    tick(100);
    EXPECT_TRUE(c.audioBroadcastStarted) << "noticed once";
    EXPECT_EQ(text("record_time", -1), "");
    c.audioBroadcastStarted = false;
    // The broadcast is local to this test, so the engine's pointer to it is cleared before it goes
    // out of scope.
    c.engine->audioBroadcast = nullptr;
}

// A connection still being made when the check falls due (a far server, a busy machine) is no
// lost one: left alone until the attempt ends, then stopped if it did not come about.
TEST_F(Tick, ABroadcastStillConnectingIsJudgedOnceTheAttemptEnds) {
    // Holds back each reply for 20 s, so that the connection is neither made nor refused while the
    // ticks run. It is declared before the broadcast and is therefore destroyed after it.
    dravik::test::LoopbackHttpServer silent([](const dravik::test::HttpRequest&) {
        dravik::test::HttpReply reply;
        reply.stallFor = std::chrono::seconds(20);
        return reply;
    });
    ZUHandlerContext& c = handlerContext();
    ZUAudioBroadcast broadcast;
    ZUAudioBroadcast::Settings settings;
    settings.port = ZUString(std::to_string(silent.port()).c_str());
    settings.password = ZUString("hackme-test");
    broadcast.setSettings(settings);
    broadcast.open("");
    c.engine->audioBroadcast = &broadcast;
    c.audioBroadcastStarted = true;
    c.broadcastTimer = 0.0f;
    tick(300);  // five seconds of frames, in far less time than the attempts may take
    // Makes sure the attempt really was open during those frames. Had it already failed, the flag
    // checked next would say nothing about the waiting.
    ASSERT_TRUE(broadcast.isConnecting());
    EXPECT_TRUE(c.audioBroadcastStarted) << "not judged while connecting";
    broadcast.close();
    ASSERT_TRUE(dravik::test::waitFor([&] { return !broadcast.isConnecting(); }));
    // Ten ticks are a whole round and so contain one phase-6 tick, on which the overdue check is
    // made.
    tick(10);
    EXPECT_FALSE(c.audioBroadcastStarted) << "judged once given up";
    EXPECT_EQ(c.broadcastTimer.load(), -1.0f);
    c.engine->audioBroadcast = nullptr;
}

TEST_F(Tick, BackgroundWorkShowsItsCountAndTurnsTheSpinner) {
    analysisQueue.updateStatus(3);
    // The spinner turns 55 degrees a second. One second gives 55, six more give 385, which wraps
    // to 25, and half a second more gives 52.5. A change in the count doesn't restart it, but
    // hiding it sets the angle back to 0.
    tick(1, 1.0f);
    EXPECT_EQ(text("background_tasks_remaining", -1), "3 remaining");
    EXPECT_TRUE(host.shown[FakeHost::key("img_background_tasks_spinner", -1)]);
    EXPECT_FLOAT_EQ(host.rotation[FakeHost::key("img_background_tasks_spinner", -1)], 55.0f);
    tick(6, 1.0f);
    EXPECT_FLOAT_EQ(host.rotation[FakeHost::key("img_background_tasks_spinner", -1)], 385.0f - 360.0f);
    analysisQueue.updateStatus(2);
    tick(1, 0.5f);
    EXPECT_EQ(text("background_tasks_remaining", -1), "2 remaining");
    EXPECT_FLOAT_EQ(host.rotation[FakeHost::key("img_background_tasks_spinner", -1)], 25.0f + 27.5f) << "still turning";
    analysisQueue.updateStatus(0);
    tick();
    EXPECT_EQ(text("background_tasks_remaining", -1), "");
    EXPECT_FALSE(host.shown[FakeHost::key("background_tasks_remaining", -1)]);
    EXPECT_FALSE(host.shown[FakeHost::key("img_background_tasks_spinner", -1)]);
    // Shown again, it starts upright.
    analysisQueue.updateStatus(1);
    tick(1, 1.0f);
    EXPECT_FLOAT_EQ(host.rotation[FakeHost::key("img_background_tasks_spinner", -1)], 55.0f);
}

// What the window says of the audio devices, in the remaining-tasks text: an input that is gone
// or missing only while a deck plays its line input, the output device whenever it is gone; and
// nothing once all is well again.
TEST_F(Tick, TheWindowSaysWhenTheLineInputOrTheOutputDeviceIsGone) {
    ZUPumpedAudioDevice card;
    dravik::test::CaptureStandIn capture(card, dravik::test::CaptureForm::kSamePeriod, 1184, 2);
    addExtraAudioDevice(dravik::test::pumpedDevice("card", &card, 2, 2, 1184));
    // The scan comes after the card is added, so the card is in the list and, as its last entry,
    // can be opened below by the total less one.
    scanAudioDevices();
    ZUAudioDeviceCallback silence = [](float* block, int frames, int channels, void*) {
        std::fill_n(block, static_cast<size_t>(frames) * channels, 0.0f);
        return frames;
    };
    auto source = [](long, float* into) { into[0] = into[1] = 0.25f; };
    {
        // The inner block ends the output before the device list is freed and before the card it
        // plays on is destroyed.
        unsigned inputs = 0, outputs = 0;
        CCAoutput out(getAudioDeviceTotal(0, 0) - 1, -1, 44100, inputs, outputs, silence, silence, 1184, nullptr);
        auto play = [&](double seconds) {
            for (long p = 0; p < std::lround(seconds * 44100 / 1184); p++)
                ASSERT_TRUE(capture.outputPeriod(source));
        };
        play(1.0);
        // The input stays away for 186 periods of 1184 frames, about 5 s. The 2 s played next are
        // 74 of them, so it is still gone at the first checks. The 4 s played later are 149 more,
        // 223 in all, by which time it is back.
        capture.unplug(std::lround(5.0 * 44100 / 1184));
        play(2.0);
        tick();
        EXPECT_EQ(text("background_tasks_remaining", -1), "") << "no deck plays its line input";
        // The input was lost before the deck began to use it. The message must still appear on the
        // next tick, so it depends on the present state and not on the moment of the loss.
        rig->deckA.SetTimecodedVinylMode(1);
        tick();
        EXPECT_EQ(text("background_tasks_remaining", -1), "Line input device gone");
        EXPECT_TRUE(host.shown[FakeHost::key("background_tasks_remaining", -1)]);
        play(4.0);
        tick();
        EXPECT_EQ(text("background_tasks_remaining", -1), "") << "back";
        out.setOutputGone(true);
        play(0.1);
        // No deck uses the line input any more, which shows that the message about the output
        // doesn't depend on one.
        rig->deckA.SetTimecodedVinylMode(0);
        tick();
        EXPECT_EQ(text("background_tasks_remaining", -1), "Audio output gone: waiting");
        out.setOutputGone(false);
        play(0.1);
        tick();
        EXPECT_EQ(text("background_tasks_remaining", -1), "");
        EXPECT_FALSE(host.shown[FakeHost::key("background_tasks_remaining", -1)]);
    }
    clearExtraAudioDevices();
    freeScanAudioDevices();
}

}  // namespace
