#pragma once

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUSeqlock.h"
#include "output/audiodevice/ZUDeviceClock.h"
#include "output/audiodevice/ZUInputFifo.h"
#include "signal/dspcore/ZUDeviceRateConverter.h"
// The audio device layer: the process-wide device table and one open device connection.
// Underneath sit ALSA PCMs (a capture PCM beside the playback PCM takes the input), a
// "null" device paced by a clock (listed when no sound card exists) and pumped devices
// that tests drive block by block. Everything above sees device indices, channel counts
// and the two callbacks.
//
// Scanning and opening run on the main thread. The callbacks run on the device's own I/O
// thread (a pumped device: on the thread that pumps it), which takes no lock, allocates
// nothing and never waits; the engine is never handed a block longer than kEngineMaxBlockFrames.

#include <atomic>
#include <memory>

class ZUPumpedAudioDevice;
class ZUAudioDeviceStream;
struct ZUAudioStreamResult;

// int callback(float* interleaved, int frames, int channels, void* data)
using ZUAudioDeviceCallback = int (*)(float*, int, int, void*);

// A capture the device layer reads: ALSA's capture PCM, or a test's stand-in card. Called on the
// thread that moves the device's blocks; it never waits for input.
class ZUCapturePort {
public:
    static constexpr int kOverran = -1;  // the capture's own buffer ran full and lost input; it goes on
    static constexpr int kGone = -2;     // the device is gone (unplugged, its server ended)
    virtual ~ZUCapturePort() = default;
    // Up to frames frames into `into` (interleaved floats, the capture's channels and rate): the
    // count read (0: none there now), or kOverran or kGone.
    virtual int read(float* into, int frames) = 0;
    // False for a capture that always has input (one without a clock, a file's): it is read only
    // while the input wants more, at the engine's pace.
    virtual bool hasClock() const { return true; }
};

// What the connection says of its devices, as bits of one value (ZUInputFifo's state beside
// the devices' own).
enum : unsigned {
    kCAinputLost = ZUInputFifo::kInputLost,
    kCAinputBeyondRange = ZUInputFifo::kBeyondRange,
    kCAinputEverBeyondRange = ZUInputFifo::kEverBeyondRange,
    kCAcaptureGone = 8u,
    kCAoutputGone = 16u,
};

enum TCAdeviceKind {
    kCAdeviceAlsa = 0,
    kCAdeviceNull = 1,
    kCAdevicePumped = 2,
};

struct TCAdevice {
    unsigned id = 0;
    char* name = nullptr;  // owned
    int inputChannels = 0;
    int outputChannels = 0;
    int minBufferFrames = 0;
    int maxBufferFrames = 0;
    int bufferFrames = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;
    // Where the device lives on this system.
    TCAdeviceKind kind = kCAdeviceAlsa;
    char* pcmName = nullptr;  // owned; the ALSA PCM
    int rate = 0;             // the rate asked of the device; 0 = the engine's
    ZUPumpedAudioDevice* pumped = nullptr;
};

constexpr int kCAMaxDevices = 100;

void scanAudioDevices();
void freeScanAudioDevices();
void CASearchForDevices();
void CAFreeSearchForDevices();
int getAudioDeviceTotal(int, int);
// name holds at least 256 bytes.
bool getAudioDeviceNameFromIndex(int n, char* name);
bool getAudioDeviceChannelNameFromIndex(int, int, int, char* name);
int getAudioDeviceInputChannels(int n);
int getAudioDeviceOutputChannels(int n);
int getDefaultAudioDeviceIndex(bool output);
// The entry, or null for an invalid index.
const TCAdevice* getAudioDeviceEntry(int n);

// The clock-paced device listed when no sound card answers. Takes effect at the next scan.
void setNullAudioDeviceFormat(int outputChannels, int inputChannels, int rate, int minBufferFrames,
                              int maxBufferFrames);

// Devices the next scans list after the system's own: an ALSA PCM by name (kind
// kCAdeviceAlsa with pcmName) or a pumped device. Used by tests and for PCMs the hints
// do not show. Copies the strings; pumped devices are not owned.
void addExtraAudioDevice(const TCAdevice& device);
void clearExtraAudioDevices();

// Underruns of the output since the program started, over every device opened: each period
// written after the device's buffer had played out, as the device's clock tells (the frames the
// PCM still holds, or its reported xrun) or, on a PCM without a clock, as a buffer played at the
// device's rate from the writes' own times would have, counting the time the I/O thread waited
// for a processor inside a write that blocked. The I/O thread counts; any thread reads. Each
// stream also logs its new underruns once a second at most.
long getAudioDeviceUnderruns();

// The open connection's kCA... bits (none while no connection is open): what the window says of
// the devices. Its I/O thread publishes them at each block; any thread reads.
unsigned getAudioDeviceState();

// One open device connection.
class CCAoutput {
public:
    CCAoutput(int outputDevice, int inputDevice, unsigned rate, unsigned& inputChannels, unsigned& outputChannels,
              ZUAudioDeviceCallback inputCallback, ZUAudioDeviceCallback outputCallback, int bufferFrames, void* data);
    ~CCAoutput();
    CCAoutput(const CCAoutput&) = delete;
    CCAoutput& operator=(const CCAoutput&) = delete;

    // The device's buffer (period) size in frames as the device reports it.
    int GetLatency() const { return latency_; }
    double GetOutputRate() const { return outputRate_; }
    double GetInputRate() const { return inputRate_; }
    bool IsStarted() const { return started_; }

