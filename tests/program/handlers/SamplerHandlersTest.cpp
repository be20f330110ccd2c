// Sampler handlers on real slots: the banks file, play modes, sending a deck's loop, slot
// recordings, and the pitch, filter and name rules.

#include "AudioFixtures.h"
#include "AudioTool.h"
#include "HungDrive.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUDriveReads.h"
#include "base/common/ZURealtime.h"
#include "base/language/ZULanguage.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

// The drop-down and the sliders run their change handlers as the skin's do.
void wireSliders(FakeControls& controls) {
    // The eight slots' actions have consecutive indexes, so the first slot's index plus i gives
    // slot i's. The slot number is captured by value, since the handlers run long after this loop
    // has ended.
    for (int i = 0; i < ZUHandlerContext::kSamplerSlots; i++) {
        controls.changeHandlers[{GetActionIndex("sampler1_vol") + i, -1}] = [i](int v, int) {
            OnSliderChange_SamplerVolume(v, i, -1, nullptr);
        };
        controls.changeHandlers[{GetActionIndex("sampler1_pitch") + i, -1}] = [i](int v, int) {
            OnSliderChange_SamplerPitch(v, i, -1, nullptr);
        };
        // A choice in the drop-down has its own handler list, apart from the sliders' change
        // handlers, and passes the item's position rather than a number of beats.
        controls.selectHandlers[{GetActionIndex("dropdown_sampler1_beats") + i, -1}] = [i](int item, int) {
            OnDropdownChange_SamplerBeats(item, i, -1, nullptr);
        };
        // The buttons' handlers get the new state as their first argument and run when a button is
        // switched with its handlers.
        controls.switchHandlers[{GetActionIndex("sampler1_loop") + i, -1}] = [i](int on, int) {
            OnButtonPress_SamplerLoop(on, i, -1, nullptr);
        };
        controls.switchHandlers[{GetActionIndex("sampler1_sync") + i, -1}] = [i](int on, int) {
            OnButtonPress_SamplerSync(on, i, -1, nullptr);
        };
    }
}

