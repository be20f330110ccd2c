// The real program closed with "Quit Now" while a drive holds a read, with both kinds of drive
// that stopped answering: one that gives up on a killed process's request and one that holds it
// through the kill (a network share whose server is gone). The close's window names the file on
// the drive, and only it; Quit Now keeps what both decks hold (the track whose deck waits for the
// drive, and the other deck's local track) as a normal close does; no window of the program stays
// on the screen while the drive still holds the process; a start meanwhile says which drive it
// waits for; and a close while an addition waits for a share whose look-ups hang says so and quits.

#include "AudioFixtures.h"
#include "HungDrive.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/image.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dravik::test::dataFolder;
using dravik::test::HungDrive;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr const char* kEnded = "closing: ending the process without the threads left running";

std::string makeSong(const std::string& path, const std::vector<std::string>& codec) {
    EXPECT_TRUE(dravik::test::makeAudio(path, 44100, 2, 20.0, codec)) << "ffmpeg is needed for " << path;
    return path;
}

void writeLibrary(const std::string& data, const std::vector<std::string>& files) {
    fs::create_directories(data + "/Database");
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", static_cast<int>(files.size()),
                                           [&](int i, TZUDatabaseTrack& track) {
                                               track.tags[TagFileName] = ZUString(files[i].c_str());
                                               track.tags[TagTitle] = ZUString(fs::path(files[i]).stem().c_str());
                                           }));
}

// The deck's analysis of the song is in the library (the test signal has no beat: no tempo).
bool analysed(const std::string& log, const std::string& song) {
    const std::string line = "no tempo found: trackId=";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        if (log.substr(at, log.find('\n', at) - at).find("fn='" + song + "'") != std::string::npos) return true;
    return false;
}

// The drive lets go before the program's run ends: a killed process waits for it otherwise.
struct ReleasedFirst {
    HungDrive& drive;
    ~ReleasedFirst() { drive.release(); }
};

// The titles of the windows the X server shows now.
std::vector<std::string> shownWindows(Display* display) {
    std::vector<std::string> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return {"(no tree)"};
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        char* title = nullptr;
        shown.push_back(XFetchName(display, children[i], &title) && title ? title : "(no title)");
        if (title) XFree(title);
    }
    if (children) XFree(children);
    return shown;
}

// The screen as the X server shows it, saved among the test pictures: the program that a drive
// holds cannot take a picture itself.
void screenPicture(Display* display, const std::string& file) {
    XWindowAttributes screen{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &screen);
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(screen.width),
                               static_cast<unsigned>(screen.height), AllPlanes, ZPixmap);
    ASSERT_NE(pixels, nullptr);
    wxImage image(screen.width, screen.height);
    unsigned char* out = image.GetData();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    const unsigned long masks[3] = {pixels->red_mask, pixels->green_mask, pixels->blue_mask};
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            for (unsigned long mask : masks)
                *out++ = static_cast<unsigned char>((pixel & mask) >> __builtin_ctzl(mask));
        }
    XDestroyImage(pixels);
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(std::string(DRAVIK_TEST_ARTIFACTS) + "/" + file), wxBITMAP_TYPE_PNG));
}

// The files the close's window named, in the order it named them.
std::vector<std::string> namedByTheClose(const std::string& log) {
    std::vector<std::string> named;
    const std::string line = "closing: waiting for '";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        const size_t from = at + line.size();
        named.push_back(log.substr(from, log.find("'\n", from) - from));
    }
    return named;
}

std::string kindName(const testing::TestParamInfo<HungDrive::Kind>& info) {
    return info.param == HungDrive::Kind::HoldsThroughKill ? "HoldsThroughKill" : "GivesUpOnInterrupt";
}

class ProgramQuitNow : public testing::TestWithParam<HungDrive::Kind> {
protected:
    bool holdsThroughKill() const { return GetParam() == HungDrive::Kind::HoldsThroughKill; }

