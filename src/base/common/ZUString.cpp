/*
 * Converts text between UTF-8, raw file-system bytes and UTF-16 code units, and compares, edits,
 * formats and splits it as paths. Text comes in through the constructors or fromFileSystem and is
 * held as code units; the exits either replace lone surrogates (UTF-8) or turn kept bytes back
 * into the bytes they came from (file system). Ordering and lowercasing go through collators
 * cached per thread, which are rebuilt when setCollationLocale raises a shared generation number.
 * A flag beside the units marks text that failed conversion or was moved from; copies and
 * assignments turn such text into valid empty text, while move construction carries the flag
 * along.
 */
#include "base/common/ZUString.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <wx/string.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// ---- collation ----------------------------------------------------------------------------
// One prototype collator per locale setting; each thread clones it once, because ICU
// collators are cheap to use but not meant to be shared while being configured.

std::mutex collationMutex;
// Read and written only with collationMutex held.
std::string collationLocaleName;  // empty: the environment's locale
// Starts at 1 while a new thread's cache starts at 0, so the first use in each thread finds a
// mismatch and builds its collators.
std::atomic<unsigned> collationGeneration{1};

// Reads collationLocaleName without locking, so the caller must already hold collationMutex, as
// collators() does.
icu::Locale collationLocale() {
    icu::Locale locale = collationLocaleName.empty() ? icu::Locale::getDefault()
                                                     : icu::Locale::createCanonical(collationLocaleName.c_str());
    // ICU maps the C/POSIX environment to en_US_POSIX, which sorts every capital before
    // every small letter; a user there still expects a dictionary order.
    if (std::strcmp(locale.getVariant(), "POSIX") == 0 || std::strcmp(locale.getName(), "c") == 0 ||
        std::strcmp(locale.getName(), "C") == 0)
        return icu::Locale::getRoot();
    return locale;
}

// What one thread keeps for one generation of the locale setting. The locale is stored beside the
// collators because lowercased() needs it too, and both must follow the same setting.
struct ThreadCollators {
    unsigned generation = 0;
    std::unique_ptr<icu::Collator> caseSensitive;
    std::unique_ptr<icu::Collator> caseInsensitive;
    icu::Locale locale;
};

