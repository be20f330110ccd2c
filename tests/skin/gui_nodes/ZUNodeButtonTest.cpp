/*
 * Drives ZUNodeButton through its event entry point, its setters and render, and checks what comes
 * out: handler calls, switched state, sprite position, label colour and recorded draws. ButtonTest
 * sets up a manager over a fake window, and makeButton hands out configured buttons whose handlers
 * write to one log at namespace scope. That log has to be emptied before a stretch of calls is
 * compared, and the recorded draws likewise before they are counted. The first test makes no
 * button of its own and walks the manager's node table instead.
 */
#include "NodeArtifacts.h"
#include "NodeTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::FakeWindow;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;
using dravik::test::send;

// The handlers set in makeButton capture nothing, so their calls are collected at namespace scope.
// Order matters, because tests compare the whole vector, with entries such as press:1.
std::vector<std::string> calls;

// Logs the handler's name with the state it was given and checks the other two arguments on the
// spot: 17 and 1 are the last two constructor arguments in makeButton, where the deck comes before
// the param.
void record(const char* what, int state, int param, int deck) {
    calls.push_back(std::string(what) + ":" + std::to_string(state));
    EXPECT_EQ(param, 17);
    EXPECT_EQ(deck, 1);
}

// Members are destroyed in reverse order of declaration, so the manager goes before the window and
// the library whose addresses it was built with. Buttons are locals of the tests and go earlier
// still.
class ButtonTest : public NodeTest {
protected:
    ZUDatabase library_;
    void SetUp() override {
        manager = std::make_unique<ZUNodeManager>(&window, makeNodeClasses(&library_));
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        calls.clear();
    }

    std::unique_ptr<ZUNodeButton> makeButton(std::initializer_list<std::pair<const char*, const char*>> attrs) {
        auto button = std::make_unique<ZUNodeButton>(manager.get(), nullptr, 1.0f, 5, 1, 17);
        Attributes list(attrs);
        button->refreshCoordinates(&list);
        button->pressHandler = [](int s, int p, int d, ZUDrawNode*) { record("press", s, p, d); };
        button->releaseHandler = [](int s, int p, int d, ZUDrawNode*) { record("release", s, p, d); };
        button->rightPressHandler = [](int s, int p, int d, ZUDrawNode*) { record("rpress", s, p, d); };
        button->rightReleaseHandler = [](int s, int p, int d, ZUDrawNode*) { record("rrelease", s, p, d); };
        button->doubleClickHandler = [](int s, int p, int d, ZUDrawNode*) { record("double", s, p, d); };
        return button;
    }

    FakeWindow window;
    std::unique_ptr<ZUNodeManager> manager;
};

// Takes nodeType as the claim and dynamic_cast as the proof: a node tagged as a button has to be a
// ZUNodeButton. Null slots are skipped. The totals are lower bounds, so an empty table, where the
// loop would check nothing, fails too.
TEST_F(ButtonTest, TheNodeTableHoldsButtonsAndTextsForTheirTags) {
    int buttons = 0, texts = 0;
    for (int index = 0; index < manager->getNodeTableCount(); ++index) {
        ZUDrawNode* node = manager->getNode(index);
        if (!node) continue;
        if (node->nodeType == kTagButton) {
            ASSERT_NE(dynamic_cast<ZUNodeButton*>(node), nullptr) << index;
            EXPECT_TRUE(node->getCanUseLearn());
            EXPECT_EQ(node->getTotalShortcutsKB(), 1);
            ++buttons;
        }
        if (node->nodeType == kTagTextArea) {
            ASSERT_NE(dynamic_cast<ZUNodeText*>(node), nullptr) << index;
            ++texts;
        }
    }
    EXPECT_GT(buttons, 500);
    EXPECT_GT(texts, 50);
}

