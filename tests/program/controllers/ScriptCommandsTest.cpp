/*
 * Runs script statements through callDj and callNode_impl against a fake host that writes each
 * request down as a line of text, and compares the lines. Table rows lead either to an action on a
 * node or to a function of their own. host.add decides which nodes exist, and a command for a node
 * that was not added leaves no line. Taking the lines empties the list, so a comparison covers
 * what ran since the previous one. State that outlives a call, such as the tap request, is held by
 * the ZUControllers layer, not by the script.
 */
#include "FakeControllerHost.h"
#include "LogCapture.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUScriptCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
using dravik::test::FakeControllerHost;
using dravik::test::LogCapture;
using Lines = std::vector<std::string>;

// Runs statements in a real script engine that has the call and callNode functions.
void run(FakeControllerHost& host, const std::string& statements) {
    // A new engine for each call, so script variables do not carry over from one run to the next.
    std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create(("function run(){ " + statements + " }").c_str()));
    // A failed ASSERT here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(engine->isOk());
    engine->defineFunction("call", 1, callDj, &host);
    engine->defineFunction(
        "callNode", 3,
        [](int count, TJSParam* a, TJSParam* result, void* user) {
            // Kept in named strings because c_str pointers into them are passed on below.
            const std::string name = a[0].text.toStdString(), what = a[2].text.toStdString();
            // Optional arguments the script left out become -1, and the count is checked first so
            // that no element past the end is read.
            result->intValue = callNode_impl(*static_cast<ZUControllerHost*>(user), name.c_str(), a[1].intValue,
                                             what.c_str(), count > 3 ? a[3].intValue : -1,
                                             count > 4 ? a[4].intValue : -1, count > 5 ? a[5].intValue : -1, "");
            return true;
        },
        &host);
    ASSERT_TRUE(engine->callFunction("run", 0, nullptr, true));
}

TEST(ScriptCommandTable, EveryRowNamesAnActionOrFunctionAndNamesAreUnique) {
    const TCallDjFunction* rows = getCallDjFunctions();
    // The exact count makes adding or removing a row fail here, a reminder to look at the split
    // checked below as well.
    ASSERT_EQ(getCallDjFunctionsTotal(), 297);
    std::set<std::string> names;
    for (int i = 0; i < getCallDjFunctionsTotal(); ++i) {
        const TCallDjFunction& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(names.insert(r.name).second) << "duplicate";
        // A row has either a function or an action, not both. With a function the action must be
        // 0; without one it must lie in the node action range and have a kind that says how to
        // send it.
        if (r.function) {
            EXPECT_EQ(r.action, 0);
        } else {
            EXPECT_GE(r.action, kFirstNodeAction);
            EXPECT_LE(r.action, kLastNodeAction);
            EXPECT_NE(r.kind, kControllerActionNone);
            // A global row on a per-deck action (or the reverse) would address a node that never exists.
            EXPECT_EQ(GetActionGlobal(r.action) == 1, r.global);
        }
        // The table is ordered: the first 90 rows are global and the rest belong to a deck.
        EXPECT_EQ(r.global, i < 90);
        EXPECT_TRUE(r.requiredArguments == 1 || r.requiredArguments == 2);
    }
    // Spot checks against the vocabulary by name, not by index.
    EXPECT_STREQ(GetActionName(rows[0].action), "crossfader");
    EXPECT_STREQ(GetActionName(rows[getCallDjFunctionsTotal() - 1].action), "deck_cfassign_right");
}

