/*
 * Keeps the pairs as two parallel arrays of heap copies, owned until Clear, and converts a value
 * anew on each read. The typed getters share find, which compares names exactly. The caller's
 * default stands in only for an absent name; a value that is present goes to the parser whatever
 * it holds.
 */
#include "base/common/CZUParameterList.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CZUParameterList::~CZUParameterList() {
    Clear();
}

void CZUParameterList::Clear() {
    for (int i = 0; i < count_; ++i) {
        std::free(names_[i]);
        std::free(values_[i]);
        names_[i] = values_[i] = nullptr;
    }
    count_ = 0;
}

void CZUParameterList::Add(const char* name, const char* value) {
    if (!name || !value || count_ >= kMaxPairs) return;
    // Copies are stored, so the caller's buffers may go away afterwards; SetInt depends on this
    // when it passes its local text.
    names_[count_] = strdup(name);
    values_[count_] = strdup(value);
    ++count_;
}

void CZUParameterList::SetInt(const char* name, int value) {
    if (!name) return;
    // The longest int, -2147483648, needs 11 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    for (int i = 0; i < count_; ++i) {
        if (std::strcmp(names_[i], name) == 0) {
            modifyCString(&values_[i], text);
            return;
        }
    }
    Add(name, text);
}

char* CZUParameterList::find(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < count_; ++i)
        if (std::strcmp(names_[i], name) == 0) return values_[i];
    return nullptr;
}

void CZUParameterList::GetStr(const char* name, char* out, const char* def) {
    if (!out) return;
    const char* value = find(name);
    if (!value) value = def ? def : "";
    std::strcpy(out, value);
}

ZUString CZUParameterList::GetStr(const char* name, ZUString def) {
    const char* value = find(name);
    return value ? ZUString(value) : def;
}

int CZUParameterList::GetInt(const char* name, int def) {
    const char* value = find(name);
    if (!value) return def;
    double rounded = std::nearbyint(parseRealC(value));  // the default rounding mode: halves to even
    // NaN fails both comparisons below and would reach the cast, so it is handled first.
    if (std::isnan(rounded)) return 0;
    // Limited before the cast, because converting a double outside the int range is undefined; 2.5
    // has become 2 by now, and 3.5 has become 4.
    return rounded >= INT_MAX ? INT_MAX : rounded <= INT_MIN ? INT_MIN : static_cast<int>(rounded);
}

float CZUParameterList::GetFloat(const char* name, float def) {
    const char* value = find(name);
    return value ? static_cast<float>(parseRealC(value)) : def;
}

bool CZUParameterList::GetBool(const char* name, bool def) {
    char* value = find(name);
    if (!value) return def;
    // This changes the stored text itself, so a later GetStr of a value added as "yes" returns
    // "YES".
    str_uppercase(value);
    return std::strcmp(value, "YES") == 0 || std::strcmp(value, "TRUE") == 0;
}

ZUColorFloat CZUParameterList::GetColorFloat(const char* name, ZUColorFloat* def) {
    const char* value = find(name);
    if (value) return decodeColorStr2(value);
    return def ? *def : ZUColorFloat{0, 0, 0, 1};
}

textAlign CZUParameterList::GetTextAlign(const char* name, textAlign def) {
    const char* value = find(name);
    return value ? decodeTextAlignStr(value) : def;
}

textStyle CZUParameterList::GetTextStyle(const char* name, textStyle def) {
    const char* value = find(name);
    return value ? decodeTextStyleStr(value) : def;
}