TEST_F(ButtonTest, EventsStatesAndMidiMessages) {
    // One event and its outcome. The result and the calls are separate matters: an enabled middle
    // press is handled yet calls nothing. button is -1 for events without a mouse button,
    // midiValue is -1 for events without MIDI data.
    struct Case {
        const char* what;
        bool isSwitch, switchedBefore, enabled;
        int type, button, status, midiValue;
        bool handled;
        std::vector<std::string> calls;
        bool switchedAfter;
    };
    // The logged state is the one after toggling, so a switch that was off logs press:1. Releases
    // leave the switch alone. A note on with velocity 0 counts as a release, as is usual in MIDI,
    // so a switch that was on stays on and logs release:1.
    const std::vector<Case> cases = {
        {"plain left press", false, false, true, 0, 0, 0, -1, true, {"press:0"}, false},
        {"switch toggles before its press handler", true, false, true, 0, 0, 0, -1, true, {"press:1"}, true},
        {"switch release sees the same state", true, true, true, 1, 0, 0, -1, true, {"release:1"}, true},
        {"right press toggles a switch", true, true, true, 0, 1, 0, -1, true, {"rpress:0"}, false},
        {"right release", false, false, true, 1, 1, 0, -1, true, {"rrelease:0"}, false},
        {"middle press does nothing", true, false, true, 0, 2, 0, -1, true, {}, false},
        {"middle release does nothing", false, false, true, 1, 2, 0, -1, true, {}, false},
        {"double click with any button", false, false, true, 2, 1, 0, -1, true, {"double:0"}, false},
        {"enter", false, false, true, 3, -1, 0, -1, true, {}, false},
        {"move", false, false, true, 5, -1, 0, -1, true, {}, false},
        {"wheel", false, false, true, 6, -1, 0, -1, false, {}, false},
        {"key", false, false, true, 10, -1, 0, -1, false, {}, false},
        {"unused type 8", false, false, true, 8, -1, 0, -1, false, {}, false},
        {"note on toggles", true, false, true, 11, -1, 0x90, 127, true, {"press:1"}, true},
        {"note on with velocity 0 releases", true, true, true, 11, -1, 0x90, 0, true, {"release:1"}, true},
        {"note off releases", false, false, true, 11, -1, 0x80, 0, true, {"release:0"}, false},
        {"control change presses and releases without toggling",
         true,
         false,
         true,
         11,
         -1,
         0xB0,
         64,
         true,
         {"press:0", "release:0"},
         false},
        {"pitch bend does nothing", false, false, true, 11, -1, 0xE0, 64, true, {}, false},
        {"shortcut toggles, presses and releases",
         true,
         false,
         true,
         12,
         -1,
         0,
         -1,
         true,
         {"press:1", "release:1"},
         true},
        {"focus", false, false, true, 13, -1, 0, -1, false, {}, false},
        {"disabled press", false, false, false, 0, 0, 0, -1, false, {}, false},
        {"disabled MIDI", true, false, false, 11, -1, 0x90, 127, false, {}, false},
        {"disabled shortcut", true, false, false, 12, -1, 0, -1, false, {}, false},
    };
    for (const Case& c : cases) {
        auto button = makeButton({{"isswitch", c.isSwitch ? "yes" : "no"}, {"disabled", c.enabled ? "no" : "yes"}});
        // Written to the field directly, because setSwitched is refused by a shown plain button
        // and can run the handlers of a switch.
        button->switched = c.switchedBefore;
        calls.clear();
        const bool handled =
            button->executeActionInternal(c.type, c.status, 2, 2, c.button, -1, 0, 0, 36, c.midiValue, L' ', 1);
        EXPECT_EQ(handled, c.handled) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(button->switched, c.switchedAfter) << c.what;
    }
}

// A plain button takes the switched state only while hidden and reports it as off once shown
// again. A switch takes it while shown and, with true as the second argument, answers one setter
// call with a press and a release, both carrying the new state.
TEST_F(ButtonTest, SwitchedStateThroughTheSetters) {
    auto plain = makeButton({});
    plain->setSwitched(true, true);
    EXPECT_FALSE(plain->switched) << "a shown plain button cannot be switched";
    EXPECT_TRUE(calls.empty());
    plain->show(0, false);
    plain->setSwitched(true, false);
    EXPECT_TRUE(plain->getSwitched()) << "a hidden button keeps the state for the application";
    plain->show(1, false);
    EXPECT_FALSE(plain->getSwitched());

    auto toggle = makeButton({{"isswitch", "true"}});
    toggle->setSwitched(true, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"press:1", "release:1"}));
    EXPECT_TRUE(toggle->getSwitched());
    toggle->setSwitchMode(true);
    EXPECT_FALSE(toggle->switched);
}