    // The I/O procedure, in two halves that the device streams call on their I/O thread (or
    // the capture on a thread of its own: one thread for each half). A device at another rate
    // than the engine's is converted both ways, its place carried from block to block
    // (ZUDeviceRateConverter): input reaches the engine, and output is rendered, at the engine
    // rate. ioInput puts the input, in whatever pieces the capture brings, into the input FIFO;
    // ioOutput renders in engine blocks of at most kEngineMaxBlockFrames frames, and before
    // each hands the input callback exactly that block's frames of input from the FIFO.
    void ioInput(float* interleaved, int frames);
    void ioOutput(float* interleaved, int frames);

    // The capture side, on the thread that reads the capture: reads what the capture has, in
    // pieces of at most piece frames into buffer, at most mostReads of them, and hands them to
    // ioInput. It stops at a short read (the capture has no more) or, for a capture in step with
    // the output (which, without a clock, always has input), once the input FIFO holds enough.
    // False when the capture is gone; the stream then opens it again and reads the new one.
    // now: the time of the read, in seconds on the clock the stream reads (steady); woken: the
    // thread woke because the capture had input, so what it brings came now rather than at some
    // time since the last read.
    bool readCapture(ZUCapturePort& port, float* buffer, int piece, int mostReads, double now, bool woken);
    // The output's thread, right after each write of a period: the device made room for it at
    // `now`, or at some time since `earliest` where the write found room without waiting. The
    // input's loop takes the fill at this moment of every cycle.
    void outputMoved(double earliest, double now);
    // The output's thread: the output device ran dry (ZUInputFifo::outputRanDry); its clock
    // starts over.
    void outputRanDry();
    // The devices' own troubles, set by the streams' threads: the capture's by the thread that
    // reads it, the output's by the output's. While the output is gone its clock has no place (the
    // engine runs on the stream's timer, the input's loop keeps its ratio); its return starts the
    // input over at its fill, its ratio as learnt, as a dry output does.
    void setCaptureGone(bool gone) { setDeviceState(kCAcaptureGone, gone); }
    void setOutputGone(bool gone);

    // The input FIFO's stalls and overruns since the device opened (each burst once), what it
    // dropped and repeated beyond the ratio's range, and the fill it starts at, at the engine
    // rate: the latency the input pays. Any thread.
    long InputStalls() const { return inputFifo_.configured() ? inputFifo_.stalls() : 0; }
    long InputOverruns() const { return inputFifo_.configured() ? inputFifo_.overruns() : 0; }
    long InputStarts() const { return inputFifo_.configured() ? inputFifo_.starts() : 0; }
    int InputStartedAt() const { return inputFifo_.configured() ? inputFifo_.startedAt() : 0; }
    int InputLeastLatency() const { return inputFifo_.configured() ? inputFifo_.leastTarget() : 0; }
    long long InputSlippedFrames() const { return inputFifo_.configured() ? inputFifo_.slippedFrames() : 0; }
    int InputLatency() const { return inputFifo_.configured() ? inputFifo_.targetFrames() : 0; }
    // The kCA... bits. Any thread.
    unsigned State() const {
        return deviceState_.load(std::memory_order_relaxed) | (inputFifo_.configured() ? inputFifo_.state() : 0u);
    }

private:
    void setDeviceState(unsigned bit, bool on);
    void publishState();
    void renderEngine(float* interleaved, int frames);
    void noteCaptureMoved(long brought, double now, bool woken);
    void publishCapturePlace();
    void placeCapture();
    void configureInputFifo(const TCAdevice& output, const TCAdevice* input, const ZUAudioStreamResult& result);

    void* data_;
    // Owned by the I/O thread once the stream has started.
    ZUDeviceRateConverter outputConverter_;
    ZUDeviceRateConverter inputConverter_;
    bool inputFollowsClock_ = false;
    // Between the capture side (producer) and the engine (consumer).
    ZUInputFifo inputFifo_;
    // Where the capture and the output stand on the machine's clock, for a capture on a clock of
    // its own. The capture side owns the capture's and hands it over whole after each move, with
    // what it had put into the FIFO by then; the output side owns the output's and the copy it
    // last took.
    struct CapturePlace {
        ZUDeviceClock clock;
        long long put = 0;  // frames put into the FIFO when the clock last moved
    };
    ZUDeviceClock captureClock_;
    ZUSeqlock<CapturePlace> capturePlace_;
    CapturePlace capturePlaceSeen_;
    ZUDeviceClock outputClock_;
    // The steps of both clocks the output side has handed to the input FIFO.
    double outputSteppedSeen_ = 0.0;
    double captureSteppedSeen_ = 0.0;
    double lastCaptureLook_ = 0.0;         // the capture side's: the last read that found it had no more
    std::unique_ptr<float[]> inputBlock_;  // the engine's; one block of input
    double outputRate_ = kEngineRateHz;
    double inputRate_ = kEngineRateHz;
    unsigned engineRate_;
    int inputChannels_ = 0;
    int outputChannels_ = 0;
    int latency_ = 0;
    ZUAudioDeviceCallback inputCallback_;
    ZUAudioDeviceCallback outputCallback_;
    int device_ = -1;
    bool started_ = false;
    // The capture's reader sets kCAcaptureGone, the output's thread kCAoutputGone: on ALSA one
    // thread, unless the capture runs on a clock of its own and has a thread of its own.
    std::atomic<unsigned> deviceState_{0};
    std::unique_ptr<ZUAudioDeviceStream> stream_;
};
