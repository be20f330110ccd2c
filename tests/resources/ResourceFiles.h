#pragma once
// Where the program's own resources are in the source tree the tests run from.

#include <cstdlib>
#include <string>

namespace dravik::test {

inline std::string resourcesDir(const std::string& subfolder) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/resources/" + subfolder;
}

}  // namespace dravik::test
