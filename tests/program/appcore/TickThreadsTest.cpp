// The tick reaches the skin's nodes (MIDI shortcuts, controller commands, a
// script's custom controls, its own writes) while the main thread loads skins, which delete
// the custom nodes and place the standard ones anew. An address-sanitizer run shows a node used
// after a load freed it, a thread-sanitizer run any node field both threads touch unguarded;
// a tick that waited for a load, or a lock order the learn button and the tick disagree on,
// hangs the test.

#include "TestFiles.h"
#include "WiredNodes.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZUThread.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/appcore/ZUProgramShortcutNodes.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickClock.h"
#include "program/appcore/ZUTickHost.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUMidiQueue.h"
#include "program/controllers/ZUScriptCommands.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "skin/gui/ZUSkinScript.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr float kDt = 1.0f / 60;
constexpr int kLoads = 40;
constexpr int kMidiNoteOn = 0x90, kMidiControlChange = 0xB0;
constexpr int kPlayNote = 60, kGainControl = 7;

// Two skins that place the same standard controls in other groups, custom ones among them.
const char* const kSkins[2] = {R"(
<window action="main">
  <group action="_panel" posx="0" posy="0" width="300" height="200">
    <button action="_switch" posx="10" posy="10" width="20" height="10" isswitch="yes"/>
    <textarea action="_label" posx="10" posy="30" width="100" height="12"/>
    <slider action="deck_gain" deck="0" posx="10" posy="50" width="10" height="80"/>
    <button action="deck_play_pause" deck="0" posx="40" posy="50" width="20" height="10"/>
  </group>
  <button action="talkover" posx="200" posy="10" width="20" height="10" isswitch="yes"/>
  <vumeter action="vm_deck" deck="0" posx="220" posy="10" width="10" height="80"/>
  <textarea action="record_time" posx="240" posy="10" width="50" height="12"/>
</window>)",
                               R"(
<window action="main">
  <textarea action="record_time" posx="10" posy="180" width="50" height="12"/>
  <group action="_outer" posx="20" posy="20" width="260" height="160">
    <group action="_inner" posx="30" posy="30" width="200" height="120">
      <slider action="deck_gain" deck="0" posx="40" posy="40" width="10" height="60"/>
      <vumeter action="vm_deck" deck="0" posx="60" posy="40" width="10" height="60"/>
      <textarea action="_label" posx="80" posy="40" width="100" height="12"/>
    </group>
    <button action="_switch" posx="30" posy="160" width="20" height="10" isswitch="yes"/>
    <button action="talkover" posx="60" posy="160" width="20" height="10" isswitch="yes"/>
  </group>
  <button action="deck_play_pause" deck="0" posx="250" posy="180" width="20" height="10"/>
</window>)"};

int action(const char* name) {
    return GetActionIndex(name);
}

// A controller's command as the program's test seam queues it: run by the next tick.
void queueControllerCommand(int kind, const char* name, int deck, int value) {
    const int index = action(name);
    ZUGlobalTaskDispatch::getInstance().tickLateQueue().addTask([kind, index, deck, value] {
        controllerCallFunctionCallback(programControllerHost(), kind, index, deck, value, 0);
        return true;
    });
}

std::atomic<int> stressRound{0};

// The program's controller layer's, which the tick drains.
ZUMidiQueue& midiQueue() {
    return appObjects().controllers->midiQueue();
}

// What the program's tick does to nodes, in one pass: the queued MIDI and controller commands,
// a script's custom controls and the tick's own writes.
void stressTick(float dt) {
    const int round = stressRound.fetch_add(1);
    midiQueue().drain();
    ZUGlobalTaskDispatch::getInstance().drainTickLateQueue();
    controllerCallFunctionCallback(programControllerHost(), kControllerActionSlider, action("deck_gain"), 0,
                                   round % 128, 0);
    callNode_impl(programControllerHost(), "_switch", -2, "buttonSetSwitch", round % 2, 0, 0, nullptr);
    ZUControllerHost& host = programControllerHost();
    host.setLabelText(host.customNode("_label"), round % 2 ? "one" : "two");
    EXPECT_GE(GetEngineNodeId(programControllerHost(), "_label", -2), 0);
    tickHost().setShown(action("talkover"), -1, round % 3 != 0);
    tickHost().setMeterDb(action("vm_deck"), 0, -6.0f - round % 12);
    handlers::controls()->setText(action("record_time"), -1, ZUString(round % 2 ? "00:01" : "00:02"));
}

std::atomic<int> clockFrames{0};
std::atomic<bool> clockElsewhere{false};