    // After "Quit Now": the program ends, at once where the drive gives the killed process's read
    // up; where the drive holds it, the process stays until the drive answers but no window of it
    // stays on the screen. The log of the run.
    std::string quitNow(ProgramRun& program, HungDrive& drive, const VirtualScreen& screen,
                        const std::string& picture) {
        // One connection for the whole watch: a window may go while the tree is walked.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Display* display = XOpenDisplay(screen.display().c_str());
        EXPECT_NE(display, nullptr);
        if (!display) return program.log();
        EXPECT_FALSE(shownWindows(display).empty()) << "the close's window shows";
        program.command("button Quit Now");
        if (!holdsThroughKill()) {
            EXPECT_EQ(program.waitForExit(program.waitMs(60000)), 0) << program.log();
            XCloseDisplay(display);
            return program.log();
        }
        EXPECT_TRUE(program.waitForLog(kEnded, 60000)) << program.log();
        std::vector<std::string> shown;
        EXPECT_TRUE(waitFor([&] { return (shown = shownWindows(display)).empty(); }, program.waitMs(20000)))
            << "still shown: " << (shown.empty() ? "" : shown.front());
        screenPicture(display, picture);
        XCloseDisplay(display);
        EXPECT_EQ(::kill(program.pid(), 0), 0) << "the drive still holds the process";
        EXPECT_GT(drive.waiting(), 0);
        return program.log();
    }
};

// The log's lines about what the decks stored and what the close waited for.
std::string storing(const std::string& log) {
    return dravik::test::linesWith(log, {"Details", "stripe", "deck ", "closing", "rror"});
}

// What a close stores of a deck's track: its hot cue and its waveform stripe.
void expectStored(const dravik::test::SavedLibrary& saved, const std::string& data, const std::string& song,
                  const std::string& log) {
    const auto record = saved.records.find(song);
    ASSERT_NE(record, saved.records.end()) << song;
    EXPECT_EQ(record->second.cuePoints[0], 0) << "the hot cue set on the deck: " << song;
    ZUString stripe;
    EXPECT_TRUE(ZUDatabase::getStripePath(ZUString((data + "/Stripes").c_str()), record->second.stripeName, &stripe))
        << "the waveform stripe: " << song << "\n"
        << storing(log);
    EXPECT_TRUE(fs::exists(stripe.toStdString())) << "the waveform stripe's file: " << song;
}

TEST_P(ProgramQuitNow, KeepsWhatBothDecksHoldAndLeavesNoWindowWhileTheDriveHoldsALoad) {
    TempDir home;
    TempDir files;
    const std::string data = dataFolder(home.path());
    const std::string backing = files.file("backing"), share = files.file("share");
    fs::create_directories(backing);
    fs::create_directories(share);
    const std::vector<std::string> pcm = {"-c:a", "pcm_s16le"};
    const std::string first = makeSong(home.file("first.wav"), pcm);
    const std::string second = makeSong(home.file("second.wav"), pcm);
    makeSong(backing + "/next on the share.mp3", {"-c:a", "libmp3lame"});
    const std::string next = share + "/next on the share.mp3";
    writeLibrary(data, {first, second});
    HungDrive drive(backing, share, GetParam());
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    std::string log;
    {
        ProgramRun program(home.path(), screen);
        const ReleasedFirst letGo{drive};
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        // Each deck's track analysed, with a hot cue at its start.
        for (const auto& [deck, song] : {std::pair{0, first}, std::pair{1, second}}) {
            program.command("load " + std::to_string(deck) + " " + song);
            ASSERT_TRUE(waitFor([&] { return analysed(program.log(), song); }, program.waitMs(120000)))
                << program.log();
            program.command("click deck_cuepos_1 " + std::to_string(deck));
            EXPECT_EQ(dravik::test::ask(program, "probe button deck_cuepos_1 " + std::to_string(deck),
                                        "test: button deck_cuepos_1 " + std::to_string(deck) + " ", 10000),
                      "lit");
        }

        // The first deck's next song is on the drive, which stops answering while it is read.
        drive.hang();
        program.command("load 0 " + next);
        ASSERT_TRUE(waitFor([&] { return drive.waiting() > 0; }, program.waitMs(60000))) << program.log();
        const size_t from = program.log().size();
        program.command("answer yes");
        program.command("later close");
        ASSERT_TRUE(program.waitForLog("closing: waiting for '" + next + "'", 60000)) << program.log().substr(from);
        program.pause(500);  // the window is drawn within a pass or two
        screenshot(program, "program_quit_now_waits_for_a_decks_load.png");
        log = quitNow(program, drive, screen, "program_quit_now_screen_while_the_drive_holds_a_load.png");
        for (const std::string& named : namedByTheClose(log.substr(from)))
            EXPECT_EQ(named, next) << "the close waits for the file on the drive alone";

        if (holdsThroughKill()) {
            // A start meanwhile says what the earlier program waits for, and ends.
            ProgramRun again(home.path(), screen);
            const std::string said = "test: message 'DRAVIK 3 LE has not ended yet";
            ASSERT_TRUE(again.waitForLog(said, kStartMs)) << again.log();
            const std::string message = again.log().substr(again.log().find(said));
            EXPECT_NE(message.find("The drive at '" + share + "'"), std::string::npos) << message;
            EXPECT_NE(message.find("holds '" + next + "'"), std::string::npos) << message;
            EXPECT_NE(message.find("It ends when the drive answers."), std::string::npos) << message;
            again.waitForExit(again.waitMs(60000));
            drive.release();
            EXPECT_EQ(program.waitForExit(program.waitMs(60000)), 0);
        }
    }
    EXPECT_NE(log.find("closing: the user quits without waiting for the decks"), std::string::npos) << log;

    // Both decks' tracks as a normal close stores them.
    const dravik::test::SavedLibrary saved = dravik::test::readLibrary(data);
    ASSERT_TRUE(saved.loaded);
    expectStored(saved, data, first, log);
    expectStored(saved, data, second, log);
    // Once the earlier program ended, a start is a normal one and forgets what it wrote.
    if (holdsThroughKill()) {
        ProgramRun later(home.path(), screen);
        ASSERT_TRUE(later.waitForLog("library ready", kStartMs)) << later.log();
        EXPECT_EQ(fs::file_size(data + "/running.lock"), 0u);
        later.command("answer yes");
        later.command("close");
        EXPECT_EQ(later.waitForExit(later.waitMs(60000)), 0) << later.log();
    }
}

