/*
 * Holds one process-wide set of callbacks, and each streaming function here forwards to the
 * matching one. Installing or uninstalling swaps the whole set, and the set put back by default
 * has a callable in every slot, so forwarding needs no null test.
 */
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <wx/app.h>

namespace {
ZUStreamingLinks none() {
    return {
        .isRunFromIDE = [] { return false; },
        .dataFolder = [] { return ZUString(); },
        .closeStreamingDecks = [] {},
        .publishToDecks = [](ZUDeckStreamingService*) {},
        .runOnMainThread = &runOnToolkitMainThread,
        .openInBrowser = [](const std::string&) {},
        .downloadStarted = [] {},
        .serviceAnswered = [] {},
        .signedIn = [] {},
    };
}

ZUStreamingLinks& installed() {
    static ZUStreamingLinks links = none();
    return links;
}
}  // namespace

void installStreamingLinks(const ZUStreamingLinks& links) {
    installed() = links;
}

void uninstallStreamingLinks() {
    installed() = none();
}

bool streamingRunFromIDE() {
    return installed().isRunFromIDE.get()();
}

ZUString streamingDataFolder() {
    return installed().dataFolder.get()();
}

void closeStreamingDecks() {
    installed().closeStreamingDecks.get()();
}

void publishStreamingServiceToDecks(ZUDeckStreamingService* client) {
    installed().publishToDecks.get()(client);
}

void openStreamingPageInBrowser(const std::string& address) {
    installed().openInBrowser.get()(address);
}

// The link is looked up when the task runs, not when it is queued, so a task that runs after
// uninstalling reaches the default no-op.
void streamingDownloadStarted() {
    runOnStreamingMainThread([] { installed().downloadStarted.get()(); });
}

void streamingServiceAnswered() {
    installed().serviceAnswered.get()();
}

void streamingSignedIn() {
    installed().signedIn.get()();
}

void runOnStreamingMainThread(std::function<void()> task) {
    installed().runOnMainThread.get()(std::move(task));
}

// CallAfter queues even when called on the main thread, so the task runs later from the event loop
// and the caller must not count on its effects on return.
void runOnToolkitMainThread(std::function<void()> task) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(task));
}
