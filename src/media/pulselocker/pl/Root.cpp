/*
 * Wires the root to its strategies and publishes it for getRoot. init checks the strategies, makes
 * the client and installs the callbacks, and stores the root in current last, when its client
 * exists. The destructor withdraws it.
 */
#include "media/pulselocker/pl/Root.h"

#include <atomic>

namespace pl {
namespace {
std::atomic<Root*> current{nullptr};

// The application id is opaque bytes; the service knows it by its hexadecimal text.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that the shift gives an index from 0 to 15: byte 0xAB becomes "ab".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
}  // namespace

Root::Root(std::string appId, std::string publicKey, std::string version)
    : appId_(std::move(appId)), publicKey_(std::move(publicKey)), version_(std::move(version)) {}

Root::~Root() {
    Root* self = this;
    // Clears current only while it still points here, so deleting an older root leaves a newer one
    // in place.
    current.compare_exchange_strong(self, nullptr);
}

void Root::init() {
    if (!network_ || !storage_ || !tasks_)
        throw Error(1, "The root needs its three strategies.", 0x0F600000, "RootError");
    client_ = std::make_unique<api::Client>(*network_, session_, hexOf(appId_));
    TaskStrategy* tasks = tasks_;
    client_->setScheduler(
        [tasks](Duration wait, std::function<void()> task) { tasks->setTimeout(std::move(task), wait); });
    session_.setChangeCallback([this](const api::Tokens& tokens) { keepTokens(tokens); });
    client_->setRenewalWatcher([this](bool mayBeReplaced) { markRenewal(mayBeReplaced); });
    current = this;
}

Root* Root::getRoot() {
    return current;
}
}  // namespace pl
