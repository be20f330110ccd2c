/*
 * Raw MIDI packets are delivered through a fake backend to a CZUMidiIn, and what comes out is
 * compared as text. The input cuts each packet into short messages or collects SysEx across
 * packets, then calls onMessage or onSysex with the Recorder as user pointer. The fixture sets up
 * one source, and each test opens it as port 0 before delivering.
 */
#include "FakeMidiBackend.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidi.h"

#include <gtest/gtest.h>

#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Both callbacks append to events, so the order between messages and SysEx is checked too; offsets
// grows with short messages only.
struct Recorder {
    std::vector<std::string> events;
    std::vector<int> offsets;
};

// The status arrives without its channel, so 0xB1 is shown as "B0 1" and the real-time byte 0xF8
// as "F0 8". Data bytes that a message does not have are -1.
void onMessage(void* user, int status, int channel, int data1, int data2, int timeOffsetMs) {
    char text[64];
    std::snprintf(text, sizeof(text), "msg %02X %d %d %d", status, channel, data1, data2);
    static_cast<Recorder*>(user)->events.push_back(text);
    static_cast<Recorder*>(user)->offsets.push_back(timeOffsetMs);
}

void onSysex(void* user, const unsigned char* bytes, int length) {
    std::string text = "sysex";
    // Room for a space, two hex digits and the terminating null.
    char hex[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), " %02X", bytes[i]);
        text += hex;
    }
    static_cast<Recorder*>(user)->events.push_back(text);
}

class MidiPacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source has to exist before init() so that the ports can list it. Packets are later
        // delivered to the same id, 0x1000.
        scope_.fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x1000, "pad")};
        scope_.ports.init(true);
    }
    dravik::test::FakeMidiScope scope_;
};

struct PacketCase {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::string> expected;
};

TEST_F(MidiPacketTest, PacketsSplitIntoMessagesAndSysex) {
    // Longer packets are cut every three bytes without looking for status bytes: 41 7F 00 after a
    // note comes out as status 40, channel 1. A rest shorter than three bytes is dropped, while a
    // packet that is itself one or two bytes long is a message.
    const std::vector<PacketCase> cases = {
        {"three messages in one packet",
         {{0x90, 0x40, 0x7F, 0x80, 0x40, 0x00, 0xB1, 0x07, 0x64}},
         {"msg 90 0 64 127", "msg 80 0 64 0", "msg B0 1 7 100"}},
        {"remainder of a long packet ignored", {{0x92, 0x10, 0x20, 0x93, 0x11}}, {"msg 90 2 16 32"}},
        {"running status not expanded", {{0x90, 0x40, 0x7F, 0x41, 0x7F, 0x00}}, {"msg 90 0 64 127", "msg 40 1 127 0"}},
        {"real-time byte", {{0xF8}}, {"msg F0 8 -1 -1"}},
        {"two-byte message", {{0xC3, 0x05}}, {"msg C0 3 5 -1"}},
        {"empty packet skipped", {{}, {0xF8}}, {"msg F0 8 -1 -1"}},
        {"SysEx over two packets", {{0xF0, 0x7E, 0x00}, {0x06, 0x02, 0xF7}}, {"sysex F0 7E 00 06 02 F7"}},
        {"second start restarts", {{0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7}}, {"sysex F0 03 F7"}},
        {"status packet ends an unterminated SysEx",
         {{0xF0, 0x01}, {0x90, 0x40, 0x7F}, {0xF0, 0x02, 0xF7}},
         {"msg 90 0 64 127", "sysex F0 02 F7"}},
        {"status byte inside a SysEx packet", {{0xF0, 0x01, 0x02, 0xB1, 0x07, 0x64}}, {"msg B0 1 7 100"}},
        {"real-time bytes do not end a SysEx", {{0xF0, 0x01, 0xF8}, {0xFE, 0x02, 0xF7}}, {"sysex F0 01 F8 FE 02 F7"}},
        {"bytes after the end dropped",
         {{0xF0, 0x01, 0xF7, 0x90, 0x40, 0x7F}, {0xF8}},
         {"sysex F0 01 F7", "msg F0 8 -1 -1"}},
        {"new SysEx packet drops an unfinished one", {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}, {"sysex F0 02 F7"}},
    };
    for (const PacketCase& c : cases) {
        // A new recorder and input per case, so an unfinished SysEx cannot reach the next one. The
        // recorder is declared first and so outlives the input that points to it.
        Recorder recorder;
        CZUMidiIn input(scope_.ports, 0, onMessage, onSysex, &recorder);
        ASSERT_TRUE(input.isOpen());
        for (const Bytes& packet : c.packets)
            scope_.fake->deliver(0x1000, packet);
        EXPECT_EQ(recorder.events, c.expected) << c.name;
    }
}

TEST_F(MidiPacketTest, OverlongSysexIsDroppedAndInputRecovers) {
    Recorder recorder;
    CZUMidiIn input(scope_.ports, 0, onMessage, onSysex, &recorder);
    Bytes body(1000, 0x11);
    scope_.fake->deliver(0x1000, {0xF0});
    for (int i = 0; i < 40; ++i)
        scope_.fake->deliver(0x1000, body);  // 40000 bytes
    // Ends the overlong SysEx. It must produce no event, and the short one after it must arrive
    // whole.
    scope_.fake->deliver(0x1000, {0xF7});
    scope_.fake->deliver(0x1000, {0xF0, 0x05, 0xF7});
    scope_.fake->deliver(0x1000, {0x90, 0x01, 0x02});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"sysex F0 05 F7", "msg 90 0 1 2"}));
}

TEST_F(MidiPacketTest, TimeOffsetFollowsThePacketStamp) {
    Recorder recorder;
    CZUMidiIn input(scope_.ports, 0, onMessage, onSysex, &recorder);
    timespec ts{};
    // Packet stamps are compared with this clock in nanoseconds, while offsets are reported in
    // milliseconds.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    scope_.fake->deliver(0x1000, {0xF8});
    scope_.fake->deliver(0x1000, {0xF8}, now + 50000000u);
    scope_.fake->deliver(0x1000, {0xF8}, now - 50000000u);
    ASSERT_EQ(recorder.offsets.size(), 3u);
    EXPECT_EQ(recorder.offsets[0], 0);
    // Time passes between reading the clock and delivery, so an offset of +50 can only shrink and
    // one of -50 only move further down; 10 ms of delay is allowed.
    EXPECT_GE(recorder.offsets[1], 40);
    EXPECT_LE(recorder.offsets[1], 50);
    EXPECT_LE(recorder.offsets[2], -50);
    EXPECT_GE(recorder.offsets[2], -60);

    // Stamps far in the future clamp instead of overflowing.
    scope_.fake->deliver(0x1000, {0xF8}, uint64_t(1) << 63);
    // Read as a signed number this stamp would be -1 and lie in the past, so the expected INT_MAX
    // also checks that it is treated as unsigned.
    scope_.fake->deliver(0x1000, {0xF8}, UINT64_MAX);
    ASSERT_EQ(recorder.offsets.size(), 5u);
    EXPECT_EQ(recorder.offsets[3], INT_MAX);
    EXPECT_EQ(recorder.offsets[4], INT_MAX);
}

}  // namespace
