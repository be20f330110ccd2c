/*
 * Converts between C strings, wxString and ZUString, and between skin or settings words and the
 * values they stand for. Functions that write text into a char or wchar_t buffer get no size, so
 * the caller must provide enough room. hex2int serves both the percent-decoding of URLs and the
 * colour parser, so a bad hex digit counts as 0 in both. Colours go from text to bytes to floats
 * and back through clampToByte. The hooks at the end have no effect.
 */
#include "base/common/ZUUtils.h"

#include <locale.h>
#include <strings.h>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <wx/string.h>

namespace {

// Takes an unsigned char because std::isspace is undefined for the negative values a plain char
// can hold.
bool isBlank(unsigned char c) {
    // Bytes of 128 and above follow the current locale; in UTF-8 they are never blanks.
    return std::isspace(c) != 0;
}

int clampToByte(float component) {
    // Rounding to the nearest step lets a decoded colour encode to the same byte: 128 / 255 comes
    // back as 128. Cutting off the fraction could lose one.
    long value = std::lround(static_cast<double>(component) * 255.0);
    return value < 0 ? 0 : value > 255 ? 255 : static_cast<int>(value);
}

}  // namespace

// ---- text ------------------------------------------------------------------------------------

void trim_copy(char* in, char* out) {
    if (!in || !out) return;
    const char* start = in;
    while (*start && isBlank(static_cast<unsigned char>(*start)))
        ++start;
    // Text of blanks alone leaves start on the terminator, so length is 0 and out becomes "".
    size_t length = std::strlen(start);
    while (length > 0 && isBlank(static_cast<unsigned char>(start[length - 1])))
        --length;
    // memmove, because trim_inplace passes one buffer as both source and target and the ranges may
    // overlap.
    std::memmove(out, start, length);
    out[length] = '\0';
}

void trim_inplace(char* text) {
    trim_copy(text, text);
}

// *owned must be null or come from malloc or strdup. The old string is freed before text is read,
// so text must not point into it.
void modifyCString(char** owned, const char* text) {
    if (!owned) return;
    std::free(*owned);
    *owned = text ? strdup(text) : nullptr;
}

// Works byte by byte under the current C locale, so the length stays the same.
void str_uppercase(char* text) {
    if (!text) return;
    for (; *text; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

int hex2int(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    // Other characters give 0, which a caller cannot tell from the digit 0.
    return 0;
}

void wxStringToChar(const wxString& text, char* out) {
    if (!out) return;
    // The local buffer owns the converted bytes and must live until the copy is done. The
    // conversion follows the current locale, unlike wxStringToUTF8Char.
    wxCharBuffer bytes = text.mb_str();
    std::strcpy(out, bytes.data() ? bytes.data() : "");
}

void wxStringToUTF8Char(const wxString& text, char* out) {
    if (!out) return;
    wxScopedCharBuffer bytes = text.utf8_str();
    std::strcpy(out, bytes.data() ? bytes.data() : "");
}

// On Linux wchar_t has 32 bits, so the copy holds whole code points and no surrogate pairs,
// whatever the name says.
void wxStringToUTF16_wchar_t(const wxString& text, wchar_t* out) {
    if (!out) return;
    const wchar_t* wide = text.wc_str();
    std::wcscpy(out, wide ? wide : L"");
}

wxString CharTowxString(const char* utf8) {
    return utf8 ? wxString::FromUTF8(utf8) : wxString();
}

void convertURLToLocalFile(ZUString& url, ZUString& path) {
    std::string text = url.toStdString();  // before path is cleared: both may be one object
    ZUString original = url;
    path = ZUString();
    if (original.len() < 7) return;
    if (text.size() > 4095) text.resize(4095);
    // Index where decoding begins. Both file prefixes end in a slash that belongs to the path, so
    // 16 of 17 and 7 of 8 characters are skipped.
    size_t start = 0;
    if (text.rfind("file://localhost/", 0) == 0) {
        start = 16;
    } else if (text.rfind("file:///", 0) == 0) {
        start = 7;
    } else if (text.rfind("http://", 0) == 0) {
        // Returned from the untouched copy, so neither the 4095-byte limit nor the decoding
        // applies.
        path = original;
        return;
    }
    std::string decoded;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
        } else if (i + 2 < text.size()) {
            // "%20" gives 2 * 16 + 0 = 32, a blank. Decoding works on bytes, so a UTF-8 character
            // written as several escapes comes together again in decoded.
            decoded += static_cast<char>(hex2int(text[i + 1]) * 16 + hex2int(text[i + 2]));
            i += 2;
        }  // a "%" without two characters after it is dropped
    }
    path = ZUString(decoded.c_str());
}

