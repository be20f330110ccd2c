#pragma once
// The controller layer as one object: the open controllers in their slots, the mapping
// scripts, the controller tick's count, the HID device list, the scripts' host, the skin's script, the MIDI shortcuts'
// receiver, the clock of the name fallback and the re-initialisations asked for. The program
// makes it with its host before the skin loads (the skin's script acts through the same host),
// opens the controllers once the settings are read and deletes it after the tick's clock has
// stopped. Script host functions reach it (or its host) as their user data, the tick and the
// settings' controller list through the program's objects.
//
// Threads: everything runs in the tick on the controllers thread, or on the main thread at
// start-up and shut-down while the tick is not running; no lock is taken but the MIDI ports'
// small one, which other threads copy the MIDI lists under (ZUMidiPorts::lists). The MIDI input's
// callbacks (MIDI backend's thread) only queue messages and match a controller's identity;
// requestReinitializeAll and the script scope's count are atomics any thread may touch.

#include "base/common/ZUSeqlock.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUControllerSkinScript.h"
#include "program/controllers/ZUHidReportPages.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiQueue.h"
#include "program/controllers/ZUScriptCommands.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZUControllerHost;
class ZUHardwareController;
class ZUHidBackend;
class ZUMidiBackend;

// The HID device list of the last scan.
struct THIDControllerEntry {
    char name[128];
    int vendorId;
    int productId;
    char path[1024];
    int interfaceNumber;
};
constexpr int kMaxHidControllers = 64;

// The MIDI shortcuts: messages of a controller without a script (controller set), and
// queued messages of no controller (null). The program's hands them to its ZUShortcuts.
using ZUMidiShortcutsCallback =
    std::function<void(void* controller, int status, int channel, int data1, int data2, int timeOffset)>;

// Where the layer's folders, callbacks and clock come from.
struct ZUControllerSetup {
    std::string userFolder;       // the user's Controllers folder
    std::string resourcesFolder;  // the resources' controllers folder
    // Defines the host functions on every new script engine.
    ZUControllerScriptDefineCallback defineCallback = defineHidPageCallback;
    ZUMidiShortcutsCallback shortcuts;
    // Monotonic time in seconds (the name fallback's clock); tests replace it. Empty: the real one.
    std::function<double()> monotonicSeconds;
};

// The system's MIDI and HID services the layer talks to and where the USB ids and HID report
// descriptors are read; tests hand fakes. Not owned, they outlive the layer; null: the ALSA
// sequencer and hidapi, which the layer makes.
struct ZUControllerDevices {
    ZUMidiBackend* midi = nullptr;
    ZUHidBackend* hid = nullptr;
    ZUMidiSystemRoots roots;
    // Every pause the layer makes (see ZUControllers::pause); tests replace it. Empty: the real one.
    std::function<void(int ms)> sleep;
};

class ZUControllers {
public:
    static constexpr int kMaxControllers = 16;
    static constexpr int kKindAll = -1;
    static constexpr int kKindMidi = 0;
    static constexpr int kKindHid = 1;

    // Not owned; outlives the object.
    explicit ZUControllers(ZUControllerHost& host, ZUControllerDevices devices = {});
    // Closes every controller and the MIDI ports, deletes the scripts.
    ~ZUControllers();
    ZUControllers(const ZUControllers&) = delete;
    ZUControllers& operator=(const ZUControllers&) = delete;

    // Reads the scripts of both folders, opens MIDI, scans HID devices and opens every
    // controller. Closes what an earlier open opened first.
    void open(const ZUControllerSetup& setup);

    ZUControllerHost& host() const { return host_; }
    ZUControllerSkinScript& skinScript() { return skinScript_; }
    // The mapping scripts of the last open, in matching order.
    const ZUControllerScripts& scripts() const { return scripts_; }
    // Null for a free slot or a slot outside 0..kMaxControllers-1.
    ZUHardwareController* at(int slot) const;
    // 0..15, one step per controller tick.
    int tickNo() const { return tickNo_; }

    // Null when the input or device is already open, or every slot is in use (slotOut -1).
    ZUHardwareController* create(int midiInput, int hidIndex, int* slotOut = nullptr);
    void destroyAll(int kind);
    // Any thread (the settings' controller list): whether a script serves the controller of the
    // input or device, as the layer last published it (each controller tick, and whenever
    // controllers are made or closed).
    bool midiInputHasScript(int midiInput) const;
    bool hidDeviceHasScript(int hidIndex) const;
    int connected(int kind) const;
    // Every 0.02 s from the frame tick.
    void sendTickToAll();
    // True when controller is the open controller made with this generation (its queued
    // messages may outlive it).
    bool isLive(const ZUHardwareController* controller, unsigned generation) const;

