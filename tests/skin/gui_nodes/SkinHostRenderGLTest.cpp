// The hint box, a drop-down list and the outlines of highlight mode drawn with real textures
// into an off-screen target.

#include "GLTestContext.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <memory>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::OffscreenTarget;
using dravik::test::Rgba;

class SkinHostRender : public GLTest {
protected:
    // A fixture member, so it outlives the manager whose node classes are given its address.
    ZUDatabase library_;
    // The test's manager is gone by now, so nothing is left holding the raw pointer passed to
    // setMainTexture.
    void TearDown() override { sheet_.reset(); }
    std::unique_ptr<ZUTexture> sheet_;  // the sprite sheet the test's manager holds
};

TEST_F(SkinHostRender, HintBoxAndDropDownCaption) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    ZUNodeManager manager(nullptr, ZUNodeClasses{});
    sheet_.reset(ZUTexture::createTextureWithDefaultDevice(false, 1));
    manager.setMainTexture(sheet_.get());
    std::vector<unsigned char> sheet(16 * 16 * 4, 255);
    ASSERT_TRUE(sheet_->initWithOrRefreshData(sheet.data(), 16, 16, ZUPixelFormatBGRA, false));
    // No skin is loaded here, so its size is set by hand. The hint box is kept inside this width,
    // which the check for 236 relies on.
    manager.skinWidth = 240;
    manager.skinHeight = 80;

    // Only supplies the hint and shortcut texts; it is never drawn itself.
    ZUDrawNode target(&manager, nullptr, 1, -1, -1, -1);
    target.hint = ZUString("Sync");
    target.shortcutText = ZUString("Shift+S");
    // The pointer is 10 pixels from the right edge, too close for the box to extend to the right,
    // so it has to be moved left.
    manager.showHint(&target, 230, 4);
    ZUNodeHint* hint = manager.getHintNode();
    ASSERT_TRUE(hint->shown);

    ZUNodeDropDown drop(&manager, nullptr, 1, -1, -1, -1);
    CZUParameterList list;
    // Only the first entry names std::pair. The bare braces after it take their type from that
    // one, so the loop does not compile without it.
    for (auto [name, value] : {std::pair{"posx", "4"},
                               {"posy", "4"},
                               {"width", "100"},
                               {"height", "20"},
                               {"backcolor", "#305070"},
                               {"fontcolor", "#FFFFFF"},
                               {"fontsize", "12"},
                               {"fontoffsetx", "4"},
                               {"caption", "Echo"}})
        list.Add(name, value);
    drop.refreshCoordinates(&list);

    {
        OffscreenTarget frame(240, 80);
        drop.render(1.0 / 60);
        hint->render(1.0 / 60);
        frame.savePng("skin_host_hint_and_dropdown");
        // showHint chose the place, so the pixel checks start from the node's own position instead
        // of fixed numbers.
        const int left = static_cast<int>(hint->posX), top = static_cast<int>(hint->posY);
        EXPECT_EQ(left + static_cast<int>(hint->width), 236) << "ends 4 pixels inside the skin";
        EXPECT_EQ(frame.at(left, top + 5), (Rgba{89, 89, 89, 255})) << "border";
        const Rgba inside = frame.at(left + 2, top + 2);
        EXPECT_LT(inside.r, 40) << "dark background";
        // Above 200 counts text only: the border is 89 and the background below 40.
        int ink = 0;
        for (int y = top; y < top + static_cast<int>(hint->height); ++y)
            for (int x = left; x < left + static_cast<int>(hint->width); ++x)
                ink += frame.at(x, y).r > 200;
        EXPECT_GT(ink, 10) << "the hint text";
        // One pixel inside the corner at (4, 4), left of the caption, which is offset by 4.
        EXPECT_EQ(frame.at(5, 5), (Rgba{0x30, 0x50, 0x70, 255})) << "drop-down background";
        int captionInk = 0;
        // Row 14 is the middle of the drop-down's rows 4 to 23. Its background has red 0x30, so
        // only the white caption passes 200.
        for (int x = 4; x < 104; ++x)
            captionInk += frame.at(x, 14).r > 200;
        EXPECT_GT(captionInk, 2) << "the caption";
    }
    // The argument is the time passed in seconds, so the test needs no waiting. The box hides
    // itself inside render.
    hint->render(3.5);
    EXPECT_FALSE(hint->shown) << "hidden after three seconds";
    hint->destroyTexture();
    drop.destroyTexture();
}

