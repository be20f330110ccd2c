/*
 * Turns pitch-class profiles into one musical key. KeyProbability gathers profiles until enough
 * time has passed, scales the sum to a total of 1 and hands it to the filters, which add a score
 * per tonic to their running totals. For the decision those totals become shares per filter, and
 * the largest share among all filters and tonics names the key. processPending() has to run before
 * getDetectedKey(), or the time gathered since the last scoring is left out.
 */
#include "signal/analysis/KeyProbability.h"

#include "signal/analysis/Key.h"

#include <algorithm>

namespace {

// Tonic 0.2, third and fifth 0.16, the other scale tones 0.12, tones outside the scale 0.
const double kIonian[12] = {0.2, 0, 0.12, 0, 0.16, 0.12, 0, 0.16, 0, 0.12, 0, 0.12};
const double kLydian[12] = {0.2, 0, 0.12, 0, 0.16, 0, 0.12, 0.16, 0, 0.12, 0, 0.12};
const double kMixolydian[12] = {0.2, 0, 0.12, 0, 0.16, 0.12, 0, 0.16, 0, 0.12, 0.12, 0};
// Two variants of 12 laid end to end: the first has the minor seventh (index 10), the second the
// major seventh (index 11). kDorian is built the same way.
const double kAeolian[24] = {0.2, 0, 0.12, 0.16, 0, 0.12, 0, 0.16, 0.12, 0, 0.12, 0,
                             0.2, 0, 0.12, 0.16, 0, 0.12, 0, 0.16, 0.12, 0, 0,    0.12};
const double kDorian[24] = {0.2, 0, 0.12, 0.16, 0, 0.12, 0, 0.16, 0, 0.12, 0.12, 0,
                            0.2, 0, 0.12, 0.16, 0, 0.12, 0, 0.16, 0, 0.12, 0,    0.12};
const double kPhrygian[12] = {0.2, 0.12, 0, 0.16, 0, 0.12, 0, 0.16, 0.12, 0, 0.12, 0};

const char* const kTonicNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

}  // namespace

KeyProbabilitySet::KeyProbabilitySet(const double* probabilities, bool major, std::string name)
    : major_(major), name_(std::move(name)) {
    std::copy(probabilities, probabilities + 12, p_);
}

double KeyProbabilitySet::getMaxProbability() const {
    double m = -1e13;
    for (double p : p_)
        m = std::max(m, p);
    return m;
}

double KeyProbabilitySet::getMinProbability() const {
    double m = 1e13;
    for (double p : p_)
        m = std::min(m, p);
    return m;
}

double KeyProbabilitySet::getTotalProbability() const {
    double sum = 0;
    for (double p : p_)
        sum += p;
    return sum;
}

// The argument decides the "m" suffix, not major_; addResults() passes major_ in.
const Key* KeyProbabilitySet::getKey(int tonic, bool major) const {
    // The double remainder brings a negative tonic into 0 to 11: -1 becomes 11, "G#".
    std::string name = kTonicNames[((tonic % 12) + 12) % 12];
    if (!major) name += "m";
    return Key::getKey(name);
}

void KeyProbabilitySet::addResults(std::vector<SortObjectWrapper>& candidates) const {
    for (int t = 0; t < 12; t++)
        candidates.push_back({getKey(t, major_), p_[t]});
}

bool SortObjectWrapper_SortPredicate(const SortObjectWrapper& a, const SortObjectWrapper& b) {
    // Equal probabilities count as equivalent, so a stable sort leaves them in the order they were
    // added.
    return a.probability < b.probability;
}

std::unique_ptr<KeyProbabilitySet> KeyProbabilityFilter::getNormalizedProbabilities() const {
    double sum = 0;
    for (double a : accumulator_)
        sum += a;
    double p[12];
    // Shares within one filter, so filters compete by how clearly they favour a tonic, not by raw
    // totals: totals of 3 and 1 with ten zeros give 0.75 and 0.25. A zero sum gives zeros instead
    // of a division by zero.
    for (int t = 0; t < 12; t++)
        p[t] = sum > 0 ? accumulator_[t] / sum : 0;
    return std::make_unique<KeyProbabilitySet>(p, major_, name_);
}

bool KeyProbabilityFilter::isAllZeros() const {
    for (double a : accumulator_)
        if (a > 0) return false;
    return true;
}

