// Resizing and clearing of the line-based building blocks.

#include "ZU_allpass.h"
#include "ZU_comb.h"
#include "ZU_delay.h"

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

void ZU_allpass::setsize(long n) {
    ZU_utils::diag("allpass::setsize(%ld)\n", n);
    if (n <= 0) return;
    // Read out with input 0, a stored sample b comes back as b - g·(g·b).
    line_.resizeKeeping(n, index_, 1.0f - feedback_ * feedback_);
    length_ = n;
    index_ = 0;
}

void ZU_allpass::mute() {
    line_.zero();
    index_ = 0;
}

void ZU_delay::setsize(long n) {
    ZU_utils::diag("delay::setsize(%ld)\n", n);
    if (n < 0) return;
    if (n == 0) {
        // Pass-through; the storage stays for a later pre-delay so the audio thread never frees.
        line_.zero();
        length_ = index_ = 0;
        return;
    }
    line_.resizeKeeping(n, length_ > 0 ? index_ : 0, 1.0f);
    length_ = n;
    index_ = 0;
}

void ZU_delay::mute() {
    line_.zero();
    index_ = 0;
}

void ZU_delay::free() {
    line_.release();
    length_ = index_ = 0;
}
