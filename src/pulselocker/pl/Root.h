#pragma once
// The streaming client library's root: made from the application id, its public key and
// the client version, given the program's network, storage and task strategies (not
// owned; they outlive the root), and initialised. From then on it is the library's one
// root: the request pipeline, the signed-in session and the message centre live here.

#include "pl/MessageCenter.h"
#include "pl/NetworkStrategy.h"
#include "pl/StorageStrategy.h"
#include "pl/TaskStrategy.h"
#include "pl/api/Client.h"
#include "pl/api/Session.h"

#include <memory>
#include <string>

namespace pl {
class Root {
public:
    Root(std::string appId, std::string publicKey, std::string version);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    void setNetworkStrategy(NetworkStrategy* strategy) { network_ = strategy; }
    void setStorageStrategy(StorageStrategy* strategy) { storage_ = strategy; }
    void setTaskStrategy(TaskStrategy* strategy) { tasks_ = strategy; }
    // Raises pl::Error when a strategy is missing; makes this the library's root.
    void init();
    // The initialised root, or null (none made yet, or deleted).
    static Root* getRoot();

    NetworkStrategy& network() { return *network_; }
    StorageStrategy& storage() { return *storage_; }
    TaskStrategy& tasks() { return *tasks_; }
    api::Client& client() { return *client_; }
    api::Session& session() { return session_; }
    MessageCenter& messageCenter() { return messages_; }

    const std::string& appId() const { return appId_; }
    const std::string& publicKey() const { return publicKey_; }
    const std::string& version() const { return version_; }

private:
    std::string appId_;
    std::string publicKey_;
    std::string version_;
    NetworkStrategy* network_ = nullptr;
    StorageStrategy* storage_ = nullptr;
    TaskStrategy* tasks_ = nullptr;
    api::Session session_;
    MessageCenter messages_;
    std::unique_ptr<api::Client> client_;
};
}  // namespace pl
