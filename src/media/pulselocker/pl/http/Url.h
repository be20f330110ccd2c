#pragma once
// A web address taken apart: scheme, host, port (0 when absent), path and query values.

#include "media/pulselocker/pl/http/Request.h"

#include <optional>
#include <string>
#include <string_view>

namespace pl::http {

class Url {
public:
    // "scheme://host[:port][/path][?query][#fragment]"; an IPv6 host keeps no brackets.
    // Empty for text that has no scheme and host, or a port that is not 1 to 65535.
    static std::optional<Url> fromString(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // Begins with "/" or is empty.
    const std::string& path() const { return path_; }
    const Params& query() const { return query_; }
    // The first value of a query parameter, decoded.
    std::optional<std::string> queryValue(std::string_view name) const;

private:
    std::string scheme_;
    std::string host_;
    int port_ = 0;
    std::string path_;
    Params query_;
};

}  // namespace pl::http
