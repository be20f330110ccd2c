#pragma once
// Addresses taken from outside data (a service's answers, a library file) before they are
// fetched: only https, and only to public hosts, so that data cannot make the program reach
// into the machine or its network. The one exception is a trusted loopback origin: a local
// service (a simulator) that hands out addresses of its own.
//
// Any thread.

#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

struct ZURemoteAddress {
    std::string scheme;  // lower case
    std::string host;    // lower case, an IPv6 host without brackets
    int port = 0;        // the scheme's default when the address names none
    // "scheme://host:port", the form origins are compared in.
    std::string origin() const;
};

// Empty for anything but an http or https address with a host (and a port of 1 to 65535).
std::optional<ZURemoteAddress> parseRemoteAddress(std::string_view url);

// Loopback, private, link-local, shared, unspecified or multicast: literal addresses of
// either family, and the names "localhost" and "*.localhost".
bool isNonPublicHost(std::string_view host);
// The same for an address a host name resolved to.
bool isNonPublicSocketAddress(const sockaddr* address);

// The origin ("http://127.0.0.1:8080") whose addresses are fetched although it is loopback;
// empty (the default) for none. Only a loopback origin is taken.
void setTrustedLoopbackOrigin(const std::string& origin);
std::string trustedLoopbackOrigin();

// Whether an address from outside data may be fetched. When it may, checkAtConnect tells
// whether the fetch must also refuse non-public targets when it connects (a host name may
// resolve to one): true for every address but those at the trusted origin (or at
// trustedOrigin, when that is a loopback origin). why says what was refused.
bool mayFetchRemoteAddress(std::string_view url, bool& checkAtConnect, std::string* why = nullptr,
                           const std::string& trustedOrigin = std::string());
