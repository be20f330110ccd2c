#pragma once
// Symbol timing: collects T power samples per symbol and reports which one was strongest.
// Runs on the audio thread: no lock, no allocation.
#include <vector>

class CBinPhaseBump {
public:
    explicit CBinPhaseBump(long T);
    virtual ~CBinPhaseBump() = default;

    // Stores one power; when T are stored, shifts the previous best to index 1, writes the
    // new best (index, power, fraction (T-1-index)/T) to index 0 and returns true.
    virtual bool BumpBinPhase(double power, long* bestIndex, double* bestPower, double* fraction);
    virtual void SetPowerSamps(const double* values, long fill);
    virtual void GetPowerSamps(double* values, long& fill) const;
    virtual void ClearState();

private:
    std::vector<double> slots;
    long fillIndex = 0;
    double invT;
};
