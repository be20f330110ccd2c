// Every deck widget of this library drawn with real textures from a generated sprite sheet into
// an off-screen target, at two states, read back and saved to be looked at.

#include "GLTestContext.h"
#include "NodeTestSupport.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui_nodes/ZUNodeBeatDiff.h"
#include "skin/gui_nodes/ZUNodeCFCurve.h"
#include "skin/gui_nodes/ZUNodeGrid.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodeVideo.h"
#include "skin/gui_nodes/ZUNodeXYPad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::OffscreenTarget;
using dravik::test::Rgba;

constexpr int kSheetWidth = 1024, kSheetHeight = 512;

// A sprite sheet in B, G, R, A with the pictures the widgets below name.
class Sheet {
public:
    // Alpha starts at 0, so whatever no shape covers stays transparent, such as the corners around
    // a disc.
    Sheet() : pixels(static_cast<size_t>(kSheetWidth) * kSheetHeight * 4, 0) {}
    void rect(int x, int y, int w, int h, Rgba c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                set(i, j, c);
    }
    // Both ends are included, so a disc is 2r + 1 pixels across: radius 30 around x 540 covers 510
    // to 570, inside its 80 pixel picture at 500.
    void disc(int cx, int cy, int r, Rgba c) {
        for (int j = cy - r; j <= cy + r; ++j)
            for (int i = cx - r; i <= cx + r; ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r) set(i, j, c);
    }
    std::vector<unsigned char> pixels;

private:
    // Pixels outside the sheet are dropped, so a shape may overhang an edge. Inside it, (3, 1)
    // starts at byte (1 * 1024 + 3) * 4 = 4108.
    void set(int x, int y, Rgba c) {
        if (x < 0 || y < 0 || x >= kSheetWidth || y >= kSheetHeight) return;
        unsigned char* p = &pixels[(static_cast<size_t>(y) * kSheetWidth + x) * 4];
        // Blue goes first to match the ZUPixelFormatBGRA upload; otherwise red and blue would
        // trade places.
        p[0] = static_cast<unsigned char>(c.b);
        p[1] = static_cast<unsigned char>(c.g);
        p[2] = static_cast<unsigned char>(c.r);
        p[3] = static_cast<unsigned char>(c.a);
    }
};

// Idle and active pictures differ in colour, so one pixel tells which was drawn. The positions are
// repeated as attributes in the test, so moving a picture here means changing them there. Later
// shapes cover earlier ones, which is why backgrounds come first.
Sheet makeSheet() {
    Sheet s;
    const Rgba panel{40, 44, 52, 255}, light{200, 200, 210, 255};
    // Grid 160 x 80 (2 x 4 cells): normal at (0, 0), cells on at (0, 100).
    s.rect(0, 0, 160, 80, panel);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 2; ++r) {
            // Cells are 40 apart and 34 wide, which leaves a border of 3 on each side. For row 0,
            // column 1 the lit square spans x 43 to 76 and y 103 to 136.
            s.rect(c * 40 + 3, r * 40 + 3, 34, 34, {70, 74, 84, 255});
            s.rect(c * 40 + 3, 100 + r * 40 + 3, 34, 34, {255, 150, 30, 255});
        }
    // Beat difference 200 x 12: normal at (0, 200), bar at (0, 220).
    s.rect(0, 200, 200, 12, panel);
    s.rect(99, 200, 2, 12, light);
    s.rect(0, 220, 200, 12, {60, 220, 90, 255});
    // Pad 120 x 80: normal at (300, 0), over at (300, 100), cursor 16 x 16 at (450, 0).
    s.rect(300, 0, 120, 80, {50, 60, 90, 255});
    s.rect(300, 100, 120, 80, {70, 90, 140, 255});
    s.disc(458, 8, 7, {255, 255, 255, 255});
    // Play 80 x 80: normal at (500, 0), pressed at (500, 100).
    s.disc(540, 40, 30, {30, 30, 30, 255});
    s.disc(540, 140, 30, {220, 40, 40, 255});
    // Wheel 120 x 120 at (600, 0): a platter with a marker towards the top.
    s.disc(660, 60, 58, {25, 25, 28, 255});
    s.disc(660, 60, 12, light);
    // Being off centre, the marker shows how far the wheel has turned: it lies 15 to 54 pixels
    // above the hub at (660, 60).
    s.rect(657, 6, 6, 40, {255, 210, 0, 255});
    return s;
}

