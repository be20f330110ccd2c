#pragma once
// What the settings act on, reached through two interfaces that start-up installs: the
// engine (decks, mixer, audio output, batch analysis, library, controller notifications)
// and the main window (its skin nodes, its skin, the video window). Every member does
// nothing by default, the way a missing object or node is skipped; tests install
// recording fakes.
//
// Threads: the change callback calls these on the main thread (it hands calls made on
// other threads over to the main thread first).

#include "base/common/ZUString.h"
#include "output/mixer/ZUEngineObjects.h"

class CSoundSource;
class CZUMixer;
class ZUAudioMultiOutput;
class wxWindow;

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

// Null: nothing is applied there. Not owned.
void setSettingsEngine(ZUSettingsEngine* engine);
void setSettingsWindow(ZUSettingsWindow* window);
ZUSettingsEngine* getSettingsEngine();
ZUSettingsWindow* getSettingsWindow();

// The settings' view of the engine object: its decks 0 and 1, mixer and audio output, each
// skipped while null.
class ZUSettingsEngineLink : public ZUSettingsEngine {
public:
    // Not owned; null: no engine.
    const ZUEngineObjects* objects = nullptr;
    // Application functions that live above this library.
    // The batch analyser's key detection (the analyser belongs to the "analyze" thread).
    void (*batchDetectMusicalKey)(bool on) = nullptr;
    void (*keyLock)(int deck, bool on) = nullptr;
    void (*autoMixNext)() = nullptr;
    void (*notification)(const char* name, int deck, int value) = nullptr;

    bool deckExists(int deck) override;
    bool deckIsPlayingTrack(int deck) override;
    void deckSetLoopMode(int deck, int mode) override;
    void deckSetDetectMusicalKey(int deck, bool on) override;
    void deckSetSteadyBpmDetection(int deck, bool on) override;
    void deckSetAutoCueEnabled(int deck, bool on) override;
    void deckSetAutoCueDetectParams(int deck, bool soft, float firstDb, float secondDb) override;
    void setKeyLock(int deck, bool on) override;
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
    void batchSetDetectMusicalKey(bool on) override;
    void librarySetSearchInMiddleOfWords(bool on) override;
    void startAutoMixNext() override;
    void controllerNotification(const char* name, int deck, int value) override;

private:
    CSoundSource* deck(int index) const {
        return objects && (index == 0 || index == 1) ? objects->decks[index] : nullptr;
    }
    CZUMixer* mixer() const { return objects ? objects->mixer : nullptr; }
    ZUAudioMultiOutput* output() const { return objects ? objects->audioOutput : nullptr; }
};
