/*
 * Checks what a pass of HandleControllerNotifications sends to a controller's script and to the
 * skin script as table rows, deck state and script timing change. Both scripts report back what
 * they receive: the controller's through record, read with pass or world.take, the skin's through
 * a skinChange request, read with host.take. Taking also empties the list, so tests call it to
 * discard earlier lines before the step they examine.
 */
#include "ControllerWorld.h"
#include "FakeControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerSkinScript.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "skin/gui/ZUSkinScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::FakeControllerHost;
using dravik::test::FakeMidiBackend;
using dravik::test::kScriptHeader;
using Lines = std::vector<std::string>;

// A controller whose script records the notifications whose names the filter lists, and a
// skin script that reports the ones it gets through the host's skin-change request.
struct NotificationWorld {
    // The filter is the text of a JavaScript array and is pasted into both scripts. The
    // controller's script and source are in place before init, and whatever was recorded during
    // start-up is discarded before the skin script is loaded.
    explicit NotificationWorld(const std::string& filter) {
        world.userScript("keys.js",
                         std::string(kScriptHeader) +
                             "function getSupportedMidiDeviceNameForInput(){ return 'keys'; }\n"
                             "var filter = " +
                             filter +
                             ";\n"
                             "function notificationReceived(id, name, deck, value, real, text){"
                             " if (filter.indexOf(name) >= 0) record(id, name, deck, value, real, text); }\n");
        world.midi.fake->sources = {FakeMidiBackend::endpoint(0x100, "keys")};
        world.init(defineFunctionCallback);
        world.now += 3;
        world.tick(2);
        world.take();
        installSkinScript(world.controllers->skinScript());
        initSkinScript(
            ("var filter = " + filter +
             "; function notificationReceived(id, name, deck, value, real, text){"
             " if (filter.indexOf(name) >= 0) callNode('skinChange', 0, id + ' ' + name + ' ' + deck + ' ' + value); }")
                .c_str());
    }
    // Runs before the members are destroyed, so the controllers that own the skin script state
    // still exist.
    ~NotificationWorld() { uninstallSkinScript(world.controllers->skinScript()); }
    ZUControllerNotifications& table() { return world.controllers->notifications(); }
    // Changes the table only; nothing reaches a script until the next pass.
    void set(const char* name, int deck, int value, double real = 0.0, const char* text = nullptr) {
        table().set(name, deck, value, real, text);
    }
    // Returns the controller lines of all the passes together, so an empty result for several
    // passes means that none of them sent anything.
    Lines pass(int count = 1) {
        for (int i = 0; i < count; ++i)
            HandleControllerNotifications(*world.controllers);
        return world.take();
    }
    // Declared before world, which is built on it and must be destroyed first.
    FakeControllerHost host;
    ControllerWorld world{host};
};

TEST(Notifications, PlayLampBlinksWhilePausedAndStaysLitWhilePlaying) {
    NotificationWorld w("['play']");
    // A length above 0 makes the stopped deck's lamp blink; with the length back at 0 further
    // down, the lamp goes to 0.
    w.host.decks[0].lengthFrames = 44100;
    std::vector<int> lamp;
    for (int i = 0; i < 28; ++i) {
        const Lines sent = w.pass();
        // -1 marks a pass that sent nothing. "play 0 " is seven characters long, so the number
        // after it is the lamp's value.
        lamp.push_back(sent.empty() ? -1 : std::stoi(sent[0].substr(sent[0].rfind("play 0 ") + 7)));
    }
    // The slow phase: on for its first 6 passes (the counter starts at 1), then 7 off, 7 on.
    std::vector<int> expected(28, -1);
    // Only changes are sent, so the other passes stay at -1.
    expected[0] = 1, expected[6] = 0, expected[13] = 1, expected[20] = 0, expected[27] = 1;
    EXPECT_EQ(lamp, expected);
    w.host.take();
    w.host.decks[0].playing = true;
    w.pass(6);  // steady: the lamp stays at 1 and is not sent again
    // 14 passes span a whole blink period of 7 off and 7 on, so a lamp that still blinked would
    // show up here.
    EXPECT_EQ(w.pass(14), Lines{});
    // The skin's lamp: the play button's mouse-over follows the value.
    w.host.decks[0].playing = false;
    w.host.decks[0].lengthFrames = 0;
    w.host.add("deck_play_pause", 0);
    w.pass();
    EXPECT_EQ(w.host.take(), (Lines{"over deck_play_pause/0 0", "skin -1 play 0 0"}));
}

