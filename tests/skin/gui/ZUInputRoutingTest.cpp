/*
 * Feeds mouse, keyboard and drag input straight into a ZUNodeManager and compares the events that
 * reach the nodes, in order, with an expected list. The fixture builds a 200 x 100 skin and hangs
 * fake nodes under its root. Those nodes write into one shared log, so the order between nodes is
 * checked as well as the order within one. A test sends a step and then takes the log, which
 * empties it for the next step; where the events of a set-up step do not matter, the taken log is
 * dropped.
 */
#include "LogCapture.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::FakeWindow;
using dravik::test::LogCapture;
using dravik::test::NodeTest;
using dravik::test::TempDir;

constexpr int kPress = 0, kRelease = 1, kMove = 5;

// Every event a node receives, as "name:type[/button]@x,y" lines in one shared log.
class FakeNode : public ZUDrawNode {
public:
    // Positions are skin pixels, not offsets from the parent: "inner" at 10,10 under "group" at
    // 10,10 is hit at 15,15. The log is held by reference and must outlive the node.
    FakeNode(ZUNodeManager* manager, std::string label, std::vector<std::string>& log, float x, float y, float w,
             float h)
        : ZUDrawNode(manager, nullptr, 1, -1, -1, -1), label(std::move(label)), log(log) {
        posX = x;
        posY = y;
        width = w;
        height = h;
        shown = 1;
    }
    bool executeAction(int type, int, float x, float y, int button, int key, int, int, int, int, wchar_t,
                       int) override {
        std::string line = label + ":" + std::to_string(type);
        if (type == kRelease || type == kPress) line += "/" + std::to_string(button);
        if (type == kEventKey) line += "#" + std::to_string(key);
        if (type == kMove || type == kEventDragEntered)
            line += "@" + std::to_string(int(x)) + "," + std::to_string(int(y));
        log.push_back(line);
        // Runs after the line is logged, so whatever the hook sets off is logged behind the event
        // that caused it.
        if (onEvent) onEvent(type);
        // False means the node did not take the event; a key then goes on to the fallback handler.
        return handles;
    }
    bool canHaveKBFocus() override { return focusable; }
    bool dropCallback(TZUDragDropData* data, float, float, bool query) override {
        log.push_back(label + (query ? ":query " : ":drop ") + std::to_string(data->value));
        return accepts;
    }

    std::string label;
    std::vector<std::string>& log;
    bool focusable = false;
    bool accepts = false;
    bool handles = true;
    std::function<void(int)> onEvent;
};

class RoutingTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        // The root gets the same size below, so x 200 is the first column outside it.
        manager->skinWidth = 200;
        manager->skinHeight = 100;
        ZUDrawNode* root = manager->getRootNode();
        root->posX = root->posY = 0;
        root->width = 200;
        root->height = 100;
        root->show(1, false);
    }
    FakeNode* add(const std::string& label, float x, float y, float w, float h, ZUDrawNode* parent = nullptr) {
        nodes.push_back(std::make_unique<FakeNode>(manager.get(), label, log, x, y, w, h));
        nodes.back()->reparent(parent ? parent : manager->getRootNode());
        return nodes.back().get();
    }
    // A left press with captured 1 makes the node under it the captured one. With 0 the button is
    // only held, and moves still go to whatever lies under the pointer.
    void mouse(int type, float x, float y, int button = 0, int captured = 0) {
        manager->actionRouteMouse(type, x, y, button, captured, 0, 0);
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }

    // Members are destroyed from the bottom up: the manager, then the nodes, then the window and
    // last the log the nodes write to.
    std::vector<std::string> log;
    FakeWindow window;
    // Outlive the manager, whose last leave pass still reaches them.
    std::vector<std::unique_ptr<FakeNode>> nodes;
    std::unique_ptr<ZUNodeManager> manager = std::make_unique<ZUNodeManager>(&window, ZUNodeClasses{});
};

using Log = std::vector<std::string>;

