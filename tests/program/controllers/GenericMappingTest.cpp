// The shipped generic MIDI and HID mapping scripts end to end: a fake device laid out as the
// script's layout sheet says, every control of the sheet reaching its command on a recording
// host, every LED of the sheet lit and put out by its notification, and no script or usage
// error in the log. The sheets are read as they ship: they are the reference.
#include "ControllerWorld.h"
#include "FakeControllerHost.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUMidiQueue.h"
#include "program/controllers/ZUScriptCommands.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::FakeControllerHost;
using dravik::test::FakeHidState;
using dravik::test::FakeMidiBackend;
using dravik::test::LogCapture;
using Bytes = std::vector<unsigned char>;
using Row = std::vector<std::string>;

// The root is DRAVIK_SOURCE_DIR, or the working directory when that is unset. A file that cannot
// be opened gives an empty string rather than an error; for a sheet, sheetTable then throws
// because it finds no heading.
std::string resource(const std::string& name) {
    const char* root = std::getenv("DRAVIK_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/resources/controllers/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Strips spaces only; tabs and carriage returns stay. A cell of nothing but spaces has no first
// non-space character and becomes "", which the tests read as an empty column.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The body rows of the first table under the heading.
std::vector<Row> sheetTable(const std::string& sheet, const std::string& heading) {
    std::vector<Row> rows;
    // The newlines on both sides make the heading match as a whole line. If it is absent, find
    // gives npos and substr throws std::out_of_range, so a renamed section fails the test instead
    // of passing with no rows.
    std::istringstream in(sheet.substr(sheet.find("\n## " + heading + "\n")));
    std::string line;
    bool started = false;
    int seen = 0;
    while (std::getline(in, line)) {
        // Text between the heading and the table is skipped, and the first line without a leading
        // bar after the table ends it, so a second table in the same section is not read.
        if (line.rfind("|", 0) != 0) {
            if (started) break;
            continue;
        }
        started = true;
        if (++seen <= 2) continue;  // header and rule
        Row row;
        // Dropping the leading bar makes the first column index 0: "| a | | b |" gives "a", "",
        // "b". Empty cells keep their place, and the closing bar adds no cell of its own.
        std::stringstream cells(line.substr(1));
        std::string cell;
        while (std::getline(cells, cell, '|'))
            row.push_back(trim(cell));
        rows.push_back(row);
    }
    return rows;
}

// "1/2" or "3" (channels from 1) -> decks 0 and 1, or the global channel.
std::vector<int> channelsOf(const std::string& cell) {
    // "1/2" gives {0, 1} and "3" gives {2}. The callers treat 0 and 1 as decks and turn a higher
    // channel into deck -1.
    std::vector<int> out;
    std::stringstream s(cell);
    std::string part;
    while (std::getline(s, part, '/'))
        out.push_back(std::stoi(part) - 1);
    return out;
}

// Words count from 0, so word("samplerPlay 3", 1) is "3". An index past the last word gives "",
// which is how a command without an argument is told apart.
std::string word(const std::string& command, int index) {
    std::stringstream s(command);
    std::string w;
    for (int i = 0; i <= index; ++i)
        if (!(s >> w)) return "";
    return w;
}

// Null means that the name is not in the program's command table; expectedLine turns that into a
// readable mismatch.
const TCallDjFunction* commandRow(const std::string& name) {
    for (int i = 0; i < getCallDjFunctionsTotal(); ++i)
        if (name == getCallDjFunctions()[i].name) return &getCallDjFunctions()[i];
    return nullptr;
}

// What a command does on the recording host: the first line it notes, for a press (127) or a
// move (value) of a control of the deck (-1 global).
std::string expectedLine(const std::string& command, int deck, int value) {
    const std::string name = word(command, 0);
    const std::string arg = word(command, 1);
    const std::string d = std::to_string(deck);
    // The whole map is built on each call, so the stoi of the sampler entries runs whatever the
    // command is: an argument has to be a number for every command, and the empty check covers
    // those without one. Samplers count from 1 in the sheet and from 0 on the host, so
    // "samplerPlay 3" expects "samplerPlay 2".
    const std::map<std::string, std::string> direct = {
        {"samplerPlay", "samplerPlay " + (arg.empty() ? "" : std::to_string(std::stoi(arg) - 1))},
        {"samplerStop", "samplerStop " + (arg.empty() ? "" : std::to_string(std::stoi(arg) - 1))},
        {"deckLoopNormal64ths", "loop d" + d + " " + arg},
        {"deckLBLoad", "load " + d},
        {"holdDeckJogWheel", "hold d" + d + " " + arg},
        {"moveDeckJogWheel", "scratch d" + d + " " + std::to_string(value) + " 0 100"},
        {"scratchDeckJW", "scratch d" + d + " " + std::to_string(value) + " 1 100"},
        {"searchDeckJW", "search d" + d + " " + std::to_string(value) + " 100"},
        {"lbToggleSelect", "focus 2"},
        {"lbMoveCursor", "cursor 3 " + std::to_string(value)},
    };
    // The special cases win over the command table, so a command found in both is expected to give
    // the line written above.
    if (const auto it = direct.find(name); it != direct.end()) return it->second;
    const TCallDjFunction* row = commandRow(name);
    // No line of the host starts with this text, so an unknown command in a sheet fails with its
    // name in the message.
    if (!row) return "no such command " + name;
    const std::string node = std::string(GetActionName(row->action)) + "/" + (row->global ? "-1" : d);
    // 176 and 144 are the MIDI status bytes for control change (0xB0) and note on (0x90). A slider
    // carries the moved value; any other kind is expected as a full press of 127, whatever value
    // was passed.
    if (row->kind == kControllerActionSlider) return "event " + node + " 176 " + std::to_string(value);
    return "event " + node + " 144 127";
}

// Compares beginnings only, so the expected text may leave out later fields and other lines may
// surround the match.
bool startsWithAny(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += "  " + l + "\n";
    return out;
}

// The real settings store on a temporary file, the host's settings while it lasts.
struct SettingsScope {
    // The store is built from dir's path although dir is not in this list: members are initialised
    // in declaration order, so dir must stay declared before store.
    explicit SettingsScope(FakeControllerHost& host) : host(host), store(dir.file("preferences.xml").c_str(), nullptr) {
        host.store = &store;
    }
    // Runs before the members are destroyed, so the host does not keep a pointer to a store that
    // is gone.
    ~SettingsScope() { host.store = nullptr; }
    FakeControllerHost& host;
    dravik::test::TempDir dir;
    ZUPreferences store;
};

// A host with every node of the skin and the shipped scripts in the resources folder.
struct Rig {
    Rig() {
        // Deck -1 stands for the global node. Pairs of action and deck that have no node come back
        // with a negative id and are left out.
        for (int action = 1; action <= 706; ++action)
            for (int deck = -1; deck <= 1; ++deck)
                if (TZUNodeRef node = actionNode(action, deck); node.id >= 0) host.nodes.insert(node.id);
        // The scripts are put in place here because the derived rigs call world.init in their own
        // constructors, which run after this one.
        world.resourceScript("generic-2deck-midi.js", resource("generic-2deck-midi.js"));
        world.resourceScript("generic-2deck-hid.js", resource("generic-2deck-hid.js"));
        // A key of the program's own (it has a default), as the shipped mapping needs.
        host.knownSettings = {"GenericMidi2DeckDisplay"};
    }
    // Searches everything logged since the rig was built, so it belongs at the end of a test. Each
    // phrase is checked separately and the full log is printed on failure.
    void checkLog() {
        const std::string text = log.text();
        for (const char* bad : {"js params error", "unknown or bad params", "JS ERROR"})
            EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in:\n" << text;
    }
    int nodeId(const char* action, int deck) { return actionNode(GetActionIndex(action), deck).id; }

    // The host state that makes the notification on (or off) at the next pass, and the value
    // the pass gives a cue position.
    void setState(const std::string& name, int deck, bool on) {
        // Null for a global row. The play, cue, looping and cuepos branches dereference it, so
        // they need deck 0 or 1; the sampler and switch branches do not use it.
        TZUDeckState* d = deck >= 0 ? &host.decks[deck] : nullptr;
        // Off clears the length as well as the playing flag: a paused deck that still has a track
        // would blink its LED instead of leaving it dark.
        if (name == "play") {
            d->lengthFrames = on ? 100000 : 0;
            d->playing = on;
        } else if (name == "cue") {
            // On puts the position exactly at a non-zero main cue. Off sets both to 0, where they
            // are equal too, yet the LED is expected to be dark.
            d->mainCue = on ? 5000 : 0;
            d->positionFrames = on ? 5000 : 0;
        } else if (name == "keyLock") {
            host.switched[nodeId("deck_key_lock", deck)] = on;
        } else if (name == "monitor") {
            host.switched[nodeId("deck_monitor", deck)] = on;
        } else if (name == "looping" || name == "loopBlink") {
            d->looping = on;
        } else if (name.rfind("cuepos", 0) == 0) {
            // The digits follow the six letters of "cuepos" and count from 1, so "cuepos3" sets
            // cuePoints[2].
            const int n = std::stoi(name.substr(6)) - 1;
            d->cuePoints[n] = on ? 88200 : 0;
            // The MIDI test looks up this same colour in the sheet to know the pad value it should
            // see, so the two must change together.
            std::strcpy(d->cueColors[n], on ? "#00FF00" : "");
        } else if (name.rfind("samplerBlink", 0) == 0) {
            // The number starts after the twelve letters of "samplerBlink": "samplerBlink4" loads
            // samplers[3].
            host.samplers[std::stoi(name.substr(12)) - 1].loaded = on;
        } else {
            // A notification added to a sheet without a matching state here fails by name, rather
            // than as an LED that did not light.
            ADD_FAILURE() << "no state for " << name;
        }
    }

    // The order of these members matters. The log is captured before anything else is built,
    // settings and world refer to host, and destruction runs backwards: the world goes first, then
    // the settings, the host and last the log.
    LogCapture log;
    FakeControllerHost host;
    SettingsScope settings{host};
    ControllerWorld world{host};
};

// ---- MIDI

constexpr uint32_t kMidiIn = 0x100, kMidiOut = 0x300;

// Input and output carry the same port name, the one the script is matched by. Both endpoints are
// listed before init, so they are there when the ports are first looked at.
struct MidiRig : Rig {
    MidiRig() {
        world.midi.fake->sources = {FakeMidiBackend::endpoint(kMidiIn, "Generic 2-Deck")};
        world.midi.fake->destinations = {FakeMidiBackend::endpoint(kMidiOut, "Generic 2-Deck")};
        world.init(defineFunctionCallback);
    }
    // deliver() reaches only inputs connected to kMidiIn, and the drain then handles what was
    // queued, so the host's lines can be read as soon as this returns.
    void send(Bytes bytes) {
        world.midi.fake->deliver(kMidiIn, bytes);
        world.drainMidi();
    }
    // Takes the messages and empties the record, so each call shows only what was sent since the
    // last one. It also checks that nothing went to another endpoint.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (auto& s : world.midi.fake->sent) {
            EXPECT_EQ(s.endpoint, kMidiOut);
            out.push_back(s.bytes);
        }
        world.midi.fake->sent.clear();
        return out;
    }
    // Empties the record whether or not it finds a match, so a second check on the same batch
    // would find nothing. Callers that need several look-ups keep the result of sent() instead.
    bool sentContains(const Bytes& bytes) {
        for (auto& s : sent())
            if (s == bytes) return true;
        return false;
    }
    // Matched by name 3 s after the identity request; init on the next MIDI tick.
    void matchByName() {
        world.tick(2);
        world.now += 3;
        world.tick(2);
        sent();  // init: LEDs off, then every notification once
    }
};

