#pragma once
// The musical key vocabulary of the analysis: a Key is a tonic (semitones above A, -1000000
// for no key) and a mode. Keys are shared values: each distinct key exists once in the
// process, is made on first request and lives until the process ends, so callers compare
// and keep plain pointers. Safe to use from every analysis thread at once.

#include <cstdint>
#include <string>

class KeyCode;

// The nearest pitch class of a tonic and the distance from it, in semitones.
struct ShiftedKeyNotation {
    explicit ShiftedKeyNotation(float tonic);
    uint8_t pitchClass = 0;
    float shift = 0;
};

class Key {
public:
    static constexpr float kNoTonic = -1000000.0f;
    enum Mode : uint8_t {
        ionian = 0,
        aeolian = 1,
        lydian = 2,
        mixolydian = 3,
        dorian = 4,
        phrygian = 5,
        locrian = 6,
        unknownMode = 255,
    };

    static const Key* const NO_KEY;

    // The shared key for the pair, made on first request.
    static const Key* checkFactory(float tonic, uint8_t mode);
    // Parses note names ("A#m", "c major", "D dorian", "Bb"), key codes ("8A", "08b") and a
    // shift suffix ("+1"); NO_KEY for an empty text.
    static const Key* getKey(const std::string& text);

    float getTonic() const { return tonic_; }
    uint8_t getMode() const { return mode_; }
    bool isMinor() const;
    bool isNoKey() const { return tonic_ == kNoTonic; }
    const ShiftedKeyNotation& getNotation() const { return notation_; }

    // "A" … "G#" for major modes, "Am" … "G#m" for minor ones, with the mode's name and the
    // shift in hundredths of a semitone when asked; empty for no key.
    void getKeyNotationSharp(bool withMode, std::string& text) const;
    // The form the key detector reports: the sharp notation without the mode.
    void getPreferredKeyNotation(std::string& text) const { getKeyNotationSharp(false, text); }
    void appendMode(std::string& text) const;
    void appendShift(std::string& text) const;
    // The key-wheel code of the key; KeyCode::NO_KEYCODE for no key.
    const KeyCode* getKeyCode() const;

    static const char* modeName(uint8_t mode);

private:
    Key(float tonic, uint8_t mode);

    float tonic_;
    uint8_t mode_;
    ShiftedKeyNotation notation_;
};

// Whether text contains word, both compared in lower case.
bool StringUtil_substring(const std::string& word, const std::string& text);
