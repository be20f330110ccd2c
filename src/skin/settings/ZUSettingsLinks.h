#pragma once
// What the settings act on, the settings' one set of upward links (ZUSettingsLinks) that
// start-up installs whole: the settings' own objects (the store, its window, the skin
// catalogue: ZUSettingsObjects, which the program owns), the engine (decks, mixer, audio output, batch analysis,
// library, controller notifications), the main window (its skin nodes, its skin, the video window) and the controller
// layer (its list and its reload). Every member does nothing by default, the way a missing object or node is skipped;
// tests install recording fakes.
//
// Threads: the change callback calls these on the main thread (it hands calls made on
// other threads over to the main thread first).

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"
#include "output/mixer/ZUEngineObjects.h"

class CSoundSource;
struct ZUAppFlags;
class CZUMixer;
class ZUAudioMultiOutput;
class ZUPreferences;
class ZUPreferencesDialog;
class ZUSkinManager;
class wxWindow;

// The settings' objects. The program owns one: start-up's settings step makes the store and
// the window into it (createPreferencesSystem) and the skin scan the catalogue, shut-down
// saves and deletes them after the last setting is read. Tests install their own.
struct ZUSettingsObjects {
    ZUPreferences* store = nullptr;
    ZUPreferencesDialog* dialog = nullptr;
    ZUSkinManager* skins = nullptr;
};

class ZUSettingsEngine {
public:
    virtual ~ZUSettingsEngine() = default;
    // Decks 0 and 1.
    virtual bool deckExists(int deck) { return false; }
    // A track is loaded (length above 0) and playing.
    virtual bool deckIsPlayingTrack(int deck) { return false; }
    virtual void deckSetLoopMode(int deck, int mode) {}
    virtual void deckSetDetectMusicalKey(int deck, bool on) {}
    virtual void deckSetSteadyBpmDetection(int deck, bool on) {}
    virtual void deckSetAutoCueEnabled(int deck, bool on) {}
    virtual void deckSetAutoCueDetectParams(int deck, bool soft, float firstDb, float secondDb) {}
    // The application's key lock (deck, its live input and its button).
    virtual void setKeyLock(int deck, bool on) {}

    virtual void mixerSetCrossfaderCurve(int startPoint) {}
    virtual void mixerSetEnableCrossfaderAndVolume(int enable) {}

    virtual bool hasOutput() { return false; }
    virtual void outputUpdateDevices(int outputDevice, int secondDevice, int bufferFrames, void* host, int force) {}
    virtual bool outputIsOpen() { return false; }
    // Frames; 0 without an open device.
    virtual int outputLatency() { return 0; }
    virtual void outputSetLimiter(bool on) {}
    virtual void outputRouteDeck(int deck, int value) {}
    virtual void outputRouteSamplerMic(int value) {}
    virtual void outputRouteHeadphones(int value) {}
    virtual void outputRouteZone(int zone, int value) {}
    virtual void inputRouteDeck(int deck, int value) {}
    virtual void inputRouteMic(int value) {}
    virtual bool outputIsFullyInternalMixer() { return false; }

    virtual void batchSetDetectMusicalKey(bool on) {}
    virtual void librarySetSearchInMiddleOfWords(bool on) {}
    // Starts an automix transition to the next track.
    virtual void startAutoMixNext() {}
    virtual void controllerNotification(const char* name, int deck, int value) {}
};

class ZUSettingsWindow {
public:
    virtual ~ZUSettingsWindow() = default;
    // The parent of the dialogs and choosers.
    virtual wxWindow* window() { return nullptr; }
    virtual void* nativeHandle() { return nullptr; }

    // Skin nodes by action name and deck (-1 global); a node the skin lacks is skipped.
    // None of these calls the node's handlers.
    virtual void setButtonSwitched(const char* action, int deck, bool on) {}
    virtual void setTextCaption(const char* action, int deck, const ZUString& text) {}
    virtual void setSliderPos(const char* action, int deck, int position) {}
    virtual void setSliderRange(const char* action, int deck, int minimum, int maximum) {}
    virtual void setTrackTableFontStep(const char* action, int step) {}
    virtual void setTrackTableDisplayMode(const char* action, int mode) {}
    virtual void browserExpandSpecialNode(int branch, bool expand) {}
    virtual void browserRemovePlugin(int pluginId) {}
    virtual void setHintsShown(bool on) {}

    // The skin.
    virtual bool loadSkin(const char* descriptionPath, const char* imagePath, int width, int height) { return false; }
    virtual bool isShown() { return false; }
    virtual void show() {}
    virtual bool isFullScreen() { return false; }
    virtual void toggleFullScreen() {}
    virtual void centreAndRefresh() {}
    // The display mode of the display that shows the window.
    virtual void displaySize(int& width, int& height) {
        width = 0;
        height = 0;
    }

