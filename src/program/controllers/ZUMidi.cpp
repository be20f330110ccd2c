/*
 * Scans the MIDI endpoints a backend reports, keeps them as indexed device lists and passes on
 * what the backend's thread delivers. A scan starts in init, which opens the backend if asked,
 * turns its endpoints into named devices with USB ids and publishes the result twice: one set for
 * the owner thread's index accessors, one behind a lock for other threads. Packets take a separate
 * path straight to their input object, with driver stamps turned into millisecond offsets, and
 * setup notices are logged and partly forwarded to the callback given to init.
 */
#include "program/controllers/ZUMidi.h"

#include "base/common/ZULogging.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/ZUMidiBackend.h"
#include "program/controllers/ZUMidiUsbIds.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {
// The first non-empty of display name, device name and model wins; the model is returned even when
// it is empty, so a device can end up nameless.
std::string endpointName(const ZUMidiEndpointInfo& info) {
    if (!info.displayName.empty()) return info.displayName;
    if (!info.deviceName.empty()) return info.deviceName;
    return info.model;
}

uint64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before multiplying: 10 s is already 10,000,000,000 ns, beyond 32
    // bits.
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Milliseconds from now to the stamp, negative in the past. Stamps come from the driver
// unchecked, so the difference is taken unsigned and clamped to the int range.
int timeOffsetMs(uint64_t stamp, uint64_t now) {
    if (stamp == 0) return 0;
    // Division drops the fraction, so offsets round toward zero: stamp 5,000,000 and now 8,500,000
    // differ by 3,500,000 ns, which gives 3 and is returned as -3.
    const uint64_t ms = (stamp >= now ? stamp - now : now - stamp) / 1000000u;
    const int magnitude = ms > uint64_t(INT_MAX) ? INT_MAX : int(ms);
    return stamp >= now ? magnitude : -magnitude;
}
}  // namespace

ZUMidiPorts::ZUMidiPorts(ZUMidiBackend* backend, ZUMidiSystemRoots roots)
    : backend_(backend), roots_(std::move(roots)) {}

ZUMidiPorts::~ZUMidiPorts() {
    // Closing here ends the backend's thread while the members that notice reads still exist; a
    // backend passed in from outside outlives this object and would otherwise go on calling it.
    if (backend_ && backend_->isOpen()) backend_->close();
}

ZUMidiBackend& ZUMidiPorts::backend() {
    // backend_ is the pointer used everywhere; ownBackend_ only holds ownership when none was
    // passed in.
    if (!backend_) {
        ownBackend_ = createAlsaMidiBackend();
        backend_ = ownBackend_.get();
    }
    return *backend_;
}

void ZUMidiPorts::fill(const std::vector<ZUMidiEndpointInfo>& endpoints, std::vector<ZUMidiDevice>& list,
                       const char* label) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const ZUMidiEndpointInfo& info = endpoints[i];
        // Endpoint 0 is what the accessors return for a missing device, so no listed device may
        // carry it.
        if (info.endpoint == 0) continue;
        // The list is full at 100 entries; the loop goes on so that each endpoint left out is
        // logged. The logged number is the position in the scan, which runs ahead of the list
        // index once an endpoint was skipped.
        if (int(list.size()) >= kMaxMidiDevices) {
            ZULOG("%s %d: '%s' left out (at most %d devices)", label, int(i), endpointName(info).c_str(),
                  kMaxMidiDevices);
            continue;
        }
        ZUMidiDevice& device = list.emplace_back();
        device.endpoint = info.endpoint;
        readMidiUsbIds(roots_, info.card, device.vendorId, device.productId);
        device.name = endpointName(info);
        ZULOG("%s %d: '%s' (VID:PID = %04X:%04X)", label, int(i), device.name.c_str(), device.vendorId,
              device.productId);
    }
}

void ZUMidiPorts::publish(ZUMidiDeviceLists lists) {
    // This full copy is made before the lock is taken, so threads calling lists() don't wait for
    // it. It also invalidates name pointers handed out earlier.
    own_ = lists;
    {
        // Only the vectors' pointers change hands under the lock; the old lists go after it.
        ZUMutexLock lock(publishedLock_);
        std::swap(published_, lists);
    }
}