// The expected display message: four leading bytes with the deck in the fourth, exactly 16
// characters cut or padded with spaces, and the closing 0xF7, 21 bytes in all. An empty text
// therefore means a blank display.
Bytes display(int deck, const std::string& text) {
    Bytes out = {0xF0, 0x7D, 0x01, static_cast<unsigned char>(deck)};
    for (size_t i = 0; i < 16; ++i)
        out.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : ' ');
    out.push_back(0xF7);
    return out;
}

TEST(GenericMidiMapping, MatchedByPortNameAfterThreeSeconds) {
    MidiRig rig;
    rig.world.tick(2);
    EXPECT_EQ(rig.sent(), (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}})) << "the identity request only";
    // The clock is moved by hand: 2.5 s falls short of the limit, and the further 0.5 s below
    // brings the total to 3 s, so the two checks bracket it.
    rig.world.now += 2.5;
    rig.world.tick(2);
    EXPECT_TRUE(rig.sent().empty()) << "not matched before 3 s";
    rig.world.now += 0.5;
    rig.world.tick(2);
    const std::vector<Bytes> init = rig.sent();
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init.front(), (Bytes{0x90, 0x0B, 0x00})) << "all LEDs off first";
    EXPECT_NE(rig.log.text().find("[using device name]"), std::string::npos);
    EXPECT_NE(rig.log.text().find("js debug 'Generic 2-Deck MIDI: controller 0'"), std::string::npos);
    rig.checkLog();
}

