/*
 * Interpolates between the last two input frames, prev and curr, with phase as the position
 * between them. Those and phase carry over between calls, so blocks join without a gap. The counts
 * go in as room and come back as frames used and written.
 */
#include "signal/timecode/CStereoLinTerp.h"

#include <cmath>

void CStereoLinTerp::ResampleBuff(const float* inL, const float* inR, float* outL, float* outR, long& inCount,
                                  long& outCount, double step) {
    const long inRoom = inCount, outRoom = outCount;
    long in = 0, out = 0;
    auto shiftIn = [&] {
        prev[0] = curr[0];
        prev[1] = curr[1];
        curr[0] = inL[in];
        curr[1] = inR[in];
        ++in;
        phase -= 1.0f;
    };
    // Catches up on input that the previous call still owed when it ran out.
    while (phase >= 1.0f && in < inRoom)
        shiftIn();
    // From a cleared state with step 1.5, inputs a, b, c give 0, a/2, b and leave phase at 1.5 for
    // the next call.
    while (phase <= 1.0f && out < outRoom && in <= inRoom) {
        outL[out] = prev[0] + phase * (curr[0] - prev[0]);
        outR[out] = prev[1] + phase * (curr[1] - prev[1]);
        ++out;
        phase += static_cast<float>(step);
        while (phase >= 1.0f && in < inRoom)
            shiftIn();
        if (phase > 1.0f && in >= inRoom) break;
    }
    inCount = in;
    outCount = out;
}

// Returns the older sample first, or -1 if there is no room for two; phase is not part of this
// state.
long CStereoLinTerp::GetStateL(float* out, long len) const {
    if (len < 2) return -1;
    out[0] = prev[0];
    out[1] = curr[0];
    return 2;
}

long CStereoLinTerp::GetStateR(float* out, long len) const {
    if (len < 2) return -1;
    out[0] = prev[1];
    out[1] = curr[1];
    return 2;
}

long CStereoLinTerp::SetStateL(const float* in, long len) {
    if (len < 2) return -1;
    prev[0] = in[0];
    curr[0] = in[1];
    return 2;
}

long CStereoLinTerp::SetStateR(const float* in, long len) {
    if (len < 2) return -1;
    prev[1] = in[0];
    curr[1] = in[1];
    return 2;
}

void CStereoLinTerp::ClearState() {
    prev[0] = prev[1] = curr[0] = curr[1] = 0.0f;
    phase = 0.0f;
}

// Counts the input up to the position after the last output: phase 0.5 and four outputs at step
// 1.5 give floor(6.5) = 6.
long CStereoLinTerp::NumSampsRequired(long outCount, double step) const {
    return static_cast<long>(std::floor(phase + outCount * step));
}
