// The real hidraw backend end to end, on a virtual device made through /dev/uhid: reports
// the device sends become actions, and an output page reaches the device at the length its
// report descriptor gives.
#include "ControllerWorld.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using Clock = std::chrono::steady_clock;

// The script below repeats both ids as literals, so they must be changed together or no script
// will claim the device.
constexpr int kVendor = 0x1234;
constexpr int kProduct = 0x4242;
constexpr unsigned char kBusUsb = 0x03;
// Vendor page, unnumbered: an 8-byte input report and a 4-byte output report.
const unsigned char kDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                     0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x01, 0x91, 0x02, 0xC0};

const std::string kScript = std::string(dravik::test::kScriptHeader) + R"(
function getSupportedHidDeviceVID(){ return 0x1234; }
function getSupportedHidDevicePID(){ return 0x4242; }
function controllerInit(id){
  defineHidPage(id, "in", 1); defineHidPageDetect(id, "in", "ubyte", 0, 1, 1);
  defineHidPageAction(id, "in", "fader", 0, "ubyte", 1);
  defineHidPage(id, "out", 0); defineHidPageDetect(id, "out", "ubyte", 0, 1, 0x11);
  defineHidPageAction(id, "out", "led", 0, "ubyte", 1);
}
function actionReceived(id, name, deck, value){ record(name, deck, value); }
function light(id, v){ callHidPageAction(id, "led", 0, v); }
)";

// Owns the /dev/uhid descriptor, and the virtual device lives as long as the object. Check
// isOpen() first, then call create(), and only then send() or nextOutput().
class VirtualDevice {
public:
    // Non-blocking, so that a read in nextOutput() cannot hang past its time limit. A failed open
    // leaves -1 here and the reason in errno, which the test prints when it skips.
    VirtualDevice() : fd_(open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK)) {}
    ~VirtualDevice() {
        if (fd_ < 0) return;
        uhid_event event{};
        event.type = UHID_DESTROY;
        (void)!write(fd_, &event, sizeof(event));
        close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    bool create() {
        // Zeroing the event keeps the copied name terminated and leaves the fields not set below
        // at 0.
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::strcpy(reinterpret_cast<char*>(event.u.create2.name), "dravik virtual pad");
        event.u.create2.rd_size = sizeof(kDescriptor);
        event.u.create2.bus = kBusUsb;
        event.u.create2.vendor = kVendor;
        event.u.create2.product = kProduct;
        std::memcpy(event.u.create2.rd_data, kDescriptor, sizeof(kDescriptor));
        // The kernel takes one whole event per write, so any other count means failure.
        return write(fd_, &event, sizeof(event)) == ssize_t(sizeof(event));
    }
    bool send(const std::vector<unsigned char>& report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<__u16>(report.size());
        // The report has to fit the fixed data array of the event.
        std::memcpy(event.u.input2.data, report.data(), report.size());
        return write(fd_, &event, sizeof(event)) == ssize_t(sizeof(event));
    }
    // The next output report written to the device, empty when none came within the time.
    std::vector<unsigned char> nextOutput(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline is looked at again even when nothing
            // arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            uhid_event event{};
            if (read(fd_, &event, sizeof(event)) <= 0) continue;
            // The kernel also sends events such as start and open on this descriptor; those are
            // read and passed over until an output report comes.
            if (event.type == UHID_OUTPUT) return {event.u.output.data, event.u.output.data + event.u.output.size};
        }
        return {};
    }

private:
    int fd_;
};

TEST(HidVirtualDevice, RealBackendEndToEnd) {
    VirtualDevice device;
    if (!device.isOpen())
        GTEST_SKIP() << "no usable /dev/uhid here (" << std::strerror(errno)
                     << "): the hidraw backend runs end to end only where virtual HID devices can be made";
    ASSERT_TRUE(device.create());
    ControllerWorld world;
    world.remake({}, true);  // the real hidapi backend
    world.userScript("virtual.js", kScript);

    // The kernel adds the device on its own time after create() has returned, so the test polls
    // for up to 5 seconds. init() must wait for this, or it would find no device to connect.
    const auto end = Clock::now() + std::chrono::seconds(5);
    bool listed = false;
    while (!listed && Clock::now() < end) {
        for (const ZUHidDeviceInfo& info : createHidapiBackend()->enumerate())
            listed = listed || (info.vendorId == kVendor && info.productId == kProduct);
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(listed) << "the virtual device never appeared under hidraw";
    world.init();
    ZUHardwareController* c = nullptr;
    // A real backend may list other hardware of the host, so the slot is searched for and not
    // assumed to be 0.
    for (int slot = 0; slot < ZUControllers::kMaxControllers; ++slot)
        if (ZUHardwareController* candidate = world.at(slot); candidate && candidate->hidIndex() >= 0) c = candidate;
    ASSERT_NE(c, nullptr) << "the hidraw node did not open (permissions?)";
    // Gives the script a tick to set up its pages before the first report is sent.
    world.tick();

    ASSERT_TRUE(device.send({1, 200, 0, 0, 0, 0, 0, 0}));
    std::vector<std::string> events;
    // The limit builds on the earlier deadline, so at least 2 seconds remain even if listing used
    // up its 5. The expected value is 200 / 255 = 0.784314.
    while (events.empty() && Clock::now() < end + std::chrono::seconds(2)) {
        world.tick();
        events = world.take();
        if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(events, std::vector<std::string>{"fader 0 0.784314"});

    TJSParam args[2];
    args[0].intValue = c->slotId();
    args[1].intValue = 7;
    ASSERT_TRUE(c->owner().scripts().at(c->scriptIndex())->getScript()->callFunction("light", 2, args, true));
    world.tick();
    // After the report id come the detect value 0x11 at page byte 0, the led value 7 at page byte
    // 1 and two untouched zeros.
    EXPECT_EQ(device.nextOutput(std::chrono::seconds(2)), (std::vector<unsigned char>{0, 0x11, 7, 0, 0}))
        << "the report id byte and the 4 bytes the descriptor gives";
}
}  // namespace
