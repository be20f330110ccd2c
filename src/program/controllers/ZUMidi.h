#pragma once
// The system's MIDI device lists (inputs are sources, outputs destinations) and the
// handlers the MIDI backend calls on its own thread. The lists change only at start-up,
// at a rescan (in the tick) and at shut-down, so no lock guards them.

#include <cstddef>
#include <cstdint>

constexpr int kMaxMidiDevices = 100;

// Setup-change callback: (user, code) with 1 object added, 2 removed, 4 setup changed,
// 8 property changed.
using MidiNotificationFunctionType = void (*)(void* user, int code);

int MIDI_init(bool createClient, MidiNotificationFunctionType notifyCallback);
void MIDI_deinit(bool disposeClient);

int getMidiDeviceInputTotal();
int getMidiDeviceOutputTotal();
const char* getMidiDeviceInputName(int n);
const char* getMidiDeviceOutputName(int n);
// Copies at most size - 1 bytes and a NUL; false (and an empty text) for n outside the list.
bool getMidiDeviceInputNameFromIndex(int n, char* buffer, std::size_t size);
int getMidiDeviceInputVID(int n);
int getMidiDeviceInputPID(int n);
int getMidiDeviceOutputVID(int n);
int getMidiDeviceOutputPID(int n);
uint32_t getMidiDeviceInputEndpoint(int n);
uint32_t getMidiDeviceOutputEndpoint(int n);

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

// Writes the notice to standard output and passes the first four kinds on as codes.
void MIDINotificationHandler(ZUMidiNotice notice, ZUMidiObjectType objectType);
