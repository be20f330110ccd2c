#pragma once
// A device for tests: it has no clock and no thread of its own; the test pulls each
// device block synchronously with pump(), which runs the open connection's I/O procedure
// on the calling thread. List it with addExtraAudioDevice (kind kCAdevicePumped). Open,
// pump and close from one thread.

#include <atomic>

class CCAoutput;
class ZUCapturePort;

class ZUPumpedAudioDevice {
public:
    // One device block of `frames` frames: `input` (the device's input channels,
    // interleaved; null for none) goes into the input FIFO, then `output` (the device's
    // output channels, interleaved) is rendered. False when no connection is open.
    bool pump(float* input, float* output, int frames);
    // The two halves on their own, for a capture that brings its input in other pieces and at
    // other times than the output's blocks.
    bool pumpInput(float* input, int frames);
    bool pumpOutput(float* output, int frames);
    // A capture that the test stands in for, read as the device's I/O thread reads one
    // (CCAoutput::readCapture): into buffer, pieces of at most piece frames, at most mostReads,
    // at `now` on the test's clock (seconds); woken: as the thread woke for its input.
    bool pumpCapture(ZUCapturePort& port, float* buffer, int piece, int mostReads, double now, bool woken);
    // The output made room for a period at now, or at some time since earliest
    // (CCAoutput::outputMoved).
    bool pumpOutputMoved(double earliest, double now);
    // The output card went (true) or came back (false), or ran dry, as the output's thread finds
    // it (CCAoutput::setOutputGone, CCAoutput::outputRanDry).
    bool pumpOutputGone(bool gone);
    bool pumpOutputRanDry();
    bool isOpen() const { return connection_.load() != nullptr; }

    // Read when the device opens: the capture's period in its frames (0: none of its own), and
    // whether the capture runs on a clock of its own.
    int capturePeriod = 0;
    bool captureOnItsOwnClock = false;

private:
    friend class ZUPumpedStream;
    std::atomic<CCAoutput*> connection_{nullptr};
};
