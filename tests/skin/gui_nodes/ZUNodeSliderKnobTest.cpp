// The slider and knob value model: positions and mirroring, mouse clicks and drags, MIDI
// messages, shortcut steps and knob angles; markers over a position slider.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordingTexture;

// One handler call: which handler ran and the outer value it was given. The other handler
// arguments are dropped.
struct Report {
    std::string what;
    int value;
};
// Kept at namespace scope because the handlers are lambdas without captures and can reach nothing
// inside the fixture.
std::vector<Report> reports;

class SliderTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        reports.clear();
    }
    // Builds a slider in the order the tests rely on: attributes first, so the track and cursor
    // sizes are known, then the range with the value at min, then the handlers. The last clear
    // makes a test start with an empty list, so whatever it finds there came from its own actions.
    std::unique_ptr<ZUNodeSliderKnob> make(std::initializer_list<std::pair<const char*, const char*>> attrs, int min,
                                           int max) {
        auto node = std::make_unique<ZUNodeSliderKnob>(dravik::test::sheets(), nullptr, 1.0f, 7, 1, 3);
        Attributes list(attrs);
        node->refreshCoordinates(&list);
        node->setMinMaxPos(min, max, min, false);
        node->changeHandler = [](int v, int, int, ZUDrawNode*, float) { reports.push_back({"change", v}); };
        node->commitHandler = [](int v, int, int, ZUDrawNode*) { reports.push_back({"commit", v}); };
        node->releaseHandler = [](int v, int, int, ZUDrawNode*) { reports.push_back({"release", v}); };
        reports.clear();
        return node;
    }
    // A horizontal slider 110 wide with a 10-pixel cursor: 100 pixels of travel.
    std::unique_ptr<ZUNodeSliderKnob> horizontal(int min = 0, int max = 100) {
        // The travel is the width minus the cursor, 110 - 10 = 100 pixels. With the default range
        // 0..100 one pixel is one unit, so offsets and values can be compared directly. With
        // -100..100 one pixel is two units.
        return make({{"width", "110"},
                     {"height", "20"},
                     {"cursorwidth", "10"},
                     {"cursorheight", "20"},
                     {"cursorupx", "0"},
                     {"cursorupy", "100"}},
                    min, max);
    }
    std::unique_ptr<ZUNodeSliderKnob> knob(int min, int max, const char* rotation = "270") {
        return make({{"width", "40"}, {"height", "40"}, {"isknob", "yes"}, {"rotation", rotation}}, min, max);
    }
    // Sends one event straight to the node and returns whether it was handled. For MIDI events the
    // status byte goes in value and the data byte in midiValue. The default -1 for midiValue and
    // key stands for none.
    static bool send(ZUNodeSliderKnob& node, int type, int button, float x = 0, float y = 0, int value = 0,
                     int midiValue = -1, int key = -1) {
        // As the routing does: the button's state is marked before the event goes out.
        if (type == kEventPress || type == kEventRelease) node.setPressed(button, type == kEventPress);
        return node.executeActionInternal(type, value, x, y, button, key, 0, 0, 0, midiValue, 0, 0);
    }
    // Searches from the newest report backwards, so earlier reports of the same kind don't matter.
    // The result -99999 lies outside the ranges used here and means the handler was not called
    // since the last clear.
    static int last(const std::string& what) {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->what == what) return it->value;
        return -99999;
    }
};