// The slots are real players made from one table and entered in the engine, while the controls and
// dialogs are fakes. The players are declared last, so they are destroyed before the table and the
// database they were made with.
class SamplerHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        // The folder and its two sounds are made once and shared by the suite's tests, so a file
        // written by one test can still be there in the next. "hit.wav" lasts one second, which
        // makes the tempo figures easy to follow: 4 beats in it are 240 BPM.
        dir_ = new dravik::test::TempDir;
        ASSERT_TRUE(dravik::test::makeAudio(dir_->file("hit.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"}));
        // The ampersand in the name is there for the banks file, where it has to be escaped.
        ASSERT_TRUE(dravik::test::makeAudio(dir_->file("a&b.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        prefs = std::make_unique<ZUPreferences>(dir_->file("settings.xml").c_str(), nullptr);
        handlerContext().preferences = prefs.get();
        wireSliders(scope.controls);
        makeSlots();
    }
    void makeSlots() {
        for (int i = 0; i < ZUHandlerContext::kSamplerSlots; i++) {
            // reset() deletes the player that was there, so the engine's pointer is replaced in
            // the same turn. Tests call this again to act out a restart with empty slots.
            slots[i].reset(table.create(i, &library_));
            handlerContext().engine->sampler[i] = slots[i].get();
        }
    }
    ZUSamplerPlayer& slot(int i) { return *slots[i]; }
    // Builds the control's key from the first slot's action plus the slot number. The -1 matches
    // the keys used in wireSliders.
    static FakeControls::Key key(const char* firstSlotAction, int slot) {
        return {GetActionIndex(firstSlotAction) + slot, -1};
    }
    // Like the two below, this indexes a map, so a control that nobody touched reads as 0, off or
    // empty text instead of failing.
    int position(const char* action, int i) { return scope.controls.positions[key(action, i)]; }
    bool lit(const char* action, int i) { return scope.controls.switched[key(action, i)]; }
    std::string text(const char* action, int i) { return scope.controls.texts[key(action, i)]; }
    ZUString file(const char* name) { return ZUString(dir_->file(name).c_str()); }
    // The files asked for are read aside: this waits for them and fills their slots, as the main
    // thread does when the reads post it.
    static void filled() {
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // to its own checks.
        ASSERT_TRUE(dravik::test::waitFor([] {
            fillReadSampleSlots();
            return samplerLoadsPending() == 0;
        }));
    }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    std::unique_ptr<ZUPreferences> prefs;
    ZUSamplerSlots table;
    std::unique_ptr<ZUSamplerPlayer> slots[ZUHandlerContext::kSamplerSlots];
};
dravik::test::TempDir* SamplerHandlers::dir_ = nullptr;

TEST_F(SamplerHandlers, BanksRoundTripEverySlotThatHasAFile) {
    // Slot 0 carries non-default values throughout so that a field lost or swapped on the way to
    // the file and back would show.
    samplerLoadAudioAndSetDetails(0, file("hit.wav"), nullptr, 0, 100, -250, 4, true, true);
    samplerLoadAudioAndSetDetails(2, file("a&b.wav"), nullptr, 0, 127, 1200, 0, false, false);
    // 4410 stereo frames held in memory stand for a loop, which has no file behind it.
    std::vector<float> memory(2 * 4410, 0.25f);
    samplerLoadAudioAndSetDetails(3, ZUString(""), memory.data(), 4410, 102, 0, 1, true, true);  // no path: not saved
    samplerLoadAudioAndSetDetails(5, file("missing.wav"), nullptr, 0, 127, 0, 0, false, false);
    filled();
    EXPECT_EQ(text("sampler1_name", 0), "hit");
    EXPECT_EQ(text("sampler1_name", 3), "loop");
    EXPECT_EQ(text("sampler1_name", 5), "error");
    EXPECT_EQ(scope.controls.graphs[key("sampler1_pos", 5)].first, nullptr);  // nothing to draw
    EXPECT_EQ(scope.controls.graphs[key("sampler1_pos", 0)].second, 44100);
    // The volume runs from 0 to 127 and is shown in percent: 100 / 127 is 78.7, rounded to 79.
    EXPECT_EQ(text("sampler1_vol_val", 0), "79");
    EXPECT_EQ(text("sampler1_pitch_val", 0), "2.50 %");
    // The drop-down holds beats by position, and 4 beats is item 3.
    EXPECT_EQ(scope.controls.selected[key("dropdown_sampler1_beats", 0)], 3);
    EXPECT_EQ(slot(0).GetTotalBeats(), 4);
    EXPECT_EQ(text("sampler1_bpm_val", 0), "246");  // 4 beats in a second, 2.5 % faster
    EXPECT_FALSE(lit("sampler1_sync", 2));

    const ZUString bank = file("sampler.xml");
    ASSERT_TRUE(SaveSamplerBanks(bank));
    // The whole file is compared byte for byte. It starts with a UTF-8 byte order mark, and its
    // indexes count from 1, so slot 0 is index 1. Slots without a file and the one whose file
    // failed to load are left out, which is why index 3 follows index 1.
    const std::string expected =
        std::string("\xEF\xBB\xBF") +
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<sampler version=\"2\">\n"
        "<sample index=\"1\" file=\"" +
        dir_->file("hit.wav") +
        "\" beats=\"4\" autosync=\"1\" loop=\"1\" pitch=\"-250\" volume=\"100\" />\n"
        "<sample index=\"3\" file=\"" +
        dir_->path() +
        "/a&amp;b.wav\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"1200\" volume=\"127\" />\n"
        "</sampler>\n";
    EXPECT_EQ(dravik::test::readFileBytes(dir_->file("sampler.xml")), expected);

    // A fresh program: new slots and controls, filled from the file.
    scope.controls = FakeControls();
    // The fresh controls have lost their handlers, so they are wired again before the banks are
    // loaded. Otherwise the sliders set by the load would not reach the slots.
    wireSliders(scope.controls);
    makeSlots();
    LoadSamplerBanks(bank, ZUString(""));
    filled();
    EXPECT_TRUE(slot(0).loaded.load());
    EXPECT_EQ(slot(0).getFileName().toStdString(), dir_->file("hit.wav"));
    EXPECT_EQ(position("sampler1_vol", 0), 100);
    EXPECT_EQ(position("sampler1_pitch", 0), -250);
    // The pitch of -250 is hundredths of a percent with the sign flipped: 1 + 250 / 10000 = 1.025.
    EXPECT_NEAR(slot(0).speed.load(), 1.025, 1e-9);
    EXPECT_TRUE(lit("sampler1_loop", 0));
    EXPECT_TRUE(lit("sampler1_sync", 0));
    EXPECT_EQ(slot(2).getFileName().toStdString(), dir_->path() + "/a&b.wav");
    EXPECT_FALSE(lit("sampler1_loop", 2));
    EXPECT_EQ(position("sampler1_pitch", 2), 1200);
    // The loop from memory was not written to the file, so its slot comes back empty.
    EXPECT_FALSE(slot(3).loaded.load());
}

// Until its file is read (on a drive read) and the main thread fills it, a slot says it loads,
// the banks file names it as asked, and a press on it asks for no file; a newer load, a file's or
// a loop's, wins over one still read.
TEST_F(SamplerHandlers, ASlotWaitingForItsFileKeepsItAndTheNewestLoadWins) {
    std::vector<float> memory(2 * 4410, 0.25f);
    samplerLoadAudioAndSetDetails(0, file("hit.wav"), nullptr, 0, 90, 300, 4, true, true);
    // Slot 1 is asked for one file and then another, and slot 2 for a file and then a loop from
    // memory. In both the later call must win although the earlier read may still be going on.
    samplerLoadAudioAndSetDetails(1, file("a&b.wav"), nullptr, 0, 127, 0, 0, false, false);
    samplerLoadAudioAndSetDetails(1, file("hit.wav"), nullptr, 0, 100, 0, 2, false, true);
    samplerLoadAudioAndSetDetails(2, file("hit.wav"), nullptr, 0, 127, 0, 0, false, false);
    samplerLoadAudioAndSetDetails(2, ZUString(""), memory.data(), 4410, 102, 0, 1, true, true);
    EXPECT_FALSE(slot(0).loaded.load());
    EXPECT_TRUE(samplerSlotLoading(0));
    EXPECT_EQ(text("sampler1_name", 0), getTextName(txt_loading1).toStdString());
    // Slots 0 and 1 wait, one load each. The replaced load of slot 1 is not counted, and slot 2 is
    // no longer waiting because the loop filled it straight away.
    EXPECT_EQ(samplerLoadsPending(), 2);
    // Taken before anything is filled, so the file, beats, pitch and volume must come from what
    // was asked for, not from the players.
    const std::string banks = SamplerBanksXml();
    EXPECT_NE(banks.find("<sample index=\"1\" file=\"" + dir_->file("hit.wav") +
                         "\" beats=\"4\" autosync=\"1\" loop=\"1\" pitch=\"300\" volume=\"90\" />"),
              std::string::npos)
        << banks;
    EXPECT_NE(banks.find("<sample index=\"2\" file=\"" + dir_->file("hit.wav") + "\" beats=\"2\""), std::string::npos)
        << banks;
    EXPECT_EQ(banks.find("a&amp;b.wav"), std::string::npos) << banks;
    EXPECT_EQ(banks.find("index=\"3\""), std::string::npos) << "a loop has no file" << banks;
    // An empty slot would open the chooser on release. A loading one must not, though it has no
    // sound yet either.
    OnButtonPress_SamplerPlayNew(-1, 0, -1, nullptr);
    OnButtonRelease_SamplerPlayNew(-1, 0, -1, nullptr);
    EXPECT_TRUE(scope.dialogs.chooserCalls.empty());

    filled();
    EXPECT_EQ(slot(0).getFileName().toStdString(), dir_->file("hit.wav"));
    EXPECT_EQ(position("sampler1_pitch", 0), 300);
    EXPECT_EQ(slot(0).GetTotalBeats(), 4);
    EXPECT_EQ(text("sampler1_name", 0), "hit");
    EXPECT_EQ(slot(1).getFileName().toStdString(), dir_->file("hit.wav"));
    EXPECT_EQ(slot(1).GetTotalBeats(), 2);
    EXPECT_EQ(text("sampler1_name", 2), "loop");
    // The replaced read of slot 2 may have finished by now, and its file must not have been put
    // over the loop.
    EXPECT_TRUE(slot(2).getFileName().isEmpty());
    EXPECT_EQ(slot(2).GetLength(), 4410);
    EXPECT_EQ(SamplerBanksXml(), banks) << "the banks as asked are the banks filled";
}

// A slot's file on a drive that holds its reads (of both kinds): the load returns at once, another
// slot's local file fills meanwhile, a newer load of the held slot wins, and the held read, once
// the drive answers, changes nothing.
class SamplerHeldDrive : public SamplerHandlers, public ::testing::WithParamInterface<dravik::test::HungDrive::Kind> {
protected:
    void SetUp() override {
        // The base set-up comes first, since it makes the slots and preferences that the loads
        // below use.
        SamplerHandlers::SetUp();
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(share);
        // The file is copied to the folder behind the mount and is then read through the share as
        // "far.wav".
        std::filesystem::copy_file(dir_->file("hit.wav"), backing + "/far.wav",
                                   std::filesystem::copy_options::overwrite_existing);
        drive = std::make_unique<dravik::test::HungDrive>(backing, share, GetParam());
        // The skip leaves SetUp before the reads are made. TearDown still runs after it, which is
        // why it checks both pointers.
        if (!drive->mounted()) GTEST_SKIP() << "no FUSE here: " << drive->why();
        // Made after the mount, so that its threads see it; the share is its own drive.
        reads = std::make_unique<ZUDriveReads>([this](const std::string& path) {
            return path.rfind(share, 0) == 0 ? std::string("share") : std::string("local");
        });
        setSamplerFileReads(reads.get());
    }
    void TearDown() override {
        // The order matters. The drive is released so that held reads can end, then the reads are
        // waited for, then what they brought is filled in, and only then are the reads taken away
        // from the sampler, before the member is destroyed.
        if (drive) drive->release();
        if (reads) dravik::test::waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; });
        filled();
        setSamplerFileReads(nullptr);
    }
    dravik::test::TempDir here;
    // The members are initialised in this order, so `here` must come before the paths made from
    // it, and `share` before `far`.
    const std::string backing = here.file("backing"), share = here.file("share"), far = share + "/far.wav";
    // Declared before the reads, so that the reads are destroyed while the drive still exists.
    std::unique_ptr<dravik::test::HungDrive> drive;
    std::unique_ptr<ZUDriveReads> reads;
};

