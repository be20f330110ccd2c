/*
 * Carries out the handlers' requests, addressed by action and deck, on the skin's drawing nodes.
 * Control methods look their node up afresh through node() and cast it to the type they need, so
 * no node pointer is kept here between calls. If the skin lacks the control or has another type in
 * its place, setters do nothing and getters return 0, false or an empty text. Window requests go
 * to the main window, except the full-screen toggle, which goes to the node manager. Both pointers
 * are borrowed and may be null.
 */
#include "program/handlers/ZUNodeControls.h"

#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBeatDiff.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <wx/toplevel.h>

#include <algorithm>
#include <cmath>

// A null result is fine for the callers, because dynamic_cast turns a null pointer into null and
// their single test covers both a missing control and a wrong type.
ZUDrawNode* ZUNodeControls::node(int action, int deck) const {
    return manager_ ? manager_->getNodeForAction(action, deck) : nullptr;
}

// The same action may be a text in one skin and a button in another, so both are tried; other
// types are left alone.
void ZUNodeControls::setText(int action, int deck, const ZUString& text) {
    ZUDrawNode* n = node(action, deck);
    if (auto* t = dynamic_cast<ZUNodeText*>(n))
        t->setCaption(text);
    else if (auto* b = dynamic_cast<ZUNodeButton*>(n))
        b->setCaption(text);
}

// 0 is also a real position, so a caller that must tell a missing slider apart asks hasControl
// first.
int ZUNodeControls::getPosition(int action, int deck) {
    auto* s = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck));
    return s ? s->GetPos() : 0;
}

void ZUNodeControls::setPosition(int action, int deck, int value) {
    if (auto* s = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck))) s->SetPos(value, false);
}

void ZUNodeControls::setSwitched(int action, int deck, bool on, bool callHandlers) {
    if (auto* b = dynamic_cast<ZUNodeButton*>(node(action, deck))) b->setSwitched(on, callHandlers);
}

// The mark is set as the button's mouse-over block, not as its switched state.
void ZUNodeControls::setMarked(int action, int deck, bool marked) {
    if (auto* b = dynamic_cast<ZUNodeButton*>(node(action, deck))) b->setMouseOverBlocked(marked);
}

bool ZUNodeControls::getSwitched(int action, int deck) {
    auto* b = dynamic_cast<ZUNodeButton*>(node(action, deck));
    return b && b->getSwitched();
}

void ZUNodeControls::setRange(int action, int deck, int min, int max) {
    if (auto* s = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck))) {
        s->SetMin(min);
        s->SetMax(max);
    }
}

// A slider may have its min above its max, so the ends are sorted; showDeckPitch hands them to
// std::clamp, which requires low <= high. On false, min and max are left untouched.
bool ZUNodeControls::getRange(int action, int deck, int& min, int& max) {
    auto* s = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck));
    if (!s) return false;
    min = std::min(s->min, s->max);
    max = std::max(s->min, s->max);
    return true;
}

void ZUNodeControls::setIndicator(int action, int deck, float value) {
    ZUDrawNode* n = node(action, deck);
    if (auto* b = dynamic_cast<ZUNodeBeatDiff*>(n))
        b->updatePos(value);
    else if (auto* lamps = dynamic_cast<ZUNodeBeatPos*>(n))
        lamps->updatePos(static_cast<int>(std::lround(value)));
}

void ZUNodeControls::selectItem(int action, int deck, int index, bool callHandlers) {
    if (auto* d = dynamic_cast<ZUNodeDropDown*>(node(action, deck))) d->setSelected(index, callHandlers);
}

int ZUNodeControls::getSelectedItem(int action, int deck) {
    auto* d = dynamic_cast<ZUNodeDropDown*>(node(action, deck));
    return d ? d->getSelected() : 0;
}

// Replaces the whole list and selects nothing itself, so a caller that wants a certain item calls
// selectItem afterwards.
void ZUNodeControls::setItems(int action, int deck, const std::vector<ZUString>& items) {
    auto* d = dynamic_cast<ZUNodeDropDown*>(node(action, deck));
    if (!d) return;
    d->clearItems();
    for (const ZUString& item : items)
        d->addItem(item);
}

int ZUNodeControls::getItemCount(int action, int deck) {
    auto* d = dynamic_cast<ZUNodeDropDown*>(node(action, deck));
    return d ? d->getTotalItems() : 0;
}

// Reads text nodes only. A button's caption can be set through setText but comes back empty here.
ZUString ZUNodeControls::getText(int action, int deck) {
    ZUDrawNode* n = node(action, deck);
    // The caption field is the drawing's; this may run on the main thread.
    if (auto* t = dynamic_cast<ZUNodeText*>(n)) return t->latestCaption();
    return ZUString();
}

void ZUNodeControls::openDropDown(int action, int deck) {
    if (auto* d = dynamic_cast<ZUNodeDropDown*>(node(action, deck))) d->triggerSelection();
}

void ZUNodeControls::setGraph(int action, int deck, float* values, int count, float scale) {
    if (auto* s = dynamic_cast<ZUNodeSliderKnob*>(node(action, deck))) s->updateData(values, count, scale);
}

// Asks the window itself, so the answer is false until setMainWindow has been given one, even if
// the manager can toggle the mode.
bool ZUNodeControls::isFullScreen() {
    return window_ && window_->IsFullScreen();
}

void ZUNodeControls::toggleFullScreen() {
    if (manager_) manager_->toggleFullScreenMode();
}

void ZUNodeControls::minimizeWindow() {
    if (window_) window_->Iconize(true);
}

void ZUNodeControls::closeWindow() {
    // Without force, the window's close handler may still veto.
    if (window_) window_->Close(false);
}

int ZUNodeControls::getZoom(int action, int deck) {
    auto* d = dynamic_cast<ZUNodeSoundDisplay*>(node(action, deck));
    return d ? d->getZoom() : 0;
}

void ZUNodeControls::setZoom(int action, int deck, int zoom) {
    if (auto* d = dynamic_cast<ZUNodeSoundDisplay*>(node(action, deck))) d->setZoom(zoom);
}

// An empty path means no artwork and clears the image instead of requesting one.
void ZUNodeControls::setArtwork(int action, int deck, const ZUString& audioFile) {
    auto* image = dynamic_cast<ZUNodeBackImage*>(node(action, deck));
    if (!image) return;
    // Read aside: the tick never waits for a song's file.
    if (audioFile.isEmpty())
        image->clearArtworkImage();
    else
        image->requestArtworkImage(audioFile);
}
