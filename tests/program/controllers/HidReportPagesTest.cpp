/*
 * These tests drive the HID code from raw bytes up to script actions and back, with a fake backend
 * in place of real hardware. The codec tests call the free functions directly; the others build a
 * ControllerWorld, add scripts and fake devices, then call init() and tick(). Bytes queued in a
 * device's reports turn into actions on a tick, which the script records and world.take() hands
 * over and empties. In the other direction a script call changes output pages, and a later tick
 * puts them in the device's written list. Scripts and devices are added before init(), because
 * that is when they are matched.
 */
#include "ControllerWorld.h"
#include "LogCapture.h"
#include "program/controllers/ZUHidReportPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::kScriptHeader;
using Bytes = std::vector<unsigned char>;

// Little-endian throughout: 0x1234 at bytes 2-3, 0xFFFF at 4-5, 0x8000 at 6-7, 0x84030201 at 8-11.
const unsigned char kBuffer[] = {0xA5, 0x80, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03, 0x84};

// Offsets count in units of the type, not in bytes: word 3 is bytes 6-7, dword 2 is bytes 8-11,
// and bit 8 is the top bit of byte 1. The refused cases start just past the 12-byte end: word 6
// would need bytes 12-13, dword 3 bytes 12-15 and bit 96 byte 12. Sizes 0 and -1 read the same as
// size 1.
TEST(HidValueCodec, ReadsEveryTypeInsideTheBufferOnly) {
    struct Case {
        ZUControllerDataType type;
        int offset, size;
        bool ok;
        // A set bit comes back as its mask, not as 1: byte 0 is 0xA5, so bit 2 gives 0x20 and bit
        // 7 gives 0x01. This is compared only when ok is true.
        int value;
    };
    const Case cases[] = {
        {kHidBit, 0, 1, true, 0x80},  // bits count from the most significant bit
        {kHidBit, 1, 1, true, 0},       {kHidBit, 2, 0, true, 0x20},
        {kHidBit, 7, -1, true, 0x01},   {kHidBit, 8, 1, true, 0x80},
        {kHidByte, 1, 1, true, -128},   {kHidUByte, 1, 1, true, 128},
        {kHidWord, 1, 1, true, 0x1234},  // word 1 is bytes 2 and 3
        {kHidWord, 2, 1, true, -1},     {kHidUWord, 2, 1, true, 65535},
        {kHidWord, 3, 1, true, -32768}, {kHidDWord, 2, 1, true, int(int64_t(0x84030201) - (int64_t(1) << 32))},
        {kHidUByte, 0, 2, false, 0},  // sizes above 1 never read
        {kHidUByte, -1, 1, false, 0},   {kHidUByte, 12, 1, false, 0},
        {kHidWord, 6, 1, false, 0},     {kHidDWord, 3, 1, false, 0},
        {kHidBit, 96, 1, false, 0},
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a read that returns true without storing a value fails the
        // comparison below.
        int value = 12345;
        EXPECT_EQ(getBufferSpecificValue(kBuffer, sizeof(kBuffer), c.type, c.offset, c.size, value), c.ok)
            << c.type << " @" << c.offset;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.type << " @" << c.offset;
        }
    }
}