// ---- numbers and colours ---------------------------------------------------------------------

double parseRealC(const char* text) {
    // Made on the first call and kept. Passing it to strtod_l leaves the program's own locale
    // alone, which other threads may be using.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return text ? strtod_l(text, nullptr, cLocale) : 0.0;
}

void convert_2digits(int value, char* out) {
    if (!out) return;
    // 7 gives "07"; 123 is written in full, so out needs room for more than two digits.
    std::sprintf(out, value < 10 ? "0%d" : "%d", value);
}

void convert_sample_time_to_digits(int samples, int rate, char* out, const char* fallback, int minSamples) {
    if (!out) return;
    // A rate below 100 takes the fallback too, as rate / 100 would be a zero divisor.
    if (rate > 0 && samples >= minSamples && rate / 100 > 0) {
        // Time in hundredths of a second. At rate 44100, 3329550 samples / 441 = 7550, so minutes
        // = 1, seconds = 75 - 60 = 15, tenths = 5: "01:15.5". Tenths are cut, not rounded.
        long long t = static_cast<long long>(samples) / (rate / 100);
        long long minutes = t / 6000;
        long long seconds = t / 100 - minutes * 60;
        long long tenths = (t % 100) / 10;
        std::sprintf(out, "%02lld:%02lld.%lld", minutes, seconds, tenths);
        return;
    }
    std::strcpy(out, fallback ? fallback : "");
}

void getHtmlHexColor(const char* text, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) {
    // Set before the checks, so each early return leaves opaque black.
    r = g = b = 0;
    a = 255;
    if (!text) return;
    size_t length = std::strlen(text);
    if (length < 7 || text[0] != '#') return;
    auto pair = [&](size_t at) { return static_cast<uint8_t>(hex2int(text[at]) * 16 + hex2int(text[at + 1])); };
    r = pair(1);
    g = pair(3);
    b = pair(5);
    // Alpha needs both its digits: with 8 characters it stays 255. Characters after the ninth are
    // ignored.
    if (length >= 9) a = pair(7);
}

