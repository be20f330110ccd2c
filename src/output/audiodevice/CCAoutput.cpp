#include "output/audiodevice/CCAoutput.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURealtime.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TCAdevice gDevices[kCAMaxDevices];
int gDeviceCount = 0;

struct NullFormat {
    int outputs = 2;
    int inputs = 2;
    int rate = kEngineRate;
    int minBuffer = 32;
    int maxBuffer = 8192;
};
NullFormat gNullFormat;

// The open connection's state bits, as its I/O thread last published them.
std::atomic<unsigned> gDeviceState{0};

struct ExtraDevice {
    TCAdevice device;
    std::string name;
    std::string pcm;
};
std::vector<ExtraDevice> gExtraDevices;

char* copyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

void printEntry(int index, const TCAdevice& d) {
    ZULOG_DEBUG("Device[%d] %s", index, d.name);
    ZULOG_DEBUG("kAudioDevicePropertyBufferFrameSize=%d", d.bufferFrames);
    ZULOG_DEBUG("kAudioDevicePropertyBufferFrameSizeRange=[%d..%d]", d.minBufferFrames, d.maxBufferFrames);
    ZULOG_DEBUG("    output stream[%d] has %d buffers", 0, 1);
    ZULOG_DEBUG("      buffer[%d] has %d channels", 0, d.outputChannels);
    if (d.inputChannels > 0) {
        ZULOG_DEBUG("    input stream[%d] has %d buffers", 0, 1);
        ZULOG_DEBUG("      buffer[%d] has %d channels", 0, d.inputChannels);
    }
    ZULOG_DEBUG("is default input=%d, output=%d", d.isDefaultInput ? 1 : 0, d.isDefaultOutput ? 1 : 0);
}

// The table keeps the last entry free (it held the aggregate device where one exists).
bool tableFull() {
    return gDeviceCount >= kCAMaxDevices - 1;
}

void addEntry(TCAdevice entry, const char* name, const char* pcm) {
    entry.id = static_cast<unsigned>(gDeviceCount + 1);
    entry.name = copyText(name);
    entry.pcmName = copyText(pcm);
    gDevices[gDeviceCount] = entry;
    printEntry(gDeviceCount, gDevices[gDeviceCount]);
    gDeviceCount++;
}

bool addAlsaEntry(const char* name, const char* pcm, int unlimitedOutputs, int unlimitedInputs, int rate) {
    ZUAlsaPcmInfo info;
    if (!probeAlsaPcm(pcm, unlimitedOutputs, unlimitedInputs, info)) return false;
    TCAdevice entry;
    entry.kind = kCAdeviceAlsa;
    entry.outputChannels = info.outputChannels;
    entry.inputChannels = info.inputChannels;
    entry.minBufferFrames = info.minBufferFrames;
    entry.maxBufferFrames = info.maxBufferFrames;
    entry.bufferFrames = info.bufferFrames;
    entry.rate = rate;
    addEntry(entry, name, pcm);
    return true;
}

void addNullEntry() {
    TCAdevice entry;
    entry.kind = kCAdeviceNull;
    entry.outputChannels = gNullFormat.outputs;
    entry.inputChannels = gNullFormat.inputs;
    entry.minBufferFrames = gNullFormat.minBuffer;
    entry.maxBufferFrames = gNullFormat.maxBuffer;
    entry.bufferFrames = std::clamp(512, gNullFormat.minBuffer, gNullFormat.maxBuffer);
    entry.rate = gNullFormat.rate;
    entry.isDefaultOutput = true;
    entry.isDefaultInput = entry.inputChannels > 0;
    addEntry(entry, "null", nullptr);
}

bool validIndex(int n) {
    return n >= 0 && n < gDeviceCount;
}

}  // namespace

void CASearchForDevices() {
    CAFreeSearchForDevices();
    std::vector<std::string> hinted;
    listAlsaPcmHints(
        [](const char* name, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(name); }, &hinted);
    ZULOG_DEBUG("Found %d devices", static_cast<int>(hinted.size() + gExtraDevices.size()));
    for (const std::string& pcm : hinted) {
        if (tableFull()) break;
        if (!addAlsaEntry(pcm.c_str(), pcm.c_str(), 2, 2, 0)) continue;
        TCAdevice& added = gDevices[gDeviceCount - 1];
        if (pcm == "default") {
            added.isDefaultOutput = true;
            added.isDefaultInput = added.inputChannels > 0;
        }
    }
    // No sound card answered: the clock-paced null device keeps the program running.
    if (gDeviceCount == 0) addNullEntry();
    for (const ExtraDevice& extra : gExtraDevices) {
        if (tableFull()) break;
        const TCAdevice& d = extra.device;
        if (d.kind == kCAdeviceAlsa)
            addAlsaEntry(extra.name.c_str(), extra.pcm.c_str(), d.outputChannels, d.inputChannels, d.rate);
        else if (d.outputChannels > 0)
            addEntry(d, extra.name.c_str(), nullptr);
    }
    ZULOG_DEBUG("--FINISH--");
}

