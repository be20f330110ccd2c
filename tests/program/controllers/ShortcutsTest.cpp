// Keyboard and MIDI shortcuts: the two files, the default keyboard handler, learning keys and
// MIDI controls, and MIDI shortcuts without learn mode, over a real node manager whose button
// and slider nodes record the events they receive.
#include "ControllerWorld.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "program/appcore/ZUProgramShortcutNodes.h"
#include "program/controllers/ZUShortcuts.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::TempDir;

// One recorded call of executeAction, without the arguments that no test compares. The meaning of
// some fields depends on type: with kEventShortcut, key holds the slot that ran; with kEventMidi,
// value holds the status without its channel and modifiers the time offset.
struct NodeEvent {
    int type, value, key, modifiers, channel, number, midiValue, deck;
    bool operator==(const NodeEvent&) const = default;
};

// A learnable node with a chosen number of slots that records what reaches it.
class RecordingNode : public ZUDrawNode {
public:
    // kbSlots decides after how many learnt keys the slots start over at 0, and the one MIDI slot
    // is what the file writes as keys="1".
    RecordingNode(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param, int kbSlots)
        : ZUDrawNode(m, p, s, id, deck, param) {
        canUseLearn = true;
        totalShortcutsKB = kbSlots;
        totalShortcutsMIDI = 1;
    }
    bool canHaveKBFocus() override { return focusable; }
    bool focusable = false;
    // Records the event and reports it as handled. The press made by select() does not come
    // through here, since in learn mode it selects the node.
    bool executeAction(int type, int value, float, float, int, int key, int modifiers, int midiChannel, int midiNumber,
                       int midiValue, wchar_t, int deck) override {
        events.push_back({type, value, key, modifiers, midiChannel, midiNumber, midiValue, deck});
        return true;
    }
    std::vector<NodeEvent> events;
};

ZUDrawNode* makeButton(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param) {
    return new RecordingNode(m, p, s, id, deck, param, ZUDrawNode::kMaxShortcutsKB);
}
// The track list and the search field: they take the keyboard focus and learn nothing.
ZUDrawNode* makeFocusable(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param) {
    auto* node = new RecordingNode(m, p, s, id, deck, param, 0);
    // The constructor turns learning on, so it has to be turned off afterwards; 0 slots alone
    // would leave canUseLearn true.
    node->setCanUseLearn(false);
    node->focusable = true;
    return node;
}
ZUDrawNode* makeSlider(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param) {
    return new RecordingNode(m, p, s, id, deck, param, 2);
}

const int kPlay = GetActionIndex("deck_play_pause");
const int kCue = GetActionIndex("deck_cue");
const int kVolume = GetActionIndex("deck_volume");
const int kSampler = GetActionIndex("sampler1_play");

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override { freshNodes(); }

    // Empty tables and new nodes, as after a restart.
    void freshNodes() {
        // Goes first, as it holds plain pointers to the nodes and preferences that are replaced
        // below.
        shortcuts.reset();
        ZUNodeClasses classes;
        // Each tag or action type maps to a factory, so the manager makes recording nodes for the
        // actions the tests ask for. The two focusable ones are registered by the type of their
        // own action.
        classes.add(kTagButton, makeButton);
        classes.add(kTagSlider, makeSlider);
        classes.add(GetActionType(GetActionIndex("playlist")), makeFocusable);
        classes.add(GetActionType(GetActionIndex("et_search")), makeFocusable);
        manager = std::make_unique<ZUNodeManager>(nullptr, classes);
        preferences = std::make_unique<ZUPreferences>(dir.file("preferences.xml").c_str(), nullptr);
        ZUShortcutsContext c;
        nodes = std::make_unique<ZUProgramShortcutNodes>(manager.get());
        c.nodes = nodes.get();
        c.preferences = preferences.get();
        c.mainWindowEnabled = [this] { return windowEnabled; };
        // The value is written even when there is no list; the caller has to go by the return
        // value.
        c.trackListFontAdjust = [this](int& value) {
            value = trackListAdjust;
            return hasTrackList;
        };
        c.searchStop = [this] { ++searchStops; };
        shortcuts = std::make_unique<ZUShortcuts>(c);
    }

    // The cast holds because every factory registered in freshNodes() returns a RecordingNode.
    RecordingNode* node(int action, int deck) {
        return static_cast<RecordingNode*>(manager->getNodeForAction(action, deck));
    }
    // An empty slot reads as key -1 with mask 0.
    std::pair<int, int> kbSlot(int action, int deck, int slot) {
        int key = 0, mask = 0;
        node(action, deck)->getKBShortcut(slot, key, mask);
        return {key, mask};
    }
    struct Midi {
        int channel;
        bool isKey;
        int number;
        bool toggle;
        bool operator==(const Midi&) const = default;
    };
    Midi midiOf(int action, int deck) {
        Midi m{};
        node(action, deck)->getMIDIShortcut(m.channel, m.isKey, m.number, m.toggle);
        return m;
    }
    // Turns learn mode on, then presses the node. The press selects it as the target of the next
    // key or MIDI message and is not passed to executeAction.
    void select(int action, int deck) {
        manager->setLearnMode(true);
        node(action, deck)->executeActionInternal(kEventPress, 0, 0, 0, 0, 0, 0, -1, -1, -1, L' ', deck);
    }
    int fontAdjust() {
        int v = -99;
        preferences->getValue("UserInterfaceFontAdjust", v);
        return v;
    }
    // Every entry of every table, as (table, number, channel or mask, action, deck).
    std::vector<std::vector<int>> filledEntries() {
        // The order is fixed: keys by code and mask, then MIDI by number and channel with the note
        // table before the controller table, so number 7 of table 2 comes ahead of number 36 of
        // table 1. Expected lists have to follow it. A key entry also counts when just its deck is
        // set, so a half-cleared one shows up.
        std::vector<std::vector<int>> out;
        for (int code = 0; code < kShortcutKeyCodes; ++code)
            for (int mask = 0; mask < kShortcutMasks; ++mask)
                if (const TZUKBActionKey& e = shortcuts->kbActionKey(code, mask); e.action != -1 || e.deck != -1)
                    out.push_back({0, code, mask, e.action, e.deck});
        for (int n = 0; n < kShortcutMidiNumbers; ++n)
            for (int ch = 0; ch < kShortcutMidiChannels; ++ch) {
                if (const TZUMidiActionKey& e = shortcuts->midiActionKey(n, ch); e.action != -1)
                    out.push_back({1, n, ch, e.action, e.deck, e.toggleMode});
                if (const TZUMidiActionKey& e = shortcuts->midiActionCC(n, ch); e.action != -1)
                    out.push_back({2, n, ch, e.action, e.deck, e.toggleMode});
            }
        return out;
    }

    // The order matters for destruction: shortcuts is last and goes first, while what it points to
    // still exists, and dir is first and outlives preferences.
    TempDir dir;
    std::unique_ptr<ZUNodeManager> manager;
    std::unique_ptr<ZUProgramShortcutNodes> nodes;
    std::unique_ptr<ZUPreferences> preferences;
    bool windowEnabled = true;
    bool hasTrackList = false;
    int trackListAdjust = 0;
    int searchStops = 0;
    std::unique_ptr<ZUShortcuts> shortcuts;
};

