#pragma once
// The streaming client library's times: durations in microseconds and points on the
// system clock, with parsers for the texts the service and the library use.

#include <chrono>
#include <string>
#include <string_view>

namespace pl {
using Duration = std::chrono::microseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A whole number with an optional unit: "us", "ms", "s" (the default), "min" or "h"
// ("0", "250ms", "120"). Anything else raises pl::Error.
Duration parseDuration(std::string_view text);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" with an optional "Z", in UTC. Anything else
// raises pl::Error.
TimePoint parseDate(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string formatUtc(TimePoint when);
}  // namespace pl