void CAFreeSearchForDevices() {
    for (int i = 0; i < gDeviceCount; i++) {
        std::free(gDevices[i].name);
        std::free(gDevices[i].pcmName);
        gDevices[i] = TCAdevice{};
    }
    gDeviceCount = 0;
}

void scanAudioDevices() {
    CASearchForDevices();
}
void freeScanAudioDevices() {
    CAFreeSearchForDevices();
}

int getAudioDeviceTotal(int, int) {
    return gDeviceCount;
}

bool getAudioDeviceNameFromIndex(int n, char* name) {
    if (!name) return false;
    name[0] = 0;
    if (!validIndex(n)) return false;
    std::snprintf(name, 256, "%s", gDevices[n].name ? gDevices[n].name : "");
    return true;
}

bool getAudioDeviceChannelNameFromIndex(int, int, int, char* name) {
    if (!name) return false;
    name[0] = 0;
    return true;
}

int getAudioDeviceInputChannels(int n) {
    return validIndex(n) ? gDevices[n].inputChannels : 0;
}
int getAudioDeviceOutputChannels(int n) {
    return validIndex(n) ? gDevices[n].outputChannels : 0;
}

int getDefaultAudioDeviceIndex(bool output) {
    for (int i = 0; i < gDeviceCount; i++)
        if (output ? gDevices[i].isDefaultOutput : gDevices[i].isDefaultInput) return i;
    return 0;
}

const TCAdevice* getAudioDeviceEntry(int n) {
    return validIndex(n) ? &gDevices[n] : nullptr;
}

void setNullAudioDeviceFormat(int outputChannels, int inputChannels, int rate, int minBufferFrames,
                              int maxBufferFrames) {
    gNullFormat.outputs = std::max(outputChannels, 1);
    gNullFormat.inputs = std::max(inputChannels, 0);
    gNullFormat.rate = rate > 0 ? rate : kEngineRate;
    gNullFormat.minBuffer = std::max(minBufferFrames, 1);
    gNullFormat.maxBuffer = std::max(maxBufferFrames, gNullFormat.minBuffer);
}

void addExtraAudioDevice(const TCAdevice& device) {
    ExtraDevice extra{device, device.name ? device.name : "", device.pcmName ? device.pcmName : ""};
    extra.device.name = nullptr;
    extra.device.pcmName = nullptr;
    gExtraDevices.push_back(std::move(extra));
}

void clearExtraAudioDevices() {
    gExtraDevices.clear();
}

// ---- the connection

CCAoutput::CCAoutput(int outputDevice, int inputDevice, unsigned rate, unsigned& inputChannels,
                     unsigned& outputChannels, ZUAudioDeviceCallback inputCallback,
                     ZUAudioDeviceCallback outputCallback, int bufferFrames, void* data)
    : data_(data),
      engineRate_(rate),
      inputCallback_(inputCallback),
      outputCallback_(outputCallback),
      device_(outputDevice) {
    inputChannels = outputChannels = 0;
    if (!validIndex(outputDevice)) {
        ZULOG("error -- can't start playing");
        return;
    }
    TCAdevice& entry = gDevices[outputDevice];
    // A separate input device takes the place of the output device's own inputs, on a
    // second PCM; the same device counts as none.
    const bool separateInput = validIndex(inputDevice) && inputDevice != outputDevice;
    const TCAdevice* input = separateInput ? &gDevices[inputDevice] : (entry.inputChannels > 0 ? &entry : nullptr);

    ZUAudioStreamSetup setup;
    setup.output = &entry;
    setup.input = input;
    setup.outputChannels = entry.outputChannels;
    setup.inputChannels = input ? input->inputChannels : 0;
    setup.bufferFrames = std::clamp(bufferFrames, entry.minBufferFrames, entry.maxBufferFrames);
    setup.engineRate = engineRate_;
    ZUAudioStreamResult result;
    stream_ = openAudioDeviceStream(*this, setup, result);
    if (!stream_) {
        ZULOG("error -- can't start playing");
        return;
    }
    if (separateInput && result.inputChannels == 0)
        ZULOG("error creating aggregate audio device - using only the first initial device instead");

    outputChannels_ = entry.outputChannels;
    inputChannels_ = result.inputChannels;
    latency_ = result.bufferFrames;
    entry.bufferFrames = latency_;
    outputRate_ = result.outputRate;
    inputRate_ = result.inputRate;
    ZULOG("kAudioDevicePropertyBufferFrameSize=%d [%dms]", latency_, latency_ / (kEngineRate / 1000));
    if (static_cast<unsigned>(std::lrint(outputRate_)) != engineRate_)
        ZULOG("error -- can't set the samplerate for OUTPUT (is %dHz and should've been %dHz)",
              static_cast<int>(outputRate_), static_cast<int>(engineRate_));
    if (inputChannels_ > 0 && static_cast<unsigned>(std::lrint(inputRate_)) != engineRate_)
        ZULOG("error -- can't set the samplerate for INPUT (is %dHz and should've been %dHz)",
              static_cast<int>(inputRate_), static_cast<int>(engineRate_));

    // Converters for a device at another rate, sized for a whole buffer; the stream's thread takes
    // them over when it starts.
    const int piece = std::max(latency_, 1);
    const int inputRate = static_cast<int>(std::lrint(inputRate_));
    outputConverter_.configure(ZUDeviceRateConverter::kToDevice, static_cast<int>(engineRate_),
                               static_cast<int>(std::lrint(outputRate_)), outputChannels_, piece);
    inputFollowsClock_ = result.separateClocks;
    inputConverter_.configure(ZUDeviceRateConverter::kFromDevice, static_cast<int>(engineRate_), inputRate,
                              inputChannels_, piece, inputFollowsClock_);
    if (inputChannels_ > 0) {
        configureInputFifo(entry, input, result);
        ZULOG("audio device: the input comes from %s%s", input->name ? input->name : "",
              inputFollowsClock_ ? ", followed on a clock of its own" : "");
    }

    inputChannels = static_cast<unsigned>(inputChannels_);
    outputChannels = static_cast<unsigned>(outputChannels_);
    started_ = stream_->start();
    ZULOG("%s", started_ ? "PLAY STARTED" : "error -- can't start playing");
}

