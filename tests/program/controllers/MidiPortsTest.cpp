/*
 * Drives the port lists, the input and output objects and the message queue against a fake backend
 * and a throwaway proc and sys tree; the last test uses the real sequencer backend and is skipped
 * where a sequencer exists. Tests fill the fake's sources or destinations before calling init,
 * because the lists they check are built there. Incoming bytes go from deliver through an input's
 * callback into the queue, and reach the handlers when drain runs. Outgoing messages end in the
 * fake's sent list.
 */
#include "FakeMidiBackend.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/CZUMidiOut.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiQueue.h"
#include "program/controllers/ZUMidiUsbIds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using dravik::test::FakeMidiBackend;
using dravik::test::FakeMidiScope;
using Bytes = std::vector<unsigned char>;

// Parent directories are created first because ofstream does not make them. The stream is a
// temporary, so it is flushed and closed at the end of the statement, before a scan can read the
// file.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// card1: procfs usbid; card2: sysfs only (ids on the USB device above the interface);
// card3: a card without USB ids; card4: a malformed usbid.
class MidiPortsTest : public ::testing::Test {
protected:
    // Static, because it runs in the initialiser of scope_, while the fixture is still being
    // built, and needs nothing but the directory.
    static ZUMidiSystemRoots tree(const dravik::test::TempDir& dir) {
        const fs::path root = dir.path();
        writeFile(root / "proc/asound/card1/usbid", "0a4d:0062\n");
        const fs::path usbDevice = root / "sys/devices/usb1/1-2";
        writeFile(usbDevice / "idVendor", "1235\n");
        writeFile(usbDevice / "idProduct", "0113\n");
        fs::create_directories(usbDevice / "1-2:1.0");
        // create_symlink does not make parent directories, so the card's directory has to exist
        // first. The link leads to the interface directory, which holds no id files; a lookup has
        // to climb one level to find 1235 and 0113.
        fs::create_directories(root / "sys/class/sound/card2");
        fs::create_symlink(usbDevice / "1-2:1.0", root / "sys/class/sound/card2/device");
        fs::create_directories(root / "proc/asound/card3");
        writeFile(root / "proc/asound/card4/usbid", "garbage\n");
        return {(root / "proc").string(), (root / "sys").string()};
    }

    // Declaration order matters: the directory must exist when scope_ builds its tree in it, and
    // ports refers into scope_. Destruction runs the other way, so the directory outlives its
    // user.
    dravik::test::TempDir dir_;
    FakeMidiScope scope_{tree(dir_)};
    ZUMidiPorts& ports = scope_.ports;
};

