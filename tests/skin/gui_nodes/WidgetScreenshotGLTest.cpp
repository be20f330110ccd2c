// One of each widget kind drawn with real textures at two states, read back and saved under
// build/test-artifacts to be looked at.

#include "CoverArtFixture.h"
#include "GLTestContext.h"
#include "TempDir.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBackSolid.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"
#include "skin/gui_nodes/ZUNodeWaveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::OffscreenTarget;
using dravik::test::Rgba;

// The atlas size is also the row stride used by put, and it is passed with the pixels in SetUp, so
// a change here reaches the layout and the upload together.
constexpr int kSheetW = 256, kSheetH = 128;

// Writes one opaque pixel in blue, green, red, alpha order, which is what the upload as
// ZUPixelFormatBGRA expects. Nothing clips x or y, so the caller must stay within the sheet. Pixel
// (1, 2) lands at byte (2 * 256 + 1) * 4 = 2052.
void put(std::vector<unsigned char>& bgra, int x, int y, int r, int g, int b) {
    unsigned char* p = &bgra[(y * kSheetW + x) * 4];
    p[0] = static_cast<unsigned char>(b);
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(r);
    p[3] = 255;
}

// The sprite sheet: a meter bar green to red at (0, 0) 120 x 12; a 40 x 40 purple and white
// checker at (0, 20); a slider track (grey) at (0, 64) and its fill (orange) at (0, 80), both
// 120 x 16, and its white 8 x 16 cursor at (128, 64); a knob face (grey) at (128, 0) and its
// lit ring (cyan) at (176, 0), both 40 x 40; a progress ring's face (slate) at (140, 64) and its
// fill (yellow) at (184, 64), 40 x 40; beat lamps off (dark) at (0, 100) and on (green) at (0, 112),
// 80 x 10; a sequencer's cursor cell (white) at (100, 100) and selected cell (red) at (112, 100).
std::vector<unsigned char> spriteSheet() {
    // The sheet starts as zeros, so whatever is not painted below keeps alpha 0 and is
    // transparent.
    std::vector<unsigned char> bgra(kSheetW * kSheetH * 4, 0);
    // Dividing by 119 makes the ramp hit both ends exactly: column 0 has red 0 and green 255,
    // column 119 the reverse. Integer division gives column 1 red 2 and green 253, a value the
    // meter test relies on.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 120; ++x)
            put(bgra, x, y, x * 255 / 119, 255 - x * 255 / 119, 40);
    // The squares are 8 pixels wide and follow sheet coordinates, not the sprite's own corner. As
    // y starts at 20, the top row of squares is only 4 pixels high (20 to 23), and it begins with
    // the near-white colour because 0 / 8 + 20 / 8 = 2 is even.
    for (int y = 20; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            put(bgra, x, y, (x / 8 + y / 8) % 2 ? 140 : 240, (x / 8 + y / 8) % 2 ? 60 : 240,
                (x / 8 + y / 8) % 2 ? 200 : 240);
    // The right and bottom edges are exclusive, so a 40 wide sprite at 128 ends at 167 and leaves
    // a transparent gap before the next one at 176.
    auto fill = [&bgra](int x0, int y0, int w, int h, int r, int g, int b) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                put(bgra, x, y, r, g, b);
    };
    // The positions and colours from here on are repeated as literals in the tests, in the upx,
    // selx, cursorupx and similar attributes and in the expected pixels. Moving or recolouring a
    // sprite means changing those too.
    fill(0, 64, 120, 16, 70, 70, 70);
    fill(0, 80, 120, 16, 255, 150, 30);
    fill(128, 64, 8, 16, 255, 255, 255);
    fill(128, 0, 40, 40, 60, 60, 60);
    fill(176, 0, 40, 40, 40, 220, 230);
    fill(140, 64, 40, 40, 70, 80, 100);
    fill(184, 64, 40, 40, 250, 220, 40);
    fill(0, 100, 80, 10, 30, 50, 30);
    fill(0, 112, 80, 10, 60, 240, 90);
    fill(100, 100, 10, 10, 255, 255, 255);
    fill(112, 100, 10, 10, 230, 40, 40);
    return bgra;
}

// Configures a node through the same name and value list that refreshCoordinates reads, with all
// values as text. It may be called again on a placed node, as the solid background's test does to
// change its corner radius.
void place(ZUDrawNode& node, std::initializer_list<std::pair<const char*, const char*>> attributes) {
    CZUParameterList list;
    for (const auto& [name, value] : attributes)
        list.Add(name, value);
    node.refreshCoordinates(&list);
}