TEST_P(SamplerHeldDrive, AHeldSlotHoldsNoOtherAndTheNewestLoadWins) {
    // The drive hangs before the load is asked for, so the read is sure to meet a drive that does
    // not answer.
    drive->hang();
    samplerLoadAudioAndSetDetails(0, ZUString(far.c_str()), nullptr, 0, 90, 0, 4, false, false);
    ASSERT_TRUE(dravik::test::waitFor([&] { return drive->waiting() > 0; })) << "the read waits for the drive";
    EXPECT_TRUE(samplerSlotLoading(0));
    EXPECT_EQ(text("sampler1_name", 0), getTextName(txt_loading1).toStdString());
    EXPECT_NE(SamplerBanksXml().find(far), std::string::npos) << "the banks keep what the slot waits for";

    samplerLoadAudioAndSetDetails(1, file("hit.wav"), nullptr, 0, 127, 0, 0, false, false);
    // filled() cannot be used here: it waits until nothing is pending, and slot 0 stays pending
    // while its drive hangs. This loop waits for slot 1 alone.
    ASSERT_TRUE(dravik::test::waitFor([&] {
        fillReadSampleSlots();
        return slot(1).loaded.load();
    }));
    EXPECT_TRUE(samplerSlotLoading(0));

    // The newer file takes over slot 0, so the held read no longer counts as pending and filled()
    // can finish while the drive still hangs.
    samplerLoadAudioAndSetDetails(0, file("a&b.wav"), nullptr, 0, 127, 0, 0, false, false);
    filled();
    EXPECT_EQ(slot(0).getFileName().toStdString(), dir_->file("a&b.wav"));
    EXPECT_GT(drive->waiting(), 0) << "the first read still waits";

    drive->release();
    ASSERT_TRUE(dravik::test::waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; }));
    // One more fill after the late read has ended gives its result the chance to land in the slot,
    // which must keep the newer file.
    fillReadSampleSlots();
    EXPECT_EQ(slot(0).getFileName().toStdString(), dir_->file("a&b.wav"));
    EXPECT_EQ(text("sampler1_name", 0), "a&b");
}

