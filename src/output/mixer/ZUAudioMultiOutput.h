#pragma once
// The engine's end point: owns the device connection, asks the mixer for one block
// whenever the device wants output, runs the master limiter, hands the limited master to
// the recorder and the recording callback (the broadcaster, the video recorder), so that
// the device, the recording and the stream carry the same signal, and spreads the buses over the device's output
// channels; the other way it hands the device's input channels to the live inputs of the decks and the microphone. Each
// deck, the sampler/microphone bus and the headphones can go to their own device channels (an external mixer); only
// when the decks and the sampler/microphone bus share one stereo pair does that pair play the internal master.
//
// samplesToBePlayed and samplesRecorded run on the device's I/O thread: no lock, no
// allocation, no waiting. Everything else runs on the main thread. Routes are atomics
// read once per block; the recording callback is handed over as pending and taken over
// at the start of the next block.

#include "base/common/ZUString.h"
#include "output/audiodevice/ZUAudioIO.h"

#include <atomic>
#include <memory>

class CZUMixer;
class ZUMasterLimiter;
class ZUAudioRecorder;
class ZULiveInputBuffer;
class ZUSimpleMixZone;

using ZUAudioRecordingCallback = int (*)(float*, int, int, void*);

class ZUAudioMultiOutput {
public:
    static constexpr int kBusFrames = 9600;

    // deckInputs holds the live inputs of decks 0 and 1 (the pointers are copied); zones
    // is unused.
    ZUAudioMultiOutput(CZUMixer* mixer, ZULiveInputBuffer* const* deckInputs, ZULiveInputBuffer* micInput,
                       ZUSimpleMixZone** zones);
    ~ZUAudioMultiOutput();
    ZUAudioMultiOutput(const ZUAudioMultiOutput&) = delete;
    ZUAudioMultiOutput& operator=(const ZUAudioMultiOutput&) = delete;

    // Reopens the device when forced or when a device index or the buffer size changed.
    // An input device equal to the output device counts as none. Always 1.
    int updateAudioDevices(int outputDevice, int inputDevice, int bufferFrames, void* host, int force);
    int reinitAudioDevices();
    // The device's buffer in frames; the master limiter's look-ahead
    // (ZUMasterLimiter::latencyFrames) comes on top of it for the master.
    int getLatency() const;
    int getOutputChannels() const { return outputChannels_.load(); }
    int getInputChannels() const { return inputChannels_.load(); }
    bool isDeviceOpen() const { return io_ && io_->isOpen(); }

    void setLimiter(bool on);
    void setAudioRecordingCallback(ZUAudioRecordingCallback callback, void* data);
    bool startRecording(const char* utf8Path);
    // Why the last startRecording failed (ZUAudioRecorder::getOpenError); 0 after a start.
    int getRecordingOpenError() const;
    void stopRecording();
    bool isRecording() const;
    float getRecordingTime() const;
    // Any thread, once for a recording whose file took no more: why (an errno value) and the
    // seconds the file holds. The recording goes on until stopRecording.
    bool takeRecordingFailure(int& reason, float& seconds);
    // The path of the current or last recording; the thread that starts and stops them.
    ZUString getRecordingPath() const;

    // Selector s against the device's channel count c, pairs p = c / 2: s < 1 off,
    // 1..p the stereo pair (2(s-1), 2(s-1)+1), above p the single channel s-1-p.
    void updateRoutingForOutputDeck(int deck, int s);
    void updateRoutingForOutputSamplerMic(int s);
    void updateRoutingForOutputHeadphones(int s);
    void updateRoutingForOutputExtraZone(int zone, int s);
    void updateRoutingForInputDeck(int deck, int s);
    void updateRoutingForInputMic(int s);
    // Set while decks and sampler/microphone share one stereo pair.
    int isFullyInternalMixer() const { return fullyInternal_.load(); }

    // Device callbacks; data is the output.
    static int callbackSamplesToBePlayed(float* buffer, int frames, int channels, void* data);
    static int callbackSamplesRecorded(float* buffer, int frames, int channels, void* data);
    void samplesToBePlayed(float* buffer, int frames, int channels);
    void samplesRecorded(float* buffer, int frames, int channels);

private:
    struct Route {
        int left = -1;
        int right = -1;
    };
    static Route routeFor(int selector, int channels);
    void checkForFullyInternalMixerMode();
    void renderPiece(float* buffer, int frames, int channels);
    static void routeBus(const float (*bus)[2], Route route, float* buffer, int frames, int channels);
    static void routeInput(const float* buffer, int frames, int channels, Route route, ZULiveInputBuffer* input);
    void closeDevice();

    CZUMixer* mixer_;
    ZULiveInputBuffer* deckInputs_[2] = {nullptr, nullptr};
    ZULiveInputBuffer* micInput_;
    std::unique_ptr<ZUAudioIO> io_;
    std::unique_ptr<ZUAudioRecorder> recorder_;
    std::atomic<bool> recording_{false};
    std::unique_ptr<ZUMasterLimiter> limiter_;
    std::atomic<int> fullyInternal_{0};

    ZUAudioRecordingCallback callback_ = nullptr;  // audio thread only
    void* callbackData_ = nullptr;
    std::atomic<ZUAudioRecordingCallback> pendingCallback_{nullptr};
    std::atomic<void*> pendingData_{nullptr};
    std::atomic<bool> pending_{false};

    int outputDevice_ = -1;
    int inputDevice_ = -1;
    int bufferFrames_ = 2048;
    void* host_ = nullptr;

    std::atomic<Route> deckRoutes_[2];
    std::atomic<Route> samplerMicRoute_;
    std::atomic<Route> headphoneRoute_;
    std::atomic<Route> deckInputRoutes_[2];
    std::atomic<Route> micInputRoute_;

    std::unique_ptr<float[][2]> buses_[5];  // deck 0, deck 1, sampler/microphone, headphones, master
    std::atomic<int> outputChannels_{0};
    std::atomic<int> inputChannels_{0};
};
