/*
 * Splits an address into scheme, host and port, and decides from these whether it may be fetched.
 * Both the address and the trusted origins go through the same parser, so they are compared in one
 * normalised form. A host written as a literal address is judged here by its range; a host name is
 * not resolved, so the caller is told through checkAtConnect to judge the resolved address as
 * well. The process-wide trusted origin is shared between threads under originLock.
 */
#include "base/common/ZURemoteAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {
std::mutex originLock;
std::string trustedOrigin;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// In host byte order.
bool isNonPublicV4(uint32_t a) {
    const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) ||   // "this" network, 0.0.0.0
           in(0x0A000000, 8) ||   // 10/8
           in(0x64400000, 10) ||  // 100.64/10, shared
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // 172.16/12
           in(0xC0A80000, 16) ||  // 192.168/16
           in(0xE0000000, 4) ||   // multicast
           a == 0xFFFFFFFF;
}

bool isNonPublicV6(const in6_addr& a) {
    const uint8_t* b = a.s6_addr;
    static const uint8_t zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    // IPv4-mapped and IPv4-compatible forms reach the IPv4 address.
    const bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = std::memcmp(b, zero, 12) == 0;
    if (mapped || compatible) return isNonPublicV4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | b[14] << 8 | b[15]);
    return (b[0] & 0xFE) == 0xFC ||                    // fc00::/7, unique local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||  // fe80::/10, link-local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) ||  // fec0::/10, old site-local
           b[0] == 0xFF;                               // multicast
}

int defaultPort(const std::string& scheme) {
    return scheme == "https" ? 443 : 80;
}
}  // namespace

std::string ZURemoteAddress::origin() const {
    // The parser strips the brackets from an IPv6 host; they are put back here so that its colons
    // stay apart from the port's.
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ZURemoteAddress> parseRemoteAddress(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    ZURemoteAddress address;
    address.scheme = lower(url.substr(0, colon));
    if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    // The authority is cut out before "@" and ":" are looked for, so that those characters in a
    // path or query cannot shift the host. Without a delimiter, substr takes all that remains.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // What precedes the last "@" is a user name, not the host.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::nullopt;
    address.host = lower(host);
    address.port = defaultPort(address.scheme);
    if (!port.empty()) {
        // At most five digits reach stoi, so it can neither throw nor overflow; 99999 gets through
        // here and fails the range check below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        address.port = std::stoi(std::string(port));
        if (address.port < 1 || address.port > 65535) return std::nullopt;
    }
    return address;
}

bool isNonPublicHost(std::string_view hostText) {
    std::string host = lower(hostText);
    // "localhost." names the same host as "localhost", so trailing dots go before any comparison.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host == "localhost") return true;
    if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return isNonPublicV4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return isNonPublicV6(v6);
    // Any other name counts as public here, whatever it resolves to; isNonPublicSocketAddress
    // judges the result of resolving it.
    return false;
}

bool isNonPublicSocketAddress(const sockaddr* address) {
    if (!address) return true;
    if (address->sa_family == AF_INET)
        return isNonPublicV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6) return isNonPublicV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    // A family that cannot be judged counts as non-public, as a null address does.
    return true;
}

namespace {
// Takes every host that isNonPublicHost accepts, private ranges included, not just loopback. A
// public or unparsable origin gives an empty string, which stands for no trust.
std::string loopbackOriginOf(const std::string& origin) {
    std::optional<ZURemoteAddress> address = parseRemoteAddress(origin);
    return address && isNonPublicHost(address->host) ? address->origin() : std::string();
}
}  // namespace

void setTrustedLoopbackOrigin(const std::string& origin) {
    // Worked out before locking. An origin that is not accepted clears the one set earlier.
    const std::string trusted = loopbackOriginOf(origin);
    std::lock_guard<std::mutex> guard(originLock);
    trustedOrigin = trusted;
}

std::string trustedLoopbackOrigin() {
    std::lock_guard<std::mutex> guard(originLock);
    return trustedOrigin;
}

bool mayFetchRemoteAddress(std::string_view url, bool& checkAtConnect, std::string* why,
                           const std::string& alsoTrusted) {
    // Set before anything can return, so a refusal leaves it true as well.
    checkAtConnect = true;
    auto refuse = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    std::optional<ZURemoteAddress> address = parseRemoteAddress(url);
    if (!address) return refuse("not an http or https address");
    const std::string trusted = trustedLoopbackOrigin(), also = loopbackOriginOf(alsoTrusted);
    if ((!trusted.empty() && address->origin() == trusted) || (!also.empty() && address->origin() == also)) {
        checkAtConnect = false;
        return true;
    }
    if (address->scheme != "https") return refuse("plain http");
    if (isNonPublicHost(address->host)) return refuse("a loopback, private or link-local host");
    return true;
}
