/*
 * Checks GetEngineValue, which turns a value name and a deck into an integer, a real or a text
 * read from the controller host. The fixture puts a known state into deck 0 of a fake host; the
 * tests change the fake's fields directly and read the outcome through get(), which returns kind
 * and value in one struct. The kind decides which member of that struct means something. Scrolled
 * texts keep their position between reads, so the number and order of get() calls matter there.
 */
#include "FakeControllerHost.h"
#include "TempDir.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUEngineValues.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using dravik::test::FakeControllerHost;

// Text is filled only when kind is kEngineValueText; the numbers stay 0 unless the call writes
// them.
struct Value {
    int kind = -1;
    int integer = 0;
    double real = 0;
    std::string text;
};

struct EngineValues : ::testing::Test {
    EngineValues() {
        TZUDeckState& d = host.decks[0];
        // At 44100 frames a second the track is 200 s long and stands at 50 s, which gives 50 s
        // elapsed and 150 s remaining.
        d.lengthFrames = 44100 * 200;
        d.positionFrames = 44100 * 50;
        d.playing = true;
        d.bpm = 120;
        // Counted in hundredths of a percent: -250 is -2.5 %, so 120 bpm plays at 120 * 0.975 =
        // 117.
        d.pitch = -250;
        d.mainCue = 44100 * 50 + 300;
        // Value names count from 1 and the arrays from 0: cuePoints[0] is cuepos1, loopStarts[7]
        // is looppos8.
        d.cuePoints[0] = 4410;
        d.cuePoints[15] = 8820;
        d.cueIn = 11;
        d.loopStarts[7] = -1;
        std::strcpy(d.cueColors[15], "#FF0000");
        std::strcpy(d.artist, "Ann");
        std::strcpy(d.title, "Song");
        d.loopSize = 16;
    }
    Value get(const char* name, int deck, int scroll = -1) {
        Value v;
        // Left uninitialised, so it is read only when the call reports a text.
        char text[kEngineValueTextBytes];
        GetEngineValue(host, name, deck, v.integer, v.real, text, v.kind, scroll);
        if (v.kind == kEngineValueText) v.text = text;
        return v;
    }
    // Declared before layer, which is built on it and has to be destroyed first.
    FakeControllerHost host;
    // The scroll windows are the layer's.
    ZUControllers layer{host};
};

TEST_F(EngineValues, DeckValuesNeedDeckZeroOrOne) {
    EXPECT_EQ(get("bpm", 0).real, 120);
    EXPECT_EQ(get("timeElapsed", 0).real, 50);
    EXPECT_EQ(get("timeRemain", 0).real, 150);
    EXPECT_EQ(get("play", 0).integer, 1);
    EXPECT_EQ(get("cue", 0).integer, 1);  // 300 frames from the cue point
    EXPECT_EQ(get("pitch", 0).integer, -250);
    // As played: the deck's own pitch, which a sync may take beyond the pitch fader's reach.
    EXPECT_DOUBLE_EQ(get("currentBpm", 0).real, 117);
    EXPECT_EQ(get("loopSize", 0).integer, 16);
    EXPECT_EQ(get("artist-title", 0).text, "Ann - Song");
    // The default deck -1 and decks past 1 reach no deck object.
    for (int deck : {-1, 2, -7})
        for (const char* name : {"bpm", "play", "artist", "cuepos1", "looppos1", "cuecolor1", "fx1DryWet"})
            EXPECT_EQ(get(name, deck).kind, kEngineValueUnknown) << name << " " << deck;
    // The fake's deckState notes a line only for a deck outside 0..1 and its other getters note
    // nothing, so one wrong request would show up here.
    EXPECT_TRUE(host.take().empty());  // never asked the host for a deck outside 0..1
}

