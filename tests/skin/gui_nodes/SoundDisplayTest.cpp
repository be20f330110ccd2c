// The deck waveform node: its skin attributes and mouse events, and a real deck drawn by it:
// the flash near the track's end, the redraw rhythm, and tracks closed and loaded while a
// render thread draws (run under the address and thread sanitizers).

#include "NodeArtifacts.h"
#include "NodeTestSupport.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace decktest;
using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordingTexture;
using dravik::test::TempDir;

// Exercises ZUNodeSoundDisplay in three settings: a bare node fed with attributes and events, a
// node on a real CSoundSource whose play position the test sets, and a node drawn by its own
// thread while tracks change. A deck reaches the node through setCSoundSource, and render then
// fills the layers and uploads a texture. The textures are recording fakes, so upload counts tell
// whether a frame was redrawn. The event handlers capture nothing and report through this shared
// vector, which has to be emptied before each comparison.
std::vector<std::string> calls;
// Both the generated audio and placeAtSecondsLeft use this length, so a distance from the end
// stays true. At 45 seconds there is room to stand before the last thirty seconds as well as
// inside them.
constexpr int SoundDisplayDeckTestSeconds = 45;

class SoundDisplayTest : public NodeTest {
protected:
    // Returns a configured node without a deck; a test that needs one calls setCSoundSource
    // itself. A caller names just the attributes it wants to differ: with {"width", "60"} the list
    // holds width 60 and later 400, and 60 counts.
    std::unique_ptr<ZUNodeSoundDisplay> makeDisplay(std::initializer_list<std::pair<const char*, const char*>> more) {
        auto node = std::make_unique<ZUNodeSoundDisplay>(dravik::test::sheets(), nullptr, 1.0f, 695, 1, 7);
        // The first of two equal names counts: the test's own attributes go first.
        Attributes list{};
        for (const auto& [name, value] : more)
            list.list.Add(name, value);
        for (const auto& [name, value] :
             std::initializer_list<std::pair<const char*, const char*>>{{"posx", "10"},
                                                                        {"posy", "20"},
                                                                        {"width", "400"},
                                                                        {"height", "60"},
                                                                        {"datacolor", "#6080C0"},
                                                                        {"dataflashcolor", "#FF2020"},
                                                                        {"cursorcolor", "#FFFFFF"},
                                                                        {"cuecolor", "#FFD000"},
                                                                        {"loopcolor", "#20FF20"}})
            list.list.Add(name, value);
        // The layers take their colours and cursor column here, so tests can read getLayer without
        // rendering a frame first.
        node->refreshCoordinates(&list);
        return node;
    }
    void SetUp() override {
        NodeTest::SetUp();
        // The vector outlives a single test, so entries of an earlier one would otherwise show up
        // in the next comparison.
        calls.clear();
    }
    // A node that has not drawn yet has no texture and counts as 0, which lets a test take the
    // count before the first frame. The cast relies on the recording textures being in place.
    static int uploadsOf(const ZUDrawNode& node) {
        auto* texture = static_cast<RecordingTexture*>(node.texture);
        return texture ? texture->uploads : 0;
    }
    // A missing texture ends this helper alone: the ASSERT returns from here with a failure noted,
    // and the calling test goes on.
    static void savePicture(const ZUDrawNode& node, const std::string& name) {
        auto* texture = static_cast<RecordingTexture*>(node.texture);
        ASSERT_NE(texture, nullptr);
        dravik::test::saveUploadAsPng(name, texture->lastPixels, node.canvasWidth, node.canvasHeight);
    }
};

// The tolerance of 0.0001 absorbs float rounding but is far below one 8-bit colour step, 1/255 or
// about 0.0039, so a colour that is off by one step still fails.
bool sameColor(const ZUColorFloat& a, const ZUColorFloat& b) {
    return std::fabs(a.r - b.r) < 1e-4 && std::fabs(a.g - b.g) < 1e-4 && std::fabs(a.b - b.b) < 1e-4 &&
           std::fabs(a.a - b.a) < 1e-4;
}

