/*
 * Applies settings to the loaded skin's nodes through the node manager. The node setters look
 * their node up by action name and deck on every call, cast it to the class they need, and drop
 * the call when the cast gives null.
 */
#include "skin/settings/ZUSettingsSkinWindow.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"

// An index of 0 or below counts as no action, so the manager is not asked for it.
ZUDrawNode* ZUSettingsSkinWindow::node(const char* action, int deck) const {
    const int index = GetActionIndex(action);
    return manager_ && index > 0 ? manager_->getNodeForAction(index, deck) : nullptr;
}

void ZUSettingsSkinWindow::setButtonSwitched(const char* action, int deck, bool on) {
    if (auto* button = dynamic_cast<ZUNodeButton*>(node(action, deck))) button->setSwitched(on, false);
}

// A caption can belong to a text or a button node, so one lookup is tried against both classes.
void ZUSettingsSkinWindow::setTextCaption(const char* action, int deck, const ZUString& text) {
    ZUDrawNode* target = node(action, deck);
    if (auto* label = dynamic_cast<ZUNodeText*>(target))
        label->setCaption(text);
    else if (auto* button = dynamic_cast<ZUNodeButton*>(target))
        button->setCaption(text);
}

void ZUSettingsSkinWindow::setSliderPos(const char* action, int deck, int position) {
    if (auto* slider = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck))) slider->SetPos(position, false);
}

void ZUSettingsSkinWindow::setSliderRange(const char* action, int deck, int minimum, int maximum) {
    if (auto* slider = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck))) {
        slider->SetMin(minimum);
        slider->SetMax(maximum);
    }
}

void ZUSettingsSkinWindow::setHintsShown(bool on) {
    if (manager_) manager_->hintsEnabled = on;
}
