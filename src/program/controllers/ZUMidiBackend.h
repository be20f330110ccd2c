#pragma once
// The operating system's MIDI service as the MIDI ports see it: one client with one
// input and one output port, the endpoint lists, connections and sending. The real one
// is the ALSA sequencer; tests hand the ports a fake. Incoming data and setup changes are
// delivered on the backend's own thread to MIDIReadHandler and the ports' notice.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CZUMidiIn;
class ZUMidiPorts;

// One source or destination as the backend lists it. endpoint 0 marks an unusable entry.
struct ZUMidiEndpointInfo {
    uint32_t endpoint = 0;
    std::string displayName;  // the port's own name
    std::string deviceName;   // the device (client) name
    std::string model;
    int card = -1;  // sound card number for USB id look-up, -1 when none
};

class ZUMidiBackend {
public:
    virtual ~ZUMidiBackend() = default;
    // Creates the client and both ports; false (with the reason) when the service is missing.
    // Setup changes go to ports.notice until close.
    virtual bool open(const char* clientName, ZUMidiPorts& ports, std::string& error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void listEndpoints(std::vector<ZUMidiEndpointInfo>& sources,
                               std::vector<ZUMidiEndpointInfo>& destinations) = 0;
    // After connect, the source's packets reach MIDIReadHandler with input as reference.
    // disconnect returns only once no delivery to input is running.
    virtual bool connectSource(uint32_t endpoint, CZUMidiIn* input) = 0;
    virtual void disconnectSource(uint32_t endpoint, CZUMidiIn* input) = 0;
    // Sends one packet, stamped now, to a destination; failures are silent.
    virtual void send(uint32_t endpoint, const unsigned char* bytes, int length) = 0;
};

std::unique_ptr<ZUMidiBackend> createAlsaMidiBackend();