TEST_F(SoundDisplayTest, AttributesSetUpTheLayers) {
    // A cursor position outside the longer side falls back to a third of it: 500 and -1 on a width
    // of 400 give 133, and 400 on a height of 300 gives 100. The limits 0 and 299 are still valid.
    // A node taller than wide is vertical.
    struct Case {
        const char* width;
        const char* height;
        const char* cursorPos;
        int column;
        bool vertical;
    } cases[] = {
        {"400", "60", "500", 133, false}, {"400", "60", "120", 120, false}, {"400", "60", "-1", 133, false},
        {"400", "60", "0", 0, false},     {"60", "300", "400", 100, true},  {"60", "300", "299", 299, true},
    };
    for (const Case& c : cases) {
        auto node = makeDisplay({{"width", c.width}, {"height", c.height}, {"cursorpos", c.cursorPos}});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(node->getLayer(i).cursorColumn, c.column) << c.width << "x" << c.height << " " << c.cursorPos;
            EXPECT_EQ(node->getLayer(i).vertical, c.vertical);
        }
    }
    // Derived layer colours from "datacolor" #6080C0 with its alpha.
    auto node = makeDisplay({{"datacolor", "#6080C080"}});
    // Layer 0 is darker and layer 2 brighter than the base, with the alpha unchanged. For the blue
    // part C0, 192/255 = 0.753 becomes 0.558 in layer 0 and 0.941 in layer 2, so the limit of 1 is
    // not reached with this colour.
    const ZUColorFloat base = node->dataColor;
    EXPECT_TRUE(sameColor(node->getLayer(0).dataColor, {base.r / 1.35f, base.g / 1.35f, base.b / 1.35f, base.a}));
    EXPECT_TRUE(sameColor(node->getLayer(1).dataColor, base));
    EXPECT_TRUE(sameColor(node->getLayer(2).dataColor,
                          {base.r * 1.25f, base.g * 1.25f, std::min(1.0f, base.b * 1.25f), base.a}));
    EXPECT_TRUE(sameColor(node->getLayer(0).cursorColor, {1, 1, 1, 1}));
    // A colour given for one layer replaces the derived one; without alpha digits it is opaque.
    auto explicitColours = makeDisplay({{"datacolor1", "#010203"}, {"dontshowcursor", "yes"}});
    EXPECT_TRUE(sameColor(explicitColours->getLayer(0).dataColor, {1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 1}));
    EXPECT_EQ(explicitColours->getLayer(0).hideCursor, 1);
}

TEST_F(SoundDisplayTest, MouseEventsReachTheirHandlers) {
    auto node = makeDisplay({});
    node->leftPressHandler = [](int s, int p, int d, ZUDrawNode*) {
        calls.push_back("lpress " + std::to_string(s) + " " + std::to_string(p) + " " + std::to_string(d));
    };
    node->leftReleaseHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back("lrelease " + std::to_string(s)); };
    node->rightReleaseHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back("rrelease " + std::to_string(s)); };
    // Positions arrive as whole pixels with the fraction cut off, not rounded: 12.7 is reported as
    // 12, and 5.9 in the move case as 5.
    node->pressWithPositionHandler = [](int v, int x, int y, int b, int p, int d, ZUDrawNode*) {
        calls.push_back("at " + std::to_string(v) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(b) + " " + std::to_string(p) + " " + std::to_string(d));
    };
    node->moveHandler = [](int v, int x, int y, int b, int, int, ZUDrawNode*) {
        calls.push_back("move " + std::to_string(v) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(b));
    };
    // No case expects "spare", so a call of this handler would fail the comparison of the calls.
    node->spareHandler = [](int, int, int, int, int, int, ZUDrawNode*) { calls.push_back("spare"); };
    // An empty list with handled set means that the node takes the event although no handler hears
    // of it. Wheel, MIDI and key events are left unhandled. The 7 in the press texts is the last
    // constructor argument given in makeDisplay.
    struct Case {
        int type, button;
        float x, y;
        bool handled;
        std::vector<std::string> expected;
    } cases[] = {
        {kEventPress, 0, 12.7f, 30.2f, true, {"lpress -1 7 1", "at 0 12,30 0 7 1"}},
        {kEventPress, 1, 1, 1, true, {}},  // no right-press handler: still handled
        {kEventRelease, 0, 1, 1, true, {"lrelease -1"}},
        {kEventRelease, 1, 1, 1, true, {"rrelease -1"}},
        {kEventMove, 2, 5.9f, 6.1f, true, {"move 0 5,6 2"}},
        {kEventDoubleClick, 0, 1, 1, true, {}},
        {kEventLeave, 0, 1, 1, true, {}},
        {kEventDragEnded, 0, 1, 1, true, {}},
        {kEventWheelVertical, 0, 1, 1, false, {}},
        {kEventMidi, 0, 1, 1, false, {}},
        {kEventKey, 0, 1, 1, false, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(node->executeActionInternal(c.type, 0, c.x, c.y, c.button, 0, 0, 0, 0, 0, L' ', 1), c.handled)
            << "type " << c.type;
        EXPECT_EQ(calls, c.expected) << "type " << c.type << " button " << c.button;
    }
    EXPECT_TRUE(node->dropCallback(nullptr, 0, 0, true));
}

