#pragma once
// First-order shelf equaliser: gain g below the cut-off, unity above (bands swap when
// inverted). ProcessBuffer runs on the audio thread: no lock, no allocation.

class CBJShelfEQ {
public:
    CBJShelfEQ() = default;
    virtual ~CBJShelfEQ() = default;

    virtual void ProcessBuffer(const float* in, float* out, long n);
    virtual void UpdateTapweight(double cutoffHz, double sampleRate);
    virtual void SetGain(float g) { gain = g; }
    virtual float GetGain() const { return gain; }
    virtual void SetState(float s) { state = s; }
    virtual float GetState() const { return state; }
    virtual float GetTapweight() const { return tap; }
    virtual void SetTapweight(float a) { tap = a; }

    void SetInverted(bool on) { inverted = on; }

private:
    float tap = 0.0f;
    float gain = 1.0f;
    float state = 0.0f;
    bool inverted = false;
};
