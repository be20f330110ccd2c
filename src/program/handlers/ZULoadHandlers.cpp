// Track loading, unloading and the headphone preview.

#include "program/handlers/ZULoadHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "engine/players/ZUPreviewPlayer.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUEffectHandlers.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "skin/gui/ZUDrawNode.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace handlers;

namespace {

constexpr int kConfirmLoadMargin = 2 * kEngineRate;  // 2 s before the end: replaced without a question
constexpr int kConfirmSingerMargin = 5 * kEngineRate;
constexpr int kPreviewRequestParam = 10;
const char* const kUnloadPath = "---$";

bool isAddress(const ZUString& path) {
    return path.contains(ZUString("pulselocker://song/")) || path.contains(ZUString("ipod-library://item/"));
}

// The crossfader lets an even deck be heard below 112 and an odd deck above 16.
bool audibleThroughCrossfader(int deck) {
    const int cf = crossfaderPosition();
    return deck % 2 == 0 ? cf < 112 : cf > 16;
}

bool playingWithMoreThan(CSoundSource* d, int frames) {
    return d->isPlaying() && d->GetLength() - d->GetCurrentPos() > frames;
}

bool confirm(int text) {
    ZUHandlerDialogs* dialogs = handlerContext().dialogs;
    return !dialogs || dialogs->confirm(getTextName(text), ZUString(""));
}

// Direction forward, brake off, and their buttons and notifications with them.
void resetDirectionAndBrake(int deck, CSoundSource* d) {
    if (ZUHandlerControls* c = controls()) {
        c->setSwitched(HANDLER_ACTION("deck_reverse"), deck, false, false);
        c->setSwitched(HANDLER_ACTION("deck_brake"), deck, false, false);
    }
    d->SetDirection(1);
    d->SetBrake(0);
    notify("reverse", deck, 0);
    notify("brake", deck, 0);
}

void setSlider(const char* action, int deck, int value) {
    if (ZUHandlerControls* c = controls()) c->setPosition(GetActionIndex(action), deck, value);
}

}  // namespace

void resetDeckControlsForNewTrack(int deck) {
    CSoundSource* d = anyDeck(deck);
    if (!d) return;
    // The track just opened keeps the gain and equaliser it brings: the reset is no choice of the user's.
    ZUProgramMovesDeckControls forTrack;
    handlerContext().deckState[deck].slowResetPitch.store(0);
    FDeck_CuePoint(0, 0, deck, nullptr);
    setSlider("deck_pitch_key", deck, 0);
    setSlider("deck_pitch", deck, 0);
    resetDirectionAndBrake(deck, d);
    if (settingOn("ResetDeckAfterLoad")) {
        if (ZUHandlerControls* c = controls())
            for (const TInternalFx& fx : internalFx)
                c->setSwitched(fx.toggleAction, deck, false, true);
        for (const char* slider : {"deck_eq_low", "deck_eq_mid", "deck_eq_high", "deck_gain", "deck_cutoff_filter"})
            setSlider(slider, deck, 0);
    }
}

namespace {

// Reads row `row` of a list with its full record; false when it cannot be read.
bool readRow(ZUList* list, int row, TZUDatabaseTrack& record) {
    TZUListTrack line;
    return list && row >= 0 && list->getRowDataFull(row, &line, &record);
}

bool loadRecord(const TZUDatabaseTrack& record, int deck) {
    return FDeck_LoadFile(record.tags[TagFileName], record.linkedFile, &record, deck);
}

// Hands the deck the file; false when the deck refused it. Its controls are reset once the new
// track opens (the tick sees it): a load that fails leaves the track it holds playing as it did.
bool openOnDeck(CSoundSource* d, int deck, const ZUString& path, const ZUString& linkedFile,
                const TZUDatabaseTrack* track, bool playAfterLoading) {
    ZUString linked = linkedFile;
    // A file the library does not know yet is offered as its name tells: nothing here reads it.
    TZUDatabaseTrack byName;
    if (!track) {
        ZUDatabase::resetTrack(&byName, true);
        byName.tags[TagFileName] = path;
        byName.mediaType = ZUDatabase::getFileMediaTypeByName(path);
    }
    if (handlerContext().linkVideo) handlerContext().linkVideo(linked, track ? track : &byName);
    ZUCodecBase::OpenStruct request;
    request.path = path;
    request.linkedPath = linked;
    request.playAfterLoading = playAfterLoading;
    if (d->OpenFileName(&request, track) == 0) return false;
    handlerContext().deckState[deck].playAfterLoading.store(0);  // taken by this load
    return true;
}

// By its name alone: what a zip holds is read on the deck's loading thread.
bool acceptedByName(const ZUString& path) {
    return path.endsWithNoCase(ZUString(".zip")) || ZUDatabase::isFileAccepted(path, 0);
}

void unloadDeck(CSoundSource* d, int deck) {
    ZUCodecBase::OpenStruct request;
    request.path = ZUString(kUnloadPath);
    d->OpenFileName(&request, nullptr);
    handlerContext().deckState[deck].slowResetPitch.store(0);
    FDeck_CuePoint(0, 0, deck, nullptr);
    setSlider("deck_pitch", deck, 0);
    resetDirectionAndBrake(deck, d);
}

void updatePreviewButton() {
    ZUPreviewPlayer* p = handlerContext().engine->preview;
    ZUHandlerControls* c = controls();
    if (p && c) c->setSwitched(HANDLER_ACTION("ss_preview"), -1, p->GetPlaying() != 0, false);
}

}  // namespace

