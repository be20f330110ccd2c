#include "ZUNodeClasses.h"

#include "ZUNodeButton.h"
#include "ZUNodeText.h"
#include "gui/ZUNodeManager.h"

namespace {

template <typename Node>
ZUDrawNode* create(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param) {
    return new Node(manager, parent, scale, id, deck, param);
}

}  // namespace

void registerNodeClasses() {
    ZUNodeManager::registerNodeClass(kTagButton, create<ZUNodeButton>);
    ZUNodeManager::registerNodeClass(kTagTextArea, create<ZUNodeText>);
}
