// MIDI packets as the driver delivers them to an open input. Input layout, repeated: one
// byte n, one byte choosing the time stamp (0: none, 1: the next 8 bytes, else now +/- a
// little), then n packet bytes.
#include "FakeMidiBackend.h"
#include "FuzzSupport.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
void onMessage(void*, int, int, int, int, int) {}
void onSysex(void*, const unsigned char* bytes, int length) {
    // Reads every byte handed over, so a length past the buffer shows.
    volatile unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum = sum + bytes[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    static dravik::test::FakeMidiScope* scope = [] {
        auto* s = new dravik::test::FakeMidiScope;
        s->fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x1000, "fuzz")};
        s->ports.init(true);
        return s;
    }();
    CZUMidiIn input(scope->ports, 0, onMessage, onSysex, nullptr);
    std::vector<ZUMidiPacket> packets;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = data[at];
        const uint8_t stampKind = data[at + 1];
        at += 2;
        ZUMidiPacket packet;
        if (stampKind == 1 && at + 8 <= size) {
            std::memcpy(&packet.timeStampNs, data + at, 8);
            at += 8;
        } else if (stampKind > 1) {
            packet.timeStampNs = uint64_t(stampKind) * 1000000u;
        }
        const size_t take = std::min(n, size - at);
        packet.data = data + at;
        packet.length = int(take);
        packets.push_back(packet);
        at += take;
    }
    if (!packets.empty()) MIDIReadHandler(packets.data(), int(packets.size()), &input);
    return 0;
}
