#include "program/controllers/ZUMidi.h"

#include "base/common/ZULogging.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidiBackend.h"
#include "program/controllers/ZUMidiUsbIds.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {
struct MidiDevice {
    std::string name;
    uint32_t endpoint = 0;
    int vendorId = 0;
    int productId = 0;
};

MidiDevice MIDI_IN_DEVICE[kMaxMidiDevices];
MidiDevice MIDI_OUT_DEVICE[kMaxMidiDevices];
int MIDI_IN_DEVs = 0;
int MIDI_OUT_DEVs = 0;
// Read on the backend's thread.
std::atomic<MidiNotificationFunctionType> MidiNotificationFunction{nullptr};

std::unique_ptr<ZUMidiBackend>& backendSlot() {
    static std::unique_ptr<ZUMidiBackend> backend;
    return backend;
}

std::string endpointName(const ZUMidiEndpointInfo& info) {
    if (!info.displayName.empty()) return info.displayName;
    if (!info.deviceName.empty()) return info.deviceName;
    return info.model;
}

void fillList(const std::vector<ZUMidiEndpointInfo>& endpoints, MidiDevice* list, int& count, const char* label) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const ZUMidiEndpointInfo& info = endpoints[i];
        if (info.endpoint == 0) continue;
        if (count >= kMaxMidiDevices) {
            ZULOG("%s %d: '%s' left out (at most %d devices)", label, int(i), endpointName(info).c_str(),
                  kMaxMidiDevices);
            continue;
        }
        MidiDevice& device = list[count];
        device.endpoint = info.endpoint;
        readMidiUsbIds(info.card, device.vendorId, device.productId);
        device.name = endpointName(info);
        ZULOG("%s %d: '%s' (VID:PID = %04X:%04X)", label, int(i), device.name.c_str(), device.vendorId,
              device.productId);
        ++count;
    }
}

const MidiDevice* inputAt(int n) {
    return n >= 0 && n < MIDI_IN_DEVs ? &MIDI_IN_DEVICE[n] : nullptr;
}
const MidiDevice* outputAt(int n) {
    return n >= 0 && n < MIDI_OUT_DEVs ? &MIDI_OUT_DEVICE[n] : nullptr;
}

uint64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Milliseconds from now to the stamp, negative in the past. Stamps come from the driver
// unchecked, so the difference is taken unsigned and clamped to the int range.
int timeOffsetMs(uint64_t stamp, uint64_t now) {
    if (stamp == 0) return 0;
    const uint64_t ms = (stamp >= now ? stamp - now : now - stamp) / 1000000u;
    const int magnitude = ms > uint64_t(INT_MAX) ? INT_MAX : int(ms);
    return stamp >= now ? magnitude : -magnitude;
}
}  // namespace

ZUMidiBackend& midiBackend() {
    auto& slot = backendSlot();
    if (!slot) slot = createAlsaMidiBackend();
    return *slot;
}

void setMidiBackend(std::unique_ptr<ZUMidiBackend> backend) {
    backendSlot() = std::move(backend);
}

int MIDI_init(bool createClient, MidiNotificationFunctionType notifyCallback) {
    ZUMidiBackend& backend = midiBackend();
    if (createClient) {
        MidiNotificationFunction = notifyCallback;
        std::string error;
        if (!backend.open("tavolix", error))
            ZULOG("MIDI is not available (%s): no MIDI inputs or outputs", error.c_str());
    }
    std::vector<ZUMidiEndpointInfo> sources, destinations;
    if (backend.isOpen()) backend.listEndpoints(sources, destinations);
    fillList(sources, MIDI_IN_DEVICE, MIDI_IN_DEVs, "MidiIn ");
    fillList(destinations, MIDI_OUT_DEVICE, MIDI_OUT_DEVs, "MidiOut");
    return 1;
}

