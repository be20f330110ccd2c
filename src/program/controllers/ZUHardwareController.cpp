#include "program/controllers/ZUHardwareController.h"

#include "base/common/ZULogging.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/CZUMidiOut.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

ZUHardwareController* ZUHardwareController::instances[kMaxControllers] = {};
int ZUHardwareController::tickNo = 0;

namespace {
THIDControllerEntry hidControllers[kMaxHidControllers] = {};
int hidControllersTotal = 0;
constexpr int kTicksPerCycle = 16;
constexpr int kNameFallbackSeconds = 3;
constexpr int kReinitializePauseMs = 200;
constexpr int kMaxReportsPerTick = 64;
// hidapi's reports are at most 256 bytes with the report id; one more tells a longer one.
constexpr int kReadBufferBytes = 257;
constexpr int kIdentityReplyMinBytes = 10;
constexpr int kIdentityTextBytes = 128;
constexpr unsigned char kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

unsigned nextGeneration = 1;
std::atomic<int> scriptCallDepth{0};
// A re-initialisation asked for inside a script call: 0 none, 1 without, 2 with a MIDI restart.
std::atomic<int> deferredReinit{0};
ZUMidiShortcutsCallback shortcuts = nullptr;
std::function<double()> clockNow;
std::function<void(int)> clockSleep;

int64_t wholeSecondsNow() {
    const double now = clockNow
                           ? clockNow()
                           : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return int64_t(std::floor(now));
}

void pause(int ms) {
    if (clockSleep)
        clockSleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* friendlyNameOf(int index) {
    ZUControllerScript* script = controllerScriptAt(index);
    return script ? script->getFriendlyName() : "";
}

TJSParam intParam(int value) {
    TJSParam p;
    p.type = TJSParam::kInt;
    p.intValue = value;
    return p;
}

void copyCut(char* out, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void actionToScript(void* context, const std::string& name, int deck, double value);

void queuedControllerMessage(ZUHardwareController* controller, int status, int channel, int data1, int data2,
                             int timeOffset) {
    controller->MIDICallbackGuiThread(status, channel, data1, data2, timeOffset);
}

// A run of script calls for one controller in one batch of its engine, which no
// re-initialisation destroys meanwhile.
void inScriptBatch(ZUJavaScript* engine, void (*work)(void*), void* data) {
    if (!engine) return work(data);
    ZUControllerScriptScope scope;
    engine->runBatch(work, data);
}

void queuedControllerBatch(ZUHardwareController* controller, void (*work)(void*), void* data) {
    controller->runScriptBatch(work, data);
}

bool queuedControllerIsLive(ZUHardwareController* controller, unsigned generation) {
    return ZUHardwareController::isLive(controller, generation);
}

void queuedShortcut(void* user, int status, int channel, int data1, int data2, int timeOffset) {
    if (shortcuts) shortcuts(user, status, channel, data1, data2, timeOffset);
}
}  // namespace

ZUHardwareController* ZUHardwareController::Create(int midiInput, int hidIndex, int* slotOut) {
    for (ZUHardwareController* c : instances) {
        if (!c) continue;
        if ((midiInput != -1 && c->midiInput_ == midiInput) || (hidIndex != -1 && c->hidIndex_ == hidIndex))
            return nullptr;
    }
    for (int slot = 0; slot < kMaxControllers; ++slot) {
        if (instances[slot]) continue;
        // Stored before it opens: its script events may already name it.
        auto* controller = new ZUHardwareController(slot, midiInput, hidIndex);
        if (slotOut) *slotOut = slot;
        return controller;
    }
    if (slotOut) *slotOut = -1;
    return nullptr;
}

void ZUHardwareController::DestroyAll(int kind) {
    for (int slot = 0; slot < kMaxControllers; ++slot) {
        ZUHardwareController* c = instances[slot];
        if (!c) continue;
        const bool hid = c->midiInput_ == -1;
        if (kind == kKindAll || (kind == kKindHid) == hid) {
            delete c;
            instances[slot] = nullptr;
        }
    }
}

bool ZUHardwareController::IsMidiDeviceConnectedAndHasScriptAssigned(int midiInput) {
    for (ZUHardwareController* c : instances)
        if (c && c->midiInput_ == midiInput) return c->scriptIndex() >= 0;
    return false;
}

bool ZUHardwareController::IsHidDeviceConnectedAndHasScriptAssigned(int hidIndex) {
    for (ZUHardwareController* c : instances)
        if (c && c->hidIndex_ == hidIndex) return c->scriptIndex() >= 0;
    return false;
}

int ZUHardwareController::getControllersConnected(int kind) {
    int count = 0;
    for (ZUHardwareController* c : instances)
        if (c && (kind == kKindAll || (kind == kKindHid) == (c->midiInput_ == -1))) ++count;
    return count;
}

void ZUHardwareController::SendTickToAll() {
    tickNo = (tickNo + 1) % kTicksPerCycle;
    for (ZUHardwareController* c : instances)
        if (c) c->SendTick();
    if (scriptCallDepth.load() == 0) {
        const int deferred = deferredReinit.exchange(0);
        if (deferred) reinitializeAllConnectedControllers(deferred == 2);
    }
}

bool ZUHardwareController::isLive(const ZUHardwareController* controller, unsigned generation) {
    for (ZUHardwareController* c : instances)
        if (c && c == controller) return c->generation_ == generation;
    return false;
}

ZUHardwareController::ZUHardwareController(int slot, int midiInput, int hidIndex)
    : slot_(slot), generation_(nextGeneration++), midiInput_(midiInput), hidIndex_(hidIndex) {
    instances[slot] = this;
    if (hidIndex != -1)
        openHid();
    else
        openMidi();
}

ZUHardwareController::~ZUHardwareController() {
    if (isReady() && scriptIndex() >= 0) sendEvent("controllerDeinit");
    state_.store(kNoScript, std::memory_order_release);
    hid_.reset();
    // The input first: it returns once no delivery from the MIDI thread is running.
    in_.reset();
    out_.reset();
}

bool ZUHardwareController::finishMatching(int state) {
    int expected = kMatching;
    return state_.compare_exchange_strong(expected, state, std::memory_order_acq_rel, std::memory_order_acquire);
}

void ZUHardwareController::openHid() {
    ZULOG("ZUHardwareController -- opening HID device");
    inputReportSize_ = outputReportSize_ = kDefaultReportSize;
    inputPages_.clear();
    outputPages_.clear();
    const bool known = hidIndex_ >= 0 && hidIndex_ < hidControllersTotal;
    std::string error = "no such device";
    if (known) hid_ = hidBackend().open(hidControllers[hidIndex_].path, error);
    if (!hid_) {
        ZULOG("ZUHardwareController -- ERROR opening HID device '%s': %s", known ? hidControllers[hidIndex_].path : "",
              error.c_str());
        hidIndex_ = -1;
        return;
    }
    const int length = hid_->outputReportLength();
    if (length > 1) {
        outputReportSize_ = std::min(length, ZUHidReportPage::kBufferSize);
        outputSizeFromDescriptor_ = true;
    }
    const THIDControllerEntry& entry = hidControllers[hidIndex_];
    int chosen = kNoScript;
    for (int i = 0; i < controllerScriptCount(); ++i) {
        if (!controllerScriptAt(i) || !controllerScriptAt(i)->matchesHID_USB(entry.vendorId, entry.productId)) continue;
        chosen = i;  // the last matching script serves the device
        ZULOG("controller HID [%lX] FSelfId=%d matched to script '%s' [using VID %X / PID %X]",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, friendlyNameOf(i), entry.vendorId,
              entry.productId);
    }
    finishMatching(chosen);
}

void ZUHardwareController::openMidi() {
    in_ = std::make_unique<CZUMidiIn>(midiInput_, MIDIControllerCallback, MIDIControllerCallbackSysEx, this);
    const unsigned long self = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this));
    const int vid = getMidiDeviceInputVID(midiInput_), pid = getMidiDeviceInputPID(midiInput_);
    int output = -1;
    bool byIds = false;
    if (vid > 0 && pid > 0) {
        for (int i = 0; i < controllerScriptCount(); ++i) {
            if (!controllerScriptAt(i) || !controllerScriptAt(i)->matchesMIDI_USB(vid, pid)) continue;
            byIds = finishMatching(i);
            const char* name = friendlyNameOf(i);
            for (int o = 0; o < getMidiDeviceOutputTotal() && output == -1; ++o)
                if (getMidiDeviceOutputVID(o) == vid && getMidiDeviceOutputPID(o) == pid) output = o;
            if (output != -1)
                ZULOG("controller MIDI [%lX] FSelfId=%d matched to script '%s' [using VID:PID %04X:%04X both IN/OUT]",
                      self, slot_, name, vid, pid);
            else
                ZULOG("controller MIDI [%lX] FSelfId=%d matched to script '%s' [using VID:PID %04X:%04X, IN only]",
                      self, slot_, name, vid, pid);
            break;
        }
    }
    if (!byIds) output = chooseOutputByName();
    out_ = std::make_unique<CZUMidiOut>(output);
    midiOutput_ = output;
    ZULOG("ZUHardwareController constructor in:%d, out:%d", midiInput_, midiOutput_);
    if (!isReady()) {
        out_->outlong(kIdentityRequest, int(sizeof(kIdentityRequest)));
        requestTime_ = wholeSecondsNow();
        ZULOG("sysex id request sent");
    }
}

