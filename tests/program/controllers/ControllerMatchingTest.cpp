/*
 * Runs the controller layer against fake MIDI and HID devices, with small scripts that record the
 * calls made to them. A test lists endpoints and scripts, calls world.init() to open and match
 * them, and moves world.now by hand to let the matching wait run out. MIDI messages queue until
 * drainMidi hands them to a matched script or to the shortcuts, while an identity reply acts at
 * once. world.tick drives controllerInit and timerTick, usually by 2 because MIDI controllers act
 * on even ticks. Scripts and shortcuts share one list, which take() returns and empties, so the
 * order between them is checked too.
 */
#include "ControllerWorld.h"
#include "FakeControllerHost.h"
#include "LogCapture.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiUsbIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::FakeMidiBackend;
using dravik::test::kScriptHeader;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

// The first test compares the sent message with this byte for byte, framing included.
const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Device 0x10, manufacturer 00 20 1F, family 01 00, model 02 00, version 01 02 03 04.
const Bytes kIdentityReply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20, 0x1F, 0x01,
                              0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7};

// A MIDI script that records its events; extra holds its metadata functions.
std::string midiScript(const std::string& name, const std::string& extra) {
    // Each recorded line is the name, the event and its arguments joined by spaces, as in "pad
    // message 0 144 0 1 1" for controller 0, status 144, channel 0 and two data bytes. The name
    // lands inside single-quoted JavaScript strings, so it must hold no quote. In JavaScript the
    // last declaration of a function wins, so a test replaces a callback by appending its own.
    return std::string(kScriptHeader) + "function getControllerUserFriendlyName(){ return '" + name + "'; }\n" + extra +
           "function controllerInit(id){ record('" + name + " init', id); }\n" + "function timerTick(id){ record('" +
           name + " tick', id); }\n" + "function messageReceived(id, s, c, d1, d2){ record('" + name +
           " message', id, s, c, d1, d2); }\n" + "function controllerDeinit(id){ record('" + name +
           " deinit', id); }\n";
}

std::string usbIds(int vid, int pid) {
    // The numbers go into the script in decimal: 0x1234 becomes 4660, the same value for
    // JavaScript.
    return "function getSupportedMidiDeviceVID(){ return " + std::to_string(vid) +
           "; }\nfunction getSupportedMidiDevicePID(){ return " + std::to_string(pid) + "; }\n";
}

// USB ids of sound cards 1 and 2 in a private procfs tree, for a world's layer.
class UsbIdTree {
public:
    // Card 1 carries the ids that usbIds(0x1234, 0x42) claims; card 2 carries ids no script here
    // asks for. The card numbers are the ones the tests pass as an endpoint's last argument.
    UsbIdTree() {
        for (auto [card, ids] : {std::pair{1, "1234:0042"}, std::pair{2, "abcd:0001"}}) {
            const std::string folder = dir_.path() + "/proc/asound/card" + std::to_string(card);
            std::filesystem::create_directories(folder);
            dravik::test::writeTextFile(folder + "/usbid", std::string(ids) + "\n");
        }
    }
    // The paths point into dir_, so a test declares the tree before its world and the tree
    // outlives it.
    ZUMidiSystemRoots roots() const { return {dir_.path() + "/proc", dir_.path() + "/sys"}; }

private:
    dravik::test::TempDir dir_;
};