ZUMidiDeviceLists ZUMidiPorts::lists() const {
    ZUMutexLock lock(publishedLock_);
    return published_;
}

void ZUMidiPorts::init(bool createClient, MidiNotificationFunctionType notifyCallback, void* user) {
    ZUMidiBackend& midi = backend();
    // With the backend already open, a new callback is ignored; replacing it takes a deinit(true)
    // first.
    if (createClient && !midi.isOpen()) {
        // Before the backend's thread starts, which reads them.
        notify_ = notifyCallback;
        notifyUser_ = user;
        std::string error;
        if (!midi.open("tavolix", *this, error))
            ZULOG("MIDI is not available (%s): no MIDI inputs or outputs", error.c_str());
    }
    std::vector<ZUMidiEndpointInfo> sources, destinations;
    // If the backend is not open, both vectors stay empty and the publish below still replaces the
    // previous lists with empty ones.
    if (midi.isOpen()) midi.listEndpoints(sources, destinations);
    ZUMidiDeviceLists lists;
    fill(sources, lists.inputs, "MidiIn ");
    fill(destinations, lists.outputs, "MidiOut");
    publish(std::move(lists));
}

void ZUMidiPorts::deinit(bool disposeClient) {
    if (disposeClient) {
        // The close comes first because the backend's thread may be reading the callback until it
        // has ended. backend_ is tested directly, as backend() would create one just to close it.
        if (backend_) backend_->close();
        notify_ = nullptr;
        notifyUser_ = nullptr;
    }
    // Also done when the client is kept: the lists are emptied while the backend stays open and
    // notices still reach the callback.
    publish({});
}

const char* ZUMidiPorts::inputName(int n) const {
    return inputAt(n) ? inputAt(n)->name.c_str() : nullptr;
}
const char* ZUMidiPorts::outputName(int n) const {
    return outputAt(n) ? outputAt(n)->name.c_str() : nullptr;
}

bool ZUMidiPorts::inputNameFromIndex(int n, char* buffer, std::size_t size) const {
    if (!buffer || size == 0) return false;
    // Cleared before the lookup, so a caller that ignores the result reads an empty text.
    buffer[0] = 0;
    const ZUMidiDevice* device = inputAt(n);
    if (!device) return false;
    std::snprintf(buffer, size, "%s", device->name.c_str());
    return true;
}

int ZUMidiPorts::inputVID(int n) const {
    return inputAt(n) ? inputAt(n)->vendorId : 0;
}
int ZUMidiPorts::inputPID(int n) const {
    return inputAt(n) ? inputAt(n)->productId : 0;
}
int ZUMidiPorts::outputVID(int n) const {
    return outputAt(n) ? outputAt(n)->vendorId : 0;
}
int ZUMidiPorts::outputPID(int n) const {
    return outputAt(n) ? outputAt(n)->productId : 0;
}
uint32_t ZUMidiPorts::inputEndpoint(int n) const {
    return inputAt(n) ? inputAt(n)->endpoint : 0;
}
uint32_t ZUMidiPorts::outputEndpoint(int n) const {
    return outputAt(n) ? outputAt(n)->endpoint : 0;
}

void MIDIReadHandler(const ZUMidiPacket* packets, int count, CZUMidiIn* input) {
    if (!input) return;
    // Read once for the whole batch, so packets stamped 10 ms apart keep that spacing in their
    // offsets however long the earlier ones take to handle.
    const uint64_t now = nowNs();
    for (int i = 0; i < count; ++i) {
        const ZUMidiPacket& packet = packets[i];
        if (packet.length <= 0 || !packet.data) continue;
        input->readPacket(packet.data, packet.length, timeOffsetMs(packet.timeStampNs, now));
    }
}

void ZUMidiPorts::notice(ZUMidiNotice notice, ZUMidiObjectType objectType) {
    const char* text = "kMIDIMsg OTHER (unknown)";
    // A code of 0 means log only; the kinds that leave it unchanged below never reach the
    // callback.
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
    // The callback runs on the backend's thread, so it may take lists() but not the accessors by
    // index. The lists are not rescanned here; they change only with the next init or deinit.
    if (code != 0 && notify_) notify_(notifyUser_, code);
}
