/*
 * Owns the controller slots, the script table, the MIDI ports and the HID list, and ties them to
 * the message queue. open fills the script table and the device lists, then reinitializeAll
 * creates controllers from them; sendTickToAll drives these from then on. Channel messages from
 * the drivers are queued with the controller's generation, which isLive compares before delivery.
 * Rebuilding destroys controllers and engines, so it is put off while a script call is running.
 * Other threads ask which devices are served through a published copy, not through the slots.
 */
#include "program/controllers/ZUControllers.h"

#include "base/common/ZULogging.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUHardwareController.h"
#include "program/controllers/ZUHidBackend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace {
constexpr int kTicksPerCycle = 16;
constexpr int kReinitializePauseMs = 200;

// The size must be at least 1, or size - 1 would wrap around. With size 4 and the bytes 61 62 C3
// A9 the cut falls at 3, on the continuation byte A9, and moves back to 2, leaving "ab" instead of
// half a character.
void copyCut(char* out, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void queuedControllerMessage(ZUHardwareController* controller, int status, int channel, int data1, int data2,
                             int timeOffset) {
    controller->handleMidiInTick(status, channel, data1, data2, timeOffset);
}

void queuedControllerBatch(ZUHardwareController* controller, void (*work)(void*), void* data) {
    controller->runScriptBatch(work, data);
}

bool queuedControllerIsLive(void* context, ZUHardwareController* controller, unsigned generation) {
    return static_cast<ZUControllers*>(context)->isLive(controller, generation);
}

void queuedReinitialize(void* context, bool rescan) {
    static_cast<ZUControllers*>(context)->reinitializeAll(rescan);
}
}  // namespace

ZUControllers::ZUControllers(ZUControllerHost& host, ZUControllerDevices devices)
    : host_(host),
      midiPorts_(devices.midi, devices.roots),
      hidBackend_(devices.hid),
      hidSysRoot_(devices.roots.sys),
      sleep_(std::move(devices.sleep)) {
    // Publishes -1 in every entry, so that a question asked before open gets a plain no.
    publishServed();
}

void ZUControllers::linkHost(ZUControllerHost& host, ZUControllers* layer) {
    host.controllers_ = layer;
}

ZUControllers::~ZUControllers() {
    deferredReinit_.store(0);
    // Controllers refer to scripts by their index in the table, so they go before the scripts do.
    destroyAll(kKindAll);
    if (!opened_) return;
    // The handlers carry this object as their context; they are emptied before the tables they
    // lead to are taken down.
    midiQueue_.setHandlers({});
    scripts_.deleteAll();
    midiPorts_.deinit(true);
    hidTotal_ = 0;
}

void ZUControllers::open(const ZUControllerSetup& setup) {
    // open may be called again on a layer in use, so the previous controllers, scripts and ports
    // are removed first, in that order.
    destroyAll(kKindAll);
    tickNo_ = 0;
    scripts_.deleteAll();
    if (opened_) midiPorts_.deinit(true);
    setup_ = setup;
    opened_ = true;
    installQueueHandlers();
    // Each script's engine learns whose scripts it serves before its host functions are defined.
    ZUControllerScriptDefineCallback define = [this](ZUControllerScript* script) {
        script->setOwner(this);
        if (setup_.defineCallback) setup_.defineCallback(script);
    };
    // The user's folder comes first, so its scripts get the lower indexes and are tried before the
    // supplied ones; if the table fills up, the supplied ones are left out first.
    scripts_.scanFolder(setup_.userFolder.c_str(), define);
    scripts_.scanFolder(setup_.resourcesFolder.c_str(), define);
    midiPorts_.init(true, &ZUMidiQueue::notifyCallback, &midiQueue_);
    scanHid();
    // No rescan is asked for, since the ports have just been listed by the init above.
    reinitializeAll(false);
}

void ZUControllers::installQueueHandlers() {
    MIDIQueueHandlers handlers;
    handlers.context = this;
    handlers.controllerMessage = queuedControllerMessage;
    handlers.controllerIsLive = queuedControllerIsLive;
    handlers.controllerBatch = queuedControllerBatch;
    handlers.reinitialize = queuedReinitialize;
    handlers.midiShortcuts = [](void* layer, int status, int channel, int data1, int data2, int timeOffset) {
        static_cast<ZUControllers*>(layer)->shortcut(nullptr, status, channel, data1, data2, timeOffset);
    };
    midiQueue_.setHandlers(handlers);
}

ZUHardwareController* ZUControllers::at(int slot) const {
    return slot >= 0 && slot < kMaxControllers ? slots_[slot] : nullptr;
}

