/*
 * Keeps the tokens and their change callback under one mutex and hands out copies.
 */
#include "media/pulselocker/pl/api/Session.h"

namespace pl::api {
Tokens Session::tokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_;
}

void Session::setTokens(Tokens tokens) {
    ChangeCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tokens_ = tokens;
        callback = onChange_;
    }
    // Runs on copies after the lock is released, so the callback may call back into the session
    // without deadlock.
    if (callback) callback(tokens);
}

void Session::clear() {
    setTokens(Tokens{});
}

void Session::setChangeCallback(ChangeCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onChange_ = std::move(callback);
}
}  // namespace pl::api
