/*
 * Checks the tables of musical key names and the lookups in both directions, from a name to its
 * index and from an index to a name for display. The tables share one numbering: 1 to 24 are keys,
 * 0 is the blank entry that also answers for an unknown name, and a null pointer at 25 ends the
 * table.
 */
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(PitchKeys, TablesHaveTwentyFiveNamesAndANullEnd) {
    for (const char* const* table : {pitchKeyNamesStandard, pitchKeyNamesStandardSharp, pitchKeyNamesStandardFlat,
                                     pitchKeyNamesCircleOfFifthsNonStandard, pitchKeyNamesSharp, pitchKeyNamesFlat}) {
        for (int i = 0; i < 25; i++)
            ASSERT_NE(table[i], nullptr) << i;
        EXPECT_STREQ(table[0], " ");
        EXPECT_EQ(table[25], nullptr);
    }
}

TEST(PitchKeys, EveryNameOfEveryTableMapsBackToItsIndex) {
    for (const char* const* table : {pitchKeyNamesStandard, pitchKeyNamesStandardSharp, pitchKeyNamesStandardFlat,
                                     pitchKeyNamesCircleOfFifthsNonStandard, pitchKeyNamesSharp, pitchKeyNamesFlat})
        for (int i = 1; i <= 24; i++)
            EXPECT_EQ(getPitchKeyIndex(table[i]), i) << table[i];
}

TEST(PitchKeys, LookupCases) {
    // The cases fix three rules: letter case doesn't matter, both halves of a combined name such
    // as "06/BB" may be present, and null, empty or unknown names give 0.
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"c#m/dbm", 17}, {"8a", 13}, {"H", 0},     {"", 0},  {nullptr, 0},
                 {"F#M", 22},     {"1a", 24}, {"06/BB", 2}, {" ", 0}, {"12m/c#m", 17}};
    for (const Case& c : cases)
        EXPECT_EQ(getPitchKeyIndex(c.name), c.index) << (c.name ? c.name : "null");
}

TEST(PitchKeys, NamesForTheInterface) {
    char out[16];
    // An index outside the table returns false but still writes the blank name, so the buffer
    // holds a valid string.
    EXPECT_FALSE(getPitchKeyNameForUI(30, out, true, true));
    EXPECT_STREQ(out, " ");
    EXPECT_FALSE(getPitchKeyNameForUI(-1, out, false, false));
    EXPECT_STREQ(out, " ");
    // Index 17 has four spellings: flat chooses Dbm over C#m, and standard off puts 12m/ in front.
    struct Case {
        bool flat, standard;
        const char* name;
    } cases[] = {{true, true, "Dbm"}, {false, true, "C#m"}, {true, false, "12m/Dbm"}, {false, false, "12m/C#m"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(getPitchKeyNameForUI(17, out, c.flat, c.standard));
        EXPECT_STREQ(out, c.name);
    }
}

}  // namespace