TEST(Notifications, OneShotUnknownRowsAndLabels) {
    NotificationWorld w("['justLoaded', 'micKillLow', 'cuepos1', 'looppos2', 'beatPos']");
    w.set("justLoaded", 0, 1);
    w.set("micKillLow", -1, 1);  // that row exists for decks 0..3 only
    w.set("beatPos", 1, 3, 0.75, "bar");
    // Lines follow the order in which the pass walks the rows, not the order of the set calls:
    // beatPos was set last and comes first. The micKillLow call found no row and left no trace.
    EXPECT_EQ(w.pass(), (Lines{"0 beatPos 1 3 0.75 bar", "0 justLoaded 0 1 0 "}));
    EXPECT_EQ(w.pass(3), Lines{});
    const TCtrlNotification& row = w.table().rows()[findCtrlNotification("justLoaded", 0)];
    // After sending, a one-shot row returns to 0 in both fields, so the return is not sent as a
    // change and the same event can be raised again.
    EXPECT_EQ(row.value, 0);
    EXPECT_EQ(row.lastValue, 0);
    // beatPos reaches the controller but never the skin script.
    EXPECT_EQ(w.host.take(), (Lines{"skin -1 justLoaded 0 1"}));

    w.host.add("deck_cue1_label", 0);
    w.host.add("deck_loop2_label", 1);
    w.host.add("deck_loop2", 1);
    // 61 seconds and a tenth at 44100 frames a second, shown as 01:01.1. The arrays count from 0,
    // so cuePoints[0] belongs to cue1 and loopStarts[1] to loop2.
    w.host.decks[0].cuePoints[0] = 44100 * 61 + 4410;
    w.host.decks[1].loopStarts[1] = 44100;
    w.pass();
    w.host.decks[0].cuePoints[0] = 0;
    w.host.decks[1].loopStarts[1] = 0;
    w.pass();
    Lines labels;
    for (const std::string& line : w.host.take())
        if (line.rfind("skin", 0) != 0) labels.push_back(line);
    // Position 0 reads differently in the two labels: a cue there shows "-", a loop start shows
    // 00:00.0 and its button stays lit.
    EXPECT_EQ(labels,
              (Lines{"label deck_cue1_label/0 01:01.1", "label deck_loop2_label/1 00:01.0", "over deck_loop2/1 1",
                     "label deck_cue1_label/0 -", "label deck_loop2_label/1 00:00.0", "over deck_loop2/1 1"}));
}

TEST(Notifications, LongTextsAreCutAtACharacterBoundary) {
    ZUControllerNotifications table;
    std::string text(510, 'a');
    text += "\xC3\xA9\xC3\xA9";  // the cut at 511 bytes falls inside the first é
    table.set("title", 0, 0, 0.0, text.c_str());
    const TCtrlNotification& row = table.rows()[findCtrlNotification("title", 0)];
    // The whole character is dropped, since half of it would be invalid UTF-8; 510 bytes remain.
    EXPECT_EQ(std::string(row.text), std::string(510, 'a'));
}

TEST(Notifications, SendAllPacesOneController) {
    NotificationWorld w("['play', 'pitchRange']");
    std::vector<int>& pauses = w.world.pauses;
    pauses.clear();
    w.set("pitchRange", -1, 8);
    TJSParam args[2];
    // The second argument chooses what is sent: 0 sends every row as 0, 1 sends the current
    // values.
    args[0].intValue = 0;
    args[1].intValue = 0;
    TJSParam result;
    EXPECT_TRUE(js_callSendAllNotifications(2, args, &result, w.world.controllers.get()));
    const Lines zeros = w.world.take();
    EXPECT_EQ(zeros.size(), 5u);  // play for decks 0..3 and pitchRange, all with 0
    EXPECT_EQ(zeros.back(), "0 pitchRange -1 0 0 ");
    // Counting from row 1 to row 273 in steps of 4 gives 69 pauses.
    EXPECT_EQ(pauses, std::vector<int>(69, 5));  // after rows 1, 5, 9 ... 273 of 277
    args[1].intValue = 1;
    js_callSendAllNotifications(2, args, &result, w.world.controllers.get());
    EXPECT_EQ(w.world.take().back(), "0 pitchRange -1 8 0 ");
    // The rows' last sent values are untouched: the next pass still sends the change.
    EXPECT_EQ(w.pass().back(), "0 pitchRange -1 8 0 ");
}

TEST(Notifications, SkinBusyGetsItsRowsAtALaterPass) {
    NotificationWorld w("['pitchRange']");
    // wait() announces itself through the recording request, then holds the skin's engine.
    initSkinScript(
        "function wait(){ call('record', 0); var end = Date.now() + 5000;"
        " while (Date.now() < end && getValue('jogWheelAngle', 0) == 0) {} }"
        " function notificationReceived(id, name, deck, value){ if (name == 'pitchRange')"
        " callNode('skinChange', 0, name + ' ' + value); }");
    std::thread mainThread([&] { callSkinCallbackFunction("wait", 0, 0, 0); });
    // Waits for the line that the script's record call leaves, so the skin's engine is certainly
    // in use when the pass below runs.
    while (w.host.take() != Lines{"main 5"})
        std::this_thread::yield();
    w.set("pitchRange", -1, 4);
    EXPECT_EQ(w.pass(), (Lines{"0 pitchRange -1 4 0 "}));  // the controller is not held up
    // Lets the script's loop end. The script's own limit of 5000 ms keeps a failure from hanging
    // the test.
    w.host.gate = 1;
    mainThread.join();
    EXPECT_EQ(w.host.take(), Lines{});
    w.pass();
    // The row the busy skin missed is delivered by the first pass after it is free, and once only,
    // as the pass after that shows.
    EXPECT_EQ(w.host.take(), (Lines{"skin pitchRange 4"}));
    w.pass();
    EXPECT_EQ(w.host.take(), Lines{});
}
}  // namespace

namespace {
// Replaces the skin script 40 times while another thread keeps sending it a row whose value
// changes from pass to pass. No values are compared; the test passes when both threads finish
// without a crash or deadlock.
TEST(Notifications, SkinReloadDuringPasses) {
    NotificationWorld w("['pitchRange']");
    std::atomic<bool> stop{false};
    std::thread tick([&] {
        for (int i = 0; !stop; ++i) {
            w.set("pitchRange", -1, i);
            HandleControllerNotifications(*w.world.controllers);
        }
    });
    for (int i = 0; i < 40; ++i) {
        initSkinScript("function notificationReceived(id, name, deck, value){ var s = name + value; }");
        callSkinInitFunction();
    }
    stop = true;
    tick.join();
    w.world.take();
}
}  // namespace