// The canvases are premultiplied: a caption over a transparent or see-through background reaches
// the screen as its canvas holds it, its anti-aliased edges not darkened a second time by their
// own coverage (small white text would look grey).
TEST_F(SkinHostRender, CaptionsOverSeeThroughBackgroundsKeepTheirColour) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    ZUNodeManager manager(nullptr, ZUNodeClasses{});
    sheet_.reset(ZUTexture::createTextureWithDefaultDevice(false, 1));
    manager.setMainTexture(sheet_.get());
    std::vector<unsigned char> sheet(16 * 16 * 4, 0);
    ASSERT_TRUE(sheet_->initWithOrRefreshData(sheet.data(), 16, 16, ZUPixelFormatBGRA, false));
    manager.skinWidth = 240;
    manager.skinHeight = 80;

    ZUNodeDropDown drop(&manager, nullptr, 1, -1, -1, -1);
    CZUParameterList list;
    for (auto [name, value] : {std::pair{"posx", "4"},
                               {"posy", "4"},
                               {"width", "100"},
                               {"height", "18"},
                               {"transparent", "yes"},
                               {"fontcolor", "#FFFFFF"},
                               {"fontsize", "10"},
                               {"fontoffsetx", "8"},
                               {"caption", "Flanger"}})
        list.Add(name, value);
    drop.refreshCoordinates(&list);
    ZUDrawNode target(&manager, nullptr, 1, -1, -1, -1);
    target.hint = ZUString("Choose the effect");
    manager.showHint(&target, 10, 40);
    ZUNodeHint* hint = manager.getHintNode();
    ASSERT_TRUE(hint->shown);

    // Each node is drawn alone into a new target, so what is read back is its canvas over an empty
    // background. A white edge pixel with half coverage is held as 128 with alpha 128 and should
    // read 128; multiplied by its alpha again it would read about 64, a difference of 64.
    for (ZUDrawNode* node : std::initializer_list<ZUDrawNode*>{&drop, hint}) {
        SCOPED_TRACE(node == hint ? "hint" : "drop-down");
        OffscreenTarget frame(240, 80);
        node->render(1.0 / 60);
        ASSERT_NE(node->drawContext, nullptr);
        // B, G, R, A bytes, colours already multiplied by their alpha.
        const unsigned char* canvas = node->drawContext->getDataAlwaysInRGBA(false);
        // Canvas pixel (x, y) is compared with screen pixel (left + x, top + y), which takes for
        // granted that the canvas is drawn unscaled.
        const int left = static_cast<int>(node->posX), top = static_cast<int>(node->posY);
        int edges = 0, darkened = 0, worst = 0;
        for (int y = 0; y < node->canvasHeight; ++y)
            for (int x = 0; x < node->canvasWidth; ++x) {
                const unsigned char* held = canvas + (static_cast<size_t>(y) * node->canvasWidth + x) * 4;
                // Skips pixels without red, which have nothing to darken, and opaque ones, which a
                // second multiplication by alpha would not change.
                if (held[2] == 0 || held[3] == 255) continue;
                ++edges;
                // Positive when the screen is darker than the canvas. Brighter pixels are not
                // counted, and a difference of up to 2 passes as rounding.
                const int difference = held[2] - frame.at(left + x, top + y).r;
                worst = std::max(worst, difference);
                darkened += difference > 2;
            }
        // Without this the next check would also pass on an empty canvas, with no edges to
        // compare.
        EXPECT_GT(edges, 10) << "the caption has anti-aliased edges";
        EXPECT_EQ(darkened, 0) << "of " << edges << " edge pixels, by up to " << worst;
    }
    hint->destroyTexture();
    drop.destroyTexture();
}

