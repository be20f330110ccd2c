#pragma once
// The browser's tree of lines: nodes addressed by integer ids handed out in sequence and never
// reused, each holding a copy of its line, a flag the browser gives its meaning (expanded), its
// parent and its children in insertion order. The tree owns its nodes.
//
// Threads: one tree is used by one thread at a time; it has no lock of its own.

template <typename T>
class CTree {
public:
    struct TTreeNode;
    // One cell of a node's singly linked child list.
    struct TChildCell {
        TTreeNode* node = nullptr;
        TChildCell* next = nullptr;
    };
    struct TTreeNode {
        int id = -1;
        bool expanded = false;  // the flag given to AddNode
        T line;
        TTreeNode* parent = nullptr;
        TChildCell* children = nullptr;
    };

    CTree() = default;
    ~CTree() {
        if (root) DeleteNodeRecursive(root);
    }
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    // A negative parentId makes the line the root, only while the tree is empty; otherwise the
    // line becomes the parent's last child. The new id, or -1 (no such parent, a second root).
    int AddNode(const T& line, bool expanded, int parentId) {
        TTreeNode* parent = nullptr;
        if (parentId < 0) {
            if (root) return -1;
        } else {
            parent = FindNodeRecursive(root, parentId);
            if (!parent) return -1;
        }
        auto* node = new TTreeNode;
        node->id = nextId++;
        node->expanded = expanded;
        node->line = line;
        node->parent = parent;
        if (!parent) {
            root = node;
        } else {
            TChildCell** end = &parent->children;
            while (*end)
                end = &(*end)->next;
            *end = new TChildCell{node, nullptr};
        }
        return node->id;
    }

    // Depth first: the start node itself, then each child subtree in order; null when absent.
    TTreeNode* FindNodeRecursive(TTreeNode* start, int id) const {
        if (!start) return nullptr;
        if (start->id == id) return start;
        for (TChildCell* cell = start->children; cell; cell = cell->next)
            if (TTreeNode* found = FindNodeRecursive(cell->node, id)) return found;
        return nullptr;
    }

    // Deletes the node and its subtree, children first; the parent's list still names it.
    void DeleteNodeRecursive(TTreeNode* node) {
        if (!node) return;
        TChildCell* cell = node->children;
        while (cell) {
            TChildCell* next = cell->next;
            DeleteNodeRecursive(cell->node);
            delete cell;
            cell = next;
        }
        delete node;
    }

    // Unlinks the node from its parent and deletes it with its subtree; false when absent.
    bool DeleteNodeAndChildren(int id) {
        TTreeNode* node = FindNodeRecursive(root, id);
        if (!node) return false;
        if (TTreeNode* parent = node->parent) {
            for (TChildCell** link = &parent->children; *link; link = &(*link)->next) {
                if ((*link)->node != node) continue;
                TChildCell* cell = *link;
                *link = cell->next;
                delete cell;
                break;
            }
        }
        if (node == root) root = nullptr;
        DeleteNodeRecursive(node);
        return true;
    }

    // Deletes every child subtree and keeps the node; false when absent.
    bool DeleteNodeChildrenOnly(int id) {
        TTreeNode* node = FindNodeRecursive(root, id);
        if (!node) return false;
        while (node->children)
            DeleteNodeAndChildren(node->children->node->id);
        return true;
    }

    // Copies the node's line and flag out; false when absent.
    bool GetNode(int id, T& line, bool& expanded) const {
        const TTreeNode* node = FindNodeRecursive(root, id);
        if (!node) return false;
        line = node->line;
        expanded = node->expanded;
        return true;
    }

    // Replaces the node's line and flag; nothing when absent.
    void SetNode(int id, const T& line, bool expanded) {
        if (TTreeNode* node = FindNodeRecursive(root, id)) {
            node->line = line;
            node->expanded = expanded;
        }
    }

    // Pre-order: fn(line, id, depth, expanded) for the node, then for its children with depth + 1
    // when all is set or the node is expanded.
    template <typename Fn>
    void EnumerateNodesRecursive(const TTreeNode* from, Fn&& fn, int depth, bool all) const {
        if (!from) return;
        fn(from->line, from->id, depth, from->expanded);
        if (!all && !from->expanded) return;
        for (const TChildCell* cell = from->children; cell; cell = cell->next)
            EnumerateNodesRecursive(cell->node, fn, depth + 1, all);
    }

    TTreeNode* getRoot() const { return root; }
    int getNextId() const { return nextId; }

private:
    int nextId = 0;
    TTreeNode* root = nullptr;
};
