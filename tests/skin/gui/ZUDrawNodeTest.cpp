/*
 * Exercises draw nodes without a GL context: attribute loading, canvases, event filtering,
 * shortcut texts, the node tree and drags. Events enter through send(), which calls the base
 * class's internal entry point; ProbeNode overrides the method behind it, so its list shows what
 * the filtering let through or turned into another type. The fixture gives the nodes a manager of
 * their own with a fake window, while the sprite sheet and the settable clock come from the shared
 * fixture. Tests move the clock by hand, so click timing does not depend on the machine.
 */
#include "NodeTestSupport.h"
#include "drawing/gl/ZUDrawContext.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::FakeClock;
using dravik::test::FakeWindow;
using dravik::test::NodeTest;
using dravik::test::RecordingTexture;
using dravik::test::send;

// A node that records the event types its class sees.
class ProbeNode : public ZUDrawNode {
public:
    using ZUDrawNode::ZUDrawNode;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override {
        // Reached only by events that the base class passes on; a swallowed event leaves no entry
        // even though send() returns true.
        seen.push_back(type);
        return true;
    }
    // The slot counts belong to the node's class and limit which shortcut indexes the setters
    // accept, so a test must set them before it assigns shortcuts.
    void setSlots(int kb, int midi) {
        totalShortcutsKB = kb;
        totalShortcutsMIDI = midi;
    }
    std::vector<int> seen;
};

class DrawNodeTest : public NodeTest {
protected:
    // The base SetUp has to run first, because it creates the sheet texture handed to the manager
    // here.
    void SetUp() override {
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        manager->clockMs = FakeClock::read;
    }
    FakeWindow window;
    // Member order matters: the manager takes the window's address and the node takes the
    // manager's, and destruction runs the other way round, so the node goes while its manager
    // still exists.
    std::unique_ptr<ZUNodeManager> manager = std::make_unique<ZUNodeManager>(&window, ZUNodeClasses{});
    ProbeNode node{manager.get(), nullptr, 1.0f, 5, -1, -1};
};

// Failure messages number the corners in this order, x before y: 0 is upX, 6 is selX and 11 is
// downSelY. cornersOf fills the fields by position, so both lists must keep the same order.
struct Corners {
    float upX, upY, overX, overY, downX, downY, selX, selY, overSelX, overSelY, downSelX, downSelY;
};

Corners cornersOf(const ZUDrawNode& n) {
    return {n.upX,  n.upY,  n.overX,    n.overY,    n.downX,    n.downY,
            n.selX, n.selY, n.overSelX, n.overSelY, n.downSelX, n.downSelY};
}

void expectCorners(const ZUDrawNode& n, const Corners& want) {
    Corners got = cornersOf(n);
    const float* g = &got.upX;
    const float* w = &want.upX;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(g[i], w[i]) << "corner " << i;
}

// A missing corner takes the value of the one before it in its chain: position, up, over, down for
// the normal sprites and position, sel, overSel, downSel for the selected ones. In the last list
// overx = 50 also gives downX = 50, while upX returns to the position 1, so corners from an
// earlier load do not linger.
TEST_F(DrawNodeTest, SpriteCornersDefaultAlongTheirChains) {
    Attributes plain{{"posx", "10"}, {"posy", "20"}, {"width", "30"}, {"height", "40"}};
    node.refreshCoordinates(&plain);
    expectCorners(node, {10, 20, 10, 20, 10, 20, 10, 20, 10, 20, 10, 20});
    EXPECT_EQ(node.maskX, -1);
    EXPECT_EQ(node.maskY, -1);

    // The normal sprite reaches over and down; the selected chain starts at the position.
    Attributes upOnly{{"posx", "10"}, {"posy", "20"}, {"upx", "100"}, {"upy", "200"}};
    node.refreshCoordinates(&upOnly);
    expectCorners(node, {100, 200, 100, 200, 100, 200, 10, 20, 10, 20, 10, 20});

    Attributes mixed{{"posx", "1"},  {"posy", "2"},  {"overx", "50"},    {"overy", "60"},
                     {"selx", "70"}, {"sely", "80"}, {"downselx", "90"}, {"downsely", "95"}};
    node.refreshCoordinates(&mixed);
    expectCorners(node, {1, 2, 50, 60, 50, 60, 70, 80, 70, 80, 90, 95});
}