// A device that already has a controller gives null and leaves slotOut untouched; a full table
// gives null and sets it to -1.
ZUHardwareController* ZUControllers::create(int midiInput, int hidIndex, int* slotOut) {
    for (ZUHardwareController* c : slots_) {
        if (!c) continue;
        // -1 means that the controller is not of that kind. Without the test for it, a second HID
        // device would seem to be taken, because every HID controller has midiInput_ -1.
        if ((midiInput != -1 && c->midiInput_ == midiInput) || (hidIndex != -1 && c->hidIndex_ == hidIndex))
            return nullptr;
    }
    for (int slot = 0; slot < kMaxControllers; ++slot) {
        if (slots_[slot]) continue;
        auto* controller = new ZUHardwareController(*this, slot, midiInput, hidIndex);
        if (slotOut) *slotOut = slot;
        return controller;
    }
    if (slotOut) *slotOut = -1;
    return nullptr;
}

void ZUControllers::destroyAll(int kind) {
    for (int slot = 0; slot < kMaxControllers; ++slot) {
        ZUHardwareController* c = slots_[slot];
        if (!c) continue;
        const bool hid = c->midiInput_ == -1;
        // For kKindHid this picks the controllers with hid true, for the MIDI kind those with hid
        // false: both sides must agree.
        if (kind == kKindAll || (kind == kKindHid) == hid) {
            delete c;
            slots_[slot] = nullptr;
        }
    }
    publishServed();
}

// The copy is filled locally and stored in one go, so a reader gets one consistent set. A
// controller without a script is published as -1, just like an empty slot.
void ZUControllers::publishServed() {
    Served served;
    for (int slot = 0; slot < kMaxControllers; ++slot) {
        const ZUHardwareController* c = slots_[slot];
        const bool scripted = c && c->scriptIndex() >= 0;
        served.midiInput[slot] = scripted ? c->midiInput_ : -1;
        served.hidIndex[slot] = scripted ? c->hidIndex_ : -1;
    }
    served_.store(served);
}

bool ZUControllers::midiInputHasScript(int midiInput) const {
    // Unused entries hold -1, so a search for -1 would succeed by mistake.
    if (midiInput < 0) return false;
    const Served served = served_.load();
    return std::find(std::begin(served.midiInput), std::end(served.midiInput), midiInput) != std::end(served.midiInput);
}

bool ZUControllers::hidDeviceHasScript(int hidIndex) const {
    if (hidIndex < 0) return false;
    const Served served = served_.load();
    return std::find(std::begin(served.hidIndex), std::end(served.hidIndex), hidIndex) != std::end(served.hidIndex);
}

int ZUControllers::connected(int kind) const {
    int count = 0;
    for (ZUHardwareController* c : slots_)
        if (c && (kind == kKindAll || (kind == kKindHid) == (c->midiInput_ == -1))) ++count;
    return count;
}

void ZUControllers::sendTickToAll() {
    tickNo_ = (tickNo_ + 1) % kTicksPerCycle;
    for (ZUHardwareController* c : slots_)
        if (c) c->SendTick();
    // Done after the loop, because rebuilding deletes the controllers the loop walks over. The
    // exchange takes the request and clears it in one step, so one that arrives later stays for
    // the next tick.
    if (scriptCallDepth_.load() == 0) {
        const int deferred = deferredReinit_.exchange(0);
        if (deferred) reinitializeAll(deferred == 2);
    }
    publishServed();
}

bool ZUControllers::isLive(const ZUHardwareController* controller, unsigned generation) const {
    // The pointer is compared with the slots before anything is read through it, so a message for
    // a deleted controller does not touch freed memory. The generation catches a new controller
    // placed at the old address.
    for (ZUHardwareController* c : slots_)
        if (c && c == controller) return c->generation_ == generation;
    return false;
}

void ZUControllers::requestReinitializeAll(bool restartMidi) {
    int expected = deferredReinit_.load();
    // The stronger request wins: 2 (with a MIDI rescan) is not lowered by a later 1, while a
    // pending 1 is raised to 2. A failed exchange reloads expected, and the maximum is taken
    // afresh.
    while (!deferredReinit_.compare_exchange_weak(expected, std::max(expected, restartMidi ? 2 : 1))) {
    }
}

void ZUControllers::reinitializeAll(bool restartMidi) {
    // A running script may have asked for this, and going on would destroy the engine it is
    // running in.
    if (scriptCallDepth_.load() > 0) {
        requestReinitializeAll(restartMidi);
        return;
    }
    destroyAll(kKindAll);
    scripts_.unloadAll();
    // The rescan replaces the lists whole: a reader on another thread sees the old or the new.
    if (restartMidi) midiPorts_.init(false);
    // The HID list is the one scanned by open; restartMidi renews only the MIDI ports.
    for (int d = 0; d < hidTotal_; ++d) {
        const THIDControllerEntry& entry = hid_[d];
        bool tried = false;
        for (int i = 0; i < scripts_.count(); ++i) {
            if (!scripts_.at(i) || !scripts_.at(i)->matchesHID_USB(entry.vendorId, entry.productId)) continue;
            ZULOG("trying to connect to HID device %04X:%04X to '%s'", entry.vendorId, entry.productId,
                  scripts_.at(i)->getFriendlyName());
            // One attempt per device: a device that failed to open would take a further slot
            // for every further script claiming it.
            if (!tried) create(-1, d);
            tried = true;
        }
    }
    pause(kReinitializePauseMs);
    for (int i = 0; i < midiPorts_.inputTotal(); ++i)
        create(i, -1);
    publishServed();
    ZULOG("controllers re-initialised: %d open", connected(kKindAll));
}

