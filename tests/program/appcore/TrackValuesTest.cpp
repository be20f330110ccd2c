// What a track keeps of its own through loads and starts: the tick resets a deck's controls for the
// track it opens and applies the gain and equaliser the track brings, as the settings say, and
// none of that is kept as the track's. Real decks on the mixer and a real library; the skin's
// sliders are recorded by fakes that run the mixer's handlers, as the skin's do.

#include "TempDir.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickHost.h"
#include "program/appcore/ZUTickState.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

constexpr const char* kEqSliders[] = {"deck_eq_low", "deck_eq_mid", "deck_eq_high"};
// Where the user left the deck's sliders before a load, while it held no track.
constexpr int kUserGain = 33;
constexpr int kUserEq = 20;
// The equaliser the user gave the song while it played: -4.5 dB low, +1.5 dB high.
constexpr int kSongEq[] = {-15, 0, 15};

class TrackValuesAtLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str())));
    }
    void SetUp() override {
        ASSERT_TRUE(decktest::encode(decktest::clickTrack(120, 10), dir.file("song.wav"), dir.path(), decktest::kWav));
        resetTickState();
        installTickLinks({.host = &host});
        prefs = std::make_unique<ZUPreferences>(dir.file("settings.xml").c_str(), nullptr);
        handlerContext().preferences = prefs.get();
        for (int d = 0; d < 2; d++) {
            scope.controls.changeHandlers[FakeControls::key("deck_gain", d)] = [](int v, int deck) {
                FGainDeck(v, 0, deck, nullptr);
            };
            scope.controls.changeHandlers[FakeControls::key("deck_eq_low", d)] = [](int v, int deck) {
                FDeck_EqLow(v, 0, deck, nullptr);
            };
            scope.controls.changeHandlers[FakeControls::key("deck_eq_mid", d)] = [](int v, int deck) {
                FDeck_EqMid(v, 0, deck, nullptr);
            };
            scope.controls.changeHandlers[FakeControls::key("deck_eq_high", d)] = [](int v, int deck) {
                FDeck_EqHigh(v, 0, deck, nullptr);
            };
        }
    }
    void TearDown() override {
        rig.reset();
        uninstallTickLinks();
    }

    // A start of the program: the library as the last one saved it, decks of its own.
    void start() {
        rig.reset();
        library = std::make_unique<ZUDatabase>();
        if (!saved.empty()) {
            ASSERT_TRUE(library->load(ZUString(saved.c_str()), nullptr, nullptr));
        }
        rig = std::make_unique<EngineRig>(dir.path(), library.get());
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->mixer = &rig->mixer;
        c.engine->deckChannel[0] = &rig->channelA;
        c.engine->deckChannel[1] = &rig->channelB;
        c.engine->library = library.get();
    }
    void quit() {
        saved = dir.file("library.xml");
        ASSERT_TRUE(library->save(ZUString(saved.c_str()), false));
    }

    // Deck A loads the song, and the tick takes what the deck posted.
    void load() {
        ASSERT_TRUE(decktest::loadFully(rig->deckA, dir.file("song.wav")));
        Afis_TIME(0);
    }
    // Deck A closes the song, which stores what the deck keeps of it.
    void unload() {
        const ZUCodecBase::OpenStruct os = decktest::request("---$");
        ASSERT_TRUE(decktest::waitFor([&] { return rig->deckA.OpenFileName(&os, nullptr) == 1; }));
        ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckA.isLoadPending() && rig->deckA.GetLength() == 0; }));
        Afis_TIME(0);
    }
    void move(const char* slider, int value) { scope.controls.setPosition(GetActionIndex(slider), 0, value); }
    int position(const char* slider) { return scope.controls.positions[FakeControls::key(slider, 0)]; }
    TZUDatabaseTrack record() {
        TZUDatabaseTrack t;
        EXPECT_TRUE(library->getTrackIdOnlyIfFound(-1, ZUString(dir.file("song.wav").c_str()), &t));
        return t;
    }

    dravik::test::TempDir dir;
    ContextScope scope;
    ZUTickHost host;
    std::unique_ptr<ZUPreferences> prefs;
    std::unique_ptr<ZUDatabase> library;
    std::unique_ptr<EngineRig> rig;
    std::string saved;
};

// Each setting alone and together: a song analysed on its first load, its equaliser set by the
// user, then loaded twice more in that start and once after a restart. The deck's sliders come as
// the settings say; the song keeps the gain its analysis found, the equaliser the user gave it,
// its key and its tempo, whatever slider the program moved.
TEST_F(TrackValuesAtLoad, TheResetAndTheTracksOwnValuesAreNeverStoredAsTheTracks) {
    struct Case {
        bool reset, autoGain, rememberEq;
    };
    std::vector<Case> cases;
    for (int bits = 0; bits < 8; bits++)
        cases.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ResetDeckAfterLoad " << c.reset << ", UseAutoGain " << c.autoGain
                                        << ", RememberSongEq " << c.rememberEq);
        saved.clear();
        prefs->setValue("ResetDeckAfterLoad", c.reset ? 1 : 0, 0, false, false);
        prefs->setValue("UseAutoGain", c.autoGain ? 1 : 0, 0, false, false);
        prefs->setValue("RememberSongEq", c.rememberEq ? 1 : 0, 0, false, false);
        start();
        const ZUString path(dir.file("song.wav").c_str());
        library->addFileNow(path, nullptr);
        library->updateTrack(path, -1, -1, false, "Am", false, 0);

        load();
        const TZUDatabaseTrack analysed = record();
        ASSERT_TRUE(analysed.gainValid);
        ASSERT_NEAR(analysed.tempo, 120.0f, 1.0f);
        for (int i = 0; i < 3; i++)
            move(kEqSliders[i], kSongEq[i]);
        unload();
        for (int n = 1; n <= 3; n++) {
            SCOPED_TRACE(testing::Message() << "load " << n << (n == 3 ? ", after a restart" : ""));
            if (n == 3) {
                quit();
                start();
            }
            move("deck_gain", kUserGain);
            for (const char* eq : kEqSliders)
                move(eq, kUserEq);
            load();
            const int gain = c.autoGain ? static_cast<int>(std::lround(10 * (analysed.gain + 7.5)))
                             : c.reset  ? 0
                                        : kUserGain;
            EXPECT_EQ(position("deck_gain"), gain);
            EXPECT_NEAR(rig->mixer.GetChannelGain(0), gain / 10.0f, 0.05f);
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(position(kEqSliders[i]), c.rememberEq ? kSongEq[i] : c.reset ? 0 : kUserEq) << kEqSliders[i];
            unload();

            const TZUDatabaseTrack t = record();
            EXPECT_TRUE(t.gainValid);
            EXPECT_NEAR(t.gain, analysed.gain, 0.001f) << "the gain its analysis found";
            for (int i = 0; i < 3; i++)
                EXPECT_FLOAT_EQ(t.equaliser[i], eqSliderToDb(kSongEq[i])) << "the user's equaliser, band " << i;
            EXPECT_EQ(t.keyIndex, analysed.keyIndex);
            EXPECT_GT(t.keyIndex, 0);
            EXPECT_FLOAT_EQ(t.tempo, analysed.tempo);
        }
    }
}

}  // namespace
