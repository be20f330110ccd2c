#pragma once
// What the deck and mixer handlers act on: the engine objects, the skin's controls, the
// settings and the dialogs, gathered in one context that start-up fills once (tests fill
// it with real engine objects or fakes). A handler tests the object it drives for null and
// does nothing when it is missing.
//
// Threads: handlers run on the thread of the gesture, the main thread for mouse and
// keyboard, the render thread for controller commands and automix. The per-deck fields
// below are read by the tick on the controllers thread, so they are atomics.

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"
#include "output/mixer/ZUEngineObjects.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <atomic>
#include <climits>
#include <vector>

struct TZUDatabaseTrack;
class ZUDrawNode;
class ZUList;
class ZUNodeManager;
class ZUOverlayGraphicsLayer;
class ZUPreferences;

// The skin's controls as the handlers see them, reached by action and deck (-1 global).
// A control the skin lacks reads as absent and ignores every change.
class ZUHandlerControls {
public:
    virtual ~ZUHandlerControls() = default;
    virtual bool hasMainWindow() = 0;
    virtual bool hasControl(int action, int deck) = 0;
    virtual void setText(int action, int deck, const ZUString& text) = 0;
    // Slider position; 0 without the control.
    virtual int getPosition(int action, int deck) = 0;
    // Moves a slider, which runs its change handler.
    virtual void setPosition(int action, int deck, int value) = 0;
    virtual void setSwitched(int action, int deck, bool on, bool callHandlers) = 0;
    virtual bool getSwitched(int action, int deck) = 0;
    // A slider's range; its position is left to the next setPosition.
    virtual void setRange(int action, int deck, int min, int max) = 0;
    // The range a slider's positions are held to; false without the control.
    virtual bool getRange(int action, int deck, int& min, int& max) {
        (void)action, (void)deck, (void)min, (void)max;
        return false;
    }
    // A marked button shows lit: its mouse-over highlight is held.
    // A display value: the beat difference and beat position indicators.
    virtual void setIndicator(int action, int deck, float value) = 0;
    virtual void setMarked(int action, int deck, bool marked) = 0;
    // A flag of the loaded skin's settings, such as "dontusepercentonpitch".
    virtual bool skinFlag(const char* name) = 0;

    // ---- drop-downs and slider graphs; a skin without them ignores these
    // Selects a drop-down's item, running its selection handlers when callHandlers.
    virtual void selectItem(int action, int deck, int index, bool callHandlers) {
        (void)action, (void)deck, (void)index, (void)callHandlers;
    }
    // The selected item; 0 without the control.
    virtual int getSelectedItem(int action, int deck) {
        (void)action, (void)deck;
        return 0;
    }
    // Replaces a drop-down's items; the selection is left to the next selectItem.
    virtual void setItems(int action, int deck, const std::vector<ZUString>& items) {
        (void)action, (void)deck, (void)items;
    }
    virtual int getItemCount(int action, int deck) {
        (void)action, (void)deck;
        return 0;
    }
    // A text's caption, the last one set (also one still waiting for the next pass); "" without
    // the control.
    virtual ZUString getText(int action, int deck) {
        (void)action, (void)deck;
        return ZUString();
    }
    // Opens the drop-down's list, as a click on it does.
    virtual void openDropDown(int action, int deck) { (void)action, (void)deck; }
    // The values of a slider's background graph (count stereo frames).
    virtual void setGraph(int action, int deck, float* values, int count, float scale) {
        (void)action, (void)deck, (void)values, (void)count, (void)scale;
    }

