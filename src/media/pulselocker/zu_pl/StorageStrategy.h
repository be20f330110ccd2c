#pragma once
// The store the program hands to the streaming client library: the library's
// storage strategy as it stands.

#include "media/pulselocker/pl-ref/StorageStrategy.h"

namespace zu_pl {
class StorageStrategy : public pl::ref::StorageStrategy {
public:
    using pl::ref::StorageStrategy::StorageStrategy;
    ~StorageStrategy() override = default;
};
}  // namespace zu_pl