void MIDI_deinit(bool disposeClient) {
    if (disposeClient) {
        midiBackend().close();
        MidiNotificationFunction = nullptr;
    }
    for (auto* list : {MIDI_IN_DEVICE, MIDI_OUT_DEVICE})
        for (int i = 0; i < kMaxMidiDevices; ++i)
            list[i] = MidiDevice{};
    MIDI_IN_DEVs = 0;
    MIDI_OUT_DEVs = 0;
}

int getMidiDeviceInputTotal() {
    return MIDI_IN_DEVs;
}
int getMidiDeviceOutputTotal() {
    return MIDI_OUT_DEVs;
}
const char* getMidiDeviceInputName(int n) {
    return inputAt(n) ? inputAt(n)->name.c_str() : nullptr;
}
const char* getMidiDeviceOutputName(int n) {
    return outputAt(n) ? outputAt(n)->name.c_str() : nullptr;
}

bool getMidiDeviceInputNameFromIndex(int n, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = 0;
    const MidiDevice* device = inputAt(n);
    if (!device) return false;
    std::snprintf(buffer, size, "%s", device->name.c_str());
    return true;
}

int getMidiDeviceInputVID(int n) {
    return inputAt(n) ? inputAt(n)->vendorId : 0;
}
int getMidiDeviceInputPID(int n) {
    return inputAt(n) ? inputAt(n)->productId : 0;
}
int getMidiDeviceOutputVID(int n) {
    return outputAt(n) ? outputAt(n)->vendorId : 0;
}
int getMidiDeviceOutputPID(int n) {
    return outputAt(n) ? outputAt(n)->productId : 0;
}
uint32_t getMidiDeviceInputEndpoint(int n) {
    return inputAt(n) ? inputAt(n)->endpoint : 0;
}
uint32_t getMidiDeviceOutputEndpoint(int n) {
    return outputAt(n) ? outputAt(n)->endpoint : 0;
}

void MIDIReadHandler(const ZUMidiPacket* packets, int count, CZUMidiIn* input) {
    if (!input) return;
    const uint64_t now = nowNs();
    for (int i = 0; i < count; ++i) {
        const ZUMidiPacket& packet = packets[i];
        if (packet.length <= 0 || !packet.data) continue;
        input->readPacket(packet.data, packet.length, timeOffsetMs(packet.timeStampNs, now));
    }
}

void MIDINotificationHandler(ZUMidiNotice notice, ZUMidiObjectType objectType) {
    const char* text = "kMIDIMsg OTHER (unknown)";
    int code = 0;
    switch (notice) {
        case ZUMidiNotice::SetupChanged:
            text = "kMIDIMsgSetupChanged", code = 4;
            break;
        case ZUMidiNotice::ObjectAdded:
            text = "kMIDIMsgObjectAdded", code = 1;
            break;
        case ZUMidiNotice::ObjectRemoved:
            text = "kMIDIMsgObjectRemoved", code = 2;
            break;
        case ZUMidiNotice::PropertyChanged:
            text = "kMIDIMsgPropertyChanged", code = 8;
            break;
        case ZUMidiNotice::ThruConnectionsChanged:
            text = "kMIDIMsgThruConnectionsChanged";
            break;
        case ZUMidiNotice::SerialPortOwnerChanged:
            text = "kMIDIMsgSerialPortOwnerChanged";
            break;
        case ZUMidiNotice::IOError:
            text = "kMIDIMsgIOError";
            break;
        case ZUMidiNotice::Other:
            break;
    }
    ZULOG("%s", text);
    if ((notice == ZUMidiNotice::ObjectAdded || notice == ZUMidiNotice::ObjectRemoved) &&
        objectType != ZUMidiObjectType::None)
        ZULOG("%s - %s", text,
              objectType == ZUMidiObjectType::Source ? "kMIDIObjectType_Source" : "kMIDIObjectType_Destination");
    MidiNotificationFunctionType function = MidiNotificationFunction;
    if (code != 0 && function) function(nullptr, code);
}
