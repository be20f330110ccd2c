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

template <typename Node>
ZUDrawNode* create(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param) {
    return new Node(manager, parent, scale, id, deck, param);
}

// A custom button with script functions calls them on press and release.
void installButtonScriptHandlers(ZUDrawNode* node) {
    auto* button = static_cast<ZUNodeButton*>(node);
    button->pressHandler = ZUNodeManager::FScriptOnMouseDown;
    button->releaseHandler = ZUNodeManager::FScriptOnMouseUp;
}

// The root is an image node; its double click goes to the manager's handler.
void installRootDoubleClick(ZUDrawNode* root, ZUPositionHandler handler) {
    if (auto* image = dynamic_cast<ZUNodeBackImage*>(root)) image->doubleClickHandler = handler;
}

// A custom grid with a script function calls it with the clicked cell.
void installGridScriptHandlers(ZUDrawNode* node) {
    static_cast<ZUNodeGrid*>(node)->cellHandler = ZUNodeManager::FScriptOnCellClick;
}

}  // namespace

void registerNodeClasses(ZUDatabase* library) {
    ZUNodeManager::registerNodeClass(kTagButton, create<ZUNodeButton>);
    ZUNodeManager::registerNodeClass(kTagTextArea, create<ZUNodeText>);
    ZUNodeManager::registerNodeClass(ZUNodeDropDown::kTag, create<ZUNodeDropDown>);
    ZUNodeManager::registerNodeClass(kTagImage, create<ZUNodeBackImage>);
    ZUNodeManager::registerNodeClass(kTagBackSolid, create<ZUNodeBackSolid>);
    ZUNodeManager::registerNodeClass(ZUNodeEditText::kTag, create<ZUNodeEditText>);
    ZUNodeManager::registerNodeClass(ZUNodeVUMeter::kTag, create<ZUNodeVUMeter>);
    ZUNodeManager::registerNodeClass(ZUNodeSliderKnob::kTag, create<ZUNodeSliderKnob>);
    ZUNodeManager::registerNodeClass(ZUNodeRoundedProgress::kTag, create<ZUNodeRoundedProgress>);
    ZUNodeManager::registerNodeClass(ZUNodeBeatPos::kTag, create<ZUNodeBeatPos>);
    ZUNodeManager::registerNodeClass(ZUNodeSequencerPos::kTag, create<ZUNodeSequencerPos>);
    ZUNodeManager::registerNodeClass(ZUNodeWaveform::kTag, create<ZUNodeWaveform>);
    ZUNodeManager::registerNodeClass(ZUNodeSoundDisplay::kTag, create<ZUNodeSoundDisplay>);
    ZUNodeManager::registerNodeClass(ZUNodeXYPad::kTag, create<ZUNodeXYPad>);
    ZUNodeManager::registerNodeClass(ZUNodePlayLive::kTag, create<ZUNodePlayLive>);
    ZUNodeManager::registerNodeClass(ZUNodeJogWheel::kTag, create<ZUNodeJogWheel>);
    ZUNodeManager::registerNodeClass(ZUNodeBeatDiff::kTag, create<ZUNodeBeatDiff>);
    ZUNodeManager::registerNodeClass(ZUNodeVideo::kTag, create<ZUNodeVideo>);
    ZUNodeManager::registerNodeClass(ZUNodeCFCurve::kTag, create<ZUNodeCFCurve>);
    ZUNodeManager::registerNodeClass(ZUNodeGrid::kTag, create<ZUNodeGrid>);
    ZUNodeManager::registerNodeClass(ZUNodePlaylist::kTag, create<ZUNodePlaylist>);
    ZUNodeManager::registerNodeClass(ZUNodeBrowser::kTag, [library](ZUNodeManager* manager, ZUDrawNode* parent,
                                                                    float scale, int id, int deck, int param) {
        return new ZUNodeBrowser(library, manager, parent, scale, id, deck, param);
    });
    ZUNodeManager::setRootDoubleClickInstaller(installRootDoubleClick);
    ZUNodeManager::registerScriptHandlerInstaller(kTagButton, installButtonScriptHandlers);
    ZUNodeManager::registerScriptHandlerInstaller(kTagGrid, installGridScriptHandlers);
}
