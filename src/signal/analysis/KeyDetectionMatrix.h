#pragma once
// The Gaussian-windowed cosine kernels of the key detector for one rate parameter R: for
// each of 8 octaves a table of 8192 rows of 12 values (one per pitch class from A). Built
// once per R on first use, shared by every detector and never freed (6 MiB each). get() is
// safe from every analysis thread at once.

#include <memory>

class KeyDetectionMatrix {
public:
    static constexpr int kOctaves = 8;
    static constexpr int kRows = 8192;

    // The shared matrix for R, built on first request; throws std::bad_alloc when it cannot.
    static const KeyDetectionMatrix& get(int rateParameter);

    // kernel(j)[k * 12 + l]: octave j, row k, pitch class l.
    const double* kernel(int octave) const { return kernels_.get() + static_cast<size_t>(octave) * kRows * 12; }

private:
    explicit KeyDetectionMatrix(int rateParameter);

    int rateParameter_;
    std::unique_ptr<double[]> kernels_;
};
