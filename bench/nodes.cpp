// One frame of the node tree: a hit test from the root (topmost child first) and the render
// walk of 1,100 shown nodes (the standard nodes of the node table placed by eight custom
// groups), drawn with a texture that only counts its draws, so the figure is the tree's own cost.

#include "BenchTool.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Eight bands of 135 pixels fill the height of 1080, and forty columns of 48 pixels fill the width
// of 1920.
constexpr int kGroups = 8;
constexpr int kColumns = 40;
constexpr int kFrames = 2000;

// The initialisers report success without creating anything, so code that checks them goes on to
// draw. Only drawRect and drawRectInRect add to the count; drawFull and the masked draw do
// nothing.
class CountingTexture : public ZUTexture {
public:
    using ZUTexture::ZUTexture;
    // Static, so the draws of every texture land in one total, whichever instance a node uses.
    static inline long draws = 0;
    bool initDrawToTexture(int, int, ZUPixelFormat) override { return true; }
    bool initWithOrRefreshData(void*, int w, int h, ZUPixelFormat, bool) override {
        width = w;
        height = h;
        return true;
    }
    void drawFull(float, float, float, float, float, float, bool, bool) override {}
    void drawRect(float, float, float, float, float, float, int, float, float, float, float, bool) override { ++draws; }
    void drawRectInRect(float, float, float, float, float, float, float, float, int, bool, bool) override { ++draws; }
    void drawRectInRectWithMask(float, float, float, float, float, float, ZUTexture*, float, float, ZUTexture*, float,
                                float, float, float, float) override {}
    bool drawToTexture(bool) override { return false; }
    bool getContentToBuffer(void*, int, int) override { return false; }
    bool applyPixelShader(const char*, const char*) override { return true; }
    void setPixelFloatConstant_Mix(float) override {}
    void setPixelFloatConstant_Time(float, float) override {}
};

// A hidden or disabled node rules out its whole subtree. Children are asked last to first, and the
// node itself answers only when none of them does. A child is asked even if the point is outside
// its parent, so one that sticks out can still be hit.
ZUDrawNode* hitTest(ZUDrawNode* node, float x, float y) {
    if (!node || !node->shown || !node->enabled) return nullptr;
    if (const std::vector<ZUDrawNode*>* children = node->getChildren()) {
        for (auto it = children->rbegin(); it != children->rend(); ++it)
            if (ZUDrawNode* hit = hitTest(*it, x, y)) return hit;
    }
    return node->isCoordinateInside(x, y) ? node : nullptr;
}

void place(ZUDrawNode* node, int x, int y, int w, int h, bool pressedLook) {
    CZUParameterList list;
    // These strings live until refreshCoordinates has returned, so the pointers given to the list
    // stay valid throughout.
    const std::string values[] = {std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h),
                                  std::to_string(x + 2000)};
    list.Add("posx", values[0].c_str());
    list.Add("posy", values[1].c_str());
    list.Add("width", values[2].c_str());
    list.Add("height", values[3].c_str());
    if (pressedLook) list.Add("upx", values[4].c_str());  // a sprite away from the position: one blit a frame
    node->refreshCoordinates(&list);
}

}  // namespace

int main() {
    // Set before the manager exists, so that textures requested from the factory during its setup
    // are counting ones too.
    ZUTexture::setTextureFactory(
        [](bool dynamic, float scale) -> ZUTexture* { return new CountingTexture(dynamic, scale); });
    // Declared before the manager and so destroyed after it, because the node classes are given a
    // pointer to this database.
    ZUDatabase library;
    ZUNodeManager manager(nullptr, makeNodeClasses(&library));
    manager.setMainTexture(new CountingTexture(false, 1));
    ZUDrawNode* root = manager.getRootNode();
    place(root, 0, 0, 1920, 1080, false);

    std::vector<ZUDrawNode*> groups;
    for (int g = 0; g < kGroups; ++g) {
        ZUDrawNode* group = manager.createNodeType(kTagGroup, manager.takeNextCustomId(), -1, root, true);
        manager.addExtraNode(group);
        place(group, 0, g * 135, 1920, 135, false);
        groups.push_back(group);
    }
    // Starts at the eight groups, so the final figure includes them but not the root.
    int placed = kGroups;
    for (int index = 0; index < manager.getNodeTableCount(); ++index) {
        ZUDrawNode* node = manager.getNode(index);
        // An empty table entry takes no slot, so the grid has no holes.
        if (!node) continue;
        // Slots are dealt to the groups in turn. Slot 1091 goes to group 3 as cell 136, which is
        // column 16 of row 3: x = 768, y = 405 + 84 = 489.
        const int slot = placed - kGroups;
        const int group = slot % kGroups;
        const int cell = slot / kGroups;
        node->reparent(groups[group]);
        // The group count is even, so a slot is even exactly when its group is: groups 0, 2, 4 and
        // 6 hold all the nodes with the pressed look.
        place(node, (cell % kColumns) * 48, group * 135 + (cell / kColumns) * 28, 44, 24, slot % 2 == 0);
        ++placed;
    }
    for (ZUDrawNode* group : groups)
        group->sortByZOrder();

    long hits = 0;
    // The probe point jumps across the screen from frame to frame: frame 100 tests x = 3700 % 1920
    // = 1780 and y = 5300 % 1080 = 980. The render step is a fixed 1/60 s, whatever the real time.
    auto frame = [&](int i) {
        if (hitTest(root, static_cast<float>((i * 37) % 1920), static_cast<float>((i * 53) % 1080))) ++hits;
        root->render(1.0 / 60);
    };
    for (int i = 0; i < 50; ++i)
        frame(i);
    // Only the draws restart after the 50 warm-up frames. The hits keep running, which is why
    // their average below divides by kFrames + 50.
    CountingTexture::draws = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kFrames; ++i)
        frame(i);
    const double us = bench::secondsSince(start) * 1e6 / kFrames;
    std::printf("node tree walk 1,100 nodes: %.1f us\n", us);
    std::fprintf(stderr, "(%d nodes, %.0f draws and %.2f hits a frame)\n", placed,
                 double(CountingTexture::draws) / kFrames, double(hits) / (kFrames + 50));
    manager.destroyAllExtraNodes();
    // The printed label names 1,100 nodes, so any other count fails the run instead of passing off
    // a different tree's time as comparable.
    return placed == 1100 ? 0 : 1;
}
