/*
 * Runs one opened MIDI or HID controller: opens its ports or device, finds the script that serves
 * it and carries data between the two. Matching ends once, when finishMatching moves state_ from
 * kMatching to a script's index or kNoScript; USB ids decide at opening, and for MIDI an identity
 * reply or, after a wait, the port's name can decide later. MIDI messages then go to the script,
 * or to the shortcuts when there is none. SendTick drives the rest from the controller tick, and a
 * script that its engine stopped is switched off after the batch.
 */
#include "program/controllers/ZUHardwareController.h"

#include "base/common/ZULogging.h"
#include "program/controllers/CZUMidiIn.h"
#include "program/controllers/CZUMidiOut.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Compared with a difference of whole-second readings, so the real wait can be up to a second
// shorter.
constexpr int kNameFallbackSeconds = 3;
constexpr int kMaxReportsPerTick = 64;
// hidapi's reports are at most 256 bytes with the report id; one more tells a longer one.
constexpr int kReadBufferBytes = 257;
// The shortest message in which bytes[5] to bytes[9], the short id written to the log, all exist.
constexpr int kIdentityReplyMinBytes = 10;
constexpr int kIdentityTextBytes = 128;
// The standard MIDI identity request, with 7F addressing all devices. The answer comes back to
// MIDICallbackSysExDriverThread.
constexpr unsigned char kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// Gives an empty text for a missing script, so the result can go straight into a log format.
const char* friendlyNameOf(const ZUControllerScripts& scripts, int index) {
    ZUControllerScript* script = scripts.at(index);
    return script ? script->getFriendlyName() : "";
}

TJSParam intParam(int value) {
    TJSParam p;
    p.type = TJSParam::kInt;
    p.intValue = value;
    return p;
}

void actionToScript(void* context, const std::string& name, int deck, double value);

// A run of script calls for one controller in one batch of its engine, which no
// re-initialisation destroys meanwhile.
void inScriptBatch(ZUControllers& owner, ZUJavaScript* engine, void (*work)(void*), void* data) {
    // Without an engine the work still runs, just outside a batch: a HID device with no script has
    // its changed pages sent this way.
    if (!engine) return work(data);
    ZUControllers::ScriptScope scope(owner);
    engine->runBatch(work, data);
}
}  // namespace

// A hidIndex of -1 means a MIDI controller; otherwise the HID device is opened and midiInput plays
// no part in the opening.
ZUHardwareController::ZUHardwareController(ZUControllers& owner, int slot, int midiInput, int hidIndex)
    : owner_(owner), slot_(slot), generation_(owner.takeGeneration()), midiInput_(midiInput), hidIndex_(hidIndex) {
    // The slot is taken before the device opens, so the slot already leads to this object while it
    // is still being set up.
    owner.place(slot, this);
    if (hidIndex != -1)
        openHid();
    else
        openMidi();
}

ZUHardwareController::~ZUHardwareController() {
    // controllerDeinit is called while the device and ports are still open, so the script can send
    // its last messages. A controller still being matched has no script to tell.
    if (isReady() && scriptIndex() >= 0) sendEvent("controllerDeinit");
    // From here an identity reply that is still on its way finds matching ended and cannot choose
    // a script.
    state_.store(kNoScript, std::memory_order_release);
    hid_.reset();
    // The input first: it returns once no delivery from the MIDI thread is running.
    in_.reset();
    out_.reset();
}

// The tick and the MIDI thread can both try to end matching. The exchange lets the first one win;
// the other gets false, leaves state_ as it is and must not report a match.
bool ZUHardwareController::finishMatching(int state) {
    int expected = kMatching;
    return state_.compare_exchange_strong(expected, state, std::memory_order_acq_rel, std::memory_order_acquire);
}

