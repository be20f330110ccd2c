/*
 * Connects the mixer to the audio device. The play callback has the mixer fill five stereo buses,
 * limits the master, passes it to the stream callback and the recorder, then adds the buses to the
 * device channels their routes name; the record callback copies device channels into the live
 * inputs. Control methods hand over routes, the recording switch and the stream callback through
 * atomics that the callbacks load as they run. Routes are computed from the channel counts
 * updateAudioDevices stores and are not recomputed when a device opens, so routing has to be set
 * again after a change of device.
 */
#include "output/mixer/ZUAudioMultiOutput.h"

#include "media/codecs/ZUAudioRecorder.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUMasterLimiter.h"
#include "signal/dspcore/ZULiveInputBuffer.h"

#include <algorithm>
#include <cstring>

namespace {
// Indexes into buses_; the two deck numbers are also their bus numbers.
enum Bus { kDeck0 = 0, kDeck1 = 1, kSamplerMic = 2, kHeadphones = 3, kMaster = 4 };
}

ZUAudioMultiOutput::ZUAudioMultiOutput(CZUMixer* mixer, ZULiveInputBuffer* const* deckInputs,
                                       ZULiveInputBuffer* micInput, ZUSimpleMixZone**)
    : mixer_(mixer), micInput_(micInput) {
    if (deckInputs) {
        deckInputs_[0] = deckInputs[0];
        deckInputs_[1] = deckInputs[1];
    }
    recorder_ = std::make_unique<ZUAudioRecorder>(true, false);
    limiter_ = std::make_unique<ZUMasterLimiter>();
    for (auto& bus : buses_) {
        // Allocated once here, so rendering needs no allocation. kBusFrames is therefore the
        // largest piece renderPiece may be given.
        bus = std::make_unique<float[][2]>(kBusFrames);
        std::memset(bus.get(), 0, sizeof(float) * 2 * kBusFrames);
    }
}

ZUAudioMultiOutput::~ZUAudioMultiOutput() {
    // The device goes first, because its callbacks use the recorder, the limiter and the buses.
    closeDevice();
    if (recorder_) recorder_->close();
}

// ---- device

void ZUAudioMultiOutput::closeDevice() {
    io_.reset();
}

int ZUAudioMultiOutput::updateAudioDevices(int outputDevice, int inputDevice, int bufferFrames, void* host, int force) {
    // Every negative index is "none" (a settings list with nothing chosen gives -2): one
    // spelling, so that "none" again reopens nothing.
    outputDevice = std::max(outputDevice, -1);
    // An input equal to the output is stored as -1, meaning no separate input device.
    if (inputDevice < 0 || inputDevice == outputDevice) inputDevice = -1;
    // Unchanged settings leave the running device alone: an output of -2 becomes -1 and matches a
    // stored -1. force reopens regardless, which reinitAudioDevices relies on.
    if (force || outputDevice != outputDevice_ || inputDevice != inputDevice_ || bufferFrames != bufferFrames_) {
        // Closing must come before the assignment below, which would otherwise build the new
        // device while the old one still existed.
        closeDevice();
        outputDevice_ = outputDevice;
        inputDevice_ = inputDevice;
        if (outputDevice >= 0) {
            io_ = std::make_unique<ZUAudioIO>(outputDevice, callbackSamplesRecorded, callbackSamplesToBePlayed,
                                              bufferFrames, this, host, 0, inputDevice);
            // The counts of the device actually in use (with a separate input device,
            // its inputs).
            outputChannels_.store(io_->getOutputChannels());
            inputChannels_.store(io_->getInputChannels());
        } else {
            outputChannels_.store(0);
            inputChannels_.store(0);
        }
    }
    bufferFrames_ = bufferFrames;
    // Kept even when nothing was reopened. A new host alone doesn't reopen the device, but the
    // next reinitAudioDevices uses it.
    host_ = host;
    return 1;
}

int ZUAudioMultiOutput::reinitAudioDevices() {
    updateAudioDevices(outputDevice_, inputDevice_, bufferFrames_, host_, 1);
    return 1;
}

int ZUAudioMultiOutput::getLatency() const {
    return io_ ? io_->getLatency() : 0;
}

// ---- limiter and recording

void ZUAudioMultiOutput::setLimiter(bool on) {
    limiter_->setEnabled(on);
}

void ZUAudioMultiOutput::setAudioRecordingCallback(ZUAudioRecordingCallback callback, void* data) {
    pendingCallback_.store(callback);
    pendingData_.store(data);
    // Stored last with release, so when renderPiece sees the flag with acquire, the callback and
    // data written before it are visible too. A null callback ends the streaming.
    pending_.store(true, std::memory_order_release);
}