// ---- files

TEST_F(Shortcuts, KeyboardFileGoldenBytesAndReadBack) {
    node(kPlay, 0)->setKBShortcut(0, 80, 0);
    node(kPlay, 0)->setKBShortcut(2, 81, 24);  // slot 1 stays empty
    node(kPlay, 1)->setKBShortcut(0, 112, 4);
    node(kSampler, -1)->setKBShortcut(0, 49, 0);
    node(kVolume, 1)->setKBShortcut(1, 7169, 16);
    node(kCue, 0)->setKBShortcut(0, -1, 0);  // touched but empty: not written
    const std::string path = dir.file("shortcuts_kb.xml");
    ASSERT_TRUE(shortcuts->FSaveShortcuts_KB(path.c_str()));
    // The keys attribute is the node's slot count, 8 for a button and 2 for a slider, not the
    // number of keys written. An action without a deck (-1) has no deck attribute, and a node
    // whose slots are all empty has no element. Elements follow their own order, not that of the
    // calls above.
    const std::string golden =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<settings version=\"2\">\n"
        "<shortcut_kb action=\"deck_play_pause\" deck=\"0\" keys=\"8\">\n"
        "\t<key code=\"80\" shift=\"0\" ch=\"0\" />\n"
        "\t<key code=\"81\" shift=\"24\" ch=\"0\" />\n"
        "</shortcut_kb>\n"
        "<shortcut_kb action=\"deck_play_pause\" deck=\"1\" keys=\"8\">\n"
        "\t<key code=\"112\" shift=\"4\" ch=\"0\" />\n"
        "</shortcut_kb>\n"
        "<shortcut_kb action=\"sampler1_play\" keys=\"8\">\n"
        "\t<key code=\"49\" shift=\"0\" ch=\"0\" />\n"
        "</shortcut_kb>\n"
        "<shortcut_kb action=\"deck_volume\" deck=\"1\" keys=\"2\">\n"
        "\t<key code=\"7169\" shift=\"16\" ch=\"0\" />\n"
        "</shortcut_kb>\n"
        "</settings>\n";
    EXPECT_EQ(readAll(path), golden);

    freshNodes();
    shortcuts->FLoadShortcuts_KB(path.c_str());
    // The written slots are packed: what was slot 2 comes back in slot 1.
    EXPECT_EQ(kbSlot(kPlay, 0, 0), std::make_pair(80, 0));
    EXPECT_EQ(kbSlot(kPlay, 0, 1), std::make_pair(81, 24));
    EXPECT_EQ(kbSlot(kPlay, 1, 0), std::make_pair(112, 4));
    EXPECT_EQ(kbSlot(kSampler, -1, 0), std::make_pair(49, 0));
    EXPECT_EQ(kbSlot(kVolume, 1, 0), std::make_pair(7169, 16));
    // Loading has to fill the lookup tables as well as the nodes' slots; this checks the tables,
    // sorted by key code.
    const std::vector<std::vector<int>> expected = {{0, 49, 0, kSampler, -1},
                                                    {0, 80, 0, kPlay, 0},
                                                    {0, 81, 24, kPlay, 0},
                                                    {0, 112, 4, kPlay, 1},
                                                    {0, 7169, 16, kVolume, 1}};
    EXPECT_EQ(filledEntries(), expected);
    // Saved again, the file is the same.
    ASSERT_TRUE(shortcuts->FSaveShortcuts_KB(path.c_str()));
    // Stable because the keys are packed already: (81, 24) moved from slot 2 to slot 1, and the
    // file never recorded the gap.
    EXPECT_EQ(readAll(path), golden);
}

