// The running savers' shared policy with the library's times (no settling): a change waits for
// the longest wait or a request, a write that failed rests for the longest wait unless asked, a
// failure is reported with its file and why, and a write that chose not to write only logged.

#include "base/common/ZUSavePolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = ZUSavePolicy::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

struct Reported {
    std::string path;
    bool saved;
    std::string failed;
};

TEST(SavePolicy, WithoutSettlingAChangeWaitsForTheLongestWaitOrARequest) {
    constexpr minutes kWait{3};
    ZUSavePolicy policy({Clock::duration::zero(), kWait}, "library");
    std::vector<Reported> reports;
    const auto report = [&](const std::string& path, bool saved, const ZUSaveFailure& failure) {
        reports.push_back({path, saved, failure.path});
    };
    const Clock::time_point t0{};
    policy.begin("0", true, t0);
    EXPECT_FALSE(policy.due("0", t0 + minutes(10), false)) << "what was read is saved";
    const Clock::time_point t1 = t0 + minutes(20);
    EXPECT_FALSE(policy.due("1", t1, false));
    EXPECT_FALSE(policy.due("2", t1 + kWait - seconds(1), false)) << "no settling: changes wait on";
    ASSERT_TRUE(policy.due("2", t1 + kWait, false));

    // Fails as a save does whose folder is gone: through the stream, which says why.
    const std::string nowhere = "/nowhere/database.xml";
    const auto failing = [&] { return writeFileAtomically(ZUString(nowhere.c_str()), "x"); };
    EXPECT_FALSE(policy.write("2", nowhere, failing, t1 + kWait, report));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].saved);
    EXPECT_EQ(reports[0].failed, nowhere);
    const Clock::time_point failedAt = t1 + kWait;
    EXPECT_FALSE(policy.due("2", failedAt + kWait - seconds(1), false)) << "rests after a failure";
    EXPECT_TRUE(policy.due("2", failedAt + seconds(1), true)) << "unless asked";
    EXPECT_FALSE(policy.write(
        "2", nowhere, [] { return false; }, failedAt + seconds(1), report));
    EXPECT_EQ(reports.size(), 1u) << "a write that chose not to write is only logged";
    EXPECT_TRUE(policy.due("2", failedAt + seconds(1) + kWait, false));
    EXPECT_TRUE(policy.write(
        "2", nowhere, [] { return true; }, failedAt + seconds(1) + kWait, report));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].saved);
    EXPECT_FALSE(policy.due("2", failedAt + minutes(30), true)) << "nothing left to write";
}

}  // namespace