// The same test runs with a drive whose reads give up when interrupted and with one that holds
// them even through a kill.
INSTANTIATE_TEST_SUITE_P(BothKinds, SamplerHeldDrive,
                         ::testing::Values(dravik::test::HungDrive::Kind::GivesUpOnInterrupt,
                                           dravik::test::HungDrive::Kind::HoldsThroughKill));

// A sample whose name is no UTF-8 (an older Latin-1 collection) is the same file after a restart.
TEST_F(SamplerHandlers, ASampleNamedInLatin1LoadsAgainFromTheBanks) {
    // The byte E9 followed by a full stop is not valid UTF-8. The name goes in through
    // fromFileSystem and is compared through toFileSystem, so the raw bytes must survive both the
    // string and the banks file.
    const std::string latin1 = dir_->file("caf\xE9.wav");
    std::filesystem::copy_file(dir_->file("hit.wav"), latin1, std::filesystem::copy_options::overwrite_existing);
    samplerLoadAudioAndSetDetails(1, ZUString::fromFileSystem(latin1.c_str()), nullptr, 0, 127, 0, 0, false, false);
    filled();
    ASSERT_TRUE(slot(1).loaded.load());
    const ZUString bank = file("latin1-banks.xml");
    ASSERT_TRUE(SaveSamplerBanks(bank));

    // New controls and slots act out the restart, so the name can only come back from the saved
    // banks.
    scope.controls = FakeControls();
    wireSliders(scope.controls);
    makeSlots();
    LoadSamplerBanks(bank, ZUString(""));
    filled();
    EXPECT_TRUE(slot(1).loaded.load());
    EXPECT_EQ(slot(1).getFileName().toFileSystem(), latin1);
}