TEST_F(Shortcuts, MidiFileGoldenBytesAndReadBack) {
    // The arguments are channel, note or controller, number and toggle mode. 15 and 127 are the
    // highest channel and number the loader takes.
    node(kPlay, 0)->setMIDIShortcut(0, true, 60, false);
    node(kCue, 1)->setMIDIShortcut(15, true, 127, true);
    node(kVolume, 0)->setMIDIShortcut(3, false, 7, false);
    node(kSampler, -1)->setMIDIShortcut(9, true, 36, true);
    const std::string path = dir.file("shortcuts_midi.xml");
    ASSERT_TRUE(shortcuts->FSaveShortcuts_MIDI(path.c_str()));
    const std::string golden =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<settings version=\"2\">\n"
        "<shortcut_midi action=\"deck_cue\" deck=\"1\" keys=\"1\">\n"
        "\t<midi channel=\"15\" iskey=\"1\" keyorcc=\"127\" togglemode=\"1\" />\n"
        "</shortcut_midi>\n"
        "<shortcut_midi action=\"deck_play_pause\" deck=\"0\" keys=\"1\">\n"
        "\t<midi channel=\"0\" iskey=\"1\" keyorcc=\"60\" togglemode=\"0\" />\n"
        "</shortcut_midi>\n"
        "<shortcut_midi action=\"sampler1_play\" keys=\"1\">\n"
        "\t<midi channel=\"9\" iskey=\"1\" keyorcc=\"36\" togglemode=\"1\" />\n"
        "</shortcut_midi>\n"
        "<shortcut_midi action=\"deck_volume\" deck=\"0\" keys=\"1\">\n"
        "\t<midi channel=\"3\" iskey=\"0\" keyorcc=\"7\" togglemode=\"0\" />\n"
        "</shortcut_midi>\n"
        "</settings>\n";
    EXPECT_EQ(readAll(path), golden);

    freshNodes();
    shortcuts->FLoadShortcuts_MIDI(path.c_str());
    EXPECT_EQ(midiOf(kPlay, 0), (Midi{0, true, 60, false}));
    EXPECT_EQ(midiOf(kCue, 1), (Midi{15, true, 127, true}));
    EXPECT_EQ(midiOf(kVolume, 0), (Midi{3, false, 7, false}));
    EXPECT_EQ(midiOf(kSampler, -1), (Midi{9, true, 36, true}));
    const std::vector<std::vector<int>> expected = {
        {2, 7, 3, kVolume, 0, 0}, {1, 36, 9, kSampler, -1, 1}, {1, 60, 0, kPlay, 0, 0}, {1, 127, 15, kCue, 1, 1}};
    EXPECT_EQ(filledEntries(), expected);
}

