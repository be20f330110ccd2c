// The real program on a screen without a window manager, as a user meets it: the main window
// lies wholly on the screen with the skin's aspect, a video window stored on a screen that is
// gone comes back onto this one, and the preferences and information windows close with
// Escape and with their close buttons (closing the preferences saves them), and the program
// closed with a pop-up menu open ends and saves. Under a window manager, which answers a leave
// of full screen later than the toolkit, the window comes back at the size it had, in both skins,
// and the Add tracks window opens centred over it, as without one.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "skin/gui/ZUPreferences.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <wx/image.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool found = false;
    bool inside(int screenW, int screenH) const { return x >= 0 && y >= 0 && x + w <= screenW && y + h <= screenH; }
};

// The window of that title under `window` (a window manager's frames hold the program's).
Window windowNamed(Display* display, Window window, const std::string& title) {
    // A window may go while the tree is walked (a tooltip, a closed dialog): no fault, and the
    // default handler would end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool same = title == name;
        XFree(name);
        if (same) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = windowNamed(display, children[i], title);
    if (children) XFree(children);
    return found;
}

// Where the X server shows the window of that title: its client area on the screen, whatever frame
// a window manager put round it (the program's own listing says where the toolkit believes it
// is); not found while it is not viewable.
Rect placeOnScreen(const std::string& displayName, const std::string& title) {
    Rect r;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return r;
    if (const Window window = windowNamed(display, DefaultRootWindow(display), title)) {
        XWindowAttributes a{};
        Window child = 0;
        if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable &&
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &r.x, &r.y, &child)) {
            r.w = a.width;
            r.h = a.height;
            r.found = true;
        }
    }
    XCloseDisplay(display);
    return r;
}

std::string text(const Rect& r) {
    return std::to_string(r.w) + "x" + std::to_string(r.h) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
}

// The last place the program logged for the shown window of that title, after `from`.
Rect shownWindow(const std::string& log, const std::string& title, size_t from = 0) {
    const std::regex line("test: window '" + title + "' at (-?\\d+),(-?\\d+) size (\\d+)x(\\d+)");
    Rect r;
    const std::string tail = log.substr(std::min(from, log.size()));
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line); it != std::sregex_iterator(); ++it)
        r = {std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), true};
    return r;
}

// The shown windows as the program sees them now: the log from the listing on.
std::string listWindows(ProgramRun& program) {
    static int round = 0;
    const size_t from = program.log().size();
    program.command("places");
    // Logged after the listing: the listing is complete then.
    const std::string mark = "mark windows-" + std::to_string(++round);
    program.command(mark);
    EXPECT_TRUE(program.waitForLog("test: " + mark + "\n", 20000));
    return program.log().substr(from);
}

// How much of a band of the picture is not black: the skin's top bar is drawn there.
double litShare(const wxImage& image, int top, int bottom) {
    long lit = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.GetWidth(); x += 2) {
            ++all;
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) > 40) ++lit;
        }
    return all ? static_cast<double>(lit) / all : 0;
}

// The program's log lines about where its windows went, for failure messages.
std::string placementLines(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("placed") != std::string::npos || line.find("OnSize") != std::string::npos ||
            line.find("test: window") != std::string::npos || line.find("rror") != std::string::npos)
            out += line + "\n";
    return out;
}

// A library of one track, so that the program does not ask for tracks at its start.
void writeLibrary(const std::string& path) {
    ASSERT_TRUE(dravik::test::writeLibrary(path, 1, [](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString("/music/a track.mp3");
        track.tags[TagTitle] = ZUString("a track");
    }));
}

// Points the mouse at a window and presses Escape, which goes to the window with the keyboard.
void escapeOver(ProgramRun& program, const Rect& window) {
    program.command("pointer " + std::to_string(window.x + window.w / 2) + " " + std::to_string(window.y + 10));
    program.command("key Escape");
}

