#include "signal/analysis/TempoDecision.h"

#include "signal/analysis/TempoEstimators.h"

#include <cmath>

namespace {

// The other counts of the reference's bar: its tempo times each ratio.
constexpr double kOtherCounts[] = {2.0 / 3, 3.0 / 4, 4.0 / 3, 3.0 / 2, 7.0 / 4, 7.0 / 8};
// How many times the reference's score a candidate must reach, in the mix, in most parts and
// in most bands, to replace it. A slower count turns the bar's four beats into three, the
// worse mistake for a four-beat song, and needs the larger margin; a faster one mostly finds
// the beat that a figure across it (a dotted beat, a bar of three) hid.
constexpr double kFasterMargin = 1.05;
constexpr double kSlowerMargin = 1.25;
// The least score of a candidate that replaces the reference: below it the mix hardly repeats.
constexpr double kLeastScore = 0.05;

// Within the range, or as near its ends as an estimate found there may lie.
bool inRange(double bpm, float low, float high) {
    return bpm >= low - kEstimatesAgree && bpm <= high + kEstimatesAgree;
}

// The estimate that counts the agreed tempo's bar of three as four beats: the agreed tempo is
// 3/4 of it, or 3/8 (its half). An estimate at 2/3 of the agreed tempo is not one: it hears a
// dotted figure across two of the agreed beats, and taking it turned four-beat songs into
// three. 0 when none does.
float fourBeatReading(const float estimates[4], float agreed, float low, float high) {
    for (int i = 0; i < 4; i++) {
        const float e = estimates[i];
        if (!inRange(e, low, high) || std::fabs(e - agreed) < kEstimatesAgree) continue;
        for (double ratio : {3.0 / 4, 3.0 / 8})
            if (std::fabs(e * ratio - agreed) < kEstimatesAgree) return e;
    }
    return 0;
}

// The mean repeat of r (rate values per second) at each beat of bpm within a span of
// `seconds`.
double score(const std::vector<float>& r, double rate, double bpm, double seconds) {
    const double beat = rate * 60.0 / bpm, span = seconds * rate;
    double sum = 0;
    int beats = 0;
    for (double at = beat; at <= span + 1; at += beat, beats++)
        sum += periodicityAt(r, at);
    return beats > 0 ? sum / beats : 0;
}

// How many of the views score the candidate at least `margin` times the reference.
int viewsWon(const std::vector<std::vector<float>>& views, double rate, double candidate, double reference, double bar,
             double margin) {
    int won = 0;
    for (const std::vector<float>& r : views)
        won += score(r, rate, candidate, bar) >= margin * score(r, rate, reference, bar);
    return won;
}

}  // namespace

float decidedTempo(const TempoViews& views, const float estimates[4], float agreed, float low, float high) {
    const float fourBeats = fourBeatReading(estimates, agreed, low, high);
    const float reference = fourBeats > 0 ? fourBeats : agreed;
    if (!(reference > 0)) return agreed;
    const double bar = 4 * 60.0 / reference;  // seconds
    std::vector<double> candidates;
    for (double ratio : kOtherCounts)
        if (inRange(reference * ratio, low, high)) candidates.push_back(reference * ratio);
    if (fourBeats > 0) candidates.push_back(agreed);
    const double referenceScore = score(views.mix, views.mixRate, reference, bar);
    if (!(referenceScore > 0)) return reference;
    // The candidate that leads the reference most in the mix, among those that lead it in most
    // parts too.
    double best = reference, bestMargin = 1, bestLead = 1;
    for (double candidate : candidates) {
        const double margin = candidate > reference ? kFasterMargin : kSlowerMargin;
        const double s = score(views.mix, views.mixRate, candidate, bar);
        const double lead = s / (margin * referenceScore);
        const int parts = viewsWon(views.parts, views.mixRate, candidate, reference, bar, margin);
        if (s >= kLeastScore && lead > bestLead && 2 * parts > static_cast<int>(views.parts.size())) {
            best = candidate;
            bestMargin = margin;
            bestLead = lead;
        }
    }
    // It must lead in most bands as well; else the reference stands.
    if (best != reference && 2 * viewsWon(views.bands, views.bandRate, best, reference, bar, bestMargin) <=
                                 static_cast<int>(views.bands.size()))
        return reference;
    return static_cast<float>(best);
}