TEST_F(Shortcuts, HostileFilesLoadNothingOutsideTheTables) {
    // The good element uses code 65 on deck_cue and the cases use 66 or a bad code on
    // deck_play_pause, so an entry that slips through shows in both the tables and the node.
    const std::string good =
        "<shortcut_kb action=\"deck_cue\" deck=\"0\" keys=\"8\"><key code=\"65\" shift=\"0\" "
        "ch=\"0\" /></shortcut_kb>";
    const std::string goodMidi =
        "<shortcut_midi action=\"deck_cue\" deck=\"0\" keys=\"1\"><midi channel=\"1\" "
        "iskey=\"1\" keyorcc=\"5\" togglemode=\"0\" /></shortcut_midi>";
    auto kb = [](const std::string& attrs) {
        return "<shortcut_kb action=\"deck_play_pause\" " + attrs +
               " keys=\"8\"><key code=\"66\" shift=\"0\" /></shortcut_kb>";
    };
    auto key = [](const std::string& attrs) {
        return "<shortcut_kb action=\"deck_play_pause\" deck=\"0\" keys=\"8\"><key " + attrs + " /></shortcut_kb>";
    };
    auto midi = [](const std::string& attrs) {
        return "<shortcut_midi action=\"deck_play_pause\" deck=\"0\" keys=\"1\"><midi " + attrs +
               " iskey=\"0\" togglemode=\"1\" /></shortcut_midi>";
    };
    struct Case {
        const char* what;
        bool midiFile;
        std::string body;  // inside <settings>, beside one good element
        // Null means that no log line is asked for, not that there is none.
        const char* logged;
    };
    // The limits show here: codes end below 8000, masks below 32, channels below 16 and numbers
    // below 128. A missing shift reads as -1. The huge code asks just for the word skipped, since
    // it fits no 32-bit int and its converted value is not pinned.
    const std::vector<Case> cases = {
        {"deck 2", false, kb("deck=\"2\""), nullptr},
        {"deck -2", false, kb("deck=\"-2\""), "<shortcut_kb> skipped: deck -2"},
        {"no action", false, "<shortcut_kb deck=\"0\"><key code=\"66\" shift=\"0\" /></shortcut_kb>", nullptr},
        {"unknown action", false,
         "<shortcut_kb action=\"no_such\" deck=\"0\"><key code=\"66\" shift=\"0\" /></shortcut_kb>", nullptr},
        {"code 8000", false, key("code=\"8000\" shift=\"0\""), "code 8000 shift 0"},
        {"code -7", false, key("code=\"-7\" shift=\"0\""), "code -7 shift 0"},
        {"shift 32", false, key("code=\"66\" shift=\"32\""), "code 66 shift 32"},
        {"no shift", false, key("code=\"66\""), "code 66 shift -1"},
        {"huge code", false, key("code=\"99999999999\" shift=\"0\""), "skipped"},
        {"channel 16", true, midi("channel=\"16\" keyorcc=\"1\""), "channel 16 keyorcc 1"},
        {"keyorcc 128", true, midi("channel=\"0\" keyorcc=\"128\""), "channel 0 keyorcc 128"},
        {"keyorcc 255", true, midi("channel=\"0\" keyorcc=\"255\""), "channel 0 keyorcc 255"},
        {"negative channel", true, midi("channel=\"-1\" keyorcc=\"1\""), nullptr},
        {"midi deck 9", true,
         "<shortcut_midi action=\"deck_play_pause\" deck=\"9\"><midi channel=\"0\" iskey=\"1\" keyorcc=\"1\" "
         "togglemode=\"0\" /></shortcut_midi>",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshNodes();
        const std::string path = dir.file(c.midiFile ? "m.xml" : "k.xml");
        // The good element follows the bad one, so it loads just when the loader skips an element
        // and goes on.
        writeAll(path, "<settings version=\"2\">" + c.body + (c.midiFile ? goodMidi : good) + "</settings>");
        LogCapture log;
        if (c.midiFile) {
            shortcuts->FLoadShortcuts_MIDI(path.c_str());
            const std::vector<std::vector<int>> only = {{1, 5, 1, kCue, 0, 0}};
            EXPECT_EQ(filledEntries(), only);
            EXPECT_EQ(midiOf(kPlay, 0).number, -1);
        } else {
            shortcuts->FLoadShortcuts_KB(path.c_str());
            const std::vector<std::vector<int>> only = {{0, 65, 0, kCue, 0}};
            EXPECT_EQ(filledEntries(), only);
            EXPECT_EQ(kbSlot(kPlay, 0, 0).first, -1);
        }
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(path), std::string::npos) << "the line names the file";
        }
    }

    // Files that do not parse, or parse to something else, load nothing.
    const std::vector<std::string> broken = {
        "", "not xml", "<settings version=\"2\">" + good,  // cut short
        "<other>" + good + "</other>",
        "<!DOCTYPE settings [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<settings><shortcut_kb action=\"&b;\" deck=\"0\"><key code=\"65\" shift=\"0\" /></shortcut_kb></settings>"};
    // Both loaders read each text, and an error line from each is required. The doctype case is
    // well-formed and its root is settings, yet it counts as not ok, so a file with entity
    // declarations is refused whole.
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        freshNodes();
        const std::string path = dir.file("broken.xml");
        writeAll(path, text);
        LogCapture log;
        shortcuts->FLoadShortcuts_KB(path.c_str());
        shortcuts->FLoadShortcuts_MIDI(path.c_str());
        EXPECT_TRUE(filledEntries().empty());
        EXPECT_NE(log.text().find("error: FLoadShortcuts_KB: XML not ok"), std::string::npos);
        EXPECT_NE(log.text().find("error: FLoadShortcuts_MIDI: XML not ok"), std::string::npos);
    }

    // A missing file changes nothing and is no error.
    freshNodes();
    // Set on the node before loading, so a loader that cleared everything first would be noticed.
    node(kCue, 0)->setKBShortcut(0, 70, 0);
    LogCapture log;
    shortcuts->FLoadShortcuts_KB(dir.file("missing.xml").c_str());
    shortcuts->FLoadShortcuts_MIDI(dir.file("missing.xml").c_str());
    EXPECT_EQ(kbSlot(kCue, 0, 0), std::make_pair(70, 0));
    EXPECT_EQ(log.text().find("error"), std::string::npos);
}

