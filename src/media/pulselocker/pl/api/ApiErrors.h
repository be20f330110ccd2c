#pragma once
// Failures of the service protocol: RequestError when a request cannot be made (no
// service address, sent too many times), ApiError when the service answers with an
// error status (its code is the HTTP status, its message the service's error text).

#include "media/pulselocker/pl/Error.h"

#include <string>

namespace pl::api {
class RequestError : public virtual pl::Error {
public:
    RequestError(int64_t code, const std::string& message);
    ~RequestError() override;
};

class ApiError : public virtual pl::Error {
public:
    ApiError(int64_t status, const std::string& message);
    ~ApiError() override;
};
}  // namespace pl::api
