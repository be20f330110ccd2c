/*
 * Makes each combination of number, letter and shift once and hands out shared pointers to it. The
 * two text forms are built on first request and stored in the object, so later calls just copy
 * them.
 */
#include "signal/analysis/KeyCode.h"

#include "signal/analysis/SharedValueTable.h"

#include <cstdio>

namespace {

SharedValueTable<std::string, KeyCode>& keyCodeFlyWeights() {
    static SharedValueTable<std::string, KeyCode> table;
    return table;
}

}  // namespace

const KeyCode* const KeyCode::NO_KEYCODE = [] {
    static const KeyCode none(-128, 0, -128);
    return &none;
}();

KeyCode::KeyCode(int8_t number, char letter, int8_t shift) : number_(number), letter_(letter), shift_(shift) {}

const KeyCode* KeyCode::getKeyCode(int8_t number, char letter, int8_t shift) {
    if (number == -128 && letter == 0 && shift == -128) return NO_KEYCODE;
    char name[32];
    // A zero letter is written as '0', because a NUL character would end the name early and codes
    // differing only in shift would collide.
    std::snprintf(name, sizeof(name), "%d,%c,%d", number, letter ? letter : '0', shift);
    return keyCodeFlyWeights().get(name, [&] { return new KeyCode(number, letter, shift); });
}

void KeyCode::toString(bool detailed, std::string& text) const {
    if (detailed) {
        // call_once lets several threads ask at the same time: one builds the text and the others
        // wait until it is stored.
        std::call_once(detailedOnce_, [this] { detailed_ = calculateKeyCodeString(true); });
        text = detailed_;
    } else {
        std::call_once(plainOnce_, [this] { plain_ = calculateKeyCodeString(false); });
        text = plain_;
    }
}

std::string KeyCode::calculateKeyCodeString(bool detailed) const {
    if (number_ == -128 || letter_ == 0 || shift_ == -128) return {};
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%02d", number_);
    std::string text = digits;
    if (detailed) {
        // Ionian reads "08B" in both forms, while dorian is "08D" here and "08A" in the plain
        // form.
        text += letter_ == 'I' ? 'B' : letter_;
    } else {
        // A major key (ionian, lydian, mixolydian, or a major key of unknown mode) is "B".
        const bool major = letter_ == 'I' || letter_ == 'L' || letter_ == 'M' || letter_ == 'B';
        text += major ? 'B' : 'A';
    }
    if (shift_ > 0) text += " +" + std::to_string(shift_);
    if (shift_ < 0) text += " " + std::to_string(shift_);
    return text;
}
