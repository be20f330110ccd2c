/*
 * Runs the small helpers for text, URLs, times, colours, style words and geometry on fixed input
 * and compares the exact results. The tests share no state, so they can run in any order. Many
 * helpers write into a buffer of the caller, which each test declares large enough beforehand.
 * Text outside ASCII is mostly spelled as UTF-8 byte escapes, so a helper that alters or splits a
 * multi-byte character fails the comparison.
 */
#include "base/common/ZUUtils.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ZUUtils, Trimming) {
    char out[32];
    char in[] = " \t a b \n";
    trim_copy(in, out);
    EXPECT_STREQ(out, "a b");
    char same[] = "  x  ";
    trim_inplace(same);
    EXPECT_STREQ(same, "x");
    char blank[] = " \t ";
    trim_inplace(blank);
    EXPECT_STREQ(blank, "");
    // Bytes above 0x7F are negative where char is signed; trimming must not take them for blanks.
    char utf8[] = " caf\xC3\xA9 ";
    trim_inplace(utf8);
    EXPECT_STREQ(utf8, "caf\xC3\xA9");
}

TEST(ZUUtils, CStringsAndConversions) {
    char* owned = nullptr;
    modifyCString(&owned, "one");
    EXPECT_STREQ(owned, "one");
    // A null text sets the pointer to null instead of an empty string, so nothing is left to
    // release.
    modifyCString(&owned, nullptr);
    EXPECT_EQ(owned, nullptr);
    char upper[] = "abc-\xC3\xA9";
    str_uppercase(upper);
    EXPECT_STREQ(upper, "ABC-\xC3\xA9");
    str_uppercase(nullptr);
    EXPECT_EQ(hex2int('a'), 10);
    EXPECT_EQ(hex2int('F'), 15);
    EXPECT_EQ(hex2int('7'), 7);
    // A character that is no hex digit gives 0, the same as '0', so the result alone cannot report
    // bad input.
    EXPECT_EQ(hex2int('g'), 0);

    // The last character lies outside the 16-bit range: four bytes in UTF-8, and one or two
    // wchar_t units depending on the platform. The wide literal below takes the platform's form
    // too, so the comparison holds for both.
    wxString text = wxString::FromUTF8("caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    char utf8[64];
    wxStringToUTF8Char(text, utf8);
    EXPECT_STREQ(utf8, "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    wchar_t wide[64];
    wxStringToUTF16_wchar_t(text, wide);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"caf\u00e9 \U0001F3B5"));
    char plain[64];
    wxStringToChar(wxString("plain"), plain);
    EXPECT_STREQ(plain, "plain");
    EXPECT_EQ(CharTowxString("caf\xC3\xA9"), wxString(L"caf\u00e9"));
    EXPECT_TRUE(CharTowxString(nullptr).empty());
}

TEST(ZUUtils, UrlToLocalFile) {
    // The file scheme and the localhost host are dropped and %XX is decoded, while an http URL
    // stays as it is, including its %20. A cut escape loses only its percent sign: "/a%2" becomes
    // "/a2".
    struct Case {
        const char* url;
        const char* path;
    } cases[] = {
        {"file:///Users/a/My%20Song.mp3", "/Users/a/My Song.mp3"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"http://host/a%20b", "http://host/a%20b"},
        {"/music/caf%C3%A9.mp3", "/music/caf\xC3\xA9.mp3"},
        {"file:///a/caf\xC3\xA9 \xC3\xBC.mp3", "/a/caf\xC3\xA9 \xC3\xBC.mp3"},
        {"file:///a%2", "/a2"},
        {"abcdef", ""},
    };
    for (const Case& c : cases) {
        // The output starts with old text, so the empty result for "abcdef" proves that it was
        // overwritten.
        ZUString url(c.url), path("stale");
        convertURLToLocalFile(url, path);
        EXPECT_EQ(path.toStdString(), c.path) << c.url;
    }
    // Input and output may be the same object.
    ZUString same("file:///a%20b");
    convertURLToLocalFile(same, same);
    EXPECT_EQ(same.toStdString(), "/a b");
}

TEST(ZUUtils, DigitsAndTimes) {
    char out[32];
    convert_2digits(7, out);
    EXPECT_STREQ(out, "07");
    convert_2digits(42, out);
    EXPECT_STREQ(out, "42");
    // 2646000 / 44100 is 60 seconds. The next call has 75 seconds plus 22050 / 44100, which gives
    // the .5.
    convert_sample_time_to_digits(2646000, 44100, out, "--", 0);
    EXPECT_STREQ(out, "01:00.0");
    convert_sample_time_to_digits(44100 * 75 + 22050, 44100, out, "--", 0);
    EXPECT_STREQ(out, "01:15.5");
    // 100 samples lie below the minimum of 200 in the last argument, so the placeholder is
    // written. A sample rate of 0 takes the same way out, and a null placeholder then gives an
    // empty text.
    convert_sample_time_to_digits(100, 44100, out, "--", 200);
    EXPECT_STREQ(out, "--");
    convert_sample_time_to_digits(100, 0, out, nullptr, 0);
    EXPECT_STREQ(out, "");
}

