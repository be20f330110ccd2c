/*
 * Drives ZUSettingsSkinWindow over a node manager built from makeNodeClasses() and reads each
 * result back from the nodes. SetUp() hands the manager to the window object; the test then
 * changes buttons, a caption, a slider and the hints. Its steps build on each other: the last
 * check relies on the limiter switched on at the start.
 */
#include "NodeTestSupport.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/settings/ZUSettingsSkinWindow.h"

#include <gtest/gtest.h>

#include <memory>

namespace dravik::test {
namespace {

// The settings reach the standard nodes of a real node manager by action and deck.
class SkinWindow : public NodeTest {
protected:
    // Declared before manager, as fakeWindow is, because the manager gets the addresses of both:
    // members are destroyed in reverse order, so the manager goes first.
    ZUDatabase library_;
    void SetUp() override {
        manager = std::make_unique<ZUNodeManager>(&fakeWindow, makeNodeClasses(&library_));
        NodeTest::SetUp();
        skin.setNodeManager(manager.get());
    }
    // A node of another class than T comes back as null through the dynamic_cast.
    template <typename T>
    T* node(const char* action, int deck) {
        return dynamic_cast<T*>(manager->getNodeForAction(GetActionIndex(action), deck));
    }
    FakeWindow fakeWindow;
    std::unique_ptr<ZUNodeManager> manager;
    ZUSettingsSkinWindow skin;
};

TEST_F(SkinWindow, ButtonsCaptionsSlidersAndHints) {
    auto* limiter = node<ZUNodeButton>("limiter", -1);
    ASSERT_NE(limiter, nullptr);
    limiter->setSwitchMode(true);
    skin.setButtonSwitched("limiter", -1, true);
    EXPECT_TRUE(limiter->getSwitched());
    auto* loopMode = node<ZUNodeButton>("deck_loop_mode", 1);
    ASSERT_NE(loopMode, nullptr);
    loopMode->setSwitchMode(true);
    skin.setButtonSwitched("deck_loop_mode", 1, true);
    EXPECT_TRUE(loopMode->getSwitched());
    // Deck 0 has its own button for the same action, which must stay off.
    EXPECT_FALSE(node<ZUNodeButton>("deck_loop_mode", 0)->getSwitched());

    skin.setTextCaption("cf_curve_val", -1, ZUString("Hard"));
    ASSERT_NE(node<ZUNodeText>("cf_curve_val", -1), nullptr);
    EXPECT_EQ(node<ZUNodeText>("cf_curve_val", -1)->caption, ZUString("Hard"));

    auto* pitch = node<ZUNodeSliderKnob>("deck_pitch", 0);
    ASSERT_NE(pitch, nullptr);
    skin.setSliderRange("deck_pitch", 0, -800, 800);
    skin.setSliderPos("deck_pitch", 0, 700);
    EXPECT_EQ(pitch->GetPos(), 700);
    skin.setSliderPos("deck_pitch", 0, 5000);  // clamped into the new range
    EXPECT_EQ(pitch->GetPos(), 800);

    skin.setHintsShown(false);
    EXPECT_FALSE(manager->hintsEnabled);
    // Unknown actions, nodes of another class and a missing manager are skipped.
    skin.setButtonSwitched("no_such_action", -1, true);
    skin.setSliderPos("limiter", -1, 3);
    skin.setNodeManager(nullptr);
    skin.setButtonSwitched("limiter", -1, false);
    // Still on from the first step: without a manager, the false just passed reached no node.
    EXPECT_TRUE(limiter->getSwitched());
}

}  // namespace
}  // namespace dravik::test
