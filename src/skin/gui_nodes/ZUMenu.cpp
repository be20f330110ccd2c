/*
 * Keeps a toolkit menu and a set of parallel arrays in step: one index leads to an item's text,
 * data, flags and toolkit id, and equals its position in the menu. addItem gets the id from the
 * installed host, the setters reach the toolkit item through it, and clearItems hands it back. A
 * choice comes in as an index through internalCallback, which adds the item's data. The host and
 * the cover cache are pointers shared by the whole program.
 */
#include "skin/gui_nodes/ZUMenu.h"

#include "base/common/ZULogging.h"
#include "skin/gui/ZUNodeManager.h"

#include <wx/menu.h>

#include <atomic>

namespace {

ZUMenuHost* menuHost = nullptr;
// Read by the tables on the render thread.
std::atomic<ZUArtworkCache*> artworkCache{nullptr};

}  // namespace

void installGuiNodesLinks(const ZUGuiNodesLinks& links) {
    menuHost = links.menuHost.get();
    artworkCache = links.artwork.get();
}

// A menu cleared after this finds no host and gives no ids back.
void uninstallGuiNodesLinks() {
    menuHost = nullptr;
    artworkCache = nullptr;
}

ZUArtworkCache* installedArtworkCache() {
    return artworkCache.load();
}

ZUMenu::ZUMenu(ZUNodeManager* manager, ZUDrawNode*, float, int, int, int) : manager(manager), menu(nullptr) {
    // The member initialiser leaves zeros, which would pass for ids.
    for (int& id : menuIds)
        id = kNoId;
}

ZUMenu::~ZUMenu() {
    clearItems();
    delete menu;
}

void ZUMenu::setCallback(ZUMenuCallback newCallback, void* newUserData) {
    callback = newCallback;
    userData = newUserData;
}

void ZUMenu::addItem(const ZUString& text, void* itemData, bool checkable) {
    if (count >= kMaxItems) return;
    const int index = count;
    texts[index] = text;
    data[index] = itemData;
    enabled[index] = true;
    checked[index] = false;
    menuIds[index] = kNoId;
    hostIds[index] = false;
    // Made with the first item: every drop-down of the node table has a menu, and most stay
    // empty (nor can a toolkit menu exist before the toolkit is up).
    if (!menu) menu = new wxMenu;
    if (text.isEmpty()) {
        menu->AppendSeparator();
    } else {
        // Without a main window the item still shows; its choice just reaches no one.
        const int id = menuHost ? menuHost->addMenuItem(this, index) : wxID_ANY;
        // With wxID_ANY the toolkit picks an id itself, so the real one is read back from the
        // item.
        wxMenuItem* item = menu->Append(id, text.toWx(), wxEmptyString, checkable ? wxITEM_CHECK : wxITEM_NORMAL);
        menuIds[index] = item->GetId();
        hostIds[index] = menuHost && id != wxID_ANY;
    }
    ++count;
}

void ZUMenu::clearItems() {
    // Items go before their ids are released, so an id handed out anew never matches an old item
    // here.
    while (menu && menu->GetMenuItemCount() > 0)
        menu->Destroy(menu->FindItemByPosition(0));
    for (int i = 0; i < count; ++i) {
        if (hostIds[i] && menuHost) menuHost->releaseMenuItem(menuIds[i]);
        menuIds[i] = kNoId;
        hostIds[i] = false;
        texts[i] = ZUString();
        data[i] = nullptr;
        enabled[i] = checked[i] = false;
    }
    count = 0;
}

void ZUMenu::showMenu(float x, float y) {
    if (count == 0) return;
    float windowX = x, windowY = y;
    if (!manager) {
        ZULOG("ERROR: can not get manager for ZUMenu");
    } else {
        // Skin pixels to window pixels: x = 300 at a ratio of 1.5 gives 200. A ratio of 0 leaves
        // the value as it is.
        if (manager->ratioHorizontal > 0) windowX = x / manager->ratioHorizontal;
        if (manager->ratioVertical > 0) windowY = y / manager->ratioVertical;
        // The user is choosing now: a hint left on screen would sit cut under the open menu.
        manager->hideHint();
    }
    if (menuHost) menuHost->popupMenu(menu, static_cast<int>(windowX), static_cast<int>(windowY));
}

void ZUMenu::internalCallback(int index) {
    // An index outside the items still reaches the callback, with null data.
    if (callback) callback(userData, index, inside(index) ? data[index] : nullptr);
}

ZUString ZUMenu::getItem(int index) const {
    return inside(index) ? texts[index] : ZUString("");
}

void ZUMenu::setItem(int index, const ZUString& text) {
    if (!inside(index)) return;
    texts[index] = text;
    // A separator has no id, so only its stored text changes.
    if (menuIds[index] != kNoId && !text.isEmpty()) menu->SetLabel(menuIds[index], text.toWx());
}

void ZUMenu::setItemParam(int index, void* itemData) {
    if (inside(index)) data[index] = itemData;
}

int ZUMenu::getItemIndexFromParam(void* itemData) const {
    // With duplicates the lowest index wins; null finds the first item without data, which may be
    // a separator.
    for (int i = 0; i < count; ++i)
        if (data[i] == itemData) return i;
    return -1;
}

void ZUMenu::setItemEnabled(int index, bool value) {
    if (!inside(index) || enabled[index] == value) return;
    enabled[index] = value;
    if (menuIds[index] != kNoId) menu->Enable(menuIds[index], value);
}

void ZUMenu::setItemChecked(int index, bool value) {
    if (!inside(index) || checked[index] == value) return;
    checked[index] = value;
    wxMenuItem* item = menuIds[index] != kNoId ? menu->FindItem(menuIds[index]) : nullptr;
    if (item && item->IsCheckable()) item->Check(value);
}

bool ZUMenu::getItemChecked(int index) {
    if (!inside(index)) return false;
    wxMenuItem* item = menuIds[index] != kNoId ? menu->FindItem(menuIds[index]) : nullptr;
    // The toolkit flips a check item itself when the user chooses it, so its state is read back
    // into the stored flag.
    if (item && item->IsCheckable()) checked[index] = item->IsChecked();
    return checked[index];
}
