#pragma once
// One open controller: a MIDI input (with the output that belongs to it) or a USB HID
// device, paired with the mapping script that serves it, in one of 16 slots whose index
// scripts receive as uniqueId. Also the HID device list and the start-up, re-initialisation
// and shut-down of the controller layer.
//
// Threads: everything runs in the tick on the controllers thread, or on the main thread at
// start-up and shut-down while the tick is not running; no lock is taken. Only the MIDI
// input's callbacks run on the MIDI backend's thread: they queue messages and match the
// identity reply, which publishes the script and readiness as one atomic state.

#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUHidBackend.h"
#include "program/controllers/ZUHidReportPages.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CZUMidiIn;
class CZUMidiOut;

class ZUHardwareController {
public:
    static constexpr int kMaxControllers = 16;
    static constexpr int kKindAll = -1;
    static constexpr int kKindMidi = 0;
    static constexpr int kKindHid = 1;
    // Report sizes until the first report is read or written.
    static constexpr int kDefaultReportSize = 255;

    // One entry of the colour table a script sets: the colour and the value text for it.
    struct ColorPair {
        float red, green, blue, alpha;
        char value[16];
    };

    static ZUHardwareController* instances[kMaxControllers];
    static int tickNo;

    // Null when the input or device is already open, or every slot is in use (slotOut -1).
    static ZUHardwareController* Create(int midiInput, int hidIndex, int* slotOut = nullptr);
    static void DestroyAll(int kind);
    static bool IsMidiDeviceConnectedAndHasScriptAssigned(int midiInput);
    static bool IsHidDeviceConnectedAndHasScriptAssigned(int hidIndex);
    static int getControllersConnected(int kind);
    // Every 0.02 s from the frame tick.
    static void SendTickToAll();
    // True when controller is the open controller made with this generation (its queued
    // messages may outlive it).
    static bool isLive(const ZUHardwareController* controller, unsigned generation);
    // A run of script calls in one batch of this controller's engine.
    void runScriptBatch(void (*work)(void*), void* data);

    // In the tick: one MIDI message of this controller's input.
    void MIDICallbackGuiThread(int status, int channel, int data1, int data2, int timeOffset);
    // On the MIDI backend's thread: one complete SysEx of this controller's input.
    void MIDICallbackSysExDriverThread(const unsigned char* bytes, int length);

    void processHidActionChanges(const unsigned char* report, int length);
    void SendAllDirtyHIDOutPages();
    bool SendHID(const unsigned char* bytes, int length);

    int slotId() const { return slot_; }
    unsigned generation() const { return generation_; }
    int midiInputIndex() const { return midiInput_; }
    int midiOutputIndex() const { return midiOutput_; }
    int hidIndex() const { return hidIndex_; }
    bool isReady() const { return state_.load(std::memory_order_acquire) != kMatching; }
    // -1 while matching or when no script serves the controller.
    int scriptIndex() const {
        const int state = state_.load(std::memory_order_acquire);
        return state >= 0 ? state : -1;
    }
    // The engine of the script serving the controller, loaded when unloaded; null without one.
    ZUJavaScript* scriptEngine() const;
    bool initDone() const { return initDone_; }
    CZUMidiOut* midiOut() const { return out_.get(); }
    int inputReportSize() const { return inputReportSize_; }
    int outputReportSize() const { return outputReportSize_; }
    ZUHidReportPages& inputPages() { return inputPages_; }
    ZUHidReportPages& outputPages() { return outputPages_; }
    std::vector<ColorPair>& colorTable() { return colorTable_; }

private:
    static constexpr int kMatching = -2;
    static constexpr int kNoScript = -1;

    ZUHardwareController(int slot, int midiInput, int hidIndex);
    ~ZUHardwareController();
    ZUHardwareController(const ZUHardwareController&) = delete;
    ZUHardwareController& operator=(const ZUHardwareController&) = delete;

    void openHid();
    void openMidi();
    int chooseOutputByName() const;
    void SendTick();
    void readHidReports();
    // Ends matching with a script index or kNoScript; false when matching had already ended.
    bool finishMatching(int state);
    ZUJavaScript* engine() const;
    void sendEvent(const char* name);
    // After a run of script calls: a script the run-time limit stopped serves this controller
    // no more (its messages go to the shortcuts), and the user is told.
    void switchOffStoppedScript(ZUJavaScript* engine);

    int slot_;
    unsigned generation_;
    int midiInput_ = -1;
    int midiOutput_ = -1;
    int hidIndex_ = -1;
    bool initDone_ = false;
    std::atomic<int> state_{kMatching};
    int64_t requestTime_ = 0;
    std::unique_ptr<CZUMidiIn> in_;
    std::unique_ptr<CZUMidiOut> out_;
    std::unique_ptr<ZUHidDevice> hid_;
    int inputReportSize_ = kDefaultReportSize;
    int outputReportSize_ = kDefaultReportSize;
    bool outputSizeFromDescriptor_ = false;
    bool readFailureLogged_ = false;
    ZUHidReportPages inputPages_;
    ZUHidReportPages outputPages_;
    std::vector<ColorPair> colorTable_;
};

// The HID device list of the last scan.
struct THIDControllerEntry {
    char name[128];
    int vendorId;
    int productId;
    char path[1024];
    int interfaceNumber;
};
constexpr int kMaxHidControllers = 64;

// The list is the controller layer's, written by the scan (main thread, the tick not running).
void scanHIDControllers();
int getTotalHIDControllers();
// Null for an index outside the list.
const THIDControllerEntry* hidControllerAt(int index);
void getHIDControllerName(int index, char* buffer, size_t size);

// Marks a call into a controller script. A re-initialisation asked for meanwhile (a script
// pressing the reload button) would destroy the controller whose script is running, so it
// waits for the end of the controller tick.
class ZUControllerScriptScope {
public:
    ZUControllerScriptScope();
    ~ZUControllerScriptScope();
    ZUControllerScriptScope(const ZUControllerScriptScope&) = delete;
    ZUControllerScriptScope& operator=(const ZUControllerScriptScope&) = delete;
};

// Where the layer's folders, callbacks and clock come from.
struct ZUControllerSetup {
    const char* userFolder = nullptr;       // the user's Controllers folder
    const char* resourcesFolder = nullptr;  // the resources' controllers folder
    // Defines the host functions on every new script engine.
    ZUControllerScriptDefineCallback defineCallback = defineHidPageCallback;
};
void initControllers(const ZUControllerSetup& setup);
void reinitializeAllConnectedControllers(bool restartMidi);
// Any thread: the next controller tick re-initialises (the skin's reload button on the main
// thread, where the controllers are not touched while the tick runs).
void requestReinitializeAllConnectedControllers(bool restartMidi);
void deinitControllers();

// The MIDI shortcuts: messages of a controller without a script (controller set), and
// queued messages of no controller (null).
using ZUMidiShortcutsCallback = void (*)(void* controller, int status, int channel, int data1, int data2,
                                         int timeOffset);
void setMidiShortcutsCallback(ZUMidiShortcutsCallback callback);

// Monotonic time in seconds (the name fallback's clock) and the pause a re-initialisation
// makes between HID and MIDI; tests replace both. Null restores the real ones.
void setControllerClock(std::function<double()> monotonicSeconds, std::function<void(int ms)> sleep = nullptr);

// The MIDI input's callbacks (on the MIDI backend's thread).
void MIDIControllerCallback(void* controller, int status, int channel, int data1, int data2, int timeOffset);
void MIDIControllerCallbackSysEx(void* controller, const unsigned char* bytes, int length);
