#pragma once
// What the streaming client library asks of the program's networking: buffered requests
// answered with a whole response, streamed requests whose body is read while it
// downloads, default headers for every later request, and a message listener. Callbacks
// run on the strategy's own threads, never on the caller's; transport failures arrive as
// pl::net errors through the error callback, HTTP statuses (4xx and 5xx too) as responses.

#include "media/pulselocker/pl/Error.h"
#include "media/pulselocker/pl/Message.h"
#include "media/pulselocker/pl/http/Request.h"
#include "media/pulselocker/pl/http/Response.h"

#include <functional>
#include <string>

namespace pl {
class NetworkStrategy {
public:
    using ResponseCallback = std::function<void(const http::Response&)>;
    using StreamResponseCallback = std::function<void(const http::StreamResponse&)>;
    using ErrorCallback = std::function<void(const Error&)>;
    using MessageCallback = std::function<bool(const Message&)>;

    virtual ~NetworkStrategy();

    virtual void send(const http::Request& request, ResponseCallback onResponse, ErrorCallback onError) = 0;
    // The stream response's body is read inside the callback; the transfer ends when it returns.
    virtual void sendForStream(const http::Request& request, StreamResponseCallback onResponse,
                               ErrorCallback onError) = 0;
    virtual void addHeader(const std::string& name, const std::string& value) = 0;
    virtual void listen(const MessageRequest& request, MessageCallback onMessage, ErrorCallback onError) = 0;
};
}  // namespace pl
