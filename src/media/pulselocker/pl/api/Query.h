#pragma once
// A catalogue search: which type of object (pl::Object::Type), the words, and the page.

#include <string>

namespace pl::api {
class Query {
public:
    static constexpr int kMaxLimit = 100;
    Query(int objectType, std::string text, int offset = 0, int limit = kMaxLimit)
        : objectType(objectType), text(std::move(text)), offset(offset), limit(limit) {}

    int objectType;
    std::string text;
    int offset;
    int limit;
};
}  // namespace pl::api
