/*
 * Saves a track's stripe to a temporary folder and compares the file with expected bytes, then
 * checks how saving fails. The fixture supplies the track and four entries for each array.
 * saveStripe leaves the stripe's name in the track, and getStripePath turns that name into the
 * path to read. Because the name stays there between calls, the order of saves within a test
 * matters.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ZUStringPrint.h"
#include "library/database/ZUDatabase.h"
#include "signal/analysis/ZUAudioDetection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using dravik::test::LogCapture;
using dravik::test::readTextFile;
using dravik::test::TempDir;

namespace {

// Lowest byte first on every machine: 4 gives 04 00 00 00. Building from a list of chars keeps the
// zero bytes in the string.
std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

std::string f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32(u);
}

class Stripe : public ::testing::Test {
protected:
    // The reset comes first because, with true, it empties the tags, the file name among them.
    Stripe() {
        ZUDatabase::resetTrack(&track_, true);
        track_.tags[TagFileName] = ZUString("/music/song.mp3");
    }
    TempDir dir_;
    ZUString folder_{dir_.path().c_str()};
    TZUDatabaseTrack track_;
    float values_[4] = {0.5f, 1.25f, -2.0f, 3.0f};
    float levels_[4] = {0.0f, 0.5f, 1.0f, 0.2f};
    float marks_[4] = {10.0f, 60.0f, 54.9995f, 70.0f};
};

TEST_F(Stripe, NewNameAndExactLayoutWithBeatMarks) {
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
    detector->setMarkValues(55, 65);  // as the deck does
    ASSERT_TRUE(ZUDatabase::saveStripe(&track_, folder_, detector.get(), true, 1.5f, values_, levels_, marks_, 4));
    ASSERT_TRUE(ZUDatabase::isStripeName(track_.stripeName)) << track_.stripeName.toStdString();
    ZUString path;
    ASSERT_TRUE(ZUDatabase::getStripePath(folder_, track_.stripeName, &path));
    std::string name = track_.stripeName.toStdString();
    EXPECT_EQ(path.toStdString(), dir_.path() + "/" + name.substr(0, 2) + "/" + name.substr(3));

    std::string expected = le32(1) + le32(4) + f32(0.5f) + f32(1.25f) + f32(-2.0f) + f32(3.0f) + f32(1.5f) + le32(4);
    // Each level becomes one byte, scaled by 255 and rounded: 0.5 gives 127.5, stored as 128, and
    // 0.2 gives 51.
    expected += std::string{'\0', static_cast<char>(128), static_cast<char>(255), static_cast<char>(51)};
    // The last four numbers are one code per mark, judged by the 55 and 65 set above: 10 and 70
    // give 3, 60 gives 1, and 54.9995, just under the lower limit, gives 2.
    expected += le32(1) + le32(4) + le32(1) + le32(3) + le32(1) + le32(2) + le32(3);
    EXPECT_EQ(readTextFile(path.toStdString()), expected);

    // A track that has a name keeps it; the file is rewritten, here without a detector.
    ZUString kept = track_.stripeName;
    ASSERT_TRUE(ZUDatabase::saveStripe(&track_, folder_, nullptr, false, 2.0f, values_, levels_, marks_, 4));
    EXPECT_EQ(track_.stripeName, kept);
    std::string bytes = readTextFile(path.toStdString());
    // 48 bytes: 28 up to the single float, then the level count, four packed levels and three
    // integers. No codes per mark follow.
    EXPECT_EQ(bytes.size(), 28u + 5u * 4u);
    EXPECT_EQ(bytes.substr(16 + 5 * 4), le32(0) + le32(4) + le32(1));
}

TEST_F(Stripe, FailuresAreReportedAndNoNameIsKept) {
    EXPECT_FALSE(ZUDatabase::saveStripe(nullptr, folder_, nullptr, true, 1, values_, levels_, marks_, 4));
    {
        LogCapture log;
        // A name already set fails with message (2); the empty one below fails with (1).
        track_.stripeName = ZUString("AB");
        EXPECT_FALSE(ZUDatabase::saveStripe(&track_, folder_, nullptr, true, 1, values_, levels_, marks_, 4));
        EXPECT_NE(log.text().find("error: cannot open stripe (2) for writing='AB' for file '/music/song.mp3'"),
                  std::string::npos);
    }
    {
        // A stripes folder that cannot hold the file: reported, and the track keeps no name.
        LogCapture log;
        track_.stripeName = ZUString();
        ZUString missing(dir_.file("missing/deeper").c_str());
        EXPECT_FALSE(ZUDatabase::saveStripe(&track_, missing, nullptr, true, 1, values_, levels_, marks_, 4));
        EXPECT_TRUE(track_.stripeName.isEmpty());
        EXPECT_NE(log.text().find("error: cannot open stripe (1) for writing="), std::string::npos);
    }
    // A name of another form never becomes a path outside the stripes folder.
    track_.stripeName = ZUString("../../escape");
    // The save succeeds because the track is given a new name of the accepted form.
    ASSERT_TRUE(ZUDatabase::saveStripe(&track_, folder_, nullptr, true, 1, values_, levels_, marks_, 4));
    EXPECT_TRUE(ZUDatabase::isStripeName(track_.stripeName));
    struct stat st;
    EXPECT_NE(stat(dir_.file("../../escape").c_str(), &st), 0);
    ZUString path;
    EXPECT_FALSE(ZUDatabase::getStripePath(folder_, ZUString("../../escape"), &path));
}

}  // namespace
