#pragma once
// Up to 100 name and value text pairs (the attributes of a skin element), read back typed
// with a default for an absent name. Names need not be unique: the first pair wins.
// Belongs to one thread.

#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"

class CZUParameterList {
public:
    static constexpr int kMaxPairs = 100;

    CZUParameterList() = default;
    ~CZUParameterList();
    CZUParameterList(const CZUParameterList&) = delete;
    CZUParameterList& operator=(const CZUParameterList&) = delete;

    void Clear();
    // Ignored when full or when either argument is null.
    void Add(const char* name, const char* value);
    // Replaces the first pair's value, or adds a pair.
    void SetInt(const char* name, int value);
    int GetCount() const { return count_; }

    // Copies the value (or def) into out, which must be large enough.
    void GetStr(const char* name, char* out, const char* def);
    ZUString GetStr(const char* name, ZUString def);
    // The value read as a real number, rounded to the nearest integer (halves to even).
    int GetInt(const char* name, int def);
    float GetFloat(const char* name, float def);
    // Upper-cases the stored value, then true for YES or TRUE only.
    bool GetBool(const char* name, bool def);
    // def, or opaque black when def is null, for an absent name.
    ZUColorFloat GetColorFloat(const char* name, ZUColorFloat* def);
    textAlign GetTextAlign(const char* name, textAlign def);
    textStyle GetTextStyle(const char* name, textStyle def);

private:
    // The first pair's value, or null.
    char* find(const char* name);

    int count_ = 0;
    char* names_[kMaxPairs] = {};
    char* values_[kMaxPairs] = {};
};
