#include "library/database/ZUWordFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::u16string randomText(std::mt19937& random, size_t length) {
    static const char16_t alphabet[] = u" abn\u00e9";
    std::u16string s;
    for (size_t i = 0; i < length; i++)
        s += alphabet[random() % 5];
    return s;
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
    }
    EXPECT_TRUE(ZUWordFinder(u"").foundIn(u"anything"));
    EXPECT_FALSE(ZUWordFinder(u" abc").foundIn(u""));
}

}  // namespace
