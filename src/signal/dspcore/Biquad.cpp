/*
 * Filters samples through a section with two zeros and two poles, designed from a frequency, a
 * gain in dB and a Q. calcCoeffs turns those into six coefficients, and the processing calls apply
 * them while the object carries the last two inputs and outputs, so a stream can be cut into
 * blocks of any length. A new design leaves that history alone, and resetState clears the history
 * without touching the design.
 */
#include "signal/dspcore/Biquad.h"

#include "base/common/ZUEngineRate.h"

#include <cmath>
#include <numbers>

// Designs from the member defaults, a BandPassPeak at 1700 Hz with Q 1, so a new section filters
// at once; the 6 dB gain has no effect on this type.
Biquad::Biquad() {
    calcCoeffs(frequency_, gain_, Q_, type_);
}

void Biquad::calcCoeffs(float frequency, float gainDb, float Q, int type) {
    // A is the square root of the linear gain, because the peaking and shelf formulas apply it
    // twice: 6 dB gives about 1.41, whose square is about 2.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = static_cast<float>(frequency * 2.0 * std::numbers::pi) / kEngineRateHz;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    const double alpha = static_cast<float>(sn / (2.0 * Q));
    const double beta = 2.0 * std::sqrt(A) * alpha;
    // These denominators serve the types without gain; the peaking and shelf cases replace them. A
    // low-pass at 11025 Hz with Q 1 has cs 0 and alpha 0.5, so b is 0.5, 1, 0.5 and a is 1.5, 0,
    // 0.5: the gain at 0 Hz is 2 / 2 = 1.
    double b0, b1, b2, a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
    switch (type) {
        case LowPass:
            b0 = b2 = (1.0 - cs) / 2.0;
            b1 = 1.0 - cs;
            break;
        case HighPass:
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
            break;
        case BandPassSkirt:
            b0 = sn / 2.0;
            b1 = 0.0;
            b2 = -sn / 2.0;
            break;
        case BandPassPeak:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            break;
        case Notch:
            b0 = 1.0;
            b1 = -2.0 * cs;
            b2 = 1.0;
            break;
        case AllPass:
            b0 = 1.0 - alpha;
            b1 = -2.0 * cs;
            b2 = 1.0 + alpha;
            break;
        case Peaking:
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cs;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a2 = 1.0 - alpha / A;
            break;
        case LowShelf:
            b0 = A * ((A + 1) - (A - 1) * cs + beta);
            b1 = 2.0 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - beta);
            a0 = (A + 1) + (A - 1) * cs + beta;
            a1 = -2.0 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - beta;
            break;
        case HighShelf:
            b0 = A * ((A + 1) + (A - 1) * cs + beta);
            b1 = -2.0 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - beta);
            a0 = (A + 1) - (A - 1) * cs + beta;
            a1 = 2.0 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - beta;
            break;
        default:
            // Leaves before the stores below, since b0, b1 and b2 have no value on this path.
            return;
    }
    b0_ = static_cast<float>(b0);
    b1_ = static_cast<float>(b1);
    b2_ = static_cast<float>(b2);
    a0_ = static_cast<float>(a0);
    a1_ = static_cast<float>(a1);
    a2_ = static_cast<float>(a2);
}

void Biquad::process(float* samples, int count, int offset, int step) {
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    float* p = samples + offset;
    for (int i = 0; i < count; i++, p += step) {
        // The input is kept before the output overwrites it, because the next two samples still
        // need it.
        const float x = *p;
        const float y = (b0_ * x + b1_ * x1 + b2_ * x2 - a1_ * y1 - a2_ * y2) / a0_;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        *p = y;
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}

void Biquad::resetState() {
    x1_ = x2_ = y1_ = y2_ = 0.0f;
}

float Biquad::coefficient(int index) const {
    const float values[] = {b0_, b1_, b2_, a0_, a1_, a2_};
    return index >= 0 && index < 6 ? values[index] : 0.0f;
}

void Biquad::processStereoCascade(Biquad& l1, Biquad& l2, Biquad& r1, Biquad& r2, float* samples, int frames) {
    // Holds one section's coefficients and history in locals for the loop. The sections get their
    // new history only in store, so the four must be different objects; otherwise the last store
    // would win.
    struct Run {
        float b0, b1, b2, invA0, a1, a2, x1, x2, y1, y2;
        explicit Run(const Biquad& q)
            : b0(q.b0_),
              b1(q.b1_),
              b2(q.b2_),
              invA0(1.0f / q.a0_),
              a1(q.a1_),
              a2(q.a2_),
              x1(q.x1_),
              x2(q.x2_),
              y1(q.y1_),
              y2(q.y2_) {}
        float step(float x) {
            // The previous output enters last and the division is a multiply: the recursion then
            // waits on one multiply, one subtraction and one multiply per sample.
            const float y = ((b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1) * invA0;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
        void store(Biquad& q) const {
            q.x1_ = x1;
            q.x2_ = x2;
            q.y1_ = y1;
            q.y2_ = y2;
        }
    };
    Run a(l1), b(l2), c(r1), d(r2);
    for (int i = 0; i < frames; i++) {
        samples[2 * i] = b.step(a.step(samples[2 * i]));
        samples[2 * i + 1] = d.step(c.step(samples[2 * i + 1]));
    }
    a.store(l1);
    b.store(l2);
    c.store(r1);
    d.store(r2);
}
