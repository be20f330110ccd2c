/*
 * Finds the video4linux cards by walking sysfs, and lists the modes of one device by asking its
 * driver. The card scan takes names and numbers from the class directories and pairs a video node
 * with a sound card by comparing the hardware paths their "device" links resolve to. The mode
 * query opens the device node itself and walks formats, sizes and frame intervals in three nested
 * loops. Neither reports an error: what cannot be read is left out or gives an empty result.
 */
#include "media/capture/ZUVideo4LinuxCards.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr const char* kVideoPrefix = "video";
constexpr const char* kSoundPrefix = "card";
// A device offering hundreds of sizes and rates is read no further.
constexpr int kMostEnumerated = 256;

// The formats the devices send that FFmpeg's video4linux input takes by name; a size and rate
// offered in several is asked in the one the device lists first.
struct DeviceFormat {
    uint32_t fourcc;
    const char* name;
};
constexpr DeviceFormat kDeviceFormats[] = {
    {V4L2_PIX_FMT_YUYV, "yuyv422"},   {V4L2_PIX_FMT_UYVY, "uyvy422"}, {V4L2_PIX_FMT_NV12, "nv12"},
    {V4L2_PIX_FMT_YUV420, "yuv420p"}, {V4L2_PIX_FMT_MJPEG, "mjpeg"},
};

const char* deviceFormatName(uint32_t fourcc) {
    for (const DeviceFormat& format : kDeviceFormats)
        if (format.fourcc == fourcc) return format.name;
    return nullptr;
}

// The number after the prefix, or -1 when the name is not prefix + digits.
int numberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = name.substr(prefix.size());
    // Six digits at most keep the number within what atoi can return. "video10" gives 10, while
    // "video" and "video2a" give -1.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::atoi(digits.c_str());
}

// A file that is missing or cannot be read gives an empty string, which the callers treat as no
// value.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// Resolving the link gives entries of the same hardware the same path, so paths can be compared.
// An entry without a device gives an empty path.
fs::path deviceOf(const fs::path& classEntry) {
    std::error_code error;
    const fs::path device = fs::canonical(classEntry / "device", error);
    return error ? fs::path() : device;
}

// A USB interface ("1-2:1.0") shares its device with the other interfaces of the same device.
bool sameHardware(const fs::path& video, const fs::path& sound) {
    // Two unresolved paths would otherwise compare equal and pair unrelated entries.
    if (video.empty() || sound.empty()) return false;
    if (video == sound) return true;
    const std::string name = video.filename().string();
    // Interfaces "1-2:1.0" and "1-2:1.2" both lie under "1-2", so they match. Without the colon
    // test, separate devices that merely share a parent, such as a bus, would match too.
    return name.find(':') != std::string::npos && video.parent_path() == sound.parent_path();
}

// Directory order is not fixed, so the lowest matching number is taken to give the same answer on
// each scan: cards 3 and 1 give "plughw:1,0". An empty result means the card has no sound.
std::string soundCardOf(const fs::path& video, const fs::path& sysRoot) {
    std::error_code error;
    int best = -1;
    for (const fs::directory_entry& entry : fs::directory_iterator(sysRoot / "class" / "sound", error)) {
        const int card = numberAfter(entry.path().filename().string(), kSoundPrefix);
        if (card >= 0 && (best < 0 || card < best) && sameHardware(video, deviceOf(entry.path()))) best = card;
    }
    return best < 0 ? "" : "plughw:" + std::to_string(best) + ",0";
}

// A signal can interrupt the call with EINTR, which would otherwise look like the end of an
// enumeration.
int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