    void reinitializeAll(bool restartMidi);
    // Any thread: the next controller tick re-initialises (the skin's reload button on the main
    // thread, where the controllers are not touched while the tick runs).
    void requestReinitializeAll(bool restartMidi);

    // The list is written by the scan (main thread, the tick not running).
    void scanHid();
    int hidCount() const { return hidTotal_; }
    // Null for an index outside the list.
    const THIDControllerEntry* hidAt(int index) const;
    void hidName(int index, char* buffer, size_t size) const;

    // The MIDI queue (the backend's threads push, the tick drains), the MIDI ports (their lists
    // replaced by open and by a re-initialisation with a MIDI restart; other threads read
    // lists()) and the HID backend.
    ZUMidiQueue& midiQueue() { return midiQueue_; }
    ZUMidiPorts& midiPorts() { return midiPorts_; }
    const ZUMidiPorts& midiPorts() const { return midiPorts_; }
    ZUHidBackend& hidBackend();

    // The layer's pauses, all in the tick: a re-initialisation's between HID and MIDI, a
    // notification resend's and a script's "sleep" command.
    void pause(int ms) const;

    // Marks a call into a controller script. A re-initialisation asked for meanwhile (a script
    // pressing the reload button) would destroy the controller whose script is running, so it
    // waits for the end of the controller tick.
    class ScriptScope {
    public:
        explicit ScriptScope(ZUControllers& owner);
        ~ScriptScope();
        ScriptScope(const ScriptScope&) = delete;
        ScriptScope& operator=(const ScriptScope&) = delete;

    private:
        ZUControllers& owner_;
    };

private:
    friend class ZUHardwareController;

    unsigned takeGeneration() { return nextGeneration_++; }
    void place(int slot, ZUHardwareController* controller) { slots_[slot] = controller; }
    int64_t wholeSecondsNow() const;
    void shortcut(void* controller, int status, int channel, int data1, int data2, int timeOffset) const;
    void installQueueHandlers();

    ZUControllerHost& host_;
    ZUControllerSkinScript skinScript_{host_};
    ZUControllerSetup setup_;
    ZUControllerScripts scripts_;
    ZUHardwareController* slots_[kMaxControllers] = {};
    int tickNo_ = 0;
    THIDControllerEntry hid_[kMaxHidControllers] = {};
    int hidTotal_ = 0;
    unsigned nextGeneration_ = 1;
    std::atomic<int> scriptCallDepth_{0};
    // A re-initialisation asked for inside a script call: 0 none, 1 without, 2 with a MIDI restart.
    std::atomic<int> deferredReinit_{0};
    bool opened_ = false;
    // Per slot, the MIDI input or HID device of a controller a script serves, else -1: what
    // other threads read of the slots, whose controllers the tick deletes. One value, so a
    // reader never sees a re-initialisation half done.
    struct Served {
        int midiInput[kMaxControllers];
        int hidIndex[kMaxControllers];
    };
    ZUSeqlock<Served> served_;
    void publishServed();

    // The MIDI and HID side. The queue outlives the ports, whose backend's thread pushes into it.
    ZUMidiQueue midiQueue_;
    ZUMidiPorts midiPorts_;
    ZUHidBackend* hidBackend_;
    std::unique_ptr<ZUHidBackend> ownHidBackend_;
    std::string hidSysRoot_;
    std::function<void(int ms)> sleep_;
    // The notification table and the script commands' state (the host's commands reach them
    // through the host's controllers()).
public:
    ZUControllerNotifications& notifications() { return notifications_; }
    ZUScriptCommandState& commands() { return commands_; }

private:
    static void linkHost(ZUControllerHost& host, ZUControllers* layer);
    // The host's link to the layer: set once the members above exist, cleared after the
    // destructor closed the controllers (whose scripts may still run commands) and before they go.
    struct HostLink {
        HostLink(ZUControllerHost& host, ZUControllers* layer) : host(host) { linkHost(host, layer); }
        ~HostLink() { linkHost(host, nullptr); }
        HostLink(const HostLink&) = delete;
        HostLink& operator=(const HostLink&) = delete;
        ZUControllerHost& host;
    };

    ZUControllerNotifications notifications_;
    ZUScriptCommandState commands_;
    HostLink hostLink_{host_, this};
};

// The MIDI input's callbacks (on the MIDI backend's thread).
void MIDIControllerCallback(void* controller, int status, int channel, int data1, int data2, int timeOffset);
void MIDIControllerCallbackSysEx(void* controller, const unsigned char* bytes, int length);