bool FDeck_LoadFile(const ZUString& path, const ZUString& linkedFile, const TZUDatabaseTrack* track, int deck,
                    std::function<void()> whenLoaded) {
    CSoundSource* d = anyDeck(deck);
    if (!d) return false;
    // Said on the deck, a box would hold the other deck's controls.
    if (!isAddress(path) && !path.endsWith(ZUString("$")) && !acceptedByName(path)) {
        d->sayLoadFailed(getTextName(txt_file_not_loaded));
        return false;
    }
    // The window's thread reads no file, not even to see that it exists (the look-up may wait for
    // a drive that does not answer): a missing file is refused on the deck's loading thread, one
    // the library does not know yet is read there, and a marked one checked again there.
    TZUDatabaseTrack found;
    if (!track) {
        if (ZUDatabase* library = handlerContext().engine->library)
            if (library->getTrackIdOnlyIfFound(-1, path, &found)) track = &found;
    }
    ZUDeckHandlerState& state = handlerContext().deckState[deck];
    const bool playAfterLoading = state.playAfterLoading.load() != 0;
    if (playAfterLoading || !playingWithMoreThan(d, kConfirmLoadMargin) || !audibleThroughCrossfader(deck)) {
        if (!openOnDeck(d, deck, path, linkedFile, track, playAfterLoading)) return false;
        if (whenLoaded) whenLoaded();
        return true;
    }
    // The question is the main thread's: a controller's load goes on there once answered, and
    // its handler returns at once. On the main thread this all happens before returning.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TZUDatabaseTrack> record = track ? std::make_shared<TZUDatabaseTrack>(*track) : nullptr;
    runWithDialogs([=, then = std::move(whenLoaded)] {
        if (!confirm(txt_confirm_load_deck)) return;
        CSoundSource* now = anyDeck(deck);
        if (!now || !openOnDeck(now, deck, path, linkedFile, record.get(), false)) return;
        *loaded = true;
        if (then) then();
    });
    return loaded->load();
}

void FDeck_LoadFromCursor(int value, int, int deck, ZUDrawNode*) {
    ZUDeckHandlerState* state = stateOf(deck);
    if (!state) return;
    state->playAfterLoading.store(value > 0 ? 1 : 0);
    ZUHandlerContext& context = handlerContext();
    TZUDatabaseTrack record;
    ZUList* focused = context.lastFocusedList.load();
    if (focused && focused->getMainCursor() < focused->getCount() &&
        readRow(focused, focused->getMainCursor(), record)) {
        loadRecord(record, deck);
        return;
    }
    ZUList* side = context.sideList.load();
    if (side && side->getCount() > 0 && readRow(side, 0, record)) loadRecord(record, deck);
}

bool FDeck_DropItem(ZUDrawNode* node, TZUDragDropData* data, float, float, bool query) {
    if (!node || !data || std::strcmp(data->kind, "trackid") != 0) return false;
    if (query) return true;
    ZUDatabase* library = handlerContext().engine->library;
    TZUDatabaseTrack record;
    if (!library || !library->getTrackIdData(data->value, &record)) return false;
    loadRecord(record, node->deck);
    return true;
}

namespace {
// The side list's first row onto deck 0, playing; the row leaves the list only once the deck
// took it.
void loadFirstSinger() {
    ZUList* side = handlerContext().sideList.load();
    TZUDatabaseTrack record;
    if (!side || !readRow(side, 0, record)) return;
    handlerContext().deckState[0].playAfterLoading.store(1);
    if (loadRecord(record, 0)) side->remove(0, 0, true);
}
}  // namespace

void FLoadNextSinger(int, int, int, ZUDrawNode*) {
    ZUHandlerContext& context = handlerContext();
    ZUList* side = context.sideList.load();
    if (!side || side->getCount() == 0) {
        // A note, which holds no deck: the song on deck 0 may play on.
        if (context.dialogs) context.dialogs->note(ZUString("Please put some tracks in the sidelist"), ZUString(""));
        return;
    }
    CSoundSource* d = anyDeck(0);
    if (d && playingWithMoreThan(d, kConfirmSingerMargin)) {
        runWithDialogs([] {
            if (confirm(txt_confirm_load_deck)) loadFirstSinger();
        });
        return;
    }
    loadFirstSinger();
}