int ZUHardwareController::chooseOutputByName() const {
    const char* inputName = getMidiDeviceInputName(midiInput_);
    if (!inputName) return -1;
    const int outputs = getMidiDeviceOutputTotal();
    for (int o = 0; o < outputs; ++o) {
        const char* name = getMidiDeviceOutputName(o);
        if (name && !std::strcmp(name, inputName)) return o;
    }
    for (int i = 0; i < controllerScriptCount(); ++i) {
        if (!controllerScriptAt(i)) continue;
        for (int o = 0; o < outputs; ++o) {
            const char* name = getMidiDeviceOutputName(o);
            if (!controllerScriptAt(i)->matchesMIDI_nameOutput(name)) continue;
            ZULOG("controller MIDI [%lX] FSelfId=%d -- _TRYING_ to match output of script '%s' to '%s'",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, friendlyNameOf(i), name);
            return o;
        }
    }
    return -1;
}

void ZUHardwareController::MIDICallbackSysExDriverThread(const unsigned char* bytes, int length) {
    char reply[kIdentityTextBytes] = "";
    char shortId[16] = "";
    const bool identity = bytes && length >= kIdentityReplyMinBytes && bytes[0] == 0xF0 && bytes[1] == 0x7E &&
                          bytes[3] == 0x06 && bytes[4] == 0x02;
    if (identity) {
        // Two digits per byte: at most 63 reply bytes fit with the NUL.
        const int take = std::min(length - 5, (kIdentityTextBytes - 1) / 2);
        for (int i = 0; i < take; ++i)
            std::snprintf(reply + 2 * i, 3, "%02X", bytes[5 + i]);
        std::snprintf(shortId, sizeof(shortId), "%02X%02X%02X%02X%02X", bytes[5], bytes[6], bytes[7], bytes[8],
                      bytes[9]);
    }
    ZULOG("SysEx ID (size:%d) '%s', full '%s'", length, shortId, reply);
    if (!identity) return;
    if (isReady()) {
        ZULOG("controller [%lX] FSelfId=%d: identity reply after matching ended ignored",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_);
        return;
    }
    for (int i = 0; i < controllerScriptCount(); ++i) {
        ZUControllerScript* script = controllerScriptAt(i);
        if (!script || script->getDeviceType() != ZUControllerScript::kDeviceMidi ||
            !script->matchesMIDI_sysexid(reply))
            continue;
        if (finishMatching(i))
            ZULOG("controller [%lX] FSelfId=%d matched to script '%s' [using sysex id]",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, script->getFriendlyName());
        else
            ZULOG("controller [%lX] FSelfId=%d: identity reply after matching ended ignored",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_);
        return;
    }
}

