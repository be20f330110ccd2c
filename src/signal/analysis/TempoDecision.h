#pragma once
// The one decision on a song's tempo: the tempo the estimators agreed on against the tempi of
// the other ways to count its bar, all judged on the same measure of how the whole song's
// onsets repeat. Runs once per track on the analysis thread.

#include <vector>

// The repeats (see normalizedAutocorrelation) a tempo is judged on: those of the band-weighted
// onsets over the whole song, of each band that has onsets, and of the band-weighted onsets in
// successive parts of the song; each long enough for a bar of four beats at the range's lowest
// tempo.
struct TempoViews {
    std::vector<float> mix;
    double mixRate = 0;  // values per second, of the mix and the parts
    std::vector<std::vector<float>> bands;
    double bandRate = 0;
    std::vector<std::vector<float>> parts;
};

// The song's tempo. The reference is the agreed tempo or, where another of the estimates (FFT
// autocorrelation, classic, simple FFT, comb filter) counts three of the agreed tempo's beats
// as four (the agreed tempo is 3/4 of it), that estimate: in doubt, four beats. Each other
// count of the reference's bar within the range (2/3, 3/4, 4/3 and 3/2 of its tempo, and 7/4
// and 7/8 for a bar of seven) is scored as the reference is: how strongly the onsets repeat at
// each of its beats within the reference's bar. The candidate that leads most replaces the
// reference, and only when it scores clearly more in the whole mix, in most parts of the song
// and in most bands.
float decidedTempo(const TempoViews& views, const float estimates[4], float agreed, float low, float high);
