/*
 * The processor meter is tested against real CPU time, the battery level against a folder of small
 * files that imitates the system's power supply entries. The battery tests redirect a process-wide
 * path, which has to be put back after each one.
 */
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUFileSystem.h"
#include "base/platform/CZUCpuUsage.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace {

using dravik::test::TempDir;
using dravik::test::writeTextFile;

TEST(CZUCpuUsage, UsageIsTheMachineShareOfThisProcess) {
    CZUCpuUsage meter;
    // Starting at 5 shows that both outputs are written. The first call has no earlier sample to
    // compare with, so it yields 0.
    float first = 5, usage = 5;
    meter.getUsage(first, usage);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(usage, 0);
    // Burn some CPU time: the share is positive and never above the whole machine.
    std::clock_t start = std::clock();
    volatile unsigned spin = 0;
    // std::clock counts CPU time, so the loop uses about 50 ms of it however busy the machine is.
    // The volatile counter keeps the loop from being optimised away.
    while (std::clock() - start < CLOCKS_PER_SEC / 20)
        spin = spin + 1;
    meter.getUsage(first, usage);
    EXPECT_EQ(first, 0);
    EXPECT_GT(usage, 0.0f);
    EXPECT_LE(usage, 1.05f);
}

class BatteryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // zuSystemPaths returns a reference to shared state, so the old value is copied before it
        // is changed.
        saved_ = zuSystemPaths();
        zuSystemPaths().powerSupply = dir_.file("power_supply");
        std::filesystem::create_directory(zuSystemPaths().powerSupply);
    }
    void TearDown() override { zuSystemPaths() = saved_; }
    void supply(const std::string& name, const std::map<std::string, std::string>& files) {
        std::string folder = zuSystemPaths().powerSupply + "/" + name;
        std::filesystem::create_directory(folder);
        for (const auto& [file, value] : files)
            writeTextFile(folder + "/" + file, value + "\n");
    }
    float level() {
        // A level of -1 lies outside the valid range and would reveal an output that was never
        // set.
        float value = -1;
        CZUCpuUsage().getBatteryLevel(value);
        return value;
    }
    ZUSystemPaths saved_;
    TempDir dir_;
};

TEST_F(BatteryTest, NoSupplyOrMainsGivesFull) {
    EXPECT_EQ(level(), 1.0f);
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "40"}});
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    // Mains power that is online outweighs the discharging battery, so the result is 1.0 and not
    // 0.4.
    EXPECT_EQ(level(), 1.0f);
}

TEST_F(BatteryTest, LowestBatteryOnBatteryPower) {
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "30000"}, {"energy_full", "40000"}});
    supply("BAT1", {{"type", "Battery"}, {"status", "Discharging"}, {"charge_now", "1000"}, {"charge_full", "2000"}});
    supply("BAT2", {{"type", "Battery"}, {"status", "Discharging"}});  // no facts: skipped
    // BAT0 gives 30000 / 40000 = 0.75 and BAT1 gives 1000 / 2000 = 0.5; the lowest counts.
    EXPECT_FLOAT_EQ(level(), 0.5f);
}

TEST_F(BatteryTest, ChargingBatteryMeansMainsPower) {
    supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "20"}});
    EXPECT_EQ(level(), 1.0f);
}

}  // namespace
