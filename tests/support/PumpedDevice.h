#pragma once
// Pumped sound devices for tests: the test plays them block by block on its own thread.

#include "base/common/ZUEngineRate.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

namespace dravik::test {

// A pumped device's description at the engine's rate, with buffers of 32 to 4096 frames.
inline TCAdevice pumpedDevice(const char* name, ZUPumpedAudioDevice* device, int outputs, int inputs = 0,
                              int bufferFrames = 0) {
    TCAdevice d;
    d.kind = kCAdevicePumped;
    d.name = const_cast<char*>(name);
    d.pumped = device;
    d.outputChannels = outputs;
    d.inputChannels = inputs;
    d.rate = kEngineRate;
    d.minBufferFrames = 32;
    d.maxBufferFrames = 4096;
    d.bufferFrames = bufferFrames;
    return d;
}

// Lists the device after the ones the scan finds; its index.
inline int listPumpedDevice(ZUPumpedAudioDevice& device, const char* name, int outputs) {
    addExtraAudioDevice(pumpedDevice(name, &device, outputs));
    scanAudioDevices();
    return getAudioDeviceTotal(0, 0) - 1;
}

}  // namespace dravik::test