// currentLook is asked directly, without rendering. Pressed outranks hover for the sprite, and
// switched outranks pressed for the colour: a switch that is on, hovered and held gives x 600 with
// the switched colour.
TEST_F(ButtonTest, VisualStatesPickSpriteAndLabelColour) {
    struct Case {
        // highlightOff becomes the mouseoverdisabled attribute. It suppresses the hover sprite for
        // over but not for overBlocked, which gives x 200 even with the highlight off.
        const char* what;
        bool isSwitch, switched;
        int pressedButton;  // -1 none
        bool over, overBlocked, highlightOff;
        float spriteX;
        const char* colour;
    };
    // Sprite x: up 100, over 200, down 300, sel 400, oversel 500, downsel 600.
    const Case cases[] = {
        {"plain idle", false, false, -1, false, false, false, 100, "font"},
        {"plain over", false, false, -1, true, false, false, 200, "font"},
        {"plain pressed", false, false, 0, true, false, false, 300, "pressed"},
        {"plain pressed with the right button", false, false, 1, false, false, false, 300, "pressed"},
        {"over without highlight", false, false, -1, true, false, true, 100, "font"},
        {"over blocked", false, false, -1, false, true, true, 200, "font"},
        {"switch off pressed keeps the font colour", true, false, 0, false, false, false, 300, "font"},
        {"switch on idle", true, true, -1, false, false, false, 400, "switched"},
        {"switch on over", true, true, -1, true, false, false, 500, "switched"},
        {"switch on pressed", true, true, 0, true, false, false, 600, "switched"},
    };
    for (const Case& c : cases) {
        auto button = makeButton({{"isswitch", c.isSwitch ? "yes" : "no"},
                                  {"mouseoverdisabled", c.highlightOff ? "yes" : "no"},
                                  {"upx", "100"},
                                  {"overx", "200"},
                                  {"downx", "300"},
                                  {"selx", "400"},
                                  {"overselx", "500"},
                                  {"downselx", "600"},
                                  {"fontcolor", "#FF0000"},
                                  {"fontcolorpressed", "#00FF00"},
                                  {"fontcolorswitched", "#0000FF"}});
        button->switched = c.switched;
        if (c.pressedButton >= 0) button->setPressed(c.pressedButton, 1);
        button->setMouseOver(c.over);
        button->setMouseOverBlocked(c.overBlocked);
        float x = 0, y = 0;
        ZUColorFloat colour;
        button->currentLook(x, y, colour);
        EXPECT_EQ(x, c.spriteX) << c.what;
        // Each of the three test colours fills a single channel, so one component identifies it:
        // #00FF00 gives g == 1 and reads as pressed. A colour with no full channel ends at the
        // question mark, which matches no case.
        const std::string got = colour.r == 1 ? "font" : colour.g == 1 ? "pressed" : colour.b == 1 ? "switched" : "?";
        EXPECT_EQ(got, c.colour) << c.what;
    }
    // Colours default along their own chain: switched from pressed from the font colour.
    auto chained = makeButton({{"fontcolor", "#102030"}});
    EXPECT_FLOAT_EQ(chained->fontColorSwitched.r, 0x10 / 255.0f);
    EXPECT_FLOAT_EQ(chained->fontColorPressed.b, 0x30 / 255.0f);
    EXPECT_EQ(chained->fontAlign, textAlignCenter);
}

TEST_F(ButtonTest, RenderBlitsOnlyStatesAwayFromThePosition) {
    auto button = makeButton(
        {{"posx", "10"}, {"posy", "20"}, {"width", "30"}, {"height", "12"}, {"downx", "70"}, {"downy", "80"}});
    button->render(0.016);
    EXPECT_TRUE(spriteDraws().empty()) << "the skin image already shows the idle state in place";

    button->setPressed(0, 1);
    button->render(0.016);
    ASSERT_EQ(spriteDraws().size(), 1u);
    const RecordedDraw d = spriteDraws()[0];
    EXPECT_EQ((std::vector<float>{d.srcX, d.srcY, d.srcW, d.srcH, d.dstX, d.dstY}),
              (std::vector<float>{70, 80, 30, 12, 10, 20}));
    EXPECT_EQ(d.blendMode, 1);

    // Without the sprite sheet nothing is drawn, the children neither.
    ZUNodeButton child(manager.get(), button.get(), 1, 6, 1, -1);
    Attributes childAttrs{{"downx", "1"}, {"posx", "2"}};
    child.refreshCoordinates(&childAttrs);
    child.setPressed(0, 1);
    RecordingTexture::calls().clear();
    manager->setMainTexture(nullptr);
    button->render(0.016);
    manager->setMainTexture(mainTexture);
    EXPECT_TRUE(spriteDraws().empty() && canvasDraws().empty());
    button->render(0.016);
    // The render without a sheet recorded nothing, so both draws belong to this render: one for
    // the button, one for the child.
    EXPECT_EQ(spriteDraws().size(), 2u);
    button->removeAllChildren(1);
}

