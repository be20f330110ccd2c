// The block pool's container: growth past what was made up front, reuse without
// clearing, and releases of addresses it never handed out.

#include "LogCapture.h"
#include "engine/deck/ZUAudioBlockPool.h"
#include "engine/deck/ZUMemoryPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

// At 40 bytes with 4-byte ints, elements packed back to back would miss the 64-byte alignment
// checked below.
struct Small {
    int values[10];
};

TEST(ZUMemoryPool, GrowsOnDemandAndKeepsEveryElement) {
    ZUMemoryPool<Small> pool(64, -1, true);
    pool.preAllocBlocks(3);
    EXPECT_EQ(pool.blockCount(), 3);
    // A set drops duplicates, so a size of five shows that no block was handed out twice while
    // still in use.
    std::set<Small*> taken;
    for (int i = 0; i < 5; i++) {
        Small* s = pool.getFreeBlock();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % 64, 0u);
        taken.insert(s);
    }
    EXPECT_EQ(taken.size(), 5u);
    // Three blocks made up front plus two made on demand; the limit of -1 did not stop the growth.
    EXPECT_EQ(pool.blockCount(), 5);
    EXPECT_EQ(pool.blocksInUse(), 5);
    for (Small* s : taken)
        pool.releaseBlock(s);
    EXPECT_EQ(pool.blocksInUse(), 0);
    EXPECT_EQ(pool.blockCount(), 5);  // nothing goes back to the system
}

TEST(ZUMemoryPool, ReuseKeepsContentsAndUnknownAddressesChangeNothing) {
    ZUMemoryPool<Small> pool(64, 2, false);
    Small* s = pool.getFreeBlock();
    s->values[3] = 77;
    pool.releaseBlock(s);
    Small* again = pool.getFreeBlock();
    ASSERT_EQ(again, s);
    EXPECT_EQ(again->values[3], 77);

    dravik::test::LogCapture log;
    Small stranger{};
    pool.releaseBlock(&stranger);
    EXPECT_NE(log.text().find("error: block cannot be found"), std::string::npos);
    // Only the block held in `again` counts; releasing the stack object must not lower this to 0,
    // or the limit check below would start from a wrong count.
    EXPECT_EQ(pool.blocksInUse(), 1);

    EXPECT_NE(pool.getFreeBlock(), nullptr);
    EXPECT_EQ(pool.getFreeBlock(), nullptr);  // the limit of two
    EXPECT_NE(log.text().find("error: already reached maxBlocks (2)"), std::string::npos);
    EXPECT_NE(log.text().find("error: cannot get a free block"), std::string::npos);
}

TEST(ZUAudioBlockPool, OnePoolOfOneSecondBlocks) {
    ZUAudioBlockPool* pool = ZUAudioBlockPool::get();
    EXPECT_EQ(pool, ZUAudioBlockPool::get());
    // The pool is shared by the whole process, so other users may already have grown it; only a
    // lower bound holds.
    EXPECT_GE(pool->blockCount(), ZUAudioBlockPool::kInitialBlocks);
    EXPECT_EQ(sizeof(ZUAudioBlock::samples), 176400u);
}

}  // namespace