TEST(ProgramWindow, TheWindowFitsTheScreenAndTheDialogsClose) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string settingsFile = data + "/Settings/preferences.xml";
    {
        // The video window was last on a second screen, which is gone.
        std::filesystem::create_directories(data + "/Settings");
        std::filesystem::create_directories(data + "/Database");
        writeLibrary(data + "/Database/database.xml");
        ZUPreferences settings(settingsFile.c_str(), nullptr);
        settings.setValue("VideoEnabled", 1, 0, false, false);
        settings.setValue("VideoX", 2500, 0, false, false);
        settings.setValue("VideoY", 300, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    std::string windows = listWindows(program);
    const Rect main = shownWindow(windows, "DRAVIK 3 LE");
    ASSERT_TRUE(main.found) << windows;
    EXPECT_TRUE(main.inside(kScreenW, kScreenH)) << placementLines(program.log());
    const Rect video = shownWindow(windows, "Video");
    ASSERT_TRUE(video.found) << windows;
    EXPECT_TRUE(video.inside(kScreenW, kScreenH)) << "video window at " << video.x << "," << video.y;

    // The skin is drawn with its own aspect: the client area the program chose for it.
    std::smatch placed;
    const std::string log = program.log();
    const std::regex placedLine("main window placed at .*\\(client (\\d+)x(\\d+)\\)");
    std::string lastPlaced;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), placedLine); it != std::sregex_iterator(); ++it)
        lastPlaced = (*it)[0];
    ASSERT_TRUE(std::regex_search(lastPlaced, placed, placedLine)) << log;
    std::smatch skin;
    ASSERT_TRUE(std::regex_search(log, skin, std::regex("skinWidth=(\\d+), skinHeight=(\\d+)")));
    const double skinAspect = std::stod(skin[1]) / std::stod(skin[2]);
    const double clientAspect = std::stod(placed[1]) / std::stod(placed[2]);
    EXPECT_NEAR(clientAspect, skinAspect, 0.005) << lastPlaced;

    wxInitAllImageHandlers();
    // A window just placed is drawn whole a few passes later; a loaded machine may show it black till then.
    wxImage onScreen;
    for (int attempt = 0; attempt < 10; ++attempt) {
        onScreen = wxImage(screenshot(program, "program_window_on_screen.png"));
        if (!onScreen.IsOk() ||
            (litShare(onScreen, main.y + main.h - 40, main.y + main.h) > 0.2 && litShare(onScreen, 0, 40) > 0.2))
            break;
        program.pause(1000);
    }
    ASSERT_TRUE(onScreen.IsOk());
    EXPECT_GT(litShare(onScreen, main.y + main.h - 40, main.y + main.h), 0.2) << "the skin's bottom is on the screen";
    EXPECT_GT(litShare(onScreen, 0, 40), 0.2) << "the skin's top bar is on the screen\n"
                                              << placementLines(program.log());

    // The preferences: Escape closes them, which saves what changed.
    program.command("click cfg -1");
    ASSERT_TRUE(program.waitForLog("test: click cfg -1", 20000));
    windows = listWindows(program);
    const Rect preferences = shownWindow(windows, "Preferences");
    ASSERT_TRUE(preferences.found) << windows;
    EXPECT_TRUE(preferences.inside(kScreenW, kScreenH));
    screenshot(program, "program_preferences_open.png");
    std::filesystem::remove(settingsFile);
    program.command("click deck_key_lock 0");
    escapeOver(program, preferences);
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Preferences").found; }, 20000))
        << "Escape closes the preferences";
    EXPECT_TRUE(std::filesystem::exists(settingsFile)) << "closing the preferences saves them";

    // ... and so does their close button.
    program.command("click cfg -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Preferences").found; }, 20000));
    program.command("button Close");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Preferences").found; }, 20000))
        << "the close button closes the preferences";

    // The information window, both ways; it comes back when asked for again.
    program.command("click show_info_window -1");
    ASSERT_TRUE(program.waitForLog("test: click show_info_window -1", 20000));
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Info").found; }, 20000))
        << program.log();
    const Rect info = shownWindow(listWindows(program), "Info");
    EXPECT_TRUE(info.inside(kScreenW, kScreenH));
    screenshot(program, "program_info_open.png");
    escapeOver(program, info);
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Info").found; }, 20000))
        << "Escape closes the information window";
    program.command("click show_info_window -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Info").found; }, 20000));
    program.command("button Close");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Info").found; }, 20000))
        << "the close button closes the information window";

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace

