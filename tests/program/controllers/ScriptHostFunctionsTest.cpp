/*
 * Runs short scripts against a fake host and checks three things: what the scripts get back, what
 * reaches the host or the MIDI output, and what is logged. Controller tests load their functions
 * through OneController, call them by name and read the lines the script passed to record().
 * Settings tests add a SettingsScope, without which the host has no store. Skin tests instead
 * install a ZUControllerSkinScript and drive it through free functions, so each of them uninstalls
 * it again before it goes out of scope.
 */
#include "ControllerWorld.h"
#include "FakeControllerHost.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerSkinScript.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUSkinScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::FakeControllerHost;
using dravik::test::FakeMidiBackend;
using dravik::test::kScriptHeader;
using dravik::test::LogCapture;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

// The real settings store on a temporary file, the host's settings while it lasts.
struct SettingsScope {
    // Members are built in declaration order, so dir exists before store asks it for a path, and
    // store is destroyed before the folder goes. The body's host is the parameter, the same object
    // as the member.
    explicit SettingsScope(FakeControllerHost& host) : host(host), store(dir.file("preferences.xml").c_str(), nullptr) {
        host.store = &store;
    }
    // Runs before store is destroyed, so the host does not keep a pointer to a dead object.
    ~SettingsScope() { host.store = nullptr; }
    FakeControllerHost& host;
    dravik::test::TempDir dir;
    ZUPreferences store;
};

// One MIDI controller named "keys" with an output of the same name, served by a script
// that holds the test's functions.
struct OneController {
    // Puts the script and both endpoints in place before init, then moves the clock on and ticks
    // so that the controller is matched. What matching itself sent or recorded is thrown away at
    // the end, so a test sees just its own output.
    explicit OneController(const std::string& functions) {
        world.userScript("keys.js", std::string(kScriptHeader) +
                                        "function getSupportedMidiDeviceNameForInput(){ return 'keys'; }\n" +
                                        functions);
        world.midi.fake->sources = {FakeMidiBackend::endpoint(0x100, "keys")};
        world.midi.fake->destinations = {FakeMidiBackend::endpoint(0x300, "keys")};
        world.init(defineFunctionCallback);
        world.now += 3;
        world.tick(2);
        world.midi.fake->sent.clear();
        world.take();
    }
    // Calls a function of the script, which reports through record().
    Lines run(const char* function) {
        world.controllers->scripts().at(0)->getScript()->callFunction(function, 0, nullptr, true);
        return world.take();
    }
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (auto& s : world.midi.fake->sent)
            out.push_back(s.bytes);
        world.midi.fake->sent.clear();
        return out;
    }
    // Declared before world, which is built on a reference to it and has to be destroyed first.
    FakeControllerHost host;
    ControllerWorld world{host};
};

TEST(ScriptHostFunctions, MidiAndSysExBytesAndUsageTexts) {
    OneController c(
        "function midi(){ sendMidi(0, 0x90, 1, 60, 127); sendMidi(0, 0x1B0, -1, 1, 2);"
        " sendMidi(0, 0xB0, 2, 0x107, 300); sendMidi(5, 0x90, 1, 60, 127); sendMidi(0, 1); }\n"
        "function sysex(){ sendMidiSysEx(0, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], 6);"
        " sendMidiSysEx(0, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], 5); sendMidiSysEx(0, 6); }\n"
        "function hid(){ var a = []; for (var i = 0; i < 521; i++) a.push(1); sendHid(0, a, 521);"
        " sendHid(0, 1); }\n");
    LogCapture log;
    c.run("midi");
    // Two of the five calls send. Channel 1 joins status 0x90 as 0x91; 0x107 goes out as 0x07 and
    // 300, which is 0x12C, as 0x2C. Status 0x1B0 with channel -1, the id 5 that no controller has,
    // and the call with two arguments send nothing.
    EXPECT_EQ(c.sent(), (std::vector<Bytes>{{0x91, 0x3C, 0x7F}, {0xB2, 0x07, 0x2C}}));
    EXPECT_NE(log.text().find("js params error -- should be: sendMidi(uniqueId,status,channel,data1,data2);"),
              std::string::npos);
    c.run("sysex");
    // Just the call whose size equals the array's length of 6 sends; size 5 for the same six bytes
    // is refused, not cut short.
    EXPECT_EQ(c.sent(), (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}));
    const std::string text = log.text();
    EXPECT_NE(text.find("should be: sendMidiSysEx(uniqueId,data,size); -- data should be an array!"),
              std::string::npos);
    EXPECT_NE(text.find("should be: sendMidiSysEx(uniqueId,data,size);\n"), std::string::npos);
    c.run("hid");  // a MIDI controller has no HID device; the size is refused before that
    EXPECT_NE(log.text().find("sendHid(uniqueId,data,size); -- size should be at most 520"), std::string::npos);
    EXPECT_NE(log.text().find("should be: sendHid(uniqueId,data,size);\n"), std::string::npos);
}

