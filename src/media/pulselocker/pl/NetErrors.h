#pragma once
// Transport failures the network strategy reports to the streaming client library:
// NetError for any request that got no whole HTTP answer, OfflineError (a NetError) when the
// service could not be reached at all (no name resolution, no connection), SlowAnswerError (a
// NetError) when the service answered but its answer was not whole within the time its size
// allows.

#include "media/pulselocker/pl/Error.h"

#include <string>

namespace pl::net {
class NetError : public virtual pl::Error {
public:
    NetError(int64_t code, const std::string& message);
    ~NetError() override;

protected:
    NetError() = default;
};

class OfflineError : public virtual NetError {
public:
    OfflineError(int64_t code, const std::string& message);
    ~OfflineError() override;
};

class SlowAnswerError : public virtual NetError {
public:
    static constexpr uint32_t kClassCode = 0x0F420000;
    SlowAnswerError(int64_t code, const std::string& message);
    ~SlowAnswerError() override;
};
}  // namespace pl::net