TEST(ControllerMatching, UsbIdsPickTheFirstScriptAndTheOutputOfTheSameDevice) {
    UsbIdTree ids;
    ControllerWorld world;
    world.remake(ids.roots());
    world.userScript("user.js", midiScript("user", usbIds(0x1234, 0x42)));
    world.resourceScript("shipped.js", midiScript("shipped", usbIds(0x1234, 0x42)));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "Pad", 1), FakeMidiBackend::endpoint(0x200, "Knobs", 2)};
    // Outputs stand in the reverse order of the inputs, and "Pad out" is not the input's name.
    // Output 1 for the pad can therefore come neither from its position nor from an equal name,
    // but from the shared card.
    midi.destinations = {FakeMidiBackend::endpoint(0x300, "Knobs", 2), FakeMidiBackend::endpoint(0x400, "Pad out", 1)};
    dravik::test::LogCapture log;
    world.init();
    ZUHardwareController* pad = world.at(0);
    ZUHardwareController* knobs = world.at(1);
    ASSERT_TRUE(pad && knobs);
    EXPECT_TRUE(pad->isReady());
    EXPECT_EQ(pad->scriptIndex(), 0);
    EXPECT_EQ(pad->midiOutputIndex(), 1);
    EXPECT_FALSE(knobs->isReady());
    EXPECT_EQ(knobs->midiOutputIndex(), 0) << "an output of the input's own name";
    const std::string text = log.text();
    EXPECT_NE(text.find("matched to script 'user' [using VID:PID 1234:0042 both IN/OUT]"), std::string::npos);
    EXPECT_NE(text.find("ZUHardwareController constructor in:1, out:0"), std::string::npos);
    // Only the unmatched controller asks for an identity.
    ASSERT_EQ(midi.sent.size(), 1u);
    // 0x300 is the Knobs output, the one paired with the unmatched input.
    EXPECT_EQ(midi.sent[0].endpoint, 0x300u);
    EXPECT_EQ(midi.sent[0].bytes, kIdentityRequest);
    EXPECT_EQ(world.pauses, std::vector<int>{200});
    EXPECT_TRUE(world.controllers->midiInputHasScript(0));
    EXPECT_FALSE(world.controllers->midiInputHasScript(1));
}

// An identity reply matches at once; one after matching has ended changes nothing.
TEST(ControllerMatching, IdentityReplyThenNameFallbackOnTheClock) {
    ControllerWorld world;
    // This id is shorter than the '00201F0100' logged for the reply, which joins manufacturer and
    // family. Matching on the leading digits is enough.
    world.userScript("sysex.js",
                     midiScript("sysex", "function getSupportedMidiSysExIdString(){ return '00201F01'; }\n"));
    world.userScript("named.js", midiScript("named",
                                            "function getSupportedMidiDeviceNameForInput(){ return 'KEYS'; }\n"
                                            "function getSupportedMidiDeviceNameForOutput(){ return 'x'; }\n"));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "Box"), FakeMidiBackend::endpoint(0x200, "Keys"),
                    FakeMidiBackend::endpoint(0x300, "Other")};
    // The fraction matters: the wait is counted in whole seconds, so this start counts as 1000.
    world.now = 1000.9;
    dravik::test::LogCapture log;
    world.init();
    ZUHardwareController* box = world.at(0);
    ZUHardwareController* keys = world.at(1);
    ZUHardwareController* other = world.at(2);

    EXPECT_FALSE(box->isReady());
    midi.deliver(0x100, kIdentityReply);
    EXPECT_TRUE(box->isReady());
    // sysex.js was written first yet has index 1, so a script's index does not follow the order of
    // writing.
    EXPECT_EQ(box->scriptIndex(), 1);
    midi.deliver(0x200, kIdentityReply);  // Keys answers too, but with nine bytes only
    // The full reply just before has already matched Keys to the sysex script. This one is too
    // short to hold an id, so it logs two empty ids and leaves the match alone.
    midi.deliver(0x200, Bytes{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20, 0x1F, 0xF7});
    EXPECT_TRUE(keys->isReady());
    EXPECT_EQ(keys->scriptIndex(), 1);
    midi.deliver(0x100, kIdentityReply);
    // A long reply is cut to the 63 bytes its text holds.
    Bytes longReply(kIdentityReply.begin(), kIdentityReply.end() - 1);
    // Sixteen bytes of the reply are padded to 80, and the closing F7 makes 81. The logged text
    // starts after the five header bytes: 11 bytes of the real reply and 52 of the padding make
    // 63, and each 0x55 prints as two fives. The cut comes before F7, which the 17-byte reply does
    // show.
    longReply.resize(80, 0x55);
    longReply.push_back(0xF7);
    midi.deliver(0x100, longReply);
    const std::string text = log.text();
    EXPECT_NE(
        text.find("SysEx ID (size:81) '00201F0100', full '00201F0100020001020304" + std::string(2 * 52, '5') + "'"),
        std::string::npos);
    EXPECT_NE(text.find("SysEx ID (size:17) '00201F0100', full '00201F0100020001020304F7'"), std::string::npos);
    EXPECT_NE(text.find("SysEx ID (size:9) '', full ''"), std::string::npos);
    EXPECT_NE(text.find("identity reply after matching ended ignored"), std::string::npos);

    world.now = 1002.99;  // two whole seconds after the request
    world.tick(2);
    EXPECT_FALSE(other->isReady());
    // Only 2.1 seconds have passed since 1000.9, but 1003 less 1000 is three whole seconds, so
    // matching ends. Other fits no script and becomes ready with index -1.
    world.now = 1003.0;
    world.tick(2);
    EXPECT_TRUE(other->isReady());
    EXPECT_EQ(other->scriptIndex(), -1);
    // A match does not run controllerInit; the next MIDI tick does, just before the first
    // timerTick. The first tick(2) gives four lines, the second the last two, and Other adds none.
    EXPECT_EQ(world.take(),
              (Lines{"sysex init 0", "sysex tick 0", "sysex init 1", "sysex tick 1", "sysex tick 0", "sysex tick 1"}));
}

