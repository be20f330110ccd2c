/*
 * Carries a web sign-in from the first request to the signed-in user. begin posts the client id
 * and builds an Auth from the client_token in the answer, getOAuthURL turns that Auth into a login
 * address, and redeemAuthCode trades the returned code for tokens, which the root then signs in
 * with. The PKCE values made in begin serve both later steps, so the same Auth object has to be
 * kept from the address to the redemption.
 */
#include "media/pulselocker/pl/Auth.h"

#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/api/ApiErrors.h"
#include "media/pulselocker/pl/api/HostManager.h"

namespace pl {
const std::string Auth::s_redirectURL = "pulselocker://auth/callback";

void Auth::begin(BeginCallback onBegun, ErrorCallback onError) {
    Root* root = Root::getRoot();
    if (!root) {
        onError(api::RequestError(1, "No root."));
        return;
    }
    auto call = std::make_shared<api::Call>(
        http::Post, "/auth/begin", http::Params{{"client_id", root->client().clientId()}}, false, http::Lane::Session);
    root->client().send(
        call,
        [onBegun, onError](const JSONNode& json) {
            // Declared outside the try so that onBegun runs after it: an Error thrown by the
            // caller's callback is then not caught here and reported as a failed begin.
            std::shared_ptr<Auth> auth;
            try {
                auth = std::make_shared<Auth>(json.textAt("client_token"), api::Pkce::make());
            } catch (const Error& e) {
                onError(e);
                return;
            }
            onBegun(auth);
        },
        onError);
}

std::string Auth::getOAuthURL(const std::string& scope) const {
    Root* root = Root::getRoot();
    std::optional<std::string> base = api::HostManager::baseAddressText();
    // There is no error callback here, so a missing root or base address shows only as an empty
    // string, which the caller has to test for.
    if (!root || !base) return std::string();
    http::Params params = {{"client_id", root->client().clientId()},
                           {"client_token", clientToken_},
                           {"redirect_uri", s_redirectURL},
                           {"response_type", "code"},
                           {"scope", scope},
                           {"state", pkce_.state},
                           {"code_challenge", pkce_.challenge},
                           {"code_challenge_method", "S256"}};
    return *base + "/auth/login?" + http::encodeParams(params);
}

void Auth::redeemAuthCode(const std::string& code, SuccessCallback onSuccess, ErrorCallback onError) {
    Root* root = Root::getRoot();
    if (!root) {
        onError(api::RequestError(1, "No root."));
        return;
    }
    // The service can hash this verifier and match it against the S256 challenge from the login
    // address. redirect_uri repeats the value sent there, as OAuth 2 expects.
    auto call = std::make_shared<api::Call>(http::Post, "/auth/token",
                                            http::Params{{"grant_type", "authorization_code"},
                                                         {"code", code},
                                                         {"code_verifier", pkce_.verifier},
                                                         {"redirect_uri", s_redirectURL},
                                                         {"client_id", root->client().clientId()},
                                                         {"client_token", clientToken_}},
                                            false, http::Lane::Session);
    root->client().send(
        call, [root, onSuccess, onError](const JSONNode& json) { root->signInWithTokens(json, onSuccess, onError); },
        onError);
}
}  // namespace pl