TEST_F(SoundDisplayTest, WithoutADeckNothingIsDrawn) {
    auto node = makeDisplay({});
    node->render(1.0 / 60);
    EXPECT_TRUE(RecordingTexture::calls().empty());
    EXPECT_EQ(node->texture, nullptr);
}

// Clicks at 120 BPM over a 150 Hz tone that swells and fades every three seconds, so that
// every band has something to show.
std::vector<short> clicksOverATone() {
    // The samples are interleaved stereo, so there are half as many frames as values, and sample c
    // of frame i is at 2 * i + c.
    std::vector<short> s = clickTrack(120, SoundDisplayDeckTestSeconds);
    for (size_t i = 0; i < s.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The swell factor runs between 0.55 - 0.45 = 0.1 and 0.55 + 0.45 = 1, so the tone's peak
        // moves between 900 and 9000.
        const double tone = 9000 * (0.55 + 0.45 * std::sin(2 * M_PI * t / 3)) * std::sin(2 * M_PI * 150 * t);
        // The sum is limited while it is still a double, because converting a value outside the
        // range of short is undefined.
        for (int c = 0; c < 2; ++c)
            s[2 * i + c] = static_cast<short>(std::clamp(s[2 * i + c] + tone, -32767.0, 32767.0));
    }
    return s;
}

// A deck with a loaded 45-second click track; the test places the play position itself.
class SoundDisplayDeckTest : public SoundDisplayTest {
protected:
    ZUDatabase library_;
    void SetUp() override {
        SoundDisplayTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
        // loaded deck.
        ASSERT_TRUE(encode(clicksOverATone(), dir.file("click.wav"), dir.path(), kWav));
        deck = std::make_unique<CSoundSource>(0, ZUString(dir.path().c_str()), &library_);
        ASSERT_TRUE(loadFully(*deck, dir.file("click.wav")));
    }
    void TearDown() override {
        // The deck holds the address of library_ and works in dir, so it goes while both still
        // exist and before the base fixture is taken down.
        deck.reset();
        SoundDisplayTest::TearDown();
    }
    // Positions count sample frames from the start: 29.9 seconds left is (45 - 29.9) x kRate, the
    // frame at 15.1 seconds.
    void placeAtSecondsLeft(double seconds) { Access::setPosition(*deck, (kSeconds - seconds) * kRate); }

    static constexpr int kSeconds = SoundDisplayDeckTestSeconds;
    TempDir dir;
    std::unique_ptr<CSoundSource> deck;
};

