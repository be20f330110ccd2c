// Popup menus and the drop-down list on real toolkit menus, with a fake main window that hands
// out a small pool of menu ids.

#include "LogCapture.h"
#include "NodeTestSupport.h"
#include "ToolkitSuite.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::FakeWindow;
using dravik::test::LogCapture;

// Hands out ids from a pool of kPoolSize, as the main window's range is limited.
class FakeHost : public ZUMenuHost {
public:
    // The ids handed out run from 20000 to 20199.
    static constexpr int kFirstId = 20000;
    static constexpr int kPoolSize = 200;

    // Searches from the lowest id upward, so an id that was given back is the next to be used
    // again. Running out fails the test and not just the call, which is how a menu that keeps its
    // ids is noticed.
    int addMenuItem(ZUMenuItemOwner* menu, int index) override {
        for (int id = kFirstId; id < kFirstId + kPoolSize; ++id) {
            if (routes.count(id)) continue;
            routes[id] = {menu, index};
            return id;
        }
        ADD_FAILURE() << "menu ids exhausted";
        return wxID_ANY;
    }
    // erase reports 1 only for an id that is handed out, so releasing an id twice or releasing an
    // unknown one fails the test.
    void releaseMenuItem(int id) override { EXPECT_EQ(routes.erase(id), 1u) << id; }
    // Only the position is noted. No real popup opens, so the tests do not wait for a user, and
    // they make their choice through choose.
    void popupMenu(wxMenu* menu, int x, int y) override { popups.push_back({x, y}); }

    // What the main window does with a menu event of the toolkit.
    void choose(int id) {
        // An id that is not handed out fails the test and ends only this helper. Otherwise the
        // stored index goes back to the owner that asked for the id.
        auto it = routes.find(id);
        ASSERT_NE(it, routes.end());
        it->second.first->internalCallback(it->second.second);
    }

    // Maps each id in use to its owner and item index. Its size is therefore also the number of
    // ids not yet given back, which the tests check directly.
    std::map<int, std::pair<ZUMenuItemOwner*, int>> routes;
    std::vector<std::pair<int, int>> popups;
};

class MenuTest : public dravik::test::ToolkitSuite<> {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, so the
        // uninstall is also called when nothing was installed.
        if (!toolkitStarted) GTEST_SKIP() << "needs a display";
        ZUArtworkCache* noCovers = nullptr;  // no track tables here
        // The links get the address of the fixture's host. Menus are locals of the test bodies, so
        // they are destroyed while the host and the links are still there.
        installGuiNodesLinks({.menuHost = &host, .artwork = noCovers});
    }
    void TearDown() override { uninstallGuiNodesLinks(); }

    FakeHost host;
};

struct Choice {
    void* user;
    int index;
    void* data;
};
// The callback is a plain function without state, so what it receives is kept at namespace scope
// and has to be cleared by the test that uses it.
std::vector<Choice> choices;
void record(void* user, int index, void* data) {
    choices.push_back({user, index, data});
}