void ZUHardwareController::openHid() {
    ZULOG("ZUHardwareController -- opening HID device");
    // The default also marks a size not learned yet: the first read or write that finds it logs
    // the real one.
    inputReportSize_ = outputReportSize_ = kDefaultReportSize;
    inputPages_.clear();
    outputPages_.clear();
    const THIDControllerEntry* device = owner_.hidAt(hidIndex_);
    std::string error = "no such device";
    if (device) hid_ = owner_.hidBackend().open(device->path, error);
    // A failed opening returns before finishMatching, so no script is chosen, and hidIndex_ goes
    // back to -1.
    if (!hid_) {
        ZULOG("ZUHardwareController -- ERROR opening HID device '%s': %s", device ? device->path : "", error.c_str());
        hidIndex_ = -1;
        return;
    }
    const int length = hid_->outputReportLength();
    // A length of 1 or less is not used. A usable one is capped at the page buffer, since
    // SendAllDirtyHIDOutPages sends that many bytes from each page.
    if (length > 1) {
        outputReportSize_ = std::min(length, ZUHidReportPage::kBufferSize);
        outputSizeFromDescriptor_ = true;
    }
    const THIDControllerEntry& entry = *device;
    int chosen = kNoScript;
    for (int i = 0; i < owner_.scripts().count(); ++i) {
        if (!owner_.scripts().at(i) || !owner_.scripts().at(i)->matchesHID_USB(entry.vendorId, entry.productId))
            continue;
        chosen = i;  // the last matching script serves the device
        ZULOG("controller HID [%lX] FSelfId=%d matched to script '%s' [using VID %X / PID %X]",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, friendlyNameOf(owner_.scripts(), i),
              entry.vendorId, entry.productId);
    }
    // Called with kNoScript as well: a HID device has no identity reply or name to wait for, so
    // its matching ends here either way.
    finishMatching(chosen);
}