TEST(GenericMidiMapping, EveryControlOfTheSheetReachesItsCommand) {
    MidiRig rig;
    rig.matchByName();
    const std::vector<Row> controls = sheetTable(resource("generic-2deck-midi.md"), "Controls");
    ASSERT_GT(controls.size(), 60u);
    // The held controls, by name: shift and jog touch of a deck.
    std::map<std::string, int> holdNote;
    // A separate pass, because a row may name a held control that the sheet lists further down.
    // One note number serves both decks; the channel tells them apart.
    for (const Row& r : controls) {
        if (r[5] == "shift") holdNote["Shift"] = std::stoi(r[4], nullptr, 16);
        if (r[5].rfind("holdDeckJogWheel", 0) == 0) holdNote["Jog wheel touch"] = std::stoi(r[4], nullptr, 16);
    }
    int checked = 0;
    float displayMode = 0;
    for (const Row& r : controls) {
        const std::string& command = r[5];
        const bool note = r[2] == "note";
        const int number = std::stoi(r[4], nullptr, 16);
        for (int channel : channelsOf(r[3])) {
            SCOPED_TRACE(r[0] + " on channel " + std::to_string(channel + 1));
            const int deck = channel <= 1 ? channel : -1;
            // A global control has no deck of its own, so its held control is pressed on deck 0's
            // channel.
            const unsigned char holdChannel = static_cast<unsigned char>(deck < 0 ? 0 : deck);
            if (!r[1].empty()) {
                // Checked before the look-up below, since operator[] on a missing name would
                // insert note 0 and hold the wrong control.
                ASSERT_TRUE(holdNote.count(r[1])) << r[1];
                rig.send(
                    {static_cast<unsigned char>(0x90 | holdChannel), static_cast<unsigned char>(holdNote[r[1]]), 127});
            }
            // Throws away what the held control itself caused, so the lines and messages read
            // below come from the control under test.
            rig.host.take();
            rig.sent();
            // All rows share one host, so the focus is set again each time; otherwise a row such
            // as lbToggleSelect could influence the browser rows after it.
            rig.host.focus = FakeControllerHost::kListOther;
            const bool relative =
                command == "lbMoveCursor" || command.find("JW") != std::string::npos || command == "moveDeckJogWheel";
            // Relative controls are sent as an offset from 64 and expected as the plain step: a
            // value of 1 goes out as 65, and moveDeckJogWheel on deck 1 must give "scratch d1 1 0
            // 100". Absolute controls send 100 and expect 100, and notes send 127.
            const int value = note ? 127 : relative ? 1 : 100;
            rig.send({static_cast<unsigned char>((note ? 0x90 : 0xB0) | channel), static_cast<unsigned char>(number),
                      static_cast<unsigned char>(relative ? 64 + value : value)});
            const std::vector<std::string> lines = rig.host.take();
            if (command == "shift") {
                EXPECT_TRUE(lines.empty()) << joined(lines);
            } else if (command == "display") {
                float mode = -1;
                EXPECT_TRUE(rig.settings.store.getValue("GenericMidi2DeckDisplay", mode));
                // The expected mode flips within the comparison: the first press expects 1, the
                // next 0, and so on. The setting is shared by both decks, so the count runs on
                // from one channel to the next.
                EXPECT_EQ(mode, displayMode = 1 - displayMode) << "each press switches and keeps the choice";
                bool sysex = false;
                // The size is tested first, so the indexed bytes exist. The fourth byte must be
                // the deck whose button was pressed: the text of the other deck alone does not
                // count.
                for (const Bytes& b : rig.sent())
                    sysex |= b.size() == 21 && b[0] == 0xF0 && b[3] == deck;
                EXPECT_TRUE(sysex);
            } else {
                const std::string want = expectedLine(command, deck, value);
                EXPECT_TRUE(startsWithAny(lines, want)) << "want " << want << ", got\n" << joined(lines);
            }
            // Release the control and what was held.
            if (note) rig.send({static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(number), 0});
            if (!r[1].empty())
                rig.send(
                    {static_cast<unsigned char>(0x80 | holdChannel), static_cast<unsigned char>(holdNote[r[1]]), 0});
            ++checked;
        }
    }
    // A row with channels "1/2" counts twice, hence more checks than rows. The bound catches a
    // sheet or parser change that would leave the loops nearly empty.
    EXPECT_GT(checked, 100);
    rig.checkLog();
}