TEST_F(MenuTest, ItemsSeparatorsAndChoices) {
    choices.clear();
    ZUMenu menu(nullptr, nullptr, 1, -1, -1, -1);
    int a = 1, b = 2;
    // The host's address serves only as a recognisable user value that must come back unchanged,
    // like the addresses of a and b for the items.
    menu.setCallback(record, &host);
    menu.addItem(ZUString("First"), &a, false);
    menu.addItem(ZUString(""), nullptr, false);
    menu.addItem(ZUString("Last"), &b, true);
    // The separator counts as an item and takes index 1, so the last item has index 2 although it
    // is only the second that can be chosen.
    ASSERT_EQ(menu.getCount(), 3);
    EXPECT_EQ(menu.getToolkitMenu()->GetMenuItemCount(), 3u);
    EXPECT_TRUE(menu.getToolkitMenu()->FindItemByPosition(1)->IsSeparator());
    EXPECT_EQ(menu.getItemMenuId(1), ZUMenu::kNoId);
    EXPECT_EQ(host.routes.size(), 2u) << "a separator takes no id";

    // Goes the way of a real menu event: the id finds the route, the route gives the menu and
    // index 2, and the menu calls record with the item's own data.
    host.choose(menu.getItemMenuId(2));
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].user, &host);
    EXPECT_EQ(choices[0].index, 2);
    EXPECT_EQ(choices[0].data, &b);
    // With three items, index 7 does not exist. The callback is still made, with null data; had it
    // been dropped, the last entry would still hold the address of b.
    menu.internalCallback(7);
    EXPECT_EQ(choices.back().data, nullptr);

    // Items are found by comparing data pointers, and a pointer that belongs to no item gives -1.
    EXPECT_EQ(menu.getItemIndexFromParam(&b), 2);
    EXPECT_EQ(menu.getItemIndexFromParam(&host), -1);
    menu.setItem(0, ZUString("Renamed"));
    EXPECT_EQ(menu.getToolkitMenu()->GetLabel(menu.getItemMenuId(0)), "Renamed");
    EXPECT_EQ(menu.getItem(9).toStdString(), "");
    menu.setItemEnabled(0, false);
    EXPECT_FALSE(menu.getToolkitMenu()->IsEnabled(menu.getItemMenuId(0)));
    menu.setItemChecked(2, true);
    EXPECT_TRUE(menu.getToolkitMenu()->IsChecked(menu.getItemMenuId(2)));
    // The check mark is changed directly in the toolkit's menu, without the wrapper being told.
    menu.getToolkitMenu()->Check(menu.getItemMenuId(2), false);
    EXPECT_FALSE(menu.getItemChecked(2)) << "the toolkit's state is read back";
    EXPECT_FALSE(menu.getItemChecked(-1));
}

// 300 openings of five items ask for 1500 ids from a pool of 200. If clearItems kept them, the
// 41st opening would already find none left.
TEST_F(MenuTest, RebuildingGivesTheIdsBackAndTheCountIsCapped) {
    ZUMenu menu(nullptr, nullptr, 1, -1, -1, -1);
    // Far more openings than the pool has ids.
    for (int opening = 0; opening < 300; ++opening) {
        menu.clearItems();
        for (int i = 0; i < 5; ++i)
            menu.addItem(ZUString("Column"), nullptr, true);
    }
    EXPECT_EQ(host.routes.size(), 5u);
    // Starts from the five items present and tries to add ten more than the limit. The surplus
    // calls must change nothing, as the count check that follows shows.
    for (int i = menu.getCount(); i < ZUMenu::kMaxItems + 10; ++i)
        menu.addItem(ZUString(i % 2 ? "" : "x"), nullptr, false);
    EXPECT_EQ(menu.getCount(), ZUMenu::kMaxItems);
    menu.clearItems();
    EXPECT_EQ(menu.getToolkitMenu()->GetMenuItemCount(), 0u);
    EXPECT_TRUE(host.routes.empty());
}

// Positions are divided by the manager's ratios: 100 / 2 = 50 across and 40 / 0.5 = 80 down. The
// ratios differ so that mixing up the axes would show, as it would give 200 and 20.
TEST_F(MenuTest, ShowingPlacesTheMenuInWindowPixels) {
    FakeWindow window;
    ZUNodeManager manager(&window, ZUNodeClasses{});
    manager.ratioHorizontal = 2;
    manager.ratioVertical = 0.5f;
    ZUMenu menu(&manager, nullptr, 1, -1, -1, -1);
    menu.showMenu(10, 10);
    EXPECT_TRUE(host.popups.empty()) << "an empty menu shows nothing";
    menu.addItem(ZUString("One"), nullptr, false);
    menu.showMenu(100, 40);
    ASSERT_EQ(host.popups.size(), 1u);
    EXPECT_EQ(host.popups[0], (std::pair<int, int>{50, 80}));

    // Without a manager there are no ratios to apply. The menu logs an error but still opens, at
    // the position as given. The log capture has to exist before showMenu is called.
    ZUMenu orphan(nullptr, nullptr, 1, -1, -1, -1);
    orphan.addItem(ZUString("One"), nullptr, false);
    LogCapture log;
    orphan.showMenu(7, 9);
    EXPECT_NE(log.text().find("ERROR: can not get manager for ZUMenu"), std::string::npos);
    EXPECT_EQ(host.popups.back(), (std::pair<int, int>{7, 9}));
}