TEST(ScriptHostFunctions, ValuesIdsAndUtf16) {
    OneController c(
        "function values(){ record(getValue('crossfader'), getValue('bpm', 2), getValue('bpm', 0),"
        " getValue('title', 0), getValue('nothing', 0), typeof getValue());"
        " record(getValueUTF16('artist', 0).join(','), getValueUTF16('bpm', 0), getValueUTF16() === false);"
        " record(getId('deck_play_pause', 1), getId('deck_play_pause', 0), getId('_logo'),"
        " getId('_logo', 0), getId('nothing', -1), getId()); }\n");
    c.host.sliders[c.host.add("crossfader", -1).id] = 64;
    const TZUNodeRef play = c.host.add("deck_play_pause", 1);
    c.host.addCustom("_logo", 9);
    TZUDeckState& d = c.host.decks[0];
    d.lengthFrames = 1000;
    d.bpm = 128.5;
    std::strcpy(d.artist, "Zo\xC3\xAB");  // four bytes, three UTF-16 units
    std::strcpy(d.title, "T");
    LogCapture log;
    // Deck 2 and unknown names give 0. The UTF-16 text comes as bytes, low byte first: Z is 90,0,
    // o is 111,0 and U+00EB is 235,0, followed by four zeros. A numeric value such as bpm stays a
    // number. The custom node _logo is found as 9 with or without a deck, while deck_play_pause
    // exists on deck 1 alone, so deck 0 gives -1.
    EXPECT_EQ(c.run("values"), (Lines{"64 0 128.5 T 0 undefined", "90,0,111,0,235,0,0,0,0,0 128.5 1",
                                      std::to_string(play.id) + " -1 9 9 -1 -1"}));
    EXPECT_NE(log.text().find("getValueUTF16(name[,deck=-1,useScrollingSize=-1]);"), std::string::npos);
    EXPECT_NE(log.text().find("getId('name'[,deckNumber=-2]);"), std::string::npos);
}