bool ZUAudioMultiOutput::startRecording(const char* utf8Path) {
    if (!recorder_ || !utf8Path) return false;
    const bool opened = recorder_->open(ZUString(utf8Path));
    // Set after the open, so the audio thread doesn't call putSamples before the recorder is
    // ready. A failed open leaves it false.
    recording_.store(opened);
    return opened;
}

int ZUAudioMultiOutput::getRecordingOpenError() const {
    return recorder_ ? recorder_->getOpenError() : ZUAudioRecorder::kNoWriterForKind;
}

void ZUAudioMultiOutput::stopRecording() {
    if (!isRecording()) return;
    // Cleared before the close, so pieces rendered from here on skip putSamples.
    recording_.store(false);
    recorder_->close();
}

bool ZUAudioMultiOutput::isRecording() const {
    return recording_.load();
}

float ZUAudioMultiOutput::getRecordingTime() const {
    return recorder_ ? recorder_->getSeconds() : 0.0f;
}

bool ZUAudioMultiOutput::takeRecordingFailure(int& reason, float& seconds) {
    // Leaves recording_ untouched: isRecording stays true after a write failure until
    // stopRecording is called.
    return recorder_ && recorder_->takeWriteFailure(reason, seconds);
}

ZUString ZUAudioMultiOutput::getRecordingPath() const {
    return recorder_ ? recorder_->getFilename() : ZUString();
}

// ---- routing

ZUAudioMultiOutput::Route ZUAudioMultiOutput::routeFor(int selector, int channels) {
    // Selectors count the stereo pairs first, then the single channels. With 4 channels, 1 and 2
    // give {0,1} and {2,3}, and 3 to 6 give {0,0} to {3,3}.
    const int pairs = channels / 2;
    if (selector < 1) return {};
    if (selector <= pairs) return {2 * (selector - 1), 2 * (selector - 1) + 1};
    const int mono = selector - 1 - pairs;
    // There is no upper limit: selector 7 on 4 channels gives {4,4}, which routeBus drops because
    // it lies outside the device.
    return {mono, mono};
}

void ZUAudioMultiOutput::checkForFullyInternalMixerMode() {
    const Route deck0 = deckRoutes_[0].load();
    const Route deck1 = deckRoutes_[1].load();
    const Route sampler = samplerMicRoute_.load();
    // A mono route doesn't count as a pair, even when both decks and the sampler bus share it.
    const bool pair = deck0.left >= 0 && deck0.left != deck0.right;
    const auto same = [](Route a, Route b) { return a.left == b.left && a.right == b.right; };
    // When the three share one pair, renderPiece plays the finished master there instead of the
    // separate buses. Decks and sampler on {0,1} give 1; moving the sampler to {2,3} gives 0. The
    // flag must be worked out again after a change to any of these routes.
    fullyInternal_.store(pair && same(deck0, deck1) && same(deck0, sampler) ? 1 : 0);
}

void ZUAudioMultiOutput::updateRoutingForOutputDeck(int deck, int s) {
    if (deck != 0 && deck != 1) return;
    deckRoutes_[deck].store(routeFor(s, outputChannels_.load()));
    checkForFullyInternalMixerMode();
}

void ZUAudioMultiOutput::updateRoutingForOutputSamplerMic(int s) {
    samplerMicRoute_.store(routeFor(s, outputChannels_.load()));
    checkForFullyInternalMixerMode();
}

void ZUAudioMultiOutput::updateRoutingForOutputHeadphones(int s) {
    // Needs no mode check, since the headphone route plays no part in that decision.
    headphoneRoute_.store(routeFor(s, outputChannels_.load()));
}

void ZUAudioMultiOutput::updateRoutingForOutputExtraZone(int, int) {}

void ZUAudioMultiOutput::updateRoutingForInputDeck(int deck, int s) {
    if (deck != 0 && deck != 1) return;
    deckInputRoutes_[deck].store(routeFor(s, inputChannels_.load()));
}

void ZUAudioMultiOutput::updateRoutingForInputMic(int s) {
    micInputRoute_.store(routeFor(s, inputChannels_.load()));
}

// ---- the audio thread

int ZUAudioMultiOutput::callbackSamplesToBePlayed(float* buffer, int frames, int channels, void* data) {
    // data is the object updateAudioDevices passed when it opened the device.
    static_cast<ZUAudioMultiOutput*>(data)->samplesToBePlayed(buffer, frames, channels);
    return frames;
}

int ZUAudioMultiOutput::callbackSamplesRecorded(float* buffer, int frames, int channels, void* data) {
    static_cast<ZUAudioMultiOutput*>(data)->samplesRecorded(buffer, frames, channels);
    return frames;
}

