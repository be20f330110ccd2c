/*
 * Ties node tags to the classes that implement them, so the node manager can create nodes without
 * knowing their types. A tag must be registered before a node of its kind is wanted.
 */
#include "ZUNodeClasses.h"

#include "ZUNodeButton.h"
#include "ZUNodeDropDown.h"
#include "ZUNodeText.h"
#include "gui/ZUNodeManager.h"

namespace {

template <typename Node>
ZUDrawNode* create(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param) {
    return new Node(manager, parent, scale, id, deck, param);
}

// A custom button with script functions calls them on press and release.
void installButtonScriptHandlers(ZUDrawNode* node) {
    // The cast is unchecked. It holds because this installer is registered for kTagButton, whose
    // factory creates a ZUNodeButton.
    auto* button = static_cast<ZUNodeButton*>(node);
    button->pressHandler = ZUNodeManager::FScriptOnMouseDown;
    button->releaseHandler = ZUNodeManager::FScriptOnMouseUp;
}

}  // namespace

void registerNodeClasses() {
    ZUNodeManager::registerNodeClass(kTagButton, create<ZUNodeButton>);
    ZUNodeManager::registerNodeClass(kTagTextArea, create<ZUNodeText>);
    ZUNodeManager::registerNodeClass(ZUNodeDropDown::kTag, create<ZUNodeDropDown>);
    ZUNodeManager::registerScriptHandlerInstaller(kTagButton, installButtonScriptHandlers);
}
