/*
 * Checks names that must go into SQL text unbound, refusing any that fail by throwing.
 */
#include "media/pulselocker/pl-ref/sql/Identifier.h"

#include "media/pulselocker/pl-ref/sql/SQLError.h"

#include <sqlite3.h>

namespace pl::ref::sql {
namespace {
// Plain ASCII ranges keep the answer independent of the locale.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
}  // namespace

bool isSafeIdentifier(const std::string& name) {
    // So "_a1" passes, while "1a", "a-b" and an empty name fail.
    if (name.empty() || name.size() > 64 || !isLetter(name.front())) return false;
    for (char c : name)
        if (!isLetter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

const std::string& checkedIdentifier(const std::string& name) {
    if (!isSafeIdentifier(name)) throw SQLError(SQLITE_MISUSE, "Invalid SQL identifier '" + name + "'.");
    return name;
}
}  // namespace pl::ref::sql
