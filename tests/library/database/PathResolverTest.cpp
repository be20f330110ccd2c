#include "TempDir.h"
#include "library/database/ZUPathResolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

using dravik::test::TempDir;

namespace {

// Paths lead where realpath says, through links absolute and relative, ".." after a link taken
// from where the link leads; a loop of links and a missing name lead nowhere.
TEST(PathResolver, PathsLeadWhereTheirLinksLead) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    fs::create_directories(root + "/real/deep");
    fs::create_directories(root + "/links");
    fs::create_directory_symlink(root + "/real/deep", root + "/links/abs");
    fs::create_directory_symlink("../real/deep", root + "/links/rel");
    fs::create_symlink("loop2", root + "/links/loop1");
    fs::create_symlink("loop1", root + "/links/loop2");
    ZUPathResolver resolver;
    const struct {
        std::string path;
        std::string leadsTo;  // empty: nowhere
    } cases[] = {
        {root + "/links/abs", root + "/real/deep"},
        {root + "/links/rel/", root + "/real/deep"},
        {root + "/links/rel/..", root + "/real"},
        {root + "/links/./abs/../deep", root + "/real/deep"},
        {root + "//real///deep", root + "/real/deep"},
        {root + "/links/loop1", ""},
        {root + "/links/missing/x", ""},
        {"relative/path", ""},
    };
    for (const auto& c : cases) {
        const auto found = resolver.resolveWaking(c.path);
        EXPECT_EQ(found.value_or(""), c.leadsTo) << c.path;
    }
}

// Only folders on devices already read are read while looking for what is awake: a path through
// another device leads nowhere until something woke it.
TEST(PathResolver, FoldersOnDevicesNotReadYetAreLeftUnread) {
    struct stat proc {};
    if (::stat("/proc/self", &proc) != 0) GTEST_SKIP() << "no /proc";
    TempDir dir;
    ZUPathResolver resolver;
    ASSERT_TRUE(resolver.resolveWaking(dir.path()));
    EXPECT_TRUE(resolver.findAwake(dir.path()));
    EXPECT_FALSE(resolver.findAwake("/proc/self/cwd")) << "/proc is another device, not read yet";
    ASSERT_TRUE(resolver.resolveWaking("/proc/1"));
    const auto found = resolver.findAwake("/proc/self");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->device, proc.st_dev);
}

}  // namespace
