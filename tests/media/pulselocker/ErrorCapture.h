#pragma once
// Runs a callable that must raise E and returns the raised error, so a test can
// check its code and message; a missing or different error fails the test.

#include <gtest/gtest.h>

#include <optional>

namespace dravik::test {
template <typename E, typename F>
std::optional<E> raised(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no error of the expected type was raised";
    return std::nullopt;
}
}  // namespace dravik::test
