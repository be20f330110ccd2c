#pragma once
// One web sign-in (OAuth 2 authorisation code with PKCE): begun with the service, which
// hands out a client authorisation token; the login page address the user signs in on;
// and the redemption of the code the page's redirect carries, which signs the user in
// (tokens, profile, the stored user). The verifier never leaves this object except in
// the redemption request; the state travels in the page address and comes back in the
// redirect, where the caller compares it before redeeming.

#include "media/pulselocker/pl/Error.h"
#include "media/pulselocker/pl/api/Pkce.h"

#include <functional>
#include <memory>
#include <string>

namespace pl {
class Auth {
public:
    // Every redirect of a sign-in begins with this address.
    static const std::string s_redirectURL;

    using BeginCallback = std::function<void(const std::shared_ptr<Auth>&)>;
    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const Error&)>;

    // Asks the service of the current root for a client token; an answer without one
    // is an error. Callbacks run on the network thread (an error before sending, on the
    // caller's).
    static void begin(BeginCallback onBegun, ErrorCallback onError);

    // The login page with this sign-in's token, the scope, the state and the challenge.
    std::string getOAuthURL(const std::string& scope) const;
    const std::string& getState() const { return pkce_.state; }

    // Exchanges the code for tokens with the verifier, reads the user's profile and makes
    // the user the current one (kept in the store, so the next start restores it).
    void redeemAuthCode(const std::string& code, SuccessCallback onSuccess, ErrorCallback onError);

    Auth(std::string clientToken, api::Pkce pkce) : clientToken_(std::move(clientToken)), pkce_(std::move(pkce)) {}

private:
    std::string clientToken_;
    api::Pkce pkce_;
};
}  // namespace pl
