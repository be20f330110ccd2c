/*
 * Reaches USB HID devices through hidapi and works out how long their output reports are. A
 * backend lists devices or opens one by path, starting the library on first use. Opening also
 * switches the device to non-blocking reads and parses its report descriptor from sysfs once; the
 * resulting length stays with the device object. The descriptor parser and the UTF-8 conversion
 * are free functions that need no device.
 */
#include "program/controllers/ZUHidBackend.h"

#include <hidapi.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>

namespace {
// Global state of a report descriptor that Push and Pop save and restore.
struct GlobalState {
    // In bits, not bytes. These values stay in force for all later main items until another global
    // item changes them.
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// A Push beyond this depth is ignored, so a malformed descriptor cannot grow the stack without
// bound.
constexpr int kMaxPushDepth = 16;
constexpr uint32_t kMaxReportIds = 256;
// More bits than any report can hold (hidraw reports are at most 16 KiB): caps the sums.
constexpr uint64_t kMaxReportBits = uint64_t(1) << 20;

// Item data is little-endian: bytes 0x2C 0x01 give 300. A size of 0 gives 0.
uint32_t itemData(const unsigned char* data, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

// Owns the hidapi handle it is given and closes it on destruction, so the handle must not be
// closed elsewhere.
class HidapiDevice : public ZUHidDevice {
public:
    HidapiDevice(hid_device* device, int outputLength) : device_(device), outputLength_(outputLength) {}
    ~HidapiDevice() override { hid_close(device_); }
    int read(unsigned char* buffer, size_t length) override { return hid_read(device_, buffer, length); }
    int write(const unsigned char* bytes, size_t length) override { return hid_write(device_, bytes, length); }
    std::string errorText() override {
        const wchar_t* text = hid_error(device_);
        return text ? hidWideToUtf8(text) : std::string();
    }
    int outputReportLength() override { return outputLength_; }

private:
    hid_device* device_;
    int outputLength_;
};

// The descriptor of /dev/hidrawN from sysfs.
int descriptorOutputLength(const std::string& sysfsRoot, const std::string& path) {
    // "/dev/hidraw3" is reduced to "hidraw3", which names the directory under class/hidraw. Paths
    // with another last part have no such entry and give -1.
    const size_t slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0) return -1;
    std::ifstream file(sysfsRoot + "/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    if (!file) return -1;
    constexpr size_t kMaxDescriptorBytes = 4096;  // HID_MAX_DESCRIPTOR_SIZE
    std::vector<unsigned char> bytes(kMaxDescriptorBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Descriptors are usually shorter than the buffer, which leaves the stream in a failed state;
    // gcount still tells how many bytes arrived.
    return hidOutputReportLength(bytes.data(), size_t(file.gcount()));
}

class HidapiBackend : public ZUHidBackend {
public:
    explicit HidapiBackend(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

    std::vector<ZUHidDeviceInfo> enumerate() override {
        std::vector<ZUHidDeviceInfo> list;
        if (!init()) return list;
        // Vendor 0 and product 0 match every device. The strings belong to hidapi's list, so they
        // are copied before the list is freed.
        hid_device_info* all = hid_enumerate(0, 0);
        for (hid_device_info* d = all; d; d = d->next) {
            ZUHidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.interfaceNumber = d->interface_number;
            if (d->product_string) info.product = hidWideToUtf8(d->product_string);
            list.push_back(std::move(info));
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<ZUHidDevice> open(const std::string& path, std::string& error) override {
        if (!init()) {
            error = "hidapi did not start";
            return nullptr;
        }
        hid_device* device = hid_open_path(path.c_str());
        if (!device) {
            // There is no handle after a failed open, so the library's global error text is asked
            // for.
            const wchar_t* text = hid_error(nullptr);
            error = text ? hidWideToUtf8(text) : "unknown error";
            return nullptr;
        }
        // hidapi reads block by default; without this, read() would stall the tick whenever no
        // report is waiting.
        hid_set_nonblocking(device, 1);
        return std::make_unique<HidapiDevice>(device, descriptorOutputLength(sysfsRoot_, path));
    }

private:
    // The library's own start, once per process.
    static bool init() {
        // The static keeps the first result, so a failed start is not tried again in this process.
        static const bool ok = hid_init() == 0;
        return ok;
    }

    std::string sysfsRoot_;
};
}  // namespace

std::unique_ptr<ZUHidBackend> createHidapiBackend(const std::string& sysfsRoot) {
    return std::make_unique<HidapiBackend>(sysfsRoot);
}

// Walks the descriptor item by item and adds up Output bits per report id. Report size 8 and count
// 64 before an Output item give 512 bits, so 64 bytes plus the id byte: 65.
int hidOutputReportLength(const unsigned char* descriptor, size_t size) {
    GlobalState global;
    std::vector<GlobalState> stack;
    std::vector<uint64_t> bitsById(kMaxReportIds, 0);
    bool anyOutput = false;
    size_t at = 0;
    while (descriptor && at < size) {
        const unsigned char prefix = descriptor[at++];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (at + 2 > size) break;
            at += 2 + size_t(descriptor[at]);
            continue;
        }
        // The two low bits code the data size; code 3 means 4 bytes, not 3.
        const int dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated item ends the walk, and the outputs summed so far still count.
        if (at + size_t(dataSize) > size) break;
        const uint32_t value = itemData(descriptor + at, dataSize);
        at += size_t(dataSize);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1) {  // global
            switch (tag) {
                case 7:
                    global.reportSize = value;
                    break;
                case 8:
                    global.reportId = value;
                    break;
                case 9:
                    global.reportCount = value;
                    break;
                case 10:
                    if (stack.size() < kMaxPushDepth) stack.push_back(global);
                    break;
                case 11:
                    // A Pop without a matching Push leaves the state as it is.
                    if (!stack.empty()) {
                        global = stack.back();
                        stack.pop_back();
                    }
                    break;
                default:
                    break;
            }
        } else if (type == 0 && tag == 9) {  // main: Output
            if (global.reportId >= kMaxReportIds) continue;
            // Several Output items may share one report id, so their bits add up. The product is
            // taken in 64 bits because two 32-bit factors overflow 32, and capping both the
            // product and the sum keeps the addition from wrapping.
            const uint64_t bits = uint64_t(global.reportSize) * global.reportCount;
            uint64_t& sum = bitsById[global.reportId];
            sum = std::min(kMaxReportBits, sum + std::min(bits, kMaxReportBits));
            anyOutput = true;
        }
    }
    if (!anyOutput) return -1;
    const uint64_t longest = *std::max_element(bitsById.begin(), bitsById.end());
    // The report id byte leads every report written, also the id 0 of unnumbered reports.
    return int((longest + 7) / 8 + 1);
}

std::string hidWideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        // Surrogates and values past the Unicode range have no valid UTF-8 form. A negative
        // wchar_t became a huge unsigned value above and is caught here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9, for example, becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
