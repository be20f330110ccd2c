#pragma once
// The real node table with every wiring group applied, over two real decks on a mixer: the
// program's nodes as start-up leaves them, for tests that fire events at them.

#include "NodeTestSupport.h"
#include "TempDir.h"
#include "ToolkitSuite.h"
#include "library/database/ZUDatabase.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZUNodeControls.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <cstdlib>
#include <memory>

namespace handlertest {

// The drop-down lists hold toolkit menus: the toolkit runs for the whole program.
class WiredNodes : public dravik::test::ToolkitSuite<dravik::test::NodeTest> {
protected:
    ZUDatabase library_;
    void SetUp() override {
        if (!toolkitStarted) GTEST_SKIP() << "needs a display";
        manager = std::make_unique<ZUNodeManager>(&window, makeNodeClasses(&library_));
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        ContextScope::reset();
        rig = std::make_unique<EngineRig>(dir.path(), &library_);
        prefs = std::make_unique<ZUPreferences>(dir.file("settings.xml").c_str(), nullptr);
        controls = std::make_unique<ZUNodeControls>(manager.get());
        appObjects().nodeManager = manager.get();
        // The wiring and the handlers share the program's engine object, as in the program.
        ZUHandlerContext& c = handlerContext();
        c.engine = &engine();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->mixer = &rig->mixer;
        c.engine->deckChannel[0] = &rig->channelA;
        c.engine->deckChannel[1] = &rig->channelB;
        c.engine->library = &library_;
        c.preferences = prefs.get();
        c.controls = controls.get();
    }
    void TearDown() override {
        if (!toolkitStarted) return;
        ContextScope::reset();
        appObjects().nodeManager = nullptr;
        static_cast<ZUEngineObjects&>(engine()) = ZUEngineObjects();
        controls.reset();
        manager.reset();
        NodeTest::TearDown();
    }

    // Every group in start-up's order.
    void wireAll() {
        wireGlobalNodesFirst();
        wireDeckNodesFirstPass(0);
        wireDeckNodesFirstPass(1);
        wireGlobalNodesRest();
        setNodeCaptionsAndHints();
        wireListAndBrowserNodes();
        wireDeckControlsSecondPass(0);
        wireDeckControlsSecondPass(1);
        wireGlobalControlsSecondPass();
        wireVideoNodes();
        // The list handlers' links start-up installs with the handlers' others.
        ZUListLinks& lists = listLinks();
        lists.manager = manager.get();
        lists.refreshKaraokeSingers = refreshKaraokeSingers;
        lists.iTunesImport = importFromITunes;
    }

    ZUDrawNode* nodeOf(const char* action, int deck) { return manager->getNodeForAction(GetActionIndex(action), deck); }
    template <class T>
    T* as(const char* action, int deck) {
        auto* n = dynamic_cast<T*>(nodeOf(action, deck));
        EXPECT_NE(n, nullptr) << action << " deck " << deck;
        return n;
    }
    void press(const char* action, int deck, int button = 0) {
        nodeOf(action, deck)->executeActionInternal(kEventPress, 0, 1, 1, button, 0, 0, -1, -1, -1, L' ', deck);
        nodeOf(action, deck)->executeActionInternal(kEventRelease, 0, 1, 1, button, 0, 0, -1, -1, -1, L' ', deck);
    }

    dravik::test::FakeWindow window;
    std::unique_ptr<ZUNodeManager> manager;
    dravik::test::TempDir dir;
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<ZUPreferences> prefs;
    std::unique_ptr<ZUNodeControls> controls;
};

}  // namespace handlertest
