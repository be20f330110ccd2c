/*
 * Translates the shortcut code's (action, deck) pairs into calls on the skin's nodes. Nearly every
 * method goes through the private node lookup and forwards to what it finds; learn mode and the
 * learn selection live in the node manager itself. With no manager or no matching node, questions
 * answer false or 0 and commands do nothing.
 */
#pragma once
// The shortcuts' view of the skin's nodes over the node manager: each call finds the standard
// node of (action, deck) again, so a skin loaded since leaves no stale node behind.
// Inline so that the shortcut tests use it over their own node manager.
//
// Threads: as ZUShortcutNodes.

#include "base/actions_dj/ActionVocabulary.h"
#include "program/controllers/ZUShortcutNodes.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

class ZUProgramShortcutNodes final : public ZUShortcutNodes {
public:
    // The manager is not owned and may be null; if given, it must outlive this object.
    explicit ZUProgramShortcutNodes(ZUNodeManager* manager) : manager_(manager) {}

    bool exists(int action, int deck) override { return node(action, deck) != nullptr; }
    bool canLearn(int action, int deck) override {
        ZUDrawNode* n = node(action, deck);
        return n && n->getCanUseLearn();
    }
    bool learnMode() override { return manager_ && manager_->getLearnMode(); }
    void setLearnMode(bool on) override {
        if (manager_) manager_->setLearnMode(on);
    }
    bool learnSelection(int& action, int& deck) override {
        // The selection is read into locals first, so action and deck keep the caller's values
        // whenever the answer is false. A selection whose pair leads to no standard node is
        // refused as well.
        int selectedAction = 0, selectedDeck = -1;
        if (!manager_ || !manager_->getLearnSelection(selectedAction, selectedDeck)) return false;
        if (!node(selectedAction, selectedDeck)) return false;
        action = selectedAction;
        deck = selectedDeck;
        return true;
    }
    void focus(int action, int deck) override {
        // A node found means that manager_ is not null, so it needs no test of its own here.
        if (ZUDrawNode* n = node(action, deck)) manager_->changeKBFocusToNode(n);
    }
    int keySlots(int action, int deck) override {
        ZUDrawNode* n = node(action, deck);
        return n ? n->getTotalShortcutsKB() : 0;
    }
    // Without a node, key and modifiers stay untouched, so the caller must initialise them;
    // midiShortcut works the same way.
    void keyShortcut(int action, int deck, int slot, int& key, int& modifiers) override {
        if (ZUDrawNode* n = node(action, deck)) n->getKBShortcut(slot, key, modifiers);
    }
    void setKeyShortcut(int action, int deck, int slot, int key, int modifiers) override {
        if (ZUDrawNode* n = node(action, deck)) n->setKBShortcut(slot, key, modifiers);
    }
    void runKeyShortcut(int action, int deck, int slot) override {
        if (ZUDrawNode* n = node(action, deck)) n->runKBShortcut(slot);
    }
    int midiSlots(int action, int deck) override {
        ZUDrawNode* n = node(action, deck);
        return n ? n->getTotalShortcutsMIDI() : 0;
    }
    void midiShortcut(int action, int deck, int& channel, bool& isKey, int& number, bool& toggle) override {
        if (ZUDrawNode* n = node(action, deck)) n->getMIDIShortcut(channel, isKey, number, toggle);
    }
    void setMidiShortcut(int action, int deck, int channel, bool isKey, int number, bool toggle) override {
        if (ZUDrawNode* n = node(action, deck)) n->setMIDIShortcut(channel, isKey, number, toggle);
    }
    void midiEvent(int action, int deck, int status, int channel, int number, int value, int timeOffset) override {
        if (ZUDrawNode* n = node(action, deck))
            n->executeActionInternal(kEventMidi, status, 0, 0, 0, 0, timeOffset, channel, number, value, L' ', deck);
    }

private:
    // Actions of 0 and below are stopped here and do not reach the manager: (0, 1) gives null
    // without a search.
    ZUDrawNode* node(int action, int deck) const {
        return manager_ && action > 0 ? manager_->getNodeForAction(action, deck) : nullptr;
    }
    ZUNodeManager* manager_;
};
