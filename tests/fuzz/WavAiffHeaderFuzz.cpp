// WAV and AIFF headers: the first input byte picks the codec, the rest is the file, read
// through to the end when the header is accepted.
#include "FuzzSupport.h"
#include "media/codecs/ZUDecoderAiff.h"
#include "media/codecs/ZUDecoderWav.h"

#include <algorithm>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    dravik::fuzz::silenceLog();
    const bool aiff = data[0] & 1;
    const std::string path = dravik::fuzz::writeInput(data + 1, size - 1, aiff ? "fuzz.aiff" : "fuzz.wav");
    std::unique_ptr<ZUCodecBase> codec;
    if (aiff)
        codec = std::make_unique<ZUDecoderAiff>(0);
    else
        codec = std::make_unique<ZUDecoderWav>(0);
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    if (!codec->open(&os)) return 0;
    codec->getSeconds();
    // The buffer holds what the header says a frame takes; a few blocks are enough.
    const size_t frameBytes = size_t(os.format.channels > 0 ? os.format.channels : 1) *
                              ((size_t(os.format.bitDepth > 0 ? os.format.bitDepth : 8) + 7) / 8);
    if (frameBytes > (16u << 20)) return 0;
    const int frames = int(std::max<size_t>(1, (1u << 20) / frameBytes));
    std::vector<char> buffer(size_t(frames) * frameBytes);
    int start = 0;
    for (int block = 0; block < 16 && codec->getSamples(buffer.data(), frames, start) > 0; ++block)
        start = -1;
    codec->close();
    return 0;
}