    // The video output window and video mixing.
    virtual bool hasVideoWindow() { return false; }
    virtual void showVideoWindow(bool on) {}
    virtual void refreshLinkVideoFiles(const ZUString& folder) {}
    virtual void refreshKaraokeSingersList() {}
    virtual void showVideoOverlaysDialog() {}
};

// The controllers as the settings' list shows them, and their reload (the skin's button).
class ZUSettingsControllers {
public:
    virtual ~ZUSettingsControllers() = default;
    virtual int midiInputCount() { return 0; }
    virtual ZUString midiInputName(int index) { return {}; }
    virtual bool midiInputHasScript(int index) { return false; }
    virtual int hidControllerCount() { return 0; }
    virtual ZUString hidControllerName(int index) { return {}; }
    virtual bool hidControllerHasScript(int index) { return false; }
    virtual void reload() {}
};

// Everything the settings reach above them; not owned, each outlives the install.
struct ZUSettingsLinks {
    ZULink<ZUSettingsObjects*> objects;
    ZULink<ZUSettingsEngine*> engine;
    ZULink<ZUSettingsWindow*> window;
    ZULink<ZUSettingsControllers*> controllers;
    // Where the skin catalogue looks: the bundled resources and the user's own skins.
    ZULink<ZUString> resourcesFolder;
    ZULink<ZUString> userSkinsFolder;
    // How the program was started and how far its start-up got.
    ZULink<const ZUAppFlags*> flags;
};
// Main thread, as everything the links reach from the settings.
void installSettingsLinks(const ZUSettingsLinks& links);
void uninstallSettingsLinks();
// Null while no links are installed: nothing is applied there.
ZUSettingsObjects* settingsObjects();
// The installed objects' store and window, null before start-up made them.
ZUPreferences* settingsStore();
ZUPreferencesDialog* settingsDialog();
ZUSettingsEngine* getSettingsEngine();
ZUSettingsWindow* getSettingsWindow();
ZUSettingsControllers* getSettingsControllers();
// The installed skin folders, "" while no links are installed.
ZUString skinResourcesFolder();
ZUString userSkinsFolder();
const ZUAppFlags* getSettingsAppFlags();

// The settings' view of the engine object: its decks 0 and 1, mixer and audio output, each
// skipped while null. What lives above this library (the engine object itself, the key
// lock, automix, the batch analyser's key detection, controller notifications) a program
// class supplies; an engine link without one of them cannot be made.
class ZUSettingsEngineLink : public ZUSettingsEngine {
public:
    virtual const ZUEngineObjects& objects() const = 0;
    // The batch analyser's key detection (the analyser belongs to the "analyze" thread).
    void batchSetDetectMusicalKey(bool on) override = 0;
    void setKeyLock(int deck, bool on) override = 0;
    void startAutoMixNext() override = 0;
    void controllerNotification(const char* name, int deck, int value) override = 0;

    bool deckExists(int deck) override;
    bool deckIsPlayingTrack(int deck) override;
    void deckSetLoopMode(int deck, int mode) override;
    void deckSetDetectMusicalKey(int deck, bool on) override;
    void deckSetSteadyBpmDetection(int deck, bool on) override;
    void deckSetAutoCueEnabled(int deck, bool on) override;
    void deckSetAutoCueDetectParams(int deck, bool soft, float firstDb, float secondDb) override;
    void mixerSetCrossfaderCurve(int startPoint) override;
    void mixerSetEnableCrossfaderAndVolume(int enable) override;
    bool hasOutput() override { return output() != nullptr; }
    void outputUpdateDevices(int outputDevice, int secondDevice, int bufferFrames, void* host, int force) override;
    bool outputIsOpen() override;
    int outputLatency() override;
    void outputSetLimiter(bool on) override;
    void outputRouteDeck(int deck, int value) override;
    void outputRouteSamplerMic(int value) override;
    void outputRouteHeadphones(int value) override;
    void outputRouteZone(int zone, int value) override;
    void inputRouteDeck(int deck, int value) override;
    void inputRouteMic(int value) override;
    bool outputIsFullyInternalMixer() override;
    void librarySetSearchInMiddleOfWords(bool on) override;

private:
    CSoundSource* deck(int index) const { return index == 0 || index == 1 ? objects().decks[index] : nullptr; }
    CZUMixer* mixer() const { return objects().mixer; }
    ZUAudioMultiOutput* output() const { return objects().audioOutput; }
};
