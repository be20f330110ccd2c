#pragma once
// A thin owner of the device connection; it always asks for the engine rate of 44100 Hz.
// Main thread; deleting it stops the device before it returns.

#include "output/audiodevice/CCAoutput.h"

#include <memory>

class ZUAudioIO {
public:
    // Without any scanned device nothing opens; the output index is clamped into the table.
    ZUAudioIO(int outputDevice, ZUAudioDeviceCallback inputCallback, ZUAudioDeviceCallback outputCallback,
              int bufferFrames, void* data, void* host, int ignored, int inputDevice);
    ~ZUAudioIO();
    ZUAudioIO(const ZUAudioIO&) = delete;
    ZUAudioIO& operator=(const ZUAudioIO&) = delete;

    int getLatency() const { return connection_ ? connection_->GetLatency() : 0; }
    // The channel counts of the device in use; 0 without a connection.
    int getInputChannels() const { return static_cast<int>(inputChannels_); }
    int getOutputChannels() const { return static_cast<int>(outputChannels_); }
    bool isOpen() const { return connection_ && connection_->IsStarted(); }

private:
    std::unique_ptr<CCAoutput> connection_;
    unsigned inputChannels_ = 0;
    unsigned outputChannels_ = 0;
};
