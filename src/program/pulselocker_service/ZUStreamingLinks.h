#pragma once
// What the streaming-service client needs from the program above it, its one set of links:
// whether the program was started from the development environment (integration service), the
// per-user data folder, closing the decks that play service streams, handing the client to the
// decks, running a task on the main thread and opening a page in the web browser. Start-up
// installs it whole before the main window is made (the browser's plug-in makes the client
// while the window is built); tests install their own. Until installed and once removed: the
// production service, no data folder (no store, so no client root), no deck to close or serve,
// main-thread tasks through the toolkit and no browser.

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"

#include <functional>
#include <string>

class ZUDeckStreamingService;

struct ZUStreamingLinks {
    ZULink<std::function<bool()>> isRunFromIDE;
    // Empty: no store, so the client signs nobody in.
    ZULink<std::function<ZUString()>> dataFolder;
    // Returns once every deck that plays a service stream has closed.
    ZULink<std::function<void()>> closeStreamingDecks;
    // Hands the client to every deck, or (null) takes it back from them before it goes.
    ZULink<std::function<void(ZUDeckStreamingService*)>> publishToDecks;
    ZULink<std::function<void(std::function<void()>)>> runOnMainThread;
    // Opens an address in the system's web browser (a page the login window does not show).
    ZULink<std::function<void(const std::string&)>> openInBrowser;
    // Main thread: a song the user added to the locker has begun to download.
    ZULink<std::function<void()>> downloadStarted;
    // Any thread: the service answers again after it could not be reached; what still says
    // it cannot be reached (a deck's failed load) no longer holds.
    ZULink<std::function<void()>> serviceAnswered;
    // Any thread: a user is signed in, online; what still asks the user to sign in (a deck's
    // failed load) no longer holds.
    ZULink<std::function<void()>> signedIn;
};

// Main thread, before the client exists / after it is gone.
void installStreamingLinks(const ZUStreamingLinks& links);
void uninstallStreamingLinks();

bool streamingRunFromIDE();
ZUString streamingDataFolder();
void closeStreamingDecks();
void publishStreamingServiceToDecks(ZUDeckStreamingService* client);
void openStreamingPageInBrowser(const std::string& address);
// Any thread: runs the link on the main thread.
void streamingDownloadStarted();
// Any thread.
void streamingServiceAnswered();
void streamingSignedIn();
// Through the installed link.
void runOnStreamingMainThread(std::function<void()> task);

// The toolkit's main thread (CallAfter on the application; dropped without one): the program's
// runOnMainThread, and the one tests hand in that run the toolkit's event loop.
void runOnToolkitMainThread(std::function<void()> task);
