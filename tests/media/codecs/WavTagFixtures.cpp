/*
 * Produces WAV files with tags in chosen places and reports what they contain. makeTaggedWav lets
 * ffmpeg write the file, then splices in an ID3v2 tag cut from a short scratch MP3 and corrects
 * the RIFF size; oddWav and infoField assemble their bytes by hand, so that sizes and padding can
 * be set freely. probeTags, audioMd5 and riffChunks look at a finished file, and retagElsewhere
 * rewrites one through ffmpeg.
 */
#include "WavTagFixtures.h"

#include "AudioFixtures.h"
#include "ToolRunner.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dravik::test {

namespace {

// A file that cannot be opened reads as an empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Takes the highest byte first, so each shift makes room for the next lower one. The caller must
// make sure that four bytes exist at that position.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::string le32Bytes(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

void addMetadata(std::vector<std::string>& args, const TagTexts& tags) {
    for (const auto& [key, value] : tags) {
        // Key and value travel as one argument of their own, so spaces in a tag need no quoting.
        args.push_back("-metadata");
        args.push_back(key + "=" + value);
    }
}

// The ID3v2 tag the ffmpeg tool writes at the head of an MP3; "" when it fails.
std::string id3Tag(const std::string& scratch, const TagTexts& tags) {
    std::vector<std::string> args = {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_xing", "0"};
    addMetadata(args, tags);
    if (!makeAudio(scratch, 44100, 1, 0.05, args)) return "";
    const std::string mp3 = readFile(scratch);
    // Removed before the checks, so a file without a usable tag does not stay behind either.
    std::remove(scratch.c_str());
    if (mp3.size() < 10 || mp3.compare(0, 3, "ID3") != 0) return "";
    size_t size = 0;
    // The tag size holds seven bits per byte: 00 00 02 01 means 2 × 128 + 1 = 257. It leaves out
    // the ten-byte header, which is added back below.
    for (size_t i = 6; i < 10; ++i)
        size = (size << 7) | (static_cast<unsigned char>(mp3[i]) & 0x7f);
    return mp3.size() < 10 + size ? "" : mp3.substr(0, 10 + size);
}

// Where each RIFF chunk starts, with its id.
std::vector<std::pair<size_t, std::string>> chunksOf(const std::string& wav) {
    std::vector<std::pair<size_t, std::string>> chunks;
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE". The condition guarantees a
    // whole chunk header for the reads inside.
    for (size_t at = 12; at + 8 <= wav.size();) {
        chunks.emplace_back(at, wav.substr(at, 4));
        const size_t size = le32(wav, at + 4);
        // Chunks start at even offsets, so a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size % 2);
    }
    return chunks;
}

}  // namespace

bool makeTaggedWav(const std::string& path, const TagTexts& info, const TagTexts& id3) {
    std::vector<std::string> args = {"-c:a", "pcm_s16le"};
    addMetadata(args, info);
    if (!makeAudio(path, 44100, 2, 1.0, args)) return false;
    if (id3.empty()) return true;
    const std::string tag = id3Tag(path + ".mp3", id3);
    std::string wav = readFile(path);
    // Zero can mean "not found", because no chunk starts before offset 12.
    size_t data = 0;
    for (const auto& [at, id] : chunksOf(wav))
        if (id == "data") data = at;
    if (tag.empty() || data == 0) return false;
    std::string chunk = "id3 " + le32Bytes(static_cast<uint32_t>(tag.size())) + tag;
    // The pad byte keeps the following chunk at an even offset and is not counted in the size
    // written above.
    if (tag.size() % 2) chunk += '\0';
    wav.insert(data, chunk);
    // The RIFF size covers what follows its first eight bytes, so it has to be rewritten after the
    // insertion.
    wav.replace(4, 4, le32Bytes(static_cast<uint32_t>(wav.size() - 8)));
    return writeFile(path, wav);
}

TagTexts probeTags(const std::string& path) {
    const ToolRun run = runToolCapture(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path},
        ToolOutput::Stdout, 60);
    TagTexts tags;
    if (run.exitCode != 0) return tags;
    std::istringstream lines(run.output);
    const std::string prefix = "TAG:";
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        // The first equals sign divides the line: "TAG:title=A=B" gives "title" and "A=B".
        if (line.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos) continue;
        tags[line.substr(prefix.size(), equals - prefix.size())] = line.substr(equals + 1);
    }
    return tags;
}

bool retagElsewhere(const std::string& path, const TagTexts& tags) {
    const size_t dot = path.rfind('.');
    // The path must have an extension. Keeping it last, as in "a.retag.wav", lets ffmpeg choose
    // the same container.
    const std::string scratch = path.substr(0, dot) + ".retag" + path.substr(dot);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v",   "error",         "-y", "-i", path, "-map",
                                     "0",      "-c",       "copy", "-map_metadata", "0"};
    addMetadata(args, tags);
    args.push_back(scratch);
    // The rename happens after a successful run, so a failed one leaves the original file in
    // place.
    return runProgram(args, 60) && std::rename(scratch.c_str(), path.c_str()) == 0;
}

// Returns ffmpeg's output line unparsed, for comparison between files; an empty text stands for a
// failed run.
std::string audioMd5(const std::string& path) {
    const ToolRun run =
        runToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"},
                       ToolOutput::Stdout, 60);
    return run.exitCode == 0 ? run.output : "";
}

std::vector<std::string> riffChunks(const std::string& path) {
    std::vector<std::string> ids;
    for (const auto& chunk : chunksOf(readFile(path)))
        ids.push_back(chunk.second);
    return ids;
}

std::string infoField(const char* id, const std::string& bytes, bool pad) {
    // The size leaves out the pad: "abc" declares 3 but takes up 4 bytes after the size when
    // padded.
    return id + le32Bytes(static_cast<uint32_t>(bytes.size())) + bytes +
           (pad && bytes.size() % 2 ? std::string(1, '\0') : "");
}

std::string oddWav(const std::string& info, uint32_t overstated) {
    constexpr uint32_t kRate = 44100, kBytes = 2 * kRate;
    // The explicit length of 4 is needed because the literals contain zero bytes. They hold PCM
    // and one channel here, then two bytes per frame and 16 bits per sample.
    const std::string fmt = "fmt " + le32Bytes(16) + std::string("\x01\x00\x01\x00", 4) + le32Bytes(kRate) +
                            le32Bytes(kBytes) + std::string("\x02\x00\x10\x00", 4);
    const std::string data = "data" + le32Bytes(kBytes) + std::string(kBytes, '\0');
    // With 11 bytes of info the list declares 15, the 4 of "INFO" included. With overstated at 4
    // it declares 19, gets no pad, and its declared end lies beyond the end of the file.
    std::string list = "LIST" + le32Bytes(static_cast<uint32_t>(4 + info.size()) + overstated) + "INFO" + info;
    if (!overstated && info.size() % 2) list += '\0';
    const std::string body = "WAVE" + fmt + data + list;
    return "RIFF" + le32Bytes(static_cast<uint32_t>(body.size())) + body;
}

}  // namespace dravik::test