// A reversed slider stores a mirrored position while SetPos, GetPos and the handlers use the outer
// value. Here the outer 800 is stored as -800 + 800 - 800 = -800. The travel is 210 - 10 = 200
// pixels, so the cursor ends at offset 200.
TEST_F(SliderTest, ReversedVerticalPitchSlider) {
    auto pitch =
        make({{"width", "20"}, {"height", "210"}, {"cursorwidth", "20"}, {"cursorheight", "10"}, {"reversed", "yes"}},
             -800, 800);
    pitch->SetPos(800, false);
    EXPECT_EQ(pitch->position, -800);
    EXPECT_EQ(pitch->GetPos(), 800);
    EXPECT_EQ(pitch->cursorOffset, 200) << "the stored minimum sits at the bottom";
    EXPECT_EQ(last("change"), 800);
    EXPECT_EQ(last("commit"), -99999) << "no commit asked";
    pitch->SetPos(5000, true);
    EXPECT_EQ(pitch->GetPos(), 800) << "clamped";
    EXPECT_EQ(last("commit"), 800);

    // A skin reload keeps the outer value.
    Attributes again({{"width", "20"}, {"height", "210"}, {"cursorheight", "10"}, {"reversed", "yes"}});
    // Reloading must not mirror the value a second time: the outer value would then jump from 800
    // to -800.
    pitch->refreshCoordinates(&again);
    EXPECT_EQ(pitch->GetPos(), 800);
    // A narrowed range clamps the value.
    pitch->SetMax(100);
    EXPECT_EQ(pitch->GetPos(), 100);
    // With min and max both 5 there is no span to divide by. The requested 9 is out of range and
    // the position ends at 5.
    pitch->setMinMaxPos(5, 5, 9, false);
    EXPECT_EQ(pitch->position, 5) << "an empty range fixes the position at max";
}

