// Window buttons, the about box, the track information panel, waveform zoom, list focus, shuffle.

#include "program/handlers/ZUWindowHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/tags/ZUTag.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"

#include <cmath>
#include <ctime>

using namespace handlers;

namespace {

constexpr const char* kVersion = "3.8.0.0";
constexpr int kStars = 5;
constexpr const char* kFilledStar = "\u2605";
constexpr const char* kEmptyStar = "\u2606";
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 32;
constexpr int kDateBytes = 256;

// The panel's tag texts and the tag field each shows.
struct PanelText {
    const char* action;
    TagFieldTypes field;
    const char* empty;
};
constexpr PanelText kPanelTexts[] = {
    {"track_info_artist", TagArtist, "Artist"},
    {"track_info_title", TagTitle, "Title"},
    {"track_info_time", TagTime, "00:00"},
    {"track_info_bpm", TagTempo, "-"},
    {"track_info_key", TagKey, "-"},
    {"track_info_genre", TagGenre, "-"},
    {"track_info_year", TagYear, "-"},
    {"track_info_album", TagAlbum, "-"},
    {"track_info_track", TagTrack, "-"},
    {"track_info_comment", TagComment, "-"},
    {"track_info_filename", TagFileName, "-"},
};

// What the panel shows now; render thread only.
ZUList* lastList = nullptr;
int lastCursor = -1;

// Turns epoch seconds into the local zone's date and time in the current locale's "%c" form. The
// result is empty when that form does not fit kDateBytes, because strftime then returns 0 and
// leaves the buffer's contents undefined.
std::string localDate(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm local {};
    // localtime_r fills our own struct; plain localtime would share one static buffer with other
    // threads, and this runs in the tick.
    localtime_r(&t, &local);
    char text[kDateBytes];
    return std::strftime(text, sizeof text, "%c", &local) ? text : "";
}

void setPanelText(const char* action, const std::string& text) {
    if (ZUHandlerControls* c = controls()) c->setText(GetActionIndex(action), -1, ZUString(text.c_str()));
}

// Fills each panel control from one record. The controls must exist: updateTrackInfoGraphics
// checks that first, as the pointer is used here without a test.
void showRecord(const TZUDatabaseTrack& r) {
    ZUHandlerControls* c = controls();
    for (const PanelText& p : kPanelTexts)
        c->setText(GetActionIndex(p.action), -1, p.field == TagKey ? ZUDatabase::shownKey(r) : r.tags[p.field]);
    setPanelText("track_info_added", r.timeAdded > 0 ? localDate(r.timeAdded) : "-");
    std::string played = "-";
    // Both values are needed to say anything: a count of 3 with a time gives "3 time(s), last on
    // ...", while a count without a time, or the reverse, keeps "-".
    if (r.timePlayed > 0 && r.playCount > 0)
        played = std::to_string(r.playCount) + " time(s), last on " + localDate(r.timePlayed);
    setPanelText("track_info_lastplayed", played);
    setPanelText("track_info_rating", ratingStars(r.rating));
    // A file that does not play says why where its comment stands.
    if (!r.unreadable.isEmpty())
        c->setText(GetActionIndex("track_info_comment"), -1, ZUString("Cannot be played: ") + r.unreadable);
    c->setArtwork(HANDLER_ACTION("track_info_image"), -1, r.tags[TagFileName]);
}

void showEmptyPanel() {
    for (const PanelText& p : kPanelTexts)
        setPanelText(p.action, p.empty);
    // These three are computed from the record instead of read from a tag, so kPanelTexts does not
    // hold them and they are reset by name.
    for (const char* action : {"track_info_added", "track_info_lastplayed", "track_info_rating"})
        setPanelText(action, "-");
    if (ZUHandlerControls* c = controls()) c->setArtwork(HANDLER_ACTION("track_info_image"), -1, ZUString());
}

// Applies one zoom step, zoomLess or zoomMore, to the deck's waveform. A skin without that display
// for the deck is left alone.
void changeZoom(int deck, int (*next)(int)) {
    ZUHandlerControls* c = controls();
    const int display = HANDLER_ACTION("sd_deck");
    if (c && c->hasControl(display, deck)) c->setZoom(display, deck, next(c->getZoom(display, deck)));
}

}  // namespace