void ZUHardwareController::MIDICallbackGuiThread(int status, int channel, int data1, int data2, int timeOffset) {
    const int index = isReady() ? scriptIndex() : -1;
    if (index >= 0) {
        ZUControllerScript* script = controllerScriptAt(index);
        if (script && script->getDeviceType() == ZUControllerScript::kDeviceMidi) {
            if (ZUJavaScript* e = script->getScript()) {
                const TJSParam args[] = {intParam(slot_), intParam(status), intParam(channel), intParam(data1),
                                         intParam(data2)};
                ZUControllerScriptScope scope;
                e->callFunction("messageReceived", 5, args, false);
            }
        }
        return;
    }
    if (shortcuts) shortcuts(this, status, channel, data1, data2, timeOffset);
}

void ZUHardwareController::runScriptBatch(void (*work)(void*), void* data) {
    ZUJavaScript* e = scriptEngine();
    inScriptBatch(e, work, data);
    switchOffStoppedScript(e);
}

void ZUHardwareController::switchOffStoppedScript(ZUJavaScript* e) {
    if (!e || !e->stopped()) return;
    const int index = scriptIndex();
    if (index < 0) return;
    // Matching has ended (a script serves the controller), so only this thread writes the state.
    state_.store(kNoScript, std::memory_order_release);
    const char* name = friendlyNameOf(index);
    const bool memory = e->stopReason() == ZUJavaScript::kStoppedMemory;
    ZULOG("controller FSelfId=%d: script '%s' %s and was switched off", slot_, name,
          memory ? "used too much memory" : "ran too long");
    controllerHost().postScriptSwitchedOff(name, false, memory);
}