// The bank the program copies into a new data folder fills all eight slots with its sounds.
TEST_F(SamplerHandlers, TheShippedBankLoadsItsEightSounds) {
    // The test needs this variable to find the source tree. Without it the test fails here instead
    // of being skipped.
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string folder = std::string(source) + "/resources/samples/";
    // The second argument is the folder in which the bank's bare file names are looked up.
    LoadSamplerBanks(ZUString((folder + "sampler.xml").c_str()), ZUString(folder.c_str()));
    filled();
    for (int i = 0; i < ZUHandlerContext::kSamplerSlots; i++) {
        EXPECT_TRUE(slot(i).loaded.load()) << i;
        EXPECT_NE(text("sampler1_name", i), "error") << i;
    }
    EXPECT_EQ(text("sampler1_name", 0), "kick");
    EXPECT_EQ(position("sampler1_vol", 0), 110);
    EXPECT_EQ(slot(2).GetTotalBeats(), 4);
    EXPECT_TRUE(lit("sampler1_loop", 2));
    EXPECT_TRUE(lit("sampler1_sync", 5));
}

TEST_F(SamplerHandlers, BanksWithGapsLoadDefaultsAndBadFilesChangeNothing) {
    std::filesystem::copy_file(dir_->file("hit.wav"), dir_->file("kick.wav"),
                               std::filesystem::copy_options::overwrite_existing);
    auto write = [&](const std::string& name, const std::string& body) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bank is read.
        std::ofstream(dir_->file(name)) << body;
        return file(name.c_str());
    };
    // Index 2 is slot 1. Indexes 0 and 9 fall outside the eight slots and are passed over, and
    // index 3 sits in another element, so slot 2 stays empty. Index 4 comes twice, first with a
    // file that does not exist. "TRUE" and "y" count as on, and the version is not held against
    // the file.
    const ZUString bank = write("defaults.xml",
                                "<?xml version=\"1.0\"?>\n<sampler version=\"7\">"
                                "<sample index=\"2\" file=\"kick.wav\" beats=\"3\"/>"
                                "<other index=\"3\" file=\"kick.wav\"/>"
                                "<sample index=\"9\" file=\"kick.wav\"/>"
                                "<sample index=\"0\" file=\"kick.wav\"/>"
                                "<sample index=\"4\" file=\"nothing.wav\" loop=\"yes\"/>"
                                "<sample index=\"4\" file=\"kick.wav\" loop=\"TRUE\" autosync=\"y\"/>"
                                "</sampler>");
    LoadSamplerBanks(bank, ZUString((dir_->path() + "/").c_str()));
    filled();
    EXPECT_TRUE(slot(1).loaded.load());
    EXPECT_EQ(position("sampler1_vol", 1), 127);  // absent volume: full, not silent
    EXPECT_EQ(position("sampler1_pitch", 1), 0);
    EXPECT_EQ(scope.controls.selected[key("dropdown_sampler1_beats", 1)], 0);  // 3 beats is no item
    EXPECT_EQ(slot(1).GetTotalBeats(), 0);
    for (int i : {0, 2, 5, 6, 7})
        EXPECT_FALSE(slot(i).loaded.load()) << i;
    EXPECT_TRUE(slot(3).loaded.load());  // the later element filled it again
    EXPECT_TRUE(lit("sampler1_loop", 3));
    EXPECT_EQ(slot(3).loop.load(), 1);
    EXPECT_FALSE(lit("sampler1_sync", 3));  // no tempo: the button goes off, the flag stays
    EXPECT_EQ(slot(3).GetAutoSync(), 1);
    EXPECT_TRUE(scope.dialogs.notes.empty());  // not asked by a hand

    // A wrong root element, XML that breaks off and an empty file: none of them may fill slot 0,
    // though the first names a file that exists.
    for (const char* body :
         {"<notsampler><sample index=\"1\" file=\"kick.wav\"/></notsampler>", "<sampler><sample", ""}) {
        LoadSamplerBanks(write("bad.xml", body), ZUString((dir_->path() + "/").c_str()));
        EXPECT_FALSE(slot(0).loaded.load()) << body;
    }
    // A missing banks file leaves the slots as they were, so slot 1 keeps the sound it got from
    // the first bank.
    LoadSamplerBanks(file("absent.xml"), ZUString(""));
    EXPECT_TRUE(slot(1).loaded.load());
    // A folder that cannot be written keeps the old file and says so.
    EXPECT_FALSE(SaveSamplerBanks(file("no-such-folder/sampler.xml")));
}

