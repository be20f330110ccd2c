#pragma once
// SQL identifiers (attached database and table names) cannot be bound as values.
// A name that is not a program constant passes through checkedIdentifier before
// it is put into statement text.

#include <string>

namespace pl::ref::sql {
// True for an ASCII letter or '_' followed by at most 63 letters, digits or '_'.
bool isSafeIdentifier(const std::string& name);

// The name itself; SQLError (SQLITE_MISUSE) for anything else.
const std::string& checkedIdentifier(const std::string& name);
}  // namespace pl::ref::sql
