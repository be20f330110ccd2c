/*
 * Makes a uniquely named folder and deletes its whole tree on destruction, ignoring errors there.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace dravik::test {

TempDir::TempDir() {
    const char* base = std::getenv("DRAVIK_TEST_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dravik-test-XXXXXX";
    // mkdtemp rewrites the six X in pattern itself, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace dravik::test
