#include "FakeControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {
// A writer on another thread sets value, real value and text together; every pass of the
// tick must send them as they were written, never one row's fields from two writes.
TEST(NotificationThreads, RowsWrittenOnAnotherThreadAreNeverReadHalfWritten) {
    dravik::test::FakeControllerHost host;
    ZUControllers controllers(host);
    ZUControllerNotifications& table = controllers.notifications();
    std::atomic<bool> stop{false};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            const std::string text = "title " + std::to_string(i) + std::string(size_t(i % 300), 'x');
            table.set("title", 1, i, double(i), text.c_str());
            written = true;
        }
    });
    // On a loaded machine the writer may start only after every pass ran.
    while (!written)
        std::this_thread::yield();
    const TCtrlNotification& row = table.rows()[findCtrlNotification("title", 1)];
    int sent = 0;
    for (int pass = 0; pass < 3000; ++pass) {
        HandleControllerNotifications(controllers);
        if (row.lastValue == 0) continue;
        ++sent;
        const std::string expected =
            "title " + std::to_string(row.lastValue) + std::string(size_t(row.lastValue % 300), 'x');
        ASSERT_EQ(row.lastRealValue, double(row.lastValue));
        ASSERT_EQ(std::string(row.lastText), expected);
    }
    stop = true;
    writer.join();
    EXPECT_GT(sent, 0);
}
}  // namespace