TEST(ScriptCommandDispatch, PressesClicksSwitchesAndMoves) {
    FakeControllerHost host;
    // Held by pointer so that it can be destroyed in the middle of the test, while the host lives
    // on.
    auto layer = std::make_unique<ZUControllers>(host);
    host.add("deck_play_pause", 1);
    host.add("deck_pitch", 0);
    host.add("onair", -1);
    host.add("crossfader", -1);
    // Some cases to read closely: without a value deckPlayPause sends a press and a release, with
    // 127 just the press. A pitch of 90.6 is rounded to 91. Samplers count from 1 in scripts and
    // from 0 in the host, so 8 plays slot 7, while 0 and 9 are dropped.
    struct Case {
        const char* script;
        Lines expected;
    } cases[] = {
        {"call('deckPlayPause', 1);", {"event deck_play_pause/1 144 127 x0 d1", "event deck_play_pause/1 128 0 x0 d1"}},
        {"call('deckPlayPause', 1, 127);", {"event deck_play_pause/1 144 127 x0 d1"}},
        {"call('deckPlayPause', -3, 5);", {}},  // a negative deck is deck 0, which has no node here
        {"call('deckPlayPause', 2, 127);", {}},
        {"call('setDeckPitch', 0, 90.6);", {"event deck_pitch/0 176 91 x-1 d0"}},
        {"call('setMicOnAir', 0); call('setMicOnAir', 0.7);", {"switch onair/-1 0", "switch onair/-1 1"}},
        {"call('setCrossfader', 64, 9);", {"event crossfader/-1 176 64 x-1 d-1"}},
        {"call('scratchDeckJW', 0, 3);", {"scratch d0 3 1 100"}},
        {"call('moveDeckJogWheel', 1, -2, 7);", {"scratch d1 -2 0 7"}},
        {"call('holdDeckJogWheel', 1);", {"hold d1 1"}},
        {"call('samplerPlay', 9); call('samplerPlay', 0); call('samplerPlay', 8);", {"samplerPlay 7"}},
        {"call('samplerInstant', 2, 0); call('samplerInstant', 2, 1);", {"samplerStop 1", "samplerPlay 1"}},
        {"call('deckLoopNormal64ths', 1, 0); call('deckLoopNormal64ths', 1, 16);", {"exitLoop d1 0", "loop d1 16"}},
        {"call('deckLoopInstant64ths', 0, 32);", {"instantLoop d0 32"}},
        {"call('deckSetCFAssign', 0, 1); call('deckSetCFAssign', 1, 2); call('deckSetCFAssign', 1, 3);",
         {"cfSide d0 -1", "cfSide d1 1"}},
        {"call('record', 1); call('record', 0);", {"main 5"}},
        {"call('deckTapBpm', 1, 99);", {"main 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        LogCapture log;
        run(host, c.script);
        EXPECT_EQ(host.take(), c.expected);
        // Leaving out a missing node or an out-of-range sampler is not an error, so nothing may be
        // logged.
        EXPECT_EQ(log.text(), "");
    }
    // The host line "main 0" says only that a tap is waiting; deck and value stay in the layer
    // until they are taken here. They come from the last case above, as the layer lives through
    // the whole loop.
    const TZUTapRequest tap = layer->commands().takeTapRequest();
    EXPECT_EQ(tap.deck, 1);
    EXPECT_EQ(tap.value, 99);
    // The layer gone, its host's commands reach none of its state.
    layer.reset();
    // Destroying the layer clears the host's pointer to it. After that a tap still sends its
    // request to the host, and sleep has no effect.
    EXPECT_EQ(host.controllers(), nullptr);
    run(host, "call('deckTapBpm', 0, 50); call('sleep', 1);");
    EXPECT_EQ(host.take(), Lines{"main 0"});
}

TEST(ScriptCommandDispatch, BadCallsLogTheNameAndCount) {
    FakeControllerHost host;
    // The nodes exist, so a silent host in these cases comes from the bad call and not from a
    // missing node.
    host.add("deck_pitch", 0);
    host.add("onair", -1);
    // The count leaves out the command's name, so setDeckPitch with just a deck is logged as 1. An
    // unknown name is logged with 0 even though two arguments came with it.
    const struct {
        const char* script;
        const char* logged;
    } cases[] = {
        {"call();", "js function '' (0 params) unknown or bad params"},
        {"call('setDeckPitch', 0);", "js function 'setDeckPitch' (1 params) unknown or bad params"},
        {"call('setMicOnAir');", "js function 'setMicOnAir' (0 params) unknown or bad params"},
        {"call('noSuchCommand', 1, 2);", "js function 'noSuchCommand' (0 params) unknown or bad params"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        LogCapture log;
        run(host, c.script);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(host.take(), Lines{});
    }
}

TEST(ScriptCommandDirect, ListBrowsingMovesFocusAndMarksBrowsing) {
    FakeControllerHost host;
    ZUControllers layer(host);
    // A reference to the live row, so the checks below see later changes without another lookup.
    const TCtrlNotification& browsing = layer.notifications().rows()[findCtrlNotification("lbBrowsing", -1)];
    run(host, "call('lbMoveCursor', 3);");  // no list nodes: nothing
    EXPECT_EQ(host.take(), Lines{});
    EXPECT_EQ(browsing.value, 0);
    host.add("playlist", -1);
    host.add("browser", -1);
    host.focus = ZUControllerHost::kListBrowser;
    run(host,
        "call('lbMoveCursor', -2); call('lbListSelect', 0); call('lbListSelect', 0); call('lbToggleSelect', 0);"
        "call('lbToggleSelect', 0); call('lbToggleSelect', 0); call('lbBrowserSelect', 0);");
    // Seven calls leave eight lines. As the selecting calls repeat, the focus goes round 1, 3, 2
    // and back to 1.
    EXPECT_EQ(host.take(),
              (Lines{"cursor 1 -2", "focus 1", "focus 3", "focus 2", "focus 1", "focus 3", "focus 2", "focus 1"}));
    // The mark was still 0 after the same command ran without list nodes; it is set once there is
    // a list to move in.
    EXPECT_EQ(browsing.value, 1);
    // The same command depends on the focus: in the browser it expands the entry, in the track
    // list it loads the track into deck 1.
    run(host, "call('deckLBLoad', 1);");
    host.focus = ZUControllerHost::kListTracks;
    run(host, "call('deckLBLoad', 1);");
    EXPECT_EQ(host.take(), (Lines{"expand", "load 1"}));
}

TEST(ScriptCommandDirect, HideAndShowStayInsideTheNodeTable) {
    FakeControllerHost host;
    const TZUNodeRef deckNode = host.add("deck_play_pause", 1);
    host.addCustom("_logo", 5);
    // Node ids are laid out in blocks of kNodeDeckStride, so the remainder is the node's index
    // within its deck, which is what hide and show expect next to the deck number.
    const int index = deckNode.id % kNodeDeckStride;
    // Deck -2 addresses the custom nodes. The index of -1 and the one of 100000 fall outside the
    // table and are dropped, and so is the pair of 2000000000, whose position would not fit a
    // 32-bit integer if it were computed without a range check first.
    run(host, "call('hide', 1, " + std::to_string(index) + "); call('show', -2, 5); call('hide', -1, -1);" +
                  "call('hide', 1, 100000); call('show', 2000000000, 2000000000); call('hide', 0, " +
                  std::to_string(index + kNodeDeckStride) + ");");
    // The last one names the same node through a larger index inside the table.
    EXPECT_EQ(host.take(), (Lines{"hide deck_play_pause/1", "show custom5", "hide deck_play_pause/1"}));
}

TEST(ScriptCommandDirect, PitchStepsTempoEditorAndSamplerVolume) {
    FakeControllerHost host;
    const TZUNodeRef pitch = host.add("deck_pitch", 0);
    // Four steps of moveDeckPitch lower the slider from 100 to 80. samplerVolume 9 has no node and
    // leaves no line.
    host.sliders[pitch.id] = 100;
    host.add("deck_edit_bpm", 1);
    host.add("sampler3_vol", -1);
    run(host, "call('moveDeckPitch', 0, 4); call('samplerVolume', 3, 700); call('samplerVolume', 9, 700);");
    EXPECT_EQ(host.take(), (Lines{"slider deck_pitch/0 80 0", "slider sampler3_vol/-1 700 1"}));
    // With the tempo editor closed, the command is passed on as an ordinary button press.
    run(host, "call('deckEditBpm', 1, 127);");
    host.tempoEditor = true;
    // With the editor open the same command closes it instead. Three calls give two lines: 63 is
    // below the press threshold of 64 and does nothing, 64 closes with 0, and deckSaveBpm closes
    // with 1.
    run(host, "call('deckEditBpm', 1, 63); call('deckEditBpm', 1, 64); call('deckSaveBpm', 1, 127);");
    EXPECT_EQ(host.take(), (Lines{"event deck_edit_bpm/1 144 127 x0 d1", "tempoClose 0", "tempoClose 1"}));
}

TEST(ScriptCommandCallNode, ActsOnTheNamedNode) {
    FakeControllerHost host;
    host.add("deck_play_pause", 1);
    host.addCustom("_grid", 12);
    // The grid node is found with deck -1 as well as -2. The node missing on deck 0 and the
    // unknown operation are ignored, and skinChange works without a node of that name.
    run(host,
        "callNode('deck_play_pause', 1, 'buttonSetOver', 1); callNode('deck_play_pause', 1, 'buttonSetSwitch', 0);"
        "callNode('_grid', -1, 'gridCellClick', 2, 3); callNode('_grid', -2, 'gridCellSelect', 4, 5, 1);"
        "callNode('deck_play_pause', 0, 'buttonSetOver', 1); callNode('deck_play_pause', 1, 'unknown', 1);"
        "callNode('skinChange', 0, 'Compact');");
    EXPECT_EQ(host.take(), (Lines{"over deck_play_pause/1 1", "switch deck_play_pause/1 0", "gridClick custom12 2 3",
                                  "gridSelect custom12 4 5 1", "skin Compact"}));
    // Without a main window both node operations and skin changes are dropped.
    host.mainWindow = false;
    run(host, "callNode('deck_play_pause', 1, 'buttonSetOver', 1); callNode('skinChange', 0, 'Compact');");
    EXPECT_EQ(host.take(), Lines{});
}

// Controller scripts run in the tick: a pause is short, the pauses of one call into
// the script are bounded, and they count as the script's run time.
TEST(ScriptCommandDirect, SleepIsCappedAndCountsAsRunTime) {
    FakeControllerHost host;
    std::vector<int> slept;
    ZUControllerDevices devices;
    // Replaces the real pause, so the test records the lengths asked for and does not wait. It has
    // to be set before the layer is built from devices.
    devices.sleep = [&slept](int ms) { slept.push_back(ms); };
    ZUControllers layer(host, devices);
    // A negative pause is skipped and a long one is cut to 100 ms. 100 and 80 make 180, inside the
    // limit of 200 for one call into the script; in the loop two pauses of 100 use it up and the
    // third ends the script.
    const struct {
        const char* statements;
        std::vector<int> pauses;
        bool cut;
    } cases[] = {
        {"call('sleep', 30); call('sleep', -5);", {30}, false},
        {"call('sleep', 150); call('sleep', 80);", {100, 80}, false},
        {"for (var i = 0; i < 10; ++i) call('sleep', 1000);", {100, 100}, true},
    };
    for (const auto& c : cases) {
        slept.clear();
        LogCapture log;
        run(host, c.statements);
        EXPECT_EQ(slept, c.pauses) << c.statements;
        // Checked both ways: the message must appear when the script was cut and must be absent
        // when it was not.
        EXPECT_EQ(log.text().find("pauses past 200 ms") != std::string::npos, c.cut) << c.statements;
    }
    // 100 ms on every call: the default budget of 0.5 s a second is spent on the fifth.
    std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create("function tick(){ call('sleep', 100); }"));
    ASSERT_TRUE(engine->isOk());
    engine->defineFunction("call", 1, callDj, &host);
    int ran = 0;
    // The bound of 20 ends the loop if the budget were not applied. As the pause is faked, hardly
    // any real time passes, so the engine stops only because the requested milliseconds are
    // charged to the script: five calls of 100 ms make up the 0.5 s.
    while (ran < 20 && engine->callFunction("tick", 0, nullptr, true))
        ++ran;
    EXPECT_EQ(ran, 5);
    EXPECT_TRUE(engine->stopped());
}
}  // namespace
