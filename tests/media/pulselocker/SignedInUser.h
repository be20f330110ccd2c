#pragma once
// User 1 kept in the program's store as signed in with fresh tokens from the simulator, as an
// earlier run leaves it; the refresh token stored.

#include "ServiceSimulator.h"
#include "media/pulselocker/pl-ref/StorageStrategy.h"

#include <filesystem>
#include <string>

namespace dravik::test {

inline std::string storeSignedInUser(ServiceSimulator& sim, const std::string& dataFolder) {
    const pl::JSONNode tokens = sim.control(HTTP_POST, "tokens", "user_id=1");
    std::filesystem::create_directories(dataFolder);
    pl::ref::StorageStrategy store(dataFolder);
    pl::JSONNode user = pl::JSONNode::object();
    user.set("__pl_type__", "user");
    user.set("user_id", 1);
    user.set("refresh_token", tokens.textAt("refresh_token"));
    user.set("first_name", "Demo");
    user.set("last_name", "User");
    user.set("country_code", "GB");
    user.set("authenticated", "true");
    store._save(user);
    return tokens.textAt("refresh_token");
}

}  // namespace dravik::test
