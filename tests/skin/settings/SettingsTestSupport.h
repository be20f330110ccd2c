/*
 * Lets a test compare what the settings code did as plain text. The settings reach the engine and
 * the window through the links that SetUp() installs; the fakes turn commands into lines such as
 * "limiter 1" and answer questions from public fields that a test may set beforehand. The order is
 * SetUp(), then the test's own files and extra devices, then build(), then the checks. TearDown()
 * undoes all of it and can be followed by another SetUp() in the same test, which imitates a
 * restart.
 */
#pragma once
// The settings under test: the toolkit of ToolkitWindows.h, the language file
// of the resources, recording fakes of the engine and the main window, and a fixture that
// builds the preferences system over a temporary data folder and tears it down again.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ToolkitWindows.h"
#include "base/common/ZUAppFlags.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "output/audiodevice/CCAoutput.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <filesystem>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace dravik::test {

// The format may hold up to four %d and nothing else; arguments it doesn't name are ignored, and
// text beyond 255 characters is cut. A bool arrives as 0 or 1, so join("limiter %d", true) gives
// "limiter 1".
inline std::string join(const char* format, int a, int b = 0, int c = 0, int d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Records every call as one line, in order, with the thread it came on.
class RecordingEngine : public ZUSettingsEngine {
public:
    std::vector<std::string> calls;
    // Filled by note() together with calls, so threads[i] belongs to calls[i] until a test clears
    // one of the two alone.
    std::vector<std::thread::id> threads;
    // From here to internalMixer: answers the fake gives to the settings' questions, free for a
    // test to change.
    bool playing[2] = {false, false};
    bool output = true;
    bool opens = true;
    int latency = 1024;
    bool internalMixer = false;
    // Negative until the first outputUpdateDevices(), so outputIsOpen() says no before a device
    // has been chosen.
    int lastOutputDevice = -99;
    int lastBuffer = -1;

    void note(const std::string& call) {
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
    // Compares whole lines, so "outDeck 0 1" doesn't match "outDeck 0 12". It tells neither how
    // often nor in what order a call came; for that a test walks through calls.
    bool has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }

    // Questions like this one leave no line in calls. Decks 0 and 1 exist, which matches the size
    // of playing; deckIsPlayingTrack() indexes that array unchecked, so it must be asked for these
    // two alone.
    bool deckExists(int deck) override { return deck == 0 || deck == 1; }
    bool deckIsPlayingTrack(int deck) override { return playing[deck]; }
    void deckSetLoopMode(int deck, int mode) override { note(join("loopMode %d %d", deck, mode)); }
    void deckSetDetectMusicalKey(int deck, bool on) override { note(join("deckKey %d %d", deck, on)); }
    void deckSetSteadyBpmDetection(int deck, bool on) override { note(join("steadyBpm %d %d", deck, on)); }
    void deckSetAutoCueEnabled(int deck, bool on) override { note(join("autoCue %d %d", deck, on)); }
    void deckSetAutoCueDetectParams(int deck, bool soft, float a, float b) override {
        // The floats are cut towards zero to fit join(): 2.9 is recorded as 2, so a test can't see
        // a change in the fraction.
        note(join("autoCueParams %d %d %d %d", deck, soft, static_cast<int>(a), static_cast<int>(b)));
    }
    void setKeyLock(int deck, bool on) override { note(join("keyLock %d %d", deck, on)); }
    void mixerSetCrossfaderCurve(int start) override { note(join("curve %d", start)); }
    void mixerSetEnableCrossfaderAndVolume(int enable) override { note(join("faders %d", enable)); }
    bool hasOutput() override { return output; }
    void outputUpdateDevices(int out, int second, int frames, void*, int force) override {
        // Output 0, no second device (-1), 1184 frames and no force give "devices 0 -1 1184 0".
        // The pointer argument isn't recorded. The two fields below keep device and buffer size
        // for checks that don't need the whole line.
        note(join("devices %d %d %d %d", out, second, frames, force));
        lastOutputDevice = out;
        lastBuffer = frames;
    }
    // Follows the last request: device 0 counts as open while opens is true, and -1 as closed.
    // Setting opens to false plays a device that refuses to open.
    bool outputIsOpen() override { return opens && lastOutputDevice >= 0; }
    int outputLatency() override { return latency; }
    void outputSetLimiter(bool on) override { note(join("limiter %d", on)); }
    void outputRouteDeck(int deck, int v) override { note(join("outDeck %d %d", deck, v)); }
    void outputRouteSamplerMic(int v) override { note(join("outSamplerMic %d", v)); }
    void outputRouteHeadphones(int v) override { note(join("outHeadphones %d", v)); }
    void outputRouteZone(int zone, int v) override { note(join("outZone %d %d", zone, v)); }
    void inputRouteDeck(int deck, int v) override { note(join("inDeck %d %d", deck, v)); }
    void inputRouteMic(int v) override { note(join("inMic %d", v)); }
    bool outputIsFullyInternalMixer() override { return internalMixer; }
    void batchSetDetectMusicalKey(bool on) override { note(join("batchKey %d", on)); }
    void librarySetSearchInMiddleOfWords(bool on) override { note(join("middleOfWords %d", on)); }
    void startAutoMixNext() override { note("autoMixNext"); }
    void controllerNotification(const char* name, int deck, int value) override {
        note(std::string("notify ") + name + join(" %d %d", deck, value));
    }
};

class RecordingWindow : public ZUSettingsWindow {
public:
    std::vector<std::string> calls;
    int displayWidth = 1280;
    int displayHeight = 800;
    bool shown = true;
    bool fullScreen = false;
    bool loads = true;
    // Kept out of the loadSkin line because the path lies in a temporary folder; tests compare it
    // on its own.
    std::string lastDescription;

    bool has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    void setButtonSwitched(const char* action, int deck, bool on) override {
        calls.push_back(std::string("button ") + action + join(" %d %d", deck, on));
    }
    void setTextCaption(const char* action, int deck, const ZUString& text) override {
        // The format ends in a space, which parts the deck from the text: "caption cf_curve_val -1
        // Hard".
        calls.push_back(std::string("caption ") + action + join(" %d ", deck) + text.toStdString());
    }
    void setSliderPos(const char* action, int deck, int position) override {
        calls.push_back(std::string("sliderPos ") + action + join(" %d %d", deck, position));
    }
    void setSliderRange(const char* action, int deck, int minimum, int maximum) override {
        calls.push_back(std::string("sliderRange ") + action + join(" %d %d %d", deck, minimum, maximum));
    }
    void setTrackTableFontStep(const char* action, int step) override {
        calls.push_back(std::string("font ") + action + join(" %d", step));
    }
    void setTrackTableDisplayMode(const char* action, int mode) override {
        calls.push_back(std::string("displayMode ") + action + join(" %d", mode));
    }
    void browserExpandSpecialNode(int branch, bool expand) override {
        calls.push_back(join("expand %d %d", branch, expand));
    }
    void browserRemovePlugin(int id) override { calls.push_back(join("removePlugin %d", id)); }
    void setHintsShown(bool on) override { calls.push_back(join("hints %d", on)); }
    bool loadSkin(const char* description, const char* image, int width, int height) override {
        // The description must not be null, as it is assigned to a std::string. The call is
        // recorded even when loads is false, so a failed load can be checked too.
        lastDescription = description;
        calls.push_back(join("loadSkin %d %d", width, height));
        return loads;
    }
    bool isShown() override { return shown; }
    // Records the request but leaves shown as it was, just as toggleFullScreen() leaves
    // fullScreen; a test that needs the new state sets the field itself.
    void show() override { calls.push_back("show"); }
    bool isFullScreen() override { return fullScreen; }
    void toggleFullScreen() override { calls.push_back("toggleFullScreen"); }
    void centreAndRefresh() override { calls.push_back("centre"); }
    void displaySize(int& width, int& height) override {
        width = displayWidth;
        height = displayHeight;
    }
    bool hasVideoWindow() override { return true; }
    void showVideoWindow(bool on) override { calls.push_back(join("videoWindow %d", on)); }
    void refreshLinkVideoFiles(const ZUString& folder) override {
        calls.push_back("linkVideos " + folder.toStdString());
    }
    void refreshKaraokeSingersList() override { calls.push_back("singersList"); }
    void showVideoOverlaysDialog() override { calls.push_back("overlaysDialog"); }
};

// What the user sees of the preferences dialog.
inline void saveDialogPng(const std::string& name) {
    // A dialog opened here stays open after the picture is taken.
    if (!settingsDialog()->IsShown()) settingsDialog()->Show();
    saveWindowPng(settingsDialog(), name);
}

// A skin description of the catalogue's version with one aspect ratio and its image.
inline void writeSkin(const std::string& folder, const std::string& file, const std::string& name, int width,
                      int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // The cast keeps the ratio from being an integer division: 1024 by 640 gives 1.600000 instead
    // of 1. The height must not be zero.
    writeTextFile(folder + "/" + file + ".xml", "<?xml version=\"1.0\"?>\n<skin targetversion=\"3\" skinname=\"" +
                                                    name + "\" screenwidth=\"" + w + "\" screenheight=\"" + h +
                                                    "\">\n<aspectratios_supported><aspectratio_supported name=\"any\" "
                                                    "aspectratio=\"" +
                                                    std::to_string(static_cast<float>(width) / height) +
                                                    "\"><image name=\"" + file + ".png\" resolutionx=\"" + w +
                                                    "\" resolutiony=\"" + h +
                                                    "\"/></aspectratio_supported></aspectratios_supported>\n</skin>\n");
    // Only a placeholder under the name the description gives: three letters of text, which no
    // image decoder would accept.
    writeTextFile(folder + "/" + file + ".png", "png");
}

// Records the messages the settings show instead of showing them.
class RecordingMessages : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override { return true; }
    void message(const ZUString& text, const ZUString&) override { shown.push_back(text.toStdString()); }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return {}; }
    std::vector<std::string> shown;
};