// The value is cut to the width of its type: 0x12345 as a word keeps 0x2345, stored low byte first
// as 45 23. Bit 1 is mask 0x40 of byte 0, and setting then clearing bit 7 leaves that neighbour
// alone. Dword 1 fills bytes 4-7 with -2, so dword 2 would start at byte 8 and is refused.
TEST(HidValueCodec, WritesLowBitsInPlaceAndRefusesOutside) {
    unsigned char buffer[8] = {};
    EXPECT_TRUE(setBufferSpecificValue(buffer, 8, kHidWord, 1, 1, 0x12345));
    EXPECT_TRUE(setBufferSpecificValue(buffer, 8, kHidBit, 1, 1, 5));
    EXPECT_TRUE(setBufferSpecificValue(buffer, 8, kHidBit, 7, 1, 1));
    EXPECT_TRUE(setBufferSpecificValue(buffer, 8, kHidBit, 7, 1, 0));
    EXPECT_TRUE(setBufferSpecificValue(buffer, 8, kHidDWord, 1, 1, -2));
    EXPECT_FALSE(setBufferSpecificValue(buffer, 8, kHidDWord, 2, 1, 1));
    EXPECT_FALSE(setBufferSpecificValue(buffer, 8, kHidUByte, -1, 1, 1));
    EXPECT_FALSE(setBufferSpecificValue(buffer, 8, kHidUByte, 0, 2, 1));
    // Comparing all eight bytes also shows that the three refused writes changed nothing.
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x40, 0, 0x45, 0x23, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(HidValueCodec, MapsValuesToRealsAndReportsChanges) {
    struct Map {
        int value;
        ZUControllerDataType type;
        float minimum, maximum, expected;
    };
    // A range that reaches below zero is not one straight line: zero sits at 0.5 and each side is
    // scaled by itself. So -64 of -128 gives 0.25, where a plain (value - min) / 255 would give
    // about 0.251. From zero up it is a simple ratio, 51 / 255 = 0.2. A non-zero bit counts as 1
    // whatever its mask, an empty range gives 0 instead of dividing by zero, and -5 is clamped to
    // the minimum.
    const Map maps[] = {{-64, kHidByte, -128, 127, 0.25f}, {127, kHidByte, -128, 127, 1.0f},
                        {0, kHidByte, -128, 127, 0.5f},    {-128, kHidByte, -128, 127, 0.0f},
                        {51, kHidUByte, 0, 255, 0.2f},     {0x20, kHidBit, 0, 1, 1.0f},
                        {5, kHidUByte, 0, 0, 0.0f},        {-5, kHidWord, 0, 100, 0.0f}};
    for (const Map& m : maps) {
        const float real = convertSpecificValueToFloat(m.value, m.type, m.minimum, m.maximum);
        EXPECT_FALSE(std::isnan(real));
        EXPECT_FLOAT_EQ(real, m.expected) << m.value;
    }

    // Encoders report the change, wrapped into the range; the first reading only sets it.
    struct Step {
        ZUControllerDataType type;
        float minimum, maximum;
        int from, to;
        double change;
    };
    // A byte range has 256 positions, so 250 to 3 is -247 + 256 = 9, and the way back is -9. In
    // the dword steps the plain difference does not fit an int, or the wrap is 2^32 positions. The
    // float maximum is stored as 2147483648, since a float cannot hold 2147483647, yet the step
    // from the largest to the smallest int must still come out as exactly 1.
    const Step steps[] = {{kHidUByte, 0, 255, 250, 3, 9},
                          {kHidUByte, 0, 255, 3, 250, -9},
                          {kHidUByte, 0, 255, 10, 14, 4},
                          {kHidDWord, -2147483648.0f, 2147483647.0f, 2147483647, -2147483647 - 1, 1},
                          {kHidDWord, -2147483648.0f, 2147483647.0f, -5, 1000000, 1000005}};
    for (const Step& s : steps) {
        // A new encoder for each step, as the previous reading is kept in the object and would
        // otherwise leak into the next case.
        TZUControllerData encoder{kHidEncoder, s.type, 0, 1, 0, s.minimum, s.maximum, false};
        double reported = 0;
        EXPECT_FALSE(takeHidActionValue(encoder, s.from, reported));
        ASSERT_TRUE(takeHidActionValue(encoder, s.to, reported)) << s.from << "->" << s.to;
        EXPECT_EQ(reported, s.change) << s.from << "->" << s.to;
        // The same reading again is a change of 0, which is not reported.
        EXPECT_FALSE(takeHidActionValue(encoder, s.to, reported));
    }
}

// Gives an input page per first byte and two output pages that share one LED.
const std::string kHidScript = std::string(kScriptHeader) + R"(
function getControllerType(){ return "hid"; }
function getControllerUserFriendlyName(){ return "Pages"; }
function getSupportedHidDeviceVID(){ return 0x1234; }
function getSupportedHidDevicePID(){ return 0x0042; }
function controllerInit(id){
  record("init", id);
  defineHidPage(id, "a", 1); defineHidPageDetect(id, "a", "ubyte", 0, 1, 1);
  defineHidPageAction(id, "a", "fader", 0, "ubyte", 1);
  defineHidPageAction(id, "a", "play", 1, "bit", 16);
  defineHidPageAction(id, "a", "far", 0, "ubyte", 256);
  defineHidPageAction(id, "a", "back", 0, "ubyte", -1);
  defineHidPage(id, "a", 0);
  defineHidPage(id, "b", 1); defineHidPageDetect(id, "b", "ubyte", 0, 1, 2);
  defineHidPageAction(id, "b", "jog", 0, "ubyte", 1, 1, -1, -1, "jw");
  defineHidPageAction(id, "b", "big", 2, "ubyte", 2);
  defineHidPage(id, "out2", 0); defineHidPage(id, "out1", 0);
  defineHidPageDetect(id, "out1", "ubyte", 0, 1, 0x11);
  defineHidPageAction(id, "out1", "led", 0, "ubyte", 1);
  defineHidPageAction(id, "out2", "led", 0, "ubyte", 1);
  defineHidPageAction(id, "out2", "edge", 0, "ubyte", 254);
  defineHidPageAction(id, "out2", "past", 0, "ubyte", 255);
}
function actionReceived(id, name, deck, value){ record(name, deck, value); }
function light(id, v){ callHidPageAction(id, "led", 0, v); }
function edges(id){ callHidPageAction(id, "edge", 0, 9); callHidPageAction(id, "past", 0, 9); }
)";