TEST(GenericMidiMapping, NotificationsLightTheSheetsLeds) {
    MidiRig rig;
    rig.matchByName();
    const std::string sheet = resource("generic-2deck-midi.md");
    std::map<std::string, int> colours;
    for (const Row& r : sheetTable(sheet, "Hot cue colours (RGB pads)"))
        colours[r[0]] = std::stoi(r[1]);
    // at() throws if the sheet has no entry for the colour that setState gives a cue point.
    const int green = colours.at("#00FF00");
    const std::vector<Row> leds = sheetTable(sheet, "LEDs");
    ASSERT_EQ(leds.size(), 22u);
    for (const Row& r : leds) {
        for (int channel : channelsOf(r[1])) {
            SCOPED_TRACE(r[0] + " on channel " + std::to_string(channel + 1));
            const int deck = channel <= 1 ? channel : -1;
            const unsigned char status = static_cast<unsigned char>(0x90 | channel);
            const unsigned char number = static_cast<unsigned char>(std::stoi(r[2], nullptr, 16));
            const unsigned char on = static_cast<unsigned char>(r[3] == "colour" ? green : std::stoi(r[3]));
            // Drops earlier messages, so that the check after the pass can only be met by what
            // this change of state sent.
            rig.sent();
            rig.setState(r[0], deck, true);
            HandleControllerNotifications(*rig.world.controllers);
            EXPECT_TRUE(rig.sentContains({status, number, on}));
            rig.setState(r[0], deck, false);
            HandleControllerNotifications(*rig.world.controllers);
            EXPECT_TRUE(rig.sentContains({status, number, 0}));
        }
    }

    // A paused deck with a track blinks its play LED; playing makes it steady.
    rig.host.decks[1].lengthFrames = 100000;
    // Counts the messages to deck 1's play LED by velocity. At least two of each kind over 40
    // passes shows repeated blinking rather than a single change.
    std::map<int, int> seen;
    for (int pass = 0; pass < 40; ++pass) {
        HandleControllerNotifications(*rig.world.controllers);
        for (const Bytes& b : rig.sent())
            if (b[0] == 0x91 && b[1] == 0x0B) ++seen[b[2]];
    }
    EXPECT_GE(seen[127], 2);
    EXPECT_GE(seen[0], 2);
    rig.host.decks[1].playing = true;
    HandleControllerNotifications(*rig.world.controllers);
    for (int pass = 0; pass < 16; ++pass)
        HandleControllerNotifications(*rig.world.controllers);
    // The record was last emptied before playing began, so even the first playing pass must send
    // nothing. This relies on the blink being in its lit phase after the 40 passes; from a dark
    // phase, the message lighting the LED would show up here.
    EXPECT_EQ(rig.sent(), (std::vector<Bytes>{})) << "steady while playing";

    // All LEDs off when the controller closes: every LED of the sheet, both displays blank.
    rig.world.close();
    // Kept in a variable because sent() empties the record and every LED of the sheet is looked up
    // in this one batch.
    const std::vector<Bytes> last = rig.sent();
    for (const Row& r : leds)
        for (int channel : channelsOf(r[1])) {
            const Bytes off = {static_cast<unsigned char>(0x90 | channel),
                               static_cast<unsigned char>(std::stoi(r[2], nullptr, 16)), 0};
            EXPECT_NE(std::find(last.begin(), last.end(), off), last.end()) << r[0] << " " << channel;
        }
    EXPECT_NE(std::find(last.begin(), last.end(), display(0, "")), last.end());
    EXPECT_NE(std::find(last.begin(), last.end(), display(1, "")), last.end());
    rig.checkLog();
}

