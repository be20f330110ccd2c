#pragma once
// What the network strategy hands back: a whole response (status, headers, body) or a
// streamed one whose body is read from an input stream while it downloads; the stream
// lives only for the duration of the callback that receives it.

#include "media/pulselocker/pl/http/Request.h"

#include <istream>
#include <string>
#include <string_view>
#include <utility>

namespace pl::http {

// The value of a header whatever the case of its name; empty when there is none.
std::string headerValue(const Headers& headers, std::string_view name);

class Response {
public:
    Response() = default;
    Response(int status, Headers headers, std::string body)
        : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

    int getStatus() const { return status_; }
    const Headers& getHeaders() const { return headers_; }
    const std::string& getBody() const { return body_; }

private:
    int status_ = 0;
    Headers headers_;
    std::string body_;
};

class StreamResponse {
public:
    StreamResponse(int status, Headers headers, std::istream& body)
        : status_(status), headers_(std::move(headers)), body_(&body) {}

    int getStatus() const { return status_; }
    const Headers& getHeaders() const { return headers_; }
    std::istream& getStream() const { return *body_; }

private:
    int status_;
    Headers headers_;
    std::istream* body_;
};

}  // namespace pl::http
