// The shipped skin drawn on one thread while another thread does what the main thread does to
// its nodes: pointer moves between the texts (pointer over, the hint shown and hidden), clicks on
// them (pressed, an extra scroll cycle), captions of texts, buttons and drop-down lists, drags of
// sliders and knobs, clicks on switches, learn mode and its node. A third thread runs the tick
// meanwhile, holding the skin lock shared as the drawing does: it sets slider values and switches
// from the engine, captions of buttons, and learn mode and its node (a controller's learn button).
// A ThreadSanitizer run shows any node field two threads touch unguarded.

#include "GLTestContext.h"
#include "ResourceFiles.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::OffscreenTarget;

// Each makes three to six changes (pointer over twice, the hint, a caption, pressed twice).
constexpr int kPointerEvents = 1000;
constexpr int kMove = 5, kPress = 0, kRelease = 1;

template <typename Node>
std::vector<Node*> shownOf(const std::vector<ZUDrawNode*>& nodes) {
    std::vector<Node*> found;
    for (ZUDrawNode* node : nodes)
        if (auto* typed = dynamic_cast<Node*>(node); typed && node->getIsShownAndTestParentsToo() && node->width > 2)
            found.push_back(typed);
    return found;
}

// A press in the middle of the node, a drag by dx, dy and the release, as the pointer does it.
void drag(ZUNodeManager& manager, const ZUDrawNode* node, float dx, float dy, int button) {
    const float x = node->posX + node->width / 2, y = node->posY + node->height / 2;
    manager.actionRouteMouse(kMove, x, y, -1, 0, 0, 0);
    manager.actionRouteMouse(kPress, x, y, button, 0, 0, 0);
    manager.actionRouteMouse(kMove, x + dx, y + dy, button, 1, 0, 0);
    manager.actionRouteMouse(kRelease, x + dx, y + dy, button, 0, 0, 0);
}

void collectNodes(ZUDrawNode* node, std::vector<ZUDrawNode*>& out) {
    if (!node) return;
    out.push_back(node);
    if (const std::vector<ZUDrawNode*>* children = node->getChildren())
        for (ZUDrawNode* child : *children)
            collectNodes(child, out);
}

// runTick takes a plain function: the tick's body for the test's length.
std::function<void()> tickBody;
void runTickBody(float) {
    tickBody();
}

class NodeThreads : public GLTest {
protected:
    static void SetUpTestSuite() {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }
    void SetUp() override { GLTest::SetUp(); }

    ZUDatabase library_;
};