ZUJavaScript* ZUHardwareController::scriptEngine() const {
    return isReady() && scriptIndex() >= 0 ? engine() : nullptr;
}

ZUJavaScript* ZUHardwareController::engine() const {
    ZUControllerScript* script = controllerScriptAt(scriptIndex());
    return script ? script->getScript() : nullptr;
}

void ZUHardwareController::sendEvent(const char* name) {
    if (ZUJavaScript* e = engine()) {
        const TJSParam id = intParam(slot_);
        ZUControllerScriptScope scope;
        e->callFunction(name, 1, &id, false);
    }
}

void ZUHardwareController::SendTick() {
    if (!hid_ && (tickNo & 1)) return;
    if (!isReady() && in_ && wholeSecondsNow() - requestTime_ >= kNameFallbackSeconds) {
        const char* name = getMidiDeviceInputName(midiInput_);
        int chosen = kNoScript;
        for (int i = 0; i < controllerScriptCount() && name; ++i)
            if (controllerScriptAt(i) && controllerScriptAt(i)->matchesMIDI_nameInput(name)) {
                chosen = i;
                break;
            }
        if (finishMatching(chosen) && chosen >= 0)
            ZULOG("controller MIDI [%lX] FSelfId=%d matched to script '%s' [using device name]",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, friendlyNameOf(chosen));
    }
    const bool withScript = isReady() && scriptIndex() >= 0;
    auto work = [this, withScript] {
        if (withScript && !initDone_) {
            initDone_ = true;
            sendEvent("controllerInit");
        }
        if (hid_) SendAllDirtyHIDOutPages();
        if (hid_ && withScript) readHidReports();
        if (withScript) sendEvent("timerTick");
    };
    ZUJavaScript* e = withScript ? engine() : nullptr;
    inScriptBatch(
        e, [](void* w) { (*static_cast<decltype(work)*>(w))(); }, &work);
    switchOffStoppedScript(e);
}

void ZUHardwareController::readHidReports() {
    unsigned char report[kReadBufferBytes];
    for (int n = 0; n < kMaxReportsPerTick && hid_; ++n) {
        const int length = hid_->read(report, sizeof(report));
        if (length < 0) {
            if (!readFailureLogged_) ZULOG("HID: unable to read");
            readFailureLogged_ = true;
            return;
        }
        if (length == 0) return;
        if (inputReportSize_ == kDefaultReportSize) ZULOG("-- hidPageSizeIn=%d", length);
        inputReportSize_ = std::min(length, kReadBufferBytes);
        if (!inputPages_.empty()) processHidActionChanges(report, inputReportSize_);
    }
}