void ZUAudioMultiOutput::samplesToBePlayed(float* buffer, int frames, int channels) {
    // Needed because routeBus adds to the buffer rather than overwriting it. Channels without a
    // route stay silent.
    std::fill_n(buffer, static_cast<size_t>(frames) * channels, 0.0f);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kBusFrames);
        renderPiece(buffer + static_cast<size_t>(done) * channels, n, channels);
        done += n;
    }
}

void ZUAudioMultiOutput::renderPiece(float* buffer, int frames, int channels) {
    // Without a mixer the piece stays at the zeros already written.
    if (!mixer_) return;
    float(*decks[2])[2] = {buses_[kDeck0].get(), buses_[kDeck1].get()};
    float(*master)[2] = buses_[kMaster].get();
    mixer_->GetOutputSignalForExternalMixer(decks, buses_[kSamplerMic].get(), buses_[kHeadphones].get(), master,
                                            frames);

    // The exchange clears the flag, so one change is taken over once. callback_ and callbackData_
    // are plain copies for use while rendering.
    if (pending_.exchange(false, std::memory_order_acquire)) {
        callback_ = pendingCallback_.load();
        callbackData_ = pendingData_.load();
    }
    // The recorders and the stream get the master as it is played: after the limiter.
    limiter_->process(master, frames);
    if (callback_) callback_(&master[0][0], frames, 2, callbackData_);
    if (recording_.load()) recorder_->putSamples(&master[0][0], frames);  // a failed write does not stop it

    const Route deck0 = deckRoutes_[0].load();
    // Here deck 0's route equals the other two, so it can stand for all three. Playing the
    // separate buses as well would put the same music on the pair twice.
    if (fullyInternal_.load()) {
        routeBus(master, deck0, buffer, frames, channels);
    } else {
        routeBus(buses_[kDeck0].get(), deck0, buffer, frames, channels);
        routeBus(buses_[kDeck1].get(), deckRoutes_[1].load(), buffer, frames, channels);
        routeBus(buses_[kSamplerMic].get(), samplerMicRoute_.load(), buffer, frames, channels);
    }
    routeBus(buses_[kHeadphones].get(), headphoneRoute_.load(), buffer, frames, channels);
}

// Adds a bus to its device channels: a mono route gets (left + right) / 2, a stereo route
// each side on its channel. Entries outside the device (routes set for another device)
// play nowhere.
void ZUAudioMultiOutput::routeBus(const float (*bus)[2], Route route, float* buffer, int frames, int channels) {
    const bool left = route.left >= 0 && route.left < channels;
    const bool right = route.right >= 0 && route.right < channels;
    // An unset route with equal negative sides also lands here and returns. Averaging keeps the
    // sum in range: 0.8 and 0.4 give 0.6.
    if (route.left == route.right) {
        if (!left) return;
        for (int f = 0; f < frames; f++)
            buffer[f * channels + route.left] += (bus[f][0] + bus[f][1]) * 0.5f;
        return;
    }
    // Each side is checked by itself, so {2,3} on a 3-channel device still plays its left side.
    if (left)
        for (int f = 0; f < frames; f++)
            buffer[f * channels + route.left] += bus[f][0];
    if (right)
        for (int f = 0; f < frames; f++)
            buffer[f * channels + route.right] += bus[f][1];
}

void ZUAudioMultiOutput::samplesRecorded(float* buffer, int frames, int channels) {
    // One missing input stops the copying for the other two as well.
    if (!deckInputs_[0] || !deckInputs_[1] || !micInput_) return;
    for (int d = 0; d < 2; d++)
        routeInput(buffer, frames, channels, deckInputRoutes_[d].load(), deckInputs_[d]);
    routeInput(buffer, frames, channels, micInputRoute_.load(), micInput_);
}

// Copies the routed device channels into a live input's buffer: a mono route to both
// sides; a side no channel reaches is silent.
void ZUAudioMultiOutput::routeInput(const float* buffer, int frames, int channels, Route route,
                                    ZULiveInputBuffer* input) {
    float* target = input->GetInputBuffer();
    // Input beyond the live buffer's length is dropped; if the device delivers less, the rest of
    // that buffer keeps its old content.
    frames = std::min(frames, input->GetInputBufferFrames());
    // Turns a channel the device doesn't have into -1, so the loop can't read outside the frame.
    const int left = route.left >= 0 && route.left < channels ? route.left : -1;
    const int right = route.right >= 0 && route.right < channels ? route.right : -1;
    for (int f = 0; f < frames; f++) {
        target[2 * f] = left >= 0 ? buffer[f * channels + left] : 0.0f;
        target[2 * f + 1] = right >= 0 ? buffer[f * channels + right] : 0.0f;
    }
}
