/*
 * Builds small trees with AddNode, deletes parts of them, and checks the ids handed out, the order
 * of children and the lifetime of data attached to a line. line() makes the input, and children()
 * reads the result back through the tree's own linked cells. Ids count up from 0 within one tree,
 * so the numbers expected depend on the order of the calls. The last test reads a plug-in's state
 * before anything has used it.
 */
#include "skin/gui_nodes/ZUBrowserPlugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Counts its live instances in an int the test owns, so that int must outlive the last share.
struct Counted : ZUBrowserCustomData {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    ~Counted() override { --*alive; }
    int* alive;
};

TBrowserLine line(const char* name) {
    TBrowserLine l;
    l.name = ZUString(name);
    return l;
}

// The names of a node's children, in order.
std::vector<std::string> children(ZUBrowserTree& tree, int id) {
    std::vector<std::string> names;
    // An unknown id gives an empty list just as a leaf does, so an empty result does not prove
    // that the node exists.
    auto* node = tree.FindNodeRecursive(tree.getRoot(), id);
    if (!node) return names;
    for (auto* cell = node->children; cell; cell = cell->next)
        names.push_back(cell->node->line.name.toStdString());
    return names;
}

TEST(BrowserTreeTest, AddsUnderKnownParentsOnlyAndOneRoot) {
    ZUBrowserTree tree;
    EXPECT_EQ(tree.AddNode(line("orphan"), false, 5), -1) << "no parent in an empty tree";
    const int root = tree.AddNode(line("root"), true, -1);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(tree.AddNode(line("second root"), false, -1), -1);
    const int a = tree.AddNode(line("a"), false, root);
    const int b = tree.AddNode(line("b"), false, root);
    const int a1 = tree.AddNode(line("a1"), true, a);
    EXPECT_EQ(tree.AddNode(line("lost"), false, 99), -1);
    EXPECT_EQ(children(tree, root), (std::vector<std::string>{"a", "b"}));
    auto* found = tree.FindNodeRecursive(tree.getRoot(), a1);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->expanded);
    EXPECT_EQ(found->parent->id, a);
    EXPECT_EQ(tree.FindNodeRecursive(nullptr, a1), nullptr);
    // The two adds refused before b used up no id: root is 0, a is 1, b is 2.
    EXPECT_EQ(b, 2);
}

TEST(BrowserTreeTest, DeletingRemovesExactlyTheSubtreeAndReleasesItsData) {
    int alive = 0;
    ZUBrowserTree tree;
    const int root = tree.AddNode(line("root"), false, -1);
    const int a = tree.AddNode(line("a"), false, root);
    const int b = tree.AddNode(line("b"), false, root);
    const int c = tree.AddNode(line("c"), false, root);
    TBrowserLine withData = line("b1");
    withData.customData = std::make_shared<Counted>(&alive);
    const int b1 = tree.AddNode(withData, false, b);
    // Drops the test's share, so the tree alone keeps the data alive and the count can fall to 0
    // with the subtree.
    withData.customData.reset();
    tree.AddNode(line("b1x"), false, b1);
    EXPECT_EQ(alive, 1) << "the tree keeps its own share";

    EXPECT_TRUE(tree.DeleteNodeAndChildren(b));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(children(tree, root), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(tree.FindNodeRecursive(tree.getRoot(), b1), nullptr);
    EXPECT_FALSE(tree.DeleteNodeAndChildren(b));

    // Ids are never reused.
    EXPECT_EQ(tree.AddNode(line("d"), false, a), 6);

    // Having nothing to delete still counts as success; false is for an unknown id such as 42.
    EXPECT_TRUE(tree.DeleteNodeChildrenOnly(c)) << "a leaf";
    EXPECT_EQ(children(tree, root), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(tree.DeleteNodeChildrenOnly(42));
    EXPECT_TRUE(tree.DeleteNodeChildrenOnly(root));
    EXPECT_TRUE(children(tree, root).empty());
    EXPECT_NE(tree.getRoot(), nullptr);

    EXPECT_TRUE(tree.DeleteNodeAndChildren(root));
    EXPECT_EQ(tree.getRoot(), nullptr);
    // The first six nodes took 0 to 5 and d took 6, so even an emptied tree goes on at 7.
    EXPECT_EQ(tree.AddNode(line("new root"), false, -1), 7);
}

class FakePlugin : public ZUBrowserPlugin {
public:
    using ZUBrowserPlugin::ZUBrowserPlugin;
    ZUString getName() override { return ZUString("fake"); }
    void init(int) override {}
    void clicked(TBrowserLine, bool, float, float) override {}
};

TEST(BrowserTreeTest, APluginStartsWithoutANodeOrARefresh) {
    FakePlugin plugin(nullptr);
    EXPECT_EQ(plugin.getNodeId(), -1);
    EXPECT_FALSE(plugin.shouldRefresh());
    EXPECT_EQ(plugin.getPluginId(), kBrowserPluginUnknown);
}

}  // namespace