TEST_F(SoundDisplayDeckTest, TheLastThirtySecondsFlashEveryThirdOfASecond) {
    auto node = makeDisplay({});
    node->setCSoundSource(deck.get());
    node->setZoom(8);
    const ZUColorFloat normal = node->dataColor1, flash = node->flashColor;

    placeAtSecondsLeft(40);
    node->render(0.1);
    EXPECT_FALSE(node->isFlashing());
    EXPECT_TRUE(sameColor(node->getLayer(0).dataColor, normal));
    savePicture(*node, "sound_display_playing");

    // From 29.9 s left the first layer alternates, starting with the flash colour; every
    // 0.33 s of frame time the colour changes.
    placeAtSecondsLeft(29.9);
    // The first frame inside the last thirty seconds shows the flash colour and starts the rhythm,
    // so elapsed below counts from the frame after it.
    node->render(0.1);
    ASSERT_TRUE(node->isFlashing());
    EXPECT_TRUE(sameColor(node->getLayer(0).dataColor, flash));
    savePicture(*node, "sound_display_flashing");
    double elapsed = 0;
    for (int frame = 1; frame <= 20; ++frame) {
        node->render(0.1);
        elapsed += 0.1;
        // Even thirds are flash, odd ones normal: 0.3 s gives 0, flash; 0.4 s gives 1, normal; 0.7
        // s gives 2, flash. No multiple of 0.1 up to 2.0 falls on a multiple of 0.33, so rounding
        // in the sum cannot change the expected phase.
        const bool flashPhase = static_cast<int>(std::floor(elapsed / 0.33)) % 2 == 0;
        EXPECT_TRUE(sameColor(node->getLayer(0).dataColor, flashPhase ? flash : normal)) << "at " << elapsed << " s";
    }
    // Going back stops the flash.
    placeAtSecondsLeft(31);
    node->render(0.1);
    EXPECT_FALSE(node->isFlashing());
    EXPECT_TRUE(sameColor(node->getLayer(0).dataColor, normal));

    // The layers follow the deck: three bands, the zoom, the speed and the beat marks.
    EXPECT_NE(node->getLayer(0).values2, nullptr);
    EXPECT_NE(node->getLayer(0).values3, nullptr);
    EXPECT_EQ(node->getLayer(2).zoom, 8);
    // The pitch counts in ten-thousandths here: -2500 slows the deck to 1 - 0.25 = 0.75 of its
    // speed. The position moves as well, so that the next frame has something new to draw.
    deck->SetPitch(-2500);
    placeAtSecondsLeft(33);
    node->render(0.1);
    EXPECT_DOUBLE_EQ(node->getLayer(1).stepUsed, 0.75);
}

TEST_F(SoundDisplayDeckTest, AStillPictureIsDrawnOnceAMovingOneOnEveryFrame) {
    auto node = makeDisplay({});
    node->setCSoundSource(deck.get());
    placeAtSecondsLeft(40);
    std::vector<int> drawnFrames;
    for (int frame = 1; frame <= 12; ++frame) {
        const int before = uploadsOf(*node);
        node->render(1.0 / 60);
        if (uploadsOf(*node) > before) drawnFrames.push_back(frame);
    }
    EXPECT_EQ(drawnFrames, (std::vector<int>{1}));
    const int before = uploadsOf(*node);
    for (int frame = 0; frame < 5; ++frame) {
        // Each step is 100 sample frames further on, enough for every one of the five frames to be
        // uploaded anew.
        Access::setPosition(*deck, 5 * kRate + 100.0 * (frame + 1));
        node->render(1.0 / 60);
    }
    EXPECT_EQ(uploadsOf(*node), before + 5);
    // Every frame shows the texture at the node's place.
    const std::vector<dravik::test::RecordedDraw> draws = canvasDraws();
    // 12 still frames and 5 moving ones: a frame that uploads nothing still draws the texture it
    // has.
    ASSERT_EQ(draws.size(), 17u);
    EXPECT_EQ(draws.back().dstX, 10);
    EXPECT_EQ(draws.back().dstY, 20);
}

