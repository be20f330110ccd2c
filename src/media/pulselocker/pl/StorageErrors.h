#pragma once
// The failures the store reports to the streaming client library: StorageError
// for anything the store refuses or cannot do, NotFoundError (a StorageError)
// for a record or media file that is not there.

#include "media/pulselocker/pl/Error.h"

#include <string>

namespace pl::storage {
class StorageError : public virtual pl::Error {
public:
    StorageError(int64_t code, const std::string& message);
    ~StorageError() override;

protected:
    StorageError() = default;
};

class NotFoundError : public virtual StorageError {
public:
    NotFoundError(int64_t code, const std::string& message);
    ~NotFoundError() override;
};
}  // namespace pl::storage
