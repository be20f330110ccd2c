/*
 * Builds test media and reads media back. Clips come from the ffmpeg tool, with the frame number
 * drawn as a grey level that countedFrame turns back into a number; CDG files are written packet
 * by packet, with makeCdg joining the palette and fill packets into a timed sequence. probe runs
 * ffprobe and splits its lines into keys and values.
 */
#include "VideoFixtures.h"

#include "AudioFixtures.h"
#include "ToolRunner.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace dravik::test {

bool makeCountingVideo(const std::string& path, int width, int height, const std::string& rate, double seconds,
                       const std::vector<std::string>& codecArgs, bool tone) {
    const std::string duration = std::to_string(seconds);
    // Luma runs from 16 to 16 + 2 × 99 = 214 and starts again at frame 100. Both chroma planes
    // stay at the neutral 128, so the picture is grey and red, green and blue agree.
    const std::string pictures = "nullsrc=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
                                 ":d=" + duration + ",format=yuv420p,geq=lum='16+2*mod(N\\,100)':cb=128:cr=128";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-y",     "-f",       "lavfi",        "-i",        pictures};
    if (tone) {
        for (const char* a : {"-f", "lavfi", "-i"})
            args.push_back(a);
        args.push_back("sine=f=440:r=44100:d=" + duration);
    }
    // ffmpeg applies options to the next file named, so these must follow the inputs and precede
    // the output path.
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(path);
    return runProgram(args);
}

// Frame 50 has luma 116, which shows as about 116 in RGB; 116 × 219 / 255 / 2 is 49.8 and rounds
// to 50. Frame 150 gives 50 as well.
int countedFrame(uint8_t value) {
    // Limited-range luma 16 + 2n becomes 2n × 255 / 219 in full-range RGB.
    return static_cast<int>(std::lround(value * 219.0 / 255.0 / 2.0));
}

// The data occupies bytes 4 to 19; missing bytes stay zero and those beyond 16 are dropped.
std::vector<uint8_t> cdgPacket(int instruction, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packet(24, 0);
    packet[0] = 0x09;
    packet[1] = static_cast<uint8_t>(instruction);
    for (size_t i = 0; i < data.size() && i < 16; i++)
        packet[4 + i] = data[i];
    return packet;
}

std::vector<uint8_t> cdgLoadPalette(const std::vector<int>& colours) {
    std::vector<uint8_t> data(16, 0);
    for (size_t i = 0; i < colours.size() && i < 8; i++) {
        // The 12 bits are split into two six-bit halves: 0xF80 becomes 0x3E and 0x00. Entries not
        // given stay black.
        data[2 * i] = static_cast<uint8_t>((colours[i] >> 6) & 0x3F);
        data[2 * i + 1] = static_cast<uint8_t>(colours[i] & 0x3F);
    }
    return cdgPacket(30, data);
}

std::vector<uint8_t> cdgMemoryPreset(int colour) {
    return cdgPacket(1, {static_cast<uint8_t>(colour & 0x0F), 0});
}

bool makeCdg(const std::string& path, const std::vector<int>& palette, const std::vector<int>& colours) {
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t> load = cdgLoadPalette(palette);
    for (size_t second = 0; second < colours.size(); second++) {
        for (int k = 0; k < 300; k++) {
            // The palette goes out before the first fill. Further loads repeat the same colours,
            // so they just pad the second to 300 packets without changing the picture.
            const std::vector<uint8_t> packet = k == 1 ? cdgMemoryPreset(colours[second]) : load;
            out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
        }
    }
    return static_cast<bool>(out);
}

namespace {
std::string runAndRead(const std::vector<std::string>& args) {
    return runToolCapture(args, ToolOutput::Stdout).output;
}
}  // namespace

std::map<std::string, std::string> probe(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(
        runAndRead({"ffprobe", "-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "flat", path}));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // The length check keeps a lone quote from being taken for both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

}  // namespace dravik::test
