#pragma once
// Finds one fixed UTF-16 word in many texts, as the word search does for every track.
// Compares eight positions at a time on two anchor units of the word and checks the
// whole word only where both match.

#include <cstddef>
#include <string>

class ZUWordFinder {
public:
    ZUWordFinder() = default;
    // atWordStart: the word counts only where a word of the text begins, that is after a blank or
    // after punctuation that opens, quotes or joins words ("(Remaster", "«Quick»", "Drum-n-Bass").
    explicit ZUWordFinder(std::u16string word, bool atWordStart = false);
    const std::u16string& word() const { return word_; }
    // Whether the word occurs in text[0, length); an empty word occurs everywhere.
    bool foundIn(const char16_t* text, size_t length) const;
    bool foundIn(const std::u16string& text) const { return foundIn(text.data(), text.size()); }
    // Whether a word of a text begins after this unit.
    static bool startsWordAfter(char16_t unit);

private:
    std::u16string word_;
    size_t first_ = 0;  // offset of the first anchor unit; the second is the last unit
    bool atWordStart_ = false;
};
