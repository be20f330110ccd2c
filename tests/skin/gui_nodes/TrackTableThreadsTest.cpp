// A track table drawn on one thread while input, font steps, column changes and list changes
// come from another, as the render thread and the main thread do.

#include "LibraryFixture.h"
#include "NodeTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using dravik::test::addTrack;
using dravik::test::Attributes;
using dravik::test::makeList;

// Holds the library as a fixture member, so it outlives everything the test body creates. Locals
// go in reverse order: the table first, then the cache and the lists, and the library last.
class TrackTableThreadsTest : public dravik::test::NodeTest {
protected:
    ZUDatabase library_;
};

TEST_F(TrackTableThreadsTest, InputAndChangesMeetRenderingSafely) {
    std::vector<int> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(addTrack(&library_, {{TagArtist, "Artist"}, {TagTitle, "Title"}}));
    dravik::test::ListPtr first = makeList(&library_, ids);
    dravik::test::ListPtr second = makeList(&library_, {ids[0], ids[1], ids[2]});
    ZUArtworkCache cache(false);
    ZUNodePlaylist table(dravik::test::sheets(), nullptr, 1, 703, -1, -1);
    Attributes attributes({{"posx", "0"}, {"posy", "0"}, {"width", "400"}, {"height", "200"}, {"linesize", "30"}});
    table.refreshCoordinates(&attributes);
    table.show(1, false);
    table.setArtworkCache(&cache);
    table.setDisplayMode(ZUNodePlaylist::kDisplayListFormat);
    table.changeList(first.get());

    std::atomic<bool> done{false};
    std::thread render([&] {
        // At least 400 frames are drawn, and drawing goes on until the main thread sets done, so
        // every round below overlaps with rendering. The test itself takes no lock around the
        // table.
        for (int frame = 0; frame < 400 || !done; ++frame)
            table.render(0.016);
    });
    for (int round = 0; round < 100; ++round) {
        // Takes the key and value last because pointer events need neither; the call puts the
        // value ahead of the coordinates.
        auto send = [&](int type, float x, float y, int key = -1, int value = 0) {
            table.executeActionInternal(type, value, x, y, 0, key, 0, 0, 0, 0, L' ', -1);
        };
        send(kEventWheelVertical, 0, 0, -1, 40);
        send(kEventPress, 350, 150);
        send(kEventMove, 350, 120);
        send(kEventRelease, 350, 120);
        send(kEventKey, 0, 0, 7172);
        send(kEventKey, 0, 0, 7174);
        // The font step cycles through -1, 0 and 1, so the size drifts by at most one step.
        table.adjustFont(round % 3 - 1, false);
        table.setVisibleColumn(5, round % 2 == 0);
        table.moveColumn(3, round % 2 == 0);
        if (round % 10 == 0) table.setDisplayMode(round % 20 == 0 ? 0 : 1);
        // Rounds 0, 7, 14 and so on swap in the three-track list, so a scroll position reached in
        // 200 tracks meets a much shorter list.
        table.changeList(round % 7 == 0 ? second.get() : first.get());
    }
    done = true;
    // Must come before the table and lists are destroyed; destroying a joinable std::thread would
    // also end the program.
    render.join();
    table.changeList(nullptr);
    table.render(0.016);
    SUCCEED();
}

}  // namespace