TEST(ControllerMatching, NameFallbackAndMessagesWithoutAScriptGoToShortcuts) {
    ControllerWorld world;
    world.userScript("named.js", midiScript("named",
                                            "function getSupportedMidiDeviceNameForInput(){ return 'KEYS'; }\n"
                                            "function getSupportedMidiDeviceNameForOutput(){ return 'x'; }\n"));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "keys"), FakeMidiBackend::endpoint(0x200, "Other")};
    world.init();
    // The status byte is split into kind and channel: 0xB1 arrives as 176 and 1. A one-byte
    // message such as 0xF8 further down gives 240 and 8, with -1 for each data byte it lacks.
    midi.deliver(0x100, {0x90, 60, 127});
    midi.deliver(0x200, {0xB1, 7, 64});
    world.drainMidi();
    EXPECT_EQ(world.take(), (Lines{"shortcut controller 144 0 60 127", "shortcut controller 176 1 7 64"}))
        << "while matching, messages drive the shortcuts";
    // This passes the matching wait, so "keys" is matched by name to 'KEYS' whatever the case. No
    // output exists, so the input's name is enough.
    world.now += 3;
    world.tick(2);
    midi.deliver(0x100, {0x90, 60, 0});
    midi.deliver(0x200, {0xF8});
    // A message queued without a controller also goes to the shortcuts, marked "none".
    world.controllers->midiQueue().put(nullptr, kMIDIMessage, 0x80, 2, 1, 0, 0);
    world.drainMidi();
    EXPECT_EQ(world.take(), (Lines{"named init 0", "named tick 0", "named message 0 144 0 60 0",
                                   "shortcut controller 240 8 -1 -1", "shortcut none 128 2 1 0"}));
}

// A controller's messages that follow one another reach its script in one run; a script
// looping on one of them is stopped with the rest of that run and switched off for that
// controller (the user is told, its messages drive the shortcuts), and everything else goes on.
TEST(ControllerMatching, AScriptLoopingOnAMessageIsStoppedAndSwitchedOff) {
    // The limit is set on the class, not on one world, so it is set again at the end for the tests
    // that follow.
    ZUJavaScript::setTimeLimitSeconds(0.3);
    dravik::test::FakeControllerHost host;
    ControllerWorld world{host};
    const std::string named = "function getSupportedMidiDeviceNameForInput(){ return 'KEYS'; }\n";
    // The later declaration of messageReceived is the one that counts.
    world.userScript("a.js", midiScript("a", named) +
                                 "function messageReceived(id, s, c, d1, d2){ if (d1 == 99) for (;;) {}"
                                 " record('a message', id, s, c, d1, d2); }\n");
    world.userScript("b.js", midiScript("b", "function getSupportedMidiDeviceNameForInput(){ return 'PADS'; }\n"));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "keys"), FakeMidiBackend::endpoint(0x200, "pads")};
    world.init();
    world.now += 3;
    world.tick(2);
    world.take();
    dravik::test::LogCapture log;
    // The pads message splits those from keys into two runs. In the first, 1 is recorded, 99 loops
    // until stopped, and 2 is lost with it. The pads script then gets its own message, and 3 finds
    // the keys script switched off and drives a shortcut.
    for (auto [source, d1] : {std::pair{0x100, 1}, {0x100, 99}, {0x100, 2}, {0x200, 1}, {0x100, 3}})
        midi.deliver(source, {0x90, static_cast<unsigned char>(d1), 0x40});
    world.drainMidi();
    EXPECT_EQ(world.take(),
              (Lines{"a message 0 144 0 1 64", "b message 1 144 0 1 64", "shortcut controller 144 0 3 64"}));
    EXPECT_NE(log.text().find("script ran longer than 0.3 s and was stopped"), std::string::npos) << log.text();
    EXPECT_EQ(host.take(), (Lines{"script off a"}));
    EXPECT_LT(world.at(0)->scriptIndex(), 0);
    world.tick(2);
    EXPECT_EQ(world.take(), (Lines{"b tick 1"}));
    // The user was told once, when the script was stopped; later ticks do not repeat it.
    EXPECT_EQ(host.take(), Lines{});
    ZUJavaScript::setTimeLimitSeconds(0);
}