// Both handlers write to one list, so the order of their calls is recorded along with the indexes.
std::vector<std::string> selections;
void before(int index, int, int, ZUDrawNode*) {
    selections.push_back("before " + std::to_string(index));
}
void after(int index, int, int, ZUDrawNode*) {
    selections.push_back("after " + std::to_string(index));
}

TEST_F(MenuTest, DropDownSelectsFromItsMenu) {
    selections.clear();
    ZUNodeDropDown drop(nullptr, nullptr, 1, -1, -1, -1);
    drop.refreshCoordinates(&Attributes{{"posx", "30"}, {"posy", "20"}, {"width", "80"}, {"height", "16"}});
    drop.beforeSelectionHandler = before;
    drop.afterSelectionHandler = after;
    for (const char* text : {"Echo", "", "Flanger"})
        drop.addItem(ZUString(text));
    EXPECT_EQ(drop.getTotalItems(), 3);

    // With false as second argument the selection and caption change but neither handler is
    // called.
    drop.setSelected(2, false);
    EXPECT_EQ(drop.getCaption().toStdString(), "Flanger");
    EXPECT_TRUE(selections.empty());
    // Indexes outside the three items are ignored even with notification asked for: the selection
    // stays at 2 and no handler runs.
    drop.setSelected(5, true);
    drop.setSelected(-1, true);
    EXPECT_EQ(drop.getSelected(), 2);
    EXPECT_TRUE(selections.empty());

    // A right release does not open it; a left release opens it at the node; the choice selects.
    EXPECT_TRUE(drop.executeActionInternal(kEventRelease, 0, 1, 1, 1, -1, 0, 0, 0, 0, L' ', -1));
    // The fifth argument is the button, 1 for right and 0 for left. The right release is reported
    // as handled all the same.
    EXPECT_TRUE(host.popups.empty());
    drop.executeActionInternal(kEventRelease, 0, 1, 1, 0, -1, 0, 0, 0, 0, L' ', -1);
    ASSERT_EQ(host.popups.size(), 1u);
    // The node has no manager, so its posx and posy arrive unscaled.
    EXPECT_EQ(host.popups[0], (std::pair<int, int>{30, 20}));
    host.choose(drop.getMenu()->getItemMenuId(0));
    // The first handler runs while the old item, 2, is still the selected one and gets that index;
    // the second gets the new index, 0.
    EXPECT_EQ(selections, (std::vector<std::string>{"before 2", "after 0"}));
    EXPECT_EQ(drop.getCaption().toStdString(), "Echo");
    EXPECT_FALSE(drop.executeActionInternal(kEventKey, 0, 0, 0, -1, 'a', 0, 0, 0, 0, L'a', -1));
    // A skin loaded again (a skin switch) keeps the chosen item over the skin's caption.
    drop.refreshCoordinates(&Attributes{{"posx", "40"}, {"caption", "Effect"}});
    EXPECT_EQ(drop.getCaption().toStdString(), "Echo");

    drop.clearItems();
    EXPECT_EQ(drop.getTotalItems(), 0);
    EXPECT_EQ(drop.getCaption().toStdString(), "Echo") << "the caption stays until the next selection";
    // The ids are given back by clearItems itself, while the node is still alive.
    EXPECT_TRUE(host.routes.empty());
}

}  // namespace