// The program's tick on the clock, minus the frame's jobs (the fixture's window has none of
// their displays): where it runs and how often it had a frame's time.
void clockTick(float frameSeconds) {
    char name[32] = {};
    if (!getCurrentThreadName(name, sizeof name) || std::string(name) != ZUTickClock::kThreadName)
        clockElsewhere = true;
    tickQueues();
    if (frameSeconds > 0) ++clockFrames;
}

// Bounded: a clock that never runs the work fails the test instead of hanging it.
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TickThreads : public handlertest::WiredNodes {
protected:
    void SetUp() override {
        WiredNodes::SetUp();
        if (IsSkipped()) return;
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
        wireAll();
        // The skins carry no script: what a skin script does is not what this covers.
        setSkinScript(nullptr);
        tickHost_ = std::make_unique<ZUTickNodeHost>(manager.get());
        installTickLinks({.host = tickHost_.get()});
        // The program's shortcuts, which the learn button's handler reaches.
        appObjects().shortcutNodes = std::make_unique<ZUProgramShortcutNodes>(manager.get());
        ZUShortcutsContext context;
        context.nodes = appObjects().shortcutNodes.get();
        appObjects().shortcuts = std::make_unique<ZUShortcuts>(context);
        ZUShortcuts& shortcuts = *appObjects().shortcuts;
        shortcuts.midiActionKey(kPlayNote, 0) = {action("deck_play_pause"), 0, false, false};
        shortcuts.midiActionCC(kGainControl, 0) = {action("deck_gain"), 0, false, false};
        appObjects().controllers = std::make_unique<ZUControllers>(programControllerHost());
        MIDIQueueHandlers midi;
        midi.context = &shortcuts;
        midi.midiShortcuts = [](void* shortcuts, int status, int channel, int data1, int data2, int timeOffset) {
            static_cast<ZUShortcuts*>(shortcuts)->GUISynched_MIDICallback(nullptr, status, channel, data1, data2,
                                                                          timeOffset);
        };
        midiQueue().setHandlers(midi);

        wxImage sheet(320, 200);
        sheet.SetRGB(wxRect(0, 0, 320, 200), 40, 40, 40);
        ASSERT_TRUE(sheet.SaveFile(wxString::FromUTF8(image), wxBITMAP_TYPE_PNG));
        for (int i = 0; i < 2; ++i) {
            skins[i] = dir.file("skin" + std::to_string(i) + ".xml");
            dravik::test::writeTextFile(skins[i], std::string("<?xml version=\"1.0\"?>\n<skin screenwidth=\"320\" "
                                                              "screenheight=\"200\">") +
                                                      kSkins[i] + "\n</skin>\n");
        }
    }
    void TearDown() override {
        if (toolkitStarted) {
            appObjects().controllers.reset();
            ZUGlobalTaskDispatch::getInstance().drainTickLateQueue();
            appObjects().shortcuts.reset();
            appObjects().shortcutNodes.reset();
            uninstallTickLinks();
        }
        WiredNodes::TearDown();
    }
    bool load(int skin) { return manager->loadSkin(skins[skin].c_str(), image.c_str(), 320, 200); }
    // One pass's tick on a thread of its own, as the render thread runs it; false: deferred.
    bool tickOnRenderThread(void (*tick)(float)) {
        bool ran = false;
        std::thread([&] { ran = manager->runTick(tick, kDt); }).join();
        return ran;
    }

    std::string image = dir.file("skin.png");
    std::string skins[2];
    std::unique_ptr<ZUTickNodeHost> tickHost_;
};

