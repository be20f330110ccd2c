#pragma once
// An M4A as a broken download leaves it: the encoder's file with its index before the sound
// (so the header reads whole), then part of the sound's bytes overwritten with noise. AAC decodes
// a stray frame out of noise now and then, so a file that is all noise still yields a little
// sound, spread over its length. Optionally the index also lies about the damaged packets' times
// (each claims seconds of sound), while the header still says the song's own length.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dravik::test {

namespace noisym4a {

inline uint32_t read32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void write32(std::string& b, size_t at, uint32_t v) {
    for (int i = 3; i >= 0; i--, v >>= 8)
        b[at + i] = static_cast<char>(v & 0xFF);
}

// The boxes inside [from, to) as (offset, type).
inline std::vector<std::pair<size_t, std::string>> boxes(const std::string& b, size_t from, size_t to) {
    std::vector<std::pair<size_t, std::string>> out;
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = read32(b, at);
        if (size < 8 || at + size > to) break;
        out.emplace_back(at, b.substr(at + 4, 4));
        at += size;
    }
    return out;
}

inline size_t find(const std::string& b, size_t from, size_t to, const std::string& type) {
    for (const auto& [at, t] : boxes(b, from, to))
        if (t == type) return at;
    return std::string::npos;
}

// Makes the samples whose bytes lie in [noiseFrom, noiseTo) claim `claim` units of the track's
// time scale each in the index (its time-to-sample table), the rest keeping their own. The file
// holds one track in one run of chunks, its index before the sound (as the encoder's fast start
// writes it): the table grows, so the boxes around it grow and the chunks' offsets move.
inline bool claimTimes(std::string& b, size_t noiseFrom, size_t noiseTo, uint32_t claim) {
    const size_t moov = find(b, 0, b.size(), "moov");
    const size_t mdat = find(b, 0, b.size(), "mdat");
    if (moov == std::string::npos || mdat == std::string::npos || mdat < moov) return false;
    std::vector<size_t> path = {moov};
    for (const char* type : {"trak", "mdia", "minf", "stbl"}) {
        const size_t parent = path.back();
        const size_t at = find(b, parent + 8, parent + read32(b, parent), type);
        if (at == std::string::npos) return false;
        path.push_back(at);
    }
    const size_t stbl = path.back(), stblEnd = stbl + read32(b, stbl);
    const size_t stts = find(b, stbl + 8, stblEnd, "stts"), stsz = find(b, stbl + 8, stblEnd, "stsz");
    const size_t stsc = find(b, stbl + 8, stblEnd, "stsc"), stco = find(b, stbl + 8, stblEnd, "stco");
    if (stts == std::string::npos || stsz == std::string::npos || stsc == std::string::npos ||
        stco == std::string::npos || read32(b, stsz + 12) != 0)
        return false;
    // Each sample's offset: chunks in order, their samples one after another.
    const uint32_t samples = read32(b, stsz + 16), chunks = read32(b, stco + 12);
    const uint32_t runs = read32(b, stsc + 12);
    std::vector<uint64_t> offset(samples);
    uint32_t sample = 0;
    for (uint32_t chunk = 0; chunk < chunks && sample < samples; chunk++) {
        uint32_t perChunk = 0;
        for (uint32_t r = 0; r < runs; r++)
            if (read32(b, stsc + 16 + 12 * r) <= chunk + 1) perChunk = read32(b, stsc + 20 + 12 * r);
        uint64_t at = read32(b, stco + 16 + 4 * chunk);
        for (uint32_t i = 0; i < perChunk && sample < samples; i++, sample++) {
            offset[sample] = at;
            at += read32(b, stsz + 20 + 4 * sample);
        }
    }
    std::vector<uint32_t> delta;
    for (uint32_t e = 0, n = read32(b, stts + 12); e < n; e++)
        delta.insert(delta.end(), read32(b, stts + 16 + 8 * e), read32(b, stts + 20 + 8 * e));
    if (delta.size() != samples) return false;
    for (uint32_t s = 0; s < samples; s++)
        if (offset[s] >= noiseFrom && offset[s] + read32(b, stsz + 20 + 4 * s) <= noiseTo) delta[s] = claim;
    std::vector<std::pair<uint32_t, uint32_t>> table;
    for (uint32_t d : delta) {
        if (!table.empty() && table.back().second == d)
            table.back().first++;
        else
            table.emplace_back(1, d);
    }
    std::string box(16 + 8 * table.size(), '\0');
    write32(box, 0, static_cast<uint32_t>(box.size()));
    box.replace(4, 4, "stts");
    write32(box, 12, static_cast<uint32_t>(table.size()));
    for (size_t e = 0; e < table.size(); e++) {
        write32(box, 16 + 8 * e, table[e].first);
        write32(box, 20 + 8 * e, table[e].second);
    }
    // Without an edit list: one would cut the packets off where the song's own length ends.
    const size_t trak = path[1];
    if (const size_t edts = find(b, trak + 8, trak + read32(b, trak), "edts"); edts != std::string::npos)
        b.replace(edts + 4, 4, "free");
    const int64_t grown = static_cast<int64_t>(box.size()) - read32(b, stts);
    for (uint32_t chunk = 0; chunk < chunks; chunk++)
        write32(b, stco + 16 + 4 * chunk, static_cast<uint32_t>(read32(b, stco + 16 + 4 * chunk) + grown));
    for (size_t at : path)
        write32(b, at, static_cast<uint32_t>(read32(b, at) + grown));
    b.replace(stts, read32(b, stts), box);
    return true;
}

}  // namespace noisym4a

// A tone of `seconds` at path whose sound bytes from share `from` to share `to` (0..1) are noise;
// with claimSeconds above 0, each packet of the noise claims that long in the file's index, which
// then has no edit list. False when the encoder is missing or the file is not laid out as the
// encoder lays it out.
inline bool makeNoisyM4a(const std::string& path, double seconds, double from, double to, double claimSeconds = 0,
                         const std::string& bitRate = "128k") {
    if (!runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2", "-c:a",
                     "aac", "-b:a", bitRate, "-movflags", "+faststart", path}))
        return false;
    std::string bytes = readTextFile(path);
    const size_t mdat = noisym4a::find(bytes, 0, bytes.size(), "mdat");
    if (mdat == std::string::npos) return false;
    const size_t sound = noisym4a::read32(bytes, mdat) - 8;
    const size_t noiseFrom = mdat + 8 + static_cast<size_t>(sound * from);
    const size_t noiseTo = mdat + 8 + static_cast<size_t>(sound * to);
    std::mt19937 random(7);
    for (size_t i = noiseFrom; i < noiseTo; i++)
        bytes[i] = static_cast<char>(random() & 0xFF);
    // The time scale of an AAC track is its rate. Without its edit list the song's first packet
    // plays whole (the encoder's priming with it).
    if (claimSeconds > 0 &&
        !noisym4a::claimTimes(bytes, noiseFrom, noiseTo, static_cast<uint32_t>(claimSeconds * 44100)))
        return false;
    writeTextFile(path, bytes);
    return true;
}

}  // namespace dravik::test