// Sized for the largest buffer either device offers, at the engine rate.
void CCAoutput::configureInputFifo(const TCAdevice& output, const TCAdevice* input, const ZUAudioStreamResult& result) {
    auto toEngine = [this](int frames, double rate) {
        return static_cast<int>(std::ceil(frames * static_cast<double>(engineRate_) / std::max(rate, 1.0)));
    };
    const int largest = std::max(toEngine(output.maxBufferFrames, outputRate_),
                                 input ? toEngine(input->maxBufferFrames, inputRate_) : 0);
    inputFifo_.configure(inputChannels_, toEngine(latency_, outputRate_), toEngine(result.inputPeriod, inputRate_),
                         largest, inputFollowsClock_);
    captureClock_.configure(inputRate_);
    publishCapturePlace();
    capturePlaceSeen_ = capturePlace_.load();
    outputClock_.configure(outputRate_);
    inputBlock_ = std::make_unique<float[]>(static_cast<size_t>(kEngineMaxBlockFrames) * inputChannels_);
}

CCAoutput::~CCAoutput() {
    stream_.reset();  // stops the I/O before the buffers go
    gDeviceState.store(0, std::memory_order_relaxed);
}

unsigned getAudioDeviceState() {
    return gDeviceState.load(std::memory_order_relaxed);
}

void CCAoutput::publishState() {
    const unsigned state = State();
    if (gDeviceState.load(std::memory_order_relaxed) != state) gDeviceState.store(state, std::memory_order_relaxed);
}

bool CCAoutput::readCapture(ZUCapturePort& port, float* buffer, int piece, int mostReads, double now, bool woken) {
    if (!inputFifo_.configured()) return true;
    long brought = 0;
    for (int round = 0; round < mostReads; round++) {
        // A capture on a clock of its own is read whole: its loop sees what it brought.
        if (!(inputFollowsClock_ && port.hasClock()) && !inputFifo_.wantsInput()) {
            inputFifo_.heldBack();
            return true;
        }
        const int got = port.read(buffer, piece);
        if (got == ZUCapturePort::kGone) {
            setCaptureGone(true);
            captureClock_.restart();
            publishCapturePlace();
            return false;
        }
        setCaptureGone(false);
        if (got == ZUCapturePort::kOverran) {
            inputFifo_.captureOverran();
            captureClock_.restart();
            publishCapturePlace();
            brought = 0;
            continue;
        }
        if (got > 0) ioInput(buffer, got);
        brought += got;
        if (got < piece) break;
    }
    if (inputFollowsClock_) noteCaptureMoved(brought, now, woken);
    return true;
}

// What the capture brought, and when: input the thread woke for came now; input it found after
// being busy came at some time since its last look (a card whose position moves in whole periods
// brought it at its last step).
void CCAoutput::noteCaptureMoved(long brought, double now, bool woken) {
    if (brought > 0) {
        captureClock_.moved(static_cast<double>(brought), woken ? now : lastCaptureLook_, now);
        publishCapturePlace();
        inputFifo_.capturedPiece(static_cast<int>(std::ceil(brought * engineRate_ / std::max(inputRate_, 1.0))));
    }
    lastCaptureLook_ = now;
}

