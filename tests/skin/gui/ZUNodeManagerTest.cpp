/*
 * Pins down which vocabulary actions get a node, at which table index each one sits, and how
 * custom nodes live beside that table. The NodeTable tests build their own managers, while the
 * fixture tests share one tied to a fake window that records full-screen requests. A custom node
 * takes an id, is created, named and put in a container, and is then registered so that the
 * manager can find it and later destroy it.
 */
#include "LogCapture.h"
#include "NodeTestSupport.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "skin/gui/ZUNodeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using dravik::test::FakeWindow;
using dravik::test::LogCapture;
using dravik::test::NodeTest;

class NodeManagerTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
    }
    FakeWindow window;
    // Declared after window because it receives its address; members are destroyed in reverse
    // order, so the manager goes before the window it points to.
    std::unique_ptr<ZUNodeManager> manager = std::make_unique<ZUNodeManager>(&window, ZUNodeClasses{});
};

TEST(NodeTable, EveryStandardNodeAtItsEntry) {
    LogCapture log;
    FakeWindow window;
    ZUNodeManager manager(&window, ZUNodeClasses{});
    // The vocabulary's own rows decide which actions have nodes: those whose tag makes none
    // ("flow", "dropzone", and the empty row) have none.
    const std::set<int> noKind = {0, 6, 20, 26};
    int expected = 0;
    for (int action = 1; action <= 706; ++action) {
        const TZUAction& row = CZUGETACTIONS[action];
        const bool made = !noKind.count(row.type);
        for (int deck = -1; deck <= 1; ++deck) {
            // The table holds 707 entries per deck value, with deck -1 first: action 694 on deck 0
            // sits at 694 + 707 * 1 = 1401, and the table ends at 3 * 707 = 2121.
            const int index = action + 707 * (deck + 1);
            // A global action has its node at deck -1 alone; a deck action has one for deck 0 and
            // one for deck 1.
            const bool wanted = made && ((deck == -1) == (row.global == 1));
            ZUDrawNode* node = manager.getNode(index);
            ASSERT_EQ(node != nullptr, wanted) << row.name << " deck " << deck;
            EXPECT_EQ(manager.getNodeForAction(action, deck), node);
            if (!node) continue;
            ++expected;
            EXPECT_EQ(node->nodeId, action);
            EXPECT_EQ(node->deck, deck);
            EXPECT_EQ(node->nodeType, row.type);
            EXPECT_EQ(node->handlerParam, -1);
            EXPECT_FALSE(node->isCustom);
            EXPECT_EQ(node->shown, 0) << "standard nodes wait hidden for a skin";
        }
    }
    EXPECT_EQ(expected, 1092);
    EXPECT_EQ(manager.getCreatedNodeCount(), 1092);
    EXPECT_NE(log.text().find("1092/2121 nodes were created"), std::string::npos);
    // The actions without a node are tracing: written only with the debug lines on.
    EXPECT_EQ(log.text().find("control NOT created"), std::string::npos);
    // The switch is shared by the whole program, so it is on only while the second manager is
    // built.
    ZULogging::setDebugEnabled(true);
    ZUNodeManager traced(&window, ZUNodeClasses{});
    ZULogging::setDebugEnabled(false);
    EXPECT_NE(log.text().find("global control NOT created - id 340 'flow'"), std::string::npos);
    EXPECT_NE(log.text().find("deck control NOT created - id 694 'dz_deck' (idx 1401)"), std::string::npos);

    EXPECT_NE(manager.getNode(1), nullptr);
    EXPECT_EQ(manager.getNode(1 + 707), nullptr);
    // 0, 707 and 1414 are the entries of action 0 for the three deck values; 2121 is the first
    // index past the end.
    for (int index : {0, 707, 1414, -1, 2121, 1 << 30})
        EXPECT_EQ(manager.getNode(index), nullptr) << index;
    // Action and deck need checks of their own, not just the index made from them: action -3 on
    // deck 0 would give 704 and action 707 on deck -1 would give 707, both inside the table.
    for (auto [action, deck] : {std::pair{0, -1}, {707, -1}, {-3, 0}, {1, 2}, {1, -2}, {100000, 1}})
        EXPECT_EQ(manager.getNodeForAction(action, deck), nullptr) << action << " " << deck;
    ASSERT_NE(manager.getRootNode(), nullptr);
    EXPECT_TRUE(manager.getRootNode()->getDoubleClickAllowed());
}

