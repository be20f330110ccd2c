#pragma once
// Asks a broadcast server, without any password, whether it offers encryption at all. A server
// that speaks only plain HTTP takes a TLS handshake for the head of a request and waits for the
// rest until its own time limit (Icecast's default: 15 s), so a TLS connection to it neither
// comes about nor fails for that long; its plain answers tell at once. Two requests, each on a
// connection of its own: a request to switch to TLS (the first libshout sends), and, when that
// is closed unanswered, a source request without credentials (libshout's challenge).
//
// Threads: the broadcast thread. It waits at most its time limit, in short steps, and ends as
// soon as `stopped` says so.

#include <functional>
#include <string>

enum class ZUPlainServerAnswer {
    unknown,    // no plain HTTP answer: the server may speak TLS from the start, or not be reached
    offersTls,  // the server offers to switch to TLS
    plainOnly,  // the server answers in plain HTTP and offers no TLS
};

ZUPlainServerAnswer probePlainServer(const std::string& host, int port, const std::string& mount, int timeoutMs,
                                     const std::function<bool()>& stopped);
