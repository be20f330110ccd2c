/*
 * Holds the one context through which the handlers reach the engine, controls and dialogs, and
 * fills or empties it as a set. Installing spreads the links over three places: the context, the
 * list handlers' links and the video handlers. Uninstalling puts back the empty engine set and
 * clears the pointers, so a link added to one function usually needs its line in the other.
 */
#include "program/handlers/ZUHandlerContext.h"

#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"

// Only the address of noEngine is taken, which is allowed although that member is constructed
// after engine.
ZUHandlerContext::ZUHandlerContext() : engine(&noEngine) {}

ZUHandlerContext& handlerContext() {
    static ZUHandlerContext context;
    return context;
}

namespace {

// Until dialogs are installed: no question is asked, none is answered yes.
class NoDialogs final : public ZUHandlerDialogs {
public:
    bool confirm(const ZUString&, const ZUString&) override { return false; }
    void message(const ZUString&, const ZUString&) override {}
};

}  // namespace

// Looks up the installed dialogs on each call, so callers need no null test and should not keep
// the reference across an install.
ZUHandlerDialogs& handlerDialogs() {
    static NoDialogs none;
    ZUHandlerDialogs* installed = handlerContext().dialogs;
    return installed ? *installed : none;
}

void installHandlerLinks(const ZUHandlerLinks& links) {
    ZUHandlerContext& context = handlerContext();
    context.engine = links.engine;
    context.controls = links.controls;
    context.dialogs = links.dialogs;
    context.notify = links.notify;
    context.setVideoFader = links.setVideoFader;
    context.linkVideo = links.linkVideo;
    context.shutdownStarted = links.shutdownStarted;
    ZUListLinks& lists = listLinks();
    lists.manager = links.listNodes;
    lists.refreshKaraokeSingers = links.refreshKaraokeSingers;
    lists.iTunesImport = links.iTunesImport;
    lists.setOfflineStatus = links.setOfflineStatus;
    installVideoHandlers(links.shutdownStarted, links.overlaysFolder);
    setKaraokeSideListSource(links.karaokeSideList);
}

void uninstallHandlerLinks() {
    ZUHandlerContext& context = handlerContext();
    // Not null like the others: handlers dereference engine without a test and check only the
    // objects in it.
    context.engine = &context.noEngine;
    context.controls = nullptr;
    context.dialogs = nullptr;
    context.notify = nullptr;
    context.setVideoFader = nullptr;
    context.linkVideo = nullptr;
    context.shutdownStarted = nullptr;
    ZUListLinks& lists = listLinks();
    lists.manager = nullptr;
    lists.refreshKaraokeSingers = nullptr;
    lists.iTunesImport = nullptr;
    lists.setOfflineStatus = nullptr;
    setKaraokeSideListSource(nullptr);
}
