#pragma once
// The signed-in user's tokens: a bearer access token and the refresh token that replaces
// it when it expires. Refresh tokens rotate: each refresh hands out a new one and the
// old one stops working, so every change is reported for the owner to keep.

#include <functional>
#include <mutex>
#include <string>

namespace pl::api {
struct Tokens {
    std::string access;
    std::string refresh;
    long long userId = 0;
};

class Session {
public:
    using ChangeCallback = std::function<void(const Tokens&)>;

    Tokens tokens() const;
    void setTokens(Tokens tokens);
    void clear();
    // Called after each change, outside the session's lock.
    void setChangeCallback(ChangeCallback callback);

private:
    mutable std::mutex mutex_;
    Tokens tokens_;
    ChangeCallback onChange_;
};
}  // namespace pl::api