// Follows one drag from press to release, then a press on the cursor itself, and last the vertical
// direction. The steps build on each other, because the grab offset set by a press decides where
// later moves put the cursor.
TEST_F(SliderTest, ClicksAndDrags) {
    auto slider = horizontal();
    // The cursor covers 0..9, so 55 is off it. Centring puts its left edge at 55 - 10 / 2 = 50,
    // which is also the value on this one-unit-per-pixel slider.
    EXPECT_TRUE(send(*slider, kEventPress, 0, 55, 10));
    EXPECT_EQ(slider->cursorOffset, 50) << "off the cursor: the cursor centres on the point";
    EXPECT_EQ(last("change"), 50);
    EXPECT_EQ(last("commit"), 50);
    // The press left the grab offset at 5, half the cursor, so the pointer at 80 puts the edge at
    // 80 - 5 = 75.
    send(*slider, kEventMove, 0, 80, 10);
    EXPECT_EQ(slider->GetPos(), 75) << "dragged by the grabbing point";
    // A pointer beyond the track is clamped to the ends of the travel: 500 - 5 = 495 gives 100,
    // and -40 gives 0.
    send(*slider, kEventMove, 0, 500, 10);
    EXPECT_EQ(slider->GetPos(), 100);
    send(*slider, kEventMove, 0, -40, 10);
    EXPECT_EQ(slider->GetPos(), 0);
    send(*slider, kEventRelease, 0, 0, 10);
    EXPECT_EQ(last("release"), 0);

    slider->SetPos(30, false);
    // A press on the cursor keeps the value and remembers the distance 38 - 30 = 8. Centring here
    // would make the value jump as soon as the user took hold of the cursor.
    send(*slider, kEventPress, 0, 38, 10);  // on the cursor (30..39): it stays
    EXPECT_EQ(slider->cursorOffset, 30);
    EXPECT_EQ(slider->grabOffset, 8);
    // The left button is still marked as pressed, which is what makes this SetPos have no effect.
    // After a release the same call would move the slider.
    slider->SetPos(90, false);
    EXPECT_EQ(slider->GetPos(), 30) << "held by the user: the application's value waits";
    slider->executeActionInternal(kEventDoubleClick, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    EXPECT_EQ(slider->GetPos(), 0) << "double click resets even while held";
    send(*slider, kEventRelease, 0, 0, 10);

    // Vertical: the maximum at the top.
    auto vertical = make({{"width", "20"}, {"height", "110"}, {"cursorheight", "10"}}, 0, 100);
    // The cursor's top goes to 25 - 10 / 2 = 20 of 100 pixels of travel. Counting from the maximum
    // at the top, that is 100 - 20 = 80.
    send(*vertical, kEventPress, 0, 10, 25);
    EXPECT_EQ(vertical->GetPos(), 80);
}

// The right button follows the pointer like a drag, but the value from before the press comes back
// at the end. Releasing commits the restored value, while leaving the node restores it without a
// commit.
TEST_F(SliderTest, RightClickIsATemporaryJump) {
    auto slider = horizontal();
    slider->SetPos(20, false);
    // The cursor is centred as with the left button: 85 - 5 = 80, and the move to 95 gives 90.
    send(*slider, kEventPress, 1, 85, 10);
    EXPECT_EQ(slider->GetPos(), 80);
    send(*slider, kEventMove, 1, 95, 10);
    EXPECT_EQ(slider->GetPos(), 90);
    // Cleared here so that the commit of 20 checked below can only come from the release.
    reports.clear();
    send(*slider, kEventRelease, 1, 95, 10);
    EXPECT_EQ(slider->GetPos(), 20);
    EXPECT_EQ(last("commit"), 20);

    send(*slider, kEventPress, 1, 85, 10);
    reports.clear();
    // The helper changes the pressed state for presses and releases alone, so the right button
    // still counts as held when the node gets this event.
    send(*slider, kEventLeave, 1);
    EXPECT_EQ(slider->GetPos(), 20) << "leaving with the right button held returns too";
    EXPECT_EQ(last("commit"), -99999);
}

// The travel is 30 - 30 = 0 pixels, so there is no distance from which to work out a value.
// Dragging leaves the value at 0, and setting 70 leaves the cursor at offset 0.
TEST_F(SliderTest, ACursorAsLongAsTheTrackNeverDividesByZero) {
    auto slider = make({{"width", "30"}, {"height", "20"}, {"cursorwidth", "30"}}, 0, 100);
    send(*slider, kEventPress, 0, 12, 10);
    send(*slider, kEventMove, 0, 25, 10);
    EXPECT_EQ(slider->GetPos(), 0);
    slider->SetPos(70, false);
    EXPECT_EQ(slider->cursorOffset, 0);
}

// Controllers (0xB0) and pitch bend (0xE0) set a value across the range, while a note-on (0x90)
// switches between fixed stops. A note-off, or a note-on with velocity 0, is accepted but changes
// and commits nothing.
TEST_F(SliderTest, MidiMessages) {
    // Data bytes 63 and 64 both give the middle, so a controller at rest finds the exact centre: 0
    // on -100..100 and 50 on 0..100. Notes on 0..100 go to the far end: 40 to 100, 60 to 0. On the
    // symmetric range 0 and 20 go to 100, 60 to -100, -30 to -100, and -60 and -90 to 0. Velocity
    // 1 is enough.
    const struct {
        int min, max, status, value, from, expected;
    } cases[] = {
        {-100, 100, 0xB0, 64, 50, 0},   {-100, 100, 0xB0, 63, 50, 0},   {-100, 100, 0xB0, 127, 0, 100},
        {-100, 100, 0xB0, 0, 0, -100},  {0, 100, 0xB0, 64, 0, 50},      {0, 100, 0xB0, 63, 0, 50},
        {-100, 100, 0xE0, 127, 0, 100}, {0, 100, 0x90, 100, 0, 100},    {0, 100, 0x90, 100, 100, 0},
        {0, 100, 0x90, 100, 40, 100},   {0, 100, 0x90, 100, 60, 0},     {0, 100, 0x90, 0, 40, 40},
        {0, 100, 0x80, 100, 40, 40},    {-100, 100, 0x90, 1, -60, 0},   {-100, 100, 0x90, 1, -30, -100},
        {-100, 100, 0x90, 1, -90, 0},   {-100, 100, 0x90, 1, 60, -100}, {-100, 100, 0x90, 1, 20, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.min) + ".." + std::to_string(c.max) + " status " +
                     std::to_string(c.status) + " value " + std::to_string(c.value) + " from " +
                     std::to_string(c.from));
        // A new slider for each case keeps a value or press state from the previous one out of the
        // result.
        auto slider = horizontal(c.min, c.max);
        slider->SetPos(c.from, false);
        reports.clear();
        // True is expected for note-offs too: the message counts as handled although the value
        // stays.
        EXPECT_TRUE(send(*slider, kEventMidi, 0, 0, 0, c.status, c.value));
        EXPECT_EQ(slider->GetPos(), c.expected);
        const bool changes = c.status == 0xB0 || c.status == 0xE0 || (c.status == 0x90 && c.value > 0);
        EXPECT_EQ(last("commit"), changes ? c.expected : -99999);
    }
    // Three note-ons on a symmetric knob resting at 0.
    auto k = knob(-100, 100);
    k->SetPos(0, false);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        send(*k, kEventMidi, 0, 0, 0, 0x90, 127);
        seen.push_back(k->GetPos());
    }
    // Each note starts from where the last one ended, so 0, 100, -100 form a closed cycle and the
    // third press returns to rest.
    EXPECT_EQ(seen, (std::vector<int>{100, -100, 0}));
}

