// The tick's host over the main window's node manager.

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZULogging.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUTickHost.h"
#include "program/controllers/ZUControllers.h"
#include "program/handlers/ZUHandlerContext.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"
#include "skin/settings/ZUSettings.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

// Both versions of oneShotWorkDone end here: the base host logs at once, the node host from a call
// posted to the main window.
void sayOneShotWorkDone() {
    ZULOG("start-up's one-shot work done");
}

// Setters with a fixed action keep the result in a function-local static, so the name is looked up
// on their first call only; initLists looks its names up each time it runs.
int actionIndex(const char* name) {
    return GetActionIndex(name);
}

// Null covers three cases alike: no manager, no node for the action and deck, or a node of another
// class. One test in the caller is therefore enough for a skin that lacks the control.
template <class Node>
Node* nodeOf(ZUNodeManager* manager, int action, int deck) {
    return manager ? dynamic_cast<Node*>(manager->getNodeForAction(action, deck)) : nullptr;
}

void copyColour(const ZUColorFloat& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

}  // namespace

void ZUTickNodeHost::setWheel(int deck, double seconds, int rpm) {
    static const int wheel = actionIndex("deck_wheel");
    if (auto* n = nodeOf<ZUNodeJogWheel>(manager_, wheel, deck)) n->updatePos(seconds, rpm);
}

void ZUTickNodeHost::setPlayLive(int deck, bool playing) {
    static const int playLive = actionIndex("deck_playlive");
    if (auto* n = nodeOf<ZUNodePlayLive>(manager_, playLive, deck)) n->changeDrawn(kUpdatePlayLive, playing ? 1 : 0);
}

// The level travels in the third argument and the integer slot stays 0. setMeterDb sends its value
// the same way, so the update code alone tells the node whether it gets a fraction or dB.
void ZUTickNodeHost::setMeter(int action, int deck, float fraction) {
    if (auto* n = nodeOf<ZUNodeVUMeter>(manager_, action, deck)) n->changeDrawn(kUpdateMeter, 0, fraction);
}

void ZUTickNodeHost::setMeterDb(int action, int deck, float dB) {
    if (auto* n = nodeOf<ZUNodeVUMeter>(manager_, action, deck)) n->changeDrawn(kUpdateMeterDb, 0, dB);
}

void ZUTickNodeHost::setProgress(int action, int deck, float fraction) {
    if (auto* n = nodeOf<ZUNodeRoundedProgress>(manager_, action, deck)) n->changeDrawn(kUpdateProgress, 0, fraction);
}

// Visibility applies to a node of whatever class, so this takes the node as found instead of
// casting through nodeOf.
void ZUTickNodeHost::setShown(int action, int deck, bool shown) {
    if (ZUDrawNode* n = manager_ ? manager_->getNodeForAction(action, deck) : nullptr)
        n->changeDrawn(kUpdateShownTree, shown ? 1 : 0);
}

// The angle is stored straight into the node's atomic, without changeDrawn. Relaxed order is
// enough because no other data is published along with it.
void ZUTickNodeHost::setImageRotation(int action, int deck, float degrees) {
    if (auto* n = nodeOf<ZUNodeBackImage>(manager_, action, deck))
        n->rotation.store(degrees, std::memory_order_relaxed);
}

void ZUTickNodeHost::setOverview(int deck, float* values, int count, float scale) {
    static const int pos = actionIndex("deck_pos");
    if (auto* n = nodeOf<ZUNodeSliderKnob>(manager_, pos, deck)) n->updateData(values, count, scale);
}

void ZUTickNodeHost::setMarkers(int deck, TTrackMarker* markers, int count) {
    static const int pos = actionIndex("deck_pos");
    if (auto* n = nodeOf<ZUNodeSliderKnob>(manager_, pos, deck)) n->updateMarkersDisplayData(markers, count);
}

// On false, `out` is left as the caller passed it.
bool ZUTickNodeHost::markerColours(int deck, ZUMarkerColours& out) {
    static const int display = actionIndex("sd_deck");
    auto* n = nodeOf<ZUNodeSoundDisplay>(manager_, display, deck);
    if (!n) return false;
    copyColour(n->cursorColor, out.cursor);
    copyColour(n->cueColor, out.cue);
    copyColour(n->loopColor, out.loop);
    return true;
}

void ZUTickNodeHost::setArtwork(int deck, const ZUString& path) {
    static const int wheel = actionIndex("deck_wheel");
    static const int cover = actionIndex("img_album_art");
    // One test decides for both nodes, and each is looked up separately, so a skin with only a
    // wheel or only a cover image still gets its half.
    const bool clear = path.isEmpty();
    // Both read the song's cover aside and hand the picture over whole: the tick and the drawing
    // never wait for a song's file.
    if (auto* n = nodeOf<ZUNodeJogWheel>(manager_, wheel, deck)) {
        if (clear)
            n->clearArtworkImage();
        else
            n->requestArtworkImage(path);
    }
    if (auto* n = nodeOf<ZUNodeBackImage>(manager_, cover, deck)) {
        if (clear)
            n->clearArtworkImage();
        else
            n->requestArtworkImage(path);
    }
}

ZUList* ZUTickHost::trackTableList() {
    return handlerContext().mainList.load();
}

void ZUTickHost::oneShotWorkDone() {
    sayOneShotWorkDone();
}

