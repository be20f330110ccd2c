/*
 * Keeps the latest 128 samples in a ring and, once per hop, multiplies them with a stored
 * cosine-like and sine-like table to get a real and an imaginary sum. The hop counter and the ring
 * survive between calls, so a hop may span several input blocks.
 */
#include "signal/timecode/CWindowedDotProd.h"

#include <algorithm>

CWindowedDotProd::CWindowedDotProd(const float* re, const float* im) {
    SetModulator(re, im);
}

bool CWindowedDotProd::StoreDataAndComputeDotProduct(const float* in, long& n, long hop) {
    const long available = n;
    for (long i = 0; i < available; ++i) {
        buffer[writeIndex] = in[i];
        // The mask replaces a modulo and needs a power-of-two window: (127 + 1) & 127 is 0.
        writeIndex = (writeIndex + 1) & (kWindow - 1);
        if (++overlap >= hop) {
            overlap = 0;
            double re = 0.0, im = 0.0;
            for (long k = 0; k < kWindow; ++k) {
                // After the advance, writeIndex points at the oldest sample, so table entry 0
                // always meets the oldest one.
                const double x = buffer[(writeIndex + k) & (kWindow - 1)];
                re += modRe[k] * x;
                im += modIm[k] * x;
            }
            resRe = re;
            resIm = im;
            // The count includes the sample that completed the hop; the caller resumes at in + n.
            n = i + 1;
            return true;
        }
    }
    n = available;
    return false;
}

void CWindowedDotProd::ClearAnalState() {
    std::fill(buffer, buffer + kWindow, 0.0f);
    resRe = resIm = 0.0;
    overlap = 0;
    writeIndex = 0;
}

// Expects 128 samples, oldest first, as GetInputDataState writes them. The hop counter is kept and
// has its own setter.
void CWindowedDotProd::SetInputDataState(const float* in) {
    std::copy(in, in + kWindow, buffer);
    writeIndex = 0;
}

void CWindowedDotProd::GetInputDataState(float* out) const {
    for (long k = 0; k < kWindow; ++k)
        out[k] = buffer[(writeIndex + k) & (kWindow - 1)];
}

void CWindowedDotProd::SetModulator(const float* re, const float* im) {
    std::copy(re, re + kWindow, modRe);
    std::copy(im, im + kWindow, modIm);
}

void CWindowedDotProd::GetModulator(float* re, float* im) const {
    std::copy(modRe, modRe + kWindow, re);
    std::copy(modIm, modIm + kWindow, im);
}