class WidgetScreenshots : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before any texture is made. The manager then stays null, which TearDown
        // tests for.
        if (IsSkipped() || HasFatalFailure()) return;
        // wxImage can decode formats other than BMP only once their handlers are registered.
        wxInitAllImageHandlers();
        // The default device has to be chosen before createTextureWithDefaultDevice is called
        // below.
        ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
        manager = std::make_unique<ZUNodeManager>(nullptr, ZUNodeClasses{});
        manager->setMainTexture(ZUTexture::createTextureWithDefaultDevice(false, 1));
        ASSERT_NE(manager->mainTexture(), nullptr);
        std::vector<unsigned char> sheet = spriteSheet();
        ASSERT_TRUE(
            manager->mainTexture()->initWithOrRefreshData(sheet.data(), kSheetW, kSheetH, ZUPixelFormatBGRA, false));
    }
    void TearDown() override {
        // TearDown runs even when SetUp returned early, and then there is no manager and no
        // texture to delete.
        if (!manager) return;
        // The fixture owns the sheet texture. It is deleted here and the manager's pointer cleared
        // at once, because the manager itself lives on until the fixture is destroyed and must not
        // be left with a dangling pointer.
        delete manager->mainTexture();
        manager->setMainTexture(nullptr);
    }
    // Nodes take this as a raw pointer. They are locals of the test bodies, so they are gone
    // before TearDown and before the manager.
    std::unique_ptr<ZUNodeManager> manager;
    dravik::test::TempDir dir;
};

// The nodes are shared by both passes, so the active pass starts from where the idle one left the
// meter. Each pass changes the state first, then renders into a fresh target and checks single
// pixels.
TEST_F(WidgetScreenshots, MeterEditBoxSolidAndImage) {
    const std::string cover = dir.file("cover.mp3");
    ASSERT_TRUE(dravik::test::makeMp3WithCover(cover, true));

    ZUNodeVUMeter meter(manager.get(), nullptr, 1, 1, 0, -1);
    place(meter, {{"posx", "10"},
                  {"posy", "10"},
                  {"width", "120"},
                  {"height", "12"},
                  {"upx", "0"},
                  {"upy", "0"},
                  {"granularity", "3"}});
    ZUNodeEditText edit(manager.get(), nullptr, 1, 2, -1, -1);
    place(edit, {{"posx", "10"},
                 {"posy", "40"},
                 {"width", "140"},
                 {"height", "22"},
                 {"backcolor", "#202830"},
                 {"fontcolor", "#E0F0FF"},
                 {"fontsize", "13"},
                 {"fontalign", "left"}});
    ZUNodeBackSolid solid(manager.get(), nullptr, 1, 3, -1, -1);
    ZUNodeBackImage image(manager.get(), nullptr, 1, 4, -1, -1);
    place(image, {{"posx", "240"}, {"posy", "10"}, {"width", "40"}, {"height", "40"}, {"upx", "0"}, {"upy", "20"}});

    for (int state = 0; state < 2; ++state) {
        // The solid node is placed inside the loop because its corner radius is what differs
        // between the two pictures.
        place(solid, {{"posx", "170"},
                      {"posy", "10"},
                      {"width", "60"},
                      {"height", "52"},
                      {"color", "#3090D0"},
                      {"roundrectradius", state ? "12" : "0"}});
        if (state == 0) {
            // Thirty steps of a sixtieth of a second feed the meter half a second of a quiet
            // level, so its bar is no longer at its starting point when drawn.
            for (int i = 0; i < 30; ++i)
                meter.setValueDBAfter(-30, 1.0f / 60);
        } else {
            // Half a second at 0 dB drives the bar and its peak mark to the top. The shorter run
            // at -12 dB that follows, a third of a second, lets the bar drop while the mark is
            // still held.
            for (int i = 0; i < 30; ++i)
                meter.setValueDBAfter(0, 1.0f / 60);
            for (int i = 0; i < 20; ++i)
                meter.setValueDBAfter(-12, 1.0f / 60);  // falling, the peak held at the top
            // Focus is given before the keys are sent. The text then arrives as one key event per
            // character, 14 in all, as it would from a keyboard.
            edit.executeAction(kEventFocusGained, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, -1);
            edit.setCaption(ZUString(""));
            for (char c : std::string("deep house 124"))
                edit.executeAction(kEventKey, 0, 0, 0, 0, c, 0, 0, 0, -1, 0, -1);
            ASSERT_TRUE(image.setArtworkImage(ZUString(cover.c_str())));
        }
        // A new target for each pass keeps the first picture from showing through in the second,
        // which matters for the checks that expect alpha 0.
        OffscreenTarget target(300, 72);
        meter.render(1.0 / 60);
        edit.render(0.01);
        solid.render(0);
        image.render(0);

        // Target column 11 is column 1 of the bar, as the meter starts at 10, so the expected
        // green is 255 - 1 * 255 / 119 = 253.
        EXPECT_EQ(target.at(11, 15).g, 253) << "the meter's first pixels lit green";
        // Column 128 is 118 into the 120 pixel bar. After the fall to -12 dB only the held peak
        // mark can reach that far, and in the idle pass the place stays transparent.
        EXPECT_EQ(target.at(128, 15).a, state ? 255 : 0) << "the peak mark at the top after a loud level";
        // This is the very first pixel of the solid box, which a radius of 12 leaves uncovered.
        EXPECT_EQ(target.at(170, 10).a, state ? 0 : 255) << "square or rounded corner";
        EXPECT_EQ(target.at(200, 36), (Rgba{0x30, 0x90, 0xD0, 255}));
        // The point is 5 right and 2 down inside the image. Without a cover that is sheet pixel
        // (5, 22), where 5 / 8 + 22 / 8 = 2 is even and gives the light square.
        const Rgba imageLeft = target.at(245, 12);
        EXPECT_EQ(imageLeft, state ? (Rgba{250, 140, 20, 255}) : (Rgba{240, 240, 240, 255}))
            << "the sprite, then the cover's orange half";
        // Counts text pixels along the middle row of the 22 pixel high box. The threshold of 150
        // separates the font colour's red (0xE0, 224) from the background's (0x20, 32), and the
        // columns stop 2 pixels short of either edge.
        int ink = 0;
        for (int x = 12; x < 148; ++x)
            ink += target.at(x, 51).r > 150;
        EXPECT_GT(ink, state ? 12 : 4) << "the caption";
        target.savePng(state ? "widgets_meter_edit_solid_image_active" : "widgets_meter_edit_solid_image_idle");
    }
    // The nodes release their graphics here, before TearDown deletes the sheet they were drawn
    // from.
    meter.destroyTexture();
    edit.destroyTexture();
    solid.destroyTexture();
    image.destroyTexture();
}