TEST_P(ProgramQuitNow, ACloseWhileAnAdditionWaitsForAShareWhoseLookUpsHangSaysSoAndQuits) {
    TempDir home;
    TempDir files;
    const std::string data = dataFolder(home.path());
    const std::string backing = files.file("backing"), share = files.file("share");
    fs::create_directories(backing);
    fs::create_directories(share);
    const std::string local = makeSong(home.file("local.mp3"), {"-c:a", "libmp3lame"});
    for (const char* name : {"one.mp3", "two.mp3"})
        makeSong(backing + "/" + name, {"-c:a", "libmp3lame"});
    writeLibrary(data, {local});
    HungDrive drive(backing, share, GetParam());
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        const ReleasedFirst letGo{drive};
        ASSERT_TRUE(program.waitForLog("library ready", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        drive.hang(true);
        program.command("drop playlist " + share);
        ASSERT_TRUE(waitFor([&] { return drive.waiting() > 0; }, program.waitMs(60000))) << program.log();

        const size_t from = program.log().size();
        program.command("answer yes");
        program.command("later close");
        ASSERT_TRUE(program.waitForLog("closing: waiting for '" + share, 60000)) << program.log().substr(from);
        program.pause(500);
        screenshot(program, "program_quit_now_waits_for_an_addition.png");
        const std::string log =
            quitNow(program, drive, screen, "program_quit_now_screen_while_the_drive_holds_an_addition.png");
        EXPECT_NE(log.find("closing: the user quits without waiting for the additions"), std::string::npos)
            << log.substr(from);
        if (holdsThroughKill()) {
            drive.release();
            EXPECT_EQ(program.waitForExit(program.waitMs(60000)), 0);
        }
    }
    const dravik::test::SavedLibrary saved = dravik::test::readLibrary(data);
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(saved.records.count(local), 1u) << "the library is saved whole";
}

INSTANTIATE_TEST_SUITE_P(Drives, ProgramQuitNow,
                         testing::Values(HungDrive::Kind::GivesUpOnInterrupt, HungDrive::Kind::HoldsThroughKill),
                         kindName);

}  // namespace
