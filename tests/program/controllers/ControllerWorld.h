#pragma once
// A controller layer for one test: script folders written by the test, the fake MIDI and
// HID backends, a clock the test moves, pauses recorded in place of taken, and a record()
// host function through which scripts report their events in order.

#include "FakeControllerHost.h"
#include "FakeHidBackend.h"
#include "FakeMidiBackend.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUHardwareController.h"
#include "program/controllers/ZUMidiQueue.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dravik::test {

class ControllerWorld {
public:
    // Controllers with a host of their own that no test looks at, or with the test's.
    ControllerWorld() : ownHost(std::make_unique<FakeControllerHost>()), host_(*ownHost) { remake({}); }
    explicit ControllerWorld(ZUControllerHost& host) : host_(host) { remake({}); }
    ~ControllerWorld() {
        controllers.reset();
        current() = nullptr;
    }
    ControllerWorld(const ControllerWorld&) = delete;
    ControllerWorld& operator=(const ControllerWorld&) = delete;

    // A new layer, before init(): USB ids and HID report descriptors read under roots and, with
    // realHid, the system's HID devices through hidapi in place of the fake.
    void remake(ZUMidiSystemRoots roots, bool realHid = false) {
        controllers.reset();
        controllers = std::make_unique<ZUControllers>(
            host_, ZUControllerDevices{midi.fake, realHid ? nullptr : hid.fake, std::move(roots),
                                       [](int ms) { current()->pauses.push_back(ms); }});
        current() = this;
    }

    void userScript(const std::string& name, const std::string& text) { writeTextFile(user.file(name), text); }
    void resourceScript(const std::string& name, const std::string& text) { writeTextFile(resources.file(name), text); }

    // define gives the host functions besides record().
    void init(void (*define)(ZUControllerScript*) = defineHidPageCallback) {
        ZUControllerSetup setup;
        setup.userFolder = user.path();
        setup.resourcesFolder = resources.path();
        setup.defineCallback = [define](ZUControllerScript* script) {
            define(script);
            script->getScript()->defineFunction("record", 1, record, nullptr);
        };
        setup.shortcuts = shortcuts;
        setup.monotonicSeconds = [] { return current()->now; };
        controllers->open(setup);
    }

    // The queued MIDI, as the tick drains it on every wake.
    void drainMidi() { controllers->midiQueue().drain(); }

    // One controller tick, as the frame tick makes it every 0.02 s.
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            controllers->sendTickToAll();
    }

    // Closes every controller and the MIDI ports, as shut-down does.
    void close() { controllers.reset(); }

    // The controller in a slot, or null.
    ZUHardwareController* at(int slot) const { return controllers->at(slot); }

    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    static ControllerWorld*& current() {
        static ControllerWorld* world = nullptr;
        return world;
    }

    // The backends outlive the layer.
    FakeMidiScope midi;
    FakeHidScope hid;
    std::unique_ptr<FakeControllerHost> ownHost;
    std::unique_ptr<ZUControllers> controllers;
    // Where MIDI shortcuts go once init() ran; by default a "shortcut ..." event.
    ZUMidiShortcutsCallback shortcuts = recordShortcut;
    TempDir user, resources;
    double now = 1000.0;
    // The layer's pauses in order, in ms.
    std::vector<int> pauses;
    std::vector<std::string> events;

private:
    ZUControllerHost& host_;

    static void recordShortcut(void* controller, int status, int channel, int d1, int d2, int) {
        char line[96];
        std::snprintf(line, sizeof(line), "shortcut %s %d %d %d %d", controller ? "controller" : "none", status,
                      channel, d1, d2);
        current()->events.emplace_back(line);
    }

    // record(a, b, ...): the arguments joined by blanks, reals with up to 4 decimals.
    static bool record(int count, TJSParam* args, TJSParam*, void*) {
        std::string line;
        for (int i = 0; i < count; ++i) {
            if (i) line += ' ';
            if (args[i].type == TJSParam::kText) {
                line += args[i].text.toStdString();
            } else {
                char number[32];
                std::snprintf(number, sizeof(number), "%g", double(args[i].realValue));
                line += number;
            }
        }
        current()->events.push_back(line);
        return false;
    }
};

constexpr const char* kScriptHeader = "function getLanguageVersion(){ return 1; }\n";

}  // namespace dravik::test
