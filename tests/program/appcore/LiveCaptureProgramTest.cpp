// The real program with a capture card: FFmpeg's virtual test source, opened through the same
// backend and live input as a video4linux card, shows its picture in the video window and plays
// its sound in the mix; closing stops the capture cleanly. A deck's video and an overlay clip
// show there too.

#include "LibraryFile.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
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

// How many pixels of the PNG the colour test takes; -1 when it cannot be read.
long countPixels(const std::string& png, const std::function<bool(int r, int g, int b)>& isColour) {
    wxImage image;
    if (!image.LoadFile(png, wxBITMAP_TYPE_PNG)) return -1;
    long count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (isColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))) ++count;
    return count;
}

// Pixels of the colour bars' magenta (75 %): only the captured picture has them.
long magentaPixels(const std::string& png) {
    return countPixels(png,
                       [](int r, int g, int b) { return std::abs(r - 191) < 24 && g < 24 && std::abs(b - 191) < 24; });
}

// Pixels of the deck clip's yellow green, whole or mixed with black: nothing in the skin has it.
long clipPixels(const std::string& png) {
    return countPixels(png, [](int r, int g, int b) { return g > 60 && g > r + 20 && r > b + 40; });
}

// Pixels of the overlay clip's pink: nothing in the skin has it.
long pinkPixels(const std::string& png) {
    return countPixels(png, [](int r, int g, int b) { return r > 150 && g < 70 && b > 100 && b < 190; });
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

// The video window shown at the start, and a library of one track; the overlay list named.
bool writeVideoData(const std::string& data, const std::string& track, const std::string& title,
                    const std::string& overlays = "") {
    std::filesystem::create_directories(data + "/Settings");
    std::filesystem::create_directories(data + "/Database");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    settings.setValue("VideoEnabled", 1, 0, false, false);
    if (!overlays.empty()) settings.setValue("CurrentOverlaysFilename", overlays.c_str(), 0, false, false);
    wxInitAllImageHandlers();
    return settings.saveAll() &&
           dravik::test::writeLibrary(data + "/Database/database.xml", 1, [&](int, TZUDatabaseTrack& record) {
               record.tags[TagFileName] = ZUString(track.c_str());
               record.tags[TagTitle] = ZUString(title.c_str());
           });
}

// The program on a screen of its own, from the end of its start-up until it is closed.
class VideoProgram {
public:
    testing::AssertionResult start(const std::string& home, const ProgramRun::Environment& extra = {}) {
        if (screen_.display().empty()) return testing::AssertionFailure() << "no X server";
        program_.emplace(home, screen_, extra);
        if (!program_->waitForLog("start-up's one-shot work done", kStartMs))
            return testing::AssertionFailure() << program_->log();
        return testing::AssertionSuccess();
    }
    ProgramRun& operator*() { return *program_; }
    ProgramRun* operator->() { return &*program_; }
    // Closes it without saving; its exit status.
    int close() {
        program_->command("answer yes");
        program_->command("close");
        return program_->waitForExit(60000);
    }

private:
    VirtualScreen screen_{1920, 1200};
    std::optional<ProgramRun> program_;
};

TEST(ProgramLiveCapture, ATestSourceCardShowsItsPictureInTheVideoWindowAndPlaysItsSound) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    // One track, so that the program does not ask for tracks at its start.
    ASSERT_TRUE(writeVideoData(data, "/music/a track.mp3", "a track"));

    PacedAlsaCapture capture(home.path());
    VideoProgram program;
    ASSERT_TRUE(
        program.start(home.path(), {{"DRAVIK_CAPTURE_TEST_VIDEO", "lavfi:smptebars=size=640x360:rate=25"},
                                    {"DRAVIK_CAPTURE_TEST_SOUND", "lavfi:sine=frequency=1000:sample_rate=48000"}}));
    ASSERT_TRUE(program->waitForLog("start capturing on device 'Test source'", 60000)) << captureLines(program->log());

    // The tone reaches the output through the mixer.
    EXPECT_TRUE(dravik::test::waitFor([&] { return latestTone(capture, kToneHz) > kToneAmplitude / 2; }, 60000))
        << "tone " << latestTone(capture, kToneHz) << "\n"
        << captureLines(program->log());
    EXPECT_NEAR(latestTone(capture, kToneHz), kToneAmplitude, kToneAmplitude / 4);

    // The colour bars cover the video window.
    std::string shot;
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            shot = screenshot(*program, "program_live_capture.png");
            return magentaPixels(shot) > 5000;
        },
        60000))
        << magentaPixels(shot) << " magenta pixels\n"
        << captureLines(program->log());

    EXPECT_EQ(program.close(), 0) << captureLines(program->log());
    EXPECT_EQ(program->log().find("no signal"), std::string::npos) << captureLines(program->log());
}

