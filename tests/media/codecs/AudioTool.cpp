/*
 * Has the ffmpeg tool write raw floats to a scratch file, then loads that file as samples.
 */
#include "AudioTool.h"

#include "AudioFixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace dravik::test {

std::vector<float> decodeWithFfmpeg(const std::string& file, int channels, const std::string& scratchFolder) {
    // The name is fixed, so a second decode into the same folder overwrites the first.
    std::string raw = scratchFolder + "/decoded.f32";
    if (!runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-f", "f32le", "-ac",
                     std::to_string(channels), "-ar", "44100", raw}))
        return {};
    std::string bytes = readFileBytes(raw);
    // The division drops an incomplete last float: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::string readFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dravik::test
