// Entry of every test program: a private HOME, a fixed collation locale and the
// real-time guard, then GoogleTest.

#include "RealtimeGuard.h"
#include "base/common/ZUString.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string makePrivateHome() {
    const char* base = std::getenv("DRAVIK_TEST_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dravik-home-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (pattern + "/Documents").c_str(), 1);
    return pattern;
}
}  // namespace

int main(int argc, char** argv) {
    std::string home = makePrivateHome();
    // ICU's POSIX locale sorts every capital first; tests state their locale.
    ZUString::setCollationLocale("en_US");
    dravik::test::installRealtimeGuard();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (!home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return result;
}
