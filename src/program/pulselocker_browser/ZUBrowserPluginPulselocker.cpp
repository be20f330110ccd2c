/*
 * Puts the streaming service's branch into the library browser's tree and carries requests between
 * the browser and the service client. The branch grows in two steps: init adds the root line, and
 * initPostDBLoad adds the lines below it before creating the client. Login, search, synchronizing
 * and offline changes do nothing while there is no client. In the other direction the client posts
 * tasks to a queue drained on the main thread, and reports its session into an atomic that can be
 * read without touching the client.
 */
#include "program/pulselocker_browser/ZUBrowserPluginPulselocker.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUList.h"
#include "program/pulselocker_login/ZUPulselockerLogin.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <wx/app.h>

#include <deque>
#include <mutex>

namespace {
constexpr int kIconRoot = 12;
constexpr int kIconList = 6;
constexpr int kIconSearch = 5;
constexpr size_t kMaxTitleBytes = 4096;

TBrowserLine branchLine(int textId, bool expandable, int icon, ZUBrowserPlugin* plugin) {
    TBrowserLine line;
    line.name = getTextName(textId);
    line.kind = kLinePlugin;
    line.childrenLoaded = 1;
    line.expandable = expandable;
    line.icon = icon;
    line.iconExpanded = -1;
    line.plugin = plugin;
    return line;
}
}  // namespace

// Held by shared pointer, by the plug-in and by each callback sent to the main thread, so a
// callback that arrives after the plug-in is gone still finds the mutex and the open flag. The
// mutex guards all the other fields.
struct ZUBrowserPluginPulselocker::GuiQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false;  // a drain is on its way to the main thread
    bool open = true;        // false once the plug-in is gone
};

ZUBrowserPluginPulselocker::ZUBrowserPluginPulselocker(ZUNodeBrowser* browser)
    : ZUBrowserStreamingPlugin(browser), queue(std::make_shared<GuiQueue>()) {}

// The client goes first, while the queue can still take what it posts; closing the queue then
// drops the tasks still waiting, which may refer to this object.
ZUBrowserPluginPulselocker::~ZUBrowserPluginPulselocker() {
    deleteClient();
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->open = false;
    queue->tasks.clear();
}

ZUString ZUBrowserPluginPulselocker::getName() {
    return ZUString("Pulselocker plugin");
}

void ZUBrowserPluginPulselocker::init(int parentNodeId) {
    TBrowserLine line = branchLine(txt_pl_name_disconnected, true, kIconRoot, this);
    // The browser calls this while building its tree, under its lock.
    ZUBrowserPlugin::nodeId = browser->getTree().AddNode(line, true, parentNodeId);
    // The inherited field is named with its class because the member function nodeId(Node) hides
    // it here.
    rootNode = ZUBrowserPlugin::nodeId;
}

// Can run again after deinitPostDBSave: the lines are made once, guarded by lockerNode, while a
// missing client is made anew. The lines need the root line from init.
void ZUBrowserPluginPulselocker::initPostDBLoad(int) {
    // The lines come first: the client's threads name them as soon as it exists.
    if (lockerNode < 0 && rootNode >= 0) {
        int id = -1;
        TBrowserLine line = branchLine(txt_pl_locker, false, kIconList, this);
        int slot = browser->AddNewList(line.name, false, rootNode, &line, true, &id, -1, -1, kSpecialNone);
        // The list is stored before its node id, here and for the search below, so a thread that
        // matches the id in getList also finds the list.
        lockerList = browser->getListNo(slot);
        lockerNode = id;
        line = branchLine(txt_pl_search, false, kIconSearch, this);
        slot = browser->AddNewList(line.name, false, rootNode, &line, true, &id, -1, -1, kSpecialStreamingSearch);
        searchList = browser->getListNo(slot);
        searchNode = id;
        if (ZUList* list = searchList.load()) {
            // The table asks on the render thread; the client hears on the main thread.
            std::shared_ptr<GuiQueue> q = queue;
            list->setMoreRowsCallback([q, this] {
                runOnStreamingMainThread([q, this] {
                    {
                        std::lock_guard<std::mutex> lock(q->mutex);
                        // Until this test passes, the captured plug-in pointer may be stale. The
                        // lock ends before searchMore, since a post from inside it would take the
                        // same mutex.
                        if (!q->open) return;
                    }
                    if (client) client->searchMore();
                });
            });
        }
        line = branchLine(txt_pl_playlists, true, kIconList, this);
        // Called by the browser under its lock, around the library's load.
        playlistsNode = browser->getTree().AddNode(line, false, rootNode);
    }
    if (!client) {
        client = std::make_unique<ZUPulselocker>(this, browser->library());
        publishStreamingServiceToDecks(client.get());
    }
}