TEST_F(NodeManagerTest, CustomNodesByNameAndId) {
    ZUDrawNode* group = manager->getNodeForAction(GetActionIndex("minimize"), -1);
    ASSERT_NE(group, nullptr);
    ZUDrawNode* first = nullptr;
    for (const char* name : {"_knob", "_pad", "_knob"}) {
        // Ids count up from 0, so the three nodes get 0, 1 and 2.
        int id = manager->takeNextCustomId();
        ZUDrawNode* node = manager->createNodeType(kTagGroup, id, -1, nullptr, true);
        ASSERT_NE(node, nullptr);
        node->name = ZUString(name);
        node->reparent(group);
        manager->addExtraNode(node);
        if (!first) first = node;
    }
    EXPECT_EQ(manager->createNodeType(kTagFlow, 9, -1, nullptr, true), nullptr);
    EXPECT_EQ(manager->createNodeType(27, 9, -1, nullptr, true), nullptr);
    // Id -1 asks for a search by name, where the first of two equal names wins and case matters.
    EXPECT_EQ(manager->getExtraNode(ZUString("_knob"), -1), first);
    EXPECT_EQ(manager->getExtraNode(ZUString("_pad"), -1)->nodeId, 1);
    EXPECT_EQ(manager->getExtraNode(ZUString("_nothing"), 2)->nodeId, 2) << "an id ignores the name";
    EXPECT_EQ(manager->getExtraNode(ZUString("_KNOB"), -1), nullptr);
    EXPECT_EQ(manager->getExtraNode(ZUString(""), 3), nullptr);
    EXPECT_TRUE(first->isCustom);
    EXPECT_EQ(first->deck, -1);

    // The focused node is among those about to be destroyed, so the manager has to drop its
    // pointer along with them. Numbering then restarts at 0.
    manager->setLearnFocusedNode(first);
    manager->destroyAllExtraNodes();
    EXPECT_TRUE(manager->getExtraNodes().empty());
    EXPECT_TRUE(group->getChildren()->empty()) << "deleted custom nodes leave their containers";
    EXPECT_EQ(manager->getLearnFocusedNode(), nullptr);
    EXPECT_EQ(manager->takeNextCustomId(), 0);
}

TEST_F(NodeManagerTest, DoubleClickInTheTopRowsTogglesFullScreen) {
    ZUDrawNode* root = manager->getRootNode();
    // The click counts only for y below 50: 50 is ignored, 49 toggles.
    ZUNodeManager::onDoubleClickRootNode(-1, 300, 50, 0, -1, -1, root);
    EXPECT_EQ(window.toggles, 0);
    ZUNodeManager::onDoubleClickRootNode(-1, 300, 49, 0, -1, -1, root);
    EXPECT_EQ(window.toggles, 1);
    EXPECT_TRUE(window.fullScreen);
    EXPECT_FALSE(window.leaving);
    ZUNodeManager::onDoubleClickRootNode(-1, 0, 0, 0, -1, -1, root);
    EXPECT_FALSE(window.fullScreen);
    EXPECT_TRUE(window.leaving) << "leaving full screen on purpose is announced to the window";
    ZUNodeManager::onDoubleClickRootNode(-1, 0, 0, 0, -1, -1, nullptr);
    EXPECT_EQ(window.toggles, 2);

    ZUNodeManager headless(nullptr, ZUNodeClasses{});
    headless.toggleFullScreenMode();  // no window: nothing
}

// The installer lambda captures nothing, so it reports what it was given through these globals.
ZUPositionHandler installedHandler = nullptr;
ZUDrawNode* installedRoot = nullptr;

TEST(NodeTable, RootTakesTheDoubleClickHandlerThroughItsClass) {
    ZUNodeClasses classes;
    classes.rootDoubleClickInstaller = [](ZUDrawNode* root, ZUPositionHandler handler) {
        installedRoot = root;
        installedHandler = handler;
    };
    ZUNodeManager manager(nullptr, classes);
    EXPECT_EQ(installedRoot, manager.getRootNode());
    EXPECT_EQ(installedHandler, &ZUNodeManager::onDoubleClickRootNode);
    EXPECT_EQ(manager.getRootNode()->nodeType, kTagImage);
}

TEST_F(NodeManagerTest, WindowRatiosAndScale) {
    manager->skinWidth = 800;
    manager->skinHeight = 600;
    manager->setNewWindowSize(800, 600);
    EXPECT_EQ(manager->ratioHorizontal, 1.0f);
    EXPECT_EQ(manager->ratioVertical, 1.0f);
    // Each ratio is skin size over window size: 800 / 1600 = 0.5 and 600 / 400 = 1.5, so a larger
    // window gives a smaller ratio.
    manager->setNewWindowSize(1600, 400);
    EXPECT_EQ(manager->ratioHorizontal, 0.5f);
    EXPECT_EQ(manager->ratioVertical, 1.5f);

    manager->setScale(2.0f);
    EXPECT_EQ(manager->getRootNode()->scale, 2.0f);
    for (int index = 0; index < manager->getNodeTableCount(); ++index)
        if (ZUDrawNode* node = manager->getNode(index)) {
            ASSERT_EQ(node->scale, 2.0f) << index;
        }
    // This node is not registered with the manager, so the test owns it and deletes it through the
    // unique_ptr.
    std::unique_ptr<ZUDrawNode> custom(manager->createNodeType(kTagGroup, 0, -1, nullptr, true));
    EXPECT_EQ(custom->scale, 2.0f) << "custom nodes take the scale when they are made";
}

}  // namespace
