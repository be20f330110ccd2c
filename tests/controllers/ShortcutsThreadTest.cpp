// The tick learns and runs MIDI shortcuts while the learn button switches learn mode on the
// main thread: both change the MIDI tables and the learnt node's binding.
#include "actions_dj/ActionVocabulary.h"
#include "controllers/ZUShortcuts.h"
#include "gui/ZUDrawNode.h"
#include "gui/ZUNodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The constructor makes the node learnable and gives it one keyboard and one MIDI shortcut.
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

TEST(ShortcutThreads, TickLearnsWhileTheLearnButtonSwitches) {
    // The class is registered before the manager is asked for a node, so that its buttons can be
    // made by makeNode.
    ZUNodeManager::registerNodeClass(kTagButton, makeNode);
    ZUNodeManager manager(nullptr);
    ZUShortcutsContext context;
    context.nodeManager = &manager;
    setShortcutsContext(context);
    resetShortcutTables();
    ZUDrawNode* play = manager.getNodeForAction(GetActionIndex("deck_play_pause"), 0);
    manager.setLearnFocusedNode(play);

    std::atomic<bool> stop{false};
    std::thread tick([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Every third message is a controller change, the others are note-ons, over channels 0
            // to 3 and numbers 40 to 47. For i = 4 this is a note-on for number 44 on channel 0
            // with value 100. The note-off after it uses the same channel and number.
            GUISynched_MIDICallback(nullptr, i % 3 == 0 ? 0xB0 : 0x90, i % 4, 40 + i % 8, i % 2 ? 0 : 100, 0);
            GUISynched_MIDICallback(nullptr, 0x80, i % 4, 40 + i % 8, 0, 0);
        }
    });
    for (int i = 0; i < 2000; ++i)
        FLearnKeysMidi(i % 2 == 0, 0, -1, nullptr);
    stop = true;
    tick.join();
    // The tick has ended, so this last switch cannot be followed by another message.
    FLearnKeysMidi(0, 0, -1, nullptr);

    int channel = 0, number = -1;
    bool isKey = false, toggle = false;
    play->getMIDIShortcut(channel, isKey, number, toggle);
    // Whether anything was learnt depends on timing, so the entry is checked only if a number is
    // set.
    if (number >= 0) {
        const TZUMidiActionKey& entry = isKey ? midiActionKey(number, channel) : midiActionCC(number, channel);
        EXPECT_FALSE(entry.pressed);
    }
    // The context points to the local manager and must be cleared before that is destroyed.
    setShortcutsContext({});
    resetShortcutTables();
}

}  // namespace
