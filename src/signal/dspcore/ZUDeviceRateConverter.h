#pragma once
// Converts one direction of a device connection between the engine's rate and a device that
// runs at another rate, by linear interpolation. Its place between two frames is carried from
// one piece to the next, so that the long-run ratio is exact whatever the pieces' sizes: after
// N device frames since the reset, the output has taken and the input has given exactly
// floor(N x engine rate / device rate) engine frames. Stretching each piece on its own would
// round every piece's length and play at a pitch that depends on the buffer size.
//
// The two directions count alike, so that an input piece and an output piece of the same size
// meet the engine with blocks of the same length (a live input hands on its input block as the
// output's block).
//
// configure() runs on the main thread before the I/O starts (it allocates). Everything else runs
// on the thread that moves the device's blocks (a device's I/O thread, a capture card's
// thread), which owns the state: no lock, no allocation, no wait.
//
// The input may follow a device on a clock of its own: a small correction of its ratio, set
// block by block, keeps what it gives in step with the engine's clock. Without a correction
// the count above holds exactly.

#include <memory>

class ZUDeviceRateConverter {
public:
    enum Direction { kToDevice, kFromDevice };

    // largestPiece: the most device frames one call converts. followsClock (input only): the
    // ratio takes corrections, so the input converts even at the engine's rate. Ends with reset().
    void configure(Direction direction, int engineRate, int deviceRate, int channels, int largestPiece,
                   bool followsClock = false);
    // False while the rates are the same (or unknown) and no clock is followed: the engine meets
    // the device directly.
    bool converts() const { return converts_; }
    // Input: gives 1 / (1 + correction) of the engine frames the rates alone would give, from
    // the next frame on (positive: the device runs fast). Only with followsClock.
    void setCorrection(double correction);
    // Silence before the first frame, no place carried.
    void reset();

    // The engine frames of the converter's buffer: what the output renders into, what the input
    // converts into. Holds the engine frames of any piece up to largestPiece.
    float* engineBuffer() { return engine_.get(); }

    // Output: the engine frames that the next deviceFrames device frames take.
    int engineFramesFor(int deviceFrames) const;
    // Output: deviceFrames device frames from the engineFramesFor(deviceFrames) engine frames
    // rendered into engineBuffer().
    void toDevice(float* device, int deviceFrames);
    // Input: converts deviceFrames device frames into engineBuffer(); returns its engine frames.
    int fromDevice(const float* device, int deviceFrames);

private:
    Direction direction_ = kToDevice;
    bool converts_ = false;
    long long engineRate_ = 0;
    long long deviceRate_ = 0;
    int channels_ = 0;
    // Output: the place of the next device frame after the older held frame, in 1/device rate
    // of an engine frame. Input: the place of the next engine frame after the held frame, in
    // 1/(engine rate x kInputSteps) of a device frame.
    long long phase_ = 0;
    // Input: the step from one engine frame to the next, in the phase's units.
    long long inputStep_ = 0;
    std::unique_ptr<float[]> held_;  // output: the two engine frames around the place; input: the last device frame
    std::unique_ptr<float[]> engine_;
};