// `text` need only live for the duration of this call: notifyText in the deck step passes a buffer
// on its own stack.
void ZUTickHost::notifyControllers(const char* name, int deck, int value, const char* text) {
    if (ZUControllers* controllers = appObjects().controllers.get())
        controllers->notifications().set(name, deck, value, 0.0, text);
}

// The name is converted first and captured by value, since the posted call runs after this one may
// have returned and `name` may be gone. Without a main window the request is dropped.
void ZUTickNodeHost::changeSkin(const ZUString& name) {
    const std::string utf8 = name.toStdString();
    if (ZUMainFrame* frame = appObjects().mainFrame.load()) frame->CallAfter([utf8] { ::changeSkin(utf8.c_str()); });
}

void ZUTickNodeHost::initLists() {
    for (const char* name : {"browser", "playlist", "sidelist"}) {
        ZUDrawNode* n = manager_ ? manager_->getNodeForAction(actionIndex(name), -1) : nullptr;
        if (!n) continue;
        // A shown browser too: it puts its first list into the track table when it is first
        // drawn, and a slow start-up may reach the first frame's question before that.
        if (auto* browser = dynamic_cast<ZUNodeBrowser*>(n)) browser->forceInitWhenNotVisible();
        // Only a table hidden by itself or through a parent is forced; one that is shown is left
        // alone.
        if (!n->getIsNodeOrAnyOfItsParentsHidden()) continue;
        if (auto* table = dynamic_cast<ZUNodePlaylist*>(n)) table->forceInitWhenNotVisible();
    }
}

void ZUTickNodeHost::followLists() {
    static const int browserAction = actionIndex("browser");
    static const int playlist = actionIndex("playlist");
    static const int sidelist = actionIndex("sidelist");
    // A hidden browser is not drawn, so nothing else applies what its plug-ins and the
    // controllers changed.
    auto* browser = nodeOf<ZUNodeBrowser>(manager_, browserAction, -1);
    if (browser && browser->getIsNodeOrAnyOfItsParentsHidden()) browser->forceInitWhenNotVisible();
    ZUHandlerContext& context = handlerContext();
    auto* main = nodeOf<ZUNodePlaylist>(manager_, playlist, -1);
    auto* side = nodeOf<ZUNodePlaylist>(manager_, sidelist, -1);
    // A missing table stores null, so readers of either list must allow for it. Whatever else was
    // stored there lasts only until the next call.
    context.mainList.store(main ? main->getList() : nullptr);
    context.sideList.store(side ? side->getList() : nullptr);
    auto* focused = dynamic_cast<ZUNodePlaylist*>(context.lastFocusedPlaylist.load());
    // Unlike the two lists above, this one keeps its previous value when no playlist node has the
    // focus.
    if (focused) context.lastFocusedList.store(focused->getList());
}

// Asks the table itself, so the answer doesn't depend on followLists having run. The stored main
// list is used only when there is no table; a table without a list still gives null.
ZUList* ZUTickNodeHost::trackTableList() {
    static const int playlist = actionIndex("playlist");
    auto* table = nodeOf<ZUNodePlaylist>(manager_, playlist, -1);
    return table ? table->getList() : ZUTickHost::trackTableList();
}

void ZUTickNodeHost::loadDefaultContent() {
    if (ZUMainFrame* frame = appObjects().mainFrame.load()) frame->CallAfter([] { ::loadDefaultContent(); });
}

// The leading :: picks the free function; without it the method would call itself without end.
void ZUTickNodeHost::postMainThreadRequest(int code) {
    ::postMainThreadRequest(code);
}

// Calls loadDefaultContent posted earlier are therefore finished when the line is logged. Without
// a main window nothing is logged.
void ZUTickNodeHost::oneShotWorkDone() {
    // Posted to the same window as the work: its posted calls run in order.
    if (ZUMainFrame* frame = appObjects().mainFrame.load()) frame->CallAfter([] { sayOneShotWorkDone(); });
}

namespace {

std::atomic<ZUTickHost*> installedHost{nullptr};

}  // namespace

// Only the pointer is kept, so the host must stay alive until uninstallTickLinks or another
// install replaces it.
void installTickLinks(const ZUTickLinks& links) {
    installedHost.store(links.host);
}

// The host itself isn't deleted. Later tickHost calls use the fallback, but a reference obtained
// before still points at the old host.
void uninstallTickLinks() {
    installedHost.store(nullptr);
}

// Looked up afresh on each call, because the installed host, the main window and its manager can
// all change. Callers should use the reference at once and not keep it.
ZUTickHost& tickHost() {
    if (ZUTickHost* h = installedHost.load()) return *h;
    // Without the links (a test of the tick alone) one thread runs the tick, so the lazily made
    // host needs no lock.
    static std::unique_ptr<ZUTickNodeHost> own;
    // The base class's own defaults still work here: notifyControllers reaches the controllers if
    // they exist, and trackTableList returns the stored main list.
    static ZUTickHost idle;
    ZUMainFrame* frame = appObjects().mainFrame.load();
    ZUNodeManager* manager = frame ? frame->getNodeManager() : nullptr;
    if (!manager) return idle;
    // A changed manager replaces the host, which destroys the previous one and ends any reference
    // to it. With the same manager the existing host is reused.
    if (!own || own->manager() != manager) own = std::make_unique<ZUTickNodeHost>(manager);
    return *own;
}