TEST(GenericMidiMapping, TrackTextOnTheDisplay) {
    MidiRig rig;
    rig.matchByName();
    // Loads a playing deck, announces the title and runs one pass. Only messages starting with
    // 0xF0 are returned, so LED changes caused by the same pass do not disturb the exact
    // comparisons.
    auto showTitle = [&](int deck, const char* title) {
        std::strcpy(rig.host.decks[deck].title, title);
        rig.host.decks[deck].lengthFrames = 100000;
        rig.host.decks[deck].playing = true;
        rig.world.controllers->notifications().set("title", deck, 0, 0, title);
        HandleControllerNotifications(*rig.world.controllers);
        std::vector<Bytes> out;
        for (const Bytes& b : rig.sent())
            if (b[0] == 0xF0) out.push_back(b);
        return out;
    };
    EXPECT_EQ(showTitle(0, "Hello"), (std::vector<Bytes>{display(0, "Hello")}));
    // The accented letter is two bytes in UTF-8 but must appear as a single "?", so the text after
    // it moves up by one place.
    EXPECT_EQ(showTitle(1, "Caf\xC3\xA9 Noir"), (std::vector<Bytes>{display(1, "Caf? Noir")}));
    EXPECT_EQ(showTitle(0, "A title longer than sixteen"), (std::vector<Bytes>{display(0, "A title longer t")}));
    // It scrolls by one character every ten MIDI ticks.
    rig.world.tick(20);
    // Twenty ticks span at least one full scroll step wherever the counter stood. The text sought
    // is the 16-character window starting at the title's second character.
    bool scrolled = false;
    for (const Bytes& b : rig.sent())
        scrolled |= b == display(0, " title longer th");
    EXPECT_TRUE(scrolled);
    rig.checkLog();
}

