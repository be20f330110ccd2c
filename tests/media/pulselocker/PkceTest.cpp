/*
 * Checks that the PKCE challenge follows from its verifier, that fresh values are random and
 * URL-safe, and that the two embedded public keys parse as 2048-bit RSA keys.
 */
#include "media/pulselocker/pl/api/Pkce.h"
#include "media/pulselocker/zu_pl/PulselockerCredentials.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace {

// Refuses the "=" padding too. An empty text passes, so the callers check sizes separately.
bool urlSafe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(Pkce, ChallengeOfTheReferenceVerifier) {
    // The worked example of the PKCE standard (RFC 7636, appendix B).
    EXPECT_EQ(pl::api::codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshRandomValuesEachTime) {
    pl::api::Pkce first = pl::api::Pkce::make(), second = pl::api::Pkce::make();
    // Unpadded base64url carries 6 bits a character: 32 bytes need 43 characters, 16 bytes need
    // 22.
    EXPECT_EQ(first.verifier.size(), 43u);
    EXPECT_EQ(first.state.size(), 22u);
    EXPECT_TRUE(urlSafe(first.verifier) && urlSafe(first.state) && urlSafe(first.challenge));
    EXPECT_EQ(first.challenge, pl::api::codeChallengeS256(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);
}

TEST(Credentials, PublicKeysAreRsaKeysAndTheEnvironmentsDiffer) {
    for (const unsigned char* key : {plPublicKey_binary__production, plPublicKey_binary__integration}) {
        const unsigned char* cursor = key;
        // d2i_PUBKEY moves the pointer it is given past what it parsed, hence the copy in cursor.
        // Ending at key + 294 shows that the structure fills the array length exactly.
        EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &cursor, 294);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(cursor, key + 294);
        EXPECT_EQ(EVP_PKEY_get_base_id(parsed), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(parsed), 2048);
        EVP_PKEY_free(parsed);
    }
    EXPECT_NE(std::string(plAppId_binary__production, plAppId_binary__production + 32),
              std::string(plAppId_binary__integration, plAppId_binary__integration + 32));
}

}  // namespace
