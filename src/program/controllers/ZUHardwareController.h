#pragma once
// One open controller: a MIDI input (with the output that belongs to it) or a USB HID
// device, paired with the mapping script that serves it, in one of the 16 slots of its layer
// (ZUControllers), whose index scripts receive as uniqueId.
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
#include <memory>
#include <vector>

class CZUMidiIn;
class CZUMidiOut;
class ZUControllers;

class ZUHardwareController {
public:
    // Report sizes until the first report is read or written.
    static constexpr int kDefaultReportSize = 255;

    // One entry of the colour table a script sets: the colour and the value text for it.
    struct ColorPair {
        float red, green, blue, alpha;
        char value[16];
    };

    // A run of script calls in one batch of this controller's engine.
    void runScriptBatch(void (*work)(void*), void* data);

    // In the tick: one MIDI message of this controller's input.
    void handleMidiInTick(int status, int channel, int data1, int data2, int timeOffset);
    // On the MIDI backend's thread: one complete SysEx of this controller's input.
    void MIDICallbackSysExDriverThread(const unsigned char* bytes, int length);

    void processHidActionChanges(const unsigned char* report, int length);
    void SendAllDirtyHIDOutPages();
    bool SendHID(const unsigned char* bytes, int length);

    ZUControllers& owner() const { return owner_; }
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

    friend class ZUControllers;
    // Takes its slot in owner before it opens: its script events may already name it.
    ZUHardwareController(ZUControllers& owner, int slot, int midiInput, int hidIndex);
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

    ZUControllers& owner_;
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