namespace {
void actionToScript(void* context, const std::string& name, int deck, double value) {
    auto* controller = static_cast<ZUHardwareController*>(context);
    ZUControllerScript* script = controllerScriptAt(controller->scriptIndex());
    ZUJavaScript* e = script ? script->getScript() : nullptr;
    if (!e) return;
    TJSParam args[4] = {intParam(controller->slotId()), TJSParam(), intParam(deck), TJSParam()};
    args[1].type = TJSParam::kText;
    args[1].text = ZUString(name.c_str());
    args[3].type = TJSParam::kReal;
    args[3].realValue = float(value);
    ZUControllerScriptScope scope;
    e->callFunction("actionReceived", 4, args, false);
}
}  // namespace

void ZUHardwareController::processHidActionChanges(const unsigned char* report, int length) {
    processHidReport(inputPages_, report, length, actionToScript, this);
}

void ZUHardwareController::SendAllDirtyHIDOutPages() {
    const int length = std::min(outputReportSize_, ZUHidReportPage::kBufferSize);
    for (auto& [name, page] : outputPages_) {
        if (!page.dirty) continue;
        page.dirty = false;
        SendHID(page.buffer, length);
    }
}

bool ZUHardwareController::SendHID(const unsigned char* bytes, int length) {
    if (!hid_ || !bytes || length <= 0) return false;
    const int written = hid_->write(bytes, size_t(length));
    if (written >= 0) {
        if (outputReportSize_ == kDefaultReportSize) ZULOG("-- hidPageSizeOut=%d", written);
        // Pages are sent at this size: keep it inside their buffer. A length the device's
        // descriptor gave stays, whatever a script writes with sendHid.
        if (written > 0 && !outputSizeFromDescriptor_)
            outputReportSize_ = std::min(written, ZUHidReportPage::kBufferSize);
        return true;
    }
    std::string error = hid_->errorText();
    if (error.size() > 255) error.resize(255);
    const std::string dashes(38, '-');
    ZULOG("%s", dashes.c_str());
    ZULOG("error: SendHID (size=%d) numw=%d err='%s'", length, written, error.c_str());
    for (int i = 0; i < length; ++i)
        ZULOG("   data[%d]=%02X", i, bytes[i]);
    ZULOG("%s", dashes.c_str());
    return false;
}

void scanHIDControllers() {
    hidControllersTotal = 0;
    for (const ZUHidDeviceInfo& device : hidBackend().enumerate()) {
        if (device.path.size() >= sizeof(THIDControllerEntry::path)) {
            ZULOG("HID device %04X:%04X skipped: path longer than %zu bytes", device.vendorId, device.productId,
                  sizeof(THIDControllerEntry::path) - 1);
            continue;
        }
        if (hidControllersTotal >= kMaxHidControllers) {
            ZULOG("more than %d HID devices: %04X:%04X '%s' skipped", kMaxHidControllers, device.vendorId,
                  device.productId, device.path.c_str());
            continue;
        }
        THIDControllerEntry& entry = hidControllers[hidControllersTotal++];
        entry.vendorId = device.vendorId;
        entry.productId = device.productId;
        entry.interfaceNumber = device.interfaceNumber;
        copyCut(entry.path, sizeof(entry.path), device.path);
        copyCut(entry.name, sizeof(entry.name), device.product);
        if (!entry.name[0])
            std::snprintf(entry.name, sizeof(entry.name), "[%04hx:%04hx]", static_cast<unsigned short>(device.vendorId),
                          static_cast<unsigned short>(device.productId));
    }
}

int getTotalHIDControllers() {
    return hidControllersTotal;
}

const THIDControllerEntry* hidControllerAt(int index) {
    return index >= 0 && index < hidControllersTotal ? &hidControllers[index] : nullptr;
}

