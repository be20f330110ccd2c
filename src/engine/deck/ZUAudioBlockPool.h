#pragma once
// The process-wide pool of one-second audio blocks that every deck decodes its track
// into. 900 blocks (15 minutes) are made at first use; the pool grows on demand and keeps
// every block until the process ends, so loading never fragments memory.
//
// Threads: the decks' streaming threads. Never the audio thread: it reads blocks only
// through a deck's block table.

#include "base/common/ZUEngineRate.h"
#include "engine/deck/ZUMemoryPool.h"

struct ZUAudioBlock {
    static constexpr int kFrames = kEngineRate;
    alignas(64) short samples[kFrames * 2];  // interleaved stereo
    int framesRead;                          // frames the decoder delivered into the block
};

class ZUAudioBlockPool : public ZUMemoryPool<ZUAudioBlock> {
public:
    static constexpr int kInitialBlocks = 900;

    static ZUAudioBlockPool* get();

private:
    ZUAudioBlockPool();
};