// The controller must be one that a script serves, since its scriptIndex() is used to look the
// script up.
ZUJavaScript* scriptOf(ZUHardwareController* c) {
    return c->owner().scripts().at(c->scriptIndex())->getScript();
}

// Calls a script function with the pair (slot id, value), the parameter order of light() in
// kHidScript.
void call(ZUHardwareController* c, const char* function, int value) {
    TJSParam args[2];
    args[0].intValue = c->slotId();
    args[1].intValue = value;
    // A failed ASSERT here leaves only this helper; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(scriptOf(c)->callFunction(function, 2, args, true));
}

// Page "a" is defined again as an output page, and input and output pages share one set of names,
// so the second definition is refused and the first keeps working. The actions "far", "back" and
// "big" are there to produce nothing: byte 256 lies past the report, -1 is negative, and deck 2 is
// not accepted.
TEST(HidReportPages, ReportsBecomeActionsOfTheMatchingPage) {
    ControllerWorld world;
    world.userScript("pages.js", kHidScript);
    auto& device = world.hid.fake->add("/dev/hidraw3", 0x1234, 0x42, "Pad");
    // Capture begins before init() so that it spans controllerInit, whose refused definitions are
    // checked at the end.
    dravik::test::LogCapture log;
    world.init();
    ZUHardwareController* c = world.at(0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->scriptIndex(), 0);
    world.tick();
    EXPECT_EQ(world.take(), (std::vector<std::string>{"init 0"}));

    // Byte 0 picks the page. In the first report 100 / 255 gives fader 0.392157, and bit 16, the
    // top bit of byte 2, gives play 1. The second changes only play. The first report for "b" just
    // sets the jog position, then 250 to 3 gives 9 and 3 to 250 gives -9. Nothing matches 3. The
    // last report repeats values already known to page "a", so it stays silent although other
    // pages came between.
    device.reports = {{1, 100, 0x80}, {1, 100, 0x00}, {2, 250, 7}, {2, 3, 7}, {2, 250, 7}, {3, 1, 1}, {1, 100, 0}};
    world.tick();
    EXPECT_EQ(world.take(),
              (std::vector<std::string>{"fader 0 0.392157", "play 1 1", "play 1 0", "jog 0 9", "jog 0 -9"}))
        << "first readings of plain actions report once, encoders only changes, unknown pages nothing, "
           "places past the report nothing";
    const std::string text = log.text();
    EXPECT_NE(text.find("error: HID page name='a' already exists (defined as an 'IN' page)"), std::string::npos);
    EXPECT_NE(text.find("negative offset -1 refused"), std::string::npos);
    EXPECT_NE(text.find("-- hidPageSizeIn=3"), std::string::npos);
    // Three is the length of the reports delivered above.
    EXPECT_EQ(c->inputReportSize(), 3);
}