TEST_F(Shortcuts, AFailedWriteKeepsTheOldFile) {
    node(kPlay, 0)->setKBShortcut(0, 80, 0);
    node(kPlay, 0)->setMIDIShortcut(0, true, 60, false);
    // A folder that cannot hold files: its path is a plain file.
    writeAll(dir.file("notafolder"), "x");
    EXPECT_FALSE(shortcuts->FSaveShortcuts_KB(dir.file("notafolder/shortcuts_kb.xml").c_str()));
    EXPECT_FALSE(shortcuts->FSaveShortcuts_MIDI(dir.file("notafolder/shortcuts_midi.xml").c_str()));
    EXPECT_EQ(readAll(dir.file("notafolder")), "x");
    // The rename fails when the target is a folder; it stays as it was, with no temporary left.
    std::filesystem::create_directory(dir.file("taken"));
    EXPECT_FALSE(shortcuts->FSaveShortcuts_KB(dir.file("taken").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Just notafolder and taken: a temporary file left by the save would make it three. The
    // fixture's preferences.xml has not been written by now either.
    EXPECT_EQ(entries, 2);
}

// ---- the default keyboard handler

TEST_F(Shortcuts, FixedKeysComeFirstAndAreNeverLearnt) {
    ZUDrawNode* search = manager->getNodeForAction(GetActionIndex("et_search"), -1);
    ASSERT_NE(search, nullptr);
    struct Focus {
        int code, mask;
        bool focuses;
    };
    // Space goes to the search field with both masks tried, 0 and 31. For F, as 70, 102 or the
    // control code 6, the mask has to contain 16: 17 is 16 + 1 and works, 0 and 1 do not. A key
    // that moves no focus is still reported as handled.
    for (const Focus& f : std::vector<Focus>{{32, 0, true},
                                             {32, 31, true},
                                             {6, 16, true},
                                             {70, 17, true},
                                             {102, 16, true},
                                             {70, 0, false},
                                             {102, 1, false}}) {
        SCOPED_TRACE(std::to_string(f.code) + "/" + std::to_string(f.mask));
        manager->changeKBFocusToNode(nullptr);
        EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(f.code, f.mask, nullptr));
        EXPECT_EQ(manager->getKBFocusNode() == search, f.focuses);
    }
    // Space in learn mode still focuses the search field and binds nothing.
    select(kPlay, 0);
    manager->changeKBFocusToNode(nullptr);
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(32, 0, nullptr));
    EXPECT_EQ(manager->getKBFocusNode(), search);
    EXPECT_EQ(kbSlot(kPlay, 0, 0).first, -1);
    EXPECT_EQ(shortcuts->kbActionKey(32, 0).action, -1);

    // Code 7178 ends in the searchStop callback, which the fixture counts.
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(7178, 0, nullptr));
    EXPECT_EQ(searchStops, 1);

    // Refused keys, also in learn mode.
    for (auto [code, mask] : {std::pair{8000, 0}, {65, 32}, {-1, 0}, {65, -4}, {1 << 30, 0}})
        EXPECT_FALSE(shortcuts->FOnCharDefaultHandler(code, mask, nullptr)) << code << "/" << mask;
    windowEnabled = false;
    EXPECT_FALSE(shortcuts->FOnCharDefaultHandler(32, 0, nullptr));
}

TEST_F(Shortcuts, FontSizeKeys) {
    struct Step {
        int code, mask, stored, trackList;  // trackList -1: the skin has none
        int expected;                       // -99: the key is no font key, nothing stored
    };
    // The new value is one less, one more or 0, starting from the track list's value if there is
    // one: with 3 stored and 7 in the list, minus gives 6. With nothing stored, '=' starts at 0
    // and gives 1. Mask 4 is accepted with '+' alone, so '=' with 4 leaves the 3 as it is.
    const std::vector<Step> steps = {
        {'-', 0, 3, -1, 2}, {'=', 0, 3, -1, 4},  {'+', 0, 3, -1, 4},   {'+', 4, 3, -1, 4},
        {'0', 0, 3, -1, 0}, {'-', 0, 3, 7, 6},   {'=', 0, -99, -1, 1}, {'-', 4, 3, -1, 3},
        {'=', 4, 3, -1, 3}, {'+', 16, 3, -1, 3}, {'0', 4, 3, -1, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, char(s.code)) + " mask " + std::to_string(s.mask));
        freshNodes();
        if (s.stored != -99) preferences->setValue("UserInterfaceFontAdjust", s.stored, 0, false, false);
        // Without a track list the callback still writes -1, so the first row ends at 2 only if
        // that value is ignored in favour of the stored 3.
        hasTrackList = s.trackList >= 0;
        trackListAdjust = s.trackList;
        EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(s.code, s.mask, nullptr));
        EXPECT_EQ(fontAdjust(), s.expected);
    }
}