// ---- HID

constexpr int kVendor = 0x1209, kProduct = 0x0001;

// The offset counts in units of the type: bits for "bit", otherwise whole values, so a word at
// offset 3 takes bytes 6 and 7.
struct Field {
    std::string type;
    int offset;
};

// Writes a value into an input report as the sheet lays it out (little-endian, bits from the top).
void put(Bytes& report, const Field& f, long long value) {
    if (f.type == "bit") {
        // Bit 0 is the top bit of byte 0: offset 10 is byte 1 with mask 0x20. The other bits of
        // the byte are kept, so several buttons can be set in one report.
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (f.offset % 8));
        report[size_t(f.offset / 8)] = static_cast<unsigned char>(value ? report[size_t(f.offset / 8)] | mask
                                                                        : report[size_t(f.offset / 8)] & ~mask);
        return;
    }
    // Any name not listed here counts as two bytes wide, which covers word and uword.
    const int width = f.type == "byte" || f.type == "ubyte" ? 1 : f.type == "dword" ? 4 : 2;
    // The low byte goes first: 16383 is 0x3FFF and is stored as FF 3F. Negative values come out in
    // two's complement.
    for (int i = 0; i < width; ++i)
        report[size_t(f.offset * width + i)] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// A written report starts with the report id, so offsets count from byte 1: offset 8 is the top
// bit of byte 2. Input reports in put() have no such leading byte.
bool bitSet(const Bytes& report, int offset) {
    return (report[size_t(1 + offset / 8)] & (0x80 >> (offset % 8))) != 0;
}

struct HidRig : Rig {
    // The device is added before init so that it is there to be listed. The reference stays valid
    // because map elements do not move when others are added. The tick lets the script write its
    // first reports, which the LED test reads.
    HidRig() : device(world.hid.fake->add("/dev/hidraw-generic", kVendor, kProduct, "Generic 2-Deck HID")) {
        world.init(defineFunctionCallback);
        world.tick();
    }
    // A report carries the full state of its kind: every field not given is 0, which for a button
    // means released.
    Bytes report(int kind, const std::vector<std::pair<Field, long long>>& fields) {
        Bytes r(16, 0);
        r[0] = static_cast<unsigned char>(kind);
        for (const auto& [f, v] : fields)
            put(r, f, v);
        return r;
    }
    // Queues one report, lets one tick read it, and returns just the host lines noted since the
    // last take.
    std::vector<std::string> feed(const Bytes& report) {
        device.reports.push_back(report);
        world.tick();
        return host.take();
    }
    FakeHidState& device;
};

TEST(GenericHidMapping, EveryInputOfTheSheetReachesItsCommand) {
    HidRig rig;
    const std::vector<Row> inputs = sheetTable(resource("generic-2deck-hid.md"), "Input");
    ASSERT_EQ(inputs.size(), 44u);
    std::map<std::string, std::pair<int, Field>> held;  // name -> report kind and field
    for (const Row& r : inputs) {
        if (r[8] == "shift") held["Shift"] = {std::stoi(r[2], nullptr, 16), {r[4], std::stoi(r[5])}};
        // Only deck 1's row is kept; the row of the other deck would otherwise replace it under
        // the same name.
        if (r[8].rfind("holdDeckJogWheel", 0) == 0 && r[3] == "1")
            held["Jog wheel touch"] = {std::stoi(r[2], nullptr, 16), {r[4], std::stoi(r[5])}};
    }
    // The first report of each kind reports every fader's first reading.
    rig.feed(rig.report(1, {}));
    rig.feed(rig.report(2, {}));
    for (const Row& r : inputs) {
        SCOPED_TRACE(r[0] + " deck " + r[3] + (r[1].empty() ? "" : " with " + r[1]));
        const int kind = std::stoi(r[2], nullptr, 16);
        const int deck = r[3] == "-" ? -1 : std::stoi(r[3]) - 1;
        const Field field{r[4], std::stoi(r[5])};
        const std::string& behaviour = r[7];
        std::vector<std::pair<Field, long long>> same;
        if (!r[1].empty()) {
            const auto& [heldKind, heldField] = held.at(r[1]);
            rig.feed(rig.report(heldKind, {{heldField, 1}}));
            // When the held control lies in the same kind of report it must be set again in the
            // next one, or its zero bit would read as a release just before the control under
            // test.
            if (heldKind == kind) same.push_back({heldField, 1});
        }
        long long value = 1;
        double expectedReal = 1;
        if (behaviour == "fader") {
            long long lo = 0, hi = 0;
            if (r[6] == "-") {
                const std::map<std::string, std::pair<long long, long long>> ranges = {
                    {"byte", {-128, 127}}, {"ubyte", {0, 255}}, {"word", {-32768, 32767}}, {"uword", {0, 65535}}};
                std::tie(lo, hi) = ranges.at(field.type);
            } else {
                std::sscanf(r[6].c_str(), "%lld..%lld", &lo, &hi);
            }
            // Signed types put 0 in the middle of the range.
            const bool isSigned = field.type == "byte" || field.type == "word" || field.type == "dword";
            // Both cases aim at about three quarters of the travel. A ubyte gives 255 * 3 / 4 =
            // 191, and 191 / 255 * 127 rounds to 95. A byte gives 127 / 2 = 63, and (63 / 127 + 1)
            // / 2 * 127 is 95 too.
            value = isSigned ? hi / 2 : hi * 3 / 4;
            expectedReal = isSigned ? (double(value) / double(hi) + 1) * 0.5 : double(value) / double(hi);
        }
        same.push_back({field, value});
        rig.host.focus = FakeControllerHost::kListOther;
        const std::vector<std::string> lines = rig.feed(rig.report(kind, same));
        if (r[8] == "shift") {
            EXPECT_TRUE(lines.empty()) << joined(lines);
        } else if (behaviour == "switch") {
            // The whole list is compared, so a switch must cause exactly one line, with its state
            // as 1.
            EXPECT_EQ(lines, std::vector<std::string>{"switch " + r[8] + "/" + std::to_string(deck) + " 1"});
        } else {
            // Faders are expected on the 0 to 127 scale that MIDI controls use, so expectedLine
            // serves both tests.
            const int moved = behaviour == "fader" ? int(std::lround(expectedReal * 127)) : 1;
            const std::string want = expectedLine(r[8], deck, moved);
            EXPECT_TRUE(startsWithAny(lines, want)) << "want " << want << ", got\n" << joined(lines);
        }
        // Back to rest: every report kind without anything held.
        rig.feed(rig.report(1, {}));
        rig.feed(rig.report(2, {}));
    }
    rig.checkLog();
}

