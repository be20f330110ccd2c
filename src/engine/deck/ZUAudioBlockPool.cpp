/*
 * Builds the shared pool in a function-local static, so simultaneous first callers get one
 * instance.
 */
#include "engine/deck/ZUAudioBlockPool.h"

ZUAudioBlockPool::ZUAudioBlockPool() : ZUMemoryPool<ZUAudioBlock>(64, -1, true) {
    ZUMemoryInit(0x19000000);
    preAllocBlocks(kInitialBlocks);
}

ZUAudioBlockPool* ZUAudioBlockPool::get() {
    static ZUAudioBlockPool pool;
    return &pool;
}
