#include "engine/nrev/ZU_allpass.h"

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