// The capture's place and the input it had put by then cross as one value: the fill the loop
// steers by is taken from both, and a piece put between two separate reads would count twice.
void CCAoutput::publishCapturePlace() {
    capturePlace_.store(CapturePlace{captureClock_, inputFifo_.framesPut()});
}

void CCAoutput::outputMoved(double earliest, double now) {
    if (inputFollowsClock_) outputClock_.moved(std::max(latency_, 1), earliest, now);
}

void CCAoutput::outputRanDry() {
    if (!inputFifo_.configured()) return;
    inputFifo_.outputRanDry();
    outputClock_.restart();
}

// The fill is taken where the output's clock places this cycle's moment: what the capture holds
// beyond what it delivered then, from the capture's clock, at the engine rate as the converter
// gives it.
void CCAoutput::placeCapture() {
    capturePlace_.tryLoad(capturePlaceSeen_);  // on a store under way, the place taken last
    const ZUDeviceClock& capture = capturePlaceSeen_.clock;
    const bool known = capture.placed() && outputClock_.placed();
    const double captured = known ? capture.framesSince(outputClock_.lastMove()) : 0.0;
    const double toEngine = engineRate_ / std::max(inputRate_, 1.0) / (1.0 + inputFifo_.correction());
    // A clock that found its device stopped for a moment moved the fill at once: later for the
    // output, less for the capture.
    const double stepped = (outputClock_.stepped() - outputSteppedSeen_) - (capture.stepped() - captureSteppedSeen_);
    outputSteppedSeen_ = outputClock_.stepped();
    captureSteppedSeen_ = capture.stepped();
    if (known && stepped != 0.0) inputFifo_.placeStepped(stepped * capture.rate() * toEngine);
    inputFifo_.setCaptureLead(captured * toEngine, known, capturePlaceSeen_.put);
}

// An output gone leaves its clock's place behind: taken as where the output stands, the input's
// loop would find a fill seconds off, call the input's clock far off and bend its pitch for
// seconds after the return.
void CCAoutput::setOutputGone(bool gone) {
    setDeviceState(kCAoutputGone, gone);
    if (!inputFifo_.configured()) return;
    if (gone)
        outputClock_.restart();
    else
        outputRanDry();
}

void CCAoutput::setDeviceState(unsigned bit, bool on) {
    if (((deviceState_.load(std::memory_order_relaxed) & bit) != 0) == on) return;
    if (on)
        deviceState_.fetch_or(bit, std::memory_order_relaxed);
    else
        deviceState_.fetch_and(~bit, std::memory_order_relaxed);
}

void CCAoutput::ioInput(float* interleaved, int frames) {
    if (!inputCallback_ || inputChannels_ <= 0) return;
    ZURealtime::AudioThreadScope audio;
    if (!inputConverter_.converts()) {
        inputFifo_.put(interleaved, frames);
        return;
    }
    if (inputFollowsClock_) inputConverter_.setCorrection(inputFifo_.correction());
    // In the output's pieces, which the converter's buffer holds.
    const int piece = std::max(latency_, 1);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, piece);
        const int made = inputConverter_.fromDevice(interleaved + static_cast<size_t>(done) * inputChannels_, n);
        inputFifo_.put(inputConverter_.engineBuffer(), made);
        done += n;
    }
}

void CCAoutput::ioOutput(float* interleaved, int frames) {
    ZURealtime::AudioThreadScope audio;
    publishState();
    if (inputFollowsClock_ && inputFifo_.configured()) placeCapture();
    const int channels = outputChannels_;
    const int piece = std::max(latency_, 1);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, piece);
        float* out = interleaved + static_cast<size_t>(done) * channels;
        if (outputConverter_.converts()) {
            renderEngine(outputConverter_.engineBuffer(), outputConverter_.engineFramesFor(n));
            outputConverter_.toDevice(out, n);
        } else {
            renderEngine(out, n);
        }
        done += n;
    }
}

void CCAoutput::renderEngine(float* interleaved, int frames) {
    const int channels = outputChannels_;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kEngineMaxBlockFrames);
        // The live inputs hand their block on as this block: exactly its frames of input.
        if (inputCallback_ && inputChannels_ > 0) {
            inputFifo_.take(inputBlock_.get(), n);
            inputCallback_(inputBlock_.get(), n, inputChannels_, data_);
        }
        float* out = interleaved + static_cast<size_t>(done) * channels;
        if (outputCallback_)
            outputCallback_(out, n, channels, data_);
        else
            std::fill_n(out, static_cast<size_t>(n) * channels, 0.0f);
        done += n;
    }
}
