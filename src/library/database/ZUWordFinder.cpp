#include "library/database/ZUWordFinder.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

ZUWordFinder::ZUWordFinder(std::u16string word) : word_(std::move(word)) {
    // Words of the search mostly start with a blank, which every text holds between
    // each of its words: the unit after it tells far more.
    first_ = (word_.size() > 2 && word_[0] == u' ') ? 1 : 0;
}

bool ZUWordFinder::foundIn(const char16_t* text, size_t length) const {
    const size_t m = word_.size();
    if (m == 0) return true;
    if (m > length) return false;
    const char16_t* w = word_.data();
    const size_t last = m - 1;
    const size_t end = length - m;  // last possible start
    auto matchesAt = [&](size_t i) { return std::memcmp(text + i, w, m * sizeof(char16_t)) == 0; };
    size_t i = 0;
#ifdef __SSE2__
    const __m128i a = _mm_set1_epi16(static_cast<short>(w[first_]));
    const __m128i b = _mm_set1_epi16(static_cast<short>(w[last]));
    for (; i + 8 <= end + 1; i += 8) {
        __m128i ta = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + first_));
        __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + last));
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(ta, a), _mm_cmpeq_epi16(tb, b))));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (matchesAt(i + bit / 2)) return true;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= end; i++)
        if (text[i + first_] == w[first_] && text[i + last] == w[last] && matchesAt(i)) return true;
    return false;
}
