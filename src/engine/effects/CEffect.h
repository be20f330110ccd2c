#pragma once
// Base of every audio effect: the channel effects a mixer channel keeps in its slots
// and the master limiter. Effects work in place on interleaved stereo float frames at
// the engine rate, at most kEngineMaxBlockFrames per block.
//
// process, processDryWet and processNormal run on the audio thread: they take no lock,
// allocate nothing and never wait. setparam, setdrywetmix, start, stop and clear may be
// called from the main or render thread while the audio thread runs; every value they
// touch is an atomic that the next block picks up.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUString.h"

#include <atomic>
#include <memory>

class ZUAudioSignalSource;

class CEffect {
public:
    CEffect(void* host, ZUAudioSignalSource* source);
    virtual ~CEffect();
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;

    virtual void geteffectname(char* name);
    virtual int haseditor();
    virtual int geteditorvisible();
    virtual void geteditorposition(int& x, int& y);
    virtual void seteditorposition(int x, int y);
    virtual void edit();
    virtual void start();
    virtual void stop();
    // Resets delay lines, filters and counters; the base has nothing to reset.
    virtual void clear();
    virtual void setdrywetmix(float amount);
    virtual float getdrywetmix();
    virtual bool allowdrywetmix();
    // The mixer channel's call for effects with dry/wet: the amount also switches the
    // effect on (from cleared state) and off.
    virtual void processDryWet(float (*buffer)[2], int frames, float tempo);
    // For effects without dry/wet: parameter 0 above 0 means on.
    virtual void processNormal(float (*buffer)[2], int frames, float tempo);
    // The effect's own processing, in place; nothing while not running.
    virtual void process(float (*buffer)[2], int frames, float tempo) = 0;
    virtual int getparams();
    // name, text and unit hold at least 16 bytes each.
    virtual int getparamdetails(int param, char* name, char* text, char* unit);
    virtual int getparam(int param);
    virtual void setparam(int param, int value);
    virtual void callEditorRefreshFromIdle();
    virtual void callEditorSendMouse(int x, int y);
    virtual void callEditorRefreshRedrawAll();

    bool isRunning() const { return running_.load(std::memory_order_relaxed) != 0; }

protected:
    ZUString text1_;
    ZUString text2_;
    void* host_;
    std::atomic<int> running_{0};
    std::atomic<float> dryWet_{1.0f};
    std::unique_ptr<float[][2]> scratch_;
    ZUAudioSignalSource* source_;
};

// Knob position (0..1, a parameter divided by 1000) to a count of beats, for the
// tempo-synchronised effects. Values exactly on a threshold take the lower result.
float mapParamToBeats1_2__2(float x);
float mapParamToBeats1__16(float x);
float mapParamToBeats1_4__16(float x);