// A timer tick that takes a little too long every time adds up: within a second of ticks the
// script is switched off, not left to slow every tick for ever.
TEST(ControllerMatching, ASlowTimerTickIsSwitchedOffWithinASecond) {
    ZUJavaScript::setTimeLimitSeconds(0.1);
    dravik::test::FakeControllerHost host;
    ControllerWorld world{host};
    world.userScript("slow.js",
                     midiScript("slow", "function getSupportedMidiDeviceNameForInput(){ return 'KEYS'; }\n") +
                         "function timerTick(id){ var t = Date.now(); while (Date.now() - t < 30) {} }\n");
    world.midi.fake->sources = {FakeMidiBackend::endpoint(0x100, "keys")};
    world.init();
    world.now += 3;
    dravik::test::LogCapture log;
    // One tick takes about 30 ms, well under the 0.1 s limit, so the script must survive it. The
    // time is real, read from Date.now(), and adds up over the loop below; the bound of 200 keeps
    // a failure from looping for ever.
    world.tick(2);
    ASSERT_GE(world.at(0)->scriptIndex(), 0);
    int ticks = 1;
    while (ticks < 200 && world.at(0)->scriptIndex() >= 0) {
        world.tick(2);
        ++ticks;
    }
    EXPECT_LT(ticks, 200);
    EXPECT_EQ(host.take(), (Lines{"script off slow"}));
    EXPECT_NE(log.text().find("of run time in one second and was stopped"), std::string::npos) << log.text();
    ZUJavaScript::setTimeLimitSeconds(0);
}

TEST(ControllerLifeCycle, SixteenSlotsAndEachInputOnce) {
    ControllerWorld world;
    FakeMidiBackend& midi = *world.midi.fake;
    for (uint32_t i = 0; i < 17; ++i)
        midi.sources.push_back(FakeMidiBackend::endpoint(0x100 + i, "in " + std::to_string(i)));
    world.init();
    EXPECT_EQ(world.controllers->connected(ZUControllers::kKindMidi), 16);
    EXPECT_EQ(world.controllers->connected(ZUControllers::kKindHid), 0);
    int slot = 99;
    // Input 16 is the seventeenth and finds no free slot. The slot starts at 99 to show that a
    // failed create writes -1.
    EXPECT_EQ(world.controllers->create(16, -1, &slot), nullptr);
    EXPECT_EQ(slot, -1);
    world.controllers->destroyAll(ZUControllers::kKindMidi);
    EXPECT_NE(world.controllers->create(3, -1, &slot), nullptr);
    // With all slots free again, input 3 gets slot 0: a slot is the first free one, not the
    // input's number.
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(world.controllers->create(3, -1), nullptr) << "the same input twice";
}