TEST_F(ButtonTest, LabelIsDrawnOnceAndRedrawnOnStateChanges) {
    auto button = makeButton({{"posx", "4"},
                              {"posy", "6"},
                              {"width", "90"},
                              {"height", "24"},
                              {"caption", "PLAY"},
                              {"fontsize", "16"},
                              {"fontstyle", "bold"},
                              {"backcolor", "#202830"},
                              {"fontcolor", "#F0F0F0"},
                              {"fontcolorpressed", "#FFB000"}});
    EXPECT_TRUE(button->showLabel) << "a caption turns the label on";
    button->render(0.016);
    auto* canvas = static_cast<RecordingTexture*>(button->texture);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->uploads, 1);
    EXPECT_EQ(canvas->width, 90);
    EXPECT_EQ(canvas->height, 24);
    ASSERT_EQ(canvasDraws().size(), 1u);
    EXPECT_EQ(canvasDraws()[0].dstX, 4);
    EXPECT_EQ(canvasDraws()[0].blendMode, 2);
    dravik::test::saveUploadAsPng("button_label_idle", canvas->lastPixels, 90, 24);

    // Background in the corner; some text ink in the middle row that is not the background.
    EXPECT_EQ(canvas->lastPixels[0], 0x30);
    EXPECT_EQ(canvas->lastPixels[2], 0x20);
    int ink = 0;
    // Row 12 is the middle of 24, with four bytes to a pixel. Offset 2 is red, 0xF0 in the text
    // and 0x20 in the background, so 0x80 tells them apart. For x = 0 the index is (12 * 90 + 0) *
    // 4 + 2 = 4322.
    for (int x = 0; x < 90; ++x)
        ink += canvas->lastPixels[(12 * 90 + x) * 4 + 2] > 0x80;
    EXPECT_GT(ink, 3);

    button->render(0.016);
    button->setCaption(ZUString("PLAY"));
    button->render(0.016);
    EXPECT_EQ(canvas->uploads, 1) << "an unchanged label is not drawn again";

    button->setPressed(0, 1);
    send(button.get(), kEventPress);
    button->render(0.016);
    EXPECT_EQ(canvas->uploads, 2);
    dravik::test::saveUploadAsPng("button_label_pressed", canvas->lastPixels, 90, 24);
    send(button.get(), kEventMidi, -1, kMidiNoteOn, 127);
    button->render(0.016);
    EXPECT_EQ(canvas->uploads, 2) << "MIDI events leave the label alone";

    // canvas is not used after this call: render makes a new texture with its own upload count,
    // reached through button->texture again.
    button->destroyTexture();
    button->render(0.016);
    ASSERT_NE(button->texture, nullptr);
    EXPECT_EQ(static_cast<RecordingTexture*>(button->texture)->uploads, 1) << "a lost texture is rebuilt";
}

// A value past the strip shows the last badge: 9 with 4 badges gives index 3. Its source x is 200
// + 3 * 8.5 = 225.5, cut to 225, while the width keeps its fraction. The destination adds the
// badge offset to the button's position: 10 + 2 = 12 and 10 + 3 = 13.
TEST_F(ButtonTest, BadgeIndexIsCappedToTheStrip) {
    auto button = makeButton({{"posx", "10"},
                              {"posy", "10"},
                              {"badges", "4"},
                              {"badgew", "8.5"},
                              {"badgeh", "6"},
                              {"badgeupx", "200"},
                              {"badgeupy", "300"},
                              {"badgeposx", "2"},
                              {"badgeposy", "3"}});
    button->render(0.016);
    EXPECT_TRUE(spriteDraws().empty()) << "no badge value, no badge";
    button->badgeValue = 9;
    button->render(0.016);
    ASSERT_EQ(spriteDraws().size(), 1u);
    const RecordedDraw d = spriteDraws()[0];
    EXPECT_EQ((std::vector<float>{d.srcX, d.srcY, d.srcW, d.srcH, d.dstX, d.dstY}),
              (std::vector<float>{225, 300, 8.5f, 6, 12, 13}));
}

}  // namespace
