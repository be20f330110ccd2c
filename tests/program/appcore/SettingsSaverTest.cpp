// The settings saver's timing over fake files and a fake clock: what start-up made is written at
// the first look, a change once it settled and at the latest after the longest wait even while
// changes keep coming, a file not read is never written, and a failed save is told and tried
// again only after a wait; a file the user moved is told by its place now.

#include "program/appcore/ZUSettingsSaver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Clock = ZUSettingsSaver::Clock;
using std::chrono::seconds;

struct FakeFile {
    bool ready = true;
    int changes = 0;
    bool fails = false;
    std::string movedTo;  // the place the user moved the file to, when set
    std::vector<std::string> written;
};

ZUSettingsSaver::File fileOver(FakeFile& f, const std::string& path, bool readIsSaved) {
    return {path,
            [&f] { return f.ready; },
            [&f] { return std::to_string(f.changes); },
            [&f, path](const std::string& state) {
                // Fails as a save does whose folder is gone: through the stream, which says why.
                if (f.fails) return writeFileAtomically(ZUString(path.c_str()), "x");
                f.written.push_back(state);
                return true;
            },
            readIsSaved,
            [&f, path] { return f.movedTo.empty() ? path : f.movedTo; }};
}

struct Reported {
    std::string path;
    bool saved;
};

TEST(SettingsSaver, WritesWhatStartUpMadeAtOnceAndAChangeOnceSettledOrWaitedLongEnough) {
    FakeFile made, read, unread;
    unread.ready = false;
    std::vector<Reported> reports;
    ZUSettingsSaver saver(
        {fileOver(made, "made", false), fileOver(read, "read", true), fileOver(unread, "unread", false)},
        [&](const std::string& path, bool saved, const ZUSaveFailure&) {
            reports.push_back({path, saved});
        });
    const Clock::time_point t0{};
    saver.check(t0);
    EXPECT_EQ(made.written, std::vector<std::string>{"0"}) << "the first start's defaults at once";
    EXPECT_TRUE(read.written.empty()) << "a file as it was read needs no save";
    EXPECT_TRUE(unread.written.empty());

    // A change waits until nothing changed for the settling time.
    read.changes = 1;
    saver.check(t0 + seconds(1));
    saver.check(t0 + seconds(1) + ZUSettingsSaver::kSettle - seconds(1));
    EXPECT_TRUE(read.written.empty());
    saver.check(t0 + seconds(1) + ZUSettingsSaver::kSettle);
    EXPECT_EQ(read.written, std::vector<std::string>{"1"});

    // Changes that keep coming are written once the longest wait passed.
    const Clock::time_point t1 = t0 + seconds(100);
    seconds at{0};
    for (; at <= ZUSettingsSaver::kMaxWait && made.written.size() == 1; at += seconds(1)) {
        ++made.changes;
        saver.check(t1 + at);
    }
    ASSERT_EQ(made.written.size(), 2u);
    EXPECT_EQ(at - seconds(1), ZUSettingsSaver::kMaxWait);
    EXPECT_TRUE(unread.written.empty()) << "a file start-up did not read is never written";

    // Once read, the unread file's state counts as a first start's.
    unread.ready = true;
    saver.saveNow();
    EXPECT_EQ(unread.written, std::vector<std::string>{"0"});
    for (const Reported& r : reports)
        EXPECT_TRUE(r.saved) << r.path;

    // A file the user moved while the program runs is told by its place now.
    read.movedTo = "moved";
    ++read.changes;
    saver.saveNow();
    EXPECT_EQ(read.written.back(), "2");
    EXPECT_EQ(reports.back().path, "moved");
}

TEST(SettingsSaver, AFailedSaveIsToldAndTriedAgainOnlyAfterTheLongestWait) {
    FakeFile f;
    f.fails = true;
    std::vector<Reported> reports;
    ZUSettingsSaver saver({fileOver(f, "/nowhere/preferences.xml", false)},
                          [&](const std::string& path, bool saved, const ZUSaveFailure& failure) {
                              reports.push_back({path, saved});
                              EXPECT_EQ(failure.path, saved ? "" : "/nowhere/preferences.xml");
                          });
    const Clock::time_point t0{};
    saver.check(t0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].saved);
    for (seconds at{1}; at < ZUSettingsSaver::kMaxWait; at += seconds(1))
        saver.check(t0 + at);
    EXPECT_EQ(reports.size(), 1u) << "not tried at every look";
    f.fails = false;
    saver.check(t0 + ZUSettingsSaver::kMaxWait);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].saved);
    EXPECT_EQ(reports[1].path, "/nowhere/preferences.xml");
    EXPECT_EQ(f.written, std::vector<std::string>{"0"});
}

}  // namespace