TEST(ScriptHostFunctions, SettingsWithClosedAndReadOnlyKeys) {
    OneController c(
        "function settings(){ setSetting('PitchRange', 8); setSetting('UserInterface', 'Compact');"
        " setSetting('BroadcastPass', 'stolen'); setSetting('BroadcastHost', 'evil.example');"
        " setSetting('CurrentOverlaysFilename', '/etc/passwd'); setSetting('DisablePulselocker', 1);"
        " setSetting('Invented', 'x'); setSetting('X', [1]);"
        " for (var i = 0; i < 100; ++i) setSetting('k' + i, i);"
        " record(getSetting('PitchRange'), getSetting('UserInterface'), getSetting('Absent'),"
        " getSetting('Absent', 'dflt'), getSetting('Absent', [1, 'two']).join('+'),"
        " getSetting('BroadcastPass'), getSetting('BroadcastPass', 'none'), getSetting('BroadcastHost')); }\n");
    // X is a known key, so its absence at the end comes from its array value;
    // CurrentOverlaysFilename is left off and is refused as unknown.
    c.host.knownSettings = {"PitchRange", "UserInterface", "BroadcastPass", "BroadcastHost", "DisablePulselocker", "X"};
    SettingsScope settings(c.host);
    // The password is stored before the script runs, so the -1 and 'none' it reads back mean a
    // refused read, not an absent key. BroadcastHost can be read but keeps its value when the
    // script sets it.
    settings.store.setValue("BroadcastPass", "hunter2secret", 0, false, false);
    settings.store.setValue("BroadcastHost", "radio.local", 0, false, false);
    settings.store.setValue("DisablePulselocker", 0, 0, false, false);
    LogCapture log;
    EXPECT_EQ(c.run("settings"), (Lines{"8 Compact -1 dflt 1+two -1 none radio.local"}));
    EXPECT_EQ(settings.store.getValueType("PitchRange"), kPreferenceFloat);
    char text[128];
    ASSERT_TRUE(settings.store.getValue("BroadcastPass", text));
    EXPECT_STREQ(text, "hunter2secret");
    ASSERT_TRUE(settings.store.getValue("BroadcastHost", text));
    EXPECT_STREQ(text, "radio.local");
    int disabled = -1;
    EXPECT_TRUE(settings.store.getValue("DisablePulselocker", disabled));
    EXPECT_EQ(disabled, 0);
    // Keys the program does not know are never created.
    for (const char* key : {"CurrentOverlaysFilename", "Invented", "X", "k0", "k99"})
        EXPECT_EQ(settings.store.getValueType(key), kPreferenceAbsent) << key;
    const std::string logged = log.text();
    // Refused writes are logged by key alone: neither the stored password nor the values the
    // script tried to set may appear.
    EXPECT_EQ(logged.find("hunter2secret"), std::string::npos);
    EXPECT_EQ(logged.find("stolen"), std::string::npos);
    EXPECT_EQ(logged.find("evil.example"), std::string::npos);
    for (const char* key : {"BroadcastPass", "DisablePulselocker", "Invented", "k99"})
        EXPECT_NE(logged.find(std::string("'") + key + "' is not open to scripts"), std::string::npos) << key;
    EXPECT_NE(logged.find("setting value can not be an array"), std::string::npos);
}

TEST(ScriptHostFunctions, SettingsWithoutAStore) {
    OneController c("function s(){ record(getSetting('A'), setSetting('A', 1), setAudioDevice('x')); }\n");
    LogCapture log;
    EXPECT_EQ(c.run("s"), (Lines{"0 0 0"}));
    EXPECT_NE(log.text().find("js getSetting error: Preferences object doesn't exist (yet)"), std::string::npos);
}

TEST(ScriptHostFunctions, AudioDeviceAndColourTable) {
    OneController c(
        "function audio(){ record(setAudioDevice('A|||B'), typeof setAudioDevice(1)); }\n"
        "function colours(){ record(getNearestColorInTable(0, '#FF0000') === '');"
        " setColorTable(0, ['#FF0000', 'red', '#FF3030', 'light', '#00FF00', 'green'], 3);"
        " setColorTable(0, ['#FF0000'], 1); setColorTable(7, ['#FF0000', 'x'], 1);"
        " record(getNearestColorInTable(0, '#FF0000'), getNearestColorInTable(0, '#F02828'),"
        " getNearestColorInTable(0, '#10E010'), getNearestColorInTable(0, '')); }\n");
    SettingsScope settings(c.host);
    c.host.audioDeviceResult = true;
    LogCapture log;
    EXPECT_EQ(c.run("audio"), (Lines{"1 undefined"}));
    EXPECT_EQ(c.host.take(), (Lines{"audioDevice A|||B"}));
    // The lookup before a table is set gives an empty string. The one-element array and the
    // unknown id 7 leave the first table as it was. #F02828 differs from #FF3030 by 15, 8 and 8
    // but from #FF0000 by 15, 40 and 40, so it is light; a text that is no colour gives 0.
    EXPECT_EQ(c.run("colours"), (Lines{"1", "red light green 0"}));
    const std::string logged = log.text();
    EXPECT_NE(logged.find("setColorTable with 3 colors"), std::string::npos);
    EXPECT_NE(logged.find("setColorTable(uniqueId,data,size); -- data should be an array!"), std::string::npos);
    EXPECT_NE(logged.find("error: callSetColorTable cannot find owner object!"), std::string::npos);
    EXPECT_NE(logged.find("color should be in HTML format eg. '#00FF00'"), std::string::npos);
}

