#pragma once
// The chunks of a RIFF WAVE file as they lie on the disk, read without TagLib: the RIFF INFO
// list's fields as other readers (FFmpeg's) take them, and whether the file's layout lets an
// edit of its tags be written safely.
//
// Other writers leave INFO fields without their terminating zero and without the pad byte an
// odd length needs, and texts that are not UTF-8; TagLib's own INFO reading loses every field
// after such a one, and its save then drops them. A chunk that declares more than the file holds
// makes TagLib write a second list beside the first, which readers still take. RF64 (and BW64)
// files are read, their data size taken from their ds64 chunk, but never edited: TagLib's save
// knows no ds64 chunk.
//
// Threads: any; nothing shared.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ZURiffInfoField {
    std::string id;    // four ASCII letters or digits, "IART"
    std::string text;  // UTF-8: the bytes up to the first zero, taken as Latin-1 when not UTF-8
};

struct ZURiffLayout {
    bool wave = false;                  // a RIFF (or RF64) WAVE file
    std::vector<ZURiffInfoField> info;  // the first INFO list's fields in file order
    std::string unsafe;                 // why an edit would not be written safely; empty when it would
};

// Reads `n` bytes at `offset` into `to`; false when they are not all there.
using ZURiffReadAt = std::function<bool(uint64_t offset, void* to, size_t n)>;

// Walks the chunks of a file of `size` bytes.
ZURiffLayout readRiffLayout(const ZURiffReadAt& readAt, uint64_t size);
// The same for the file at the path; not a WAVE file when it cannot be read.
ZURiffLayout readRiffLayout(const std::string& path);