void place(ZUDrawNode& node, std::initializer_list<std::pair<const char*, const char*>> attributes) {
    CZUParameterList list;
    for (const auto& [name, value] : attributes)
        list.Add(name, value);
    node.refreshCoordinates(&list);
}

class DeckWidgetsGL : public GLTest {
protected:
    // Runs after the test's local nodes are gone, and also when an ASSERT ended the test early.
    // The sheets object still holds the pointer after the delete, so it is cleared at once.
    void TearDown() override {
        delete dravik::test::sheets()->mainTexture();
        dravik::test::sheets()->setMainTexture(nullptr);
        ZUTexture::setDefaultRenderDevice(ZURenderEngineNone, nullptr, nullptr);
    }
};

// Draws seven widgets side by side without overlap, first idle and then after input, and reads
// single pixels back. A probe such as 10 + 60 is the widget's posx plus an offset within it.
TEST_F(DeckWidgetsGL, EveryWidgetDrawsItsTwoStates) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    dravik::test::sheets()->setMainTexture(ZUTexture::createTextureWithDefaultDevice(false, 1));
    Sheet sheet = makeSheet();
    ASSERT_TRUE(dravik::test::sheets()->mainTexture()->initWithOrRefreshData(sheet.pixels.data(), kSheetWidth,
                                                                             kSheetHeight, ZUPixelFormatBGRA, false));

    ZUNodeGrid grid(dravik::test::sheets(), nullptr, 1, 1, -1, 0);
    place(grid, {{"posx", "10"},
                 {"posy", "10"},
                 {"width", "160"},
                 {"height", "80"},
                 {"upx", "0"},
                 {"upy", "0"},
                 {"selx", "0"},
                 {"sely", "100"},
                 {"totalrows", "2"},
                 {"totalcolumns", "4"}});
    ZUNodeBeatDiff beat(dravik::test::sheets(), nullptr, 1, 2, 0, 0);
    place(beat, {{"posx", "10"},
                 {"posy", "100"},
                 {"width", "200"},
                 {"height", "12"},
                 {"upx", "0"},
                 {"upy", "200"},
                 {"onx", "0"},
                 {"ony", "220"}});
    ZUNodeXYPad pad(dravik::test::sheets(), nullptr, 1, 3, 0, 0);
    place(pad, {{"posx", "190"},
                {"posy", "10"},
                {"width", "120"},
                {"height", "80"},
                {"upx", "300"},
                {"upy", "0"},
                {"overx", "300"},
                {"overy", "100"},
                {"cursorupx", "450"},
                {"cursorupy", "0"}});
    ZUNodePlayLive play(dravik::test::sheets(), nullptr, 1, 4, 0, 0);
    place(play, {{"posx", "330"},
                 {"posy", "10"},
                 {"width", "80"},
                 {"height", "80"},
                 {"upx", "500"},
                 {"upy", "0"},
                 {"downx", "500"},
                 {"downy", "100"},
                 {"radius", "38"},
                 {"cursorsize", "7"},
                 {"cursorcolor", "#FFFFFF"},
                 {"trailcursorcolor", "#203060"}});
    ZUNodeJogWheel wheel(dravik::test::sheets(), nullptr, 1, 5, 0, 0);
    place(wheel, {{"posx", "430"}, {"posy", "10"}, {"width", "120"}, {"height", "120"}, {"upx", "600"}, {"upy", "0"}});
    ZUNodeCFCurve curve(dravik::test::sheets(), nullptr, 1, 6, -1, 0);
    place(curve, {{"posx", "570"},
                  {"posy", "10"},
                  {"width", "120"},
                  {"height", "80"},
                  {"leftcolor", "#FF5050"},
                  {"rightcolor", "#40D0FF"},
                  {"linewidth", "2"}});
    ZUNodeVideo video(dravik::test::sheets(), nullptr, 1, 7, -1, 0);
    place(video, {{"posx", "570"}, {"posy", "100"}, {"width", "160"}, {"height", "90"}});
    // The test owns this texture and video gets just a plain pointer to it, so it has to live past
    // the last render.
    std::unique_ptr<ZUTexture> frame(ZUTexture::createTextureWithDefaultDevice(true, 1));
    std::vector<unsigned char> picture(64 * 36 * 4);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char* p = &picture[(y * 64 + x) * 4];
            // The factors keep the channels within a byte: 63 * 4 = 252 and 35 * 7 = 245.
            p[0] = static_cast<unsigned char>(255 - x * 4);
            p[1] = static_cast<unsigned char>(y * 7);
            p[2] = static_cast<unsigned char>(x * 4);
            p[3] = 255;
        }
    frame->initWithOrRefreshData(picture.data(), 64, 36, ZUPixelFormatBGRA, false);
    std::vector<ZUDrawNode*> nodes = {&grid, &beat, &pad, &play, &wheel, &curve, &video};

    for (int state = 0; state < 2; ++state) {
        if (state == 1) {
            // Row first, then column: (0, 1) is the second cell of the top row, which the check at
            // (70, 30) reads.
            grid.setCell(0, 1, true, false);
            grid.setCell(1, 3, true, false);
            beat.updatePos(-0.6f);
            pad.setPressed(0, 1);
            // Event coordinates count from the widget's own corner. (90, 25) is well above the
            // pixel (100, 60) read below, so the cursor does not hide the pad's colour.
            pad.executeActionInternal(kEventPress, 0, 90, 25, 0, 0, 0, 0, 0, 0, L' ', 0);
            play.updateState(true);
            play.setPressed(0, 1);
            // 0.45 seconds at 33 turns a minute is 0.45 * 33 / 60, just under a quarter turn,
            // which brings the marker from the top to the right.
            wheel.updatePos(0.45, 33);
            curve.executeActionInternal(kEventPress, 0, 48, 1, 0, 0, 0, 0, 0, 0, L' ', -1);  // (0.4, 0)
            curve.executeActionInternal(kEventMove, 0, 48, 50, 0, 0, 0, 0, 0, 0, L' ', -1);
            video.setTexture(frame.get(), 0);
        } else {
            beat.updatePos(0.5f);
        }
        // A new target for each state, so nothing of the idle frame is left in the active one. The
        // video reaches furthest, to x 730 and y 190, and still fits.
        OffscreenTarget target(740, 200);
        for (ZUDrawNode* node : nodes)
            node->render(0);
        if (state == 1) {
            // The ring turns only while the deck plays; one more frame a quarter second on.
            play.setPressed(0, 0);
            // The frame above is neither saved nor read; the checks use this one, drawn after a
            // step of 0.25.
            OffscreenTarget again(740, 200);
            for (ZUDrawNode* node : nodes)
                node->render(0.25);
            again.savePng("deck_widgets_active");
            EXPECT_EQ(again.at(10 + 60, 10 + 20), (Rgba{255, 150, 30, 255})) << "grid cell (0, 1) on";
            EXPECT_EQ(again.at(10 + 50, 105), (Rgba{60, 220, 90, 255})) << "bar to the left";
            // 44 is the green of the panel behind the bar; the bar itself would give 220.
            EXPECT_EQ(again.at(10 + 150, 105).g, 44) << "nothing to the right";
            EXPECT_EQ(again.at(190 + 100, 10 + 60), (Rgba{70, 90, 140, 255})) << "pad while held";
            // The 64 x 36 gradient is stretched to 160 x 90, so exact colours would depend on
            // filtering; its alpha is 255 throughout.
            EXPECT_EQ(again.at(600 + 30, 100 + 10).a, 255) << "video picture";
            // This is 40 pixels right of the hub; the idle check looks 40 pixels above it.
            EXPECT_EQ(again.at(430 + 100, 10 + 60).r, 255) << "wheel marker turned a quarter clockwise";
            continue;
        }
        target.savePng("deck_widgets_idle");
        EXPECT_EQ(target.at(10 + 60, 10 + 20), (Rgba{70, 74, 84, 255})) << "grid cell off";
        EXPECT_EQ(target.at(10 + 140, 105), (Rgba{60, 220, 90, 255})) << "bar to the right";
        EXPECT_EQ(target.at(190 + 100, 10 + 60), (Rgba{50, 60, 90, 255})) << "pad idle";
        EXPECT_EQ(target.at(430 + 60, 10 + 20).r, 255) << "wheel marker at the top";
        // The video has no texture until state 1, so the target's empty background shows here.
        EXPECT_EQ(target.at(600, 140).a, 0) << "no video picture";
    }
    for (ZUDrawNode* node : nodes)
        node->destroyTexture();
    frame.reset();
}

}  // namespace
