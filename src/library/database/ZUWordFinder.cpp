#include "library/database/ZUWordFinder.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Blanks, and what opens or quotes a word, or joins two: the word after them starts there.
constexpr char16_t kWordStarters[] = u" ([{\u00ab\u00bb\u2039\u203a\"'\u2018\u2019\u201a\u201c\u201d\u201e-/";

}  // namespace

ZUWordFinder::ZUWordFinder(std::u16string word, bool atWordStart)
    : word_(std::move(word)), atWordStart_(atWordStart && !word_.empty()) {
    // A blank at a word's front, which every text holds between each of its words, tells
    // little: the unit after it tells far more.
    first_ = (word_.size() > 2 && word_[0] == u' ') ? 1 : 0;
}

bool ZUWordFinder::startsWordAfter(char16_t unit) {
    for (const char16_t* s = kWordStarters; *s; s++)
        if (*s == unit) return true;
    return false;
}

bool ZUWordFinder::foundIn(const char16_t* text, size_t length) const {
    const size_t m = word_.size();
    if (m == 0) return true;
    if (m > length) return false;
    const char16_t* w = word_.data();
    const size_t last = m - 1;
    const size_t end = length - m;  // last possible start
    auto matchesAt = [&](size_t i) {
        return std::memcmp(text + i, w, m * sizeof(char16_t)) == 0 &&
               (!atWordStart_ || i == 0 || startsWordAfter(text[i - 1]));
    };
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