TEST(SkinScript, LoadCallbacksAndReload) {
    FakeControllerHost host;
    ZUControllerSkinScript skin(host);
    installSkinScript(skin);
    host.add("deck_play_pause", 0);
    LogCapture log;
    EXPECT_TRUE(
        initSkinScript("var n = 0; function skinInit(id){ n = id; }"
                       " function pressed(a, b, c){ call('deckPlayPause', 0); n = a + b + c; }"
                       " function get(){ return n; }"));
    callSkinInitFunction();
    // True means the function was found and ran; its return value does not come back here.
    EXPECT_TRUE(callSkinCallbackFunction("get", 0, 0, 0));
    EXPECT_TRUE(callSkinCallbackFunction("pressed", 1, 2, 3));
    EXPECT_EQ(host.take(), (Lines{"event deck_play_pause/0 144 127 x0 d0", "event deck_play_pause/0 128 0 x0 d0"}));
    EXPECT_FALSE(callSkinCallbackFunction("missing", 1, 2, 3));
    EXPECT_FALSE(initSkinScript("this is not a script"));
    EXPECT_NE(log.text().find("error - skin script object was not created/evaluated ok"), std::string::npos);
    EXPECT_FALSE(callSkinCallbackFunction("get", 0, 0, 0)) << "a failed load leaves no engine";
    EXPECT_FALSE(initSkinScript(""));
    uninstallSkinScript(skin);
}

// A skin script that overruns its run time is dropped at once (the user is told), whether a
// callback or a notification ran it.
TEST(SkinScript, AnOverrunningScriptIsSwitchedOff) {
    FakeControllerHost host;
    ZUControllerSkinScript skin(host);
    installSkinScript(skin);
    // The limit is static, shared by all engines, so it is set back to 0 before the test ends.
    ZUJavaScript::setTimeLimitSeconds(0.2);
    const char* source =
        "function spin(){ for (;;) {} } function notificationReceived(){ for (;;) {} }"
        " function get(){ return 1; }";
    LogCapture log;
    ASSERT_TRUE(initSkinScript(source));
    EXPECT_FALSE(callSkinCallbackFunction("spin", 0, 0, 0));
    EXPECT_EQ(host.take(), (Lines{"skin script off "}));
    EXPECT_FALSE(skin.hasScript());
    EXPECT_FALSE(callSkinCallbackFunction("get", 0, 0, 0));
    ASSERT_TRUE(initSkinScript(source));
    EXPECT_TRUE(callSkinCallbackFunction("get", 0, 0, 0));
    // Counts as sent, although running it is what drops the script.
    EXPECT_TRUE(skin.trySendNotification("deck_play", 0, 1, 1.0, ""));
    EXPECT_EQ(host.take(), (Lines{"skin script off "}));
    EXPECT_FALSE(skin.hasScript());
    EXPECT_NE(log.text().find("the skin's script ran too long and was switched off"), std::string::npos);
    ZUJavaScript::setTimeLimitSeconds(0);
    uninstallSkinScript(skin);
}
}  // namespace

namespace {
// The reload button's handler re-initialises the controllers; pressed from a script, that
// waits for the end of the tick instead of destroying the running controller.
TEST(ScriptHostFunctions, ReloadFromAScriptWaitsForTheEndOfTheTick) {
    // The first tick ran while the controller was matched; the second presses.
    OneController c(
        "var ticks = 0; function timerTick(id){ if (++ticks == 2) {"
        " call('reloadMidi', 127); record('after press', id); } }\n");
    c.host.add("reload_midi", -1);
    int reloads = 0;
    // Counts and reloads on the press (144) alone, so the release that follows a press does not
    // start a second reload.
    c.host.onEvent = [&](TZUNodeRef, int status) {
        if (status == 144) {
            ++reloads;
            c.world.controllers->reinitializeAll(false);
        }
    };
    ZUHardwareController* before = c.world.at(0);
    // Read now, because the reload may destroy the object before the comparison below. Numbers are
    // compared rather than addresses, since a new controller can land at the old one's address.
    const unsigned generation = before->generation();
    c.world.tick(2);
    EXPECT_EQ(reloads, 1);
    // The line is recorded after call() returned, so the script went on running past the reload
    // request.
    EXPECT_EQ(c.world.take(), Lines{"after press 0"});
    ASSERT_NE(c.world.at(0), nullptr);
    EXPECT_NE(c.world.at(0)->generation(), generation);
}
}  // namespace
