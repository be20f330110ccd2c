#pragma once
// A deck stand-in whose position and length the test sets, and the open request of a clip
// for a registered video decoder.

#include "media/codecs/ZUCodecBase.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

namespace dravik::test {

class FakeDeck : public ZUAudioSignalSource {
public:
    void GetSamples(float* buffer, int frames) override { std::memset(buffer, 0, sizeof(float) * 2 * frames); }
    void GetSamplesShort(short* buffer, int frames) override { std::memset(buffer, 0, sizeof(short) * 2 * frames); }
    float GetCurrentBPM() override { return 0; }
    int GetCurrentPos() override { return position.load(); }
    int GetLength() override { return length.load(); }
    void BeforeGetSamples(int) override {}

    void setSeconds(double seconds) { position = static_cast<int>(std::lround(seconds * 44100)); }
    std::atomic<int> position{0};
    std::atomic<int> length{0};
};

inline ZUCodecBase::OpenStruct openStructFor(const std::string& path) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    os.format.sampleRate = 44100;
    os.format.channels = 2;
    return os;
}

}  // namespace dravik::test
