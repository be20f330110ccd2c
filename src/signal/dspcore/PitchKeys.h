#pragma once
// The musical key names: six tables indexed 0 … 24 (0 = no key, 1-12 major, 13-24 minor,
// starting from A), each ended by a null entry, and lookups between names and indexes.

extern const char* const pitchKeyNamesStandard[26];
extern const char* const pitchKeyNamesStandardSharp[26];
extern const char* const pitchKeyNamesStandardFlat[26];
extern const char* const pitchKeyNamesCircleOfFifthsNonStandard[26];
extern const char* const pitchKeyNamesSharp[26];
extern const char* const pitchKeyNamesFlat[26];

// The index 1 … 24 of a key name in any table (case-insensitive); 0 for none.
int getPitchKeyIndex(const char* name);
// Copies the display name of index (outside 0 … 24 counts as 0) into out, which must hold
// at least 8 bytes; returns whether the index names a key.
bool getPitchKeyNameForUI(int index, char* out, bool flat, bool standard);
