#pragma once
// The system's MIDI device lists (inputs are sources, outputs destinations), the backend
// they come from and the handlers the MIDI backend calls on its own thread.

#include "program/controllers/ZUMidiUsbIds.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kMaxMidiDevices = 100;

// Setup-change callback: (user, code) with 1 object added, 2 removed, 4 setup changed,
// 8 property changed.
using MidiNotificationFunctionType = void (*)(void* user, int code);

class CZUMidiIn;

// One packet from a source; timeStampNs is on the monotonic clock, 0 meaning now.
struct ZUMidiPacket {
    uint64_t timeStampNs = 0;
    const unsigned char* data = nullptr;
    int length = 0;
};

// Splits packets into channel messages and SysEx for the input (on the backend's thread).
void MIDIReadHandler(const ZUMidiPacket* packets, int count, CZUMidiIn* input);

enum class ZUMidiNotice {
    SetupChanged,
    ObjectAdded,
    ObjectRemoved,
    PropertyChanged,
    ThruConnectionsChanged,
    SerialPortOwnerChanged,
    IOError,
    Other
};
enum class ZUMidiObjectType { None, Source, Destination };

class ZUMidiBackend;
struct ZUMidiEndpointInfo;

// The MIDI ports of one controller layer (ZUControllers::midiPorts()): the backend and the
// lists of its last scan. The lists are written by init and deinit only, on the thread that
// owns the layer while no other thread reads them (see ZUControllers); the backend's thread
// reads only the setup-change callback, which is set before the backend opens and cleared
// after it closed (its thread joined).
class ZUMidiPorts {
public:
    // backend: not owned, outlives the ports; null: the ALSA sequencer, made on first use.
    explicit ZUMidiPorts(ZUMidiBackend* backend = nullptr, ZUMidiSystemRoots roots = {});
    // Closes the backend if it is open.
    ~ZUMidiPorts();
    ZUMidiPorts(const ZUMidiPorts&) = delete;
    ZUMidiPorts& operator=(const ZUMidiPorts&) = delete;

    ZUMidiBackend& backend();

    // createClient opens the backend (once) with notifyCallback(user, code) for setup changes;
    // then the endpoints are listed.
    void init(bool createClient, MidiNotificationFunctionType notifyCallback = nullptr, void* user = nullptr);
    void deinit(bool disposeClient);

    int inputTotal() const { return inputs_; }
    int outputTotal() const { return outputs_; }
    // Null for n outside the list.
    const char* inputName(int n) const;
    const char* outputName(int n) const;
    // Copies at most size - 1 bytes and a NUL; false (and an empty text) for n outside the list.
    bool inputNameFromIndex(int n, char* buffer, std::size_t size) const;
    // 0 for n outside the list.
    int inputVID(int n) const;
    int inputPID(int n) const;
    int outputVID(int n) const;
    int outputPID(int n) const;
    uint32_t inputEndpoint(int n) const;
    uint32_t outputEndpoint(int n) const;

    // On the backend's thread: writes the notice to standard output and passes the first four
    // kinds on as codes.
    void notice(ZUMidiNotice notice, ZUMidiObjectType objectType);

private:
    struct Device {
        std::string name;
        uint32_t endpoint = 0;
        int vendorId = 0;
        int productId = 0;
    };

    void fill(const std::vector<ZUMidiEndpointInfo>& endpoints, Device* list, int& count, const char* label);
    const Device* inputAt(int n) const { return n >= 0 && n < inputs_ ? &input_[n] : nullptr; }
    const Device* outputAt(int n) const { return n >= 0 && n < outputs_ ? &output_[n] : nullptr; }

    ZUMidiBackend* backend_;
    std::unique_ptr<ZUMidiBackend> ownBackend_;
    ZUMidiSystemRoots roots_;
    Device input_[kMaxMidiDevices];
    Device output_[kMaxMidiDevices];
    int inputs_ = 0;
    int outputs_ = 0;
    MidiNotificationFunctionType notify_ = nullptr;
    void* notifyUser_ = nullptr;
};