namespace {

// The title of the window seen at that point of the screen.
std::string windowAt(ProgramRun& program, int x, int y) {
    const size_t from = program.log().size();
    program.command("windowat " + std::to_string(x) + " " + std::to_string(y));
    const std::string prefix = "test: window at " + std::to_string(x) + "," + std::to_string(y) + " is '";
    if (!program.waitForLog(prefix, 20000)) return "(no answer)";
    const std::string log = program.log();
    const size_t at = log.find(prefix, from);
    if (at == std::string::npos) return "(no answer)";
    const size_t start = at + prefix.size();
    return log.substr(start, log.find('\'', start) - start);
}

void writeSettings(const std::string& data, const std::function<void(ZUPreferences&)>& fill) {
    std::filesystem::create_directories(data + "/Settings");
    std::filesystem::create_directories(data + "/Database");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    fill(settings);
    ASSERT_TRUE(settings.saveAll());
}

// How much of a rectangle of the picture is lit.
double litShareIn(const wxImage& image, const wxRect& r) {
    long lit = 0, all = 0;
    for (int y = r.y; y < r.y + r.height; y += 2)
        for (int x = r.x; x < r.x + r.width; x += 2) {
            ++all;
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) > 40) ++lit;
        }
    return all ? static_cast<double>(lit) / all : 0;
}

// The video window ticked in the settings is seen over the main window at every start, and its
// full screen covers the screen with the picture where it belongs.
TEST(ProgramWindow, TheVideoWindowIsSeenAtEveryStartAndFillsTheScreen) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 1, 0, false, false); });
    writeLibrary(data + "/Database/database.xml");
    wxInitAllImageHandlers();
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    for (int run = 0; run < 2; ++run) {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        const std::string windows = listWindows(program);
        const Rect video = shownWindow(windows, "Video");
        ASSERT_TRUE(video.found) << "run " << run << ": " << windows;
        // The main window is raised as start-up ends: the video window must come back over it.
        EXPECT_TRUE(dravik::test::waitFor(
            [&] { return windowAt(program, video.x + video.w / 2, video.y + video.h / 2) == "Video"; }, 10000))
            << "run " << run << ": the video window is under the main window";
        screenshot(program, "program_video_window_run" + std::to_string(run + 1) + ".png");
        if (run == 1) {
            // The full-screen picture: the window covers the screen, the mix's logo in its corner.
            program.command("button Fullscreen");
            EXPECT_TRUE(dravik::test::waitFor(
                [&] {
                    const Rect r = shownWindow(listWindows(program), "Video");
                    return r.x == 0 && r.y == 0 && r.w == kScreenW && r.h == kScreenH;
                },
                20000))
                << listWindows(program);
            EXPECT_EQ(windowAt(program, kScreenW - 1, kScreenH - 1), "Video");
            // The resized window is painted some passes later; a loaded machine took over a second.
            wxImage full;
            dravik::test::waitFor(
                [&] {
                    full = wxImage(screenshot(program, "program_video_full_screen.png"));
                    return full.IsOk() && litShareIn(full, wxRect(0, 0, kScreenW - 450, kScreenH)) < 0.01;
                },
                60000);
            ASSERT_TRUE(full.IsOk());
            EXPECT_GT(litShareIn(full, wxRect(kScreenW - 400, kScreenH - 200, 400, 200)), 0.02)
                << "the logo in the picture's lower right corner";
            EXPECT_LT(litShareIn(full, wxRect(0, 0, kScreenW - 450, kScreenH)), 0.01)
                << "the black picture elsewhere, no skin showing at its edges";
        }
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
        ZUPreferences saved((data + "/Settings/preferences.xml").c_str(), nullptr);
        saved.loadAll();
        int enabled = -1;
        EXPECT_TRUE(saved.getValue("VideoEnabled", enabled));
        EXPECT_EQ(enabled, 1) << "run " << run << ": closing keeps the video window enabled";
    }
}

