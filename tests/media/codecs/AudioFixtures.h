#pragma once
// Test audio made with the real encoders: the ffmpeg tool run without a shell.

#include "ToolRunner.h"

#include <string>
#include <vector>

namespace dravik::test {

// The test signal: channel k holds 0.4 sin(2π(440 + 110k)t) + 0.3 sin(2π(3000 + 500k)t),
// so that channel order, rate and sample alignment all show in the decoded data.
bool makeAudio(const std::string& path, int rate, int channels, double seconds,
               const std::vector<std::string>& codecArgs);

}  // namespace dravik::test