TEST(GenericHidMapping, NotificationsLightTheSheetsLedsInTheirReports) {
    HidRig rig;
    ASSERT_FALSE(rig.device.written.empty());
    // 17 bytes: the report id 0, then the 16 bytes of the report with its kind first. Reports of
    // kind 0x81 also end in 0x5A, even when every LED is off.
    const Bytes darkPanel = [] {
        Bytes b(17, 0);
        b[1] = 0x81;
        b[16] = 0x5A;
        return b;
    }();
    EXPECT_EQ(rig.device.written.front(), darkPanel) << "a dark panel first";
    const std::vector<Row> outputs = sheetTable(resource("generic-2deck-hid.md"), "Output");
    ASSERT_EQ(outputs.size(), 18u);
    // Searches from the newest report back. An empty result means that none of this kind was
    // written, which the size check below turns into a failure before any byte is indexed.
    auto lastOf = [&](int kind) {
        for (auto it = rig.device.written.rbegin(); it != rig.device.written.rend(); ++it)
            if (it->size() > 1 && (*it)[1] == kind) return *it;
        return Bytes{};
    };
    for (const Row& r : outputs) {
        SCOPED_TRACE(r[0]);
        const int deck = r[2] == "-" ? -1 : std::stoi(r[2]) - 1;
        const int kind = std::stoi(r[3], nullptr, 16);
        const int offset = std::stoi(r[5]);
        rig.setState(r[1], deck, true);
        HandleControllerNotifications(*rig.world.controllers);
        rig.world.tick();
        Bytes lit = lastOf(kind);
        ASSERT_EQ(lit.size(), 17u);
        EXPECT_EQ(lit[0], 0) << "report id";
        // Only this LED's bit is compared, because the same report carries the state of the other
        // LEDs of its kind.
        EXPECT_TRUE(bitSet(lit, offset));
        if (kind == 0x81) {
            EXPECT_EQ(lit[16], 0x5A);
        }
        rig.setState(r[1], deck, false);
        HandleControllerNotifications(*rig.world.controllers);
        rig.world.tick();
        // A report of this kind exists here, since the lit one was found above and nothing is
        // cleared inside the loop.
        EXPECT_FALSE(bitSet(lastOf(kind), offset));
    }
    // Both reports go dark when the controller closes.
    rig.device.written.clear();
    rig.world.close();
    Bytes darkRings(17, 0);
    darkRings[1] = 0x82;
    // The record was cleared before closing, so this fixes the order as well as the content: the
    // panel, then the rings, and nothing else.
    EXPECT_EQ(rig.device.written, (std::vector<Bytes>{darkPanel, darkRings}));
    rig.checkLog();
}

