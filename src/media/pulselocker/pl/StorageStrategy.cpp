/*
 * Default file access for a store that does not override it, built on standard binary streams,
 * with no grouping of saves.
 */
#include "media/pulselocker/pl/StorageStrategy.h"

#include <cstdio>
#include <fstream>

namespace pl {
StorageStrategy::~StorageStrategy() = default;

// A failed open still returns a non-null stream, so callers must test the stream's state.
std::shared_ptr<std::istream> StorageStrategy::_openFileForRead(const std::string& path) {
    return std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
}

std::shared_ptr<std::iostream> StorageStrategy::_openFileForWrite(const std::string& path) {
    return std::make_shared<std::fstream>(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
}

// The result is dropped, so removing a missing file passes silently.
void StorageStrategy::_removeFile(const std::string& path) {
    std::remove(path.c_str());
}
std::unique_ptr<StorageStrategy::Group> StorageStrategy::_beginGroup() {
    return nullptr;
}
}  // namespace pl
