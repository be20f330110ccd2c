// The real program with a capture card: FFmpeg's virtual test source, opened through the same
// backend and live input as a video4linux card, shows its picture in the video window and plays
// its sound in the mix; closing stops the capture cleanly.

#include "LibraryFile.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestWait.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr double kToneHz = 1000;
// FFmpeg's sine: 1/8 of full scale.
constexpr double kToneAmplitude = 0.125;
constexpr size_t kMeasuredFrames = 4410;

// The amplitude of one frequency in the left channel of the last frames played.
double latestTone(PacedAlsaCapture& capture, double hz) {
    const std::vector<float> samples = capture.samples();
    const size_t frames = samples.size() / 2;
    if (frames < kMeasuredFrames) return 0;
    const size_t from = frames - kMeasuredFrames;
    const double w = 2 * M_PI * hz / PacedAlsaCapture::kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < kMeasuredFrames; ++i) {
        const double x = samples[2 * (from + i)];
        re += x * std::cos(w * static_cast<double>(i));
        im -= x * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(kMeasuredFrames);
}

// Pixels of the colour bars' magenta (75 %): only the captured picture has them.
long magentaPixels(const std::string& png) {
    wxImage image;
    if (!image.LoadFile(png, wxBITMAP_TYPE_PNG)) return -1;
    long count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::abs(image.GetRed(x, y) - 191) < 24 && image.GetGreen(x, y) < 24 &&
                std::abs(image.GetBlue(x, y) - 191) < 24)
                ++count;
    return count;
}

std::string captureLines(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find("capture") != std::string::npos || line.find("rror") != std::string::npos) out += line + "\n";
        start = end + 1;
    }
    return out;
}

TEST(ProgramLiveCapture, ATestSourceCardShowsItsPictureInTheVideoWindowAndPlaysItsSound) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Settings");
    std::filesystem::create_directories(data + "/Database");
    {
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("VideoEnabled", 1, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    // One track, so that the program does not ask for tracks at its start.
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString("/music/a track.mp3");
        track.tags[TagTitle] = ZUString("a track");
    }));
    wxInitAllImageHandlers();

    PacedAlsaCapture capture(home.path());
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen,
                       {{"DRAVIK_CAPTURE_TEST_VIDEO", "lavfi:smptebars=size=640x360:rate=25"},
                        {"DRAVIK_CAPTURE_TEST_SOUND", "lavfi:sine=frequency=1000:sample_rate=48000"}});
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start capturing on device 'Test source'", 60000)) << captureLines(program.log());

    // The tone reaches the output through the mixer.
    EXPECT_TRUE(dravik::test::waitFor([&] { return latestTone(capture, kToneHz) > kToneAmplitude / 2; }, 60000))
        << "tone " << latestTone(capture, kToneHz) << "\n"
        << captureLines(program.log());
    EXPECT_NEAR(latestTone(capture, kToneHz), kToneAmplitude, kToneAmplitude / 4);

    // The colour bars cover the video window.
    std::string shot;
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            shot = screenshot(program, "program_live_capture.png");
            return magentaPixels(shot) > 5000;
        },
        60000))
        << magentaPixels(shot) << " magenta pixels\n"
        << captureLines(program.log());

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << captureLines(program.log());
    EXPECT_EQ(program.log().find("no signal"), std::string::npos) << captureLines(program.log());
}

}  // namespace