std::string aboutText(bool runFromIDE) {
    std::string text = std::string(kProgramName) + " - v" + kVersion;
    if (runFromIDE) text += " (IDE)";
    return text;
}

// lround takes halves away from zero: 3.5 gives four filled stars and one empty, 2.4 gives two and
// three. A negative rating counts as 0; one above five gives that many filled stars and no empty
// ones.
std::string ratingStars(float rating) {
    const long r = std::max(0L, std::lround(rating));
    std::string text;
    for (long i = 0; i < r; i++)
        text += kFilledStar;
    if (r <= kStars - 1)
        for (long i = r; i < kStars; i++)
            text += kEmptyStar;
    return text;
}

// Zooming out doubles the number: 8 gives 16, and 17 gives 32. Comparing with half the maximum
// first keeps the doubling from passing kMaxZoom or overflowing; 0 or less becomes kMinZoom.
int zoomLess(int zoom) {
    return zoom > kMaxZoom / 2 ? kMaxZoom : std::max(kMinZoom, zoom * 2);
}

// Zooming in halves the number, rounding down: 32, 16, 8, 4, 2, 1. Anything below 4 goes straight
// to kMinZoom, so the result never reaches 0.
int zoomMore(int zoom) {
    return zoom < 4 ? kMinZoom : zoom / 2;
}

// Losing the focus changes nothing, so shuffle and the information panel keep working on the list
// that had it last. A node other than the side list's counts as the main playlist.
void OnKBFocusPlaylistOrSideList(int value, int, int, ZUDrawNode* node) {
    if (value == 0 || !node) return;
    ZUHandlerContext& ctx = handlerContext();
    const bool side = node == ctx.sideListNode;
    ctx.lastFocusedPlaylist = node;
    ctx.playlistHasFocus = !side;
    ctx.lastFocusedList = side ? ctx.sideList.load() : ctx.mainList.load();
}

// The main window is the main thread's; a controller's command reaches these in the tick, and
// they go there.

void FMinimizeApp(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUHandlerControls* c = controls();
        if (!c || !c->hasMainWindow()) return;
        if (c->isFullScreen()) c->toggleFullScreen();
        c->minimizeWindow();
    });
}

void FMaximizeApp(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        if (ZUHandlerControls* c = controls()) c->toggleFullScreen();
    });
}

void FCloseApp(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUHandlerControls* c = controls();
        if (c && c->hasMainWindow()) c->closeWindow();
    });
}

void FAboutApp(int, int, int, ZUDrawNode*) {
    if (ZUHandlerDialogs* d = handlerContext().dialogs)
        d->message(ZUString(aboutText(handlerContext().runFromIDE).c_str()), getTextName(txt_about));
}

void FDeck_SoundDisplayZoomLess(int, int, int deck, ZUDrawNode*) {
    changeZoom(deck, zoomLess);
}

void FDeck_SoundDisplayZoomMore(int, int, int deck, ZUDrawNode*) {
    changeZoom(deck, zoomMore);
}

// Does nothing until a list has had the focus once.
void FShuffle(int, int, int, ZUDrawNode*) {
    if (ZUList* list = handlerContext().lastFocusedList.load()) list->shuffle();
}

void updateTrackInfoGraphics() {
    ZUHandlerContext& ctx = handlerContext();
    ZUList* list = ctx.lastFocusedList.load();
    const int row = list ? list->getMainCursor() : -1;
    if (list == lastList && row == lastCursor) return;
    lastList = list;
    lastCursor = row;
    if (!controls()) return;
    TZUDatabaseTrack record;
    TZUListTrack line;
    // Without a list the row is -1, so the first test also guards the list pointer used last. A
    // row that cannot be read shows the placeholders, not the previous track.
    if (row >= 0 && ctx.engine->library && list->getRowDataFull(row, &line, &record))
        showRecord(record);
    else
        showEmptyPanel();
}
