// The edit box's automatic Enter across threads: the main thread types, enters and switches it
// while the render thread runs its timer (a ThreadSanitizer run shows any shared write).

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeEditText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int kEnter = 7177, kBackspace = 7180;

std::atomic<int> enters{0};

class EditTextThreads : public dravik::test::NodeTest {
protected:
    void SetUp() override {
        manager = std::make_unique<ZUNodeManager>(&window, ZUNodeClasses{});
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
    }
    dravik::test::FakeWindow window;
    std::unique_ptr<ZUNodeManager> manager;
};

TEST_F(EditTextThreads, TheRenderThreadAloneRunsTheAutomaticEnter) {
    ZUNodeEditText box(manager.get(), nullptr, 1.0f, 1, -1, 0);
    box.setCaption(ZUString(""));
    box.keyHandler = [](int key, int, ZUDrawNode*) {
        if (key == kEnter) ++enters;
    };
    auto key = [&](int code) { box.executeActionInternal(kEventKey, 0, 0, 0, 0, code, 0, 0, 0, -1, 0, -1); };
    box.setAllowAutoEnter(true);

    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop)
            box.advanceAutoEnter(0.05);
    });
    for (int i = 0; i < 300; ++i) {
        key('a');
        key(kBackspace);
        if (i % 3 == 0) key(kEnter);
        if (i % 7 == 0) {
            box.setAllowAutoEnter(false);
            box.setAllowAutoEnter(true);
        }
    }
    stop = true;
    render.join();

    // Quiet again: one edit, one Enter a second later, and only one.
    enters = 0;
    box.advanceAutoEnter(10);
    enters = 0;
    key('b');
    for (int step = 0; step < 9; ++step)
        box.advanceAutoEnter(0.1);
    EXPECT_EQ(enters.load(), 0);
    box.advanceAutoEnter(0.1);
    box.advanceAutoEnter(5);
    EXPECT_EQ(enters.load(), 1);
}

}  // namespace