TEST_F(DrawNodeTest, SizesAttributesAndVisibility) {
    // size wins over width and height when it is positive, so both sides become 40 instead of 10
    // and 20.
    Attributes sized{{"width", "10"}, {"height", "20"}, {"size", "40"}, {"hint", "Play"}, {"zorder", "3"}};
    node.refreshCoordinates(&sized);
    EXPECT_EQ(node.width, 40);
    EXPECT_EQ(node.height, 40);
    EXPECT_EQ(node.zOrder, 3);
    EXPECT_EQ(node.shown, 1);

    // Without a size the node has -1 there, not 128; a hint survives a reload without one.
    Attributes bare{{"size", "0"}, {"hidden", "1"}, {"disabled", "yes"}};
    // Press and hover state is set first to show that a reload clears it, both in the node's own
    // fields and in the atomic copies kept for drawing.
    node.setPressed(1, 1);
    node.setMouseOver(1);
    node.refreshCoordinates(&bare);
    EXPECT_EQ(node.width, -1);
    EXPECT_EQ(node.height, -1);
    EXPECT_TRUE(node.hint == ZUString("Play"));
    EXPECT_EQ(node.shown, 1) << "only YES or TRUE mean true";
    EXPECT_EQ(node.enabled, 0);
    EXPECT_EQ(node.pressed[1], 0);
    EXPECT_EQ(node.mouseOver, 0);
    EXPECT_EQ(node.drawnPressed[1].load(), 0);
    EXPECT_EQ(node.drawnMouseOver.load(), 0);

    node.refreshCoordinates(nullptr);
    EXPECT_EQ(node.enabled, 0) << "a null list changes nothing";
}

TEST_F(DrawNodeTest, NodeWithoutSizeGetsNoCanvas) {
    Attributes bare{{"posx", "5"}};
    node.refreshCoordinates(&bare);
    node.createDrawContext(-1, -1);
    EXPECT_EQ(node.drawContext, nullptr);
    node.createDrawContext(8, 0);
    EXPECT_EQ(node.drawContext, nullptr);
    // Without a canvas there is nothing to upload, so the call must leave the texture null.
    node.updateTextureFromDrawContext();
    EXPECT_EQ(node.texture, nullptr);

    // Canvas sizes are given in skin units and multiplied by the scale: 10 x 4 at scale 2 becomes
    // 20 x 8 pixels, and the texture follows the canvas.
    node.scale = 2;
    node.createDrawContext(10, 4);
    ASSERT_NE(node.drawContext, nullptr);
    ZUDrawContext* first = node.drawContext;
    EXPECT_EQ(first->pixelWidth, 20);
    node.createDrawContext(10, 4);
    EXPECT_EQ(node.drawContext, first) << "same size and scale keep the canvas";
    node.updateTextureFromDrawContext();
    ASSERT_NE(node.texture, nullptr);
    EXPECT_EQ(node.texture->width, 20);
    EXPECT_EQ(node.texture->height, 8);
}

