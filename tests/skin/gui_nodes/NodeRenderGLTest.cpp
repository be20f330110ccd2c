// A button and a text node drawn with real textures into an off-screen target and read back.

#include "GLTestContext.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::OffscreenTarget;
using dravik::test::Rgba;

// A 64 x 40 sprite sheet: the button's normal look blue at (0, 0), its pressed look red at (0, 20).
std::vector<unsigned char> spriteSheet() {
    // Zero fill leaves columns 40 to 63 fully transparent, since the loops paint only the left 40
    // columns.
    std::vector<unsigned char> bgra(64 * 40 * 4, 0);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            unsigned char* p = &bgra[(y * 64 + x) * 4];
            // Byte 0 is blue and byte 2 red. With alpha 255 the premultiplied and straight colours
            // are the same.
            p[y < 20 ? 0 : 2] = 255;
            p[3] = 255;
        }
    }
    return bgra;
}

// Collects all the attributes first and hands them to the node in one refreshCoordinates call, as
// text values.
void place(ZUDrawNode& node, std::initializer_list<std::pair<const char*, const char*>> attributes) {
    CZUParameterList list;
    for (const auto& [name, value] : attributes)
        list.Add(name, value);
    node.refreshCoordinates(&list);
}

class NodeRender : public GLTest {
protected:
    // Runs after the test body, so the texture outlives the local manager that was given a raw
    // pointer to it, also when an ASSERT ends the test early.
    void TearDown() override { sheet_.reset(); }
    std::unique_ptr<ZUTexture> sheet_;  // the sprite sheet the test's manager holds
};

TEST_F(NodeRender, ButtonStatesAndTextDrawIntoTheFrame) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    ZUNodeManager manager(nullptr, ZUNodeClasses{});
    sheet_.reset(ZUTexture::createTextureWithDefaultDevice(false, 1));
    manager.setMainTexture(sheet_.get());
    ASSERT_NE(sheet_, nullptr);
    std::vector<unsigned char> sheet = spriteSheet();
    ASSERT_TRUE(sheet_->initWithOrRefreshData(sheet.data(), 64, 40, ZUPixelFormatBGRA, false));

    ZUNodeButton button(&manager, nullptr, 1, 1, -1, -1);
    // The button covers x 10 to 49 and y 10 to 29. Its 40 x 20 size picks the blue half of the
    // sheet from (0, 0) and the red half from (0, 20).
    place(button, {{"posx", "10"},
                   {"posy", "10"},
                   {"width", "40"},
                   {"height", "20"},
                   {"upx", "0"},
                   {"upy", "0"},
                   {"downx", "0"},
                   {"downy", "20"},
                   {"caption", "GO"},
                   {"transparent", "yes"},
                   {"fontcolor", "#FFFFFF"},
                   {"fontsize", "14"},
                   {"fontstyle", "bold"}});
    ZUNodeText text(&manager, nullptr, 1, 2, -1, -1);
    place(text, {{"posx", "60"},
                 {"posy", "10"},
                 {"width", "110"},
                 {"height", "20"},
                 {"caption", "Deck A ready"},
                 {"backcolor", "#203040"},
                 {"fontcolor", "#FFE080"},
                 {"fontalign", "left"}});

    for (bool pressed : {false, true}) {
        // A new target for each state, so pixels of the idle pass cannot satisfy the checks of the
        // pressed one.
        OffscreenTarget target(180, 40);
        button.setPressed(0, pressed);
        button.render(1.0 / 60);
        text.render(1.0 / 60);
        // Two pixels inside the button's corner, where the bare sprite is expected without caption
        // ink.
        const Rgba corner = target.at(12, 12);
        EXPECT_EQ(corner, pressed ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(target.at(9, 12).a, 0) << "nothing outside the button";
        // The sprite has no green, so green above 200 can only come from the white caption. The
        // text node's background has red 0x20 and its caption red 0xFF, so red separates those
        // two.
        int labelInk = 0, textInk = 0;
        for (int x = 10; x < 50; ++x)
            labelInk += target.at(x, 20).g > 200;
        for (int x = 60; x < 170; ++x)
            textInk += target.at(x, 20).r > 200;
        EXPECT_GT(labelInk, 2) << "the caption over the sprite";
        EXPECT_GT(textInk, 5) << "the text node's caption";
        // The row comes from the node's own drawY, rounded to a whole pixel.
        EXPECT_EQ(target.at(60, static_cast<int>(std::lround(text.drawY))), (Rgba{0x20, 0x30, 0x40, 255}))
            << "text background";
        target.savePng(pressed ? "nodes_button_pressed_and_text" : "nodes_button_idle_and_text");
    }
    button.destroyTexture();
    text.destroyTexture();
}

}  // namespace
