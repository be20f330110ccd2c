/*
 * Builds both errors on their virtual base; a class derived further from either must initialise
 * pl::Error itself.
 */
#include "media/pulselocker/pl/api/ApiErrors.h"

namespace pl::api {
RequestError::RequestError(int64_t code, const std::string& message)
    : pl::Error(code, message, 0x0F500000, "RequestError") {}
RequestError::~RequestError() = default;

ApiError::ApiError(int64_t status, const std::string& message) : pl::Error(status, message, 0x0F510000, "ApiError") {}
ApiError::~ApiError() = default;
}  // namespace pl::api