std::vector<ZUCaptureSourceDetails> findVideo4LinuxCards(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<std::pair<int, ZUCaptureSourceDetails>> found;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(sysRoot) / "class" / "video4linux", error)) {
        const std::string node = entry.path().filename().string();
        const int number = numberAfter(node, kVideoPrefix);
        if (number < 0) continue;
        const std::string index = firstLine(entry.path() / "index");
        // An entry without an index file is accepted as if it were index 0.
        if (!index.empty() && index != "0") continue;
        const fs::path devicePath = fs::path(devRoot) / node;
        std::error_code missing;
        if (!fs::exists(devicePath, missing)) continue;
        ZUCaptureSourceDetails card;
        card.name = firstLine(entry.path() / "name");
        if (card.name.empty()) card.name = node;
        card.videoFormat = "v4l2";
        card.videoAddress = devicePath.string();
        card.audioAddress = soundCardOf(deviceOf(entry.path()), sysRoot);
        if (!card.audioAddress.empty()) card.audioFormat = "alsa";
        // The number is kept beside the card because sorting by name would put video10 before
        // video2.
        found.emplace_back(number, card);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ZUCaptureSourceDetails> cards;
    for (auto& [number, card] : found)
        cards.push_back(std::move(card));
    return cards;
}

std::vector<ZUCaptureModeDetails> queryVideo4LinuxModes(const std::string& devicePath, long largestPixels) {
    std::vector<ZUCaptureModeDetails> modes;
    const int fd = open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return modes;
    int asked = 0;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver refuses an index past its last entry, and that failure ends the loop. The size
    // and interval loops below end in the same way.
    for (format.index = 0; ioctlRetrying(fd, VIDIOC_ENUM_FMT, &format) == 0; format.index++) {
        const char* name = deviceFormatName(format.pixelformat);
        if (!name) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        // Sizes given as a range (stepwise or continuous) end this loop at once, so such a format
        // adds no modes.
        for (size.index = 0;
             ioctlRetrying(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
             size.index++) {
            const int width = static_cast<int>(size.discrete.width), height = static_cast<int>(size.discrete.height);
            // The product is widened to long before multiplying. A size that is too large is
            // skipped, and the smaller ones after it are still asked.
            if (static_cast<long>(width) * height > largestPixels) continue;
            v4l2_frmivalenum interval{};
            interval.pixel_format = format.pixelformat;
            interval.width = size.discrete.width;
            interval.height = size.discrete.height;
            // The count runs across all formats and sizes, not per size. It is raised before the
            // test, so at most 255 intervals are looked at; the breaks below then end the outer
            // loops.
            for (interval.index = 0; ioctlRetrying(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0 &&
                                     interval.type == V4L2_FRMIVAL_TYPE_DISCRETE && ++asked < kMostEnumerated;
                 interval.index++) {
                // An interval of num/den seconds is a rate of den/num frames a second.
                const ZUCaptureModeDetails mode{width, height, static_cast<int>(interval.discrete.denominator),
                                                static_cast<int>(interval.discrete.numerator), name};
                // Rates are compared by cross-multiplying, so 30/1 and 30000/1000 count as the
                // same: 30 * 1000 == 30000 * 1. The earlier entry stays, and with it the format
                // the device lists first.
                const bool known = std::any_of(modes.begin(), modes.end(), [&](const ZUCaptureModeDetails& m) {
                    return m.width == mode.width && m.height == mode.height &&
                           static_cast<long>(m.rateNum) * mode.rateDen == static_cast<long>(mode.rateNum) * m.rateDen;
                });
                // A zero on either side is no usable rate, and a driver value too large for int
                // turns negative in the cast; both are dropped.
                if (mode.rateNum > 0 && mode.rateDen > 0 && !known) modes.push_back(mode);
            }
            if (asked >= kMostEnumerated) break;
        }
        if (asked >= kMostEnumerated) break;
    }
    close(fd);
    // Area decides before rate, so 1920x1080 at 30 comes before 1280x720 at 60. At equal area,
    // 60/1 goes ahead of 30000/1001, as 60 * 1001 > 30000 * 1.
    std::stable_sort(modes.begin(), modes.end(), [](const ZUCaptureModeDetails& a, const ZUCaptureModeDetails& b) {
        const long areaA = static_cast<long>(a.width) * a.height, areaB = static_cast<long>(b.width) * b.height;
        // Rates compared as fractions: a.num / a.den > b.num / b.den.
        return std::make_tuple(areaA, static_cast<long>(a.rateNum) * b.rateDen) >
               std::make_tuple(areaB, static_cast<long>(b.rateNum) * a.rateDen);
    });
    return modes;
}