// Opening again closes the MIDI client first: it is opened anew, and each endpoint is listed,
// given a controller and connected once, so a message reaches its script once.
TEST(ControllerLifeCycle, OpeningAgainListsEachEndpointOnce) {
    ControllerWorld world;
    world.userScript("pad.js", midiScript("pad", "function getSupportedMidiDeviceNameForInput(){ return 'Pad'; }\n"));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "Pad"), FakeMidiBackend::endpoint(0x200, "Knobs")};
    midi.destinations = {FakeMidiBackend::endpoint(0x300, "Pad")};
    world.init();
    world.init();
    EXPECT_EQ(midi.openCount, 2);
    EXPECT_TRUE(midi.isOpen());
    const ZUMidiPorts& ports = world.controllers->midiPorts();
    ASSERT_EQ(ports.inputTotal(), 2);
    EXPECT_STREQ(ports.inputName(1), "Knobs");
    EXPECT_EQ(ports.outputTotal(), 1);
    EXPECT_EQ(world.controllers->connected(ZUControllers::kKindMidi), 2);
    EXPECT_EQ(midi.connections.size(), 2u);
    world.now += 3;
    world.tick(2);
    EXPECT_EQ(world.take(), (Lines{"pad init 0", "pad tick 0"}));
    midi.deliver(0x100, {0x90, 1, 1});
    world.drainMidi();
    EXPECT_EQ(world.take(), Lines{"pad message 0 144 0 1 1"});
}

// A setup change in the middle of the queue closes the controllers whose messages follow it.
TEST(ControllerLifeCycle, ReinitialisationDropsMessagesOfClosedControllers) {
    UsbIdTree ids;
    ControllerWorld world;
    world.remake(ids.roots());
    // Matching by USB ids is settled during init, so this test never needs to move the clock.
    world.userScript("pad.js", midiScript("pad", usbIds(0x1234, 0x42)));
    FakeMidiBackend& midi = *world.midi.fake;
    midi.sources = {FakeMidiBackend::endpoint(0x100, "Pad", 1)};
    world.init();
    world.tick(2);
    world.take();
    midi.deliver(0x100, {0x90, 1, 1});
    // The notice takes its place in the queue behind message 1. Draining delivers 1, then reopens
    // the devices, which runs controllerDeinit; 2 and 3 belong to the closed controller and are
    // dropped.
    world.controllers->midiPorts().notice(ZUMidiNotice::SetupChanged, ZUMidiObjectType::None);
    midi.deliver(0x100, {0x90, 2, 2});
    midi.deliver(0x100, {0x90, 3, 3});
    world.drainMidi();
    EXPECT_EQ(world.take(), (Lines{"pad message 0 144 0 1 1", "pad deinit 0"}));
    midi.deliver(0x100, {0x90, 4, 4});
    // Draining before the tick shows that a matched script can receive a message ahead of its
    // controllerInit, which waits for the next MIDI tick.
    world.drainMidi();
    world.tick(2);
    EXPECT_EQ(world.take(), (Lines{"pad message 0 144 0 4 4", "pad init 0", "pad tick 0"}))
        << "the new controller's script starts afresh";
}

TEST(ControllerLifeCycle, HidTicksEveryTickMidiEverySecond) {
    UsbIdTree ids;
    ControllerWorld world;
    world.remake(ids.roots());
    world.userScript("pad.js", midiScript("pad", usbIds(0x1234, 0x42)));
    world.userScript("hid.js", std::string(kScriptHeader) + R"(
function getSupportedHidDeviceVID(){ return 0x55; }
function getSupportedHidDevicePID(){ return 0x66; }
function controllerInit(id){ record('hid init', id); }
function timerTick(id){ record('hid tick', id); }
function controllerDeinit(id){ record('hid deinit', id); }
)");
    world.midi.fake->sources = {FakeMidiBackend::endpoint(0x100, "Pad", 1)};
    world.hid.fake->add("/dev/hidraw0", 0x55, 0x66);
    world.init();
    // Ticks 1 and 3 reach the HID script alone, ticks 2 and 4 both scripts, HID first. The HID
    // controller holds id 0 and the pad id 1, although the pad was listed first.
    world.tick(4);
    // Closing before take() puts the two controllerDeinit lines into the same list.
    world.close();
    // The first tick after start-up is odd: MIDI controllers act on the even ones.
    EXPECT_EQ(world.take(), (Lines{"hid init 0", "hid tick 0", "hid tick 0", "pad init 1", "pad tick 1", "hid tick 0",
                                   "hid tick 0", "pad tick 1", "hid deinit 0", "pad deinit 1"}));
}
}  // namespace
