#pragma once
// What the streaming-service client asks of the music browser's service branch: the tree
// node ids of its four lines, renaming a line, deleting a line's children, the list shown
// at a line, and the browser's GUI queue. The browser's tree is not the client's to touch
// from its own threads: every rename and child deletion is posted to the GUI queue, which
// runs the posted tasks one after another in the order they were posted.

#include "base/common/ZUString.h"

#include <functional>
#include <string>

class ZUList;

class ZUPulselockerBrowser {
public:
    enum Node : int { RootNode = 0, LockerNode = 1, SearchNode = 2, PlaylistsNode = 3 };

    virtual ~ZUPulselockerBrowser() = default;
    // -1 while the line does not exist. Any thread.
    virtual int nodeId(Node node) = 0;
    // Any thread; the task runs later on the browser's GUI queue.
    virtual void post(std::function<void()> task) = 0;
    // On the GUI queue only. refresh asks the browser to draw its rows again.
    virtual void renameNode(int nodeId, const ZUString& name, bool refresh) = 0;
    virtual void deleteAllChildren(int nodeId) = 0;
    // On the GUI queue only: a new line with a new list (not saved with the library) as
    // the last child of the node; its list, or null when none could be made.
    virtual ZUList* addList(int parentNodeId, const ZUString& name) = 0;
    // The list shown at the line, or null. Any thread (lists guard themselves); the list
    // lives as long as the branch.
    virtual ZUList* getList(int nodeId) = 0;
    // Any thread: the client's session changed (signed in, and whether the service answers).
    virtual void sessionChanged(bool signedIn, bool offline) {
        (void)signedIn;
        (void)offline;
    }
    // Any thread: the service ended the session (its offline songs still play); ask the user,
    // with why, to sign in again. Once per ending.
    virtual void askToSignInAgain(const std::string& why) { (void)why; }
};
