/*
 * Joins video mixing to the skin, the tick and the program's start and end. Two row tables pair
 * the video controls with their handlers, and wireVideoNodes puts them on the nodes, global
 * controls first and then both decks. A tick host built on the general one reads the overlay
 * layers from the shared handler context each time it is asked. The other functions pass straight
 * on to the handlers that keep the window settings and the overlay list.
 */
#include "program/appcore/ZUNodeWiringVideo.h"

#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/appcore/ZUTickHost.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/dialogs/ZUDialogFactories.h"
#include "program/dialogs/ZUVideoOverlaysDialog.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <memory>

using namespace wiring;

namespace {

constexpr int kVideoOpenGL = 1;

// The first row covers two consecutive actions with one handler, and without a parameter or step
// both nodes keep the handlerParam they have.
const Row kVideoGlobal[] = {
    {"enable_video", 2, kNoParam, 0, {release(enableVideoWindow)}},  // and enable_karaoke
    one("video_preview", {release(enableVideoWindow)}),
    one("show_video_overlays", {release(showVideoOverlaysDialog)}),
    one("enable_video_overlays", {press(setVisibleVideoOverlays)}),
    one("dropdown_video_transition", {selection(FVideoTransitionOnChange)}),
    one("dropdown_video_overlay", {selection(FVideoOverlaysOnChange)}),
};

const Row kVideoDeck[] = {
    one("dropdown_video_fx", {selection(FVideoFXOnChange)}),
};

// The tick's share of video mixing: effects reset on the first tick, the singers display
// hidden while the master plays a video, the overlay switch following its layer.
class VideoTickHost final : public ZUTickNodeHost {
public:
    using ZUTickNodeHost::ZUTickNodeHost;
    void resetVideoEffects() override {
        for (int deck = 0; deck < 2; ++deck)
            setVideoEffect(kVideoOpenGL, deck, 0, 0);
        setVideoTransition(kVideoOpenGL, 0);
    }
    // The layer may not exist yet, so it is loaded once and tested before use.
    void updateKaraokeOverlay() override {
        if (ZUOverlayGraphicsLayer* layer = handlerContext().video.karaokeLayer.load())
            layer->setVisible(!isVideoContentPlayingInMaster());
    }
    // Three answers: 1 for shown, 0 for hidden and -1 when there is no layer to follow.
    int simpleOverlaysVisible() override {
        ZUOverlayGraphicsLayer* layer = handlerContext().video.simpleLayer.load();
        return layer ? (layer->isVisible() ? 1 : 0) : -1;
    }
};

}  // namespace

// linkVideoIfNeeded also fills a first string, which this link has no use for and drops.
void linkVideoForTrack(ZUString& linkedFile, const TZUDatabaseTrack* track) {
    ZUString unused;
    linkVideoIfNeeded(unused, linkedFile, track);
}

std::unique_ptr<ZUTickHost> makeVideoTickHost(ZUNodeManager* manager) {
    return std::make_unique<VideoTickHost>(manager);
}

void wireVideoNodes() {
    apply(kVideoGlobal, -1);
    switchMode("enable_video_overlays", -1);
    for (int deck = 0; deck < 2; ++deck)
        apply(kVideoDeck, deck);
}

void startVideoWindow() {
    loadVideoWindowSettings();
}

void startVideoOverlays() {
    refreshKaraokeSingersList();
    refreshVideoOverlaysFiles(appFolders().overlaysDir, true);
    loadCurrentOverlays();
}

void stopVideoWindow() {
    saveVideoWindowSettings();
}

bool saveVideoOverlays() {
    return saveCurrentOverlays();
}

// Saves the list to the given path directly, and the result tells the caller whether to try again.
bool saveVideoOverlaysTo(const ZUString& path) {
    return handlerContext().video.overlays.save(path);
}
