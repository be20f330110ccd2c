#pragma once
// Runs the ffmpeg tool on a test file (no shell, bounded in time) and reads what it decodes.

#include "ToolRunner.h"

#include <string>
#include <vector>

namespace dravik::test {

// Decodes any audio file to interleaved 32-bit floats at 44100 Hz with `channels` channels.
std::vector<float> decodeWithFfmpeg(const std::string& file, int channels, const std::string& scratchFolder);

// The whole file as bytes.
std::string readFileBytes(const std::string& file);

}  // namespace dravik::test
