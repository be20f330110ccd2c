#pragma once
// Lets test failures show ZUString values as text.

#include "base/common/ZUString.h"

#include <ostream>

inline void PrintTo(const ZUString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
