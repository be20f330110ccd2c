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
// on the device's I/O thread, which owns the state: no lock, no allocation, no wait.

#include <memory>

class ZUDeviceRateConverter {
public:
    enum Direction { kToDevice, kFromDevice };

    // largestPiece: the most device frames one call converts. Ends with reset().
    void configure(Direction direction, int engineRate, int deviceRate, int channels, int largestPiece);
    // False while the rates are the same (or unknown): the engine meets the device directly.
    bool converts() const { return converts_; }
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
    // 1/engine rate of a device frame.
    long long phase_ = 0;
    std::unique_ptr<float[]> held_;  // output: the two engine frames around the place; input: the last device frame
    std::unique_ptr<float[]> engine_;
};
