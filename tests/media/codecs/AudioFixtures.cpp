/*
 * Builds one aevalsrc expression for each channel and has the ffmpeg tool encode the result to the
 * given path.
 */
#include "AudioFixtures.h"

#include <cstdio>
#include <string>
#include <vector>

namespace dravik::test {

bool makeAudio(const std::string& path, int rate, int channels, double seconds,
               const std::vector<std::string>& codecArgs) {
    std::string exprs;
    for (int k = 0; k < channels; k++) {
        if (k) exprs += "|";
        exprs += "0.4*sin(2*PI*" + std::to_string(440 + 110 * k) + "*t)+0.3*sin(2*PI*" +
                 std::to_string(3000 + 500 * k) + "*t)";
    }
    std::string source = "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-y",     "-f",       "lavfi",        "-i",        source};
    // ffmpeg applies options to the file named after them, so the codec arguments must follow the
    // input and precede the output path.
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(path);
    return runProgram(args);
}

}  // namespace dravik::test