// Key 1 steps up and key 0 steps down, by 5 units on this 0..100 range, and each step commits.
TEST_F(SliderTest, ShortcutStepsAndUnhandledEvents) {
    auto slider = horizontal();
    slider->SetPos(50, false);
    const struct { int key, expected; } steps[] = {{1, 55}, {1, 60}, {0, 55}, {0, 50}};
    for (const auto& s : steps) {
        send(*slider, kEventShortcut, 0, 0, 0, 0, -1, s.key);
        EXPECT_EQ(slider->GetPos(), s.expected);
        EXPECT_EQ(last("commit"), s.expected);
    }
    // From 98 a full step would reach 103, so the value stops at 100 and is not refused.
    slider->SetPos(98, false);
    send(*slider, kEventShortcut, 0, 0, 0, 0, -1, 1);
    EXPECT_EQ(slider->GetPos(), 100) << "clamped";
    // The slider reports wheel and key events as not handled.
    EXPECT_FALSE(send(*slider, kEventWheelVertical, 0));
    EXPECT_FALSE(send(*slider, kEventKey, 0));
}

// The angle counts from the start of the turn, value / range * rotation. The screen angle adds a
// start chosen so that the middle of the turn is at 270 degrees: 270 - 300 / 2 = 120 for a
// rotation of 300, so value 50 gives 120 + 150 = 270.
TEST_F(SliderTest, KnobAnglesAndDrags) {
    const struct {
        const char* rotation;
        int value;
        double angle, screen;
    } angles[] = {
        {"270", 0, 0, 135},    {"270", 50, 135, 270},  {"270", 100, 270, 405},
        {"300", 50, 150, 270}, {"200", 100, 270, 405},  // rotations below 270 count as 270
    };
    for (const auto& a : angles) {
        auto k = knob(0, 100, a.rotation);
        k->SetPos(a.value, false);
        EXPECT_DOUBLE_EQ(k->angle, a.angle) << a.rotation << " / " << a.value;
        EXPECT_DOUBLE_EQ(k->screenAngle(), a.screen) << a.rotation << " / " << a.value;
    }
    auto k = knob(0, 100);
    send(*k, kEventPress, 0, 10, 10);
    // Movement to the right and upwards adds up, at 2 degrees a pixel: (10 + 5) * 2 = 30. The
    // value is 30 / 270 * 100 = 11.1, reported as 11, while the angle stays at exactly 30 and is
    // not pulled back to the rounded value.
    send(*k, kEventMove, 0, 20, 5);  // right 10 and up 5: 30 degrees clockwise
    EXPECT_DOUBLE_EQ(k->angle, 30);
    EXPECT_EQ(last("change"), 11);
    EXPECT_EQ(last("commit"), 11);
    // The 380 pixels to the right far exceed the remaining turn, so the angle stops at 270.
    send(*k, kEventMove, 0, 400, 10);
    EXPECT_DOUBLE_EQ(k->angle, 270);
    EXPECT_EQ(k->GetPos(), 100);
    send(*k, kEventRelease, 0, 400, 10);
    EXPECT_EQ(last("release"), 100);
    // On a knob the right button sets the value on the press itself, with no jump to the pointer
    // as on a slider.
    send(*k, kEventPress, 1, 0, 0);
    EXPECT_EQ(k->GetPos(), 0) << "right click sets 0";
}

