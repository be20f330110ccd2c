/*
 * Turns key text into shared Key objects and back into note names or key-wheel codes. getKey takes
 * off the shift, tries the key-wheel form, falls back to a note name, lets a spelled-out mode
 * override the result, and passes tonic and mode to checkFactory, which finds or makes the one
 * object for that pair. On the way out, the pitch class and shift computed at construction feed
 * both the sharp notation and the key code.
 */
#include "signal/analysis/Key.h"

#include "signal/analysis/KeyCode.h"
#include "signal/analysis/SharedValueTable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

const char* const kSharpNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
// Key-wheel numbers by pitch class (from A).
const int kMinorNumber[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
// A major key shares the number of its relative minor, three semitones lower: C major (index 3)
// and A minor (index 0) are both 8.
const int kMajorNumber[12] = {11, 6, 1, 8, 3, 10, 5, 12, 7, 2, 9, 4};
// The minor tonic of key-wheel numbers 1 to 12.
const int kMinorTonicOfNumber[12] = {11, 6, 1, 8, 3, 10, 5, 0, 7, 2, 9, 4};

float normaliseTonic(float tonic) {
    if (tonic == Key::kNoTonic) return tonic;
    while (tonic < -0.5f)
        tonic += 12.0f;
    while (tonic >= 11.5f)
        tonic -= 12.0f;
    return tonic;
}

SharedValueTable<std::string, Key>& keyFlyWeights() {
    static SharedValueTable<std::string, Key> table;
    return table;
}

std::string lowerTrimmed(const std::string& text) {
    std::string s;
    for (char c : text)
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Splits off a "+N" or "-N" suffix; returns the shift in whole semitones (0 when none).
int takeShift(std::string& text) {
    size_t sign = text.find('+');
    if (sign == std::string::npos) sign = text.find('-');
    if (sign == std::string::npos) return 0;
    size_t i = sign + 1;
    // Skips whatever stands between sign and number, so "8A + 2" gives 2.
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])))
        i++;
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Capping at every digit keeps a long number from overflowing int.
        value = std::min(value * 10 + (text[i] - '0'), 1000000);
        i++;
    }
    const bool negative = text[sign] == '-';
    text.resize(sign + 1);
    return negative ? -value : value;
}

// "8A", "08b", "12d": the key-wheel form. False when the text is not one.
bool parseKeyCode(const std::string& s, float& tonic, uint8_t& mode) {
    size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
        digits++;
    // A bare number is not a key code, and at most three digits keep stoi within range.
    if (digits == 0 || digits >= s.size() || digits > 3) return false;
    const int number = std::stoi(s.substr(0, digits));
    if (number < 1 || number > 12) return false;
    // Starts from the minor tonic of the number; each letter then moves to the tonic of the mode
    // with the same notes. For 8 that is A (0): "8d" gives 5, D dorian, and "8l" gives -4, which
    // getKey normalises to 8, F lydian.
    int t = kMinorTonicOfNumber[number - 1];
    switch (s[digits]) {
        case 'a':
            mode = Key::aeolian;
            break;
        case 'b':
        case 'i':
            mode = Key::ionian;
            t += 3;
            break;
        case 'c':
            mode = Key::locrian;
            t += 2;
            break;
        case 'd':
            mode = Key::dorian;
            t += 5;
            break;
        case 'l':
            mode = Key::lydian;
            t -= 4;
            break;
        case 'm':
            mode = Key::mixolydian;
            t -= 2;
            break;
        case 'p':
            mode = Key::phrygian;
            t -= 5;
            break;
        default:
            mode = Key::unknownMode;
            break;
    }
    tonic = static_cast<float>(t);
    return true;
}

void parseNoteName(const std::string& s, float& tonic, uint8_t& mode) {
    static const int kLetterTonic[7] = {0, 2, 3, 5, 7, 8, 10};  // a … g
    if (s.empty() || s[0] < 'a' || s[0] > 'g') {
        tonic = Key::kNoTonic;
    } else {
        // Each sharp adds a semitone and each flat takes one off: "bb" is 2 - 1 = 1, and "ab" is
        // -1, wrapped to 11.
        int t = kLetterTonic[s[0] - 'a'];
        for (size_t i = 1; i < s.size(); i++) {
            if (s[i] == '#') t++;
            if (s[i] == 'b') t--;
        }
        if (t < 0) t += 12;
        tonic = static_cast<float>(t);
    }
    // An "m" marks a minor key unless it may come from "major" or "mix"; the named modes are
    // settled afterwards in getKey.
    const bool minor =
        StringUtil_substring("m", s) && !StringUtil_substring("major", s) && !StringUtil_substring("mix", s);
    mode = minor ? Key::aeolian : Key::ionian;
}

// Writes hundredths of a semitone, cut toward zero: 0.25 gives " +25" and -0.25 gives " -25".
// to_string supplies the minus sign itself, and a shift under one hundredth adds nothing.
void appendShiftText(float shift, std::string& text) {
    const int n = static_cast<int>(shift * 100.0f);
    if (n > 0) text += " +" + std::to_string(n);
    if (n < 0) text += " " + std::to_string(n);
}

}  // namespace

