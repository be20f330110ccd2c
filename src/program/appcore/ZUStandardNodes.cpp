/*
 * Turns an action name into the main window's node for it, looked up afresh on each call, and
 * casts it to the browser or track table class.
 */
#include "program/appcore/ZUStandardNodes.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "program/appcore/ZUApplication.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

ZUDrawNode* standardNode(const char* action, int deck) {
    ZUMainFrame* frame = GetApplicationMainWindow();
    const int index = GetActionIndex(action);
    // An index of 0 or below is never looked up.
    return frame && index > 0 ? frame->getNodeManager()->getNodeForAction(index, deck) : nullptr;
}

ZUNodeBrowser* browserNode() {
    return dynamic_cast<ZUNodeBrowser*>(standardNode("browser", -1));
}

ZUNodePlaylist* trackTable(const char* action) {
    // A node of another class gives nullptr too.
    return dynamic_cast<ZUNodePlaylist*>(standardNode(action, -1));
}
