#pragma once
// Small shared helpers: C-string trimming and conversions, file URLs, the colour, alignment
// and style words of skins and settings, time and digit texts for displays, a few geometry
// helpers, and hooks the application calls that have nothing to do here.

#include "base/common/ZUString.h"

#include <cstddef>
#include <cstdint>

class wxString;

struct ZUColorFloat {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

enum textAlign : int {
    textAlignUnknown = -1,
    textAlignCenter = 0,
    textAlignTop = 1,
    textAlignTopRight = 2,
    textAlignRight = 3,
    textAlignBottomRight = 4,
    textAlignBottom = 5,
    textAlignBottomLeft = 6,
    textAlignLeft = 7,
    textAlignTopLeft = 8,
};

enum textStyle : int {
    textStylePlain = -1,
    textStyleBold = 0,
    textStyleItalic = 1,
    textStyleItalicBold = 2,
    textStyleUnderlined = 3,
};

// ---- text
void trim_copy(char* in, char* out);
void trim_inplace(char* text);
// Frees *owned and stores a copy of text (null for null text).
void modifyCString(char** owned, const char* text);
void str_uppercase(char* text);
int hex2int(char digit);
// out must be large enough; "" when the conversion yields nothing.
void wxStringToChar(const wxString& text, char* out);
void wxStringToUTF8Char(const wxString& text, char* out);
void wxStringToUTF16_wchar_t(const wxString& text, wchar_t* out);
wxString CharTowxString(const char* utf8);
// file:// URLs become percent-decoded paths; http URLs are kept; others are decoded as given.
void convertURLToLocalFile(ZUString& url, ZUString& path);

// ---- numbers and colours
// C atof rules with "." as the decimal point whatever the user's locale.
double parseRealC(const char* text);
void convert_2digits(int value, char* out);
// "mm:ss.t", or fallback ("" when null) when rate <= 0 or samples < minSamples.
void convert_sample_time_to_digits(int samples, int rate, char* out, const char* fallback, int minSamples);
// "#RRGGBB" or "#RRGGBBAA"; anything else gives opaque black.
void getHtmlHexColor(const char* text, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a);
ZUColorFloat decodeColorStr2(const char* text);
void encodeColorStr2(ZUColorFloat color, char* out, bool withAlpha);
ZUColorFloat getGradientColor(ZUColorFloat from, ZUColorFloat to, int steps, int step);
textAlign decodeTextAlignStr(const char* word);
textStyle decodeTextStyleStr(const char* word);

// ---- geometry (y grows downward)
void alignBoxInBox(textAlign align, float outerW, float outerH, float innerW, float innerH, float& x, float& y,
                   float offsetX, float offsetY);
bool apartineFloat(float x, float y, float left, float top, float right, float bottom);
// Counter-clockwise angle on screen, in (0, 2π] (or degrees); a line along +x gives 2π.
// rawAngle, when given, receives atan2's own result.
double getAngleOfLineWithHorizontalLine(double x1, double y1, double x2, double y2, bool degrees,
                                        double* rawAngle = nullptr);
// The factor that, applied n times, leads from `from` to `to`.
double calculate_mul_coefficient(double from, double to, int n);

bool isOperatingSystem32bits();

// ---- hooks with nothing to do on this system
void screenSaverInit();
void screenSaverDeinit();
void screenSaverHeartBeat();
int ZUMemoryInit(size_t size);
int ZUMemoryLock(const void* address, size_t size);
int ZUMemoryUnlock(const void* address, size_t size);