TEST_F(Shortcuts, LearningKeysFillsSlotsInTurnAndStealsFromOtherNodes) {
    select(kPlay, 0);
    // Nine keys on eight slots: the ninth replaces the first, whose table entry goes.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(65 + i, i % 2 ? 4 : 0, nullptr));
    // Key 65 + i goes to slot i, with mask 4 for odd i. The ninth, i = 8, is 73 with mask 0 and
    // wraps to slot 0; slot 7 keeps 72 with mask 4. The next index is then 1.
    EXPECT_EQ(kbSlot(kPlay, 0, 0), std::make_pair(73, 0));
    EXPECT_EQ(kbSlot(kPlay, 0, 7), std::make_pair(72, 4));
    EXPECT_EQ(shortcuts->kbActionKey(65, 0).action, -1);
    EXPECT_EQ(shortcuts->kbActionKey(73, 0).action, kPlay);
    EXPECT_EQ(shortcuts->kbCurrentIndex(), 1);

    // The same key learnt on another node leaves the first.
    select(kPlay, 1);
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(70, 4, nullptr));  // was deck 0's slot 5
    // A key belongs to one node at a time, so 70 (i = 5) is emptied on deck 0 when deck 1 takes
    // it. The index is shared by the nodes and stood at 1, so the key lands in slot 1, not 0.
    EXPECT_EQ(kbSlot(kPlay, 0, 5), std::make_pair(-1, 0));
    EXPECT_EQ(kbSlot(kPlay, 1, 1), std::make_pair(70, 4)) << "the shared index goes on";
    EXPECT_EQ(shortcuts->kbActionKey(70, 4).action, kPlay);
    EXPECT_EQ(shortcuts->kbActionKey(70, 4).deck, 1);

    // Keys that are not learnt still leave their old node.
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(66, 4, nullptr));  // learnt at deck 0's slot 1
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(66, 2, nullptr));  // mask 2 is not learnt
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(20, 0, nullptr));  // nor control codes
    EXPECT_EQ(shortcuts->kbActionKey(66, 2).action, -1);
    EXPECT_EQ(shortcuts->kbActionKey(20, 0).action, -1);

    // Learning the key a slot already holds keeps it.
    select(kVolume, 0);
    // This slider has slots 0 and 1, while the shared index has already filled slot 1 on a button,
    // so it has to be brought back into range here. The repeated key must not be taken from its
    // own node.
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(90, 24, nullptr));
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(90, 24, nullptr));
    EXPECT_EQ(shortcuts->kbActionKey(90, 24).action, kVolume);

    // Without learn mode a key runs the slot that holds it.
    manager->setLearnMode(false);
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(70, 4, nullptr));
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(71, 0, nullptr));   // slot 6 of deck 0
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(200, 0, nullptr));  // bound to nothing
    auto slotsRun = [](RecordingNode* n) {
        std::vector<int> slots;
        for (const NodeEvent& e : n->events)
            if (e.type == kEventShortcut) slots.push_back(e.key);
        return slots;
    };
    // Learnt at slot 1 of deck 1 and, as i = 6, at slot 6 of deck 0; the unbound 200 is handled
    // but runs neither.
    EXPECT_EQ(slotsRun(node(kPlay, 1)), std::vector<int>{1});
    EXPECT_EQ(slotsRun(node(kPlay, 0)), std::vector<int>{6});

    // In learn mode without a selected node keys are taken; a node without slots refuses them.
    manager->setLearnMode(true);
    manager->setLearnFocusedNode(nullptr);
    EXPECT_TRUE(shortcuts->FOnCharDefaultHandler(75, 0, nullptr));
    ZUDrawNode* noSlots = manager->getNodeForAction(GetActionIndex("et_search"), -1);
    manager->setLearnFocusedNode(noSlots);
    EXPECT_FALSE(shortcuts->FOnCharDefaultHandler(75, 0, nullptr)) << "a node without slots leaves the key to others";
}

// ---- MIDI