void ZUBrowserPluginPulselocker::deinitPostDBSave() {
    deleteClient();
}

// Does nothing the second time, so the destructor may follow deinitPostDBSave.
void ZUBrowserPluginPulselocker::deleteClient() {
    if (!client) return;
    // The decks stop reaching the client before it goes.
    publishStreamingServiceToDecks(nullptr);
    client.reset();
    session = kSignedOut;
}

void ZUBrowserPluginPulselocker::clicked(TBrowserLine, bool secondary, float x, float y) {
    ZULOG("clicked on Pulselocker, browserLine=%d, isSecondary=%d", browser->getCursor(), secondary ? 1 : 0);
    if (!secondary) return;
    if (ZUMenu* menu = browser->createContextMenuIfNeeded_Pulselocker()) menu->showMenu(x, y);
}

// With a working session this only offers to log out, and only when askLogOut is set. Otherwise it
// opens the login window; a user whose session has ended and who declines to sign out lands there
// too.
void ZUBrowserPluginPulselocker::showLoginWindow(bool askLogOut) {
    if (!client) return;
    // The service ended the session: the user may sign out of it as well as sign in again.
    if (askLogOut && client->mustSignInAgain() && showConfirmationDialog(ZUString(kPlSignOutOrInText), ZUString(""))) {
        client->logoutDeinit(true);
        return;
    }
    if (!client->isUserLoggedIn() || client->mustSignInAgain()) {
        std::string title = getTextName(txt_pl_menu_login).toStdString();
        if (title.size() > kMaxTitleBytes) title.resize(kMaxTitleBytes);
        runLoginWindow(ZUString(title.c_str()));
        return;
    }
    if (askLogOut && showConfirmationDialog(getTextName(txt_pl_confirm_logout), ZUString("")))
        client->logoutDeinit(true);
}

void ZUBrowserPluginPulselocker::runLoginWindow(const ZUString& title) {
    wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    auto* window = new ZUPulselockerLogin(client.get(), parent, wxString::FromUTF8(title.toStdString()));
    window->Centre(wxBOTH);
    // ShowModal runs its own event loop, so the events the sign-in queues are handled while this
    // call waits. Afterwards wxWidgets wants Destroy rather than delete.
    window->ShowModal();
    window->Destroy();
}

bool ZUBrowserPluginPulselocker::setOfflineStatusForTracks(const std::vector<ZUString>& paths, bool offline) {
    if (!client) return false;
    return client->setOfflineStatusForTracks(paths, offline);
}

// An empty text means the copies can change. The answer comes from the stored session alone.
ZUString ZUBrowserPluginPulselocker::whyOfflineCopiesCannotChange() {
    switch (session.load()) {
        case kOnline:
            return ZUString();
        case kOffline:
            return ZUString(kPlUnreachableText);
        case kSignInAgain:
            return ZUString(kPlSignInAgainText);
        default:
            return ZUString(kPlSignedOutText);
    }
}

// The offline flag counts only when signed in: signedIn false with offline true is still
// kSignedOut. A call also replaces kSignInAgain.
void ZUBrowserPluginPulselocker::sessionChanged(bool signedIn, bool offline) {
    session = !signedIn ? kSignedOut : offline ? kOffline : kOnline;
}