ZUColorFloat decodeColorStr2(const char* text) {
    // No start values needed: getHtmlHexColor sets all four even for null text.
    uint8_t r, g, b, a;
    getHtmlHexColor(text, r, g, b, a);
    return ZUColorFloat{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// out needs 10 bytes with alpha and 8 without, terminator included. The clamping keeps each
// component at two digits.
void encodeColorStr2(ZUColorFloat color, char* out, bool withAlpha) {
    if (!out) return;
    if (withAlpha)
        std::sprintf(out, "#%02X%02X%02X%02X", clampToByte(color.r), clampToByte(color.g), clampToByte(color.b),
                     clampToByte(color.a));
    else
        std::sprintf(out, "#%02X%02X%02X", clampToByte(color.r), clampToByte(color.g), clampToByte(color.b));
}

ZUColorFloat getGradientColor(ZUColorFloat from, ZUColorFloat to, int steps, int step) {
    // Step 0 gives from and step == steps gives to; zero steps give from. The ratio is not
    // clamped, so a step outside the range goes beyond the two colours.
    double ratio = steps != 0 ? static_cast<double>(step) / steps : 0.0;
    auto mix = [ratio](float a, float b) { return static_cast<float>(a + (b - a) * ratio); };
    return ZUColorFloat{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

textAlign decodeTextAlignStr(const char* word) {
    // The order must match the values of textAlign, since the index found is cast to it.
    static const char* const words[] = {"center", "top",        "topright", "right",  "bottomright",
                                        "bottom", "bottomleft", "left",     "topleft"};
    if (!word) return textAlignUnknown;
    for (int i = 0; i < 9; ++i)
        if (strcasecmp(word, words[i]) == 0) return static_cast<textAlign>(i);
    return textAlignUnknown;
}

// Ignores case. Null or unknown words mean plain, so a caller cannot tell a misspelt style from
// none.
textStyle decodeTextStyleStr(const char* word) {
    if (!word) return textStylePlain;
    if (strcasecmp(word, "bold") == 0) return textStyleBold;
    if (strcasecmp(word, "italic") == 0) return textStyleItalic;
    if (strcasecmp(word, "italicbold") == 0 || strcasecmp(word, "bolditalic") == 0) return textStyleItalicBold;
    if (strcasecmp(word, "underline") == 0 || strcasecmp(word, "underlined") == 0) return textStyleUnderlined;
    return textStylePlain;
}

// ---- geometry --------------------------------------------------------------------------------

void alignBoxInBox(textAlign align, float outerW, float outerH, float innerW, float innerH, float& x, float& y,
                   float offsetX, float offsetY) {
    // An inner width of 40 in 100 gives middleX 30 and endX 60. A larger inner box gives negative
    // values and sticks out.
    float middleX = (outerW - innerW) / 2, endX = outerW - innerW;
    float middleY = (outerH - innerH) / 2, endY = outerH - innerH;
    x = y = 0;
    switch (align) {
        case textAlignCenter:
            x = middleX, y = middleY;
            break;
        case textAlignTop:
            x = middleX;
            break;
        case textAlignTopRight:
            x = endX;
            break;
        case textAlignRight:
            x = endX, y = middleY;
            break;
        case textAlignBottomRight:
            x = endX, y = endY;
            break;
        case textAlignBottom:
            x = middleX, y = endY;
            break;
        case textAlignBottomLeft:
            y = endY;
            break;
        case textAlignLeft:
            y = middleY;
            break;
        // Top left and unknown alignments keep 0, 0; the offsets are still added.
        default:
            break;
    }
    x += offsetX;
    y += offsetY;
}

// The edges belong to the box, so a point on the border shared by two boxes lies in both.
bool apartineFloat(float x, float y, float left, float top, float right, float bottom) {
    return left <= x && x <= right && top <= y && y <= bottom;
}

double getAngleOfLineWithHorizontalLine(double x1, double y1, double x2, double y2, bool degrees, double* rawAngle) {
    double a = std::atan2(y2 - y1, x2 - x1);
    if (rawAngle) *rawAngle = a;
    // atan2 gives -π to π; this moves it to 0 to 2π, and the subtraction below turns it
    // counter-clockwise for a y that grows downward. A line straight up has a = -π/2, then 3π/2,
    // and gives π/2, or 90 degrees.
    if (a < 0) a += 2 * M_PI;
    double result = 2 * M_PI - a;
    return degrees ? result * 180.0 / M_PI : result;
}

// From 100 to 800 in 3 steps gives the cube root of 8, which is 2. from and n must not be 0, and
// from and to need the same sign.
double calculate_mul_coefficient(double from, double to, int n) {
    return std::pow(to / from, 1.0 / n);
}

bool isOperatingSystem32bits() {
    // Tells the pointer size of this build, not of the running system.
    return sizeof(void*) < 8;
}

// ---- hooks -----------------------------------------------------------------------------------

void screenSaverInit() {}
void screenSaverDeinit() {}
void screenSaverHeartBeat() {}
int ZUMemoryInit(size_t size) {
    return 0;
}
// Pins no memory; the 0 does not depend on the arguments.
int ZUMemoryLock(const void* address, size_t size) {
    return 0;
}
int ZUMemoryUnlock(const void* address, size_t size) {
    return 0;
}
