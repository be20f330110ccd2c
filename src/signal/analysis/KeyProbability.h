#pragma once
// The tally of the key detector: normalised pitch-class profiles (12 values, index 0 = A)
// scored against six mode templates for all twelve tonics, and the decision naming the best
// tonic and major or minor quality. Used by one KeyDetector on one thread.

#include <memory>
#include <string>
#include <vector>

class Key;

// One filter's normalised result: a probability per tonic.
class KeyProbabilitySet {
public:
    KeyProbabilitySet(const double* probabilities, bool major, std::string name);
    double getMaxProbability() const;
    double getMinProbability() const;
    double getTotalProbability() const;
    // The key on tonic (semitones above A) with this set's quality.
    const Key* getKey(int tonic, bool major) const;
    void addResults(std::vector<struct SortObjectWrapper>& candidates) const;

    bool isMajor() const { return major_; }
    const std::string& getName() const { return name_; }
    double probability(int tonic) const { return p_[tonic]; }

private:
    double p_[12];
    bool major_;
    std::string name_;
};

struct SortObjectWrapper {
    const Key* key;
    double probability;
};
// Lower probability first.
bool SortObjectWrapper_SortPredicate(const SortObjectWrapper& a, const SortObjectWrapper& b);

// The result of a decision: one key, or none (null).
struct DetectedKey {
    const Key* key = nullptr;
};

class KeyProbabilityFilter {
public:
    KeyProbabilityFilter(bool major, std::string name) : major_(major), name_(std::move(name)) {}
    virtual ~KeyProbabilityFilter() = default;
    virtual void add(const double* profile) = 0;
    // The same rule on integer values.
    virtual void add(const int* profile);
    virtual std::unique_ptr<KeyProbabilitySet> getNormalizedProbabilities() const;
    virtual bool isAllZeros() const;

    bool isMajor() const { return major_; }
    const std::string& getName() const { return name_; }

protected:
    bool major_;
    std::string name_;
    double accumulator_[12] = {};
};

class SingleKeyProbabilityFilter : public KeyProbabilityFilter {
public:
    // weights: 12 values for the semitones 0 to 11 above the tonic.
    SingleKeyProbabilityFilter(bool major, std::string name, const double* weights);
    using KeyProbabilityFilter::add;
    void add(const double* profile) override;
    void clear();
    double accumulator(int tonic) const { return accumulator_[tonic]; }

private:
    double matrix_[12][12];  // row t: the weights rotated to tonic t
};

class MultiKeyProbabilityFilter : public KeyProbabilityFilter {
public:
    // weightSets: count sets of length values laid end to end.
    MultiKeyProbabilityFilter(bool major, std::string name, const double* weightSets, int count, int length);
    using KeyProbabilityFilter::add;
    void add(const double* profile) override;

private:
    std::vector<std::unique_ptr<SingleKeyProbabilityFilter>> variants_;
};

class KeyProbability {
public:
    KeyProbability();
    // Adds one segment's profile lasting duration seconds; every 0.1 s of accumulated time
    // the accumulated profile is normalised and scored.
    void add(double duration, const double* profile);
    // Scores what is accumulated but not yet scored.
    void processPending();
    bool allFiltersZero() const;
    DetectedKey getDetectedKey() const;

private:
    void processSegment();

    double time_ = 0;
    double profile_[12] = {};
    std::vector<std::unique_ptr<KeyProbabilityFilter>> filters_;
};
