#pragma once
// The signed-in user of the current root: who it is and whether it is signed in. The
// root makes it when a sign-in or a restore has read the user's profile, and forgets it
// at sign-out.

#include "media/pulselocker/pl/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace pl {
class CurrentUser {
public:
    CurrentUser(long long userId, std::string firstName, std::string lastName)
        : userId_(userId), firstName_(std::move(firstName)), lastName_(std::move(lastName)) {}

    // The current root's user; null when nobody is signed in or there is no root.
    static std::shared_ptr<CurrentUser> getInstance();
    static bool isAuthenticated();
    // Forgets the user: the stored user is deleted, the tokens dropped, and the service
    // asked to revoke the refresh token. done runs once the service answered or the request
    // failed (network thread), or at once when there was nothing to revoke; revoked is false
    // when the service could not be reached, and the token then stays in the store until
    // Root::retryPendingRevokes has it revoked.
    static void logOut(std::function<void(bool revoked)> done = {});

    long long getUserId() const { return userId_; }
    const std::string& getFirstName() const { return firstName_; }
    const std::string& getLastName() const { return lastName_; }

private:
    long long userId_;
    std::string firstName_;
    std::string lastName_;
};
}  // namespace pl
