/*
 * Checks that two byte ring buffers pass blocks on whole and in order, and refuse what does not
 * fit. The parameterized cases run ZURingBuffer both without and with its lock, which must give
 * the same results; the two-thread test uses the locked kind. ZUSpscRingBuffer has no lock and is
 * tried with one producer and one consumer thread, and its clear() is called only after the
 * producer has been joined.
 */
#include "base/common/ZURingBuffer.h"
#include "base/common/ZUSpscRingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Consecutive values starting at first: bytes(5, 6) gives 6, 7, 8, 9, 10.
std::vector<uint8_t> bytes(int count, int first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(first));
    return v;
}

class RingBufferTest : public ::testing::TestWithParam<bool> {};

TEST_P(RingBufferTest, WrapsAndRefusesWhatDoesNotFit) {
    ZURingBuffer ring(8, GetParam());
    auto data = bytes(6);
    ASSERT_TRUE(ring.putBlock(data.data(), 6));
    uint8_t out[16] = {};
    ASSERT_TRUE(ring.getBlock(out, 4, -1));
    EXPECT_EQ(out[3], 3);
    auto more = bytes(5, 6);
    ASSERT_TRUE(ring.putBlock(more.data(), 5));  // wraps
    EXPECT_EQ(ring.getUsed(), 7);
    // With 7 of 8 bytes used, two more are refused whole while one still fits, so the full
    // capacity is usable.
    EXPECT_FALSE(ring.putBlock(more.data(), 2));
    EXPECT_TRUE(ring.putBlock(more.data(), 1));
    EXPECT_FALSE(ring.putBlock(more.data(), 0));
    EXPECT_FALSE(ring.putBlock(more.data(), -3));
    ASSERT_TRUE(ring.getBlock(out, 8, -1));
    // 4 and 5 remain from the first block, 6 to 10 are the second, and the last 6 is the single
    // byte added after it.
    const uint8_t expected[] = {4, 5, 6, 7, 8, 9, 10, 6};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(expected, expected + 8));
}

TEST_P(RingBufferTest, OverwriteDropsTheOldest) {
    ZURingBuffer ring(8, GetParam());
    auto data = bytes(6);
    ring.putBlock(data.data(), 6);
    auto fresh = bytes(5, 100);
    // 6 + 5 = 11 bytes are 3 too many, so the oldest three (0, 1, 2) go and their number is
    // returned.
    EXPECT_EQ(ring.putBlockWithOverwriteIfNeeded(fresh.data(), 5), 3);
    EXPECT_EQ(ring.getUsed(), 8);
    uint8_t out[8];
    ASSERT_TRUE(ring.getBlock(out, 8, -1));
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 100);
    // A block larger than the whole ring, or an empty one, gives -1; 0 means stored with nothing
    // dropped.
    EXPECT_EQ(ring.putBlockWithOverwriteIfNeeded(fresh.data(), 9), -1);
    EXPECT_EQ(ring.putBlockWithOverwriteIfNeeded(fresh.data(), 0), -1);
    EXPECT_EQ(ring.putBlockWithOverwriteIfNeeded(fresh.data(), 2), 0);
}

TEST_P(RingBufferTest, ShortReadsAndPadding) {
    ZURingBuffer ring(32, GetParam());
    auto data = bytes(6, 1);
    ring.putBlock(data.data(), 3);
    uint8_t out[16];
    std::fill(out, out + 16, 0xEE);
    // Only 3 bytes are there for the 4 wanted: the read fails and consumes nothing, but still
    // zeroes all 16 bytes of output.
    EXPECT_FALSE(ring.getBlock(out, 4, 16));
    EXPECT_EQ(std::count(out, out + 16, 0), 16);
    EXPECT_EQ(ring.getUsed(), 3);
    ring.putBlock(data.data() + 3, 3);
    std::fill(out, out + 16, 0xEE);
    // Reads 4 bytes and zero-fills up to 10, leaving the eleventh untouched.
    ASSERT_TRUE(ring.getBlock(out, 4, 10));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(std::count(out + 4, out + 10, 0), 6);
    EXPECT_EQ(out[10], 0xEE);
    EXPECT_TRUE(ring.getBlock(nullptr, 2, -1));  // discards
    EXPECT_EQ(ring.getUsed(), 0);
}