// A start with an empty library asks for tracks; without a window manager the question must
// close by its own Cancel button and by Escape, as closing it does: nothing is added.
TEST(ProgramWindow, TheAddTracksQuestionClosesByCancelAndEscape) {
    constexpr int kTableMenuAddDialog = 520;
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Add tracks").found; }, 30000))
        << listWindows(program);
    const std::string windows = listWindows(program);
    const Rect question = shownWindow(windows, "Add tracks");
    EXPECT_TRUE(question.inside(kScreenW, kScreenH));
    // Over the middle of the main window, where the user looks, not where nothing placed it.
    const Rect main = shownWindow(windows, "DRAVIK 3 LE");
    ASSERT_TRUE(main.found) << windows;
    EXPECT_NEAR(question.x + question.w / 2, main.x + main.w / 2, 2) << windows;
    EXPECT_NEAR(question.y + question.h / 2, main.y + main.h / 2, 2) << windows;
    // ... and there on the screen, not only where the toolkit believes it is.
    const Rect seen = placeOnScreen(screen.display(), "Add tracks");
    EXPECT_NEAR(seen.x + seen.w / 2, main.x + main.w / 2, 2) << text(seen);
    EXPECT_NEAR(seen.y + seen.h / 2, main.y + main.h / 2, 2) << text(seen);
    screenshot(program, "program_add_tracks_question.png");
    escapeOver(program, question);
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Add tracks").found; }, 20000))
        << "Escape closes the question";

    program.command("later tablemenu playlist " + std::to_string(kTableMenuAddDialog));
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Add tracks").found; }, 20000));
    program.command("button Cancel");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Add tracks").found; }, 20000))
        << "Cancel closes the question";
    EXPECT_EQ(program.log().find("test: file chooser"), std::string::npos) << "no chooser followed";

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Seconds of a quiet tone, stereo 16-bit, at a path: something for a deck to play.
std::string writeTone(const std::string& path, int seconds) {
    constexpr int kRate = 44100;
    const uint32_t frames = static_cast<uint32_t>(kRate * seconds), data = frames * 4;
    std::string bytes = "RIFF";
    auto put = [&bytes](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    for (const auto& [value, size] :
         std::vector<std::pair<uint32_t, int>>{{16, 4}, {1, 2}, {2, 2}, {kRate, 4}, {kRate * 4, 4}, {4, 2}, {16, 2}})
        put(value, size);
    bytes += "data";
    put(data, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(2000 * std::sin(2 * M_PI * 440.0 * f / kRate)));
        put(v, 2);
        put(v, 2);
    }
    dravik::test::writeTextFile(path, bytes);
    return path;
}

// A recording named without its extension: the note that says ".aif" was added shows beside the
// skin, over no deck, and asks nothing: the decks take a hand's clicks (through the X server, which
// a modal box would keep from them) while it shows, and it goes when the recording ends. A
// recording that cannot start says why in a note too, which holds no deck, and its OK closes it.
TEST(ProgramWindow, TheRecordingsNotesHoldNoDeckAndGoWithTheRecording) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    writeLibrary(data + "/Database/database.xml");
    const std::string track = writeTone(home.file("tone.wav"), 60);
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + track);
    const auto deck = [&] { return dravik::test::ask(program, "probe deck 0", "test: deck 0 ", 10000); };
    ASSERT_TRUE(dravik::test::waitFor([&] { return deck().find(" of 2646000 ") != std::string::npos; }, 60000))
        << deck();

    program.command("answer file " + home.file("mix"));
    ASSERT_TRUE(dravik::test::chooseFromMenu(program, "recording", -1, "Record audio mix")) << program.log();
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Recording").found; }, 30000))
        << listWindows(program);
    EXPECT_NE(program.log().find("note shown: Recording to \"mix.aif\": the mix is recorded as AIFF, so \".aif\" was "
                                 "added to the chosen name."),
              std::string::npos)
        << program.log();
    const std::string windows = listWindows(program);
    const Rect note = shownWindow(windows, "Recording"), main = shownWindow(windows, "DRAVIK 3 LE");
    ASSERT_TRUE(main.found) << windows;
    EXPECT_TRUE(note.inside(kScreenW, kScreenH)) << windows;
    EXPECT_GT(note.y, main.y + main.h / 2) << "over the lower half, away from the decks: " << windows;

    // A hand's clicks on PLAY while the note shows.
    program.command("xclick deck_play_pause 0");
    EXPECT_TRUE(dravik::test::waitFor([&] { return deck().find("playing") != std::string::npos; }, 20000)) << deck();
    screenshot(program, "program_recording_note.png");
    EXPECT_TRUE(shownWindow(listWindows(program), "Recording").found) << "the note waits for no answer";
    program.command("xclick deck_play_pause 0");
    EXPECT_TRUE(dravik::test::waitFor([&] { return deck().find("stopped") != std::string::npos; }, 20000)) << deck();
    EXPECT_TRUE(std::filesystem::exists(home.file("mix.aif")));

    program.command("click recording -1");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Recording").found; }, 20000))
        << "the note goes with the recording";
    EXPECT_TRUE(program.waitForLog("note withdrawn: Recording", 20000)) << program.log();

    // Its folder gone: the recording does not start, and says why beside the skin.
    program.command("answer file " + home.file("gone/take"));
    ASSERT_TRUE(dravik::test::chooseFromMenu(program, "recording", -1, "Record audio mix")) << program.log();
    ASSERT_TRUE(
        dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Recording not started").found; }, 30000))
        << listWindows(program);
    EXPECT_NE(program.log().find("note shown: The recording could not start because its file could not be written"),
              std::string::npos)
        << program.log();
    program.command("xclick deck_play_pause 0");
    EXPECT_TRUE(dravik::test::waitFor([&] { return deck().find("playing") != std::string::npos; }, 20000)) << deck();
    program.pause(1000);  // on the screen a pass or two later
    screenshot(program, "program_recording_not_started_note.png");
    program.command("button OK");
    EXPECT_TRUE(
        dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Recording not started").found; }, 20000))
        << "OK closes the note";
    EXPECT_NE(deck().find("playing"), std::string::npos) << "the deck plays on";
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Closed while a pop-up menu shows (its own loop running), the program ends as promptly as
// without it, and saves its settings and library as ever.
TEST(ProgramWindow, ClosingWithAMenuOpenEndsAndSavesEverything) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    const std::string settingsFile = data + "/Settings/preferences.xml";
    const std::string libraryFile = data + "/Database/database.xml";
    writeLibrary(libraryFile);
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(dravik::test::openMenu(program, "recording", -1)) << program.log();
    screenshot(program, "program_menu_open_at_close.png");
    const auto settingsBefore = std::filesystem::last_write_time(settingsFile);
    const auto libraryBefore = std::filesystem::last_write_time(libraryFile);

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    EXPECT_GT(std::filesystem::last_write_time(settingsFile), settingsBefore) << "the settings are saved";
    EXPECT_GT(std::filesystem::last_write_time(libraryFile), libraryBefore) << "the library is saved";
}

// The preferences stay open while their skin drop-down shows its list; the skin chosen there
// is drawn whole, its track tables' columns inside them.
TEST(ProgramWindow, ThePreferencesSwitchTheSkinThroughTheirOwnDropDown) {
    constexpr int kSkinList = 10037;
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    writeLibrary(data + "/Database/database.xml");
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    program.command("click cfg -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Preferences").found; }, 20000));
    program.command("press " + std::to_string(kSkinList) + " 12");  // its button opens the list
    program.pause(2000);
    screenshot(program, "program_preferences_skin_list_open.png");
    EXPECT_TRUE(shownWindow(listWindows(program), "Preferences").found) << "opening the drop-down keeps them open";
    program.command("key Escape");  // closes the list
    program.pause(1000);
    EXPECT_TRUE(shownWindow(listWindows(program), "Preferences").found);

    program.command("choose " + std::to_string(kSkinList) + " Ziro Vodud Compact (2 decks)");
    ASSERT_TRUE(program.waitForLog("skinname=\"Ziro Vodud Compact", 60000) || program.waitForLog("Compact", 60000))
        << program.log();
    program.pause(3000);
    program.command("button Close");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Preferences").found; }, 20000))
        << listWindows(program) << screenshot(program, "program_window_preferences_stay.png");
    program.pause(2000);
    screenshot(program, "program_skin_switched.png");

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace

namespace {

// A library of tracks whose album, year and genre are too long for the side list's right column.
void writeLongTextLibrary(const std::string& path) {
    ASSERT_TRUE(dravik::test::writeLibrary(path, 6, [](int i, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(("/music/song" + std::to_string(i) + ".mp3").c_str());
        track.tags[TagTitle] = ZUString(("Song number " + std::to_string(i)).c_str());
        track.tags[TagArtist] = ZUString("Some Artist");
        track.tags[TagAlbum] = ZUString(i % 2 ? "Album" : "Dravik Demo Songs");
        track.tags[TagYear] = ZUString("2026");
        track.tags[TagGenre] = ZUString(i % 3 ? "House" : "Tech House");
    }));
}

// The side list's rows shorten texts too long for their boxes to whole characters, in the
// compact skin's narrow side list too, and a skin switch there and back leaves them as they were.
TEST(ProgramWindow, TheSideListsTextsStayWholeAcrossSkinSwitches) {
    constexpr int kSkinList = 10037;
    constexpr int kAppendAllToSideList = 121;
    // The default skin's side list on a 1920 x 1080 screen, which the skin fills.
    const wxRect sideList(1584, 846, 326, 224);
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    writeLongTextLibrary(data + "/Database/database.xml");
    wxInitAllImageHandlers();
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("tablemenu playlist " + std::to_string(kAppendAllToSideList));
    // The rows in the picture once the skin has drawn them: a loaded machine draws late.
    auto sideListPicture = [&](const std::string& name) {
        wxImage part;
        for (int attempt = 0; attempt < 30; ++attempt) {
            program.pause(2000);
            part = wxImage(screenshot(program, name)).GetSubImage(sideList);
            if (part.IsOk() && litShareIn(part, wxRect(0, 0, sideList.width, sideList.height)) > 0.02) break;
        }
        return part;
    };
    const wxImage before = sideListPicture("program_side_list_default_skin.png");
    for (const char* skin : {"Ziro Vodud Compact (2 decks)", "Ziro Vodud (2 decks)"}) {
        program.command("click cfg -1");
        ASSERT_TRUE(
            dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Preferences").found; }, 20000));
        const size_t from = program.log().size();
        program.command(std::string("choose ") + std::to_string(kSkinList) + " " + skin);
        ASSERT_TRUE(dravik::test::waitFor(
            [&] { return program.log().find(std::string("loadSkin '") + skin, from) != std::string::npos; }, 60000))
            << program.log();
        program.command("button Close");
        EXPECT_TRUE(
            dravik::test::waitFor([&] { return !shownWindow(listWindows(program), "Preferences").found; }, 20000));
        if (skin[11] == 'C') {
            program.pause(2000);
            screenshot(program, "program_side_list_compact_skin.png");
        }
    }
    const wxImage after = sideListPicture("program_side_list_switched_back.png");
    ASSERT_TRUE(before.IsOk() && after.IsOk());
    EXPECT_GT(litShareIn(before, wxRect(0, 0, sideList.width, sideList.height)), 0.02) << "rows shown";
    EXPECT_EQ(0, std::memcmp(before.GetData(), after.GetData(), sideList.width * sideList.height * 3))
        << "the side list is drawn as before the switches";
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace

namespace {

// A window manager (openbox) on the test's own X server, stopped by the destructor.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) : display_(display) { start(); }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether it manages the screen: it names itself on the root window. On a loaded machine
    // openbox now and then ends at once, saying nothing, with status 1: it is started again.
    bool manages() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            if (starts_ < kMostStarts) start();
        }
        Display* display = XOpenDisplay(display_.c_str());
        if (!display) return false;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const bool named = check != None &&
                           XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                              &type, &format, &items, &left, &data) == Success &&
                           items > 0;
        if (data) XFree(data);
        XCloseDisplay(display);
        return named;
    }
    // Maps the top-level window of that title again, as a task bar does to restore it.
    void restore(const std::string& title) const {
        Display* display = XOpenDisplay(display_.c_str());
        if (!display) return;
        if (const Window window = windowNamed(display, DefaultRootWindow(display), title)) XMapRaised(display, window);
        XFlush(display);
        XCloseDisplay(display);
    }

private:
    void start() {
        starts_++;
        pid_ = dravik::test::spawn({"openbox", "--sm-disable"}, dravik::test::environmentWith({{"DISPLAY", display_}}),
                                   "/dev/null");
    }

