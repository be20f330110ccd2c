#pragma once
// The main window's side of native popup menus: it hands out the toolkit ids of menu items,
// calls the menu back when one is chosen, takes each id back when its item goes, and pops
// menus up over itself. The main window implements it; the menu classes above this library
// reach it through the one installed host (tests fake it).
//
// Main thread only.

class wxMenu;

// A menu as its host calls it back when one of its items is chosen.
class ZUMenuItemOwner {
public:
    virtual ~ZUMenuItemOwner() = default;
    virtual void internalCallback(int index) = 0;
};

class ZUMenuHost {
public:
    virtual ~ZUMenuHost() = default;
    // A free toolkit id whose menu event reaches menu->internalCallback(index); wxID_ANY when
    // none is left (the item then shows but reports nothing).
    virtual int addMenuItem(ZUMenuItemOwner* menu, int index) = 0;
    virtual void releaseMenuItem(int id) = 0;
    // Modal; x, y in window pixels.
    virtual void popupMenu(wxMenu* menu, int x, int y) = 0;
};
