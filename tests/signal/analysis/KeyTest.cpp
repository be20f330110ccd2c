/*
 * Checks that key texts, codes and tonics resolve to shared key objects, and that those objects
 * print the expected notation and code. Text goes through Key::getKey or a numeric tonic through
 * Key::checkFactory, and the resulting pointer is read back through two small helpers. Many checks
 * compare pointers, not contents, so they hold only while equal keys yield the same object.
 */
#include "signal/analysis/Key.h"
#include "signal/analysis/KeyCode.h"
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The text starts as "junk", so a getter that leaves its output untouched fails the checks that
// expect an empty string.
std::string notation(const Key* key, bool withMode = false) {
    std::string text = "junk";
    key->getKeyNotationSharp(withMode, text);
    return text;
}

std::string code(const Key* key, bool detailed) {
    std::string text = "junk";
    key->getKeyCode()->toString(detailed, text);
    return text;
}

TEST(KeyTest, ParsesEveryWrittenForm) {
    struct Case {
        const char* text;
        float tonic;
        uint8_t mode;
        const char* sharp;
    };
    // Tonics count semitones above A, so C is 3 and G# is 11. One code number covers seven modes
    // on the same notes: 8B is C ionian, 8d D dorian, 8m G mixolydian. A trailing shift moves the
    // tonic and wraps: "C+2" gives 3 + 2 = 5, "Am-1" gives 11.
    const Case cases[] = {
        {"Am", 0, Key::aeolian, "Am"},          {"a minor", 0, Key::aeolian, "Am"},
        {"8A", 0, Key::aeolian, "Am"},          {"C", 3, Key::ionian, "C"},
        {"c major", 3, Key::ionian, "C"},       {"8B", 3, Key::ionian, "C"},
        {"08b", 3, Key::ionian, "C"},           {"  8b ", 3, Key::ionian, "C"},
        {"Bb", 1, Key::ionian, "A#"},           {"A#", 1, Key::ionian, "A#"},
        {"Ab", 11, Key::ionian, "G#"},          {"D dorian", 5, Key::dorian, "Dm"},
        {"8d", 5, Key::dorian, "Dm"},           {"Amix", 0, Key::mixolydian, "A"},
        {"8m", 10, Key::mixolydian, "G"},       {"8l", 8, Key::lydian, "F"},
        {"8p", 7, Key::phrygian, "Em"},         {"8c", 2, Key::locrian, "Bm"},
        {"E phrygian", 7, Key::phrygian, "Em"}, {"F lydian", 8, Key::lydian, "F"},
        {"12A", 4, Key::aeolian, "C#m"},        {"1B", 2, Key::ionian, "B"},
        {"Bbm", 1, Key::aeolian, "A#m"},        {"Gb", 9, Key::ionian, "F#"},
        {"C+2", 5, Key::ionian, "D"},           {"Am-1", 11, Key::aeolian, "G#m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Key* key = Key::getKey(c.text);
        EXPECT_FLOAT_EQ(key->getTonic(), c.tonic);
        EXPECT_EQ(key->getMode(), c.mode);
        EXPECT_EQ(notation(key), c.sharp);
    }
    // Same key, same shared object.
    EXPECT_EQ(Key::getKey("Am"), Key::getKey("8A"));
    // A tonic of 12 is one octave up and must wrap to 0, giving the same object as A minor.
    EXPECT_EQ(Key::getKey("a minor"), Key::checkFactory(12.0f, Key::aeolian));
    EXPECT_EQ(Key::getKey("C"), Key::getKey("08b"));
    EXPECT_NE(Key::getKey("Am"), Key::getKey("A"));
}

TEST(KeyTest, NotationsModesAndCodes) {
    const Key* dorian = Key::getKey("D dorian");
    EXPECT_EQ(notation(dorian, true), "Dm dorian");
    EXPECT_EQ(code(dorian, true), "08D");
    // Without detail the mode letter folds to A for minor-like modes and B for major-like ones.
    EXPECT_EQ(code(dorian, false), "08A");
    EXPECT_EQ(code(Key::getKey("C"), true), "08B");
    EXPECT_EQ(code(Key::getKey("G mixolydian"), true), "08M");
    EXPECT_EQ(code(Key::getKey("G mixolydian"), false), "08B");

    // Unparsable text must still yield an object that can be dereferenced, with empty notation and
    // code.
    for (const char* invalid : {"13A", "x", "H", "0A"}) {
        EXPECT_EQ(notation(Key::getKey(invalid)), "") << invalid;
        EXPECT_EQ(code(Key::getKey(invalid), false), "") << invalid;
    }
    EXPECT_EQ(Key::getKey(""), Key::NO_KEY);
    EXPECT_EQ(notation(Key::NO_KEY), "");
    EXPECT_EQ(Key::NO_KEY->getKeyCode(), KeyCode::NO_KEYCODE);
    EXPECT_EQ(code(Key::NO_KEY, true), "");

    // Fractional tonics keep their shift in hundredths of a semitone.
    const Key* shifted = Key::checkFactory(2.75f, Key::ionian);
    // 2.75 lies nearest to 3, which is C, leaving -0.25 semitone, printed as -25.
    EXPECT_EQ(notation(shifted), "C -25");
    EXPECT_EQ(code(shifted, true), "08B -25");
    EXPECT_EQ(notation(Key::checkFactory(11.25f, Key::aeolian)), "G#m +25");
    EXPECT_EQ(KeyCode::getKeyCode(8, 'A', 0), KeyCode::getKeyCode(8, 'A', 0));
}

// The 24 keys of the deck's key tables: each name parses to the key whose code is the
// table's circle-of-fifths name, and the preferred notation is the table's sharp name.
TEST(KeyTest, AllTwentyFourKeysMatchTheKeyTables) {
    for (int index = 1; index <= 24; index++) {
        const std::string sharp = pitchKeyNamesStandardSharp[index];
        SCOPED_TRACE(sharp);
        const Key* key = Key::getKey(sharp);
        EXPECT_EQ(key->isMinor(), index > 12);
        EXPECT_EQ(notation(key), sharp);
        EXPECT_EQ(Key::getKey(pitchKeyNamesStandardFlat[index]), key);
        std::string plain = code(key, false);
        // Codes are padded to two digits but the table's names are not: "08A" becomes "8A", while
        // "12A" stays.
        if (plain[0] == '0') plain.erase(0, 1);
        EXPECT_EQ(plain, pitchKeyNamesCircleOfFifthsNonStandard[index]);
        EXPECT_EQ(Key::getKey(pitchKeyNamesCircleOfFifthsNonStandard[index]), key);
        EXPECT_EQ(getPitchKeyIndex(notation(key).c_str()), index);
    }
}

TEST(KeyTest, SharedTablesAreSafeAcrossThreads) {
    std::vector<const Key*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &seen] {
            std::string text;
            for (int i = 0; i < 200; i++) {
                // Every thread requests the same 200 tonics, so first requests for a key can
                // collide. The last, i = 199, is 7 + 0.16.
                const Key* key = Key::checkFactory(static_cast<float>(i % 12) + 0.01f * (i / 12), Key::dorian);
                key->getKeyCode()->toString(true, text);
                // Each thread writes only its own slot of a presized vector, so no lock is needed;
                // the joins come before the reads.
                if (i == 199) seen[static_cast<size_t>(t)] = key;
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (const Key* key : seen)
        EXPECT_EQ(key, seen[0]);
}

}  // namespace
