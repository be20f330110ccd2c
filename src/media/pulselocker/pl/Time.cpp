/*
 * Converts between text and the library's microsecond times. Both parsers read digits by hand and
 * hand bad input to one function that throws, so neither returns a partial result. Dates are read
 * and written in UTC, whatever the machine's time zone.
 */
#include "media/pulselocker/pl/Time.h"

#include "media/pulselocker/pl/Error.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace pl {
namespace {
constexpr uint32_t kTimeClass = 0x0F230000;

[[noreturn]] void refuse(const char* what, std::string_view text) {
    throw Error(1, std::string(what) + ": \"" + std::string(text) + "\"", kTimeClass, "TimeError");
}

// Exactly `digits` decimal digits at `at`, or -1.
int number(std::string_view text, size_t at, size_t digits) {
    // Positions past the end give -1 too, so parseDate can ask for fields of a text that is too
    // short.
    if (at + digits > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

Duration parseDuration(std::string_view text) {
    size_t digits = 0;
    long long value = 0;
    // Stops after 15 digits; a sixteenth is left in the unit and refused there.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 15)
        value = value * 10 + (text[digits++] - '0');
    if (digits == 0) refuse("Cannot parse duration", text);
    std::string_view unit = text.substr(digits);
    if (unit == "us") return Duration(value);
    if (unit == "ms") return std::chrono::milliseconds(value);
    if (unit.empty() || unit == "s") return std::chrono::seconds(value);
    if (unit == "min") return std::chrono::minutes(value);
    if (unit == "h") return std::chrono::hours(value);
    refuse("Cannot parse duration", text);
}

TimePoint parseDate(std::string_view text) {
    std::tm parts{};
    int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    // The day check fails first on a text shorter than ten characters, which makes the indexing
    // here and the substr(10) below valid.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || text[4] != '-' || text[7] != '-')
        refuse("Cannot parse date", text);
    int hour = 0, minute = 0, second = 0;
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
        hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
        // Second 60 is let through for leap seconds; timegm carries it into the next minute.
        if (rest[0] != 'T' || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
            text[13] != ':' || text[16] != ':' || !(text.size() == 19 || (text.size() == 20 && text[19] == 'Z')))
            refuse("Cannot parse date", text);
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return TimePoint(std::chrono::seconds(timegm(&parts)));
}

std::string formatUtc(TimePoint when) {
    const long long us = when.time_since_epoch().count();
    long long seconds = us / 1000000;
    long long micros = us % 1000000;
    // Division rounds toward zero, so a time before 1970 needs a borrow: -1 us becomes second -1
    // with 999999 us, written as 1969-12-31T23:59:59.999Z.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Stays as the result if gmtime_r cannot convert the time.
    char text[40] = "1970-01-01T00:00:00";
    if (gmtime_r(&whole, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[48];
    // Microseconds are cut to milliseconds, not rounded: 1999 gives .001.
    std::snprintf(out, sizeof out, "%s.%03lldZ", text, micros / 1000);
    return out;
}
}  // namespace pl