ZUHidBackend& ZUControllers::hidBackend() {
    // The built-in backend is created on first use and only if none was passed in; ownHidBackend_
    // owns it, while a passed one stays with its owner.
    if (!hidBackend_) {
        ownHidBackend_ = createHidapiBackend(hidSysRoot_);
        hidBackend_ = ownHidBackend_.get();
    }
    return *hidBackend_;
}

void ZUControllers::scanHid() {
    hidTotal_ = 0;
    for (const ZUHidDeviceInfo& device : hidBackend().enumerate()) {
        // A shortened path would no longer lead to the device, so the entry is skipped, whereas a
        // long product name is merely cut. The comparison includes equality because the
        // terminating NUL needs a byte.
        if (device.path.size() >= sizeof(THIDControllerEntry::path)) {
            ZULOG("HID device %04X:%04X skipped: path longer than %zu bytes", device.vendorId, device.productId,
                  sizeof(THIDControllerEntry::path) - 1);
            continue;
        }
        if (hidTotal_ >= kMaxHidControllers) {
            ZULOG("more than %d HID devices: %04X:%04X '%s' skipped", kMaxHidControllers, device.vendorId,
                  device.productId, device.path.c_str());
            continue;
        }
        THIDControllerEntry& entry = hid_[hidTotal_++];
        entry.vendorId = device.vendorId;
        entry.productId = device.productId;
        entry.interfaceNumber = device.interfaceNumber;
        copyCut(entry.path, sizeof(entry.path), device.path);
        copyCut(entry.name, sizeof(entry.name), device.product);
        // A device without a product name is shown by its ids: vendor 0x1234 with product 0x00AB
        // becomes "[1234:00ab]".
        if (!entry.name[0])
            std::snprintf(entry.name, sizeof(entry.name), "[%04hx:%04hx]", static_cast<unsigned short>(device.vendorId),
                          static_cast<unsigned short>(device.productId));
    }
}

const THIDControllerEntry* ZUControllers::hidAt(int index) const {
    return index >= 0 && index < hidTotal_ ? &hid_[index] : nullptr;
}

void ZUControllers::hidName(int index, char* buffer, size_t size) const {
    // The size test also protects copyCut, which needs room for the terminator. An unknown index
    // gives an empty name.
    if (!buffer || size == 0) return;
    if (index < 0 || index >= hidTotal_)
        buffer[0] = '\0';
    else
        copyCut(buffer, size, hid_[index].name);
}

int64_t ZUControllers::wholeSecondsNow() const {
    const double now = setup_.monotonicSeconds
                           ? setup_.monotonicSeconds()
                           : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Rounds down, so 12.9 gives 12. Both clocks are meant to run forward only, so this is no time
    // of day.
    return int64_t(std::floor(now));
}

void ZUControllers::pause(int ms) const {
    if (sleep_)
        sleep_(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ZUControllers::shortcut(void* controller, int status, int channel, int data1, int data2, int timeOffset) const {
    if (setup_.shortcuts) setup_.shortcuts(controller, status, channel, data1, data2, timeOffset);
}

// Held around a script call; the count allows for nested calls, and while it is above zero
// reinitializeAll only records the request.
ZUControllers::ScriptScope::ScriptScope(ZUControllers& owner) : owner_(owner) {
    owner_.scriptCallDepth_.fetch_add(1);
}

ZUControllers::ScriptScope::~ScriptScope() {
    owner_.scriptCallDepth_.fetch_sub(1);
}

void MIDIControllerCallback(void* controller, int status, int channel, int data1, int data2, int timeOffset) {
    if (!controller) return;
    auto* c = static_cast<ZUHardwareController*>(controller);
    // The generation is taken now, when the message arrives, so that if the controller is replaced
    // before delivery the message is recognised as stale.
    c->owner().midiQueue().put(c, kMIDIMessage, status, channel, data1, data2, timeOffset, c->generation());
}

// SysEx bytes go straight to the controller in the calling thread instead of through the queue.
void MIDIControllerCallbackSysEx(void* controller, const unsigned char* bytes, int length) {
    if (controller) static_cast<ZUHardwareController*>(controller)->MIDICallbackSysExDriverThread(bytes, length);
}
