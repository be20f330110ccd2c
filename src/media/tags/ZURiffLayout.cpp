#include "media/tags/ZURiffLayout.h"

#include "base/common/ZUFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// An INFO list larger than this is no list of texts: an edit is not risked.
constexpr uint32_t kMaxInfoBytes = 16u << 20;

// RF64 and BW64 files keep their RIFF and data sizes in a "ds64" chunk (64 bits each, in this
// order) and 0xFFFFFFFF where RIFF keeps them.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
constexpr size_t kDs64DataSizeAt = 8;
struct RiffForm {
    const char* id;
    bool ds64;
};
constexpr RiffForm kRiffForms[] = {{"RIFF", false}, {"RF64", true}, {"BW64", true}};

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const unsigned char* p) {
    return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32;
}

// As TagLib and FFmpeg take chunk ids: four printable ASCII characters, the first no space.
bool validId(const unsigned char* id) {
    if (id[0] == ' ') return false;
    for (int i = 0; i < 4; ++i)
        if (id[i] < 32 || id[i] > 126) return false;
    return true;
}

// Lead bytes and continuation bytes in order (overlong forms of three and four bytes aside).
bool isUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t more = c < 0x80 ? 0 : c < 0xC2 ? 4 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : 4;
        if (more == 4 || (more > 0 && i + more >= bytes.size())) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c < 0x80) {
            out += b;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The field's text: its bytes up to the first zero, UTF-8 as it stands, else read as Latin-1.
std::string fieldText(const unsigned char* value, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(value), size);
    bytes.resize(std::strlen(bytes.c_str()));
    return isUtf8(bytes) ? bytes : latin1ToUtf8(bytes);
}

// The fields of an INFO list's content (after "INFO"), as FFmpeg reads them: a field's pad byte
// is taken only where it is there (a zero), so a field without one does not hide the next.
void parseInfo(const std::vector<unsigned char>& list, std::vector<ZURiffInfoField>& fields) {
    size_t p = 0;
    while (p + 8 <= list.size()) {
        if (!validId(&list[p])) {
            if (list[p] != 0) break;
            ++p;  // a stray zero: a pad byte where none was needed
            continue;
        }
        const uint32_t size = le32(&list[p + 4]);
        if (size > list.size() - p - 8) break;
        ZURiffInfoField field{std::string(reinterpret_cast<const char*>(&list[p]), 4), fieldText(&list[p + 8], size)};
        p += 8 + size;
        if ((size & 1) && p < list.size() && list[p] == 0) ++p;
        // A field named twice: the later one counts, as for the other readers.
        bool replaced = false;
        for (ZURiffInfoField& known : fields)
            if (known.id == field.id) {
                known.text = field.text;
                replaced = true;
            }
        if (!replaced) fields.push_back(std::move(field));
    }
}

}  // namespace

ZURiffLayout readRiffLayout(const ZURiffReadAt& readAt, uint64_t size) {
    ZURiffLayout layout;
    unsigned char header[12];
    if (size < sizeof header || !readAt(0, header, sizeof header) || std::memcmp(header + 8, "WAVE", 4) != 0)
        return layout;
    const RiffForm* form = nullptr;
    for (const RiffForm& f : kRiffForms)
        if (std::memcmp(header, f.id, 4) == 0) form = &f;
    if (!form) return layout;
    layout.wave = true;
    int infoLists = 0;
    uint64_t dataSize = kSizeInDs64;
    uint64_t pos = sizeof header;
    while (pos + 8 <= size) {
        unsigned char chunk[8];
        if (!readAt(pos, chunk, sizeof chunk) || !validId(chunk)) break;  // what follows is no chunk
        const std::string id(reinterpret_cast<const char*>(chunk), 4);
        uint64_t chunkSize = le32(chunk + 4);
        unsigned char ds64[kDs64DataSizeAt + 8];
        if (form->ds64 && id == "ds64" && chunkSize >= sizeof ds64 && readAt(pos + 8, ds64, sizeof ds64))
            dataSize = le64(ds64 + kDs64DataSizeAt);
        if (form->ds64 && id == "data" && chunkSize == kSizeInDs64) chunkSize = dataSize;
        // What the chunk holds within the file: a list cut short is still read as far as it goes.
        const uint64_t held = std::min<uint64_t>(chunkSize, size - pos - 8);
        unsigned char type[4];
        if (id == "LIST" && held >= 4 && readAt(pos + 8, type, 4) && std::memcmp(type, "INFO", 4) == 0) {
            if (++infoLists > 1) {
                layout.unsafe = "it holds more than one INFO list";
                break;
            }
            if (held > kMaxInfoBytes) {
                layout.unsafe = "its INFO list is " + std::to_string(chunkSize) + " bytes long";
                break;
            }
            std::vector<unsigned char> list(held - 4);
            if (!list.empty() && !readAt(pos + 12, list.data(), list.size())) break;
            parseInfo(list, layout.info);
        }
        if (chunkSize > held) {
            layout.unsafe = "its '" + id + "' chunk declares " + std::to_string(chunkSize - held) +
                            " bytes more than the file holds";
            break;
        }
        pos += 8 + chunkSize;
        // The pad byte of an odd size, where it is there.
        unsigned char pad = 1;
        if ((chunkSize & 1) && pos < size && readAt(pos, &pad, 1) && pad == 0) ++pos;
    }
    // TagLib knows no ds64 chunk: its save would write a RIFF size in place of 0xFFFFFFFF and
    // leave the ds64 sizes as they were.
    if (form->ds64)
        layout.unsafe = std::string("it is an ") + form->id + " file, whose sizes the tag writer would damage";
    return layout;
}

ZURiffLayout readRiffLayout(const std::string& path) {
    const int fd = OpenRegularFileDescriptor(path.c_str());
    if (fd < 0) return {};
    struct stat info;
    ZURiffLayout layout;
    if (fstat(fd, &info) == 0) {
        layout = readRiffLayout(
            [fd](uint64_t offset, void* to, size_t n) {
                return pread(fd, to, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
            },
            static_cast<uint64_t>(info.st_size));
    }
    close(fd);
    return layout;
}
