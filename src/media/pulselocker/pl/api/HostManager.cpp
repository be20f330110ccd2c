#include "media/pulselocker/pl/api/HostManager.h"

#include "base/common/ZULogging.h"

#include <atomic>
#include <cstdlib>

namespace pl::api {
namespace {
constexpr const char* kProductionAddress = "https://api.pulselocker.example/v1";
constexpr const char* kIntegrationAddress = "https://api.integration.pulselocker.example/v1";
constexpr const char* kAddressVariable = "DRAVIK_SERVICE_URL";

std::atomic<int> environment{HostManager::Production};

bool isPlaceholderHost(const std::string& host) {
    static const std::string reserved = ".example";
    return host.size() >= reserved.size() &&
           host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0;
}
}  // namespace

void HostManager::setEnvironment(int value) {
    environment = value;
}

int HostManager::getEnvironment() {
    return environment;
}

std::optional<std::string> HostManager::baseAddressText() {
    const char* own = std::getenv(kAddressVariable);
    if (own && *own) {
        std::optional<http::Url> url = http::Url::fromString(own);
        if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
            ZULOG("error: %s is no http or https address", kAddressVariable);
            return std::nullopt;
        }
        return std::string(own);
    }
    const std::string builtIn = environment == Integration ? kIntegrationAddress : kProductionAddress;
    // The built-in addresses are placeholders in the reserved .example domain until the
    // service's own are known: they can never be reached, so they count as no address
    // (saying "offline" would send the user to check a connection that works).
    std::optional<http::Url> url = http::Url::fromString(builtIn);
    if (!url || isPlaceholderHost(url->host())) return std::nullopt;
    return builtIn;
}

std::string HostManager::loopbackServiceOrigin() {
    std::optional<http::Url> url = baseAddress();
    return url && http::isLoopbackHost(url->host()) ? *baseAddressText() : std::string();
}

std::optional<http::Url> HostManager::baseAddress() {
    std::optional<std::string> text = baseAddressText();
    if (!text) return std::nullopt;
    return http::Url::fromString(*text);
}
}  // namespace pl::api
