#pragma once
// The mixer: turns the blocks of up to 16 sources and a microphone into the deck buses,
// the sampler/microphone bus, the headphone (cue) bus and the master bus. It owns the
// mixing law: gain trims, faders, the crossfader and its curve, the headphone cue levels
// and cue/program blend, talk-over, the microphone's on-air switch, master, monitor and
// microphone levels, balance, the master effects channel and the level meters.
//
// Channel index decides the road: 0 and 1 are decks, 2 the preview player (headphones
// only), 3 and above the samplers.
//
// GetOutputSignalForExternalMixer runs on the audio thread: no lock, no allocation, no
// waiting. Setters (main, render or controller threads, any of them at once) only store the
// control as it was given (a position, a dB value, a side) and count a change; the audio
// thread works out every gain from the controls at the start of its next block after a
// change, so no gain is ever half made of two setters' work. Meter getters run on the main
// or render thread.

#include "base/common/ZUSeqlock.h"

#include <atomic>
#include <memory>
#include <mutex>

class ZUAudioSignalSource;
class CZUMixerChannel;

class CZUMixer {
public:
    static constexpr int kMaxChannels = 16;

    explicit CZUMixer(int maximumFrames);
    ~CZUMixer();
    CZUMixer(const CZUMixer&) = delete;
    CZUMixer& operator=(const CZUMixer&) = delete;

    // Main thread, before or while audio runs. -1 when 16 channels exist.
    int AddMixerChannel(ZUAudioSignalSource* source);
    int AddMixerMicrophoneChannel(ZUAudioSignalSource* source);
    void SetMasterFXChannel(CZUMixerChannel* channel);

    void SetFaderPosition(int channel, int position);
    void SetCuePFLFaderPosition(int channel, int position);
    void SetChannelGain(int channel, float dB);
    float GetChannelGain(int channel);
    void SetFadersTotalPositions(int n);

    void SetMasterVolume(int position);
    void SetMasterGain(float dB);
    float GetMasterGain();
    void SetMonitorVolume(int position);
    void SetMonitorGain(float dB);
    float GetMonitorGain();
    void SetMicrophoneVolume(int position);
    void SetMicrophoneGain(float dB);
    float GetMicrophoneGain();
    void SetMasterBalance(float balance);

    void SetCrossfaderTotalPositions(int n);
    // start -1 is the hard cut. With the flag set the crossfader would read per-position
    // tables; nothing fills them, so the flag is only stored.
    void SetCrossfaderCurveStartPoint(int start, bool flag);
    void SetCrossfaderChannel(int side, int channel);
    int GetCrossfaderChannel(int channel);
    void SetCrossfaderPosition(int position);
    void SetCuePgmMixPosition(int position);
    void SetCuePFLMixPosition(int position);
    void SetVetoPgmMix(int channel, int veto);
    void SetEnableCrossfaderAndVolume(int on);
    void SetTalkOver(int on);
    void SetOnAir(int on);
    void SetMonitorSplitMode(int mode);

    // Levels in dB since the last call; then the meter starts again.
    void VUGetMasterRms(float& left, float& right);
    void VUGetMicrophoneRms(float& left, float& right);
    void VUGetChannelRms(int channel, float& left, float& right);

    // Audio thread: one block. deckBuses points to two bus pointers, either may be null.
    void GetOutputSignalForExternalMixer(float (**deckBuses)[2], float (*samplerMicBus)[2], float (*cueBus)[2],
                                         float (*masterBus)[2], int frames);

