/*
 * Splits address text by cutting views of it from the left: scheme, then fragment, authority, path
 * and query. Any part that breaks the form ends the parse with no result, so a caller never sees a
 * half-filled value. Query decoding is left to decodeParams, and lookups then scan its pairs in
 * order.
 */
#include "media/pulselocker/pl/http/Url.h"

namespace pl::http {

std::optional<Url> Url::fromString(std::string_view text) {
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    Url url;
    url.scheme_ = std::string(text.substr(0, schemeEnd));
    std::string_view rest = text.substr(schemeEnd + 3);
    size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host_ = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        url.host_ = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (url.host_.empty()) return std::nullopt;
    // The host is not empty here, so the authority has a last character. A colon with no digits
    // after it, as in "h:", is refused.
    if (!portText.empty() || authority.back() == ':') {
        // Five digits at most keep the sum within 99999, so it cannot overflow before the range
        // check.
        if (portText.empty() || portText.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return std::nullopt;
        url.port_ = port;
    }
    size_t query = rest.find('?');
    url.path_ = std::string(rest.substr(0, query));
    if (query != std::string_view::npos) url.query_ = decodeParams(rest.substr(query + 1));
    return url;
}

std::optional<std::string> Url::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query_)
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace pl::http