// Report {2} fits both pages, yet only x is recorded: the first fitting page takes a report and
// the search ends there. A page with no detects therefore hides the ones tried after it. The
// script multiplies by 255 to undo the scaling, so byte 2 is recorded as 2.
TEST(HidReportPages, PageWithoutDetectsTakesEveryReport) {
    ControllerWorld world;
    world.userScript("catchall.js", std::string(kScriptHeader) + R"(
function getSupportedHidDeviceVID(){ return 0x1234; }
function getSupportedHidDevicePID(){ return 0x0042; }
function controllerInit(id){
  defineHidPage(id, "0all", 1); defineHidPageAction(id, "0all", "x", 0, "ubyte", 0);
  defineHidPage(id, "b", 1); defineHidPageDetect(id, "b", "ubyte", 0, 1, 2);
  defineHidPageAction(id, "b", "y", 0, "ubyte", 0);
}
function actionReceived(id, name, deck, value){ record(name, value * 255); }
)");
    auto& device = world.hid.fake->add("/dev/hidraw0", 0x1234, 0x42);
    world.init();
    world.tick();
    device.reports = {{2}, {5}};
    world.tick();
    EXPECT_EQ(world.take(), (std::vector<std::string>{"x 2", "x 5"}));
}

// One call to light() finds "led" on both output pages and marks both dirty. The script defines
// out2 before out1, so seeing out1 go first shows that name order counts, not definition order.
TEST(HidReportPages, DirtyPagesAreSentOnceInNameOrderWithinTheirBuffer) {
    ControllerWorld world;
    world.userScript("pages.js", kHidScript);
    auto& device = world.hid.fake->add("/dev/hidraw3", 0x1234, 0x42);
    // This length includes the leading report id byte, which leaves three bytes of page data.
    device.outputReportLength = 4;
    world.init();
    ZUHardwareController* c = world.at(0);
    world.tick();
    call(c, "light", 7);
    EXPECT_TRUE(device.written.empty()) << "pages go out at the next tick";
    world.tick();
    // Index 0 is the report id, so page byte n is sent at index n + 1. On out1 the detect value
    // 0x11 is filled in at page byte 0 and the led at page byte 1. Page out2 has no detect, so its
    // byte 0 stays zero.
    EXPECT_EQ(device.written, (std::vector<Bytes>{{0, 0x11, 7, 0}, {0, 0, 7, 0}}));
    // Sending clears the dirty mark, so a tick with no new change writes nothing.
    world.tick();
    EXPECT_EQ(device.written.size(), 2u);
    const unsigned char shortReport[] = {0, 1};
    // A direct send shorter than the page size must not shrink the length used for later pages.
    ASSERT_TRUE(c->SendHID(shortReport, 2));
    EXPECT_EQ(c->outputReportSize(), 4) << "the descriptor's length stays";
    device.written.clear();

    // The last payload byte is byte 255 of the page; one further is refused.
    TJSParam id;
    id.intValue = c->slotId();
    ASSERT_TRUE(scriptOf(c)->callFunction("edges", 1, &id, true));
    const ZUHidReportPage& out2 = c->outputPages().at("out2");
    // Page offset 254 plus the report id byte is index 255. Offset 255 would be index 256, which
    // is why "past" is refused.
    EXPECT_EQ(out2.buffer[255], 9);
    EXPECT_TRUE(out2.dirty);

    dravik::test::LogCapture log;
    // The pages have to be dirty again, otherwise the tick would attempt no write and log no
    // error.
    call(c, "light", 1);
    device.failWrites = true;
    world.tick();
    const std::string text = log.text();
    EXPECT_NE(text.find("error: SendHID (size=4) numw=-1 err='Broken pipe'"), std::string::npos);
    // The dump prints bytes in hex, so 11 is the 0x11 of page out1, which is sent first.
    EXPECT_NE(text.find("   data[1]=11"), std::string::npos);
    // Four bytes have the indexes 0 to 3, so an entry for index 4 would mean the dump ran past the
    // report.
    EXPECT_EQ(text.find("data[4]"), std::string::npos);
}