// Type 0 is a press and type 2 a double click. The cases place the accepted gap above 100 ms and
// up to and including 500 ms; a shorter or longer gap gives two plain presses.
TEST_F(DrawNodeTest, DoubleClicksComeFromLeftPressesInsideTheWindow) {
    struct Case {
        const char* what;
        bool detection;
        int button;
        std::vector<int64_t> pressTimes;
        std::vector<int> types;
    };
    const std::vector<Case> cases = {
        {"80 ms apart", true, 0, {0, 80}, {0, 0}},
        {"100 ms is not enough", true, 0, {0, 100}, {0, 0}},
        {"300 ms apart", true, 0, {0, 300}, {0, 2}},
        {"500 ms still counts", true, 0, {0, 500}, {0, 2}},
        {"600 ms apart", true, 0, {0, 600}, {0, 0}},
        {"a third press is measured from the second", true, 0, {0, 300, 600}, {0, 2, 2}},
        {"right presses never", true, 1, {0, 300}, {0, 0}},
        {"detection off", false, 0, {0, 300}, {0, 0}},
    };
    for (const Case& c : cases) {
        // A new node for each case, because the time of the last press is remembered in the node
        // and would otherwise leak into the next case.
        ProbeNode probe(manager.get(), nullptr, 1, 1, -1, -1);
        probe.setDoubleClickAllowed(c.detection);
        for (int64_t t : c.pressTimes) {
            FakeClock::now = 5000 + t;
            send(&probe, kEventPress, c.button);
        }
        EXPECT_EQ(probe.seen, c.types) << c.what;
    }
    // Switching detection off and on starts a new series.
    ProbeNode probe(manager.get(), nullptr, 1, 1, -1, -1);
    // The presses are 300 ms apart, which would count as a double click, but the switch in between
    // must make the node forget the first one.
    probe.setDoubleClickAllowed(true);
    FakeClock::now = 0;
    send(&probe, kEventPress);
    probe.setDoubleClickAllowed(false);
    probe.setDoubleClickAllowed(true);
    FakeClock::now = 300;
    send(&probe, kEventPress);
    EXPECT_EQ(probe.seen, (std::vector<int>{0, 0}));
}

// In learn mode a learnable node reports pointer events as handled without passing them to its
// class, and a press also makes it the node being learned. Key, MIDI, shortcut and focus events
// still get through.
TEST_F(DrawNodeTest, LearnModeSwallowsPointerEventsOfLearnableNodes) {
    manager->setLearnMode(true);
    node.setCanUseLearn(true);
    for (int type : {kEventRelease, kEventEnter, kEventLeave, kEventMove, kEventWheelVertical, kEventWheelHorizontal})
        EXPECT_TRUE(send(&node, type));
    EXPECT_TRUE(node.seen.empty());
    EXPECT_EQ(manager->getLearnFocusedNode(), nullptr);
    EXPECT_TRUE(send(&node, kEventPress));
    EXPECT_EQ(manager->getLearnFocusedNode(), &node);
    EXPECT_TRUE(node.seen.empty());

    for (int type : {kEventKey, kEventMidi, kEventShortcut, kEventFocusGained, kEventFocusLost})
        send(&node, type);
    EXPECT_EQ(node.seen, (std::vector<int>{10, 11, 12, 13, 14}));

    // A node that cannot be learned, and any node outside learn mode, get everything.
    ProbeNode other(manager.get(), nullptr, 1, 2, -1, -1);
    send(&other, kEventPress);
    manager->setLearnMode(false);
    // The node is still marked learnable here; leaving learn mode alone is enough for its presses
    // to arrive again.
    send(&node, kEventPress);
    EXPECT_EQ(other.seen, (std::vector<int>{0}));
    EXPECT_EQ(node.seen.back(), 0);
}

