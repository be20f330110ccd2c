#pragma once
// How a paged answer of the service places its records in the whole list. The numbers come
// from the service: they are checked against bounds far beyond any real list before any sum
// is made of them, so a hostile page can neither overflow nor keep the client paging for ever.

#include "media/pulselocker/pl/JSONNode.h"

#include <cstddef>

namespace pl {
constexpr std::size_t kMaxPagedRecords = 100000;
constexpr int kMaxPages = 2000;

struct PageShape {
    long long offset, limit, count, total;
};

// The page's offset, limit, count and total; what the answer leaves out is what was asked
// for (offset, limit) or the records it holds (count). A limit past the one asked for is the
// one asked for. Raises api::RequestError 5 for a list longer than kMaxPagedRecords, 6 for
// numbers outside the list, and the JSON errors.
PageShape readPageShape(const JSONNode& answer, long long offset, long long limit, std::size_t records);
}  // namespace pl