// The box is as wide as its text: the last word stays on the line instead of wrapping below
// the box, where it would not be seen.
TEST_F(SkinHostRender, HintBoxShowsItsWholeLine) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    ZUNodeManager manager(nullptr, ZUNodeClasses{});
    sheet_.reset(ZUTexture::createTextureWithDefaultDevice(false, 1));
    manager.setMainTexture(sheet_.get());
    std::vector<unsigned char> sheet(16 * 16 * 4, 0);
    ASSERT_TRUE(sheet_->initWithOrRefreshData(sheet.data(), 16, 16, ZUPixelFormatBGRA, false));
    manager.skinWidth = 400;
    manager.skinHeight = 60;
    ZUDrawNode target(&manager, nullptr, 1, -1, -1, -1);
    ZUNodeHint* hint = manager.getHintNode();
    // The same box is used for every text, long and short in turn, so it has to grow and shrink
    // with each showHint.
    for (const char* text : {"Show hints", "Match the other deck's tempo and beat", "Sync", "Loop in", "Pitch bend up",
                             "Headphone cue", "Load the selected track", "Effect on or off", "Gain"}) {
        SCOPED_TRACE(text);
        target.hint = ZUString(text);
        manager.showHint(&target, 10, 4);
        OffscreenTarget frame(400, 60);
        hint->render(1.0 / 60);
        const int left = static_cast<int>(hint->posX), top = static_cast<int>(hint->posY);
        const int right = left + static_cast<int>(hint->width), bottom = top + static_cast<int>(hint->height);
        // Stays -1 when no text is found, which fails the check. The loops leave out the outermost
        // pixels, where the border is. A wrapped last word would leave the right end empty and
        // lastInk well short of the padding.
        int lastInk = -1;
        for (int y = top + 1; y < bottom - 1; ++y)
            for (int x = left + 1; x < right - 1; ++x)
                if (frame.at(x, y).r > 128) lastInk = std::max(lastInk, x);
        // The text ends at the right padding, give or take a glyph's side bearing.
        EXPECT_GE(lastInk, right - static_cast<int>(ZUNodeHint::kPaddingX) - 4) << "box " << left << ".." << right;
        if (std::string(text) == "Match the other deck's tempo and beat") frame.savePng("skin_host_hint_whole_line");
    }
    hint->destroyTexture();
}

// Highlight mode outlines every control, also past the 2048 lines that one batch of the
// shared line drawing holds (600 controls and the root make 2404).
TEST_F(SkinHostRender, HighlightModeOutlinesEveryControl) {
    // The PNG handler has to be registered before the picture is saved below. Another test in the
    // same process may have done it already.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    // 30 columns of 8 pixels plus a margin of 2 on both sides make 244, and 20 rows make 164. The
    // skin text below repeats both sizes as literals, so they must change together.
    constexpr int kColumns = 30, kRows = 20, kPitch = 8, kWidth = 244, kHeight = 164;
    std::string controls;
    // Control 300 is in column 0 of row 10, so it lands at (2, 82). A width of 5 in a pitch of 8
    // leaves 3 pixels between neighbours.
    for (int i = 0; i < kColumns * kRows; ++i)
        controls += "<button action=\"_b" + std::to_string(i) + "\" posx=\"" +
                    std::to_string(2 + i % kColumns * kPitch) + "\" posy=\"" +
                    std::to_string(2 + i / kColumns * kPitch) + "\" width=\"5\" height=\"5\"/>\n";
    dravik::test::TempDir dir;
    const std::string skin = dir.file("skin.xml"), picture = dir.file("skin.png");
    dravik::test::writeTextFile(skin,
                                "<?xml version=\"1.0\"?>\n<skin screenwidth=\"244\" screenheight=\"164\" "
                                "highlightallcontrols=\"1\">\n<window action=\"main\">\n" +
                                    controls + "</window>\n</skin>\n");
    // A new wxImage is black, so the bright blue looked for below cannot come from the picture.
    wxImage black(kWidth, kHeight);
    ASSERT_TRUE(black.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
    // Declared before the manager, so it is destroyed after the manager that points to it.
    dravik::test::FakeWindow window;
    ZUNodeManager manager(&window, makeNodeClasses(&library_));
    ASSERT_TRUE(manager.loadSkin(skin.c_str(), picture.c_str(), kWidth, kHeight));
    ASSERT_TRUE(manager.highlightAllControls);
    {
        OffscreenTarget frame(kWidth, kHeight);
        manager.render(1.0 / 60);
        frame.savePng("skin_host_highlighted_controls");
        // Near the middle of each control's top edge, allowing for where a line falls.
        auto outlined = [&](int index) {
            // Two pixels in from the control's left edge, on its top row: control 599, in column
            // 29 of row 19, is probed at (236, 154).
            const int x = 2 + index % kColumns * kPitch + 2, y = 2 + index / kColumns * kPitch;
            for (int dy = -1; dy <= 1; ++dy) {
                const Rgba p = frame.at(x, y + dy);
                // Strong blue with little red marks an outline; black and white both fail this.
                if (p.b > 200 && p.r < 120) return true;
            }
            return false;
        };
        // At four lines a control, 2048 lines cover 512 controls. Drawn in order, 0 and 300 fall
        // in the first batch and 599 after it.
        for (int index : {0, 300, kColumns * kRows - 1})
            EXPECT_TRUE(outlined(index)) << "control " << index;
    }
    manager.destroyAllGraphicsResources();
}

}  // namespace