TEST_P(RingBufferTest, OverlappingWindows) {
    ZURingBuffer ring(4096, GetParam());
    std::vector<uint8_t> data(2048);
    // Dividing by 8 gives data[0] = 0 and data[512] = 64. Plain i would repeat every 256 bytes,
    // and a window that failed to advance by 512 would look right.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i / 8);
    ring.putBlock(data.data(), 2048);
    std::vector<uint8_t> window(1024);
    // Returns 1024 bytes but consumes only 512, so the next window starts at 512 and two calls
    // leave 2048 - 1024 bytes.
    ASSERT_TRUE(ring.getBlockOverlap(window.data(), 1024, 512));
    EXPECT_EQ(window[0], data[0]);
    ASSERT_TRUE(ring.getBlockOverlap(window.data(), 1024, 512));
    EXPECT_EQ(window[0], data[512]);
    EXPECT_EQ(window[1023], data[1535]);
    EXPECT_EQ(ring.getUsed(), 1024);
    ring.clear();
    EXPECT_EQ(ring.getUsed(), 0);
}

INSTANTIATE_TEST_SUITE_P(LockedAndUnlocked, RingBufferTest, ::testing::Bool());

TEST(ZURingBuffer, LockedBufferAcrossThreads) {
    // 1000 is no multiple of 7, so blocks come to lie across the end of the ring.
    ZURingBuffer ring(1000, true);
    constexpr int kBlocks = 5000;
    std::thread producer([&] {
        for (int i = 0; i < kBlocks;) {
            uint8_t block[7];
            std::fill(block, block + 7, static_cast<uint8_t>(i));
            // A refused block is tried again, as i moves on only after success.
            if (ring.putBlock(block, 7)) i++;
        }
    });
    for (int i = 0; i < kBlocks;) {
        uint8_t block[7];
        if (ring.getBlock(block, 7, -1)) {
            ASSERT_EQ(block[0], static_cast<uint8_t>(i));
            ASSERT_EQ(block[6], static_cast<uint8_t>(i));
            i++;
        }
    }
    producer.join();
}

TEST(ZUSpscRingBuffer, ProducerAndConsumerWithoutLocks) {
    ZUSpscRingBuffer ring(1024);
    EXPECT_FALSE(ring.putBlock("x", 0));
    constexpr int kFrames = 100000;
    std::thread producer([&] {
        for (int i = 0; i < kFrames;) {
            // A frame has 12 bytes and 1024 is no multiple of 12, so frames get split at the end
            // of the ring too.
            int32_t frame[3] = {i, -i, i * 2};
            if (ring.putBlock(frame, sizeof frame)) i++;
        }
    });
    for (int i = 0; i < kFrames;) {
        int32_t frame[3];
        if (ring.getBlock(frame, sizeof frame)) {
            ASSERT_EQ(frame[0], i);
            ASSERT_EQ(frame[1], -i);
            ASSERT_EQ(frame[2], i * 2);
            i++;
        }
    }
    producer.join();
    EXPECT_EQ(ring.getUsed(), 0);
    EXPECT_TRUE(ring.putBlock(bytes(1024).data(), 1024));
    EXPECT_FALSE(ring.putBlock(bytes(1).data(), 1));
    uint8_t peek[4];
    EXPECT_TRUE(ring.peekBlock(peek, 4));
    EXPECT_EQ(ring.getUsed(), 1024);
    ring.clear();
    EXPECT_EQ(ring.getUsed(), 0);
}

}  // namespace
