/*
 * Builds the table that turns a skin tag into a new node and gives some nodes their handlers.
 * makeNodeClasses enters one factory per tag: the browser has its own lambda because its
 * constructor also takes the library, and the others are instantiations of one template. Beside
 * the factories the table carries installers, which fill the handler slots of a node that has
 * already been made. A factory and an installer entered for one tag have to agree on the node's
 * class.
 */
#include "skin/gui_nodes/ZUNodeClasses.h"

#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBackSolid.h"
#include "skin/gui_nodes/ZUNodeBeatDiff.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeCFCurve.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodeGrid.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"
#include "skin/gui_nodes/ZUNodeVideo.h"
#include "skin/gui_nodes/ZUNodeWaveform.h"
#include "skin/gui_nodes/ZUNodeXYPad.h"

namespace {

// Works for a class whose constructor takes these six arguments in this order. create<Node> is
// then a plain function with the signature the table takes; a class that needs more has to be
// added with a lambda.
template <typename Node>
ZUDrawNode* create(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param) {
    return new Node(manager, parent, scale, id, deck, param);
}

// A custom button with script functions calls them on press and release.
void installButtonScriptHandlers(ZUDrawNode* node) {
    // The cast is unchecked. It holds because this installer is entered for kTagButton, whose
    // factory makes a ZUNodeButton.
    auto* button = static_cast<ZUNodeButton*>(node);
    button->pressHandler = ZUNodeManager::FScriptOnMouseDown;
    button->releaseHandler = ZUNodeManager::FScriptOnMouseUp;
}

// The root is an image node; its double click goes to the manager's handler.
void installRootDoubleClick(ZUDrawNode* root, ZUPositionHandler handler) {
    // Checked at run time, unlike the other installers: a root of another class is left as it is.
    if (auto* image = dynamic_cast<ZUNodeBackImage*>(root)) image->doubleClickHandler = handler;
}

// A custom grid with a script function calls it with the clicked cell.
void installGridScriptHandlers(ZUDrawNode* node) {
    static_cast<ZUNodeGrid*>(node)->cellHandler = ZUNodeManager::FScriptOnCellClick;
}

}  // namespace

ZUNodeClasses makeNodeClasses(ZUDatabase* library) {
    ZUNodeClasses classes;
    classes.add(kTagButton, create<ZUNodeButton>);
    classes.add(kTagTextArea, create<ZUNodeText>);
    classes.add(ZUNodeDropDown::kTag, create<ZUNodeDropDown>);
    classes.add(kTagImage, create<ZUNodeBackImage>);
    classes.add(kTagBackSolid, create<ZUNodeBackSolid>);
    classes.add(ZUNodeEditText::kTag, create<ZUNodeEditText>);
    classes.add(ZUNodeVUMeter::kTag, create<ZUNodeVUMeter>);
    classes.add(ZUNodeSliderKnob::kTag, create<ZUNodeSliderKnob>);
    classes.add(ZUNodeRoundedProgress::kTag, create<ZUNodeRoundedProgress>);
    classes.add(ZUNodeBeatPos::kTag, create<ZUNodeBeatPos>);
    classes.add(ZUNodeSequencerPos::kTag, create<ZUNodeSequencerPos>);
    classes.add(ZUNodeWaveform::kTag, create<ZUNodeWaveform>);
    classes.add(ZUNodeSoundDisplay::kTag, create<ZUNodeSoundDisplay>);
    classes.add(ZUNodeXYPad::kTag, create<ZUNodeXYPad>);
    classes.add(ZUNodePlayLive::kTag, create<ZUNodePlayLive>);
    classes.add(ZUNodeJogWheel::kTag, create<ZUNodeJogWheel>);
    classes.add(ZUNodeBeatDiff::kTag, create<ZUNodeBeatDiff>);
    classes.add(ZUNodeVideo::kTag, create<ZUNodeVideo>);
    classes.add(ZUNodeCFCurve::kTag, create<ZUNodeCFCurve>);
    classes.add(ZUNodeGrid::kTag, create<ZUNodeGrid>);
    classes.add(ZUNodePlaylist::kTag, create<ZUNodePlaylist>);
    // The lambda copies the library pointer, so it stays usable after this function has returned.
    classes.add(ZUNodeBrowser::kTag,
                [library](ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param) {
                    return new ZUNodeBrowser(library, manager, parent, scale, id, deck, param);
                });
    classes.rootDoubleClickInstaller = installRootDoubleClick;
    classes.addScriptHandlerInstaller(kTagButton, installButtonScriptHandlers);
    // The grid factory is entered under ZUNodeGrid::kTag, so kTagGrid has to be the same number
    // for the unchecked cast to hold.
    classes.addScriptHandlerInstaller(kTagGrid, installGridScriptHandlers);
    return classes;
}
