#pragma once
// A HID backend without devices of its own: the test lists devices, queues their input
// reports and reads back what was written. An unplugged device fails every read and write.

#include "program/controllers/ZUHidBackend.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dravik::test {

struct FakeHidState {
    std::deque<std::vector<unsigned char>> reports;
    std::vector<std::vector<unsigned char>> written;
    int outputReportLength = -1;
    bool unplugged = false;
    bool failWrites = false;
    int reads = 0;
    int opens = 0;
};

class FakeHidBackend : public ZUHidBackend {
public:
    class Device : public ZUHidDevice {
    public:
        explicit Device(FakeHidState& state) : state_(state) {}
        int read(unsigned char* buffer, size_t length) override {
            ++state_.reads;
            if (state_.unplugged) return -1;
            if (state_.reports.empty()) return 0;
            std::vector<unsigned char> report = state_.reports.front();
            state_.reports.pop_front();
            const size_t n = std::min(report.size(), length);
            std::copy(report.begin(), report.begin() + long(n), buffer);
            return int(n);
        }
        int write(const unsigned char* bytes, size_t length) override {
            if (state_.unplugged || state_.failWrites) return -1;
            state_.written.emplace_back(bytes, bytes + length);
            return int(length);
        }
        std::string errorText() override { return state_.unplugged ? "No such device" : "Broken pipe"; }
        int outputReportLength() override { return state_.outputReportLength; }

    private:
        FakeHidState& state_;
    };

    std::vector<ZUHidDeviceInfo> enumerate() override { return devices; }
    std::unique_ptr<ZUHidDevice> open(const std::string& path, std::string& error) override {
        auto it = states.find(path);
        if (it == states.end() || refuse) {
            error = "Permission denied";
            return nullptr;
        }
        ++it->second.opens;
        return std::make_unique<Device>(it->second);
    }

    // Adds a device; its state is states[path].
    FakeHidState& add(const std::string& path, int vid, int pid, const std::string& product = "") {
        ZUHidDeviceInfo info;
        info.path = path;
        info.vendorId = vid;
        info.productId = pid;
        info.interfaceNumber = 0;
        info.product = product;
        devices.push_back(info);
        return states[path];
    }

    std::vector<ZUHidDeviceInfo> devices;
    std::map<std::string, FakeHidState> states;
    bool refuse = false;
};

// A fake HID backend for one test, handed to its controller layer (ZUControllerSetup::hidBackend),
// which it outlives.
class FakeHidScope {
public:
    FakeHidScope() = default;
    FakeHidScope(const FakeHidScope&) = delete;
    FakeHidScope& operator=(const FakeHidScope&) = delete;
    FakeHidBackend backend;
    FakeHidBackend* fake = &backend;
};

}  // namespace dravik::test
