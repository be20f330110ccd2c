/*
 * Checks the exact text the logger writes, by pointing file descriptor 2 at a temporary file and
 * reading the lines back. A capturing test builds the capture first, logs, joins the threads that
 * log, then calls lines(), which puts the real standard error back before it reads. The logger is
 * one shared instance, so a test that changes its debug flag or output file resets it before going
 * on. The file test needs no capture: it hands the logger a FILE of its own.
 */
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures what the logger writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        ZULogging::getInstance();  // the "log started" line is not part of any capture
        std::fflush(stderr);
        file_ = std::tmpfile();
        // Keeps a second descriptor for the real standard error, since dup2 closes whatever
        // descriptor 2 referred to before.
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        // Needed when a failed ASSERT leaves the test before lines() is called; after lines() it
        // does nothing.
        restore();
        std::fclose(file_);
    }
    // Ends the capture. The logger's writes share the file's offset and leave it at the end, hence
    // the seek to the start.
    std::vector<std::string> lines() {
        restore();
        std::fseek(file_, 0, SEEK_SET);
        std::vector<std::string> result;
        // A line over 8191 characters would be split into two entries; the longest expected below
        // has 4007 and a newline.
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            result.push_back(line);
        }
        return result;
    }

private:
    // saved_ doubles as the flag: -1 means already restored, so a second call cannot close the
    // descriptor twice.
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE* file_;
    int saved_;
};

// Tracing lines are off unless asked for (the test runs without DRAVIK_DEBUG_LOG).
TEST(ZULogging, DebugLinesOnlyWhileDebugIsOn) {
    ASSERT_FALSE(ZULogging::debugEnabled());
    StderrCapture capture;
    ZULOG_DEBUG("dbg%d", 1);
    ZULogging::setDebugEnabled(true);
    ZULOG_DEBUG("dbg%d", 2);
    ZULogging::setDebugEnabled(false);
    ZULOG_DEBUG("dbg%d", 3);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"-- qvm: dbg2"});
}

TEST(ZULogging, LineWithoutSourceSuffix) {
    StderrCapture capture;
    ZULOG("error: cannot open %s", "song.mp3");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "-- qvm: error: cannot open song.mp3");
}

TEST(ZULogging, SuffixNamesFileLineFunctionAndThread) {
    StderrCapture capture;
    std::thread worker([] {
        setThreadName("scratch");
        ZULogging::getInstance()->log("common/ZUThread.cpp", 12, "start", "hello");
    });
    // Joining before the next thread starts fixes the order of the two lines.
    worker.join();
    std::thread unnamed([] { ZULogging::getInstance()->log("a/b.cpp", 3, "f", "x"); });
    unnamed.join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-- qvm: hello (ZUThread.cpp:#12, start, thread:scratch)");
    // An unnamed thread shows a hexadecimal value not known beforehand, so only the start and the
    // closing bracket are checked.
    EXPECT_EQ(lines[1].rfind("-- qvm: x (b.cpp:#3, f, thread:0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].back(), ')');
}

TEST(ZULogging, LongThreadNamesLogInFull) {
    StderrCapture capture;
    // Each name is longer than the 15 characters Linux allows for a thread name.
    for (const char* name : {"renderingInfinite", "videoSourceRenderer", "streamingPreview"}) {
        std::thread worker([name] {
            setThreadName(name);
            ZULOG_HERE("tick");
        });
        worker.join();
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);  // no "cannot set thread name" line
    EXPECT_NE(lines[0].find("thread:renderingInfinite)"), std::string::npos);
    EXPECT_NE(lines[1].find("thread:videoSourceRenderer)"), std::string::npos);
    EXPECT_NE(lines[2].find("thread:streamingPreview)"), std::string::npos);
}

TEST(ZULogging, LongMessagesAreCutAndSuffixStillFits) {
    StderrCapture capture;
    std::string longText(5000, 'x');
    ZULOG("%s", longText.c_str());
    ZULogging::getInstance()->log("f.cpp", 1, "fn", "%s", longText.c_str());
    ZULOG("100%% sure %s", "50%");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The prefix "-- qvm: " has 8 characters, and 3999 of the 5000 x's are kept.
    EXPECT_EQ(lines[0].size(), 8u + 3999u);
    EXPECT_LT(lines[1].size(), 4096u);
    EXPECT_NE(lines[1].find(" (f.cpp:#1, fn, thread:"), std::string::npos);
    EXPECT_EQ(lines[2], "-- qvm: 100% sure 50%");
}

TEST(ZULogging, ConcurrentLinesStayWhole) {
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                ZULOG("thread %d line %d %s", t, i, "payload-payload-payload");
        });
    for (auto& thread : threads)
        thread.join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 800u);
    // The threads interleave freely, so only the count (4 * 200) and the wholeness of each line
    // are checked, not the order.
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("-- qvm: thread ", 0), 0u) << line;
        EXPECT_NE(line.find(" payload-payload-payload"), std::string::npos) << line;
    }
}

TEST(ZULogging, FileOutputWhenSet) {
    FILE* file = std::tmpfile();
    ZULogging::getInstance()->setOutputFile(file);
    ZULOG("to the file %d", 7);
    // Detached before fclose below, so that no later log line goes to a closed FILE.
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fseek(file, 0, SEEK_SET);
    char buffer[256] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, file), nullptr);
    EXPECT_STREQ(buffer, "-- qvm: to the file 7\n");
    std::fclose(file);
}

}  // namespace
