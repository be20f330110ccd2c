#pragma once
// Transport failures the network strategy reports to the streaming client library:
// NetError for any request that got no HTTP answer, OfflineError (a NetError) when the
// service could not be reached at all (no name resolution, no connection).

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
}  // namespace pl::net
