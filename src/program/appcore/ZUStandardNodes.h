#pragma once
// The skin's standard nodes the program reaches by their action (the browser, the track
// tables), and the files in the library's folder that keep the browser's favourites and the
// tables' column layouts: start-up reads them, the running settings saver and the close write
// them. Main thread. A skin may lack a node (nullptr); a node stays the same object when the
// skin is switched.

class ZUDrawNode;
class ZUNodeBrowser;
class ZUNodePlaylist;

ZUDrawNode* standardNode(const char* action, int deck);
ZUNodeBrowser* browserNode();
ZUNodePlaylist* trackTable(const char* action);

constexpr const char* kFavoritesFile = "favorites.xml";

struct ZUColumnLayoutFile {
    const char* table;  // the track table's action
    const char* file;
};
inline constexpr ZUColumnLayoutFile kColumnLayoutFiles[] = {{"playlist", "columns_currentlist.xml"},
                                                            {"sidelist", "columns_sidelist.xml"}};