    int GetMaximumFrames() const { return maxFrames_; }
    int GetChannelCount() const { return channelCount_.load(); }

private:
    // A level control as set; its amplitude is worked out where it is used.
    struct Level {
        std::atomic<int> position{127};
        std::atomic<float> gainDb{0.0f};
    };
    // The fader and crossfader laws as the controls stand.
    struct Law {
        int faderPositions = 128;
        double faderCoefficient = 1.0;
        int crossfaderPositions = 128;
        int crossfaderStart = 0;
        double crossfaderCoefficient = 1.0;
    };
    // Sums of squares and frames: the audio thread adds to running totals and publishes them
    // whole; a reading is the difference from the totals the previous reading took.
    struct Meter {
        struct Sums {
            double left = 0.0;
            double right = 0.0;
            double frames = 0.0;
        };
        ZUSeqlock<Sums> totals;
        Sums running;  // audio thread only
        Sums taken;    // under readLock
        std::mutex readLock;
        void add(double l, double r, int frames);  // audio thread
        void read(float& l, float& r);             // mean squares in dB since the last reading
    };
    struct Channel {
        ZUAudioSignalSource* source = nullptr;
        std::unique_ptr<float[][2]> buffer;
        // The controls as set.
        std::atomic<float> trimDb{0.0f};
        std::atomic<int> faderPosition{0};
        std::atomic<int> cuePosition{0};
        // -1: the cue level follows the cue fader; 0 or 1: the headphone blend's weight for
        // that side (the blend set last, on the side the channel had then).
        std::atomic<int> cueBlendSide{-1};
        std::atomic<int> veto{0};
        std::atomic<int> side{-1};
        Meter meter;
        // Audio thread only: the gains worked out from the controls at block start.
        float trim = 1.0f;
        float cue = 0.0f;
        // The gain ramp: the audio thread takes a new target at the start of its block and
        // works out the step from where the ramp stands.
        double rampTarget = 1.0;
        double rampTaken = 1.0;
        double rampCurrent = 1.0;
        double rampFactor = 1.0;
    };

    bool valid(int channel) const { return channel >= 0 && channel < channelCount_.load(); }
    Law law() const;
    static double faderDb(const Law& law, int position);
    static float levelAmp(const Law& law, const Level& level);
    static void curveWeights(const Law& law, int position, double& side0, double& side1, bool silentEnds);
    // Every setter ends with this, after its stores.
    void controlsChanged() { controlsChanged_.fetch_add(1, std::memory_order_release); }
    // Audio thread, block start: the gains from the controls, when they changed.
    void takeControls();
    void renderBlock(float (**deckBuses)[2], float (*samplerMic)[2], float (*cue)[2], float (*master)[2], int n);
    void mixRamped(Channel& ch, float (*bus)[2], float musicAmp, float (*master)[2], int n);
    void mixMicrophone(float (*samplerMic)[2], float (*cue)[2], float (*master)[2], int n);

    int maxFrames_;
    std::atomic<int> channelCount_{0};
    Channel channels_[kMaxChannels];

    Level master_;
    Level monitor_;
    Level microphone_;
    std::atomic<float> balance_{0.0f};

    std::atomic<int> faderPositions_{128};
    std::atomic<int> monitorSplit_{0};
    std::atomic<int> cuePflMixPosition_{0};
    std::atomic<int> cuePgmMixPosition_{0};
    std::atomic<int> internalMixing_{1};

    std::atomic<int> crossfaderPositions_{128};
    std::atomic<int> crossfaderPosition_{0};
    std::atomic<int> crossfaderStart_{0};
    std::atomic<bool> crossfaderTables_{false};

    std::atomic<unsigned> controlsChanged_{1};
    // Audio thread only: the count last taken and the gains worked out then.
    unsigned controlsTaken_ = 0;
    float masterAmp_ = 1.0f;
    float monitorAmp_ = 1.0f;
    float microphoneAmp_ = 1.0f;
    float balanceLeft_ = 1.0f;
    float balanceRight_ = 1.0f;
    float cueWeight_ = 1.0f;
    float programWeight_ = 0.0f;

    Meter masterMeter_;
    Meter microphoneMeter_;
    int rampFrames_ = 100;

    std::atomic<int> onAir_{0};
    std::atomic<int> talkOver_{0};
    std::atomic<ZUAudioSignalSource*> micSource_{nullptr};
    std::unique_ptr<float[][2]> microphoneBuffer_;
    std::atomic<CZUMixerChannel*> masterFx_{nullptr};
};

// dB to a linear amplitude: 0 at or below -318.8 dB.
float mixerDbToAmp(double dB);
// The display level in dB of a linear value (a fast approximation shared by the getters
// and the meters); -318.7 for 0.
float mixerLevelDb(float x);
