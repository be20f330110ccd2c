// The grid's pointer place across threads: the main thread moves the pointer while the render
// thread draws the hovered cell's highlight. A ThreadSanitizer run shows an unguarded write; a
// place read half old, half new shows as a highlight on a cell the pointer never was over.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeGrid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

namespace {

using dravik::test::Attributes;
using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;

class GridThreads : public dravik::test::NodeTest {};

TEST_F(GridThreads, TheHighlightFollowsWholePointerPlaces) {
    ZUNodeGrid grid(nullptr, nullptr, 1.0f, 5, 1, 0);
    Attributes list({{"posx", "0"},
                     {"posy", "0"},
                     {"width", "100"},
                     {"height", "100"},
                     {"totalrows", "4"},
                     {"totalcolumns", "4"},
                     {"celloverx", "500"},
                     {"cellovery", "0"},
                     {"celloverw", "25"},
                     {"celloverh", "25"}});
    grid.refreshCoordinates(&list);

    std::atomic<bool> stop{false};
    std::set<std::pair<float, float>> highlighted;
    std::thread render([&] {
        while (!stop) {
            RecordingTexture::calls().clear();
            grid.render(0);
            for (const RecordedDraw& d : spriteDraws())
                if (d.srcX == 500) highlighted.emplace(d.dstX, d.dstY);
        }
    });
    // Between the top left and the bottom right cells, never over the other corners.
    constexpr int kMoves = 20000;
    for (int i = 0; i < kMoves; ++i) {
        const float at = (i % 2) ? 90 : 10;
        grid.executeAction(kEventMove, 0, at, at, -1, 0, 0, 0, 0, -1, 0, 1);
    }
    grid.executeAction(kEventLeave, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1);
    stop = true;
    render.join();

    for (const auto& [x, y] : highlighted)
        EXPECT_EQ(x, y) << "a highlight at " << x << ", " << y;
    RecordingTexture::calls().clear();
    grid.render(0);
    EXPECT_TRUE(spriteDraws().empty()) << "the pointer has left";
}

}  // namespace
