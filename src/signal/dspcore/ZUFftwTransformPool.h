#pragma once
// Reuse of prepared transforms across the analyses of whole tracks: planning a large FFTW
// transform costs as much as analysing seconds of audio. Analysis threads only, never the
// audio thread (it takes a lock and may plan).

#include "signal/dspcore/ZUFftwTransform.h"

#include <memory>

// While one lives on a thread, the transforms asked for there are kept by size and reused
// (their plans and buffers), so that a track's several transforms of one size are planned and
// allocated once; the outermost one leaves them to a small process-wide pool, from which the
// next track's analysis (on any thread) takes those of its sizes.
class ZUFftwTransformReuse {
public:
    ZUFftwTransformReuse();
    ~ZUFftwTransformReuse();
    ZUFftwTransformReuse(const ZUFftwTransformReuse&) = delete;
    ZUFftwTransformReuse& operator=(const ZUFftwTransformReuse&) = delete;
};

// A prepared transform of size n: while a ZUFftwTransformReuse lives on this thread, one it
// keeps (from the pool when there is one of that size); else one made into `own`. Null when
// n cannot be prepared. It belongs to the calling thread until that scope ends.
ZUFftwTransform* reusableTransform(int n, std::unique_ptr<ZUFftwTransform>& own);