TEST_F(MidiPortsTest, ListsEndpointsWithNamesAndUsbIds) {
    FakeMidiBackend& fake = *scope_.fake;
    // Two sources without a name of their own test the fallbacks: the first is listed by its
    // device name, the second by its model. Cards 3 and 4 yield no usable ids, so both report 0
    // for VID and PID.
    ZUMidiEndpointInfo unnamed = FakeMidiBackend::endpoint(0x1400, "", 3);
    unnamed.deviceName = "Box";
    ZUMidiEndpointInfo modelOnly = FakeMidiBackend::endpoint(0x1500, "", 4);
    modelOnly.model = "Model X";
    // Endpoint 0 is left out of the list, so five sources give four inputs and Launch moves from
    // backend position 2 to list index 1.
    fake.sources = {FakeMidiBackend::endpoint(0x1100, "Pad MIDI 1", 1), FakeMidiBackend::endpoint(0, "gone", 1),
                    FakeMidiBackend::endpoint(0x1200, "Launch", 2), unnamed, modelOnly};
    fake.destinations = {FakeMidiBackend::endpoint(0x1101, "Pad out", 1)};

    dravik::test::LogCapture log;
    ports.init(true);

    ASSERT_EQ(ports.inputTotal(), 4);
    ASSERT_EQ(ports.outputTotal(), 1);
    const std::vector<std::string> names = {"Pad MIDI 1", "Launch", "Box", "Model X"};
    const std::vector<std::pair<int, int>> ids = {{0x0A4D, 0x0062}, {0x1235, 0x0113}, {0, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(ports.inputName(i), names[size_t(i)].c_str());
        EXPECT_EQ(ports.inputVID(i), ids[size_t(i)].first) << i;
        EXPECT_EQ(ports.inputPID(i), ids[size_t(i)].second) << i;
    }
    EXPECT_STREQ(ports.outputName(0), "Pad out");
    EXPECT_EQ(ports.outputVID(0), 0x0A4D);
    EXPECT_EQ(ports.outputPID(0), 0x0062);

    // The logged number is the index in the backend's list, the entry skipped included.
    const std::string text = log.text();
    EXPECT_NE(text.find("MidiIn  0: 'Pad MIDI 1' (VID:PID = 0A4D:0062)"), std::string::npos) << text;
    EXPECT_NE(text.find("MidiIn  2: 'Launch' (VID:PID = 1235:0113)"), std::string::npos) << text;
    EXPECT_NE(text.find("MidiOut 0: 'Pad out' (VID:PID = 0A4D:0062)"), std::string::npos) << text;

    // Outside the lists.
    EXPECT_EQ(ports.inputName(4), nullptr);
    // An index outside the list, negative or too large, gives a null name or an id of 0.
    EXPECT_EQ(ports.outputName(-1), nullptr);
    EXPECT_EQ(ports.inputVID(9), 0);
    EXPECT_EQ(ports.outputPID(1), 0);
    // Filled with x beforehand, so the empty string after the failed call shows that the buffer is
    // terminated even on failure. Its eight bytes hold seven characters and the terminator.
    char buffer[8] = "xxxxxxx";
    EXPECT_FALSE(ports.inputNameFromIndex(7, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(ports.inputNameFromIndex(0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Pad MID");  // cut to the buffer

    // A rescan keeps the client and rebuilds the lists.
    fake.sources.resize(1);
    // With false, deinit empties the lists but leaves the client open, so the second init does not
    // raise openCount. With true it closes the client as well.
    ports.deinit(false);
    EXPECT_EQ(ports.inputTotal(), 0);
    ports.init(false);
    EXPECT_EQ(ports.inputTotal(), 1);
    EXPECT_EQ(fake.openCount, 1);
    EXPECT_TRUE(fake.isOpen());
    ports.deinit(true);
    EXPECT_FALSE(fake.isOpen());
    EXPECT_EQ(ports.outputTotal(), 0);
}

TEST_F(MidiPortsTest, ListsHoldAtMostAHundredDevices) {
    // Ids start at 0x100 because an endpoint of 0 would be skipped and spoil the count. Entries
    // are kept in backend order and the surplus at the end is dropped, so index 99 still holds "in
    // 99".
    for (uint32_t i = 0; i < 105; ++i)
        scope_.fake->sources.push_back(FakeMidiBackend::endpoint(0x100 + i, "in " + std::to_string(i)));
    ports.init(true);
    EXPECT_EQ(ports.inputTotal(), kMaxMidiDevices);
    EXPECT_STREQ(ports.inputName(99), "in 99");
}

TEST_F(MidiPortsTest, InputsOpenConnectAndDisconnect) {
    FakeMidiBackend& fake = *scope_.fake;
    fake.sources = {FakeMidiBackend::endpoint(0x1100, "a"), FakeMidiBackend::endpoint(0x1200, "b")};
    ports.init(true);
    {
        CZUMidiIn beyond(ports, 7, nullptr, nullptr, nullptr);  // limited to the last input
        EXPECT_TRUE(beyond.isOpen());
        EXPECT_EQ(beyond.index(), 1);
        // A negative index is not pulled into range the way 7 was pulled down to 1; the input
        // stays closed and makes no connection.
        CZUMidiIn negative(ports, -1, nullptr, nullptr, nullptr);
        EXPECT_FALSE(negative.isOpen());
        ASSERT_EQ(fake.connections.size(), 1u);
        // The connection is made to the endpoint of the last source and is recorded with the input
        // object that owns it.
        EXPECT_EQ(fake.connections[0], std::make_pair(uint32_t(0x1200), &beyond));
    }
    // Leaving the block destroyed the input, and its destructor removed the connection.
    EXPECT_TRUE(fake.connections.empty());

    ports.deinit(false);
    // With the list emptied there is no last input to fall back on, so even index 0 stays closed.
    CZUMidiIn none(ports, 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(none.isOpen());
    EXPECT_TRUE(fake.connections.empty());
}

TEST_F(MidiPortsTest, OutputsSendWhatTheStatusNeeds) {
    FakeMidiBackend& fake = *scope_.fake;
    fake.destinations = {FakeMidiBackend::endpoint(0x1101, "out")};
    ports.init(true);

    // Unlike an input, an output past the end of the list is not limited to the last entry.
    // Sending on the closed object does nothing.
    CZUMidiOut closed(ports, 1);
    EXPECT_FALSE(closed.isOpen());
    closed.out(0x90, 1, 2);
    closed.outlong(Bytes{0xF0, 0xF7}.data(), 2);
    EXPECT_TRUE(fake.sent.empty());

    CZUMidiOut out(ports, 0);
    ASSERT_TRUE(out.isOpen());
    out.out(0x91, 0x40, 0x7F);
    out.out(0xC2, 0x05, 0x00);  // program change: two bytes
    out.out(0xF8, 0, 0);        // clock: one byte
    // 256 bytes is the longest block outlong passes on. One byte more is refused whole, not cut,
    // and a length of 0 sends nothing, which leaves four entries: three short messages and this
    // block.
    const Bytes sysex(256, 0x11);
    out.outlong(sysex.data(), 256);
    out.outlong(Bytes(257, 0x11).data(), 257);
    out.outlong(sysex.data(), 0);
    ASSERT_EQ(fake.sent.size(), 4u);
    EXPECT_EQ(fake.sent[0].endpoint, 0x1101u);
    EXPECT_EQ(fake.sent[0].bytes, (Bytes{0x91, 0x40, 0x7F}));
    EXPECT_EQ(fake.sent[1].bytes, (Bytes{0xC2, 0x05}));
    EXPECT_EQ(fake.sent[2].bytes, (Bytes{0xF8}));
    EXPECT_EQ(fake.sent[3].bytes, sysex);
}

// What the controller layer's message callback does: queue with the owning controller.
struct Source {
    ZUMidiQueue& queue;
    ZUHardwareController* controller;
};

// A null user pointer drops the message; the last test opens its input that way.
void controllerCallback(void* user, int status, int channel, int data1, int data2, int timeOffset) {
    if (auto* source = static_cast<Source*>(user))
        source->queue.put(source->controller, kMIDIMessage, status, channel, data1, data2, timeOffset);
}

struct Drained {
    std::vector<std::string> lines;
    int rescans = 0;
};
// The handlers below capture nothing, so they reach the running test's result through this
// pointer. It has to be set before drain and is reset at the end, since it points to a local.
Drained* drained = nullptr;

TEST_F(MidiPortsTest, MessagesReachTheTickInOrderWithTheirController) {
    FakeMidiBackend& fake = *scope_.fake;
    fake.sources = {FakeMidiBackend::endpoint(0x1100, "a"), FakeMidiBackend::endpoint(0x1200, "b")};
    ZUMidiQueue queue;
    ports.init(true, &ZUMidiQueue::notifyCallback, &queue);

    // Only the addresses of these two integers are used, as distinct identities that the handler
    // prints; they are not real controllers.
    int controllerA = 0, controllerB = 0;
    auto* a = reinterpret_cast<ZUHardwareController*>(&controllerA);
    auto* b = reinterpret_cast<ZUHardwareController*>(&controllerB);
    // The inputs hold raw pointers to these, so they are declared first and destroyed after the
    // inputs.
    Source sourceA{queue, a}, sourceB{queue, b};
    CZUMidiIn inA(ports, 0, controllerCallback, nullptr, &sourceA);
    CZUMidiIn inB(ports, 1, controllerCallback, nullptr, &sourceB);

    Drained result;
    drained = &result;
    MIDIQueueHandlers handlers;
    handlers.controllerMessage = [](ZUHardwareController* c, int status, int channel, int d1, int d2, int) {
        drained->lines.push_back(std::to_string(reinterpret_cast<uintptr_t>(c)) + " " + std::to_string(status) + " " +
                                 std::to_string(channel) + " " + std::to_string(d1) + " " + std::to_string(d2));
    };
    handlers.reinitialize = [](void*, bool rescan) {
        EXPECT_TRUE(rescan);
        drained->lines.push_back("rescan");
    };
    // Receives messages queued with no controller, such as the one put directly below.
    handlers.midiShortcuts = [](void* context, int status, int channel, int d1, int d2, int) {
        EXPECT_EQ(context, nullptr);
        drained->lines.push_back("shortcut " + std::to_string(status) + " " + std::to_string(d1));
    };
    queue.setHandlers(handlers);

    // One delivery carrying two messages must come out as two lines. Status and channel are split:
    // 0xB3 in the next delivery arrives as status 176 on channel 3.
    fake.deliver(0x1100, {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00});
    fake.deliver(0x1200, {0xB3, 0x07, 0x10});
    dravik::test::LogCapture log;
    ports.notice(ZUMidiNotice::ObjectAdded, ZUMidiObjectType::Source);  // code 1: not queued
    ports.notice(ZUMidiNotice::SetupChanged, ZUMidiObjectType::None);
    queue.put(nullptr, kMIDIMessage, 0x90, 0, 1, 2, 0);

    // The handlers run here, on the calling thread, in the order of queueing across both inputs,
    // the rescan and the shortcut.
    queue.drain();
    const std::string sa = std::to_string(reinterpret_cast<uintptr_t>(a));
    const std::string sb = std::to_string(reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(result.lines, (std::vector<std::string>{sa + " 144 0 64 127", sa + " 128 0 64 0", sb + " 176 3 7 16",
                                                      "rescan", "shortcut 144 1"}));
    EXPECT_NE(log.text().find("MIDI setup has changed"), std::string::npos);
    const std::string text = log.text();
    // The newline in the search text keeps this from matching the longer line about the source.
    const size_t added = text.find("kMIDIMsgObjectAdded\n");
    const size_t source = text.find("kMIDIMsgObjectAdded - kMIDIObjectType_Source\n");
    const size_t changed = text.find("kMIDIMsgSetupChanged\n");
    // A missing changed line needs its own check: npos is the largest size_t, so source < changed
    // would hold without it.
    EXPECT_TRUE(added < source && source < changed && changed != std::string::npos) << text;
    EXPECT_TRUE(queue.empty());
    drained = nullptr;
}

TEST(MidiWithoutSequencer, OpeningFailsCleanlyAndNothingIsListed) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a MIDI sequencer";
    ZUMidiPorts ports;  // the real ALSA sequencer backend
    ZUMidiQueue queue;
    dravik::test::LogCapture log;
    ports.init(true, &ZUMidiQueue::notifyCallback, &queue);
    EXPECT_NE(log.text().find("MIDI is not available (ALSA sequencer: "), std::string::npos) << log.text();
    EXPECT_EQ(ports.inputTotal(), 0);
    EXPECT_EQ(ports.outputTotal(), 0);
    CZUMidiIn in(ports, 0, controllerCallback, nullptr, nullptr);
    EXPECT_FALSE(in.isOpen());
    CZUMidiOut out(ports, 0);
    EXPECT_FALSE(out.isOpen());
    // Sending on the closed output must simply return; nothing is asserted beyond that.
    out.out(0x90, 1, 2);
    ports.init(false);  // a rescan without a client lists nothing either
    EXPECT_EQ(ports.inputTotal(), 0);
    ports.deinit(true);
}

}  // namespace
