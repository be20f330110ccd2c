#pragma once
// Running median filters of three or five points over doubles or integers. FilterBuff runs
// on the audio thread: no lock, no allocation.
#include <algorithm>

template <typename T>
class CMedianFilter {
public:
    virtual ~CMedianFilter() = default;
    // For each input: drop the oldest, append the input, out = median; spread (optional) =
    // largest minus smallest held value. Missing values count as zeros until full.
    virtual void FilterBuff(const T* in, T* out, T* spread, long n) = 0;
    virtual void SetState(const T* values) = 0;
    virtual void GetState(T* values) const = 0;
    virtual void ClearState() = 0;
    virtual long GetStateLen() const = 0;
};

template <typename T, int N>
class CPointMedian : public CMedianFilter<T> {
public:
    void FilterBuff(const T* in, T* out, T* spread, long n) override {
        for (long i = 0; i < n; ++i) {
            for (int k = 0; k + 1 < N; ++k)
                held[k] = held[k + 1];
            held[N - 1] = in[i];
            if (seen < N) ++seen;
            T sorted[N];
            std::copy(held, held + N, sorted);
            std::sort(sorted, sorted + N);
            out[i] = sorted[N / 2];
            if (spread) spread[i] = sorted[N - 1] - sorted[0];
        }
    }
    void SetState(const T* values) override { std::copy(values, values + N, held); }
    void GetState(T* values) const override { std::copy(held, held + N, values); }
    void ClearState() override {
        std::fill(held, held + N, T{});
        seen = 0;
    }
    long GetStateLen() const override { return N; }

protected:
    T held[N] = {};
    int seen = 0;
};

template <typename T>
class CThreePointMedian : public CPointMedian<T, 3> {
public:
    virtual T GetMax() const { return *std::max_element(this->held, this->held + 3); }
    virtual long GetNumDelayElems() const { return this->seen; }
};

template <typename T>
class CFivePointMedian : public CPointMedian<T, 5> {};
