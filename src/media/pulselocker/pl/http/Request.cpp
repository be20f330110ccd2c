/*
 * Turns request values into URL-encoded text and back, and answers related questions about method
 * names, headers, secrets in log text and loopback hosts. encodeParams and decodeParams handle the
 * pairs and leave each name and value to percentEncode and percentDecode. The functions keep no
 * changing state, so their results depend on their arguments alone.
 */
#include "media/pulselocker/pl/http/Request.h"

#include "media/pulselocker/pl/http/Response.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace pl::http {
namespace {
// Indexed by the Method numbers, so the order must follow that enum.
constexpr std::array<const char*, 4> kMethodNames = {"DELETE", "GET", "POST", "PUT"};
constexpr std::array<std::string_view, 7> kSecretNames = {"code",  "code_verifier", "refresh_token", "access_token",
                                                          "state", "client_token",  "token"};

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSecretName(std::string_view name) {
    for (std::string_view secret : kSecretNames)
        if (name == secret) return true;
    return false;
}
}  // namespace

const char* methodName(int method) {
    return method >= 0 && method < static_cast<int>(kMethodNames.size()) ? kMethodNames[method] : "UNKNOWN";
}

std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned: a negative char would index outside the hex table. A blank becomes "%20"
    // and a plus "%2B", so percentDecode's reading of "+" as a blank does not spoil the round
    // trip.
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // Both digits must lie inside the text and be hexadecimal; otherwise the "%" is copied
            // alone and the next characters are read as usual, so "%4" and "%zz" come out
            // unchanged.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string headerValue(const Headers& headers, std::string_view name) {
    // The map is ordered by exact spelling while header names ignore case, so this scans instead
    // of using find(). A missing header and an empty one both give "".
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same =
                std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return value;
    }
    return "";
}

std::string encodeParams(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

Params decodeParams(std::string_view text) {
    Params params;
    while (!text.empty()) {
        size_t end = text.find('&');
        std::string_view pair = text.substr(0, end);
        // Empty pairs are skipped and a name without "=" gets an empty value: "a=1&&b" gives a
        // with "1" and b with "". Only the first "=" divides, so later ones stay in the value.
        if (!pair.empty()) {
            size_t equals = pair.find('=');
            params.emplace_back(percentDecode(pair.substr(0, equals)),
                                equals == std::string_view::npos ? "" : percentDecode(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return params;
}

std::string redactSecrets(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // One "name=value" pair from here to the next separator.
        size_t end = text.find_first_of("&?#", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(i, end - i);
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && isSecretName(pair.substr(0, equals)))
            out.append(pair.substr(0, equals + 1)).append("***");
        else
            out.append(pair);
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // Dotted IPv4 with four decimal parts, the first 127.
    int parts = 0;
    size_t i = 0;
    int first = -1;
    // Runs once more when i equals the size, so an empty host or a trailing dot yields an empty
    // part and is refused.
    while (i <= host.size()) {
        size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(i, end - i);
        // At most three digits keeps value at 999 or below, so it cannot overflow before the 255
        // check.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        i = end + 1;
    }
    // Short forms such as "127.1" have too few parts and do not count as loopback.
    return parts == 4 && first == 127;
}

}  // namespace pl::http