// Two instances of one class cover both shapes: the first draws a straight track, the second turns
// into a knob through isknob. They get the same values, so each position is checked in both forms.
TEST_F(WidgetScreenshots, SliderWithMarkersAndKnob) {
    ZUNodeSliderKnob slider(manager.get(), nullptr, 1, 1, 0, -1);
    place(slider, {{"posx", "10"},
                   {"posy", "12"},
                   {"width", "120"},
                   {"height", "16"},
                   {"upx", "0"},
                   {"upy", "64"},
                   {"selx", "0"},
                   {"sely", "80"},
                   {"cursorwidth", "8"},
                   {"cursorheight", "16"},
                   {"cursorupx", "128"},
                   {"cursorupy", "64"}});
    // The knob occupies (150, 4) to (190, 44), which puts its centre at (170, 24). The pixel
    // checks below are all measured from that point.
    ZUNodeSliderKnob knob(manager.get(), nullptr, 1, 2, 0, -1);
    place(knob, {{"posx", "150"},
                 {"posy", "4"},
                 {"width", "40"},
                 {"height", "40"},
                 {"upx", "128"},
                 {"upy", "0"},
                 {"selx", "176"},
                 {"sely", "0"},
                 {"isknob", "yes"},
                 {"radius", "17"},
                 {"cursorsize", "9"},
                 {"useline", "yes"},
                 {"linewidth", "2"},
                 {"cursorcolor", "#FFFFFF"},
                 {"innerradius", "12"}});
    TTrackMarker marks[2];
    marks[0].position = 0.3f;
    marks[0].label = ZUString("1");
    marks[1].position = 0.9f;
    marks[1].label = ZUString("2");
    for (auto& m : marks) {
        m.color[0] = 1;
        m.color[1] = 0.2f;
        m.color[3] = 1;
        m.kind = 1;
    }

    for (int state = 0; state < 2; ++state) {
        slider.SetPos(state ? 80 : 20, false);
        knob.SetPos(state ? 80 : 20, false);
        // A null pointer with count 0 is the way to show no markers, so the first picture has a
        // bare track.
        slider.updateMarkersDisplayData(state ? marks : nullptr, state ? 2 : 0);
        OffscreenTarget target(210, 48);
        slider.render(0);
        knob.render(0);

        // The cursor covers value x 112 / 100 pixels of track; the fill reaches its centre.
        const int cursorX = 10 + (state ? 90 : 22);
        // The 120 pixel track less the 8 pixel cursor leaves 112 pixels of travel: value 20 gives
        // 22.4, drawn at 22, and value 80 gives 89.6, drawn at 90. Adding 4 reaches the middle of
        // the cursor.
        EXPECT_EQ(target.at(cursorX + 4, 20), (Rgba{255, 255, 255, 255})) << "cursor";
        EXPECT_EQ(target.at(cursorX - 2, 24), (Rgba{255, 150, 30, 255})) << "filled before the cursor";
        // For value 80 this is column 124, still inside the track, which ends at 130.
        EXPECT_EQ(target.at(cursorX + 24, 24), (Rgba{70, 70, 70, 255})) << "track after the cursor";
        // The lit ring from the lower left: at 160 degrees for both values, at 300 only for 80.
        EXPECT_EQ(target.at(156, 29), (Rgba{40, 220, 230, 255}));
        // Both ring points lie about 14.8 pixels from the centre, between the inner radius 12 and
        // the radius 17. This one is 7 right and 13 up of the centre.
        EXPECT_EQ(target.at(177, 11), state ? (Rgba{40, 220, 230, 255}) : (Rgba{60, 60, 60, 255}));
        EXPECT_EQ(target.at(170, 24), (Rgba{60, 60, 60, 255})) << "the inner disc is cut out";
        target.savePng(state ? "widgets_slider_knob_80_markers" : "widgets_slider_knob_20");
    }
    slider.destroyTexture();
    knob.destroyTexture();
}

