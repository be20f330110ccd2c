/*
 * Resizes the comb while keeping the stored samples that fit, and clears or releases it; a size of
 * 0 or less is ignored.
 */
#include "engine/nrev/ZU_comb.h"

void ZU_comb::setsize(long n) {
    ZU_utils::diag("comb::setsize(%ld)\n", n);
    if (n <= 0) return;
    line_.resizeKeeping(n, index_, 1.0f);
    length_ = n;
    index_ = 0;
    state_ = 0.0f;
}

void ZU_comb::mute() {
    line_.zero();
    state_ = 0.0f;
    index_ = 0;
}

void ZU_comb::free() {
    line_.release();
    length_ = index_ = 0;
}
