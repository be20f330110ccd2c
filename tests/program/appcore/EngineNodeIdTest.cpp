// The node ids that skin scripts and controllers use, over the real node table with the
// program's controller host: an action's node of each deck, custom nodes by name, and the
// names and decks that name no node.

#include "WiredNodes.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/controllers/ZUScriptHostFunctions.h"

#include <gtest/gtest.h>

namespace {

class EngineNodeIds : public handlertest::WiredNodes {
protected:
    void SetUp() override {
        WiredNodes::SetUp();
        if (IsSkipped()) return;
        wireAll();
        // The manager owns its custom nodes.
        custom = new ZUDrawNode(manager.get(), nullptr, 1, -1, -1, -1);
        custom->name = ZUString("_myfader");
        custom->nodeId = manager->takeNextCustomId();
        manager->addExtraNode(custom);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            manager->destroyAllExtraNodes();
        }
        WiredNodes::TearDown();
    }
    ZUDrawNode* custom = nullptr;
};

TEST_F(EngineNodeIds, NamesAndDecksGiveTheTableIdsAndNothingPastTheTable) {
    const struct {
        const char* name;
        int deck;
        int id;
    } cases[] = {
        {"deck_play_pause", 0, 88 + 707},
        {"deck_play_pause", 1, 88 + 2 * 707},
        {"crossfader", -1, 357},
        {"deck_play_pause", 2, -1},  // past the 2,121 entries
        {"deck_play_pause", 9, -1},
        {"no_such_action", 0, -1},
        {"", 0, -1},
        {nullptr, 0, -1},
        {"_nothing_named_so", -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEngineNodeId(programControllerHost(), c.name, c.deck), c.id)
            << (c.name ? c.name : "null") << " deck " << c.deck;
    // A name beginning with "_", or any name with a deck below -1, is a custom node.
    EXPECT_EQ(GetEngineNodeId(programControllerHost(), "_myfader", -1), custom->nodeId);
    EXPECT_EQ(GetEngineNodeId(programControllerHost(), "_myfader", 0), custom->nodeId);
    EXPECT_EQ(GetEngineNodeId(programControllerHost(), "_myfader", -2), custom->nodeId);
    EXPECT_EQ(GetEngineNodeId(programControllerHost(), "crossfader", -2), -1);
}

TEST_F(EngineNodeIds, NoMainWindowNoIds) {
    appObjects().nodeManager = nullptr;
    EXPECT_EQ(GetEngineNodeId(programControllerHost(), "crossfader", -1), -1);
}

}  // namespace