TEST_F(SamplerHandlers, PlayButtonFollowsTheSamplerMode) {
    samplerLoadAudioAndSetDetails(0, file("hit.wav"), nullptr, 0, 127, 0, 0, false, false);
    filled();
    ZUSamplerPlayer& s = slot(0);
    auto press = [&] { OnButtonPress_SamplerPlayNew(-1, 0, -1, nullptr); };
    auto release = [&] { OnButtonRelease_SamplerPlayNew(-1, 0, -1, nullptr); };

    // Normal: a second press stops and rewinds.
    press();
    release();
    EXPECT_NE(s.playState.load(), 0);
    // The position is moved away from the start so that the rewind by the second press can be
    // seen.
    s.SetCurrentPos(1000);
    press();
    EXPECT_EQ(s.playState.load(), 0);
    EXPECT_EQ(s.GetCurrentPos(), 0);
    EXPECT_EQ(position("sampler1_pitch", 0), 0);

    // Stutter: every press restarts from the beginning.
    prefs->setValue("SamplerMode", 1, 0, false, false);
    press();
    // Again moved on, so that a position of 0 after the press proves a restart and not a slot that
    // never advanced.
    s.SetCurrentPos(5000);
    press();
    EXPECT_NE(s.playState.load(), 0);
    EXPECT_EQ(s.GetCurrentPos(), 0);
    // In this mode a further press restarts the sound, so the right button is what stops it.
    OnButtonRightPress_SamplerPlayNew(-1, 0, -1, nullptr);
    EXPECT_EQ(s.playState.load(), 0);

    // Instant: sounds only while held.
    prefs->setValue("SamplerMode", 2, 0, false, false);
    press();
    EXPECT_NE(s.playState.load(), 0);
    release();
    EXPECT_EQ(s.playState.load(), 0);

    // Any other mode starts nothing.
    prefs->setValue("SamplerMode", 5, 0, false, false);
    press();
    EXPECT_EQ(s.playState.load(), 0);
    EXPECT_TRUE(scope.dialogs.chooserCalls.empty());

    // An empty slot asks for a file on release; the chosen one is loaded at full volume.
    scope.dialogs.files = {dir_->file("hit.wav")};
    OnButtonPress_SamplerPlayNew(-1, 4, -1, nullptr);
    OnButtonRelease_SamplerPlayNew(-1, 4, -1, nullptr);
    filled();
    ASSERT_EQ(scope.dialogs.chooserCalls.size(), 1u);
    EXPECT_FALSE(scope.dialogs.chooserCalls[0].save);
    EXPECT_TRUE(slot(4).loaded.load());
    EXPECT_EQ(position("sampler1_vol", 4), 127);
}

TEST_F(SamplerHandlers, SyncNeedsATempoAndBeatsGiveIt) {
    samplerLoadAudioAndSetDetails(1, file("hit.wav"), nullptr, 0, 127, 0, 0, false, false);
    filled();
    // The button is lit before its handler runs, as a click would leave it. The handler then
    // switches it off again because a sample without beats has no tempo to follow.
    scope.controls.switched[key("sampler1_sync", 1)] = true;
    OnButtonPress_SamplerSync(1, 1, -1, nullptr);
    EXPECT_FALSE(lit("sampler1_sync", 1));
    EXPECT_EQ(scope.dialogs.notes.size(), 1u) << "a note, which holds no deck";
    EXPECT_TRUE(scope.dialogs.messages.empty());

    OnDropdownChange_SamplerBeats(3, 1, -1, nullptr);  // 4 beats in one second: 240 BPM
    EXPECT_EQ(slot(1).GetTotalBeats(), 4);
    EXPECT_EQ(text("sampler1_bpm_val", 1), "240");
    // 5000 is -50 percent, so the speed is 0.5 and the shown tempo falls from 240 to 120. The
    // beats stay the same.
    OnSliderChange_SamplerPitch(5000, 1, -1, nullptr);  // half speed
    EXPECT_EQ(text("sampler1_bpm_val", 1), "120");
    EXPECT_EQ(text("sampler1_pitch_val", 1), "-50.00 %");
    scope.controls.switched[key("sampler1_sync", 1)] = true;
    OnButtonPress_SamplerSync(1, 1, -1, nullptr);
    EXPECT_TRUE(lit("sampler1_sync", 1));
    EXPECT_EQ(slot(1).GetAutoSync(), 1);
}

