#pragma once
// The system's MIDI device lists (inputs are sources, outputs destinations), the backend
// they come from and the handlers the MIDI backend calls on its own thread.

#include "base/common/ZUMutex.h"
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

// One endpoint of a scan.
struct ZUMidiDevice {
    std::string name;
    uint32_t endpoint = 0;
    int vendorId = 0;
    int productId = 0;
};

// The endpoints of one scan.
struct ZUMidiDeviceLists {
    std::vector<ZUMidiDevice> inputs;
    std::vector<ZUMidiDevice> outputs;
};

// The MIDI ports of one controller layer (ZUControllers::midiPorts()): the backend and the
// lists of its last scan. init and deinit replace the lists whole, on the thread that owns
// the layer (see ZUControllers); the accessors by index read them on that thread only.
// Other threads take lists(), a copy of the current ones. The backend's thread reads only
// the setup-change callback, which is set before the backend opens and cleared after it
// closed (its thread joined).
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
    // then the endpoints are listed, in place of the last scan's.
    void init(bool createClient, MidiNotificationFunctionType notifyCallback = nullptr, void* user = nullptr);
    void deinit(bool disposeClient);

    // Any thread: a copy of the lists of the last scan (empty before the first).
    ZUMidiDeviceLists lists() const;

    // The owner's thread only, as init and deinit.
    int inputTotal() const { return int(own_.inputs.size()); }
    int outputTotal() const { return int(own_.outputs.size()); }
    // Null for n outside the list; valid until the next init or deinit.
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
    void fill(const std::vector<ZUMidiEndpointInfo>& endpoints, std::vector<ZUMidiDevice>& list, const char* label);
    void publish(ZUMidiDeviceLists lists);
    const ZUMidiDevice* inputAt(int n) const { return at(own_.inputs, n); }
    const ZUMidiDevice* outputAt(int n) const { return at(own_.outputs, n); }
    static const ZUMidiDevice* at(const std::vector<ZUMidiDevice>& list, int n) {
        return n >= 0 && n < int(list.size()) ? &list[std::size_t(n)] : nullptr;
    }

    ZUMidiBackend* backend_;
    std::unique_ptr<ZUMidiBackend> ownBackend_;
    ZUMidiSystemRoots roots_;
    // The owner thread's lists, read without the lock since only that thread replaces them,
    // and their copy for other threads, swapped in under the lock and copied out under it.
    ZUMidiDeviceLists own_;
    mutable ZUMutex publishedLock_;
    ZUMidiDeviceLists published_ GUARDED_BY(publishedLock_);
    MidiNotificationFunctionType notify_ = nullptr;
    void* notifyUser_ = nullptr;
};