    // ---- the main window and display nodes; without them these do nothing
    virtual bool isFullScreen() { return false; }
    // The skin's full-screen mode, on or off.
    virtual void toggleFullScreen() {}
    virtual void minimizeWindow() {}
    // Asks the main window to close; the close confirmation may veto it.
    virtual void closeWindow() {}
    // The zoom of a waveform display; 0 without one.
    virtual int getZoom(int action, int deck) {
        (void)action, (void)deck;
        return 0;
    }
    virtual void setZoom(int action, int deck, int zoom) { (void)action, (void)deck, (void)zoom; }
    // Shows the cover picture of an audio file on an image node; an empty path clears it.
    virtual void setArtwork(int action, int deck, const ZUString& audioFile) {
        (void)action, (void)deck, (void)audioFile;
    }
};

struct ZUDeckHandlerState {
    static constexpr int kCuePoints = 18;
    static constexpr int kSavedLoops = 8;
    std::atomic<int> playAfterLoading{0};
    std::atomic<int> slowResetPitch{0};
    // The pitch fader's position at its end while the deck plays a pitch beyond it (a sync goes
    // to ±50 %): that position leaves the deck's pitch as it is. kFaderFollows otherwise.
    static constexpr int kFaderFollows = INT_MIN;
    std::atomic<int> pitchFaderHeldAt{kFaderFollows};
    // The pitch a sync or match would have needed beyond the range it may set, posted for the tick
    // to say on the deck; kNoRefusal once the tick took it.
    static constexpr int kNoRefusal = INT_MIN;
    std::atomic<int> refusedMatchPitch{kNoRefusal};
    // Hold timers and the rewind and fast-forward counters, -1 when idle; the tick
    // advances them.
    std::atomic<int> cuePointTimer[kCuePoints];
    std::atomic<int> loopTimer[kSavedLoops];
    std::atomic<int> searchLeft{-1};
    std::atomic<int> searchRight{-1};
    ZUDeckHandlerState() {
        for (auto& t : cuePointTimer)
            t.store(-1);
        for (auto& t : loopTimer)
            t.store(-1);
    }
};

struct ZUHandlerContext {
    static constexpr int kDecks = ZUEngineObjects::kDecks;
    static constexpr int kSamplerSlots = ZUEngineObjects::kSamplerSlots;
    ZUHandlerContext();
    // The engine's objects, never null: start-up points it at the engine object, tests at
    // their rig; until then the context's own empty set, in which every object is missing.
    ZUEngineObjects* engine;
    ZUEngineObjects noEngine;
    ZUPreferences* preferences = nullptr;
    ZUHandlerControls* controls = nullptr;
    ZUHandlerDialogs* dialogs = nullptr;
    // Started from the developer's tools (the About text says so); set by start-up.
    bool runFromIDE = false;
    // While set, the audio crossfader also drives the video crossfader.
    std::atomic<int> crossfadersLocked{1};
    // The video mixer's crossfader, 0..1. Null: no video mixer.
    void (*setVideoFader)(float position) = nullptr;
    // The automix transition: crossfader units per tick (positive toward deck 1, negative
    // toward deck 0, 0 idle) and its position 0..127. One value, as both threads change it:
    // the render thread steps it, a hand on the crossfader stops it.
    struct AutomixTransition {
        float velocity = 0.0f;
        float position = 0.0f;
    };
    std::atomic<AutomixTransition> automix{};
    static_assert(std::atomic<AutomixTransition>::is_always_lock_free);
    // The last frame's length in seconds, written by the per-frame tick.
    std::atomic<double> frameSeconds{1.0 / 60.0};
    // Beat-phase differences smoothed over the ticks; the tick only.
    float currentDiff[2] = {};
    float theDiff = 0.0f;
    // Controller notifications: (name, deck or -1, value). Null: none sent.
    void (*notify)(const char* name, int deck, int value) = nullptr;
    // The browser's lists, changed on the main thread as lists and focus change.
    std::atomic<ZUList*> mainList{nullptr};
    std::atomic<ZUList*> sideList{nullptr};
    std::atomic<ZUList*> lastFocusedList{nullptr};
    ZUDrawNode* sideListNode = nullptr;
    std::atomic<bool> playlistHasFocus{false};
    ZUDeckHandlerState deckState[kDecks];
    std::atomic<bool> hqTimePitchWarningShown{false};

