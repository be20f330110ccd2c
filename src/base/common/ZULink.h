#pragma once
// One upward link of a lower library's link set (the struct of what it needs from above that
// start-up fills and installs whole). A link has no default and takes no literal null, so a
// set built without one of its links, or with a link left out as null, does not compile.

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class ZULink {
public:
    template <class U, class = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                !std::is_same_v<std::decay_t<U>, std::nullptr_t>>>
    ZULink(U&& value) : value_(std::forward<U>(value)) {}
    ZULink(std::nullptr_t) = delete;

    T get() const { return value_; }
    operator T() const { return value_; }

private:
    T value_;
};