TEST(SamplerRules, PitchTextFilterAndRecordingName) {
    // Zero has its own short form, "0 %". Otherwise the sign is flipped and two decimals are
    // shown, so -7 gives "0.07 %".
    struct Text {
        int position;
        const char* text;
    } texts[] = {{0, "0 %"}, {250, "-2.50 %"}, {-250, "2.50 %"}, {5000, "-50.00 %"}, {-7, "0.07 %"}};
    for (const Text& t : texts)
        EXPECT_EQ(samplerPitchText(t.position), t.text) << t.position;

    // Positions below the middle are a low pass that closes from 19400 Hz at -1 down to 38 Hz at
    // -63. Those above are a high pass that rises from 34 Hz to 17500 Hz. The frequency may be off
    // by two percent.
    struct Cut {
        int position;
        bool lowPass;
        float hz;
    } cuts[] = {{-63, true, 38.0f}, {-1, true, 19400.0f}, {1, false, 34.0f}, {63, false, 17500.0f}};
    for (const Cut& c : cuts) {
        const SamplerFilter f = samplerFilterFor(c.position);
        EXPECT_EQ(f.lowPass, c.lowPass) << c.position;
        EXPECT_NEAR(f.frequency, c.hz, c.hz * 0.02f) << c.position;
    }
    // The middle position has no filter and says so with a negative frequency.
    EXPECT_LT(samplerFilterFor(0).frequency, 0.0f);

    // struct tm counts months from 0, so 11 is December. The name holds month, day, time and the
    // slot number as given, but not the year.
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(samplerRecordingName(t, 2), "sample-Dec05-140709-2.aif");

    // A second recording in the same second never replaces the first.
    dravik::test::TempDir dir;
    const ZUString folder((dir.path() + "/").c_str());
    EXPECT_EQ(samplerRecordingPath(folder, t, 2).toStdString(), dir.file("sample-Dec05-140709-2.aif"));
    // With both the plain name and the one ending in _1 taken, the search must go on to _2.
    std::ofstream(dir.file("sample-Dec05-140709-2.aif")) << "first";
    std::ofstream(dir.file("sample-Dec05-140709-2_1.aif")) << "second";
    EXPECT_EQ(samplerRecordingPath(folder, t, 2).toStdString(), dir.file("sample-Dec05-140709-2_2.aif"));
}