TEST_F(DrawNodeTest, ShortcutTextsListKeysThenMidi) {
    node.setSlots(2, 1);
    // Free slots alone produce no text, not even the heading.
    node.updateShortcutsString();
    EXPECT_TRUE(node.shortcutText.isEmpty());

    node.setKBShortcut(0, 7269, 1 | 4);
    node.setMIDIShortcut(3, false, 7, false);
    EXPECT_EQ(node.shortcutText.toStdString(), "Shortcuts: Ctrl+Shift+F1 MIDI: C7");
    // The node has two key slots but one MIDI slot, so the second key is appended while the new
    // MIDI assignment replaces C7.
    node.setKBShortcut(1, 'a', 8);
    node.setMIDIShortcut(3, true, 60, true);
    EXPECT_EQ(node.shortcutText.toStdString(), "Shortcuts: Ctrl+Shift+F1 Cmd+a MIDI: K60");

    // Slots beyond the class's count are ignored and read as nothing.
    node.setKBShortcut(2, 'x', 0);
    // The start values of -5 prove that the getter writes both outputs for a slot that does not
    // exist.
    int key = -5, modifiers = -5;
    node.getKBShortcut(2, key, modifiers);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(modifiers, 0);
    // Key 0 empties a key slot and number -1 empties the MIDI slot. The remaining key keeps its
    // index 1, and the space that follows each key stays in the text.
    node.setKBShortcut(0, 0, 0);
    node.setMIDIShortcut(0, false, -1, false);
    EXPECT_EQ(node.shortcutText.toStdString(), "Shortcuts: Cmd+a ");

    node.runKBShortcut(1);
    EXPECT_EQ(node.seen, (std::vector<int>{kEventShortcut}));
}

