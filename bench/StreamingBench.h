#pragma once
// Shared by the benchmarks of the streaming client: the client's links for a run outside the
// program, which has no decks to close or serve and no browser, over the data folder given.

#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <string>

namespace bench {

inline void installStreamingClientLinks(const std::string& dataFolder) {
    installStreamingLinks({
        .isRunFromIDE = [] { return false; },
        .dataFolder = [dataFolder] { return ZUString(dataFolder.c_str()); },
        .closeStreamingDecks = [] {},
        .publishToDecks = [](ZUDeckStreamingService*) {},
        .runOnMainThread = &runOnToolkitMainThread,
        .openInBrowser = [](const std::string&) {},
        .downloadStarted = [] {},
        .serviceAnswered = [] {},
        .signedIn = [] {},
    });
}

}  // namespace bench