// The preferences system over a temporary data folder. Each test builds it with build().
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping, like a failed ASSERT below, returns from this function alone. A derived
        // SetUp() must therefore test IsSkipped() and HasFatalFailure() before it goes on.
        // TearDown() runs in either case.
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str())));
        resources = dir.file("resources");
        userSkins = dir.file("Skins");
        for (const std::string& folder : {resources, resources + "/skins", resources + "/skins-zola", userSkins})
            std::filesystem::create_directories(folder);
        // Only the path is set. Unless the test writes the file before build(), the system starts
        // as on a first run.
        settingsFile = dir.file("preferences.xml");
        installLinks(&engine, &controllers);
        setDialogProvider(&messages);
        clearExtraAudioDevices();
    }

    void TearDown() override {
        if (objects.dialog) {
            // Destroy() may put off the deletion of a top-level window, so the dialog is parted
            // from the store first; otherwise it could still refer to a store deleted below.
            objects.dialog->setPreferencesObject(nullptr);
            objects.dialog->Destroy();
            objects.dialog = nullptr;
            wxTheApp->ProcessPendingEvents();
        }
        delete objects.store;
        // Cleared like the other two pointers, so that a test may call TearDown() itself and the
        // framework's own call later deletes nothing twice.
        objects.store = nullptr;
        delete objects.skins;
        objects.skins = nullptr;
        // The links hold addresses of this fixture's members and must be gone before the fixture
        // is.
        uninstallSettingsLinks();
        setDialogProvider(nullptr);
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }

    // Scans the devices (the extra ones the test added first) and builds the system.
    void build() {
        scanAudioDevices();
        // A failure here leaves build() but not the test that called it.
        ASSERT_EQ(createPreferencesSystem(nullptr, settingsFile.c_str()), 1);
    }

    int intValue(const char* key) {
        // The odd start value makes a key that was not read stand out in a comparison; EXPECT_TRUE
        // names the key and lets the test go on.
        int v = -12345;
        EXPECT_TRUE(settingsStore()->getValue(key, v)) << key;
        return v;
    }
    std::string textValue(const char* key) {
        // Room for 127 characters and the closing zero; starting zeroed, it reads as empty text if
        // nothing is written.
        char text[128] = {};
        EXPECT_TRUE(settingsStore()->getValue(key, text)) << key;
        return text;
    }

    // Belongs to the fixture rather than to SetUp(), so a second SetUp() in one test finds the
    // files of the first, which the restart test needs.
    TempDir dir;
    std::string resources;
    std::string userSkins;
    std::string settingsFile;
    // The settings' links over the test's own objects, the recording window and the given
    // engine and controllers.
    void installLinks(ZUSettingsEngine* linkedEngine, ZUSettingsControllers* linkedControllers) {
        // Both folder names must be set before this call, since their text is passed on here. The
        // objects, window and flags go in by address.
        installSettingsLinks({.objects = &objects,
                              .engine = linkedEngine,
                              .window = &window,
                              .controllers = linkedControllers,
                              .resourcesFolder = ZUString(resources.c_str()),
                              .userSkinsFolder = ZUString(userSkins.c_str()),
                              .flags = &flags});
    }

    ZUSettingsObjects objects;
    // Linked by address, so a test can change a flag after SetUp() and have it in place for
    // build(), as the version label test does with runFromIDE.
    ZUAppFlags flags;
    RecordingEngine engine;
    RecordingWindow window;
    ZUSettingsControllers controllers;
    RecordingMessages messages;
};

}  // namespace dravik::test
