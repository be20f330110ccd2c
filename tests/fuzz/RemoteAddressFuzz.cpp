// Web addresses from outside data (a service's answers, a library file) as the fetch policy
// reads them: an address that is allowed has a public or trusted host, whatever its form.
#include "base/common/ZURemoteAddress.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const bool trusted = (setTrustedLoopbackOrigin("http://127.0.0.1:8080"), true);
    (void)trusted;
    bool checkAtConnect = false;
    const bool allowed = mayFetchRemoteAddress(text, checkAtConnect);
    std::optional<ZURemoteAddress> address = parseRemoteAddress(text);
    if (allowed && !address) std::abort();
    if (address) {
        if (address->port < 1 || address->port > 65535) std::abort();
        if (allowed && checkAtConnect && (address->scheme != "https" || isNonPublicHost(address->host))) std::abort();
        if (allowed && !checkAtConnect && address->origin() != "http://127.0.0.1:8080") std::abort();
    }
    isNonPublicHost(text);
    return 0;
}
