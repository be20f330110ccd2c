#include "program/handlers/ZUHandlerContext.h"

#include "program/handlers/ZUListHandlers.h"

ZUHandlerContext::ZUHandlerContext() : engine(&noEngine) {}

ZUHandlerContext& handlerContext() {
    static ZUHandlerContext context;
    return context;
}

void installHandlerLinks(const ZUHandlerLinks& links) {
    ZUHandlerContext& context = handlerContext();
    context.engine = links.engine;
    context.controls = links.controls;
    context.dialogs = links.dialogs;
    context.notify = links.notify;
    context.setVideoFader = links.setVideoFader;
    context.linkVideo = links.linkVideo;
    ZUListLinks& lists = listLinks();
    lists.manager = links.listNodes;
    lists.refreshKaraokeSingers = links.refreshKaraokeSingers;
    lists.iTunesImport = links.iTunesImport;
    lists.setOfflineStatus = links.setOfflineStatus;
}

void uninstallHandlerLinks() {
    ZUHandlerContext& context = handlerContext();
    context.engine = &context.noEngine;
    context.controls = nullptr;
    context.dialogs = nullptr;
    context.notify = nullptr;
    context.setVideoFader = nullptr;
    context.linkVideo = nullptr;
    ZUListLinks& lists = listLinks();
    lists.manager = nullptr;
    lists.refreshKaraokeSingers = nullptr;
    lists.iTunesImport = nullptr;
    lists.setOfflineStatus = nullptr;
}