void ZUBrowserPluginPulselocker::askToSignInAgain(const std::string& why) {
    session = kSignInAgain;
    std::shared_ptr<GuiQueue> q = queue;
    const auto open = [q] {
        std::lock_guard<std::mutex> lock(q->mutex);
        return q->open;
    };
    // Not through the GUI queue: the lines it renames must not wait for the user's answer.
    runOnStreamingMainThread([open, this, why] {
        if (!open()) return;
        const std::string question = why + "\n\nSign in to Pulselocker again now?";
        if (!showConfirmationDialog(ZUString(question.c_str()), ZUString(""))) return;
        // Asked again because the plug-in may have gone while the question was on the screen.
        if (open()) showLoginWindow(false);
    });
}

void ZUBrowserPluginPulselocker::search(const ZUString& text) {
    if (client) client->search(text);
}

void ZUBrowserPluginPulselocker::updatePlaylists() {
    ZULOG("Pulselocker force sync");
    if (!client) return;
    // "Synchronize now" means all of the user's content: the playlists and the locker.
    client->updatePlaylists();
    client->updateLocker();
}

int ZUBrowserPluginPulselocker::nodeId(Node node) {
    switch (node) {
        case RootNode:
            return rootNode;
        case LockerNode:
            return lockerNode;
        case SearchNode:
            return searchNode;
        case PlaylistsNode:
            return playlistsNode;
    }
    return -1;
}

// One drain serves a burst: of three tasks posted before it runs, only the first schedules it.
// Scheduling happens outside the lock because drain takes the same mutex.
void ZUBrowserPluginPulselocker::post(std::function<void()> task) {
    std::shared_ptr<GuiQueue> q = queue;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (!q->open) return;
        q->tasks.push_back(std::move(task));
        if (q->scheduled) return;
        q->scheduled = true;
    }
    runOnStreamingMainThread([q] { drain(q); });
}

void ZUBrowserPluginPulselocker::drain(const std::shared_ptr<GuiQueue>& q) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            if (!q->open || q->tasks.empty()) {
                // Cleared under the lock that found the queue empty; otherwise a task posted in
                // between would see a drain still scheduled and never run.
                q->scheduled = false;
                return;
            }
            task = std::move(q->tasks.front());
            q->tasks.pop_front();
        }
        // Runs unlocked, so a task may itself post; the loop then picks up the new one.
        task();
    }
}

void ZUBrowserPluginPulselocker::renameNode(int id, const ZUString& name, bool refresh) {
    browser->renameNode(id, name, refresh);
}

void ZUBrowserPluginPulselocker::deleteAllChildren(int id) {
    // Playlist lines own their lists: replaced lines give their slots back.
    browser->deleteNodeChildren(id, true);
}

ZUList* ZUBrowserPluginPulselocker::addList(int parentNodeId, const ZUString& name) {
    TBrowserLine line;
    line.name = name;
    line.kind = kLinePlugin;
    line.childrenLoaded = 1;
    line.icon = kIconList;
    line.iconExpanded = -1;
    // No plug-in on the line: the browser shows its list itself.
    const int slot = browser->AddNewList(name, false, parentNodeId, &line, true, nullptr, -1, -1, kSpecialNone);
    // Without a slot there is no list, and the tree is not marked as changed.
    if (slot < 0) return nullptr;
    browser->setTreeChanged();
    ZUList* list = browser->getListNo(slot);
    browser->lineAddedUnder(parentNodeId, name, slot);
    return list;
}

ZUList* ZUBrowserPluginPulselocker::getList(int id) {
    // Lines not made yet have the id -1, so a negative id must not be compared. Playlist lines get
    // null here.
    if (id >= 0 && id == lockerNode) return lockerList;
    if (id >= 0 && id == searchNode) return searchList;
    return nullptr;
}

void installPulselockerBrowserPlugin() {
    // Only stores the factory; a plug-in is made when a browser calls it.
    ZUNodeBrowser::streamingPluginFactory() = [](ZUNodeBrowser* browser) {
        return new ZUBrowserPluginPulselocker(browser);
    };
}