// Returns the calling thread's own cache, so the reference must not be handed to another thread.
// The usual call costs one atomic load; the mutex is taken only after the setting has changed or
// on first use.
ThreadCollators& collators() {
    thread_local ThreadCollators cache;
    // Loaded before the lock on purpose: if the locale changes between this load and the lock, the
    // cache is built from the new name but stamped with the old number, and the next call merely
    // rebuilds it. Stamping a newer number onto older collators would leave them stale.
    unsigned generation = collationGeneration.load(std::memory_order_acquire);
    if (cache.generation != generation) {
        std::lock_guard<std::mutex> lock(collationMutex);
        cache.locale = collationLocale();
        UErrorCode status = U_ZERO_ERROR;
        cache.caseSensitive.reset(icu::Collator::createInstance(cache.locale, status));
        // A locale that ICU cannot serve falls back to the root collation order. The status must
        // be reset first, because ICU functions return at once when they are passed a failure
        // code.
        if (U_FAILURE(status) || !cache.caseSensitive) {
            status = U_ZERO_ERROR;
            cache.caseSensitive.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        // Tertiary strength tells case and accents apart; the secondary strength set on the clone
        // below still tells accents apart but ignores case. So "a" and "A" differ for cmp and are
        // equal for icmp, while "a" and "á" differ for both.
        cache.caseSensitive->setStrength(icu::Collator::TERTIARY);
        cache.caseInsensitive.reset(cache.caseSensitive->clone());
        cache.caseInsensitive->setStrength(icu::Collator::SECONDARY);
        cache.generation = generation;
    }
    return cache;
}

int collate(icu::Collator& collator, const std::u16string& a, const std::u16string& b) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator.compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
    // If ICU fails, plain code unit order still gives a consistent answer, so a sort does not
    // break.
    if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

// ---- conversions --------------------------------------------------------------------------

bool utf8ToUnits(const char* utf8, std::u16string& out) {
    // Null and "" both count as success with empty text; only malformed UTF-8 returns false, and
    // then out is empty.
    out.clear();
    if (!utf8 || !*utf8) return true;
    // Plain ASCII, most tags and paths, widens unit for unit.
    size_t ascii = 0;
    // Collects the bits of every byte, so one test after the loop shows whether any byte was 0x80
    // or above.
    unsigned char high = 0;
    while (utf8[ascii])
        high |= static_cast<unsigned char>(utf8[ascii++]);
    if (high < 0x80) {
        out.assign(utf8, utf8 + ascii);
        return true;
    }
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // First pass with no buffer, only to learn the length. ICU reports a buffer overflow here for
    // any non-empty result, so that status is expected and is not a failure.
    u_strFromUTF8(nullptr, 0, &length, utf8, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    // The buffer holds exactly the units and no terminator. ICU answers that with a warning, which
    // U_FAILURE does not count as an error.
    u_strFromUTF8(out.data(), length, nullptr, utf8, -1, &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    return true;
}

// Works in two passes like utf8ToUnits: measure, then convert. Lone surrogates are substituted and
// do not make it fail.
bool unitsToUtf8(const std::u16string& units, std::string& out) {
    out.clear();
    if (units.empty()) return true;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // A lone surrogate (a byte kept from a file name) shows as the replacement character.
    constexpr UChar32 kReplacement = 0xFFFD;
    u_strToUTF8WithSub(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), kReplacement, nullptr,
                       &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    // The capacity is one more than the size, so that ICU can write its zero terminator onto the
    // one std::string already keeps behind its last character.
    u_strToUTF8WithSub(out.data(), length + 1, nullptr, units.data(), static_cast<int32_t>(units.size()), kReplacement,
                       nullptr, &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    return true;
}

// Splits code points above U+FFFF into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
// upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. Surrogate values and
// anything above U+10FFFF become U+FFFD, so this function never adds a lone surrogate.
void appendCodePoint(std::u16string& out, char32_t c) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c < 0xD800 || (c > 0xDFFF && c < 0x10000)) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(u'\uFFFD');
    }
}

icu::UnicodeString toIcu(const std::u16string& s) {
    return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

std::u16string fromIcu(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

std::u16string lowercased(const std::u16string& s) {
    icu::UnicodeString text = toIcu(s);
    text.toLower(collators().locale);
    return fromIcu(text);
}

// Folds without regard to the locale, for matching only and not for showing. The length can grow,
// as "ß" folds to "ss", so positions in the folded text do not apply to the original.
std::u16string caseFolded(const std::u16string& s) {
    icu::UnicodeString text = toIcu(s);
    text.foldCase();
    return fromIcu(text);
}

// The no-break space is named separately because u_isWhitespace leaves it out.
bool isBlank(char16_t c) {
    return u_isWhitespace(c) || c == u'\t' || c == u'\n' || c == u'\r' || c == 0xA0;
}

// Skips leading blanks and copies the ASCII run after them, not only digits: "  42 kHz" gives "42
// kHz". The callers rely on from_chars to stop at the first character that is not part of the
// number.
std::string leadingNumberText(const std::u16string& units) {
    size_t start = 0;
    while (start < units.size() && isBlank(units[start]))
        start++;
    std::string ascii;
    for (size_t i = start; i < units.size() && units[i] < 128; i++)
        ascii.push_back(static_cast<char>(units[i]));
    return ascii;
}

// File-system bytes that are no UTF-8 are kept one by one as these units.
constexpr char16_t kKeptByteBase = 0xDC00;
// Only bytes from 0x80 up are ever kept, since every byte below that is valid UTF-8 by itself;
// hence the range starts at DC80 and not at DC00.
constexpr char16_t kKeptByteFirst = 0xDC80, kKeptByteLast = 0xDCFF;

// The length of the well-formed UTF-8 sequence at text[i] (shortest form, no surrogates, at
// most U+10FFFF), and its code point; 0 when the byte starts none.
size_t utf8Sequence(const std::string_view text, size_t i, char32_t* code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t n;
    char32_t c, lowest;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // lowest is the smallest code point that needs this many bytes; the check at the end uses
        // it to refuse longer forms. Lead bytes C0 and C1 are left out above because they could
        // only encode values below 0x80.
        n = 2, c = b & 0x1F, lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed; this test also keeps the loop
    // below inside the view.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses what the byte patterns alone let through: E0 80 80 is an overlong zero, ED A0 80 is
    // the surrogate D800, and F4 90 80 80 is 0x110000, above the last code point.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return n;
}

// Does not check its argument: callers must pass a valid code point that is no surrogate. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The unit before decides: DC80 alone is the kept byte 0x80, but after D83D it is the second half
// of U+1F480 and must not be written out as a byte.
bool isKeptByte(const std::u16string& units, size_t i) {
    const char16_t u = units[i];
    return u >= kKeptByteFirst && u <= kKeptByteLast && (i == 0 || units[i - 1] < 0xD800 || units[i - 1] > 0xDBFF);
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

ZUString::ZUString() = default;

// Malformed UTF-8 leaves an empty text with hasContent() false; a null pointer gives an ordinary
// empty text.
ZUString::ZUString(const char* utf8) {
    hasContent_ = utf8ToUnits(utf8, text_);
}

// Each wide character is taken as one whole code point, so a surrogate value in the input becomes
// U+FFFD.
ZUString::ZUString(const wchar_t* utf32) {
    if (!utf32) return;
    for (const wchar_t* p = utf32; *p; ++p)
        appendCodePoint(text_, static_cast<char32_t>(*p));
}

ZUString::ZUString(const wxString& text) {
    hasContent_ = utf8ToUnits(text.utf8_str().data(), text_);
}

ZUString::ZUString(std::u16string units) : text_(std::move(units)) {}

// A copy, made or assigned, of text without content is the empty text.
ZUString::ZUString(const ZUString& other) : text_(other.hasContent_ ? other.text_ : std::u16string()) {}

// A null pointer, like a source without content, gives a valid empty text.
ZUString::ZUString(const ZUString* other) {
    if (other && other->hasContent_) text_ = other->text_;
}

// Unlike a copy, this carries a missing-content flag over, which lets operator+ return a bad text
// by value. The source ends up empty and without content.
ZUString::ZUString(ZUString&& other) noexcept : text_(std::move(other.text_)), hasContent_(other.hasContent_) {
    other.text_.clear();
    other.hasContent_ = false;
}

ZUString::~ZUString() = default;

ZUString& ZUString::operator=(const ZUString& other) {
    if (this == &other) return *this;
    text_ = other.hasContent_ ? other.text_ : std::u16string();
    hasContent_ = true;
    return *this;
}

// Unlike the move constructor, assignment always leaves the target with content: a source without
// any just empties it. The self-check matters because the source is cleared at the end.
ZUString& ZUString::operator=(ZUString&& other) noexcept {
    if (this == &other) return *this;
    if (other.hasContent_) {
        text_ = std::move(other.text_);
    } else {
        text_.clear();
    }
    hasContent_ = true;
    other.text_.clear();
    other.hasContent_ = false;
    return *this;
}

// ---- conversion out -------------------------------------------------------------------------

ZUString ZUString::fromFileSystem(const char* bytes) {
    // The text stays valid whatever the bytes are, since undecodable ones are kept and do not
    // count as failure.
    ZUString text;
    if (!bytes) return text;
    const std::string_view in(bytes);
    for (size_t i = 0; i < in.size();) {
        char32_t code = 0;
        const size_t n = utf8Sequence(in, i, &code);
        if (n == 0) {
            // In a Latin-1 name a lone byte E9 becomes U+DCE9, and toFileSystem subtracts the base
            // to get E9 back. Only this one byte is consumed, so decoding picks up again at the
            // very next byte.
            text.text_.push_back(static_cast<char16_t>(kKeptByteBase + static_cast<unsigned char>(in[i])));
            i++;
        } else {
            appendCodePoint(text.text_, code);
            i += n;
        }
    }
    return text;
}

std::string ZUString::toFileSystem() const {
    std::string out;
    out.reserve(text_.size());
    for (size_t i = 0; i < text_.size(); i++) {
        const char16_t u = text_[i];
        // Must be tested before the surrogate branches, since a kept byte is itself a lone
        // surrogate and would otherwise come out as U+FFFD.
        if (isKeptByte(text_, i)) {
            out.push_back(static_cast<char>(u - kKeptByteBase));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 &&
                   text_[i + 1] <= 0xDFFF) {
            // Reverses appendCodePoint: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
            // U+1F600. The extra i++ skips the second half.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text_[i + 1] - 0xDC00));
            i++;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

bool ZUString::hasKeptBytes() const {
    for (size_t i = 0; i < text_.size(); i++)
        if (isKeptByte(text_, i)) return true;
    return false;
}

// Escapes the system bytes, not the code units, so kept bytes survive as well. The percent sign is
// escaped too, or a name holding "%41" would read back as "A": "a%é" becomes "a%25%C3%A9".
std::string ZUString::toEscapedFileSystem() const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : toFileSystem()) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

ZUString ZUString::fromEscapedFileSystem(const char* text) {
    std::string bytes;
    for (const char* p = text ? text : ""; *p; p++) {
        // The second digit is looked at only when the first is valid. With "%" at the very end,
        // p[1] is the terminator, which is no hex digit, so nothing beyond it is read.
        const int high = *p == '%' ? hexDigit(p[1]) : -1;
        const int low = high >= 0 ? hexDigit(p[2]) : -1;
        if (low < 0) {
            bytes.push_back(*p);
            continue;
        }
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0') break;
        bytes.push_back(byte);
        // Skips the two digits; the loop's own step moves past the percent sign.
        p += 2;
    }
    return fromFileSystem(bytes.c_str());
}

// All or nothing: text that does not fit with its terminator gives an empty string and false,
// never a cut one. Five bytes of UTF-8 need a size of at least 6.
bool ZUString::toUTF8(char* out, int size) const {
    if (!out || size <= 0) return false;
    std::string utf8;
    if (!unitsToUtf8(text_, utf8) || utf8.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return true;
}

std::string ZUString::toStdString() const {
    std::string utf8;
    unitsToUtf8(text_, utf8);
    return utf8;
}

wxString ZUString::toWx() const {
    return wxString::FromUTF8(toStdString());
}

int ZUString::toInt() const {
    std::string number = leadingNumberText(text_);
    const char* begin = number.c_str();
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over here.
    if (*begin == '+') begin++;
    long long value = 0;
    // The result code is not needed: with no digits, or a number too large even for long long,
    // from_chars leaves value at 0. Numbers that fit long long but not int are clamped below, so
    // "3000000000" gives 2147483647.
    std::from_chars(begin, number.c_str() + number.size(), value);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

double ZUString::toDouble() const {
    std::string number = leadingNumberText(text_);
    const char* begin = number.c_str();
    if (*begin == '+') begin++;
    double value = 0;
    // from_chars ignores the C locale, so the decimal separator is a point everywhere; strtod
    // would follow the locale.
    std::from_chars(begin, number.c_str() + number.size(), value);
    return value;
}

// ---- editing --------------------------------------------------------------------------------

ZUString ZUString::operator+(const ZUString& other) const {
    ZUString result(*this);
    if (hasContent_)
        result.append(other);
    else
        result.hasContent_ = false;  // joining onto a bad text gives a bad text, never a new path
    // Leaves by move and not by copy, which is what preserves the flag cleared above.
    return result;
}

ZUString& ZUString::operator+=(const ZUString& other) {
    return append(other);
}

// Does nothing if either side lacks content, so a bad argument leaves the text as it was.
ZUString& ZUString::append(const ZUString& other) {
    if (hasContent_ && other.hasContent_) text_ += other.text_;
    return *this;
}

void ZUString::makeLowercase() {
    text_ = lowercased(text_);
}

void ZUString::trim() {
    size_t start = 0;
    size_t end = text_.size();
    while (start < end && isBlank(text_[start]))
        start++;
    while (end > start && isBlank(text_[end - 1]))
        end--;
    text_ = text_.substr(start, end - start);
}

// Out-of-range values, negative ones included, change nothing. The cut counts code units and can
// fall between the halves of a surrogate pair.
void ZUString::truncate(int n) {
    if (n >= 0 && n < len()) text_.resize(static_cast<size_t>(n));
}

// A negative count means everything from pos on. Clamping pos also makes right() work on short
// texts: right(10) of four units asks for position -6, which becomes 0, and the count shrinks to
// 4.
ZUString ZUString::substr(int pos, int count) const {
    int total = len();
    pos = std::clamp(pos, 0, total);
    if (count < 0 || count > total - pos) count = total - pos;
    if (count < 1) return ZUString();
    return ZUString(text_.substr(static_cast<size_t>(pos), static_cast<size_t>(count)));
}

// ---- comparison and search ----------------------------------------------------------------

int ZUString::cmp(const ZUString& other) const {
    // Can return 0 for texts that operator== tells apart, because the collator gives some
    // characters, such as most control characters, no weight.
    return collate(*collators().caseSensitive, text_, other.text_);
}

int ZUString::icmp(const ZUString& other) const {
    return collate(*collators().caseInsensitive, text_, other.text_);
}

std::string ZUString::collationKey(bool ignoreCase) const {
    icu::Collator& collator = ignoreCase ? *collators().caseInsensitive : *collators().caseSensitive;
    const int32_t units = static_cast<int32_t>(text_.size());
    // A first guess that usually avoids a second pass: ten units get 36 bytes. getSortKey returns
    // the size it needs, terminator included, even when the buffer is too small.
    std::string key(static_cast<size_t>(units) * 2 + 16, '\0');
    int32_t needed = collator.getSortKey(text_.data(), units, reinterpret_cast<uint8_t*>(key.data()),
                                         static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(needed));
        needed = collator.getSortKey(text_.data(), units, reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    // The key ends with a zero byte that memcmp order does not need.
    key.resize(needed > 0 ? static_cast<size_t>(needed) - 1 : 0);
    return key;
}

// Compares literal code units, without collation. An empty s is found in every text.
bool ZUString::contains(const ZUString& s) const {
    return text_.find(s.text_) != std::u16string::npos;
}

bool ZUString::containsNoCase(const ZUString& s) const {
    // Both sides are folded, so "STRASSE" contains "straße".
    return caseFolded(text_).find(caseFolded(s.text_)) != std::u16string::npos;
}

int ZUString::find(const ZUString& s, int* foundLength) const {
    size_t at = text_.find(s.text_);
    if (foundLength) *foundLength = at == std::u16string::npos ? 0 : s.len();
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// Cuts off as many units as s has and compares them by collation, not literally. An empty s
// matches every text.
bool ZUString::endsWith(const ZUString& s) const {
    if (s.len() > len()) return false;
    ZUString tail(text_.substr(text_.size() - s.text_.size()));
    return tail.cmp(s) == 0;
}

bool ZUString::endsWithNoCase(const ZUString& s) const {
    if (s.len() > len()) return false;
    // Lowercases both sides and then uses the case-sensitive collator, so accents still count.
    ZUString tail(lowercased(text_.substr(text_.size() - s.text_.size())));
    return tail.cmp(ZUString(lowercased(s.text_))) == 0;
}

bool ZUString::hasSeparatorAtEnd() const {
    return !text_.empty() && text_.back() == u'/';
}

bool ZUString::hasSpaceAtEnd() const {
    return !text_.empty() && isBlank(text_.back());
}

// ---- formatting -----------------------------------------------------------------------------

namespace {

// One parsed % directive. A width or precision of -1 means that none was given, which differs from
// an explicit 0.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

// Rebuilds a printf pattern from the parsed parts and lets snprintf do the work. The argument is
// converted to the type the conversion expects, whatever its own kind, so "%d" with a double or
// "%f" with an int is well defined for values in range.
std::string formatNumber(const Directive& d, const ZUString::FormatArg* arg) {
    using Kind = ZUString::FormatArg::Kind;
    std::string pattern = "%" + d.flags;
    if (d.width >= 0) pattern += std::to_string(d.width);
    if (d.precision >= 0) {
        pattern += '.';
        pattern += std::to_string(d.precision);
    }
    char buffer[512];
    auto asSigned = [&]() -> long long {
        switch (arg->kind) {
            case Kind::Signed:
                return arg->i;
            case Kind::Unsigned:
                return static_cast<long long>(arg->u);
            case Kind::Real:
                return static_cast<long long>(arg->d);
            default:
                return 0;
        }
    };
    auto asUnsigned = [&]() -> unsigned long long {
        switch (arg->kind) {
            case Kind::Signed:
                return static_cast<unsigned long long>(arg->i);
            case Kind::Unsigned:
                return arg->u;
            case Kind::Real:
                return static_cast<unsigned long long>(arg->d);
            case Kind::Pointer:
                return reinterpret_cast<std::uintptr_t>(arg->p);
            default:
                return 0;
        }
    };
    switch (d.conversion) {
        case 'd':
        case 'i':
            // Integers arrive widened to long long, so the pattern must say ll whatever length the
            // caller wrote: "%5d" becomes "%5lld".
            pattern += "lld";
            std::snprintf(buffer, sizeof buffer, pattern.c_str(), asSigned());
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            pattern += "ll";
            pattern += d.conversion;
            std::snprintf(buffer, sizeof buffer, pattern.c_str(), asUnsigned());
            break;
        case 'c': {
            long long c = asSigned();
            std::u16string unit;
            // Zero and negative values become U+FFFD. A zero byte would end the whole result
            // early, since formatArgs reads its output as a C string.
            appendCodePoint(unit, static_cast<char32_t>(c > 0 ? c : 0xFFFD));
            std::string utf8;
            unitsToUtf8(unit, utf8);
            return utf8;
        }
        case 'p':
            pattern += 'p';
            std::snprintf(buffer, sizeof buffer, pattern.c_str(),
                          arg->kind == Kind::Pointer ? arg->p : reinterpret_cast<const void*>(asUnsigned()));
            break;
        default: {  // f F e E g G a A
            double value = arg->kind == Kind::Real       ? arg->d
                           : arg->kind == Kind::Signed   ? static_cast<double>(arg->i)
                           : arg->kind == Kind::Unsigned ? static_cast<double>(arg->u)
                                                         : 0.0;
            pattern += d.conversion;
            std::snprintf(buffer, sizeof buffer, pattern.c_str(), value);
            break;
        }
    }
    return buffer;
}

// Precision and width count UTF-16 units, not bytes, so the work is done before the conversion to
// UTF-8. "%-6.3s" with "abcdef" gives "abc" and three spaces. An argument that is not a text
// prints as an empty one.
std::string formatString(const Directive& d, const ZUString::FormatArg* arg) {
    std::u16string units;
    if (arg->kind == ZUString::FormatArg::Kind::String && arg->s) units = arg->s->units();
    if (d.precision >= 0 && static_cast<size_t>(d.precision) < units.size())
        units.resize(static_cast<size_t>(d.precision));
    if (d.width > 0 && units.size() < static_cast<size_t>(d.width)) {
        std::u16string pad(static_cast<size_t>(d.width) - units.size(), u' ');
        units = d.flags.find('-') != std::string::npos ? units + pad : pad + units;
    }
    std::string utf8;
    unitsToUtf8(units, utf8);
    return utf8;
}

}  // namespace

// Walks the format as UTF-8 bytes; directives are pure ASCII and bytes of longer characters are
// never '%', so other text passes through untouched. Arguments are taken strictly in order, and a
// '*' uses one up before the value itself: "%*d" with 5 and 42 gives "   42".
void ZUString::formatArgs(const ZUString& format, const FormatArg* args, std::size_t count) {
    std::string fmt = format.toStdString();
    std::string out;
    std::size_t next = 0;
    auto intArg = [&]() -> int {
        if (next >= count) return -1;
        const FormatArg& a = args[next++];
        return a.kind == FormatArg::Kind::Signed     ? static_cast<int>(a.i)
               : a.kind == FormatArg::Kind::Unsigned ? static_cast<int>(a.u)
                                                     : -1;
    };
    for (std::size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] != '%') {
            out.push_back(fmt[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (j < fmt.size() && fmt[j] == '%') {
            out.push_back('%');
            i = j;
            continue;
        }
        Directive d;
        while (j < fmt.size() && std::strchr("-+ #0'", fmt[j]))
            d.flags.push_back(fmt[j++]);
        if (j < fmt.size() && fmt[j] == '*') {
            d.width = intArg();
            if (d.width < 0) {
                // As in C, a negative width from '*' means left-justify: -8 becomes the flag '-'
                // and width 8. INT_MIN has no positive counterpart, so it becomes 0.
                d.flags.push_back('-');
                d.width = d.width == INT_MIN ? 0 : -d.width;
            }
            j++;
        } else {
            while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])))
                d.width = std::max(d.width, 0) * 10 + (fmt[j++] - '0');
        }
        if (j < fmt.size() && fmt[j] == '.') {
            j++;
            // A point without digits means precision 0, as in C. A negative precision from '*'
            // stays negative, and the formatters treat it as not given.
            d.precision = 0;
            if (j < fmt.size() && fmt[j] == '*') {
                d.precision = intArg();
                j++;
            } else {
                while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])))
                    d.precision = d.precision * 10 + (fmt[j++] - '0');
            }
        }
        // Bounds what a format or a '*' argument can ask for, so that formatString never pads
        // beyond 4096 units.
        d.width = std::min(d.width, 4096);
        d.precision = std::min(d.precision, 400);
        // Length modifiers are skipped because makeArg has already recorded each argument's kind
        // and widened it.
        while (j < fmt.size() && std::strchr("hlLqjzt", fmt[j]))
            j++;
        if (j >= fmt.size()) {
            // A directive cut off by the end of the format is copied as written, so "50%" prints
            // as "50%".
            out.append(fmt, i, std::string::npos);
            break;
        }
        d.conversion = fmt[j];
        i = j;
        if (!std::strchr("diuoxXcpfFeEgGaAsS", d.conversion)) {
            // An unknown conversion prints as the percent sign and its letter, without flags or
            // width, and takes no value argument.
            out.append("%").push_back(d.conversion);
            continue;
        }
        if (next >= count) continue;  // a missing argument prints nothing
        const FormatArg* arg = &args[next++];
        if (d.conversion == 's' || d.conversion == 'S') {
            // A text given to a numeric conversion is used up but prints nothing, so the arguments
            // after it still line up.
            out += formatString(d, arg);
        } else if (arg->kind != FormatArg::Kind::String) {
            out += formatNumber(d, arg);
        }
    }
    // The object is changed only now, after all arguments have been read, so a text may be the
    // format or an argument of its own printf.
    ZUString result(out.c_str());
    text_ = std::move(result.text_);
    hasContent_ = true;
}

// ---- paths ----------------------------------------------------------------------------------

ZUString ZUString::getExt() const {
    size_t dot = text_.rfind(u'.');
    if (dot == std::u16string::npos) return ZUString();
    return ZUString(text_.substr(dot + 1));
}

// A dot counts only within the last path component: "/a.b/c" gives "c". A leading dot counts as
// well, so ".profile" has an empty name and the extension "profile".
ZUString ZUString::getName() const {
    if (text_ == u"/") return ZUString("/");
    size_t slash = text_.rfind(u'/');
    size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = text_.rfind(u'.');
    size_t end = (dot == std::u16string::npos || dot < start) ? text_.size() : dot;
    return ZUString(text_.substr(start, end - start));
}

// Returns the part before the last slash, without that slash, except that files directly under the
// root give "/". A text with no slash gives empty text.
ZUString ZUString::getPath() const {
    if (text_ == u"/") return ZUString("/");
    size_t slash = text_.rfind(u'/');
    if (slash == std::u16string::npos) return ZUString();
    if (slash == 0) return ZUString("/");
    return ZUString(text_.substr(0, slash));
}

ZUString ZUString::getPathAndName() const {
    if (text_ == u"/") return ZUString("/");
    ZUString path = getPath();
    ZUString name = getName();
    if (path.isEmpty()) return name;
    if (name.isEmpty()) return path;
    // Only the root path already ends in a slash here: "/a.mp3" gives "/a" and not "//a".
    if (!path.hasSeparatorAtEnd()) path.text_ += u'/';
    return path + name;
}

ZUString ZUString::getNameAndExt() const {
    ZUString name = getName();
    ZUString ext = getExt();
    if (ext.isEmpty()) return name;
    return name + ZUString(".") + ext;
}

// An empty text becomes "/", which is the root, so callers that mean "no path" must check for
// emptiness first.
void ZUString::appendSeparatorIfNeeded() {
    if (!hasSeparatorAtEnd()) text_ += u'/';
}

void ZUString::removeFirstSeparatorIfNeeded() {
    if (!text_.empty() && text_.front() == u'/') text_.erase(0, 1);
}

// Removes one slash at most, and turns "/" into empty text.
void ZUString::removeLastSeparatorIfNeeded() {
    if (hasSeparatorAtEnd()) text_.pop_back();
}

// Changes name and generation under one lock. Threads notice at their next comparison or
// lowercasing; collation keys made earlier still follow the old order and must not be mixed with
// new ones.
void ZUString::setCollationLocale(const char* locale) {
    std::lock_guard<std::mutex> lock(collationMutex);
    collationLocaleName = locale ? locale : "";
    collationGeneration.fetch_add(1, std::memory_order_acq_rel);
}