TEST_F(SamplerHandlers, RecordingIntoASlotLoadsWhatWasRecorded) {
    handlerContext().samplesDir = ZUString((dir_->path() + "/").c_str());
    samplerLoadAudioAndSetDetails(6, file("hit.wav"), nullptr, 0, 127, 0, 0, false, false);
    filled();
    scope.dialogs.answer = false;  // keep the sample
    // The first argument is the button's new state. The slot already holds a sample, so the user
    // is asked before it is replaced. After a no, the button goes dark and no recording file is
    // set.
    OnButtonRelease_SamplerRec(1, 6, -1, nullptr);
    EXPECT_FALSE(lit("sampler1_rec", 6));
    EXPECT_EQ(scope.dialogs.questions.size(), 1u);
    EXPECT_TRUE(slot(6).loaded.load());
    EXPECT_TRUE(slot(6).getRecordingFilename().isEmpty());
    OnButtonRelease_SamplerRec(0, 6, -1, nullptr);  // nothing recorded: the sample stays
    EXPECT_TRUE(slot(6).loaded.load());

    scope.dialogs.answer = true;
    OnButtonRelease_SamplerRec(1, 6, -1, nullptr);
    const std::string path = slot(6).getRecordingFilename().toStdString();
    // The name is built from the current time, so only its folder, its beginning and its ending
    // with the slot number can be checked.
    EXPECT_EQ(path.rfind(dir_->path() + "/sample-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 6), "-6.aif");
    std::vector<float> block(2 * 4410, 0.1f);
    for (int b = 0; b < 5; b++) {
        {
            ZURealtime::AudioThreadScope audio;
            // The table passes the block on to the slots that are recording. The pause after it is
            // as long as the block, so the slot's recorder can keep up.
            table.recordMaster(block.data(), 4410, 2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stopping loads the recorded file into the slot through the file reads, so the slot is full
    // only after filled().
    OnButtonRelease_SamplerRec(0, 6, -1, nullptr);
    filled();
    EXPECT_TRUE(slot(6).loaded.load());
    EXPECT_EQ(slot(6).getFileName().toStdString(), path);
    // Five blocks of 4410 frames, with none lost at the start or the end.
    EXPECT_EQ(slot(6).GetLength(), 5 * 4410);
    EXPECT_EQ(text("sampler1_name", 6), std::filesystem::path(path).stem().string());
}

// A slot whose recording cannot start (its samples folder is a file) stays dark and says why.
TEST_F(SamplerHandlers, ARecordingThatCannotStartSaysWhy) {
    std::ofstream(dir_->file("samples")) << "not a folder";
    // "samples" is a plain file here, so a path that uses it as a folder cannot be opened for
    // writing.
    handlerContext().samplesDir = ZUString(dir_->file("samples/").c_str());
    OnButtonRelease_SamplerRec(1, 3, -1, nullptr);
    EXPECT_FALSE(lit("sampler1_rec", 3));
    ASSERT_EQ(scope.dialogs.notes.size(), 1u);
    const std::string& text = scope.dialogs.notes[0];
    EXPECT_NE(text.find("The recording could not start because its file could not be written"), std::string::npos)
        << text;
    // The note gives the path that was tried, which points the user to the wrong folder setting.
    EXPECT_NE(text.find(dir_->file("samples/sample-")), std::string::npos) << text;
}

TEST_F(SamplerHandlers, SendingALoopFillsTheSlotWithWholeBeats) {
    ASSERT_TRUE(decktest::encode(decktest::clickTrack(120, 20), dir_->file("click.wav"), dir_->path(), decktest::kWav));
    EngineRig rig(dir_->path(), &library_);
    ASSERT_TRUE(decktest::loadFully(rig.deckA, dir_->file("click.wav")));
    handlerContext().engine->decks[0] = &rig.deckA;
    rig.deckA.SetPositionAsync(44100 * 2);
    // The position asked for above is set asynchronously, so a few blocks are played to let the
    // deck reach it before loops are made.
    ASSERT_TRUE(rig.play(4));

    // The drop-down's items count from 1, so item 1 is slot 0. It is put back to item 0 afterwards
    // even though nothing was sent.
    FSendLoopToOnChange(1, 0, 0, nullptr);  // no loop: nothing
    EXPECT_FALSE(slot(0).loaded.load());
    EXPECT_EQ(scope.controls.selected[FakeControls::key("dropdown_send_loop_to", 0)], 0);

    // The loop size is in 64ths of a beat, and a beat at 120 BPM is 22050 frames. Size 32 is half
    // a beat, 11025 frames, so it is laid down twice to fill one beat. Size 16 takes four copies,
    // and size 128 is two whole beats and needs one.
    struct Row {
        int size64;
        int slot;
        int frames;
        int beats;
        int copies;
    } rows[] = {{32, 0, 22050, 1, 2}, {128, 1, 44100, 2, 1}, {16, 2, 22050, 1, 4}};
    for (const Row& r : rows) {
        ASSERT_TRUE(rig.deckA.DoLoopFixed(r.size64, false));
        ASSERT_TRUE(rig.deckA.isLoopActive());
        FSendLoopToOnChange(r.slot + 1, 0, 0, nullptr);
        // No filled() is needed: the loop comes from memory and is in the slot when the call
        // returns.
        ZUSamplerPlayer& s = slot(r.slot);
        ASSERT_TRUE(s.loaded.load()) << r.size64;
        // Each copy may be a few frames off, so the allowed difference grows with the number of
        // copies.
        EXPECT_NEAR(s.GetLength(), r.frames, 4 * r.copies) << r.size64;
        EXPECT_EQ(s.GetTotalBeats(), r.beats) << r.size64;
        EXPECT_EQ(scope.controls.selected[key("dropdown_sampler1_beats", r.slot)], r.beats == 1 ? 1 : 2);
        EXPECT_EQ(position("sampler1_vol", r.slot), 102);
        // The slider draws the slot's own copy, not the buffer the loop passed through.
        const auto graph = scope.controls.graphs[key("sampler1_pos", r.slot)];
        EXPECT_EQ(graph.first, s.getAudioData());
        EXPECT_EQ(graph.second, s.GetLength());
        EXPECT_TRUE(lit("sampler1_loop", r.slot));
        EXPECT_TRUE(lit("sampler1_sync", r.slot));

        // The slot plays the loop `copies` times in a row.
        s.SetPlaying(1);
        std::vector<float> out(2 * static_cast<size_t>(r.frames));
        {
            ZURealtime::AudioThreadScope audio;
            // The slot is read in pieces of at most 441 frames, and the last piece is cut to what
            // is left.
            for (int at = 0; at < r.frames; at += 441)
                s.GetSamples(out.data() + 2 * at, std::min(441, r.frames - at));
        }
        // The length of one copy in frames. The comparison below covers twice as many samples,
        // since both channels are interleaved.
        const int loop = s.GetLength() / r.copies;
        double energy = 0.0, difference = 0.0;
        for (int c = 1; c < r.copies; c++)
            for (int i = 0; i < 2 * loop; i++) {
                energy += out[i] * out[i];
                difference += std::fabs(out[i] - out[2 * loop * c + i]);
            }
        // With a single copy there is nothing to compare and both sums stay 0. The energy check is
        // needed because silence would also give equal copies.
        if (r.copies > 1) {
            EXPECT_GT(energy, 0.0) << r.size64;
            EXPECT_LT(difference, 1e-3) << r.size64;
        }
        // Ends this row's loop, so that the next row sets its own on a deck without one.
        rig.deckA.ExitLoop(1);
    }

    // A deck without a tempo sends nothing.
    handlerContext().engine->decks[1] = &rig.deckB;
    // Item 4 is slot 3, which the rows above left empty. No track was loaded into this deck, so it
    // has no tempo to measure beats with.
    FSendLoopToOnChange(4, 0, 1, nullptr);
    EXPECT_FALSE(slot(3).loaded.load());

    // The progress control moves the deck.
    OnProgressPress(500, 0, 0, nullptr);
    ASSERT_TRUE(rig.play(2));
    EXPECT_NEAR(rig.deckA.GetCurrentPos(), rig.deckA.GetLength() / 2, 4410);
}

}  // namespace