ShiftedKeyNotation::ShiftedKeyNotation(float tonic) {
    for (int i = 0; i < 12; i++) {
        float d = tonic - static_cast<float>(i);
        // Wraps the distance across the octave end, so a tonic just below A can still be compared
        // with A. The no-key marker matches no class and leaves both fields at 0, which is why
        // callers test isNoKey first.
        if (d >= 11.0f)
            d -= 12.0f;
        else if (d <= -11.0f)
            d += 12.0f;
        if (static_cast<long long>(d) == 0) {
            pitchClass = static_cast<uint8_t>(i);
            shift = d;
        }
    }
}

const Key* const Key::NO_KEY = [] {
    static const Key noKey(kNoTonic, unknownMode);
    return &noKey;
}();

// The notation is made from the argument, not from tonic_, so the tonic must already be
// normalised, as checkFactory does.
Key::Key(float tonic, uint8_t mode) : tonic_(normaliseTonic(tonic)), mode_(mode), notation_(tonic) {}

const Key* Key::checkFactory(float tonic, uint8_t mode) {
    tonic = normaliseTonic(tonic);
    // Only no tonic together with unknown mode yields this pointer. Unreadable text arrives with
    // no tonic but ionian mode and gets an object of its own, so test isNoKey() instead of
    // comparing with NO_KEY.
    if (tonic == kNoTonic && mode == unknownMode) return NO_KEY;
    char name[48];
    // The lookup name keeps the tonic in whole hundredths: 3.251 and 3.259 both become 325 and
    // share one object, which holds the tonic of whichever was asked for first.
    std::snprintf(name, sizeof(name), "%d,%d", static_cast<int>(tonic * 100.0f),
                  static_cast<int>(static_cast<int8_t>(mode)));
    return keyFlyWeights().get(name, [&] { return new Key(tonic, mode); });
}

const Key* Key::getKey(const std::string& text) {
    if (text.empty()) return NO_KEY;
    std::string s = text;
    const int shift = takeShift(s);
    s = lowerTrimmed(s);
    float tonic = kNoTonic;
    uint8_t mode = ionian;
    if (!parseKeyCode(s, tonic, mode)) parseNoteName(s, tonic, mode);
    // The marker must not be shifted, or it would stop equalling kNoTonic and be normalised into a
    // real pitch. With a tonic, "8A+2" gives 0 + 2 = 2, B minor.
    if (tonic != kNoTonic) tonic = normaliseTonic(tonic + static_cast<float>(shift));
    // "mix" is tested before "lyd" because "mixolydian" contains both.
    if (StringUtil_substring("dor", s))
        mode = dorian;
    else if (StringUtil_substring("phr", s))
        mode = phrygian;
    else if (StringUtil_substring("mix", s))
        mode = mixolydian;
    else if (StringUtil_substring("lyd", s))
        mode = lydian;
    else if (StringUtil_substring("loc", s))
        mode = locrian;
    return checkFactory(tonic, mode);
}

bool Key::isMinor() const {
    return mode_ == aeolian || mode_ == dorian || mode_ == phrygian || mode_ == locrian;
}

const char* Key::modeName(uint8_t mode) {
    switch (mode) {
        case ionian:
            return "ionian";
        case aeolian:
            return "aeolian";
        case lydian:
            return "lydian";
        case mixolydian:
            return "mixolydian";
        case dorian:
            return "dorian";
        case phrygian:
            return "phrygian";
        case locrian:
            return "locrian";
        default:
            return "UNKNOWN";
    }
}

void Key::getKeyNotationSharp(bool withMode, std::string& text) const {
    text.clear();
    if (isNoKey()) return;
    text = kSharpNames[notation_.pitchClass % 12];
    if (isMinor()) text += "m";
    if (withMode) appendMode(text);
    appendShift(text);
}

void Key::appendMode(std::string& text) const {
    text += " ";
    text += modeName(mode_);
}

void Key::appendShift(std::string& text) const {
    appendShiftText(notation_.shift, text);
}

const KeyCode* Key::getKeyCode() const {
    if (isNoKey()) return KeyCode::NO_KEYCODE;
    const int pc = notation_.pitchClass % 12;
    // Starts from the number of the plain minor or major key; the switch then moves it so that
    // modes with the same notes share a number. D dorian starts at 7 and becomes 8, like C major.
    // An unknown mode counts as major and keeps the letter B.
    int number = isMinor() ? kMinorNumber[pc] : kMajorNumber[pc];
    char letter = isMinor() ? 'A' : 'B';
    switch (mode_) {
        case ionian:
            letter = 'I';
            break;
        case aeolian:
            break;
        case lydian:
            number += 1;
            letter = 'L';
            break;
        case mixolydian:
            number -= 1;
            letter = 'M';
            break;
        case dorian:
            number += 1;
            letter = 'D';
            break;
        case phrygian:
            number -= 1;
            letter = 'P';
            break;
        case locrian:
            number -= 2;
            letter = 'C';
            break;
        default:
            break;
    }
    // The mode steps can leave the wheel: 12 + 1 comes back to 1, and 1 - 2 = -1 to 11.
    if (number <= 0) number += 12;
    if (number > 12) number -= 12;
    // The shift lies within one semitone either way, so its hundredths fit int8_t.
    const int shift = static_cast<int>(notation_.shift * 100.0f);
    return KeyCode::getKeyCode(static_cast<int8_t>(number), letter, static_cast<int8_t>(shift));
}

// The word sought comes first and the text second; an empty word is found in any text.
bool StringUtil_substring(const std::string& word, const std::string& text) {
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}