TEST_F(TickThreads, TheTickReachesNodesWhileTheMainThreadLoadsSkins) {
    ASSERT_TRUE(load(0));
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0}, deferred{0};
    std::thread render([&] {
        for (int i = 0; !done.load(); ++i) {
            // What arrives between two passes: a controller's MIDI and a scripted controller's command.
            midiQueue().put(nullptr, kMIDIMessage, i % 2 ? kMidiNoteOn : kMidiControlChange, 0,
                            i % 2 ? kPlayNote : kGainControl, i % 128, 0);
            if (i % 3 == 0) queueControllerCommand(kControllerActionClick, "talkover", -1, 0);
            if (manager->runTick(&stressTick, kDt))
                ++ticks;
            else
                ++deferred;
            // The render thread's passes are paced; without a pause the loads would starve.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < kLoads; ++i) {
        EXPECT_TRUE(load(i % 2));
        // The learn button on the main thread, while the tick runs MIDI shortcuts.
        FLearnKeysMidi(i % 4 == 1, 0, -1, nullptr);
    }
    FLearnKeysMidi(0, 0, -1, nullptr);
    done = true;
    render.join();
    EXPECT_GT(ticks.load(), 0);

    // A last pass over the last skin: every write reaches its node.
    ASSERT_TRUE(tickOnRenderThread(&stressTick));
    const int last = stressRound.load() - 1;
    auto* label = dynamic_cast<ZUNodeText*>(manager->getExtraNode(ZUString("_label"), -1));
    ASSERT_NE(label, nullptr);
    // Posted for the next drawing pass, which this test has none of.
    EXPECT_TRUE(label->latestCaption() == ZUString(last % 2 ? "one" : "two"));
    auto* customSwitch = dynamic_cast<ZUNodeButton*>(manager->getExtraNode(ZUString("_switch"), -1));
    ASSERT_NE(customSwitch, nullptr);
    EXPECT_EQ(customSwitch->getSwitched(), last % 2 == 1);
    EXPECT_EQ(as<ZUNodeSliderKnob>("deck_gain", 0)->parent, manager->getExtraNode(ZUString("_inner"), -1));
}

// A pass that comes while a skin loads leaves its work queued; the next pass does all of it.
TEST_F(TickThreads, WhatArrivesDuringASkinLoadRunsOnTheNextPass) {
    ASSERT_TRUE(load(0));
    auto* talkover = as<ZUNodeButton>("talkover", -1);
    auto* gain = as<ZUNodeSliderKnob>("deck_gain", 0);
    midiQueue().put(nullptr, kMIDIMessage, kMidiControlChange, 0, kGainControl, 0, 0);
    ASSERT_TRUE(tickOnRenderThread(&updatingGUICallback));
    const int gainAtZero = gain->GetPos();
    ASSERT_FALSE(talkover->getSwitched());

    {
        // What a skin load holds while it rebuilds the tree.
        ZUExclusiveLock loading(manager->getSkinLock());
        queueControllerCommand(kControllerActionClick, "talkover", -1, 0);
        midiQueue().put(nullptr, kMIDIMessage, kMidiControlChange, 0, kGainControl, 127, 0);
        EXPECT_FALSE(tickOnRenderThread(&updatingGUICallback)) << "the pass goes on without waiting";
        EXPECT_FALSE(talkover->getSwitched());
        EXPECT_EQ(gain->GetPos(), gainAtZero);
    }
    ASSERT_TRUE(tickOnRenderThread(&updatingGUICallback));
    EXPECT_TRUE(talkover->getSwitched()) << "the controller's command";
    EXPECT_GT(gain->GetPos(), gainAtZero) << "the MIDI shortcut";
}

// The clock's thread runs what MIDI and the controller commands queue, without a render pass;
// while a skin load holds the tree it leaves all of it queued and runs it once the load ended;
// stopped, it leaves new messages queued.
TEST_F(TickThreads, TheClockRunsWhatIsQueuedOnItsOwnThreadAndWaitsOutASkinLoad) {
    ASSERT_TRUE(load(0));
    auto* talkover = as<ZUNodeButton>("talkover", -1);
    auto* gain = as<ZUNodeSliderKnob>("deck_gain", 0);
    clockFrames = 0;
    clockElsewhere = false;
    auto clock = std::make_unique<ZUTickClock>(manager.get(), &clockTick, &midiQueue());
    midiQueue().put(nullptr, kMIDIMessage, kMidiControlChange, 0, kGainControl, 0, 0);
    ASSERT_TRUE(eventually([] { return midiQueue().empty(); }));
    const int gainAtZero = gain->GetPos();
    {
        ZUExclusiveLock loading(manager->getSkinLock());
        queueControllerCommand(kControllerActionClick, "talkover", -1, 0);
        midiQueue().put(nullptr, kMIDIMessage, kMidiControlChange, 0, kGainControl, 127, 0);
        // Several of the clock's periods go by.
        std::this_thread::sleep_for(ZUTickClock::kFramePeriod * 3);
        EXPECT_FALSE(midiQueue().empty());
        EXPECT_FALSE(talkover->getSwitched());
    }
    EXPECT_TRUE(eventually([&] { return talkover->getSwitched() && gain->GetPos() > gainAtZero; }));
    EXPECT_TRUE(eventually([] { return clockFrames.load() >= 2; })) << "the frame's jobs have their own pace";
    clock.reset();
    EXPECT_FALSE(clockElsewhere.load());
    midiQueue().put(nullptr, kMIDIMessage, kMidiControlChange, 0, kGainControl, 0, 0);
    std::this_thread::sleep_for(ZUTickClock::kWakePeriod * 3);
    EXPECT_FALSE(midiQueue().empty());
}

}  // namespace
