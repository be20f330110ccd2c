/*
 * Makes the random values and the digest of one sign-in. Random bytes and the SHA-256 digest pass
 * through the same base64url encoder, so each result can stand in a URL without escaping.
 */
#include "media/pulselocker/pl/api/Pkce.h"

#include "media/pulselocker/pl/Error.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace pl::api {
namespace {
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;

std::string base64Url(const unsigned char* data, std::size_t size) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned value = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(value >> shift) & 63];
    }
    // One or two bytes left over give two or three characters, with no padding: 32 bytes make ten
    // full groups (40 characters) and two bytes over (3), so 43 in all; 16 bytes make 22.
    if (size - i == 1) {
        unsigned value = data[i] << 16;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
    } else if (size - i == 2) {
        unsigned value = data[i] << 16 | data[i + 1] << 8;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
    }
    return out;
}
}  // namespace

std::string randomUrlSafe(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    // Any result but 1 raises an error, so the zero-filled buffer is never encoded as if it were
    // random.
    if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1)
        throw Error(1, "No random bytes for the sign-in.", 0x0F520000, "RandomError");
    return base64Url(random.data(), random.size());
}

std::string codeChallengeS256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashes the verifier's text as it is sent, not the random bytes it encodes.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64Url(digest, sizeof digest);
}

Pkce Pkce::make() {
    Pkce pkce;
    pkce.verifier = randomUrlSafe(kVerifierBytes);
    pkce.challenge = codeChallengeS256(pkce.verifier);
    pkce.state = randomUrlSafe(kStateBytes);
    return pkce;
}
}  // namespace pl::api
