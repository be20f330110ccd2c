// A plug-in's thread adds and renames lines while the render thread rebuilds and reads the
// visible lines and input moves the cursor (run under ThreadSanitizer too).

#include "library/database/ZUDatabase.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(BrowserThreads, PluginThreadAddsLinesWhileTheTreeIsDrawn) {
    ZUDatabase library_;
    ZUNodeBrowser browser(&library_, nullptr, nullptr, 1.0f, 800, -1, 5);
    browser.forceInitWhenNotVisible();
    constexpr int kLines = 200;
    std::atomic<bool> done{false};
    std::thread plugin([&] {
        for (int i = 0; i < kLines; ++i) {
            TBrowserLine line;
            line.name = ZUString(("line " + std::to_string(i)).c_str());
            int node = -1;
            browser.AddNewList(line.name, false, browser.getUserListsNodeId(), &line, false, &node, -1, -1,
                               kSpecialNone);
            browser.renameNode(node, ZUString(("renamed " + std::to_string(i)).c_str()), true);
        }
        done = true;
    });
    std::thread input([&] {
        while (!done)
            browser.moveCursor(1);
    });
    size_t longest = 0;
    // At least one pass: the plug-in's thread may be done before this thread first looks.
    do {
        browser.forceInitWhenNotVisible();
        for (const auto& line : browser.getVisibleLines())
            longest = std::max(longest, line.line.name.toStdString().size());
    } while (!done);
    plugin.join();
    input.join();
    browser.expandOrCollapseSpecialNode(kSpecialNodeUserLists, true);
    browser.forceInitWhenNotVisible();
    int renamed = 0;
    for (const auto& line : browser.getVisibleLines())
        renamed += line.line.name.toStdString().rfind("renamed ", 0) == 0;
    EXPECT_EQ(renamed, kLines);
    EXPECT_GT(longest, 0u);
}

}  // namespace