// Names are built from modifier prefixes in the fixed order Cmd, Ctrl, Alt, Shift, whatever the
// order of the bits. 0x141 has the low byte 0x41 and is expected to print as that character, A.
TEST(KeyNames, NamesAndTranslations) {
    struct Case {
        int key, modifiers;
        const char* name;
    };
    const Case cases[] = {
        {7169, 0, "Left"},
        {7182, 0, "Insert"},
        {7177, 2, "Alt+Enter"},
        {7287, 0, "F19"},
        {'q', 1 | 2 | 4 | 8, "Cmd+Ctrl+Alt+Shift+q"},
        {0x141, 0, "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZUNodeManager::kbGetFullName(c.key, c.modifiers).toStdString(), c.name);
    // Toolkit codes map to the node manager's own key numbers: 314 becomes 7169, named Left above,
    // and 358 becomes 7287, named F19. The code after that and ordinary characters give 0, meaning
    // no special key.
    EXPECT_EQ(ZUNodeManager::kbTranslateWxSpecialKey(314), 7169);
    EXPECT_EQ(ZUNodeManager::kbTranslateWxSpecialKey(9), 7179);
    EXPECT_EQ(ZUNodeManager::kbTranslateWxSpecialKey(358), 7287);
    EXPECT_EQ(ZUNodeManager::kbTranslateWxSpecialKey(359), 0);
    EXPECT_EQ(ZUNodeManager::kbTranslateWxSpecialKey('a'), 0);
}

TEST_F(DrawNodeTest, TreeOrderVisibilityAndDeletion) {
    ZUDrawNode container(manager.get(), nullptr, 1, 1, -1, -1);
    auto* a = new ZUDrawNode(manager.get(), &container, 1, 2, -1, -1);
    auto* b = new ZUDrawNode(manager.get(), &container, 1, 3, -1, -1);
    auto* c = new ZUDrawNode(manager.get(), &container, 1, 4, -1, -1);
    auto* grandChild = new ZUDrawNode(manager.get(), c, 1, 5, -1, -1);
    a->zOrder = 5;
    b->zOrder = 1;
    c->zOrder = 5;
    // a and c share z-order 5 and must stay in insertion order, so the sort has to be stable.
    container.sortByZOrder();
    EXPECT_EQ(*container.getChildren(), (std::vector<ZUDrawNode*>{b, a, c})) << "equal z-orders keep file order";

    container.show(1, true);
    EXPECT_EQ(c->shown, 1);
    EXPECT_EQ(grandChild->shown, 0) << "propagation reaches one level";
    grandChild->show(1, false);
    EXPECT_TRUE(grandChild->getIsShownAndTestParentsToo());
    // The grandchild's own flag remains 1; it counts as hidden because the test walks up through
    // its parents.
    container.show(0, false);
    EXPECT_TRUE(grandChild->getIsNodeOrAnyOfItsParentsHidden());

    container.show(1, false);
    c->posX = 10;
    c->posY = 10;
    c->width = 5;
    c->height = 5;
    // The right edge is exclusive: x from 10 up to but not including 15 is inside. A disabled node
    // takes no hits even at a point within its bounds.
    EXPECT_TRUE(c->isCoordinateInside(10, 14.5f));
    EXPECT_FALSE(c->isCoordinateInside(15, 12));
    c->enable(0, false);
    EXPECT_FALSE(c->isCoordinateInside(12, 12));

    b->reparent(c);
    EXPECT_EQ(b->parent, c);
    EXPECT_EQ(*container.getChildren(), (std::vector<ZUDrawNode*>{a, c}));
    delete a;  // leaves its parent's list, so the container never draws a dead node
    EXPECT_EQ(*container.getChildren(), (std::vector<ZUDrawNode*>{c}));
    delete c;  // its children stay, detached
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(grandChild->parent, nullptr);
    EXPECT_TRUE(container.getChildren()->empty());
    // Deleting c released these two without deleting them, so the test owns them now.
    delete b;
    delete grandChild;
}

TEST_F(DrawNodeTest, GraphicsOfTheWholeTreeAreFreed) {
    ZUDrawNode root(manager.get(), nullptr, 1, 1, -1, -1);
    ZUDrawNode child(manager.get(), &root, 1, 2, -1, -1);
    ZUDrawNode grandChild(manager.get(), &child, 1, 3, -1, -1);
    for (ZUDrawNode* n : {&root, &child, &grandChild}) {
        n->createDrawContext(4, 4);
        n->updateTextureFromDrawContext();
        ASSERT_NE(n->texture, nullptr);
    }
    // Counted after the three node textures exist, so the difference shows exactly what the root
    // frees on its way down the tree.
    const int before = RecordingTexture::liveCount();
    root.destroyAllGraphicsResources();
    EXPECT_EQ(RecordingTexture::liveCount(), before - 3) << "three node textures; the sprite sheet is the manager's";
    for (ZUDrawNode* n : {&root, &child, &grandChild}) {
        EXPECT_EQ(n->texture, nullptr);
        EXPECT_TRUE(n->graphicsLost);
    }
    // Only the root is shown. Rendering it reaches the child, which clears its lost flag although
    // it is hidden, but the child does not go on to its own children.
    root.show(1, false);
    root.render(0.016);
    EXPECT_FALSE(root.graphicsLost);
    EXPECT_FALSE(child.graphicsLost);
    EXPECT_TRUE(grandChild.graphicsLost) << "a hidden node renders no children";
}

TEST_F(DrawNodeTest, DragsGoThroughTheManagerOnce) {
    int userCalls = 0;
    TZUDragDropData data;
    data.value = 42;
    EXPECT_TRUE(node.startDrag(data));
    EXPECT_EQ(window.cursor, 1);
    // A second drag is refused while the first is running, and the payload must remain the first
    // one's 42.
    data.value = 7;
    EXPECT_FALSE(node.startDrag(data));
    EXPECT_EQ(manager->getDragPayload().value, 42);

    EXPECT_FALSE(node.internalDropCallback(&data, 0, 0, true));
    // The callback captures nothing, so it reaches the local counter through a static pointer.
    static int* calls = nullptr;
    calls = &userCalls;
    node.setDropCallbackUser([](ZUDrawNode*, TZUDragDropData* d, float, float, bool) {
        ++*calls;
        return d->value == 7;
    });
    // data.value has been 7 since the refused drag, which is the value the callback accepts.
    EXPECT_TRUE(node.internalDropCallback(&data, 0, 0, false));
    EXPECT_EQ(userCalls, 1);
}

}  // namespace