TEST(ZUUtils, Colours) {
    ZUColorFloat c = decodeColorStr2("#FF8000");
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    // 0x80 is 128, and 128 / 255 is about 0.502.
    EXPECT_NEAR(c.g, 0.502f, 0.001f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    EXPECT_NEAR(decodeColorStr2("#ff800080").a, 0.502f, 0.001f);
    // A missing '#', a wrong length, an empty text and null all give opaque black. The cast gives
    // the list one element type, without which it would not compile.
    for (const char* bad : {"FF8000", "#FF80", "", static_cast<const char*>(nullptr)}) {
        ZUColorFloat black = decodeColorStr2(bad);
        EXPECT_EQ(black.r + black.g + black.b, 0.0f);
        EXPECT_EQ(black.a, 1.0f);
    }
    char out[16];
    // 0.5 * 255 is 127.5 and must come out as 80, so the value is rounded, not cut to 7F.
    encodeColorStr2(ZUColorFloat{1, 0.5f, 0, 1}, out, false);
    EXPECT_STREQ(out, "#FF8000");
    encodeColorStr2(ZUColorFloat{0, 0, 1, 0.5f}, out, true);
    EXPECT_STREQ(out, "#0000FF80");
    // Components outside 0 to 1 are clamped: 2 becomes FF and -1 becomes 00.
    encodeColorStr2(ZUColorFloat{2, -1, 0, 1}, out, false);
    EXPECT_STREQ(out, "#FF0000");
    // Step 1 of 4 lies a quarter of the way to the second colour, so green is 0.5 / 4 = 0.125.
    // Alpha is blended as well.
    ZUColorFloat g = getGradientColor(ZUColorFloat{0, 0, 0, 0}, ZUColorFloat{1, 0.5f, 0.25f, 1}, 4, 1);
    EXPECT_FLOAT_EQ(g.r, 0.25f);
    EXPECT_FLOAT_EQ(g.g, 0.125f);
    EXPECT_FLOAT_EQ(g.a, 0.25f);
}

TEST(ZUUtils, AlignmentAndStyleWords) {
    EXPECT_EQ(decodeTextAlignStr("TopRight"), 2);
    EXPECT_EQ(decodeTextAlignStr("center"), 0);
    EXPECT_EQ(decodeTextAlignStr("TOPLEFT"), 8);
    EXPECT_EQ(decodeTextAlignStr("middle"), -1);
    EXPECT_EQ(decodeTextAlignStr(nullptr), -1);
    EXPECT_EQ(decodeTextStyleStr("Bold"), 0);
    EXPECT_EQ(decodeTextStyleStr("italic"), 1);
    EXPECT_EQ(decodeTextStyleStr("bolditalic"), 2);
    EXPECT_EQ(decodeTextStyleStr("Underline"), 3);
    EXPECT_EQ(decodeTextStyleStr("underlined"), 3);
    EXPECT_EQ(decodeTextStyleStr("plain"), -1);
    EXPECT_EQ(decodeTextStyleStr(nullptr), -1);
}

TEST(ZUUtils, Geometry) {
    // A 20 x 10 box in a 100 x 50 box leaves 80 and 40 free: centring takes half of each, right
    // and bottom take all. An unknown alignment lands at the top left.
    struct Case {
        textAlign align;
        float x, y;
    } cases[] = {{textAlignCenter, 40, 20},    {textAlignTop, 40, 0},          {textAlignTopRight, 80, 0},
                 {textAlignRight, 80, 20},     {textAlignBottomRight, 80, 40}, {textAlignBottom, 40, 40},
                 {textAlignBottomLeft, 0, 40}, {textAlignLeft, 0, 20},         {textAlignTopLeft, 0, 0},
                 {textAlignUnknown, 0, 0}};
    for (const Case& c : cases) {
        float x = -1, y = -1;
        alignBoxInBox(c.align, 100, 50, 20, 10, x, y, 0, 0);
        EXPECT_EQ(x, c.x) << c.align;
        EXPECT_EQ(y, c.y) << c.align;
    }
    float x, y;
    // The last two arguments shift the result: 80 + 2 and 40 + 3.
    alignBoxInBox(textAlignBottomRight, 100, 50, 20, 10, x, y, 2, 3);
    EXPECT_EQ(x, 82);
    EXPECT_EQ(y, 43);

    EXPECT_TRUE(apartineFloat(1, 1, 1, 0, 2, 1));
    EXPECT_FALSE(apartineFloat(2.1f, 1, 1, 0, 2, 1));
    // A line towards larger y gives 270, so y counts as pointing down. The positive x direction
    // gives 360, not 0.
    EXPECT_NEAR(getAngleOfLineWithHorizontalLine(0, 0, 0, 1, true), 270.0, 1e-9);
    EXPECT_NEAR(getAngleOfLineWithHorizontalLine(0, 0, 1, 0, true), 360.0, 1e-9);
    double raw = 0;
    // With false the angle comes in radians, and the optional pointer receives the value before it
    // is turned round: -pi/2 against pi/2.
    EXPECT_NEAR(getAngleOfLineWithHorizontalLine(0, 0, 0, -1, false, &raw), M_PI / 2, 1e-9);
    EXPECT_NEAR(raw, -M_PI / 2, 1e-9);
    // Three multiplications by 2 lead from 1 to 8.
    EXPECT_NEAR(calculate_mul_coefficient(1, 8, 3), 2.0, 1e-12);
    EXPECT_FALSE(isOperatingSystem32bits());
    EXPECT_EQ(ZUMemoryLock(nullptr, 0), 0);
}

}  // namespace