    static constexpr int kMostStarts = 5;
    std::string display_;
    pid_t pid_ = -1;
    int starts_ = 0;
};

// The client size the skin was last drawn at ("new w=W, h=H"); 0 x 0 when none was logged.
wxSize drawnSize(const std::string& log) {
    static const std::regex line("new w=(\\d+), h=(\\d+),");
    wxSize size;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        size = wxSize(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return size;
}

std::string text(const wxSize& size) {
    return std::to_string(size.x) + "x" + std::to_string(size.y);
}

bool isFullScreen(ProgramRun& program) {
    const Rect r = shownWindow(listWindows(program), "DRAVIK 3 LE");
    return r.w == kScreenW && r.h == kScreenH;
}

// Waits until the skin is drawn at that size (any other than the screen's when none is given)
// and still is once the window manager had time to answer; the size it is drawn at then.
std::string settlesAt(ProgramRun& program, const wxSize& size = wxSize()) {
    dravik::test::waitFor(
        [&] {
            const wxSize drawn = drawnSize(program.log());
            return size == wxSize() ? drawn != wxSize(kScreenW, kScreenH) : drawn == size;
        },
        20000);
    program.pause(2000);
    return text(drawnSize(program.log()));
}

// The window as the picture shows it: the skin over the whole window, not a thumbnail.
void expectSkinFills(ProgramRun& program, const std::string& name) {
    const Rect main = shownWindow(listWindows(program), "DRAVIK 3 LE");
    ASSERT_TRUE(main.found && main.inside(kScreenW, kScreenH))
        << main.x << "," << main.y << " " << main.w << "x" << main.h;
    const wxRect window(main.x, main.y, main.w, main.h);
    wxImage picture;
    dravik::test::waitFor(
        [&] {
            picture = wxImage(screenshot(program, name));
            return picture.IsOk() && litShareIn(picture, window) > 0.3;
        },
        20000);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_GT(litShareIn(picture, window), 0.3) << name;
}

// The default skin fits a 1920 x 1080 screen, so a first start shows it full screen. Leaving full
// screen by the skin's button, and minimising from full screen and restoring, bring the window
// back at the size it had before, or at the skin's own on a first start; the compact skin's
// window comes back at its size too.
TEST(ProgramWindow, LeavingFullScreenUnderAWindowManagerBringsTheWindowBackAtItsSize) {
    constexpr int kSkinList = 10037;
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    writeLibrary(data + "/Database/database.xml");
    wxInitAllImageHandlers();
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    WindowManager manager(screen.display());
    ASSERT_TRUE(dravik::test::waitFor([&] { return manager.manages(); }, 20000)) << "openbox did not start";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(dravik::test::waitFor([&] { return isFullScreen(program); }, 20000)) << listWindows(program);

    // Back at the skin's own size, fitted to the work area within the window manager's frame:
    // its aspect, nearly the screen's width.
    program.command("click maximize -1");
    const std::string left = settlesAt(program);
    const wxSize own = drawnSize(program.log());
    EXPECT_NEAR(static_cast<double>(own.x) / own.y, 1920.0 / 1080.0, 0.01) << left << "\n"
                                                                           << placementLines(program.log());
    EXPECT_GT(own.x, kScreenW * 9 / 10) << left;
    EXPECT_FALSE(isFullScreen(program));
    expectSkinFills(program, "program_window_left_full_screen_default_skin.png");

    program.command("click maximize -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return isFullScreen(program); }, 20000)) << listWindows(program);
    program.command("click minimize -1");
    program.pause(2000);
    manager.restore("DRAVIK 3 LE");
    EXPECT_EQ(settlesAt(program, own), text(own)) << placementLines(program.log());
    expectSkinFills(program, "program_window_restored_default_skin.png");

    // The compact skin, smaller than the screen, shows in a window; full screen and back.
    program.command("click cfg -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return shownWindow(listWindows(program), "Preferences").found; }, 20000));
    const size_t from = program.log().size();
    program.command("choose " + std::to_string(kSkinList) + " Ziro Vodud Compact (2 decks)");
    ASSERT_TRUE(dravik::test::waitFor(
        [&] { return program.log().find("loadSkin 'Ziro Vodud Compact", from) != std::string::npos; }, 60000))
        << program.log();
    // The new skin's list can be empty, and the first start's Add tracks question may then come
    // up, under the window manager beneath the preferences, which it holds: it is closed first.
    auto closeQuestion = [&](const std::string& windows) {
        const Rect question = shownWindow(windows, "Add tracks");
        if (question.found) escapeOver(program, question);
        return question.found;
    };
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            const std::string windows = listWindows(program);
            if (closeQuestion(windows)) return false;
            if (!shownWindow(windows, "Preferences").found) return true;
            program.command("button Close");
            program.pause(1000);
            return false;
        },
        30000))
        << listWindows(program) << screenshot(program, "program_window_preferences_stay.png")
        << program.log().substr(from);
    program.pause(2000);
    closeQuestion(listWindows(program));
    const wxSize compact = drawnSize(program.log());
    EXPECT_NEAR(static_cast<double>(compact.x) / compact.y, 1280.0 / 800.0, 0.01) << placementLines(program.log());
    program.command("click maximize -1");
    ASSERT_TRUE(dravik::test::waitFor([&] { return isFullScreen(program); }, 20000)) << listWindows(program);
    program.command("click maximize -1");
    EXPECT_EQ(settlesAt(program, compact), text(compact)) << placementLines(program.log());
    expectSkinFills(program, "program_window_left_full_screen_compact_skin.png");

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Under a window manager the ADD button's window opens centred over the main window, as it does
// without one; a window manager that took the screen after the program's windows showed (a
// desktop that starts it late, or starts it again) put it at the screen's top-left corner, over
// the recording buttons.
TEST(ProgramWindow, TheAddTracksWindowOpensCentredUnderAWindowManager) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    writeSettings(data, [](ZUPreferences& s) { s.setValue("VideoEnabled", 0, 0, false, false); });
    writeLibrary(data + "/Database/database.xml");
    wxInitAllImageHandlers();
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    WindowManager manager(screen.display());
    ASSERT_TRUE(dravik::test::waitFor([&] { return manager.manages(); }, 20000)) << "openbox did not start";

    program.command("menuclick add -1");
    // The window manager's title bar above the window moves its middle down by half its height.
    constexpr int kTitleBar = 30;
    Rect add, main;
    const bool centred = dravik::test::waitFor(
        [&] {
            main = placeOnScreen(screen.display(), "DRAVIK 3 LE");
            add = placeOnScreen(screen.display(), "Add tracks");
            return main.found && add.found && std::abs(add.x + add.w / 2 - (main.x + main.w / 2)) <= kTitleBar &&
                   std::abs(add.y + add.h / 2 - (main.y + main.h / 2)) <= kTitleBar;
        },
        30000);
    // The main window is drawn again a little after the window manager took it.
    dravik::test::waitFor(
        [&] {
            const wxImage picture(screenshot(program, "program_add_window_window_manager.png"));
            return picture.IsOk() && litShareIn(picture, wxRect(main.x, main.y, main.w, main.h)) > 0.3;
        },
        20000);
    EXPECT_TRUE(centred) << "Add tracks " << (add.found ? text(add) : "not shown") << ", main window " << text(main)
                         << "\n"
                         << listWindows(program);
    program.command("button Cancel");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !placeOnScreen(screen.display(), "Add tracks").found; }, 20000));

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Watches, on its own connection to the X server, which top-level windows are mapped on the
// screen, by title, until it is destroyed. Windows wholly off the screen (the toolkit's own
// helpers) are left out.
class MappedWindowsWatch {
public:
    explicit MappedWindowsWatch(const std::string& display) : thread_([this, display] { watch(display); }) {}
    ~MappedWindowsWatch() {
        stop_ = true;
        thread_.join();
    }
    MappedWindowsWatch(const MappedWindowsWatch&) = delete;
    MappedWindowsWatch& operator=(const MappedWindowsWatch&) = delete;
    std::set<std::string> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    void watch(const std::string& name) {
        // A window may go between the listing and the question about it: that is no fault.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Display* display = XOpenDisplay(name.c_str());
        if (!display) return;
        while (!stop_) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) {
                    XWindowAttributes a{};
                    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
                    if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= kScreenW || a.y >= kScreenH) continue;
                    char* title = nullptr;
                    const std::string shown = XFetchName(display, children[i], &title) && title ? title : "(no title)";
                    if (title) XFree(title);
                    std::lock_guard<std::mutex> hold(lock_);
                    seen_.insert(shown + " at " + std::to_string(a.x) + "," + std::to_string(a.y));
                }
                if (children) XFree(children);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::set<std::string> seen_;
    std::thread thread_;
};

// Every start after the first shows the splash and then the main window, nothing else: the video
// window, which the user did not show, stays unmapped (it used to show empty at the top-left
// through the start).
TEST(ProgramWindow, AStartShowsOnlyTheSplashAndTheMainWindow) {
    TempDir home;
    {
        VirtualScreen first(kScreenW, kScreenH);
        ASSERT_FALSE(first.display().empty()) << "no X server";
        ProgramRun program(home.path(), first);
        ASSERT_TRUE(program.waitForLog("the first start's work is stored", kStartMs)) << program.log();
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    VirtualScreen screen(kScreenW, kScreenH);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    std::set<std::string> mapped;
    {
        MappedWindowsWatch watch(screen.display());
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        program.pause(3000);
        mapped = watch.seen();
        screenshot(program, "program_second_start.png");

        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    bool mainSeen = false;
    for (const std::string& window : mapped) {
        const bool main = window.rfind("DRAVIK 3 LE at ", 0) == 0;
        mainSeen = mainSeen || main;
        EXPECT_TRUE(main || window.rfind("Loading... at ", 0) == 0) << "mapped during the start: " << window;
    }
    EXPECT_TRUE(mainSeen);
}

}  // namespace
