#pragma once
// Stereo half-band decimator: a cascade of polyphase allpass half-band stages, each halving
// the rate. Runs on the audio thread (timecode decoding): HalfBandDecimate and the state
// accessors take no lock and allocate nothing; construct off the audio thread.
#include <vector>

class CHalfBandDecimatorStereo {
public:
    explicit CHalfBandDecimatorStereo(long maxStages);
    virtual ~CHalfBandDecimatorStereo() = default;

    // Decimates by 2^stages; in place allowed; with 0 stages it copies.
    virtual void HalfBandDecimate(const float* inL, const float* inR, float* outL, float* outR, long frames,
                                  long& produced);
    // Two first-branch (State0) or second-branch (State1) values per channel of one stage.
    virtual void SetState0(long stage, const double* left, const double* right);
    virtual void SetState1(long stage, const double* left, const double* right);
    virtual void GetState0(long stage, double* left, double* right) const;
    virtual void GetState1(long stage, double* left, double* right) const;
    virtual double GetZinvL(long stage) const;
    virtual double GetZinvR(long stage) const;
    virtual void SetZinv(long stage, double left, double right);
    virtual void ClearState();
    virtual long GetCurrNumStages() const { return currStages; }
    virtual void SetCurrNumStages(long n);
    virtual long GetState0Len() const { return 2; }
    virtual long GetState1Len() const { return 2; }
    virtual long GetToggled() const { return toggle; }
    virtual void SetToggled(long value) { toggle = value & mask; }

private:
    struct Channel {
        double zinv = 0, u[2] = {0, 0}, v[2] = {0, 0};
    };
    struct Stage {
        Channel ch[2];
    };
    bool validStage(long stage) const { return stage >= 0 && stage < maxStages; }
    static double runStage(Channel& c, double x);

    long maxStages;
    long currStages;
    long toggle = 0;
    long mask;
    std::vector<Stage> stages;
};