// The fake's outputReportLength is left unset here, so the size falls back to 255, the report id
// byte included.
TEST(HidReportPages, WithoutADescriptorPagesGoOutAt255Bytes) {
    ControllerWorld world;
    world.userScript("pages.js", kHidScript);
    auto& device = world.hid.fake->add("/dev/hidraw3", 0x1234, 0x42);
    world.init();
    ZUHardwareController* c = world.at(0);
    world.tick();
    dravik::test::LogCapture log;
    call(c, "light", 3);
    world.tick();
    ASSERT_EQ(device.written.size(), 2u);
    EXPECT_EQ(device.written[0].size(), 255u);
    EXPECT_NE(log.text().find("-- hidPageSizeOut=255"), std::string::npos);
}

// Wrong script calls are logged and skipped without ending the script: misuse() makes six of them
// in a row and callFunction still returns true. Slot 99 and deck 2 do not exist, so the
// definitions using them must leave no trace.
TEST(HidReportPages, ScriptFunctionsCheckTheirArguments) {
    ControllerWorld world;
    world.userScript("pages.js", kHidScript + R"(
function misuse(id){
  defineHidPage(id, "x"); defineHidPageDetect(id, "nope", "ubyte", 0, 1, 1);
  defineHidPageAction(id, "a"); callHidPageAction(id, "nothing", 0, 2.5);
  defineHidPage(99, "ghost", 1); defineHidPageAction(id, "a", "deck2", 2, "ubyte", 3);
  callHidPageAction(id, "led", 2, 1);
}
)");
    world.hid.fake->add("/dev/hidraw3", 0x1234, 0x42);
    world.init();
    ZUHardwareController* c = world.at(0);
    world.tick();
    dravik::test::LogCapture log;
    TJSParam id;
    id.intValue = c->slotId();
    ASSERT_TRUE(scriptOf(c)->callFunction("misuse", 1, &id, true));
    const std::string text = log.text();
    for (const char* line :
         {"js params error -- should be: defineHidPage(uniqueId,pageName,isInputPage);",
          "error: HID page name='nope' does NOT exist (looked in both in/out pages)",
          "js params error -- should be: "
          "defineHidPageAction(uniqueId,pageName,actionName,deck,type,offset[,size,min,max,specialTypeName]);",
          "error: action NOT found - callHidPageAction actionName=nothing, deck=0, value=2.500000"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Actions are keyed by deck and name together, so the lookup needs both.
    EXPECT_FALSE(c->inputPages().at("a").actions.count({2, "deck2"}));
    // "led" exists, but on deck 0; a call for deck 2 must not fall back to it and mark the page.
    EXPECT_FALSE(c->outputPages().at("out1").dirty);
}

TEST(HidDevices, IdenticalDevicesAreEachServedAndTheLaterScriptWins) {
    ControllerWorld world;
    world.userScript("first.js", kHidScript);
    world.resourceScript("second.js", kHidScript);
    auto& one = world.hid.fake->add("/dev/hidraw1", 0x1234, 0x42, "Pad \xC3\xA9");
    auto& two = world.hid.fake->add("/dev/hidraw2", 0x1234, 0x42);
    world.hid.fake->add("/dev/hidraw3", 0x9999, 0x1);  // claimed by no script
    world.init();
    // The third device is listed but takes no slot, because no script claims its ids.
    ASSERT_EQ(world.controllers->connected(ZUControllers::kKindHid), 2);
    EXPECT_EQ(one.opens, 1);
    EXPECT_EQ(two.opens, 1);
    for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ(world.at(slot)->scriptIndex(), 1) << "the later matching script serves";
    // The argument is the position in the device list, not a slot: 1 is the second pad and 2 the
    // unclaimed device.
    EXPECT_TRUE(world.controllers->hidDeviceHasScript(1));
    EXPECT_FALSE(world.controllers->hidDeviceHasScript(2));

    char name[128];
    world.controllers->hidName(0, name, sizeof(name));
    EXPECT_STREQ(name, "Pad \xC3\xA9");
    // A device with no product text is named by its ids, as four hex digits each. An index past
    // the list gives an empty text.
    world.controllers->hidName(2, name, sizeof(name));
    EXPECT_STREQ(name, "[9999:0001]");
    world.controllers->hidName(3, name, sizeof(name));
    EXPECT_STREQ(name, "");

    world.tick();
    world.take();
    // The two fader values differ so that each event can be told apart by device. The fader at 0
    // is reported on its first reading, but the play bit, also 0 in both reports, is not: a button
    // first seen released makes no event.
    one.reports = {{1, 255, 0}};
    two.reports = {{1, 0, 0}};
    world.tick();
    EXPECT_EQ(world.take(), (std::vector<std::string>{"fader 0 1", "fader 0 0"}));
}

// The path of 1025 bytes is left out, so the one of 1023 bytes becomes entry 0. Then hidraw0 to
// hidraw62 fill entries 1 to 63, with product ids 1 to 63. The next one, hidraw63, has product id
// 64, which the log prints as 0040.
TEST(HidDevices, ListKeeps64DevicesWithPathsThatFit) {
    ControllerWorld world;
    world.hid.fake->add("/dev/" + std::string(1020, 'p'), 1, 1);  // 1025 bytes
    world.hid.fake->add("/dev/" + std::string(1018, 'p'), 1, 2);  // 1023 bytes: fits
    for (int i = 0; i < 65; ++i)
        world.hid.fake->add("/dev/hidraw" + std::to_string(i), 2, i + 1);
    dravik::test::LogCapture log;
    world.controllers->scanHid();
    ASSERT_EQ(world.controllers->hidCount(), kMaxHidControllers);
    ASSERT_NE(world.controllers->hidAt(kMaxHidControllers - 1), nullptr);
    EXPECT_EQ(world.controllers->hidAt(kMaxHidControllers), nullptr);
    EXPECT_EQ(world.controllers->hidAt(0)->productId, 2);
    EXPECT_EQ(std::string(world.controllers->hidAt(0)->path).size(), 1023u);
    EXPECT_EQ(world.controllers->hidAt(63)->productId, 63);
    const std::string text = log.text();
    EXPECT_NE(text.find("HID device 0001:0001 skipped: path longer than 1023 bytes"), std::string::npos);
    EXPECT_NE(text.find("more than 64 HID devices: 0002:0040 '/dev/hidraw63' skipped"), std::string::npos);
}

TEST(HidDevices, FailedOpensDeadDevicesAndFloodsAreBounded) {
    ControllerWorld world;
    world.userScript("pages.js", kHidScript);
    world.resourceScript("pages.js", kHidScript);
    auto& dead = world.hid.fake->add("/dev/hidraw1", 0x1234, 0x42);
    auto& busy = world.hid.fake->add("/dev/hidraw2", 0x1234, 0x42);
    world.hid.fake->devices.push_back({"/dev/hidraw9", 0x1234, 0x42, 0, ""});  // cannot be opened
    dravik::test::LogCapture log;
    world.init();
    EXPECT_NE(log.text().find("ZUHardwareController -- ERROR opening HID device '/dev/hidraw9': Permission denied"),
              std::string::npos);
    ZUHardwareController* refused = world.at(2);
    // The device that failed to open still holds its slot, but is not ready and has no device
    // index.
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->isReady());
    EXPECT_EQ(refused->hidIndex(), -1);
    EXPECT_EQ(world.controllers->connected(ZUControllers::kKindAll), 3)
        << "a device that does not open takes one slot, not one per script claiming it";

    world.tick();
    dead.unplugged = true;
    // Each report carries a new fader value and a released play bit, so one report makes exactly
    // one event and counting events counts reports.
    for (int i = 0; i < 70; ++i)
        busy.reports.push_back({1, static_cast<unsigned char>(i), 0});
    world.take();
    world.tick();
    EXPECT_EQ(world.take().size(), 64u) << "64 reports per tick";
    world.tick(3);
    // The 6 left from 70 stay queued for the following tick and are not lost.
    EXPECT_EQ(world.take().size(), 6u);
    const std::string text = log.text();
    // Equal first and last positions mean a single occurrence, but both are also equal when the
    // text is absent, so the next check is needed too.
    EXPECT_EQ(text.find("HID: unable to read"), text.rfind("HID: unable to read")) << "logged once";
    EXPECT_NE(text.find("HID: unable to read"), std::string::npos);
}

TEST(HidReportDescriptor, OutputReportLengthWithReportIdByte) {
    struct Case {
        const char* name;
        Bytes descriptor;
        int length;
    };
    // Expected lengths are the longest output report in whole bytes plus one for the report id: 4
    // bytes give 5, and 3 bits round up to 1 byte and give 2. Reports with different ids are
    // measured apart, so id 2 gives 32 + 2 + 1 = 35 and the short id 3 adds nothing. With no
    // output report the result is -1. A descriptor that breaks off keeps what was found before the
    // break.
    const Case cases[] = {
        {"unnumbered 8 in, 4 out",
         {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x95, 0x04, 0x91, 0x02, 0xC0},
         5},
        // id 2: 32 bytes, then Push, id 3 (8 bits), Pop back to id 2 for 2 bytes more; a long item skipped.
        {"numbered with push, pop and a long item",
         {0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x91, 0x02, 0xA4, 0x85, 0x03,
          0x75, 0x01, 0x95, 0x08, 0x91, 0x02, 0xB4, 0x95, 0x02, 0x91, 0x02, 0xFE, 0x02, 0x00, 0x01, 0x02},
         35},
        {"bits round up", {0x75, 0x01, 0x95, 0x03, 0x91, 0x02}, 2},
        {"four-byte item data", {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x03, 0x00, 0x00, 0x00, 0x91, 0x02}, 4},
        {"input only", {0x75, 0x08, 0x95, 0x08, 0x81, 0x02}, -1},
        {"cut inside an item", {0x75, 0x08, 0x95, 0x08, 0x91, 0x02, 0x97, 0x01}, 9},
        {"empty", {}, -1},
    };
    // For the empty descriptor data() may be null, so the function must accept that with a length
    // of 0.
    for (const Case& c : cases)
        EXPECT_EQ(hidOutputReportLength(c.descriptor.data(), c.descriptor.size()), c.length) << c.name;
}

TEST(HidReportDescriptor, WideTextsBecomeUtf8) {
    EXPECT_EQ(hidWideToUtf8(L"Pad \u00e9\u20ac\U0001F3B5"), "Pad \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
    // A lone surrogate and a number above 0x10FFFF are not characters; each becomes one
    // replacement character, EF BF BD in UTF-8.
    const wchar_t invalid[] = {wchar_t(0xD800), wchar_t(0x110000), 0};
    EXPECT_EQ(hidWideToUtf8(invalid), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
}  // namespace