TEST(SoundDisplayNoTrack, ADeckWithoutATrackNeverFlashes) {
    ZUDatabase library_;
    dravik::test::RecordingTextureScope fakes;
    TempDir dir;
    CSoundSource deck(1, ZUString(dir.path().c_str()), &library_);
    // The main texture belongs to the test. It is deleted at the end and the pointer in the shared
    // sheets is set to null, so that no later test finds a dangling one.
    dravik::test::sheets()->setMainTexture(new RecordingTexture(false, 1));
    ZUNodeSoundDisplay node(dravik::test::sheets(), nullptr, 1, 695, 1, 0);
    Attributes list{{"posx", "0"}, {"posy", "0"}, {"width", "200"}, {"height", "40"}};
    node.refreshCoordinates(&list);
    node.setCSoundSource(&deck);
    // Ten frames of 0.5 s make 5 seconds, many times the 0.33 s rhythm; a missing length must not
    // pass for a track about to end.
    for (int frame = 0; frame < 10; ++frame)
        node.render(0.5);
    EXPECT_FALSE(node.isFlashing());
    delete dravik::test::sheets()->mainTexture();
    dravik::test::sheets()->setMainTexture(nullptr);
}

// A render thread draws the display of a playing deck while tracks are loaded, closed and
// loaded again: the display data it reads are never freed or reallocated under it.
TEST(SoundDisplayThreads, TracksCloseAndLoadWhileTheDisplayDraws) {
    ZUDatabase library_;
    dravik::test::RecordingTextureScope fakes;
    TempDir dir;
    // The two tracks differ in length and tempo, so each change of track also changes the display
    // data that the render thread reads.
    ASSERT_TRUE(encode(clickTrack(128, 4), dir.file("a.wav"), dir.path(), kWav));
    ASSERT_TRUE(encode(clickTrack(96, 3), dir.file("b.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    dravik::test::sheets()->setMainTexture(new RecordingTexture(false, 1));
    ZUNodeSoundDisplay node(dravik::test::sheets(), nullptr, 1, 695, 0, 0);
    Attributes list{{"posx", "0"}, {"posy", "0"}, {"width", "300"}, {"height", "50"}, {"datacolor", "#80A0FF"}};
    node.refreshCoordinates(&list);
    node.setCSoundSource(&deck);

    // The audio thread at about real time, the render thread at about 100 frames a second:
    // the display holds the deck's display lock for a small part of each frame, as in the
    // program, and the streaming thread gets it between frames.
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.BeforeGetSamples(0);
            deck.GetSamples(out.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread render([&] {
        while (!stop.load()) {
            node.render(1.0 / 60);
            // Counted after render returns, so a higher number proves that whole frames were
            // finished, not merely begun.
            frames++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Joins both threads however the test ends.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& a;
        std::thread& b;
        // May run twice, by hand and again from the destructor: a joined thread is no longer
        // joinable and is passed over.
        void now() {
            stop = true;
            if (a.joinable()) a.join();
            if (b.joinable()) b.join();
        }
        ~Joiner() { now(); }
    } joiner{stop, audio, render};

    for (int round = 0; round < 6; round++) {
        ZUCodecBase::OpenStruct os = request(dir.file(round % 2 ? "b.wav" : "a.wav"), true);
        // The deck may not accept a request at once, so it is offered again until OpenFileName
        // returns 1.
        ASSERT_TRUE(waitFor([&] { return deck.OpenFileName(&os, nullptr) == 1; }));
        // Opened and being decoded, analysed and played while the display draws.
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() > 0; }, 60000));
        const long seen = frames.load();
        ASSERT_TRUE(waitFor([&] { return frames.load() > seen + 10; }, 60000));
        // Rounds 2 and 5 also close the track, so the next load after round 2 starts from an empty
        // deck, while the other rounds replace one track with another.
        if (round % 3 == 2) {
            // Closing alone, then drawing an empty deck.
            ZUCodecBase::OpenStruct close = request("---$");
            ASSERT_TRUE(waitFor([&] { return deck.OpenFileName(&close, nullptr) == 1; }));
            ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() <= 0; }, 60000));
            const long empty = frames.load();
            ASSERT_TRUE(waitFor([&] { return frames.load() > empty + 5; }, 60000));
        }
    }
    // Both threads must have ended before the textures are destroyed below, as render would still
    // use them.
    joiner.now();
    EXPECT_GT(frames.load(), 30);
    node.destroyTexture();
    delete dravik::test::sheets()->mainTexture();
    dravik::test::sheets()->setMainTexture(nullptr);
}

}  // namespace
