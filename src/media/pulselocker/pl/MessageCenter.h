#pragma once
// Hands the service's messages to the program: command messages to one callback, log
// messages to another. Callbacks may be replaced from any thread.

#include "media/pulselocker/pl/Message.h"

#include <functional>
#include <mutex>

namespace pl {
class MessageCenter {
public:
    using Callback = std::function<void(const Message&)>;

    void setCommandCallback(Callback callback);
    void setLogCallback(Callback callback);
    // To the callback of the message's kind, when one is set.
    void post(const Message& message);

private:
    std::mutex mutex_;
    Callback onCommand_;
    Callback onLog_;
};
}  // namespace pl
