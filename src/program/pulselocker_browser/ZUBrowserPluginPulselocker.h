#pragma once
// The streaming service's branch of the library browser: a root line with the locker, the
// search results and the user's playlists below it. It makes the service client once the
// library has loaded (handing it to the decks through the client's host) and deletes it
// after the library was saved, forwards the browser's requests to it and opens the login window.
//
// Threads: the browser calls the plug-in on the main thread. The client's threads reach the
// branch through the GUI queue, whose tasks run one after another on the main thread and
// are dropped once the plug-in is gone; the node ids and the two lists are read from any
// thread without the browser's lock, so a client thread never waits for it.

#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "skin/gui_nodes/ZUBrowserPlugin.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ZUPulselocker;

class ZUBrowserPluginPulselocker : public ZUBrowserStreamingPlugin, public ZUPulselockerBrowser {
public:
    explicit ZUBrowserPluginPulselocker(ZUNodeBrowser* browser);
    ~ZUBrowserPluginPulselocker() override;

    ZUString getName() override;
    int getPluginId() override { return kBrowserPluginStreaming; }
    void init(int parentNodeId) override;
    void initPostDBLoad(int parentNodeId) override;
    void deinitPostDBSave() override;
    void clicked(TBrowserLine line, bool secondary, float x, float y) override;

    void showLoginWindow(bool askLogOut) override;
    bool setOfflineStatusForTracks(const std::vector<ZUString>& paths, bool offline) override;
    ZUString whyOfflineCopiesCannotChange() override;
    void search(const ZUString& text) override;
    void updatePlaylists() override;

    // What the client asks of the branch.
    int nodeId(Node node) override;
    void post(std::function<void()> task) override;
    void renameNode(int nodeId, const ZUString& name, bool refresh) override;
    void deleteAllChildren(int nodeId) override;
    ZUList* addList(int parentNodeId, const ZUString& name) override;
    ZUList* getList(int nodeId) override;
    void sessionChanged(bool signedIn, bool offline) override;
    void askToSignInAgain(const std::string& why) override;

    ZUPulselocker* getClient() const { return client.get(); }

protected:
    // Shows the login window for the client, modally; tests replace it.
    virtual void runLoginWindow(const ZUString& title);

private:
    struct GuiQueue;
    static void drain(const std::shared_ptr<GuiQueue>& queue);
    void deleteClient();

    std::atomic<int> rootNode{-1}, playlistsNode{-1}, lockerNode{-1}, searchNode{-1};
    std::atomic<ZUList*> lockerList{nullptr}, searchList{nullptr};
    std::unique_ptr<ZUPulselocker> client;
    // The client's session as it last said, for threads that must not reach the client.
    enum Session : int { kSignedOut, kOffline, kOnline, kSignInAgain };
    std::atomic<int> session{kSignedOut};
    std::shared_ptr<GuiQueue> queue;
};

// Has every browser made from now on carry the streaming service's branch. Start-up.
void installPulselockerBrowserPlugin();
