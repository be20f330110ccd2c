#pragma once
// The popup menu of skin controls: a toolkit menu whose items carry a text, a pointer of the
// caller's, an enabled and a checked state; a choice is reported to one callback. The main
// window hands out the toolkit ids of the items and pops the menu up; each id is given back
// when its item goes, so menus rebuilt on every opening never run out of ids.
//
// Main thread only.

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"
#include "skin/gui/ZUMenuHost.h"

class wxMenu;
class ZUArtworkCache;
class ZUDrawNode;
class ZUMenu;
class ZUNodeManager;

using ZUMenuCallback = void (*)(void* userData, int index, void* itemData);

class ZUMenu : public ZUMenuItemOwner {
public:
    static constexpr int kMaxItems = 256;

    // Only the manager is used; the other arguments are those of every node.
    ZUMenu(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int id, int deck, int param);
    ~ZUMenu() override;
    ZUMenu(const ZUMenu&) = delete;
    ZUMenu& operator=(const ZUMenu&) = delete;

    void setCallback(ZUMenuCallback callback, void* userData);
    // An empty text is a separator: it takes an index but no id. Ignored past kMaxItems.
    void addItem(const ZUString& text, void* data, bool checkable);
    void clearItems();
    // x, y in skin pixels; nothing for an empty menu.
    void showMenu(float x, float y);
    void internalCallback(int index) override;

    int getCount() const { return count; }
    ZUString getItem(int index) const;
    void setItem(int index, const ZUString& text);
    void setItemParam(int index, void* data);
    int getItemIndexFromParam(void* data) const;
    void setItemEnabled(int index, bool enabled);
    void setItemChecked(int index, bool checked);
    bool getItemChecked(int index);
    bool getItemEnabled(int index) const { return inside(index) && enabled[index]; }
    // Null until the first item is added.
    wxMenu* getToolkitMenu() const { return menu; }
    // The toolkit id of an item; kNoId for a separator or outside the items.
    static constexpr int kNoId = -3;
    int getItemMenuId(int index) const { return inside(index) ? menuIds[index] : kNoId; }

private:
    bool inside(int index) const { return index >= 0 && index < count; }

    ZUMenuCallback callback = nullptr;
    void* userData = nullptr;
    int count = 0;
    ZUString texts[kMaxItems];
    void* data[kMaxItems] = {};
    bool enabled[kMaxItems] = {};
    bool checked[kMaxItems] = {};
    ZUNodeManager* manager;
    wxMenu* menu;
    int menuIds[kMaxItems] = {};
    // Ids handed out by the host go back to it; the toolkit's own ones do not.
    bool hostIds[kMaxItems] = {};
};

// What the node widgets need from above, their one set of links: the main window that hands
// out menu ids and pops menus up, and the cover pictures' cache of the track tables (neither
// owned). Start-up installs it whole once the main window exists; without it (tests without a
// window) a menu has no ids and pops up nowhere, and a table shows no covers unless handed a
// cache of its own.
struct ZUGuiNodesLinks {
    ZULink<ZUMenuHost*> menuHost;
    ZULink<ZUArtworkCache*> artwork;
};
// The installed cache, or null; any thread.
ZUArtworkCache* installedArtworkCache();
void installGuiNodesLinks(const ZUGuiNodesLinks& links);
void uninstallGuiNodesLinks();
