#pragma once
// Where the service is: one https address per environment, or the address in
// DRAVIK_SERVICE_URL (tests and manual tries; plain http reaches loopback hosts only).

#include "media/pulselocker/pl/http/Url.h"

#include <optional>
#include <string>

namespace pl::api {
class HostManager {
public:
    enum Environment : int { Integration = 2, Production = 3 };

    // Production unless set otherwise; any thread.
    static void setEnvironment(int environment);
    static int getEnvironment();
    // The base address requests are made under; empty (after a log line) when
    // DRAVIK_SERVICE_URL is set but is no http or https address, and empty when it is not
    // set while the environment's built-in address is still a placeholder.
    static std::optional<http::Url> baseAddress();
    // The same address as text (web pages of the service are under it too).
    static std::optional<std::string> baseAddressText();
    // The base address when the service is reached on loopback (a simulator), whose own
    // loopback addresses the client fetches; else empty.
    static std::string loopbackServiceOrigin();
};
}  // namespace pl::api
