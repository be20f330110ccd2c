#pragma once
// Test videos made with the ffmpeg tool, synthetic CDG karaoke graphics, and ffprobe's
// view of a file, all run without a shell.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dravik::test {

// A clip whose brightness counts its frames (luma 16 + 2 × (frame number mod 100)), with a
// 440 Hz tone at 44100 Hz beside it when tone is set. rate is ffmpeg's frame rate text
// ("25", "30000/1001"); codecArgs choose the video and audio encoders.
bool makeCountingVideo(const std::string& path, int width, int height, const std::string& rate, double seconds,
                       const std::vector<std::string>& codecArgs, bool tone = true);
// The frame number a counting clip's red, green or blue value shows.
int countedFrame(uint8_t value);

// One CDG packet: the graphics command with an instruction and its 16 data bytes.
std::vector<uint8_t> cdgPacket(int instruction, const std::vector<uint8_t>& data);
// Loads colours 0 to 7 of the palette; each colour is 12-bit 0xRGB.
std::vector<uint8_t> cdgLoadPalette(const std::vector<int>& colours);
// Fills the screen with a palette colour.
std::vector<uint8_t> cdgMemoryPreset(int colour);
// A CDG file showing colour index colours[k] from second k on (300 packets a second).
bool makeCdg(const std::string& path, const std::vector<int>& palette, const std::vector<int>& colours);

// ffprobe -show_format -show_streams -count_frames in its "flat" form:
// "streams.stream.0.codec_type" → "video", "format.duration" → "2.000000".
std::map<std::string, std::string> probe(const std::string& path);

}  // namespace dravik::test