TEST_F(Shortcuts, MidiShortcutsWithoutLearnMode) {
    // The tables are indexed by number first and channel second, while the callback takes the
    // channel before the number. The entry holds action, deck, toggle mode and pressed state.
    shortcuts->midiActionCC(7, 2) = {kVolume, 1, false, false};
    shortcuts->midiActionKey(60, 0) = {kPlay, 0, false, false};
    shortcuts->midiActionKey(61, 0) = {kCue, 0, true, false};
    shortcuts->GUISynched_MIDICallback(nullptr, 0xB0, 2, 7, 99, 5);
    shortcuts->GUISynched_MIDICallback(nullptr, 0x90, 0, 60, 100, 0);
    shortcuts->GUISynched_MIDICallback(nullptr, 0x80, 0, 60, 0, 0);
    shortcuts->GUISynched_MIDICallback(nullptr, 0x90, 0, 61, 100, 0);
    shortcuts->GUISynched_MIDICallback(nullptr, 0x80, 0, 61, 64, 0);
    shortcuts->GUISynched_MIDICallback(nullptr, 0xE0, 0, 60, 100, 0);  // pitch bend: ignored
    shortcuts->GUISynched_MIDICallback(nullptr, 0x90, 1, 60, 100, 0);  // other channel: nothing bound
    // 0xB0 arrives as 176 with channel 2, controller 7 and value 99; the time offset 5 sits in
    // modifiers, and the deck comes from the table entry.
    EXPECT_EQ(node(kVolume, 1)->events, (std::vector<NodeEvent>{{kEventMidi, 176, 0, 5, 2, 7, 99, 1}}));
    EXPECT_EQ(node(kPlay, 0)->events,
              (std::vector<NodeEvent>{{kEventMidi, 144, 0, 0, 0, 60, 100, 0}, {kEventMidi, 128, 0, 0, 0, 60, 0, 0}}));
    // Toggle mode: each message is a full click.
    const std::vector<NodeEvent> click = {{kEventMidi, 144, 0, 0, 0, 61, 127, 0}, {kEventMidi, 128, 0, 0, 0, 61, 0, 0}};
    // The two messages carried 100 and 64, yet each gives 127 and then 0. So one message from a
    // switch that stays on or off is enough to press and release the button.
    std::vector<NodeEvent> twoClicks = click;
    twoClicks.insert(twoClicks.end(), click.begin(), click.end());
    EXPECT_EQ(node(kCue, 0)->events, twoClicks);
}