// As an emulated button the slider calls the press, release and double-click handlers and leaves
// its value alone.
TEST_F(SliderTest, EmulatedButtonCallsButtonHandlers) {
    auto slider = horizontal();
    slider->setEmulateButton(true);
    slider->leftPressHandler = [](int v, int, int, ZUDrawNode*) { reports.push_back({"lpress", v}); };
    slider->rightReleaseHandler = [](int v, int, int, ZUDrawNode*) { reports.push_back({"rrelease", v}); };
    slider->doubleClickHandler = [](int v, int, int, ZUDrawNode*) { reports.push_back({"double", v}); };
    send(*slider, kEventPress, 0, 80, 10);
    send(*slider, kEventRelease, 0, 80, 10);
    send(*slider, kEventPress, 1, 80, 10);
    send(*slider, kEventRelease, 1, 80, 10);
    slider->executeActionInternal(kEventDoubleClick, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    // Five events give three reports. The left release and the right press have no handler set and
    // are passed over, and change, commit and release stay silent. The assertion also protects the
    // indexing below.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].what, "lpress");
    EXPECT_EQ(reports[1].what, "rrelease");
    EXPECT_EQ(reports[2].what, "double");
    EXPECT_EQ(slider->GetPos(), 0) << "presses move nothing";
}

// The fill ends at the cursor's centre, 5 pixels past its offset. For 30 on 0..100 it runs from 0
// to 30 + 5 = 35. A symmetric range fills from the middle, 55: value 50 has its cursor at 75, so
// the fill covers 55 to 80, a length of 25. At 0 the two meet and there is nothing to draw.
TEST_F(SliderTest, FillFromTheEdgeOrTheMiddle) {
    const struct {
        const char* w;
        const char* h;
        int min, max, value;
        const char* reversed;
        const char* notSymmetric;
        float from, length;  // along the slider; length 0: no fill
    } cases[] = {
        {"110", "20", 0, 100, 30, "no", "no", 0, 35},     {"110", "20", 0, 100, 30, "yes", "no", 75, 35},
        {"110", "20", -100, 100, 50, "no", "no", 55, 25}, {"110", "20", -100, 100, -50, "no", "no", 30, 25},
        {"110", "20", -100, 100, 0, "no", "no", 0, 0},    {"110", "20", -100, 100, 50, "no", "yes", 0, 80},
        {"20", "110", 0, 100, 30, "no", "no", 75, 35},    {"20", "110", 0, 100, 30, "yes", "no", 0, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.w) + "x" + c.h + " " + std::to_string(c.min) + ".." + std::to_string(c.max) +
                     " at " + std::to_string(c.value) + " reversed " + c.reversed);
        auto slider = make({{"width", c.w},
                            {"height", c.h},
                            {"cursorwidth", "10"},
                            {"cursorheight", "10"},
                            {"selx", "0"},
                            {"sely", "200"},
                            {"reversed", c.reversed},
                            {"selforcenotsymmetric", c.notSymmetric}},
                           c.min, c.max);
        slider->SetPos(c.value, false);
        // Cleared after the value is set, so the recording holds the draws of this one render.
        RecordingTexture::calls().clear();
        slider->render(0);
        const auto draws = spriteDraws();
        // An empty fill must make no draw call at all, not one of zero size.
        ASSERT_EQ(draws.size(), c.length > 0 ? 1u : 0u);
        if (c.length == 0) continue;
        const bool horizontal = std::string(c.w) == "110";
        // The vertical offset is counted from the sprite's top in the sheet, sely 200, so that is
        // taken off first.
        EXPECT_EQ(horizontal ? draws[0].srcX : draws[0].srcY - 200, c.from);
        EXPECT_EQ(horizontal ? draws[0].srcW : draws[0].srcH, c.length);
        // The list gives no posx or posy, and the node then sits at -1. A fill that starts at 75
        // in the sprite is therefore drawn at 74.
        EXPECT_EQ(horizontal ? draws[0].dstX : draws[0].dstY, -1 + c.from) << "the same part of the node";
    }
}

