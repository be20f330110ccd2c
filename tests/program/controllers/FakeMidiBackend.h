#pragma once
// A MIDI backend without a sequencer: endpoints are set by the test, sent packets are
// recorded, and deliver() plays the driver's thread for a connected source.

#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dravik::test {

class FakeMidiBackend : public ZUMidiBackend {
public:
    struct Sent {
        uint32_t endpoint;
        std::vector<unsigned char> bytes;
    };

    bool open(const char*, ZUMidiPorts&, std::string& error) override {
        if (failOpen) {
            error = "no sequencer";
            return false;
        }
        ++openCount;
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    void listEndpoints(std::vector<ZUMidiEndpointInfo>& s, std::vector<ZUMidiEndpointInfo>& d) override {
        s = sources;
        d = destinations;
    }
    bool connectSource(uint32_t endpoint, CZUMidiIn* input) override {
        connections.emplace_back(endpoint, input);
        return true;
    }
    void disconnectSource(uint32_t endpoint, CZUMidiIn* input) override {
        std::erase(connections, std::make_pair(endpoint, input));
    }
    void send(uint32_t endpoint, const unsigned char* bytes, int length) override {
        sent.push_back({endpoint, std::vector<unsigned char>(bytes, bytes + length)});
    }

    void deliver(uint32_t endpoint, const std::vector<unsigned char>& bytes, uint64_t timeStampNs = 0) {
        ZUMidiPacket packet{timeStampNs, bytes.data(), int(bytes.size())};
        for (const auto& [ep, input] : connections)
            if (ep == endpoint) MIDIReadHandler(&packet, 1, input);
    }

    static ZUMidiEndpointInfo endpoint(uint32_t id, const std::string& name, int card = -1) {
        ZUMidiEndpointInfo info;
        info.endpoint = id;
        info.displayName = name;
        info.card = card;
        return info;
    }

    std::vector<ZUMidiEndpointInfo> sources, destinations;
    std::vector<std::pair<uint32_t, CZUMidiIn*>> connections;
    std::vector<Sent> sent;
    bool failOpen = false;
    int openCount = 0;

private:
    bool open_ = false;
};

// A fake backend for one test and MIDI ports over it, for the tests of the ports without a
// controller layer; a layer is handed fake (ZUControllerSetup::midiBackend), which outlives it.
class FakeMidiScope {
public:
    explicit FakeMidiScope(ZUMidiSystemRoots roots = {}) : ports(&backend, std::move(roots)) {}
    FakeMidiScope(const FakeMidiScope&) = delete;
    FakeMidiScope& operator=(const FakeMidiScope&) = delete;
    FakeMidiBackend backend;
    FakeMidiBackend* fake = &backend;
    ZUMidiPorts ports;
};

}  // namespace dravik::test
