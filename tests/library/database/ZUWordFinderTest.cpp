#include "library/database/ZUWordFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::u16string randomText(std::mt19937& random, size_t length) {
    static const char16_t alphabet[] = u" abn\u00e9(-\u00ab";
    std::u16string s;
    for (size_t i = 0; i < length; i++)
        s += alphabet[random() % 8];
    return s;
}

// The rule written plainly: every place of the word, after the start or a unit a word begins after.
bool foundAtWordStart(const std::u16string& text, const std::u16string& word) {
    static const std::u16string starters = u" ([{\u00ab\u00bb\u2039\u203a\"'\u2018\u2019\u201a\u201c\u201d\u201e-/";
    for (size_t at = text.find(word); at != std::u16string::npos; at = text.find(word, at + 1))
        if (at == 0 || starters.find(text[at - 1]) != std::u16string::npos) return true;
    return false;
}

// The eight-at-a-time scan must agree with a plain find for every length and offset.
TEST(ZUWordFinder, AgreesWithPlainFind) {
    std::mt19937 random(11);
    for (int round = 0; round < 20000; round++) {
        std::u16string text = randomText(random, random() % 48);
        std::u16string word = randomText(random, 1 + random() % 5);
        if (round % 3 == 0 && !text.empty()) {
            size_t at = random() % text.size();
            word = text.substr(at, 1 + random() % 6);  // a word that occurs, also at the very end
        }
        ZUWordFinder finder(word);
        ASSERT_EQ(finder.foundIn(text), text.find(word) != std::u16string::npos)
            << "round " << round << " text length " << text.size() << " word length " << word.size();
        ASSERT_EQ(ZUWordFinder(word, true).foundIn(text), foundAtWordStart(text, word))
            << "round " << round << " text length " << text.size() << " word length " << word.size();
    }
    EXPECT_TRUE(ZUWordFinder(u"").foundIn(u"anything"));
    EXPECT_FALSE(ZUWordFinder(u" abc").foundIn(u""));
}

}  // namespace
