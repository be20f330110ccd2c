#include "engine/nrev/ZU_delay.h"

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
