#pragma once
// What an outside track source (the iTunes library, the streaming service) offers the library
// browser: a branch of lines it builds under a node of the browser's tree, the library's load
// and save around it, and the clicks on its lines. The browser creates the plug-ins and keeps
// its lines in a CTree<TBrowserLine>.
//
// Threads: the browser calls a plug-in on the main thread.

#include "base/common/ZUString.h"
#include "skin/gui_nodes/CTree.h"

#include <memory>
#include <vector>

class ZUBrowserPlugin;
class ZUNodeBrowser;

// A plug-in's own record behind one of its lines.
struct ZUBrowserCustomData {
    virtual ~ZUBrowserCustomData() = default;
};

// One line of the browser's tree, copied by value; the browser gives the fields their meaning.
struct TBrowserLine {
    ZUString name;
    ZUString path;
    int kind = -1;
    int childrenLoaded = 1;
    bool expandable = false;
    int listSlot = -1;  // -1 when the line shows no list
    int icon = 0;
    int iconExpanded = -1;
    ZUBrowserPlugin* plugin = nullptr;  // null for the browser's own lines; not owned
    std::shared_ptr<ZUBrowserCustomData> customData;
};

using ZUBrowserTree = CTree<TBrowserLine>;

enum TKnownBrowserPluginId : int {
    kBrowserPluginUnknown = 0,
    kBrowserPluginITunes = 1,
    kBrowserPluginStreaming = 2,
};

class ZUBrowserPlugin {
public:
    explicit ZUBrowserPlugin(ZUNodeBrowser* browser) : browser(browser) {}
    virtual ~ZUBrowserPlugin() = default;
    ZUBrowserPlugin(const ZUBrowserPlugin&) = delete;
    ZUBrowserPlugin& operator=(const ZUBrowserPlugin&) = delete;

    virtual ZUString getName() = 0;
    virtual int getPluginId() { return kBrowserPluginUnknown; }
    // Builds the branch under that tree node and keeps its top line's id in nodeId.
    virtual void init(int parentNodeId) = 0;
    // Around the library's load at start-up and its save at shut-down.
    virtual void initPreDBLoad(int) {}
    virtual void initPostDBLoad(int) {}
    virtual void deinitPreDBSave() {}
    virtual void deinitPostDBSave() {}
    // One of the plug-in's lines was clicked; secondary for the right button.
    virtual void clicked(TBrowserLine line, bool secondary, float x, float y) = 0;
    virtual int getNodeId() { return nodeId; }
    // The branch must be rebuilt.
    virtual bool shouldRefresh() { return refreshPending; }

protected:
    bool refreshPending = false;
    ZUNodeBrowser* browser;  // not owned
    int nodeId = -1;
};

// The streaming service's plug-in (id 2): what the browser forwards to it beyond a plug-in's
// own operations. Main thread.
class ZUBrowserStreamingPlugin : public ZUBrowserPlugin {
public:
    using ZUBrowserPlugin::ZUBrowserPlugin;
    // Signed out: the login window; signed in and askLogOut: the sign-out question.
    virtual void showLoginWindow(bool askLogOut) = 0;
    // Starts adding the service tracks with these paths to the locker (offline) or removing
    // them; false when nothing could be started.
    virtual bool setOfflineStatusForTracks(const std::vector<ZUString>& paths, bool offline) = 0;
    // Empty while the offline copies can change; else why not, for the user. Any thread.
    virtual ZUString whyOfflineCopiesCannotChange() { return ZUString(); }
    virtual void search(const ZUString& text) = 0;
    virtual void updatePlaylists() = 0;
};
