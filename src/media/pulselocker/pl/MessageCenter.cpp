/*
 * Holds one callback for command messages and one for all others, and hands each posted message to
 * the matching one on the posting thread; one mutex guards both.
 */
#include "media/pulselocker/pl/MessageCenter.h"

namespace pl {
void MessageCenter::setCommandCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onCommand_ = std::move(callback);
}

void MessageCenter::setLogCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onLog_ = std::move(callback);
}

void MessageCenter::post(const Message& message) {
    Callback callback;
    {
        // The lock covers only the copy, so a callback may call back into this object, even to
        // replace itself, without deadlocking.
        std::lock_guard<std::mutex> lock(mutex_);
        callback = message.getKind() == Message::Command ? onCommand_ : onLog_;
    }
    if (callback) callback(message);
}
}  // namespace pl