// ---- the same layout on a virtual device through the real hidraw backend

// Vendor page, unnumbered: a 16-byte input report and a 16-byte output report.
const unsigned char kLayoutDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                           0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10, 0x09, 0x01,
                                           0x81, 0x02, 0x95, 0x10, 0x09, 0x01, 0x91, 0x02, 0xC0};

// A HID device that the kernel creates on request through /dev/uhid. create() must succeed before
// send() or nextOutput() is of use, and the destructor removes the device again.
class VirtualHid {
public:
    using Clock = std::chrono::steady_clock;
    // Opening fails where the node is missing or not permitted, and isOpen() reports it.
    // Non-blocking mode keeps the read in nextOutput() from waiting past its deadline.
    VirtualHid() : fd_(open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK)) {}
    ~VirtualHid() {
        if (fd_ < 0) return;
        uhid_event event{};
        event.type = UHID_DESTROY;
        (void)!write(fd_, &event, sizeof(event));
        close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    bool create() {
        // Zeroed first, so the unset fields are 0. The kernel takes the descriptor's length from
        // rd_size, which must match the bytes copied below.
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::strcpy(reinterpret_cast<char*>(event.u.create2.name), "Generic 2-Deck HID");
        event.u.create2.rd_size = sizeof(kLayoutDescriptor);
        event.u.create2.bus = 0x03;  // USB
        event.u.create2.vendor = kVendor;
        event.u.create2.product = kProduct;
        std::memcpy(event.u.create2.rd_data, kLayoutDescriptor, sizeof(kLayoutDescriptor));
        return write(fd_, &event, sizeof(event)) == ssize_t(sizeof(event));
    }
    bool send(const Bytes& report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<__u16>(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        return write(fd_, &event, sizeof(event)) == ssize_t(sizeof(event));
    }
    // Returns the data of the next output report, or an empty vector when the time runs out. The
    // kernel also sends other events on this descriptor, and those are read and dropped. Polling
    // in 50 ms slices can overrun the limit by about one slice.
    Bytes nextOutput(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uhid_event event{};
            if (read(fd_, &event, sizeof(event)) <= 0) continue;
            if (event.type == UHID_OUTPUT) return {event.u.output.data, event.u.output.data + event.u.output.size};
        }
        return {};
    }

private:
    int fd_;
};

TEST(GenericHidMapping, OnAVirtualDeviceThroughHidraw) {
    VirtualHid device;
    // Skipping must come before create(), which would write to an invalid descriptor.
    if (!device.isOpen())
        GTEST_SKIP() << "no usable /dev/uhid here (" << std::strerror(errno)
                     << "): the layout runs on a virtual device only where one can be made";
    ASSERT_TRUE(device.create());
    // A plain Rig, since HidRig would add a fake device. Declared after the virtual device, it is
    // destroyed first, so the controller layer closes while the device still exists.
    Rig rig;
    rig.world.remake({}, true);  // the real hidapi backend
    const auto end = VirtualHid::Clock::now() + std::chrono::seconds(5);
    bool listed = false;
    // The device may show up under hidraw only some time after create() returns, so the test waits
    // for it to be listed before init looks for controllers.
    while (!listed && VirtualHid::Clock::now() < end) {
        for (const ZUHidDeviceInfo& info : createHidapiBackend()->enumerate())
            listed = listed || (info.vendorId == kVendor && info.productId == kProduct);
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(listed) << "the virtual device never appeared under hidraw";
    rig.world.init(defineFunctionCallback);
    rig.world.tick();
    Bytes darkPanel(17, 0);
    darkPanel[1] = 0x81;
    darkPanel[16] = 0x5A;
    EXPECT_EQ(device.nextOutput(std::chrono::seconds(2)), darkPanel);

    // Kind 1 with the top bit of the next byte set, which is bit offset 8 in the sheet's counting:
    // deck 0's play button.
    Bytes play(16, 0);
    play[0] = 0x01;
    play[1] = 0x80;
    ASSERT_TRUE(device.send(play));
    std::vector<std::string> lines;
    // The report arrives through the kernel at a time the test does not control, so lines are
    // gathered over many ticks. The limit is two seconds past the listing deadline, which was set
    // before the wait for the device.
    while (!startsWithAny(lines, "event deck_play_pause/0 144 127") &&
           VirtualHid::Clock::now() < end + std::chrono::seconds(2)) {
        rig.world.tick();
        for (const std::string& line : rig.host.take())
            lines.push_back(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(startsWithAny(lines, "event deck_play_pause/0 144 127")) << joined(lines);
    rig.checkLog();
}

}  // namespace
