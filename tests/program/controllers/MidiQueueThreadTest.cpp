/*
 * Two threads deliver messages through the fake backend while a third drains the queue, and the
 * test then checks that neither input lost, repeated or reordered a message. Each message carries
 * its sequence number in its data bytes, and the handler sorts the numbers by controller into
 * seen. Order is checked within one input, not between the two.
 */
#include "FakeMidiBackend.h"
#include "TestWait.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What a controller hands its input as user data: where to queue, and as whom.
struct Source {
    ZUMidiQueue& queue;
    ZUHardwareController* controller;
};

void controllerCallback(void* user, int status, int channel, int data1, int data2, int timeOffset) {
    auto* source = static_cast<Source*>(user);
    source->queue.put(source->controller, kMIDIMessage, status, channel, data1, data2, timeOffset);
}

// Per controller, the values seen by the tick in the order they arrived.
std::vector<int> seen[2];
// Only the addresses serve, as the two controllers' identities.
int controllerTags[2];

TEST(MidiQueueThreads, DriverThreadsPushWhileTheTickDrains) {
    dravik::test::FakeMidiScope scope;
    scope.fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x1100, "a"),
                           dravik::test::FakeMidiBackend::endpoint(0x1200, "b")};
    ZUMidiQueue queue;
    scope.ports.init(true, &ZUMidiQueue::notifyCallback, &queue);
    Source a{queue, reinterpret_cast<ZUHardwareController*>(&controllerTags[0])};
    Source b{queue, reinterpret_cast<ZUHardwareController*>(&controllerTags[1])};
    CZUMidiIn inA(scope.ports, 0, controllerCallback, nullptr, &a);
    CZUMidiIn inB(scope.ports, 1, controllerCallback, nullptr, &b);
    seen[0].clear();
    seen[1].clear();
    MIDIQueueHandlers handlers;
    handlers.controllerMessage = [](ZUHardwareController* c, int status, int channel, int d1, int d2, int) {
        const int which = c == reinterpret_cast<ZUHardwareController*>(&controllerTags[0]) ? 0 : 1;
        // Rebuilds the sequence number from two 7-bit data bytes: 300 is sent as 2 and 44, and 2 *
        // 128 + 44 is 300. The highest number, 4999, needs 39 and 7, so both bytes stay below 128.
        seen[which].push_back(d1 * 128 + d2);
    };
    queue.setHandlers(handlers);

    constexpr int kMessages = 5000;
    std::atomic<int> producersDone{0};
    auto produce = [&](uint32_t endpoint) {
        for (int i = 0; i < kMessages; ++i)
            scope.fake->deliver(endpoint,
                                {0xB0, static_cast<unsigned char>(i / 128), static_cast<unsigned char>(i % 128)});
        ++producersDone;
    };
    std::thread tick([&] {
        // The order of the two tests matters: once both producers are done nothing more is pushed,
        // so an empty queue seen after that is final.
        while (producersDone < 2 || !queue.empty()) {
            queue.drain();
            std::this_thread::yield();
        }
    });
    std::thread driverA(produce, 0x1100u), driverB(produce, 0x1200u);
    driverA.join();
    driverB.join();
    tick.join();
    queue.drain();

    // Read only after the tick thread has been joined, as seen has no lock of its own.
    for (const auto& values : seen) {
        ASSERT_EQ(values.size(), size_t(kMessages));
        for (int i = 0; i < kMessages; ++i)
            ASSERT_EQ(values[size_t(i)], i);
    }
}

}  // namespace
