/*
 * Translates between musical key names and key numbers through six tables that share one index.
 * Index 0 is a blank for no key, 1 to 12 are the major keys in semitones from A, 13 to 24 the
 * minor keys from Am, and a null pointer ends each table. Both functions depend on this common
 * order, so a row must be changed in all six tables together.
 */
#include "signal/dspcore/PitchKeys.h"

#include <strings.h>
#include <cstring>

const char* const pitchKeyNamesStandard[26] = {" ",       "A",       "A#/Bb", "B",       "C",    "C#/Db",   "D",
                                               "D#/Eb",   "E",       "F",     "F#/Gb",   "G",    "G#/Ab",   "Am",
                                               "A#m/Bbm", "Bm",      "Cm",    "C#m/Dbm", "Dm",   "D#m/Ebm", "Em",
                                               "Fm",      "F#m/Gbm", "Gm",    "G#m/Abm", nullptr};
const char* const pitchKeyNamesStandardSharp[26] = {" ",  "A",   "A#", "B",  "C",   "C#",  "D",   "D#",   "E",
                                                    "F",  "F#",  "G",  "G#", "Am",  "A#m", "Bm",  "Cm",   "C#m",
                                                    "Dm", "D#m", "Em", "Fm", "F#m", "Gm",  "G#m", nullptr};
const char* const pitchKeyNamesStandardFlat[26] = {" ",  "A",   "Bb", "B",  "C",   "Db",  "D",   "Eb",   "E",
                                                   "F",  "Gb",  "G",  "Ab", "Am",  "Bbm", "Bm",  "Cm",   "Dbm",
                                                   "Dm", "Ebm", "Em", "Fm", "Gbm", "Gm",  "Abm", nullptr};
// Each semitone up adds 7 to the number, wrapping after 12: A is 11, A# is 18 - 12 = 6, B is 1. B
// marks major and A minor, and a major key shares its number with its relative minor, as C (8B)
// and Am (8A) do.
const char* const pitchKeyNamesCircleOfFifthsNonStandard[26] = {
    " ",  "11B", "6B",  "1B", "8B",  "3B", "10B", "5B", "12B", "7B",  "2B", "9B", "4B",
    "8A", "3A",  "10A", "5A", "12A", "7A", "2A",  "9A", "4A",  "11A", "6A", "1A", nullptr};
// Joins the same numbers, padded to two digits, with the note name; an m after the number marks
// minor.
const char* const pitchKeyNamesSharp[26] = {" ",       "11/A",    "06/A#",  "01/B",    "08/C",   "03/C#",   "10/D",
                                            "05/D#",   "12/E",    "07/F",   "02/F#",   "09/G",   "04/G#",   "08m/Am",
                                            "03m/A#m", "10m/Bm",  "05m/Cm", "12m/C#m", "07m/Dm", "02m/D#m", "09m/Em",
                                            "04m/Fm",  "11m/F#m", "06m/Gm", "01m/G#m", nullptr};
const char* const pitchKeyNamesFlat[26] = {" ",       "11/A",    "06/Bb",  "01/B",    "08/C",   "03/Db",   "10/D",
                                           "05/Eb",   "12/E",    "07/F",   "02/Gb",   "09/G",   "04/Ab",   "08m/Am",
                                           "03m/Bbm", "10m/Bm",  "05m/Cm", "12m/Dbm", "07m/Dm", "02m/Ebm", "09m/Em",
                                           "04m/Fm",  "11m/Gbm", "06m/Gm", "01m/Abm", nullptr};

int getPitchKeyIndex(const char* name) {
    if (!name || !*name) return 0;
    const char* const* tables[] = {pitchKeyNamesStandard,      pitchKeyNamesStandardFlat,
                                   pitchKeyNamesStandardSharp, pitchKeyNamesCircleOfFifthsNonStandard,
                                   pitchKeyNamesFlat,          pitchKeyNamesSharp};
    // Starts at 1, so the blank never matches as a key. Case is ignored: "am" and "8a" both give
    // 13. A name found in several tables has the same index in each, so the table order does not
    // affect the result.
    for (int index = 1; index <= 24; index++)
        for (const char* const* table : tables)
            if (strcasecmp(name, table[index]) == 0) return index;
    return 0;
}

// An index out of range is treated as 0: out receives the blank and the result is false. out needs
// room for 8 bytes, as the longest names, such as "03m/A#m", have 7 characters and a terminator.
bool getPitchKeyNameForUI(int index, char* out, bool flat, bool standard) {
    if (index < 0 || index > 24) index = 0;
    const char* const* table = standard ? (flat ? pitchKeyNamesStandardFlat : pitchKeyNamesStandardSharp)
                                        : (flat ? pitchKeyNamesFlat : pitchKeyNamesSharp);
    if (out) std::strcpy(out, table[index]);
    return index != 0;
}