// The canvas a node drew with premultiplied blending, as a recording texture.
RecordingTexture* canvasDrawnAt(float x) {
    // Returns the first matching draw, or null if there is none. It tells nodes apart by x alone
    // and casts without a check, so it suits tests whose textures are recording ones.
    for (const auto& call : RecordingTexture::calls())
        if (call.op == "drawRect" && call.blendMode == 2 && call.dstX == x)
            return const_cast<RecordingTexture*>(static_cast<const RecordingTexture*>(call.texture));
    return nullptr;
}

// The lines are expected at the marker's fraction of 200 pixels: 50, 100 and 160. The loop-in
// marker at 0.5 must leave its column empty.
TEST_F(SliderTest, MarkersDrawLinesAndLabelsExceptLoopEnds) {
    auto slider = make({{"posx", "0"}, {"posy", "0"}, {"width", "202"}, {"height", "30"}}, 0, 100);
    TTrackMarker marks[3];
    marks[0].position = 0.25f;
    marks[0].kind = 1;
    marks[1].position = 0.5f;
    marks[1].kind = ZUNodeSliderKnob::kMarkerKindLoopIn;
    marks[2].position = 0.8f;
    marks[2].kind = 1;
    marks[2].label = ZUString("CUE");
    for (auto& m : marks)
        m.color[0] = m.color[3] = 1;
    slider->updateMarkersDisplayData(marks, 3);
    slider->render(0);
    RecordingTexture* canvas = canvasDrawnAt(0);
    ASSERT_NE(canvas, nullptr);
    // Reads the fourth byte of a four-byte pixel, with rows 202 pixels long. The row length must
    // match the node's width above.
    auto alphaAt = [canvas](int x, int y) { return canvas->lastPixels[(y * 202 + x) * 4 + 3]; };
    EXPECT_GT(alphaAt(50, 20), 100) << "line at 0.25";
    EXPECT_EQ(alphaAt(100, 20), 0) << "no line for a loop end";
    EXPECT_GT(alphaAt(160, 20), 100) << "line at 0.8";
    // Counts well-covered pixels in row 6 on both sides of the line at 160. Columns 158 to 161 are
    // left out so that the line is not taken for part of the label.
    int labelLeft = 0, labelRight = 0;
    for (int x = 120; x < 158; ++x)
        labelLeft += alphaAt(x, 6) > 100;
    for (int x = 162; x < 200; ++x)
        labelRight += alphaAt(x, 6) > 100;
    EXPECT_GT(labelLeft, 5) << "the label's box left of its line";
    EXPECT_EQ(labelRight, 0);

    slider->updateMarkersDisplayData(nullptr, 0);
    // Without this the canvas draw from the first render would still be found.
    RecordingTexture::calls().clear();
    slider->render(0);
    EXPECT_EQ(canvasDrawnAt(0), nullptr) << "markers removed";
}

// The tick replaces the markers while the render thread draws them.
TEST_F(SliderTest, MarkersReplacedWhileRendering) {
    // There are no value checks here: the test passes when both threads finish without a crash,
    // and a thread sanitizer can report unguarded sharing.
    auto slider = make({{"posx", "0"}, {"posy", "0"}, {"width", "202"}, {"height", "30"}}, 0, 100);
    std::atomic<bool> done{false};
    std::thread tick([&] {
        for (int i = 0; i < 300; ++i) {
            // The count runs through 1 to 5, so the list both grows and shrinks. The vector dies
            // at the end of each pass, so the slider must not go on reading the caller's array.
            std::vector<TTrackMarker> marks(1 + i % 5);
            for (size_t j = 0; j < marks.size(); ++j) {
                marks[j].position = 0.1f * static_cast<float>(j);
                marks[j].label = ZUString("m");
            }
            slider->updateMarkersDisplayData(marks.data(), static_cast<int>(marks.size()));
        }
        done = true;
    });
    while (!done) {
        // Keeps the recording from growing for as long as the other thread runs.
        RecordingTexture::calls().clear();
        slider->render(0);
    }
    // Must come before the locals go out of scope: the thread uses them by reference, and
    // destroying a joinable std::thread ends the program.
    tick.join();
}

}  // namespace