TEST_F(Shortcuts, LearningMidiControlsAndToggleMode) {
    // A controller learnt on one node, then on another: the first loses it.
    select(kVolume, 0);
    shortcuts->GUISynched_MIDICallback(nullptr, 0xB0, 3, 7, 10, 0);
    EXPECT_EQ(midiOf(kVolume, 0), (Midi{3, false, 7, false}));
    select(kVolume, 1);
    shortcuts->GUISynched_MIDICallback(nullptr, 0xB0, 3, 7, 11, 0);
    EXPECT_EQ(midiOf(kVolume, 0).number, -1);
    EXPECT_EQ(midiOf(kVolume, 1), (Midi{3, false, 7, false}));
    // The table entry is overwritten with the new deck, and the first node's slot is emptied to
    // match.
    EXPECT_EQ(shortcuts->midiActionCC(7, 3).deck, 1);
    EXPECT_TRUE(node(kVolume, 1)->events.empty()) << "learning runs nothing";

    struct Case {
        const char* what;
        std::vector<std::vector<int>> messages;  // status, data1, data2 on channel 4
        bool toggle;
    };
    // Toggle mode is settled by how the messages stand when learning ends. A press still without
    // its release means a control that sends one message per flip, and so does a release with no
    // press; a note on with value 0 counts as a release. In the last case the second press undoes
    // the effect of the release, so it ends as a toggle.
    const std::vector<Case> cases = {
        {"press and release", {{0x90, 50, 100}, {0x80, 50, 0}}, false},
        {"release as note on 0", {{0x90, 50, 100}, {0x90, 50, 0}}, false},
        {"release without press", {{0x80, 50, 0}}, true},
        {"held when learning ends", {{0x90, 50, 100}}, true},
        {"held, then pressed again", {{0x90, 50, 100}, {0x80, 50, 0}, {0x90, 50, 100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshNodes();
        // 1 enters learn mode and moves the keyboard focus to the track list; 0 leaves it and
        // clears the last note.
        shortcuts->FLearnKeysMidi(1, 0, -1, nullptr);
        EXPECT_TRUE(manager->getLearnMode());
        EXPECT_EQ(manager->getKBFocusNode(), manager->getNodeForAction(GetActionIndex("playlist"), -1));
        select(kCue, 1);
        for (const auto& m : c.messages)
            shortcuts->GUISynched_MIDICallback(nullptr, m[0], 4, m[1], m[2], 0);
        shortcuts->FLearnKeysMidi(0, 0, -1, nullptr);
        EXPECT_FALSE(manager->getLearnMode());
        EXPECT_EQ(midiOf(kCue, 1), (Midi{4, true, 50, c.toggle}));
        EXPECT_EQ(shortcuts->midiActionKey(50, 4).toggleMode, c.toggle);
        EXPECT_FALSE(shortcuts->midiActionKey(50, 4).pressed);
        int last = 0, channel = 0;
        shortcuts->lastMidiNote(last, channel);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(channel, -1);
    }
}

TEST_F(Shortcuts, LearningKeepsOlderBindingsOfTheSameNumberOrChannel) {
    // Older entries naming the selected node, as loading or earlier learning leaves them.
    const std::vector<std::pair<int, int>> older = {{60, 0}, {70, 3}, {60, 9}, {71, 5}};
    for (auto [n, ch] : older) {
        shortcuts->midiActionKey(n, ch) = {kPlay, 0, false, false};
        shortcuts->midiActionCC(n, ch) = {kPlay, 0, false, false};
    }
    shortcuts->midiActionKey(80, 1) = {kCue, 0, false, false};  // another node's
    select(kPlay, 0);
    // Learning note 60 on channel 5 clears the node's entries where number and channel both
    // differ, in both tables. So 70 on 3 goes, 60 on 0 and 60 on 9 stay by number, and 71 on 5 by
    // channel. 80 on 1 belongs to deck_cue and is left alone.
    shortcuts->GUISynched_MIDICallback(nullptr, 0x90, 5, 60, 100, 0);
    // Kept: same number 60, or same channel 5, or another node's.
    const std::vector<std::vector<int>> expected = {
        {1, 60, 0, kPlay, 0, 0}, {2, 60, 0, kPlay, 0, 0}, {1, 60, 5, kPlay, 0, 0}, {1, 60, 9, kPlay, 0, 0},
        {2, 60, 9, kPlay, 0, 0}, {1, 71, 5, kPlay, 0, 0}, {2, 71, 5, kPlay, 0, 0}, {1, 80, 1, kCue, 0, 0}};
    EXPECT_EQ(filledEntries(), expected);
    // A message of another status assigns nothing but clears the same way.
    shortcuts->GUISynched_MIDICallback(nullptr, 0xE0, 9, 1, 0, 0);
    // Now the number is 1 and the channel 9, so 60 on 9 survives by channel, and 60 on 0, 60 on 5
    // and 71 on 5 go.
    const std::vector<std::vector<int>> after = {
        {1, 60, 9, kPlay, 0, 0}, {2, 60, 9, kPlay, 0, 0}, {1, 80, 1, kCue, 0, 0}};
    EXPECT_EQ(filledEntries(), after);
}

TEST_F(Shortcuts, MessagesWithoutDataByteChangeNothing) {
    // Both tables are filled at 0/0, where a wrongly wrapped index would land: channel 16 or
    // number 256 cut to its low bits is 0. The bound node would then get an event.
    shortcuts->midiActionKey(0, 0) = {kPlay, 0, false, false};
    shortcuts->midiActionCC(0, 0) = {kPlay, 0, false, false};
    // The same messages run first without learn mode, then with deck_cue selected, where a bad
    // number could be bound instead of run.
    for (bool learning : {false, true}) {
        if (learning) select(kCue, 0);
        for (int status : {0x80, 0x90, 0xB0}) {
            shortcuts->GUISynched_MIDICallback(nullptr, status, 0, -1, -1, 0);
            shortcuts->GUISynched_MIDICallback(nullptr, status, 16, 0, 1, 0);
            shortcuts->GUISynched_MIDICallback(nullptr, status, -1, 0, 1, 0);
            shortcuts->GUISynched_MIDICallback(nullptr, status, 0, 256, 1, 0);
        }
    }
    EXPECT_TRUE(node(kPlay, 0)->events.empty());
    EXPECT_EQ(midiOf(kCue, 0).number, -1);
    EXPECT_EQ(filledEntries().size(), 2u);
}

// A device that no script claims: once it has given up matching, its messages reach the MIDI
// shortcuts through the queue, are learnt in learn mode and drive the node afterwards.
TEST_F(Shortcuts, AMidiDeviceWithoutAScriptWorksThroughShortcuts) {
    dravik::test::ControllerWorld world;
    // Stands in for the program's link from the controllers to the shortcuts, and passes on what
    // no script has claimed.
    world.shortcuts = [this](void* controller, int status, int channel, int data1, int data2, int timeOffset) {
        shortcuts->GUISynched_MIDICallback(controller, status, channel, data1, data2, timeOffset);
    };
    world.midi.fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x100, "Some Synth")};
    world.init();
    // Moves the clock on so that matching is given up before the first message is sent.
    world.now += 3;
    world.tick(2);
    auto send = [&](std::vector<unsigned char> bytes) {
        // Delivery only queues the bytes; drainMidi passes them on, so without it the shortcuts
        // would see nothing.
        world.midi.fake->deliver(0x100, bytes);
        world.drainMidi();
    };
    shortcuts->FLearnKeysMidi(1, 0, -1, nullptr);
    select(kCue, 1);
    // 0x93 is a note on for channel 3 and 0x83 its release, a full press, so the note is learnt
    // without toggle mode.
    send({0x93, 36, 100});
    send({0x83, 36, 0});
    shortcuts->FLearnKeysMidi(0, 0, -1, nullptr);
    EXPECT_EQ(midiOf(kCue, 1), (Midi{3, true, 36, false}));
    send({0x93, 36, 90});
    // One event: the learning messages ran nothing, and the third message reaches deck 1 with its
    // status cut to 144 and its channel apart.
    EXPECT_EQ(node(kCue, 1)->events, (std::vector<NodeEvent>{{kEventMidi, 144, 0, 0, 3, 36, 90, 1}}));
}

}  // namespace
