#pragma once
// What the per-frame tick drives beyond the handlers' controls (texts, sliders, buttons go
// through ZUHandlerControls): the skin's wheels, meters, images and position graphs, the
// video mixer, the lists and the program's one-shot work after start-up. Every call does
// nothing by default, so a part of the program that is missing simply stays still.
//
// Thread: the tick's (the controllers thread), but for the video mixer's calls, which the render
// pass makes (updateVideoMixerInRenderPass).

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"

class ZUList;
class ZUNodeManager;
struct TTrackMarker;

// The colours of a deck's waveform display that its position markers take.
struct ZUMarkerColours {
    float cursor[4] = {};
    float cue[4] = {};
    float loop[4] = {};
};

class ZUTickHost {
public:
    virtual ~ZUTickHost() = default;

    // ---- skin nodes by action and deck (-1 global); a missing node ignores the call
    virtual void setWheel(int /*deck*/, double /*seconds*/, int /*rpm*/) {}
    virtual void setPlayLive(int /*deck*/, bool /*playing*/) {}
    // A meter's level as a fraction 0..1, or in dB.
    virtual void setMeter(int /*action*/, int /*deck*/, float /*fraction*/) {}
    virtual void setMeterDb(int /*action*/, int /*deck*/, float /*dB*/) {}
    // A rounded progress indicator, 0..1.
    virtual void setProgress(int /*action*/, int /*deck*/, float /*fraction*/) {}
    virtual void setShown(int /*action*/, int /*deck*/, bool /*shown*/) {}
    virtual void setImageRotation(int /*action*/, int /*deck*/, float /*degrees*/) {}
    // The graph behind the deck's position slider. The values stay valid until the next call
    // for the deck; null clears the graph.
    virtual void setOverview(int /*deck*/, float* /*values*/, int /*count*/, float /*scale*/) {}
    virtual void setMarkers(int /*deck*/, TTrackMarker* /*markers*/, int /*count*/) {}
    // False when the deck has no waveform display to take the colours from.
    virtual bool markerColours(int /*deck*/, ZUMarkerColours& /*out*/) { return false; }
    // The file's cover on the deck's wheel and cover image; an empty path clears both.
    virtual void setArtwork(int /*deck*/, const ZUString& /*path*/) {}

    // ---- video mixer
    // The first render pass: no effect on either video deck, no transition.
    virtual void resetVideoEffects() {}
    // The karaoke layer shows exactly while no video plays in the master.
    virtual void updateKaraokeOverlay() {}
    // The simple overlay layer's visibility; -1 without the layer.
    virtual int simpleOverlaysVisible() { return -1; }

    // ---- the program
    // Changes the skin to the one whose name contains `name`.
    virtual void changeSkin(const ZUString& /*name*/) {}
    // The browser shows its first list in the track table, and the tables initialise even
    // while hidden, before the tree may have been drawn.
    virtual void initLists() {}
    // Every frame: the hidden browser applies its pending work, and the handlers' lists
    // follow what the track tables show.
    virtual void followLists() {}
    // The list the track table shows (the handlers' main list by default); null: none.
    virtual ZUList* trackTableList();
    // The first run's default content.
    virtual void loadDefaultContent() {}
    // Posts an integer-coded request to the main thread.
    virtual void postMainThreadRequest(int /*code*/) {}
    // Says that the first frames' one-shot work is done: once what it handed to other threads
    // (the default content, the request) has run.
    virtual void oneShotWorkDone();
    // A row of the notification table of the program's controller layer (none before start-up made it).
    virtual void notifyControllers(const char* name, int deck, int value, const char* text);
    // The platform's screen-saver keep-alive; nothing on this platform.
    virtual void keepScreenAwake() {}
};

// The skin half over the main window's node manager, the main-thread requests through the
// main window, the first run's content on the main thread. The video mixer stays idle until
// a derived host supplies it.
class ZUTickNodeHost : public ZUTickHost {
public:
    explicit ZUTickNodeHost(ZUNodeManager* manager) : manager_(manager) {}
    ZUNodeManager* manager() const { return manager_; }

    void setWheel(int deck, double seconds, int rpm) override;
    void setPlayLive(int deck, bool playing) override;
    void setMeter(int action, int deck, float fraction) override;
    void setMeterDb(int action, int deck, float dB) override;
    void setProgress(int action, int deck, float fraction) override;
    void setShown(int action, int deck, bool shown) override;
    void setImageRotation(int action, int deck, float degrees) override;
    void setOverview(int deck, float* values, int count, float scale) override;
    void setMarkers(int deck, TTrackMarker* markers, int count) override;
    bool markerColours(int deck, ZUMarkerColours& out) override;
    void setArtwork(int deck, const ZUString& path) override;
    // On the main thread, since loading a skin rebuilds the window.
    void changeSkin(const ZUString& name) override;
    void initLists() override;
    void followLists() override;
    ZUList* trackTableList() override;
    // On the main thread, where the program loads it.
    void loadDefaultContent() override;
    void postMainThreadRequest(int code) override;
    // After the main thread ran what the work posted to it before.
    void oneShotWorkDone() override;

private:
    ZUNodeManager* manager_;
};

// What the tick needs from the program, installed whole (installProgramLinks; tests their own).
struct ZUTickLinks {
    // Not owned; kept until uninstallTickLinks.
    ZULink<ZUTickHost*> host;
};
void installTickLinks(const ZUTickLinks& links);
void uninstallTickLinks();
// The installed host; else a ZUTickNodeHost over the main window's node manager, or a host that
// drives nothing beyond the controls while there is no main window.
ZUTickHost& tickHost();
