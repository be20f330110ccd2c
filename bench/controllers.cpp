// The controller path from a device to the script: a MIDI message through the queue to the
// end of a small messageReceived, and a 64-byte HID report with 32 actions, 8 of them
// changed, to its actionReceived events. Fake MIDI and HID backends stand in for devices.

#include "BenchTool.h"
#include "FakeHidBackend.h"
#include "FakeMidiBackend.h"
#include "ZUHardwareController.h"
#include "ZULogging.h"
#include "ZUMidiQueue.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr int kMessages = 20000;
constexpr int kReports = 5000;
constexpr int kActions = 32;
constexpr int kChanged = 8;

const char* kMidiScript = R"(
function getLanguageVersion(){ return 1; }
function getSupportedMidiSysExIdString(){ return '00201F'; }
var last = 0;
function messageReceived(id, status, channel, data1, data2){ if (status == 0x90) last = data1 + data2; }
)";

std::string hidScript() {
    std::string s = R"(
function getLanguageVersion(){ return 1; }
function getSupportedHidDeviceVID(){ return 0x1234; }
function getSupportedHidDevicePID(){ return 0x0042; }
var sum = 0;
function actionReceived(id, name, deck, value){ sum += value; }
function controllerInit(id){
  defineHidPage(id, "in", 1);
  for (var i = 0; i < )" +
                    std::to_string(kActions) +
                    R"(; i++) defineHidPageAction(id, "in", "a" + i, i % 2, "ubyte", i);
}
)";
    return s;
}

double now = 0;
}  // namespace

int main() {
    // Logging of every refused or matched device would dominate; keep it out of the figures.
    FILE* devnull = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(devnull);
    char folderTemplate[] = "/tmp/dravik-bench-controllers-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::ofstream(folder + "/midi.js") << kMidiScript;
    std::ofstream(folder + "/hid.js") << hidScript();

    dravik::test::FakeMidiScope midi;
    dravik::test::FakeHidScope hid;
    midi.fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x100, "Bench")};
    auto& device = hid.fake->add("/dev/hidraw0", 0x1234, 0x42);
    setControllerClock([] { return now; }, [](int) {});
    ZUControllerSetup setup;
    setup.userFolder = folder.c_str();
    initControllers(setup);
    midi.fake->deliver(0x100, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20, 0x1F, 0x01, 0x00, 0xF7});
    ZUHardwareController::SendTickToAll();
    ZUHardwareController::SendTickToAll();

    auto start = bench::Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        midi.fake->deliver(0x100, {0x90, static_cast<unsigned char>(i & 0x7F), 0x40});
        MIDIProcessRequestCallback(0);
    }
    const double midiUs = bench::secondsSince(start) * 1e6 / kMessages;

    std::vector<unsigned char> report(64, 0);
    start = bench::Clock::now();
    for (int i = 0; i < kReports; ++i) {
        for (int k = 0; k < kChanged; ++k)
            report[size_t(k * (kActions / kChanged))] = static_cast<unsigned char>(i + 1);
        device.reports.push_back(report);
        ZUHardwareController::SendTickToAll();
    }
    const double hidUs = bench::secondsSince(start) * 1e6 / kReports;

    deinitControllers();
    setControllerClock(nullptr, nullptr);
    std::remove((folder + "/midi.js").c_str());
    std::remove((folder + "/hid.js").c_str());
    std::remove(folder.c_str());
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(devnull);
    std::printf("midi message to script event: %.2f us\n", midiUs);
    std::printf("hid report to actions: %.2f us\n", hidUs);
    return 0;
}
