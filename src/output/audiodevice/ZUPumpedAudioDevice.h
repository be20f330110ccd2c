#pragma once
// A device for tests: it has no clock and no thread of its own; the test pulls each
// device block synchronously with pump(), which runs the open connection's I/O procedure
// on the calling thread. List it with addExtraAudioDevice (kind kCAdevicePumped). Open,
// pump and close from one thread.

#include <atomic>

class CCAoutput;

class ZUPumpedAudioDevice {
public:
    // One device block of `frames` frames: `input` (the device's input channels,
    // interleaved; null for none) goes to the input callback, then `output` (the device's
    // output channels, interleaved) is rendered. False when no connection is open.
    bool pump(float* input, float* output, int frames);
    bool isOpen() const { return connection_.load() != nullptr; }

private:
    friend class ZUPumpedStream;
    std::atomic<CCAoutput*> connection_{nullptr};
};