// The drawing thread is this one (its GL context is current here); the other plays the main thread.
TEST_F(NodeThreads, TheMainThreadChangesNodesWhileTheSkinIsDrawn) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    ZUSkinManager catalogue;
    catalogue.addSkinsFromFolder(ZUString(dravik::test::resourcesDir("skins").c_str()), nullptr);
    char key[ZUSkinManager::kKeySize] = {};
    ASSERT_EQ(catalogue.getBestSkinForResolution("Ziro Vodud (2 decks)", 1024, 640, key), 1);
    ZUString xml, image;
    int width = 0, height = 0;
    ASSERT_TRUE(catalogue.getBestSkinDetailsForResolution(key, 1024, 640, xml, image, width, height));

    ZUNodeManager manager(nullptr, makeNodeClasses(&library_));
    ASSERT_TRUE(manager.loadSkin(xml.toStdString().c_str(), image.toStdString().c_str(), width, height));
    std::vector<ZUDrawNode*> nodes;
    collectNodes(manager.getRootNode(), nodes);
    std::vector<ZUNodeText*> texts;
    for (ZUDrawNode* node : nodes)
        if (auto* text = dynamic_cast<ZUNodeText*>(node)) texts.push_back(text);
    ASSERT_GT(texts.size(), 5u);
    ASSERT_GT(nodes.size(), 50u);
    const std::vector<ZUNodeSliderKnob*> sliders = shownOf<ZUNodeSliderKnob>(nodes);
    std::vector<ZUNodeButton*> buttons = shownOf<ZUNodeButton>(nodes);
    const std::vector<ZUNodeDropDown*> lists = shownOf<ZUNodeDropDown>(nodes);
    ASSERT_GT(sliders.size(), 5u);
    ASSERT_GT(buttons.size(), 10u);
    ASSERT_FALSE(lists.empty());
    // The tick's captions go to buttons of its own, so that its last one is known.
    const std::vector<ZUNodeButton*> tickButtons(buttons.end() - 4, buttons.end());
    buttons.resize(buttons.size() - 4);
    // Switches, so that clicks toggle them; the handlers are not what this covers.
    for (ZUNodeButton* button : buttons)
        button->setSwitchMode(true);
    // Hints on every node, so that entering any of them shows the box.
    for (ZUDrawNode* node : nodes)
        if (node->hint.isEmpty()) node->hint = ZUString("Hint");

    OffscreenTarget frame(manager.skinWidth, manager.skinHeight);
    // The first pass makes this the drawing thread: from then on the other thread posts.
    manager.render(1.0 / 60);

    const char* titles[] = {"Copper Skyline", "Night Drive", "Dravik Demo Band"};
    std::atomic<bool> done{false}, ticking{true};
    std::atomic<int> passes{0}, ticks{0};
    std::thread mainThread([&] {
        EXPECT_FALSE(manager.drawsOnThisThread());
        std::mt19937 random(55);
        std::uniform_real_distribution<float> unit(0.1f, 0.9f);
        std::uniform_int_distribution<size_t> pick(0, texts.size() - 1);
        for (int i = 0; i < kPointerEvents; ++i) {
            // From text to text: the other controls' own values are not what this covers.
            const ZUNodeText* over = texts[pick(random) % texts.size()];
            const float px = over->posX + over->width * unit(random), py = over->posY + over->height * unit(random);
            manager.actionRouteMouse(kMove, px, py, -1, 0, 0, 0);
            if (i % 3 == 0) {
                // Clicks on the texts: a click there changes only what this change covers.
                const ZUNodeText* text = texts[(i / 3) % texts.size()];
                const float cx = text->posX + text->width / 2, cy = text->posY + text->height / 2;
                manager.actionRouteMouse(kPress, cx, cy, i % 6 == 0 ? 0 : 1, 0, 0, 0);
                manager.actionRouteMouse(kRelease, cx, cy, i % 6 == 0 ? 0 : 1, 0, 0, 0);
            }
            texts[i % texts.size()]->setCaption(ZUString(titles[i % 3]));
            if (i % 4 == 0) {
                // Sliders and knobs dragged with either button, switches clicked, labels changed.
                const ZUNodeSliderKnob* slider = sliders[(i / 4) % sliders.size()];
                drag(manager, slider, unit(random) * 20 - 10, unit(random) * 20 - 10, (i / 4) % 2);
                ZUNodeButton* button = buttons[(i / 4) % buttons.size()];
                drag(manager, button, 0, 0, 0);
                button->setCaption(ZUString(titles[(i / 4) % 3]));
                lists[(i / 4) % lists.size()]->setCaption(ZUString(titles[(i / 4) % 3]));
            }
            if (i % 50 == 0) manager.setLearnMode(i % 100 == 0);
            if (i % 70 == 0) manager.setLearnFocusedNode(nodes[i % nodes.size()]);
            if (i % 400 == 0) std::this_thread::yield();
        }
        manager.setLearnMode(false);
        manager.setLearnFocusedNode(nullptr);
        manager.actionRouteMouse(-102, -1, -1, -1, 0, 0, 0);  // the pointer leaves the window
        done = true;
    });
    std::mt19937 engine(56);
    std::vector<int> lastTickCaption(tickButtons.size(), -1);
    tickBody = [&] {
        // The tick: values from the engine, captions, and learn mode as a controller presses it.
        const int tick = ticks.load();
        EXPECT_FALSE(manager.drawsOnThisThread());
        ZUNodeSliderKnob* slider = sliders[tick % sliders.size()];
        slider->SetPos(slider->min + static_cast<int>(engine() % 100) * (slider->max - slider->min) / 100, false);
        buttons[(tick * 7) % buttons.size()]->setSwitched(tick % 2 == 0, false);
        tickButtons[tick % tickButtons.size()]->setCaption(ZUString(titles[tick % 3]));
        lastTickCaption[tick % tickButtons.size()] = tick % 3;
        if (tick % 40 == 0) manager.setLearnMode(tick % 80 == 0);
        if (tick % 60 == 0) manager.setLearnFocusedNode(nodes[(tick * 3) % nodes.size()]);
        int action = 0, learnDeck = -1;
        if (manager.getLearnSelection(action, learnDeck)) {
            EXPECT_EQ(manager.getNodeForAction(action, learnDeck)->nodeId, action);
        }
    };
    std::thread tickThread([&] {
        while (ticking) {
            if (manager.runTick(&runTickBody, 1.0f / 30)) ++ticks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    while (!done) {
        manager.render(1.0 / 60);
        ++passes;
        // The render thread waits for the screen between passes. Without a pause of that order the
        // next pass takes the skin lock again at once, and the other threads, whose takes of it
        // are short, wait a whole pass each time (minutes under a sanitizer on a loaded machine).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mainThread.join();
    // Some ticks while nothing else changes, then the last pass.
    for (const int until = ticks.load() + 20; ticks.load() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ticking = false;
    tickThread.join();
    tickBody = nullptr;
    manager.setLearnMode(false);
    manager.setLearnFocusedNode(nullptr);
    manager.render(1.0 / 60);
    frame.savePng("skin_nodes_changed_while_drawn");
    EXPECT_GT(passes.load(), 0);
    EXPECT_GT(ticks.load(), 20);
    // Every caption the tick set reached the drawing in order: the last one is drawn.
    for (size_t i = 0; i < tickButtons.size(); ++i)
        if (lastTickCaption[i] >= 0) {
            EXPECT_TRUE(tickButtons[i]->caption == ZUString(titles[lastTickCaption[i]])) << i;
        }

    // Every change the other thread made reached the drawn copies.
    for (ZUDrawNode* node : nodes) {
        EXPECT_EQ(node->drawnMouseOver.load(), node->mouseOver);
        for (int button = 0; button < 3; ++button)
            EXPECT_EQ(node->drawnPressed[button].load(), node->pressed[button]);
    }
    EXPECT_FALSE(manager.getHintNode()->shown) << "hidden when the pointer left";
    const int lastText = (kPointerEvents - 1) % static_cast<int>(texts.size());
    EXPECT_TRUE(texts[lastText]->caption == ZUString(titles[(kPointerEvents - 1) % 3])) << "the last caption posted";
    manager.destroyAllGraphicsResources();
}

}  // namespace
