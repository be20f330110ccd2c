/*
 * Construction builds the device connection at the engine rate, and the getters work without one.
 */
#include "output/audiodevice/ZUAudioIO.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>

ZUAudioIO::ZUAudioIO(int outputDevice, ZUAudioDeviceCallback inputCallback, ZUAudioDeviceCallback outputCallback,
                     int bufferFrames, void* data, void*, int, int inputDevice) {
    const int devices = getAudioDeviceTotal(0, 0);
    // Returning here keeps the clamp valid: zero devices would give it an upper bound of -1, below
    // its lower bound 0.
    if (devices <= 0) return;
    outputDevice = std::clamp(outputDevice, 0, devices - 1);
    // Unlike the output index, inputDevice goes on unclamped.
    connection_ = std::make_unique<CCAoutput>(outputDevice, inputDevice, kEngineRate, inputChannels_, outputChannels_,
                                              inputCallback, outputCallback, bufferFrames, data);
}

ZUAudioIO::~ZUAudioIO() = default;
