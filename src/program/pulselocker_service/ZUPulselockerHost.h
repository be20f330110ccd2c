#pragma once
// What the streaming-service client needs from the program above it, installed by
// start-up before the client is made (tests install their own): whether the program was
// started from the development environment (integration service), the per-user data
// folder, closing the decks that play service streams, handing the client to the decks,
// and running a task on the main thread. Unset slots: production, no data folder (no
// store, so no client root), no deck to close or serve, and main-thread tasks through the
// toolkit's application when one exists.

#include "base/common/ZUString.h"

#include <functional>
#include <string>

class ZUDeckStreamingService;

struct ZUPulselockerHost {
    std::function<bool()> isRunFromIDE;
    std::function<ZUString()> dataFolder;
    // Returns once every deck that plays a service stream has closed.
    std::function<void()> closeStreamingDecks;
    // Hands the client to every deck, or (null) takes it back from them before it goes.
    std::function<void(ZUDeckStreamingService*)> publishToDecks;
    std::function<void(std::function<void()>)> runOnMainThread;
    // Opens an address in the system's web browser (a page the login window does not show).
    std::function<void(const std::string&)> openInBrowser;
};

// Main thread, before the client exists.
void setPulselockerHost(ZUPulselockerHost host);
const ZUPulselockerHost& pulselockerHost();

// Through the installed slot, else the toolkit's application (dropped without one).
void runOnPulselockerMainThread(std::function<void()> task);