void getHIDControllerName(int index, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (index < 0 || index >= hidControllersTotal)
        buffer[0] = '\0';
    else
        copyCut(buffer, size, hidControllers[index].name);
}

void initControllers(const ZUControllerSetup& setup) {
    ZUHardwareController::DestroyAll(ZUHardwareController::kKindAll);
    ZUHardwareController::tickNo = 0;
    deleteAllControllerScripts();
    MIDIQueueHandlers handlers;
    handlers.controllerMessage = queuedControllerMessage;
    handlers.controllerIsLive = queuedControllerIsLive;
    handlers.controllerBatch = queuedControllerBatch;
    handlers.reinitializeAllConnectedControllers = reinitializeAllConnectedControllers;
    handlers.midiShortcuts = queuedShortcut;
    setMIDIQueueHandlers(handlers);
    scanFolderForControllerScripts(setup.userFolder, setup.defineCallback);
    scanFolderForControllerScripts(setup.resourcesFolder, setup.defineCallback);
    MIDI_init(true, MIDINotifyCallback);
    scanHIDControllers();
    reinitializeAllConnectedControllers(false);
}

ZUControllerScriptScope::ZUControllerScriptScope() {
    scriptCallDepth.fetch_add(1);
}

ZUControllerScriptScope::~ZUControllerScriptScope() {
    scriptCallDepth.fetch_sub(1);
}

void requestReinitializeAllConnectedControllers(bool restartMidi) {
    int expected = deferredReinit.load();
    while (!deferredReinit.compare_exchange_weak(expected, std::max(expected, restartMidi ? 2 : 1))) {
    }
}

void reinitializeAllConnectedControllers(bool restartMidi) {
    if (scriptCallDepth.load() > 0) {
        requestReinitializeAllConnectedControllers(restartMidi);
        return;
    }
    ZUHardwareController::DestroyAll(ZUHardwareController::kKindAll);
    unloadAllControllerScripts();
    if (restartMidi) {
        MIDI_deinit(false);
        MIDI_init(false, nullptr);
    }
    for (int d = 0; d < hidControllersTotal; ++d) {
        const THIDControllerEntry& entry = hidControllers[d];
        bool tried = false;
        for (int i = 0; i < controllerScriptCount(); ++i) {
            if (!controllerScriptAt(i) || !controllerScriptAt(i)->matchesHID_USB(entry.vendorId, entry.productId))
                continue;
            ZULOG("trying to connect to HID device %04X:%04X to '%s'", entry.vendorId, entry.productId,
                  controllerScriptAt(i)->getFriendlyName());
            // One attempt per device: a device that failed to open would take a further slot
            // for every further script claiming it.
            if (!tried) ZUHardwareController::Create(-1, d);
            tried = true;
        }
    }
    pause(kReinitializePauseMs);
    for (int i = 0; i < getMidiDeviceInputTotal(); ++i)
        ZUHardwareController::Create(i, -1);
    ZULOG("controllers re-initialised: %d open",
          ZUHardwareController::getControllersConnected(ZUHardwareController::kKindAll));
}

void deinitControllers() {
    deferredReinit.store(0);
    ZUHardwareController::DestroyAll(ZUHardwareController::kKindAll);
    deleteAllControllerScripts();
    MIDI_deinit(true);
    hidControllersTotal = 0;
}

void setMidiShortcutsCallback(ZUMidiShortcutsCallback callback) {
    shortcuts = callback;
}

void setControllerClock(std::function<double()> monotonicSeconds, std::function<void(int)> sleep) {
    clockNow = std::move(monotonicSeconds);
    clockSleep = std::move(sleep);
}

void MIDIControllerCallback(void* controller, int status, int channel, int data1, int data2, int timeOffset) {
    if (!controller) return;
    auto* c = static_cast<ZUHardwareController*>(controller);
    PutMidiData(c, kMIDIMessage, status, channel, data1, data2, timeOffset, c->generation());
}

void MIDIControllerCallbackSysEx(void* controller, const unsigned char* bytes, int length) {
    if (controller) static_cast<ZUHardwareController*>(controller)->MIDICallbackSysExDriverThread(bytes, length);
}
