/*
 * Reads a page's numbers, filling absent ones from the request, and refuses those out of bounds
 * before a caller adds them up.
 */
#include "media/pulselocker/pl/Paging.h"

#include "media/pulselocker/pl/api/ApiErrors.h"

#include <string>

namespace pl {
PageShape readPageShape(const JSONNode& answer, long long offset, long long limit, std::size_t records) {
    PageShape shape{
        answer.has("offset") ? answer.intAt("offset") : offset, answer.has("limit") ? answer.intAt("limit") : limit,
        answer.has("count") ? answer.intAt("count") : static_cast<long long>(records), answer.intAt("total")};
    const long long most = static_cast<long long>(kMaxPagedRecords);
    if (shape.offset < 0 || shape.offset > most || shape.count < 0 || shape.count > most || shape.total < 0)
        throw api::RequestError(6, "The service answered a page outside its list.");
    if (shape.total > most)
        throw api::RequestError(5,
                                "The service's list is longer than " + std::to_string(kMaxPagedRecords) + " records.");
    // Keeps the step to the next page positive: when 100 was asked for, an answered 0 or 500
    // becomes 100, while 50 stays.
    if (shape.limit <= 0 || shape.limit > limit) shape.limit = limit;
    return shape;
}
}  // namespace pl