TEST_F(EngineValues, UnloadedDeckAndNumberedNames) {
    std::strcpy(host.decks[1].title, "Only");
    // Deck 1 has a title but no length yet and counts as unloaded: artist is unknown, while
    // artist-title is still a text, though empty. Once it has a length, the lone title comes back
    // without the " - ".
    EXPECT_EQ(get("artist", 1).kind, kEngineValueUnknown);
    const Value empty = get("artist-title", 1);
    EXPECT_EQ(empty.kind, kEngineValueText);
    EXPECT_EQ(empty.text, "");
    host.decks[1].lengthFrames = 1000;
    EXPECT_EQ(get("artist-title", 1).text, "Only");
    EXPECT_EQ(get("play", 1).integer, 0);
    EXPECT_EQ(get("timeElapsed", 1).real, 0.0);

    // The numbered names end differently: cuepos17 is still an integer, 0, while looppos9 and
    // cuecolor17 are unknown.
    const struct {
        const char* name;
        int kind;
        int integer;
        const char* text;
    } cases[] = {
        {"cuepos1", kEngineValueInt, 4410, ""},
        {"cuepos16", kEngineValueInt, 8820, ""},
        {"cuepos17", kEngineValueInt, 0, ""},
        {"cueposin", kEngineValueInt, 11, ""},
        {"looppos8", kEngineValueInt, -1, ""},
        {"looppos9", kEngineValueUnknown, 0, ""},
        {"cuecolor16", kEngineValueText, 0, "#FF0000"},
        {"cuecolor17", kEngineValueUnknown, 0, ""},
        {"onbeat", kEngineValueInt, 0, ""},
        {"noSuchValue", kEngineValueUnknown, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value v = get(c.name, 0);
        EXPECT_EQ(v.kind, c.kind);
        // The value is compared just in the member that belongs to the kind; for an unknown name
        // the kind is the whole check.
        if (c.kind == kEngineValueInt) {
            EXPECT_EQ(v.integer, c.integer);
        }
        if (c.kind == kEngineValueText) {
            EXPECT_EQ(v.text, c.text);
        }
    }
}

TEST_F(EngineValues, NodesSlidersAndEffectUnits) {
    // The node exists for deck 1 alone, so the same value on deck 0 reads 0.
    host.switched[host.add("deck_fx_tremolo", 1).id] = true;
    host.sliders[host.add("deck_fx_pan_param2", 1).id] = 733;
    host.switched[host.add("autodj", -1).id] = true;
    host.sliders[host.add("crossfader", -1).id] = 64;
    host.meters[host.add("vm_masterl", -1).id] = -6.5;
    host.samplers[2].playing = true;
    host.focus = ZUControllerHost::kListSide;
    // Effect 3's dry/wet slider is the pan effect's; deck 0's unit 1 has it selected.
    host.fxBank[0][0] = 3;
    // fx1DryWet on deck 0 goes from unit 1 to effect 3, from there to its first action, and on to
    // that action's node on deck 0. A slider at 500 of 1000 gives 500 * 127 / 1000 = 63.5.
    host.fxActions[3] = {GetActionIndex("deck_fx_pan_drywet"), 0, 0};
    host.sliders[host.add("deck_fx_pan_drywet", 0).id] = 500;
    EXPECT_EQ(get("fxTremolo", 1).integer, 1);
    EXPECT_EQ(get("fxTremolo", 0).integer, 0);
    EXPECT_EQ(get("fxPanParam2", 1).integer, 733);
    EXPECT_EQ(get("autoDj", 5).integer, 1);  // global: the deck is ignored
    EXPECT_EQ(get("crossfader", -1).integer, 64);
    EXPECT_EQ(get("vumeterMasterL", -1).real, -6.5);
    EXPECT_EQ(get("sampler3playing", -1).integer, 1);
    EXPECT_EQ(get("sampler3loaded", -1).integer, 0);
    EXPECT_EQ(get("lbMode", -1).integer, 2);
    EXPECT_EQ(get("fx1", 0).integer, 3);
    EXPECT_EQ(get("fx1DryWet", 0).integer, 64);  // 63.5 rounds to even
    // actionNode yields the same id that add() returned, so this moves the same slider.
    host.sliders[actionNode(GetActionIndex("deck_fx_pan_drywet"), 0).id] = 1000;
    EXPECT_EQ(get("fx1DryWet", 0).integer, 127);
    // A node name with a deck outside -1..1 reads no node.
    EXPECT_EQ(get("fxTremolo", 2).kind, kEngineValueUnknown);
    EXPECT_EQ(get("killLow", -5).kind, kEngineValueUnknown);
}

TEST_F(EngineValues, TextsScrollByteByByteBackAndForth) {
    std::strcpy(host.decks[0].artist, "Abcdef");
    std::strcpy(host.decks[0].title, "Ghijklm");  // "Abcdef - Ghijklm" is 16 bytes
    std::vector<std::string> seen;
    for (int i = 0; i < 10; ++i)
        seen.push_back(get("artist-title", 0, 12).text);
    const std::string all = "Abcdef - Ghijklm";
    // 16 bytes in a window of 12 leave the offsets 0 to 4. A read moves the text by one byte and
    // turns round at either end without showing that end twice.
    const int offsets[] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 1};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(seen[size_t(i)], all.substr(size_t(offsets[i]), 12)) << i;
    // A changed text starts again at offset 0; a window as wide as the text returns it whole.
    std::strcpy(host.decks[0].title, "Other title");
    EXPECT_EQ(get("artist-title", 0, 12).text, "Abcdef - Oth");
    EXPECT_EQ(get("title", 0, 40).text, "Other title");
}

TEST_F(EngineValues, PitchRangeFromTheSettings) {
    EXPECT_EQ(get("pitchRange", 0).integer, 0);
    dravik::test::TempDir dir;
    ZUPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    // With no store the range read 0. The two values below show that a setting saved as a real and
    // one saved as an integer both come back as an integer.
    host.store = &store;
    store.setValue("PitchRange", 8.0f, 0, false, false);
    EXPECT_EQ(get("pitchRange", 0).integer, 8);
    store.setValue("PitchRange", 12, 0, false, false);
    EXPECT_EQ(get("pitchRange", 0).integer, 12);
    // The store is local to this test while host and layer live until the fixture is destroyed, so
    // the pointer must not stay behind.
    host.store = nullptr;
}
}  // namespace