void ZUHardwareController::openMidi() {
    ZUMidiPorts& ports = owner_.midiPorts();
    // Callbacks may arrive on the MIDI thread from here on, before out_ and midiOutput_ are set,
    // so the code they run must not rely on these two.
    in_ = std::make_unique<CZUMidiIn>(ports, midiInput_, MIDIControllerCallback, MIDIControllerCallbackSysEx, this);
    const unsigned long self = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this));
    const int vid = ports.inputVID(midiInput_), pid = ports.inputPID(midiInput_);
    int output = -1;
    bool byIds = false;
    // Ids of 0 or less are not compared with the scripts; such a port goes by name and identity
    // reply.
    if (vid > 0 && pid > 0) {
        // The first matching script serves the input, unlike openHid, where the last one does.
        for (int i = 0; i < owner_.scripts().count(); ++i) {
            if (!owner_.scripts().at(i) || !owner_.scripts().at(i)->matchesMIDI_USB(vid, pid)) continue;
            byIds = finishMatching(i);
            const char* name = friendlyNameOf(owner_.scripts(), i);
            // Takes the first output with the input's ids. If there is none, output stays -1 and,
            // with byIds true, no output is sought by name.
            for (int o = 0; o < ports.outputTotal() && output == -1; ++o)
                if (ports.outputVID(o) == vid && ports.outputPID(o) == pid) output = o;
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
    out_ = std::make_unique<CZUMidiOut>(ports, output);
    midiOutput_ = output;
    ZULOG("ZUHardwareController constructor in:%d, out:%d", midiInput_, midiOutput_);
    // Still unmatched, so the device is asked who it is. requestTime_ starts the wait after which
    // SendTick falls back to the port's name.
    if (!isReady()) {
        out_->outlong(kIdentityRequest, int(sizeof(kIdentityRequest)));
        requestTime_ = owner_.wholeSecondsNow();
        ZULOG("sysex id request sent");
    }
}

// Prefers an output with exactly the input's name, then the first one that a script accepts, in
// script order. This picks a port but does not give the controller that script; -1 means no output
// was found.
int ZUHardwareController::chooseOutputByName() const {
    const ZUMidiPorts& ports = owner_.midiPorts();
    const char* inputName = ports.inputName(midiInput_);
    if (!inputName) return -1;
    const int outputs = ports.outputTotal();
    for (int o = 0; o < outputs; ++o) {
        const char* name = ports.outputName(o);
        if (name && !std::strcmp(name, inputName)) return o;
    }
    for (int i = 0; i < owner_.scripts().count(); ++i) {
        if (!owner_.scripts().at(i)) continue;
        for (int o = 0; o < outputs; ++o) {
            const char* name = ports.outputName(o);
            if (!owner_.scripts().at(i)->matchesMIDI_nameOutput(name)) continue;
            ZULOG("controller MIDI [%lX] FSelfId=%d -- _TRYING_ to match output of script '%s' to '%s'",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_,
                  friendlyNameOf(owner_.scripts(), i), name);
            return o;
        }
    }
    return -1;
}

// Runs on the MIDI thread, so it reads the scripts and changes the controller through
// finishMatching alone.
void ZUHardwareController::MIDICallbackSysExDriverThread(const unsigned char* bytes, int length) {
    char reply[kIdentityTextBytes] = "";
    char shortId[16] = "";
    // The header of a standard identity reply. bytes[2] is left unchecked because it holds the
    // device's own id, which differs between devices.
    const bool identity = bytes && length >= kIdentityReplyMinBytes && bytes[0] == 0xF0 && bytes[1] == 0x7E &&
                          bytes[3] == 0x06 && bytes[4] == 0x02;
    // The text starts after the five header bytes and runs to the message's end if it fits: a
    // 15-byte reply gives 10 bytes, or 20 digits.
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
    // An early way out. Matching can still end between this test and the exchange below, which is
    // why the result of finishMatching is checked too.
    if (isReady()) {
        ZULOG("controller [%lX] FSelfId=%d: identity reply after matching ended ignored",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_);
        return;
    }
    for (int i = 0; i < owner_.scripts().count(); ++i) {
        ZUControllerScript* script = owner_.scripts().at(i);
        if (!script || script->getDeviceType() != ZUControllerScript::kDeviceMidi ||
            !script->matchesMIDI_sysexid(reply))
            continue;
        if (finishMatching(i))
            ZULOG("controller [%lX] FSelfId=%d matched to script '%s' [using sysex id]",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_, script->getFriendlyName());
        else
            ZULOG("controller [%lX] FSelfId=%d: identity reply after matching ended ignored",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_);
        // The first script that knows the id settles the search. If none does, state_ remains
        // kMatching and the name fallback gets its turn.
        return;
    }
}

void ZUHardwareController::handleMidiInTick(int status, int channel, int data1, int data2, int timeOffset) {
    // Messages that arrive during matching have no script yet and go to the shortcuts.
    const int index = isReady() ? scriptIndex() : -1;
    if (index >= 0) {
        ZUControllerScript* script = owner_.scripts().at(index);
        if (script && script->getDeviceType() == ZUControllerScript::kDeviceMidi) {
            if (ZUJavaScript* e = script->getScript()) {
                const TJSParam args[] = {intParam(slot_), intParam(status), intParam(channel), intParam(data1),
                                         intParam(data2)};
                ZUControllers::ScriptScope scope(owner_);
                e->callFunction("messageReceived", 5, args, false);
            }
        }
        // A controller with a script does not reach the shortcuts, even if the script has no
        // engine to take the message.
        return;
    }
    owner_.shortcut(this, status, channel, data1, data2, timeOffset);
}

// Fetches the engine before the work and checks the same one afterwards, so a script stopped
// within the batch is switched off at once.
void ZUHardwareController::runScriptBatch(void (*work)(void*), void* data) {
    ZUJavaScript* e = scriptEngine();
    inScriptBatch(owner_, e, work, data);
    switchOffStoppedScript(e);
}

void ZUHardwareController::switchOffStoppedScript(ZUJavaScript* e) {
    if (!e || !e->stopped()) return;
    const int index = scriptIndex();
    // After the store below the index is negative, so the user is told of a stopped script one
    // time.
    if (index < 0) return;
    // Matching has ended (a script serves the controller), so only this thread writes the state.
    state_.store(kNoScript, std::memory_order_release);
    const char* name = friendlyNameOf(owner_.scripts(), index);
    const bool memory = e->stopReason() == ZUJavaScript::kStoppedMemory;
    ZULOG("controller FSelfId=%d: script '%s' %s and was switched off", slot_, name,
          memory ? "used too much memory" : "ran too long");
    owner_.host().postScriptSwitchedOff(name, false, memory);
}

ZUJavaScript* ZUHardwareController::scriptEngine() const {
    return isReady() && scriptIndex() >= 0 ? engine() : nullptr;
}

// Does not test isReady as scriptEngine does; callers have to know already that a script serves
// the controller.
ZUJavaScript* ZUHardwareController::engine() const {
    ZUControllerScript* script = owner_.scripts().at(scriptIndex());
    return script ? script->getScript() : nullptr;
}

void ZUHardwareController::sendEvent(const char* name) {
    if (ZUJavaScript* e = engine()) {
        const TJSParam id = intParam(slot_);
        ZUControllers::ScriptScope scope(owner_);
        e->callFunction(name, 1, &id, false);
    }
}

void ZUHardwareController::SendTick() {
    // MIDI controllers skip odd ticks, so their scripts get timerTick every 0.04 s; HID devices
    // are served at each 0.02 s tick.
    if (!hid_ && (owner_.tickNo() & 1)) return;
    // in_ is null for a HID device, which keeps it out of the name fallback.
    if (!isReady() && in_ && owner_.wholeSecondsNow() - requestTime_ >= kNameFallbackSeconds) {
        const char* name = owner_.midiPorts().inputName(midiInput_);
        int chosen = kNoScript;
        for (int i = 0; i < owner_.scripts().count() && name; ++i)
            if (owner_.scripts().at(i) && owner_.scripts().at(i)->matchesMIDI_nameInput(name)) {
                chosen = i;
                break;
            }
        // Called even when no name matched, so that matching ends and the search is not repeated
        // at each tick. False means that an identity reply came first, and its script stays.
        if (finishMatching(chosen) && chosen >= 0)
            ZULOG("controller MIDI [%lX] FSelfId=%d matched to script '%s' [using device name]",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), slot_,
                  friendlyNameOf(owner_.scripts(), chosen));
    }
    const bool withScript = isReady() && scriptIndex() >= 0;
    auto work = [this, withScript] {
        if (withScript && !initDone_) {
            // Set before the call, so controllerInit is not repeated if the script fails in it.
            initDone_ = true;
            sendEvent("controllerInit");
        }
        // Pages go out after controllerInit and before the reports are read; what the script
        // changes in a page later in this tick is sent at the next one.
        if (hid_) SendAllDirtyHIDOutPages();
        if (hid_ && withScript) readHidReports();
        if (withScript) sendEvent("timerTick");
    };
    ZUJavaScript* e = withScript ? engine() : nullptr;
    // The batch takes a plain function and a pointer, so the lambda is passed by address and cast
    // back to its type inside.
    inScriptBatch(
        owner_, e, [](void* w) { (*static_cast<decltype(work)*>(w))(); }, &work);
    switchOffStoppedScript(e);
}

