#pragma once
// USB HID devices as the controller layer sees them: the device list, opening by path,
// non-blocking reads of input reports and writes of output reports. The real backend is
// hidapi over hidraw; tests hand the controller layer a fake. Everything is called from the tick (render
// thread) or from start-up and shut-down; there is no read thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct ZUHidDeviceInfo {
    std::string path;
    int vendorId = 0;
    int productId = 0;
    int interfaceNumber = -1;
    std::string product;  // UTF-8, empty when the device has none
};

class ZUHidDevice {
public:
    virtual ~ZUHidDevice() = default;
    // Never blocks: the report's length, 0 when none is waiting, negative on failure.
    virtual int read(unsigned char* buffer, size_t length) = 0;
    // Byte 0 is the report id; the number of bytes written, negative on failure.
    virtual int write(const unsigned char* bytes, size_t length) = 0;
    // The backend's text for the last failure.
    virtual std::string errorText() = 0;
    // Output report length with its report id byte, from the report descriptor; -1 when unknown.
    virtual int outputReportLength() = 0;
};

class ZUHidBackend {
public:
    virtual ~ZUHidBackend() = default;
    virtual std::vector<ZUHidDeviceInfo> enumerate() = 0;
    // Null with the reason in error when the device does not open.
    virtual std::unique_ptr<ZUHidDevice> open(const std::string& path, std::string& error) = 0;
};

// hidapi over hidraw; sysfsRoot is where report descriptors are read ("/sys"; tests a fake tree).
std::unique_ptr<ZUHidBackend> createHidapiBackend(const std::string& sysfsRoot = "/sys");

// The longest output report a HID report descriptor declares, in bytes with the report id
// byte in front; -1 when it declares none or cannot be read.
int hidOutputReportLength(const unsigned char* descriptor, size_t size);
// Wide text (UTF-32 code points, as hidapi gives them) as UTF-8; invalid code points
// become U+FFFD.
std::string hidWideToUtf8(const wchar_t* text);