// A deck's video plays in the video window: decoded ahead of the deck, uploaded on the render
// thread, mixed into the output.
TEST(ProgramDeckVideo, APlayingClipShowsItsPictureInTheVideoWindow) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string clip = home.file("clip.avi");
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg",       "-nostdin",
                                          "-hide_banner", "-loglevel",
                                          "error",        "-y",
                                          "-f",           "lavfi",
                                          "-i",           "color=c=0x96DC1E:s=320x180:r=25:d=30",
                                          "-f",           "lavfi",
                                          "-i",           "sine=frequency=440:sample_rate=44100:d=30",
                                          "-c:v",         "mjpeg",
                                          "-q:v",         "2",
                                          "-c:a",         "pcm_s16le",
                                          "-shortest",    clip}));
    ASSERT_TRUE(writeVideoData(data, clip, "clip"));

    VideoProgram program;
    ASSERT_TRUE(program.start(home.path()));
    std::string shot = screenshot(*program, "program_deck_video_before.png");
    EXPECT_LT(clipPixels(shot), 500) << "the clip's colour before it is loaded";

    program->command("load 0 " + clip);
    program->command("click deck_play_pause 0");
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            shot = screenshot(*program, "program_deck_video.png");
            return clipPixels(shot) > 5000;
        },
        60000))
        << clipPixels(shot) << " pixels of the clip's colour\n"
        << program->log();

    EXPECT_EQ(program.close(), 0) << program->log();
}

// An overlay clip of the current overlay list plays over the video window: decoded ahead on its
// own thread, uploaded and drawn on the render thread.
TEST(ProgramOverlayClip, AnEnabledVideoOverlayShowsItsPictureInTheVideoWindow) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string clip = home.file("pink.avi");
    ASSERT_TRUE(
        dravik::test::runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "color=c=0xDC1E96:s=160x90:r=25:d=4", "-c:v", "mjpeg", "-q:v", "2", clip}));
    const std::string overlays = home.file("clip-overlays.xml");
    dravik::test::writeTextFile(
        overlays,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<overlays version=\"1\">\n"
        "<overlay index=\"1\" enabled=\"1\" type=\"imageOrVideo\" nametext=\"clip\" file=\"pink.avi\" "
        "font=\"Arial\" fontstyle=\"normal\" fontsize=\"48\" align=\"center\" cr=\"1.0000\" cg=\"1.0000\" "
        "cb=\"1.0000\" opacity=\"1.0000\" posx=\"0.5000\" posy=\"0.5000\" width=\"0.5000\" height=\"0.5000\" "
        "rotation=\"0.0000\" />\n</overlays>\n");
    ASSERT_TRUE(writeVideoData(data, clip, "pink", overlays));

    VideoProgram program;
    ASSERT_TRUE(program.start(home.path()));
    std::string shot;
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            shot = screenshot(*program, "program_overlay_clip.png");
            return pinkPixels(shot) > 2000;
        },
        60000))
        << pinkPixels(shot) << " pixels of the clip's colour\n"
        << program->log();

    EXPECT_EQ(program.close(), 0) << program->log();
}

}  // namespace
