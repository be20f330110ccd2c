#pragma once
// Proof key for the authorisation code exchange (S256): a random code verifier, its
// challenge (base64url of its SHA-256, no padding) and a random state value, all from
// OpenSSL's generator and digest.

#include <cstddef>
#include <string>
#include <string_view>

namespace pl::api {
// `bytes` random bytes as unpadded base64url text; raises pl::Error when the system's
// generator fails.
std::string randomUrlSafe(std::size_t bytes);
std::string codeChallengeS256(std::string_view verifier);

struct Pkce {
    std::string verifier;   // 43 characters (32 random bytes)
    std::string challenge;  // of the verifier
    std::string state;      // echoed by the redirect, checked on return
    static Pkce make();
};
}  // namespace pl::api
