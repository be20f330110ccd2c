// The tick learns and runs MIDI shortcuts while the learn button switches learn mode on the
// main thread: both change the MIDI tables and the learnt node's binding.
#include "base/actions_dj/ActionVocabulary.h"
#include "program/appcore/ZUProgramShortcutNodes.h"
#include "program/controllers/ZUShortcuts.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class LearnableNode : public ZUDrawNode {
public:
    LearnableNode(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param)
        : ZUDrawNode(m, p, s, id, deck, param) {
        canUseLearn = true;
        totalShortcutsKB = 1;
        totalShortcutsMIDI = 1;
    }
};

ZUDrawNode* makeNode(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param) {
    return new LearnableNode(m, p, s, id, deck, param);
}

ZUShortcutsContext contextOver(ZUShortcutNodes* nodes) {
    ZUShortcutsContext context;
    context.nodes = nodes;
    return context;
}

// Node classes where only buttons have a class of their own.
ZUNodeClasses buttonsMadeBy(ZUNodeCreator make) {
    ZUNodeClasses classes;
    classes.add(kTagButton, std::move(make));
    return classes;
}

TEST(ShortcutThreads, TickLearnsWhileTheLearnButtonSwitches) {
    ZUNodeManager manager(nullptr, buttonsMadeBy(makeNode));
    ZUProgramShortcutNodes nodes(&manager);
    ZUShortcuts shortcuts(contextOver(&nodes));
    ZUDrawNode* play = manager.getNodeForAction(GetActionIndex("deck_play_pause"), 0);
    manager.setLearnFocusedNode(play);

    std::atomic<bool> stop{false};
    std::thread tick([&] {
        for (int i = 0; !stop.load(); ++i) {
            shortcuts.GUISynched_MIDICallback(nullptr, i % 3 == 0 ? 0xB0 : 0x90, i % 4, 40 + i % 8, i % 2 ? 0 : 100, 0);
            shortcuts.GUISynched_MIDICallback(nullptr, 0x80, i % 4, 40 + i % 8, 0, 0);
        }
    });
    for (int i = 0; i < 2000; ++i)
        shortcuts.FLearnKeysMidi(i % 2 == 0, 0, -1, nullptr);
    stop = true;
    tick.join();
    shortcuts.FLearnKeysMidi(0, 0, -1, nullptr);

    int channel = 0, number = -1;
    bool isKey = false, toggle = false;
    play->getMIDIShortcut(channel, isKey, number, toggle);
    if (number >= 0) {
        const TZUMidiActionKey& entry =
            isKey ? shortcuts.midiActionKey(number, channel) : shortcuts.midiActionCC(number, channel);
        EXPECT_FALSE(entry.pressed);
    }
}

// A skin load deletes the custom nodes, the learn focus among them, while the tick asks which
// node learns: the tick must never reach into a deleted node.
TEST(ShortcutThreads, TickAsksTheLearnFocusWhileASkinLoadDeletesIt) {
    ZUNodeManager manager(nullptr, buttonsMadeBy(makeNode));
    ZUProgramShortcutNodes nodes(&manager);
    ZUDrawNode* play = manager.getNodeForAction(GetActionIndex("deck_play_pause"), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> customAnswers{0};
    std::thread tick([&] {
        while (!stop.load()) {
            int action = 0, deck = -1;
            if (nodes.learnSelection(action, deck) && (action != play->nodeId || deck != 1)) ++customAnswers;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ZUDrawNode* custom = manager.createNodeType(kTagButton, manager.takeNextCustomId(), -1, nullptr, true);
        manager.addExtraNode(custom);
        manager.setLearnFocusedNode(i % 5 == 0 ? play : custom);
        // What loading the next skin does to the custom nodes.
        ZUExclusiveLock lock(manager.getSkinLock());
        manager.destroyAllExtraNodes();
    }
    stop = true;
    tick.join();
    EXPECT_EQ(customAnswers.load(), 0) << "a custom node is never a learn selection";

    manager.setLearnFocusedNode(play);
    int action = 0, deck = -1;
    ASSERT_TRUE(nodes.learnSelection(action, deck));
    EXPECT_EQ(action, play->nodeId);
    EXPECT_EQ(deck, 1);
    manager.setLearnFocusedNode(nullptr);
    EXPECT_FALSE(nodes.learnSelection(action, deck));
}

// A node whose MIDI handler needs the main thread to act before it goes on, as a handler
// that hands work to the main thread does; it gives up after a second and counts that.
class MainThreadBoundNode : public LearnableNode {
public:
    using LearnableNode::LearnableNode;
    bool executeAction(int type, int, float, float, int, int, int, int, int, int, wchar_t, int) override {
        if (type != kEventMidi) return true;
        std::unique_lock<std::mutex> lock(mutex);
        const long ticket = ++asked;
        pending.notify_all();
        if (!served.wait_for(lock, std::chrono::seconds(1), [&] { return answered >= ticket; })) ++timeouts;
        return true;
    }
    // True once a handler is waiting to be served; false after a second.
    static bool waitPending() {
        std::unique_lock<std::mutex> lock(mutex);
        return pending.wait_for(lock, std::chrono::seconds(1), [] { return asked > answered; });
    }
    void serve() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            answered = asked;
        }
        served.notify_all();
    }
    static inline std::mutex mutex;
    static inline std::condition_variable served, pending;
    static inline long asked = 0, answered = 0;
    static inline std::atomic<int> timeouts{0};
};

ZUDrawNode* makeBoundNode(ZUNodeManager* m, ZUDrawNode* p, float s, int id, int deck, int param) {
    return new MainThreadBoundNode(m, p, s, id, deck, param);
}

// Shortcuts fired on the tick must never hold the MIDI lock while their handler runs: the
// main thread takes that lock for the learn button and may be the one the handler needs.
TEST(ShortcutThreads, LearnButtonNeverBlocksBehindARunningShortcut) {
    ZUNodeManager manager(nullptr, buttonsMadeBy(makeBoundNode));
    ZUProgramShortcutNodes nodes(&manager);
    ZUShortcuts shortcuts(contextOver(&nodes));
    const int play = GetActionIndex("deck_play_pause");
    shortcuts.midiActionKey(60, 0) = {play, 0, false, false};
    shortcuts.midiActionCC(7, 0) = {play, 0, false, false};
    auto* node = static_cast<MainThreadBoundNode*>(manager.getNodeForAction(play, 0));
    ASSERT_NE(node, nullptr);
    MainThreadBoundNode::timeouts = 0;

    std::atomic<bool> stop{false};
    std::atomic<bool> tickDone{false};
    std::thread tick([&] {
        for (int i = 0; !stop.load(); ++i)
            shortcuts.GUISynched_MIDICallback(nullptr, i % 2 ? 0xB0 : 0x90, 0, i % 2 ? 7 : 60, 100, 0);
        tickDone = true;
    });
    // Each round presses the learn button while a shortcut's handler is waiting for this thread.
    int rounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rounds < 300 && MainThreadBoundNode::timeouts.load() == 0 && std::chrono::steady_clock::now() < until) {
        shortcuts.FLearnKeysMidi(0, 0, -1, nullptr);
        if (!MainThreadBoundNode::waitPending()) break;
        shortcuts.FLearnKeysMidi(1, 0, -1, nullptr);
        node->serve();
        ++rounds;
    }
    shortcuts.FLearnKeysMidi(0, 0, -1, nullptr);
    stop = true;
    while (!tickDone.load())
        node->serve();
    tick.join();

    EXPECT_EQ(rounds, 300);
    EXPECT_EQ(MainThreadBoundNode::timeouts.load(), 0);
}

}  // namespace
