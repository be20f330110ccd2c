/*
 * Builds the iTunes branch from the library's playlists and fills a playlist's list on demand.
 * init ties each list to its playlist by putting the index i in the custom data of the list's
 * slot; clicked goes back from the line's slot to that data and imports the playlist.
 */
#include "skin/gui_nodes/ZUBrowserPluginiTunes.h"

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <memory>

void ZUBrowserPluginiTunes::init(int rootNodeId) {
    if (!browser->library()) return;
    const ZUiTunes& itunes = browser->library()->iTunesLibrary();
    const int count = itunes.getTotalLists();
    // Without playlists there is no top line and nodeId stays -1.
    if (count <= 0) return;
    TBrowserLine top;
    top.name = ZUString("iTunes");
    top.kind = kLinePlugin;
    top.childrenLoaded = 1;
    top.expandable = true;
    top.icon = kIcon;
    top.plugin = this;
    nodeId = browser->getTree().AddNode(top, true, rootNodeId);
    if (nodeId < 0) return;
    for (int i = 0; i < count; ++i) {
        ZUString name;
        int id = 0;
        itunes.getListDetails(i, &name, &id);
        // The copy keeps the top line's kind, icon and plugin.
        TBrowserLine line = top;
        line.name = name;
        line.expandable = false;
        browser->AddNewList(name, false, nodeId, &line, true, nullptr, -1, -1, kSpecialNone,
                            std::make_shared<ZUBrowserListData_iTunes>(i, false));
    }
}

void ZUBrowserPluginiTunes::clicked(TBrowserLine line, bool secondary, float, float) {
    if (secondary) return;
    const int slot = line.listSlot;
    if (slot < 0 || slot >= ZUNodeBrowser::kMaxSlots) return;
    auto data = std::dynamic_pointer_cast<ZUBrowserListData_iTunes>(browser->getSlotCustomData(slot));
    ZUList* list = browser->getListNo(slot);
    if (!data || !list || !list->library() || data->listIndex < 0 || data->loaded) return;
    // Set before the import, so a later click never imports again, even if the first one brought
    // no tracks.
    data->loaded = true;
    list->library()->iTunesLibrary().importIntoList(list, data->listIndex);
}