TEST_F(RoutingTest, HitTestTakesTopmostChildFirstAndHonoursMasks) {
    // PNG support must be there before the image is saved and read back; the check avoids
    // registering the handlers again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    // The mask reads the skin image: alpha 100 at (0, 0), 200 at (1, 0), opaque white at (2, 0).
    TempDir dir;
    wxImage image(3, 1);
    image.InitAlpha();
    image.SetRGB(wxRect(0, 0, 3, 1), 255, 255, 255);
    image.SetAlpha(0, 0, 100);
    image.SetAlpha(1, 0, 200);
    image.SetAlpha(2, 0, 255);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(dir.file("m.png")), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(manager->loadMainTexture(dir.file("m.png").c_str()));

    FakeNode* below = add("below", 0, 0, 100, 100);
    // Later siblings lie on top: 15,15 is inside "below" as well, but the search starts with the
    // node added last.
    FakeNode* group = add("group", 10, 10, 50, 50);
    FakeNode* inner = add("inner", 10, 10, 10, 10, group);
    FakeNode* masked = add("masked", 70, 30, 3, 1);
    // The mask starts at this pixel of the skin image, and the offset inside the node is added: x
    // 71 - 70 reads pixel 1, alpha 200, and x 72.4 - 70 = 2.4 reads pixel 2.
    masked->maskX = 0;
    masked->maskY = 0;
    ZUDrawNode* root = manager->getRootNode();
    struct Case {
        float x, y;
        ZUDrawNode* hit;
    } cases[] = {
        {70, 30, below},                                           // alpha 100: a miss, the node below is hit
        {71, 30, masked},                                          // alpha 200
        {72.4f, 30, masked}, {15, 15, inner},                      // a child before its parent
        {25, 25, group},     {150, 50, root}, {200, 50, nullptr},  // right edge is outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->traverseClick(root, c.x, c.y), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(manager->getPixelMask(2, 0), 255);
    // The image is 3 pixels wide, so 3 and -1 lie outside it and read as 0.
    EXPECT_EQ(manager->getPixelMask(3, 0), 0);
    EXPECT_EQ(manager->getPixelMask(-1, 0), 0);

    group->show(0, false);
    EXPECT_EQ(manager->traverseClick(root, 15, 15), below) << "hidden parent hides its children";
    // A disabled node is passed over like a hidden one, so 5,5 falls through to the root.
    below->enable(0, false);
    EXPECT_EQ(manager->traverseClick(root, 5, 5), root);
}

TEST_F(RoutingTest, EnterMoveLeaveAndHeldButtons) {
    add("a", 0, 0, 50, 50);
    add("b", 50, 0, 50, 50);
    mouse(kMove, 10, 10);
    // In the log 3 is the enter and 4 the leave; the enter comes once, before the first move.
    EXPECT_EQ(take(), (Log{"a:3", "a:5@10,10"}));
    mouse(kMove, 12, 10);
    EXPECT_EQ(take(), (Log{"a:5@12,10"}));
    mouse(kPress, 12, 10, 1);
    mouse(kPress, 12, 10, 0);
    take();
    // Leaving with both buttons down: the right one is released for the node, the left is not.
    mouse(kMove, 60, 5);
    // The new node is entered before the old one is left. Coordinates are relative to the
    // receiver: 60 - 50 = 10.
    EXPECT_EQ(take(), (Log{"b:3", "b:5@10,5", "a:1/1", "a:4"}));
    mouse(-102, 300, 5);
    EXPECT_EQ(take(), (Log{"b:4"}));
    EXPECT_TRUE(manager->getNodesUnderPointer().empty());
    // Type -101 sends no enter by itself, although 60,5 lies over "b".
    mouse(-101, 60, 5);
    EXPECT_TRUE(take().empty());
}

TEST_F(RoutingTest, ACapturedNodeGetsEverythingUntilTheLeftRelease) {
    FakeNode* slider = add("slider", 0, 0, 50, 50);
    add("other", 50, 0, 50, 50);
    mouse(kPress, 10, 10, 0, 1);
    EXPECT_EQ(manager->getCapturedNode(), slider);
    take();
    // 70 is past the slider's right edge at 50. The coordinate is not clamped, and "other" hears
    // nothing although the pointer is over it.
    mouse(kMove, 70, 10, 0, 1);
    EXPECT_EQ(take(), (Log{"slider:5@70,10"}));
    mouse(kRelease, 70, 10, 0, 0);
    // The release goes to the slider only; the hover then reaches the node under the pointer.
    EXPECT_EQ(take(), (Log{"slider:1/0", "other:3", "slider:4"}));
    EXPECT_EQ(manager->getCapturedNode(), nullptr);
    EXPECT_FALSE(slider->pressed[0]);

    mouse(kPress, 10, 10, 0, 1);
    take();
    // 0,0 lies inside the slider, yet the slider is left and not entered again.
    mouse(-103, 0, 0);
    EXPECT_EQ(take(), (Log{"slider:1/0", "slider:4"})) << "capture loss releases the left button";
    EXPECT_EQ(manager->getCapturedNode(), nullptr);
}

TEST_F(RoutingTest, DragsMoveOverTargetsAndDropOnRelease) {
    add("source", 0, 0, 20, 20);
    FakeNode* yes = add("yes", 50, 0, 20, 20);
    add("no", 100, 0, 20, 20);
    yes->accepts = true;
    mouse(kPress, 5, 5, 0, 1);
    TZUDragDropData payload;
    payload.value = 42;
    ASSERT_TRUE(manager->startDrag(payload));
    TZUDragDropData other;
    other.value = 7;
    // One drag at a time: the second is refused and the first keeps its payload, as the 42 in the
    // later lines shows.
    EXPECT_FALSE(manager->startDrag(other));
    // The cursor is 0 without a drag, 1 while nothing under the pointer accepts it and 2 over a
    // node that does.
    EXPECT_EQ(window.cursor, 1);
    take();

    mouse(kMove, 55, 5, 0, 1);
    // The source keeps its moves through the capture, while the node under the pointer gets 15 in
    // its own coordinates, 55 - 50 = 5, and is then asked.
    EXPECT_EQ(take(), (Log{"source:5@55,5", "yes:15@5,5", "yes:query 42"}));
    EXPECT_EQ(window.cursor, 2);
    mouse(kMove, 105, 5, 0, 1);
    EXPECT_EQ(take(), (Log{"source:5@105,5", "yes:16", "no:15@5,5", "no:query 42"}));
    EXPECT_EQ(window.cursor, 1);
    mouse(kRelease, 105, 5, 0, 0);
    // "no" refused the query and is still called for the drop, so a dropCallback has to decide
    // again when query is false.
    EXPECT_EQ(take(), (Log{"source:1/0", "no:drop 42", "no:16", "no:3", "source:4"}));
    EXPECT_FALSE(manager->isDragging());
    EXPECT_EQ(window.cursor, 0);

    // Released over the bare background: no drop, the drag still ends.
    mouse(kPress, 5, 5, 0, 1);
    ASSERT_TRUE(manager->startDrag(payload));
    mouse(kMove, 150, 80, 0, 1);
    take();
    mouse(kRelease, 150, 80, 0, 0);
    for (const std::string& line : take())
        EXPECT_EQ(line.find("drop"), std::string::npos) << line;
    EXPECT_FALSE(manager->isDragging());
    EXPECT_EQ(window.cursor, 0);
}

TEST_F(RoutingTest, FocusFollowsPressesAndKeysFallBack) {
    FakeNode* edit = add("edit", 0, 0, 50, 50);
    FakeNode* list = add("list", 50, 0, 50, 50);
    add("plain", 100, 0, 50, 50);
    edit->focusable = list->focusable = true;
    // The handler lambda captures nothing, so it records into a static, which is cleared because
    // it outlives a single run of the test.
    static std::vector<int> fallback;
    fallback.clear();
    manager->keyboardFallbackHandler = [](int key, int modifiers, int) {
        fallback.push_back(key);
        return true;
    };
    EXPECT_TRUE(manager->actionRouteKeyboard('a', 0));
    EXPECT_EQ(fallback, (std::vector<int>{'a'}));

    mouse(kPress, 5, 5);
    EXPECT_EQ(manager->getKBFocusNode(), edit);
    take();
    EXPECT_TRUE(manager->actionRouteKeyboard(ZUNodeManager::kbTranslateWxSpecialKey(9), 0));
    EXPECT_EQ(take(), (Log{"edit:10#7179"}));
    edit->handles = false;
    EXPECT_TRUE(manager->actionRouteKeyboard('x', 0));
    EXPECT_EQ(fallback, (std::vector<int>{'a', 'x'}));
    take();

    mouse(kPress, 55, 5);
    // The press is delivered before the focus moves, the old focus node hears of its loss before
    // the new one gains it, and the leave comes last.
    EXPECT_EQ(take(), (Log{"list:3", "list:0/0", "edit:14", "list:13", "edit:4"}));
    mouse(kPress, 105, 5);
    EXPECT_EQ(manager->getKBFocusNode(), list) << "a node that takes no focus leaves it";
    manager->changeKBFocusToNode(nullptr);
    EXPECT_EQ(manager->getKBFocusNode(), nullptr);
    manager->keyboardFallbackHandler = nullptr;
    EXPECT_FALSE(manager->actionRouteKeyboard('y', 0));
}

TEST_F(RoutingTest, HintsStayInsideTheSkin) {
    FakeNode* edge = add("edge", 150, 0, 50, 100);
    FakeNode* silent = add("silent", 0, 0, 50, 50);
    edge->hint = ZUString("Loop");
    edge->shortcutText = ZUString("Ctrl+L");
    mouse(kMove, 195, 10);
    ZUNodeHint* hint = manager->getHintNode();
    EXPECT_TRUE(hint->shown);
    EXPECT_EQ(hint->getHintText().toStdString(), "Loop\n\nCtrl+L");
    EXPECT_GT(hint->width, 2 * ZUNodeHint::kPaddingX);
    // A hint starting near x 195 would run past the skin's edge at 200, so it is pushed left until
    // it ends 4 pixels inside.
    EXPECT_FLOAT_EQ(hint->posX + hint->width, 200 - 4);
    EXPECT_FLOAT_EQ(hint->posY, 18);
    mouse(kMove, 10, 10);
    EXPECT_FALSE(hint->shown) << "entering a node without hint";

    manager->hintsEnabled = false;
    silent->hint = ZUString("Quiet");
    // Coming from "silent", this enters a node that has a hint, so only the switch keeps the hint
    // hidden.
    mouse(kMove, 160, 10);
    EXPECT_FALSE(hint->shown);
}

TEST_F(RoutingTest, AHandlerThatReplacesTheSkinStopsTheEvent) {
    FakeNode* edit = add("edit", 0, 0, 50, 50);
    edit->focusable = true;
    edit->hint = ZUString("Search");
    edit->onEvent = [this](int type) {
        if (type == kPress) manager->skinReplaced = true;
    };
    // This press would otherwise give the node focus, capture and hint; the flag raised in its
    // handler makes the routing stop before them.
    mouse(kPress, 5, 5, 0, 1);
    EXPECT_EQ(manager->getKBFocusNode(), nullptr);
    EXPECT_EQ(manager->getCapturedNode(), nullptr);
    EXPECT_FALSE(manager->getHintNode()->shown);
}

TEST_F(RoutingTest, TheLeavePassRefusesReentry) {
    FakeNode* a = add("a", 0, 0, 50, 50);
    add("b", 50, 0, 50, 50);
    a->onEvent = [this](int type) {
        // Called from inside the pass that is delivering this very leave, so the inner call must
        // log and return without touching the nodes the outer one is working through.
        if (type == kEventLeave) manager->sendMouseLeaveEventsToAllOverControls(false, false, 0, 0, 0, 0, -1, 0);
    };
    mouse(kMove, 5, 5);
    LogCapture capture;
    mouse(kMove, 55, 5);
    EXPECT_NE(capture.text().find("protectReentrant is already TRUE"), std::string::npos);
    EXPECT_EQ(manager->getNodesUnderPointer().size(), 1u);
}

}  // namespace
