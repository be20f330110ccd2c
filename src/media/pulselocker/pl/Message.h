#pragma once
// Messages the service may push to the client: commands (stop playing, log out, other)
// and log texts, and the request a client would listen with. Nothing pushes them yet:
// the network strategy keeps the listen request and never delivers a message.

#include "media/pulselocker/pl/http/Request.h"

#include <string>
#include <utility>

namespace pl {

class Message {
public:
    enum Kind : int { Command = 0, Log = 1 };
    enum CommandCode : int { StopPlaying = 0, LogOut = 1, Other = 2 };

    Message(Kind kind, int command, std::string text) : kind_(kind), command_(command), text_(std::move(text)) {}

    Kind getKind() const { return kind_; }
    int getCommand() const { return command_; }
    const std::string& getText() const { return text_; }

private:
    Kind kind_;
    int command_;
    std::string text_;
};

class MessageRequest {
public:
    MessageRequest() = default;
    explicit MessageRequest(http::Request request) : request_(std::move(request)) {}
    const http::Request& getRequest() const { return request_; }

private:
    http::Request request_;
};

}  // namespace pl