void ZUHardwareController::readHidReports() {
    unsigned char report[kReadBufferBytes];
    // The limit keeps a device that sends without pause from holding up the tick; after 64 reports
    // the loop leaves the rest for later.
    for (int n = 0; n < kMaxReportsPerTick && hid_; ++n) {
        const int length = hid_->read(report, sizeof(report));
        // A device that fails would fail again at each tick, so the log gets one line.
        if (length < 0) {
            if (!readFailureLogged_) ZULOG("HID: unable to read");
            readFailureLogged_ = true;
            return;
        }
        if (length == 0) return;
        if (inputReportSize_ == kDefaultReportSize) ZULOG("-- hidPageSizeIn=%d", length);
        inputReportSize_ = std::min(length, kReadBufferBytes);
        // Reports are read even when no input page is defined, so they do not pile up and reach
        // the script late.
        if (!inputPages_.empty()) processHidActionChanges(report, inputReportSize_);
    }
}

namespace {
// Called by processHidReport for a change it finds in a report. context is the controller given in
// processHidActionChanges, and the script receives slot, name, deck and value in that order.
void actionToScript(void* context, const std::string& name, int deck, double value) {
    auto* controller = static_cast<ZUHardwareController*>(context);
    ZUControllerScript* script = controller->owner().scripts().at(controller->scriptIndex());
    ZUJavaScript* e = script ? script->getScript() : nullptr;
    if (!e) return;
    TJSParam args[4] = {intParam(controller->slotId()), TJSParam(), intParam(deck), TJSParam()};
    args[1].type = TJSParam::kText;
    args[1].text = ZUString(name.c_str());
    args[3].type = TJSParam::kReal;
    args[3].realValue = float(value);
    ZUControllers::ScriptScope scope(controller->owner());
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
        // Cleared before sending, so a failed write is not tried again until the page is marked
        // dirty once more.
        page.dirty = false;
        SendHID(page.buffer, length);
    }
}

bool ZUHardwareController::SendHID(const unsigned char* bytes, int length) {
    // Also covers a controller whose device did not open: scripts get false and nothing is logged.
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
    // Fetched straight after the failed write, before another call to the device can replace the
    // text.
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