TEST_F(WidgetScreenshots, ProgressRingBeatLampsAndSequencer) {
    ZUNodeRoundedProgress ring(manager.get(), nullptr, 1, 1, 0, -1);
    place(ring, {{"posx", "10"},
                 {"posy", "10"},
                 {"width", "40"},
                 {"height", "40"},
                 {"upx", "140"},
                 {"upy", "64"},
                 {"selx", "184"},
                 {"sely", "64"},
                 {"innerradius", "11"}});
    ZUNodeBeatPos beats(manager.get(), nullptr, 1, 2, 0, -1);
    // Lamps are 18 pixels apart and the first starts 1 pixel in, so lamp 1 begins at 61, lamp 2 at
    // 79 and lamp 3 at 97. The pixel checks look 5 pixels into a lamp.
    place(beats, {{"posx", "60"},
                  {"posy", "10"},
                  {"width", "80"},
                  {"height", "10"},
                  {"upx", "0"},
                  {"upy", "100"},
                  {"onx", "0"},
                  {"ony", "112"},
                  {"elementwidth", "18"},
                  {"firstelementoffset", "1"}});
    ZUNodeSequencerPos seq(manager.get(), nullptr, 1, 3, 0, -1);
    // The cells are 10 pixels wide, so cell n covers 60 + 10 * n onwards in the target.
    place(seq, {{"posx", "60"},
                {"posy", "30"},
                {"width", "160"},
                {"height", "10"},
                {"cellcursorx", "100"},
                {"cellcursory", "100"},
                {"cellselectedx", "112"},
                {"cellselectedy", "100"}});

    for (int state = 0; state < 2; ++state) {
        // The fractions stand for 72 and 252 degrees of the circle. The checked points are at
        // about 51 and 231 degrees clockwise from twelve, so the first is passed by both values
        // and the second only by 0.7.
        ring.updatePos(state ? 0.7f : 0.2f);
        beats.updatePos(state ? 2 : 0);
        // The press position is relative to the node: 35 falls in cell 3 and 125 in cell 12. The
        // second pass leaves cell 3 alone, so its check there shows that a cell stays on.
        seq.executeAction(kEventPress, 0, state ? 125 : 35, 5, 0, -1, 0, 0, 0, -1, 0, 0);
        // The cursor cell is set directly, to cells other than the pressed ones, so that the two
        // sprites are never expected at the same place.
        seq.currentCell = state ? 9 : 1;
        OffscreenTarget target(230, 56);
        ring.render(0);
        beats.render(0);
        seq.render(0);

        const Rgba yellow{250, 220, 40, 255}, slate{70, 80, 100, 255};
        EXPECT_EQ(target.at(40, 22), yellow) << "the first quarter filled clockwise from twelve";
        EXPECT_EQ(target.at(20, 38), state ? yellow : slate) << "the third quarter only at 0.7";
        EXPECT_EQ(target.at(30, 30), slate) << "the inner disc cut out";
        EXPECT_EQ(target.at(61 + 5, 15), state ? (Rgba{30, 50, 30, 255}) : (Rgba{60, 240, 90, 255})) << "lamp 1";
        EXPECT_EQ(target.at(61 + 36 + 5, 15), state ? (Rgba{60, 240, 90, 255}) : (Rgba{30, 50, 30, 255})) << "lamp 3";
        EXPECT_EQ(target.at(60 + 35, 35), (Rgba{230, 40, 40, 255})) << "cell 3 switched on";
        EXPECT_EQ(target.at(60 + (state ? 95 : 15), 35), (Rgba{255, 255, 255, 255})) << "the cursor cell";
        target.savePng(state ? "widgets_ring_beats_sequencer_late" : "widgets_ring_beats_sequencer_early");
    }
    ring.destroyTexture();
}

