#pragma once
// The device layer's streams: what moves blocks between a device and its connection's
// I/O procedure. An ALSA stream runs its own I/O thread over a playback PCM and, for
// input, a capture PCM (a capture on a clock of its own is read by a second thread, which waits
// for it alone); the null stream paces itself by a clock; the pumped stream waits
// for the test. Opened and closed on the main thread; deleting a stream stops it first.

#include "base/common/ZUEngineRate.h"
#include "output/audiodevice/CCAoutput.h"

#include <memory>

class ZUAudioDeviceStream {
public:
    virtual ~ZUAudioDeviceStream() = default;
    // Starts the I/O; false when the device refuses.
    virtual bool start() = 0;
};

struct ZUAudioStreamSetup {
    const TCAdevice* output = nullptr;
    const TCAdevice* input = nullptr;  // the device whose capture side feeds the input; null: none
    int outputChannels = 0;
    int inputChannels = 0;
    int bufferFrames = 0;  // requested, within the device's range
    unsigned engineRate = kEngineRate;
};

struct ZUAudioStreamResult {
    int bufferFrames = 0;
    double outputRate = kEngineRateHz;
    double inputRate = kEngineRateHz;
    int inputChannels = 0;  // 0 when the input side could not be opened
    int inputPeriod = 0;    // the capture's period in its frames; 0 when it has none of its own
    // Capture and playback run on separate clocks (two devices, a sound server): the input
    // follows the output's clock by a correction of its ratio.
    bool separateClocks = false;
};

// The buffer a capture is given, in its frames: whole periods of its own, at least two, covering
// two of the output's cycles (outputPeriod frames at outputRate) and one period more, so that it
// holds what it captures while the output writes, whatever its period.
int captureBufferFrames(int capturePeriod, double captureRate, int outputPeriod, double outputRate);

// Null when the output side cannot be opened.
std::unique_ptr<ZUAudioDeviceStream> openAudioDeviceStream(CCAoutput& owner, const ZUAudioStreamSetup& setup,
                                                           ZUAudioStreamResult& result);

// ALSA probing for the scan.
struct ZUAlsaPcmInfo {
    int outputChannels = 0;
    int inputChannels = 0;
    int minBufferFrames = 0;
    int maxBufferFrames = 0;
    int bufferFrames = 0;
};
// The PCM names the ALSA hints list for playback, "null" left out (it would run unpaced).
// Calls `found(name, data)` for each.
void listAlsaPcmHints(void (*found)(const char* name, void* data), void* data);
// Opens the PCM without blocking, for playback and for capture, and reads its ranges.
// False when it cannot play. Channel counts as pcmChannelCount gives them, with the given
// counts as the wanted ones.
bool probeAlsaPcm(const char* pcm, int unlimitedOutputs, int unlimitedInputs, ZUAlsaPcmInfo& info);
// The channels a PCM has, from its channel range: a card's own PCM (hardware) or one of a fixed
// count has its most; a converting plug-in with a range (a sound server's PCM reports 1 to 32)
// gets the wanted count (stereo for the scan) clamped into its range, so that buses routed past
// the channels really behind it are not folded into them; a range past 64 gets the wanted count.
int pcmChannelCount(bool hardware, int least, int most, int wanted);
