/*
 * Works out the process's CPU load between two calls and reads the battery charge from a folder
 * with one subfolder per power supply, each holding one-line text files. The load depends on state
 * kept between calls: the timer's readings and the CPU seconds seen last time. The battery level
 * keeps no such state; it is read anew at each call, and any sign of mains power overrides the
 * charges.
 */
#include "base/platform/CZUCpuUsage.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// User plus system time of all the process's threads since it started; 0 when it cannot be read.
double processCpuSeconds() {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Sets value only on success. A missing or empty file gives false, and so does text without a
// leading number, for which stod throws.
bool readNumber(const std::string& path, double& value) {
    std::string text = readLine(path);
    if (text.empty()) return false;
    try {
        value = std::stod(text);
        return true;
    } catch (...) {
        return false;
    }
}

// The battery's charge as a ratio, from the energy or charge counters or the percentage.
bool batteryRatio(const std::string& supply, double& ratio) {
    // A counter pair counts only when both files are readable and full is above 0, which also
    // rules out a division by zero. For example, energy_now 30000000 and energy_full 40000000 give
    // 0.75, as does a capacity of 75.
    double now = 0, full = 0;
    for (const char* kind : {"energy", "charge"}) {
        if (readNumber(supply + "/" + kind + "_now", now) && readNumber(supply + "/" + kind + "_full", full) &&
            full > 0) {
            ratio = now / full;
            return true;
        }
    }
    if (readNumber(supply + "/capacity", now)) {
        ratio = now / 100.0;
        return true;
    }
    return false;
}

// Sorted because readdir promises no order. A folder that cannot be opened gives an empty list, as
// one without supplies does.
std::vector<std::string> supplyNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// At least 1, because getUsage divides by it.
CZUCpuUsage::CZUCpuUsage() : cores_(std::max(1, getTotalLogicalCores())) {}

void CZUCpuUsage::getUsage(float& first, float& usage) {
    first = 0;
    usage = 0;
    timer_.takeNewMeasurement();
    double cpu = processCpuSeconds();
    // The first call has no earlier reading to compare with, so it only stores the CPU seconds for
    // the next one.
    if (timer_.count >= 2) {
        double wallSeconds = static_cast<double>(timer_.latest - timer_.previous) / 1000.0;
        // For example, 0.5 CPU seconds over readings 1000 ms apart on 4 cores give 0.5 / 1 / 4 =
        // 0.125.
        if (wallSeconds > 0) usage = static_cast<float>((cpu - previousCpuSeconds_) / wallSeconds / cores_);
    }
    previousCpuSeconds_ = cpu;
}

void CZUCpuUsage::getBatteryLevel(float& level) {
    level = 1;
    const std::string& folder = zuSystemPaths().powerSupply;
    std::vector<std::string> names = supplyNames(folder);
    if (names.empty()) {
        // A machine without supplies (a desktop) runs on mains: nothing wrong, only traced,
        // and once, not on every meter tick.
        static bool logged = false;
        if (!logged) ZULOG_DEBUG("cpu usage: no power sources listed");
        logged = true;
        return;
    }
    bool onMains = false;
    // Above any real charge: if no battery yields a ratio, it stays 2, fails the 1.5 test below
    // and the level remains 1.
    double lowest = 2;
    for (const std::string& name : names) {
        std::string supply = folder + "/" + name;
        std::string type = readLine(supply + "/type");
        if (type == "Mains" || type == "USB" || type == "UPS") {
            if (readLine(supply + "/online") == "1") onMains = true;
            continue;
        }
        if (type != "Battery") continue;
        std::string status = readLine(supply + "/status");
        if (status == "Charging" || status == "Full" || status == "Not charging") onMains = true;
        double ratio;
        if (!batteryRatio(supply, ratio)) {
            ZULOG("Error in IOPSGetPowerSourceDescription");
            continue;
        }
        lowest = std::min(lowest, ratio);
    }
    // The clamp takes in a counter slightly past its full value: 1.02 becomes 1.
    if (!onMains && lowest <= 1.5) level = static_cast<float>(std::clamp(lowest, 0.0, 1.0));
}