// A synthetic track: a swelling tone whose loudness follows a slow curve.
std::vector<float> overviewValues(int count, double cycles) {
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / count;
        // The absolute value makes each half period of the sine one swell, so cycles is the number
        // of swells. The envelope runs from 0.15 to 0.95: with 1 cycle it peaks at t = 0.5, with 4
        // cycles it peaks at 0.125 and is back to 0.15 at 0.5.
        const double envelope = 0.15 + 0.8 * std::fabs(std::sin(t * cycles * 3.14159265));
        // Alternating signs make each neighbouring pair of values reach both up and down, so the
        // graph has height on both sides of zero.
        values[i] = static_cast<float>(envelope * ((i % 2) ? 1 : -1));
    }
    return values;
}

TEST_F(WidgetScreenshots, OverviewGraphAndPositionSlider) {
    ZUNodeWaveform overview(manager.get(), nullptr, 1, 1, 0, -1);
    place(overview, {{"posx", "10"}, {"posy", "6"}, {"width", "200"}, {"height", "30"}, {"datacolor", "#80E0FF"}});
    ZUNodeSliderKnob position(manager.get(), nullptr, 1, 2, 0, -1);
    // Track and fill point at the same grey sprite (0, 64), so the filled part does not stand out
    // from the rest and the graph and cursor are what can be seen.
    place(position, {{"posx", "10"},
                     {"posy", "44"},
                     {"width", "120"},
                     {"height", "16"},
                     {"upx", "0"},
                     {"selx", "0"},
                     {"sely", "64"},
                     {"upy", "64"},
                     {"cursorwidth", "8"},
                     {"cursorheight", "16"},
                     {"cursorupx", "128"},
                     {"cursorupy", "64"},
                     {"datacolor", "#FFD070"}});
    std::vector<float> first = overviewValues(20000, 1), second = overviewValues(20000, 4);

    for (int state = 0; state < 2; ++state) {
        std::vector<float>& values = state ? second : first;
        overview.updateData(values.data(), static_cast<int>(values.size()), 1);
        position.updateData(values.data(), static_cast<int>(values.size()), 1);
        position.SetPos(state ? 75 : 10, false);
        OffscreenTarget target(220, 66);
        overview.render(0);
        position.render(0);

        // Counts the rows with anything drawn in one column, with y1 exclusive. For the overview
        // the most it can return is its height, 30.
        auto inkInColumn = [&target](int x, int y0, int y1) {
            int ink = 0;
            for (int y = y0; y < y1; ++y)
                ink += target.at(x, y).a > 0;
            return ink;
        };
        // The first track swells once (loud in the middle), the second four times (loud at an eighth,
        // quiet in the middle).
        const int loudX = state ? 35 : 110, quietX = state ? 110 : 13;
        // Column 110 is (110 - 10) / 200 = 0.5 of the track and column 35 is 0.125, the peaks of
        // the first and second track. The envelope there is 0.95, against 0.15 to 0.19 at the
        // quiet columns, so the limits of 20 and 10 rows leave a wide margin.
        EXPECT_GT(inkInColumn(loudX, 6, 36), 20) << "loud at " << loudX;
        EXPECT_LT(inkInColumn(quietX, 6, 36), 10) << "quiet at " << quietX;
        // The same 112 pixels of travel as in the slider test: value 75 gives 84 and value 10
        // gives 11.
        EXPECT_EQ(target.at(10 + (state ? 84 : 11) + 4, 52), (Rgba{255, 255, 255, 255})) << "the position cursor";
        target.savePng(state ? "widgets_overview_and_position_second" : "widgets_overview_and_position_first");
    }
    // The vectors were declared after the nodes and are destroyed before them, so both nodes are
    // given null data of length 0 first.
    overview.updateData(nullptr, 0, 1);
    position.updateData(nullptr, 0, 1);
    overview.destroyTexture();
    position.destroyTexture();
}

}  // namespace