void FDeck_LoadNext(int, int, int deck, ZUDrawNode*) {
    ZUList* side = handlerContext().sideList.load();
    if ((deck != 0 && deck != 1) || !side) return;
    const int count = side->getCount();
    if (count < 1) return;
    int row = 0;
    if (settingOn("Random")) {
        row = static_cast<int>(std::lround(std::rand() / 2147483648.0 * count - 0.5));
        row = std::max(0, std::min(count - 1, row));
    }
    TZUDatabaseTrack record;
    if (!readRow(side, row, record)) return;
    // After a confirmation the list may have changed: only the row that still holds the
    // loaded file leaves it.
    const ZUString loaded = record.tags[TagFileName];
    FDeck_LoadFile(loaded, record.linkedFile, &record, deck, [side, row, loaded] {
        TZUDatabaseTrack now;
        if (readRow(side, row, now) && now.tags[TagFileName] == loaded) side->remove(row, 0, true);
    });
}

void FDeck_Unload(int, int, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    if (playingWithMoreThan(d, kConfirmLoadMargin) && audibleThroughCrossfader(deck)) {
        runWithDialogs([deck] {
            if (!confirm(txt_confirm_unload_deck)) return;
            if (CSoundSource* now = playerDeck(deck)) unloadDeck(now, deck);
        });
        return;
    }
    unloadDeck(d, deck);
}

void closeAllOpenedDecks(int, bool onlyStreams) {
    ZULOG(" - - - closeAllOpenedDecks - - - ");
    // Every deck is asked before any is waited for: a deck whose load waits for a drive that does
    // not answer holds no other deck's close.
    struct Closing {
        int deck;
        CSoundSource* source;
        bool asked;
    };
    std::vector<Closing> closing;
    for (int deck = 0; deck < 2; deck++) {
        CSoundSource* d = handlerContext().engine->decks[deck];
        if (!d) break;
        if ((onlyStreams && !d->isStream()) || d->GetLength() <= 0) continue;
        d->sourceClosed.store(false);
        closing.push_back({deck, d, false});
    }
    ZUCodecBase::OpenStruct request;
    request.path = ZUString(kUnloadPath);
    while (!closing.empty()) {
        for (auto it = closing.begin(); it != closing.end();) {
            // Refused while a load is pending: asked again after it.
            if (!it->asked) it->asked = it->source->OpenFileName(&request, nullptr) != 0;
            if (it->asked && it->source->sourceClosed.load() && it->source->GetLength() <= 0) {
                ZULOG("deck %d is closed", it->deck);
                it = closing.erase(it);
            } else {
                ++it;
            }
        }
        if (!closing.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void FPreview(int, int param, int, ZUDrawNode* node) {
    ZULOG("FPreview");
    ZUHandlerContext& context = handlerContext();
    ZUHandlerControls* c = controls();
    ZUPreviewPlayer* player = context.engine->preview;
    ZUList* main = context.mainList.load();
    ZUList* side = context.sideList.load();
    if (!c || !c->hasMainWindow() || !player || !main) return;
    ZUList* list = main;
    if (param == kPreviewRequestParam) {
        if (node && node == context.sideListNode) list = side;
    } else if (side && side->getMainCursor() >= 0 && !context.playlistHasFocus.load()) {
        list = side;
    }
    const int cursor = list ? list->getMainCursor() : -1;
    TZUDatabaseTrack record;
    if (cursor < 0 || cursor >= list->getCount() || !readRow(list, cursor, record)) {
        player->Close();
        updatePreviewButton();
        return;
    }
    startStopTrackPreview(record.tags[TagFileName], param == kPreviewRequestParam);
}

void startStopTrackPreview(const ZUString& path, bool toggleSame) {
    ZUPreviewPlayer* player = handlerContext().engine->preview;
    if (!player) return;
    if (toggleSame) {
        const bool same = player->getFileName().icmp(path) == 0;
        player->Close();
        if (same) {
            updatePreviewButton();
            return;
        }
    }
    // A press while it plays, or while its file is being opened, stops it.
    if (player->GetPlaying() || player->isOpening()) {
        player->Close();
        updatePreviewButton();
        return;
    }
    player->requestOpen(path);
    updatePreviewButton();
}

void FPreviewEvents(int events) {
    ZUPreviewPlayer* player = handlerContext().engine->preview;
    if (!player) return;
    if (events & ZUPreviewPlayer::kEventEnded) player->CloseIfEnded();
    updatePreviewButton();
    if (!(events & (ZUPreviewPlayer::kEventOpened | ZUPreviewPlayer::kEventOpenFailed))) return;
    if (ZUHandlerControls* c = controls()) {
        const int slider = HANDLER_ACTION("preview");
        c->setRange(slider, -1, 0, player->GetLength() / kFramesPerSliderUnit);
        c->setPosition(slider, -1, 0);
    }
}

void FPreview_Pos(int value, int, int, ZUDrawNode*) {
    if (ZUPreviewPlayer* player = handlerContext().engine->preview) player->SetPosition(value * kFramesPerSliderUnit);
}
