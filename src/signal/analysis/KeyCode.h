#pragma once
// The key-wheel form of a key: a number from 1 to 12 (the key signature) and a letter (A
// minor, B major, or the mode: I ionian, L lydian, M mixolydian, D dorian, P phrygian,
// C locrian), with a shift in hundredths of a semitone. Shared values like Key: made once on
// first request, kept for the process's life, safe from every analysis thread.

#include <cstdint>
#include <mutex>
#include <string>

class KeyCode {
public:
    static const KeyCode* const NO_KEYCODE;

    // The shared code, made on first request.
    static const KeyCode* getKeyCode(int8_t number, char letter, int8_t shift);

    int8_t getNumber() const { return number_; }
    char getLetter() const { return letter_; }
    int8_t getShift() const { return shift_; }

    // The plain text ("08A", "08B") or the detailed one with the mode letter ("08D");
    // empty for no code.
    void toString(bool detailed, std::string& text) const;
    void toString(std::string& text) const { toString(false, text); }

private:
    KeyCode(int8_t number, char letter, int8_t shift);
    std::string calculateKeyCodeString(bool detailed) const;

    int8_t number_;
    char letter_;
    int8_t shift_;
    mutable std::once_flag plainOnce_, detailedOnce_;
    mutable std::string plain_, detailed_;
};