    // ---- recording, broadcasting and the sampler
    // Folders, each with a trailing separator: where recordings start, where samples go.
    ZUString userHomeDir;
    ZUString samplesDir;
    // A broadcast was started and not stopped; the tick shows its time.
    std::atomic<bool> audioBroadcastStarted{false};
    std::atomic<bool> videoRecorderStarted{false};
    // Seconds broadcast as the tick counts them; reset when a broadcast starts.
    std::atomic<float> broadcastTimer{0.0f};
    // The sampler slot being filled, -1 otherwise.
    std::atomic<int> loadingSamplerNo{-1};

    // ---- window, display and scratch
    // The track table (`playlist` or `sidelist`) that last had the keyboard focus.
    std::atomic<ZUDrawNode*> lastFocusedPlaylist{nullptr};
    // The mouse's position on the screen. Null: the toolkit's.
    void (*mouseScreenPosition)(int& x, int& y) = nullptr;
    // Gives a track about to load its linked video when it needs one (main thread). Null: none.
    void (*linkVideo)(ZUString& linkedFile, const TZUDatabaseTrack* track) = nullptr;
    // Raised when the program's close begins (null: never).
    const std::atomic<bool>* shutdownStarted = nullptr;

    // ---- video mixing (ZUVideoHandlers.h), the main thread's but for the layers
    struct Video {
        // Made by the first refresh of each, never deleted. The per-frame tick reads them on the
        // render thread, hence atomic.
        std::atomic<ZUOverlayGraphicsLayer*> simpleLayer{nullptr};
        std::atomic<ZUOverlayGraphicsLayer*> karaokeLayer{nullptr};
        // The full paths behind the overlay-file drop-down's items, item i to entry i.
        std::vector<ZUString> overlayFiles;
        // The videos of the linked-videos folder.
        std::vector<ZUString> linkVideoFiles;
        // The user's overlay list, which the overlay editor edits and the simple layer shows.
        ZUSimpleOverlays overlays;
    } video;
};

// The process-wide context; start-up fills it before any handler can run.
ZUHandlerContext& handlerContext();
// The context's dialogs; while none are installed, dialogs that answer every question as
// cancelled and show nothing.
ZUHandlerDialogs& handlerDialogs();

// Everything the handlers reach above their library, the handlers' one set of upward links:
// start-up builds it whole and installs it (a set without one of them does not compile);
// tests may set the context's fields one by one instead. Not owned: each outlives the install.
struct ZUHandlerLinks {
    ZULink<ZUEngineObjects*> engine;
    ZULink<ZUHandlerControls*> controls;
    ZULink<ZUHandlerDialogs*> dialogs;
    ZULink<void (*)(const char* name, int deck, int value)> notify;
    ZULink<void (*)(float position)> setVideoFader;
    ZULink<void (*)(ZUString& linkedFile, const TZUDatabaseTrack* track)> linkVideo;
    // The list handlers' (ZUListLinks).
    ZULink<ZUNodeManager*> listNodes;
    ZULink<void (*)()> refreshKaraokeSingers;
    ZULink<void (*)(ZUList* list)> iTunesImport;
    ZULink<ZUString (*)(const std::vector<ZUString>& addresses, bool offline)> setOfflineStatus;
    // The video handlers' (installVideoHandlers, setKaraokeSideListSource): raised when shut-down
    // begins, the user's "Overlays" folder, the list the karaoke singers display reads.
    ZULink<const std::atomic<bool>*> shutdownStarted;
    ZULink<ZUString> overlaysFolder;
    ZULink<ZUList* (*)()> karaokeSideList;
};
// Main thread, before any handler can run / after the last one ran.
void installHandlerLinks(const ZUHandlerLinks& links);
// Back to an empty engine set and no links.
void uninstallHandlerLinks();