SingleKeyProbabilityFilter::SingleKeyProbabilityFilter(bool major, std::string name, const double* weights)
    : KeyProbabilityFilter(major, std::move(name)) {
    // Row t holds the weight of each absolute pitch class. For tonic C (t = 3) the fifth (k = 7)
    // lands in column 10, which is G.
    for (int t = 0; t < 12; t++)
        for (int k = 0; k < 12; k++)
            matrix_[t][(t + k) % 12] = weights[k];
}

void SingleKeyProbabilityFilter::add(const double* profile) {
    for (int t = 0; t < 12; t++) {
        double sum = 0;
        for (int i = 0; i < 12; i++)
            sum += matrix_[t][i] * profile[i];
        accumulator_[t] += sum;
    }
}

void SingleKeyProbabilityFilter::clear() {
    std::fill(accumulator_, accumulator_ + 12, 0.0);
}

MultiKeyProbabilityFilter::MultiKeyProbabilityFilter(bool major, std::string name, const double* weightSets, int count,
                                                     int length)
    : KeyProbabilityFilter(major, name) {
    // The base class gets a copy of name, not a move, because this loop still needs it.
    for (int v = 0; v < count; v++)
        variants_.push_back(std::make_unique<SingleKeyProbabilityFilter>(major, name, weightSets + v * length));
}

// Each tonic scores with whichever variant fits this profile better.
void MultiKeyProbabilityFilter::add(const double* profile) {
    // Cleared first, so that each variant holds this profile's score alone; otherwise the maximum
    // below would compare running totals.
    for (auto& variant : variants_) {
        variant->clear();
        variant->add(profile);
    }
    for (int t = 0; t < 12; t++) {
        double best = 0;
        for (auto& variant : variants_)
            best = std::max(best, variant->accumulator(t));
        accumulator_[t] += best;
    }
}

void KeyProbabilityFilter::add(const int* profile) {
    double values[12];
    for (int i = 0; i < 12; i++)
        values[i] = profile[i];
    add(values);
}

// The order settles ties, because the last of equal candidates wins: a minor filter beats a major
// one, and within a filter the higher tonic index wins.
KeyProbability::KeyProbability() {
    filters_.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "ionian", kIonian));
    filters_.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "lydian", kLydian));
    filters_.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "mixolydian", kMixolydian));
    filters_.push_back(std::make_unique<MultiKeyProbabilityFilter>(false, "aeolian", kAeolian, 2, 12));
    filters_.push_back(std::make_unique<MultiKeyProbabilityFilter>(false, "dorian", kDorian, 2, 12));
    filters_.push_back(std::make_unique<SingleKeyProbabilityFilter>(false, "phrygian", kPhrygian));
}

void KeyProbability::add(double duration, const double* profile) {
    time_ += duration;
    for (int i = 0; i < 12; i++)
        profile_[i] += profile[i];
    // At 44100 Hz a segment of 8192 samples lasts 0.186 s and is scored alone; at 96000 Hz it
    // lasts 0.085 s, so two are scored together.
    if (time_ > 0.1) processSegment();
}

void KeyProbability::processPending() {
    if (time_ > 0) processSegment();
}

void KeyProbability::processSegment() {
    double sum = 0;
    for (double v : profile_)
        sum += v;
    // Scaling to a total of 1 gives loud and quiet stretches the same weight in the tally. A
    // silent profile stays zero and adds nothing.
    if (sum > 0)
        for (double& v : profile_)
            v /= sum;
    for (auto& filter : filters_)
        filter->add(profile_);
    time_ = 0;
    std::fill(profile_, profile_ + 12, 0.0);
}

bool KeyProbability::allFiltersZero() const {
    for (const auto& filter : filters_)
        if (!filter->isAllZeros()) return false;
    return true;
}

DetectedKey KeyProbability::getDetectedKey() const {
    std::vector<SortObjectWrapper> candidates;
    // 6 filters with 12 tonics each.
    candidates.reserve(72);
    for (const auto& filter : filters_)
        filter->getNormalizedProbabilities()->addResults(candidates);
    DetectedKey result;
    if (candidates.empty()) return result;
    std::stable_sort(candidates.begin(), candidates.end(), SortObjectWrapper_SortPredicate);
    // The sort is ascending, so a best share of zero means that no filter scored and the key stays
    // null.
    if (candidates.back().probability == 0) return result;
    result.key = candidates.back().key;
    return result;
}
