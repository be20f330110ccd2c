// The tag editor, the tempo window, the column order, the history date filter, the
// information window and files dropped on the main window.

#include "program/handlers/ZUTrackInfoHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUDriveReads.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagSave.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUListHandlers.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/timer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace handlers;
namespace fs = std::filesystem;

// The picture the information window shows, in the resources' picture folder.
constexpr char kInfoWindowImage[] = "info.png";

namespace {

constexpr float kTempoWindowMin = 45.0f;
constexpr float kTempoWindowMax = 180.0f;
constexpr const char* kNoTempoText = "000.0";
constexpr int64_t kLastFilterSecond = 2147483646;
constexpr int kDateTextBytes = 256;
// How often the close is told that a tag save is still under way.
constexpr std::chrono::milliseconds kProgressEvery{100};

// The editor's text fields, the record field each edits and its label in the editor; numbers
// keep the old value unless the new text is one.
struct EditedField {
    ZUString ZUTagEditorFields::*text;
    TagFieldTypes field;
    bool number;
    const char* label;
};
constexpr EditedField kEditedFields[] = {
    {&ZUTagEditorFields::title, TagTitle, false, "Title"},
    {&ZUTagEditorFields::artist, TagArtist, false, "Artist"},
    {&ZUTagEditorFields::album, TagAlbum, false, "Album"},
    {&ZUTagEditorFields::genre, TagGenre, false, "Genre"},
    {&ZUTagEditorFields::comment, TagComment, false, "Comment"},
    {&ZUTagEditorFields::track, TagTrack, true, "Track"},
    {&ZUTagEditorFields::year, TagYear, true, "Year"},
};

bool isWholeNumber(const ZUString& text) {
    const std::string s = text.toStdString();
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

ZUTagEditorFields fieldsOf(const TZUDatabaseTrack& record) {
    ZUTagEditorFields f;
    f.path = record.tags[TagFileName];
    for (const EditedField& e : kEditedFields)
        f.*e.text = record.tags[e.field];
    f.key = record.tags[TagKey];
    return f;
}

void showTagSavingError(const std::string& why) {
    ZUString text = getTextName(txt_tag_saving_error);
    if (!why.empty()) text += ZUString(("\n(" + why + ")").c_str());
    if (ZUHandlerDialogs* d = handlerContext().dialogs) d->message(text, ZUString(""));
}

ZUDatabase* library() {
    return handlerContext().engine->library;
}

ZUList* listUnderPoint(float x, float y) {
    auto inside = [x, y](ZUNodePlaylist* t) {
        return t && static_cast<int>(t->posX) <= x && x <= static_cast<int>(t->posX + t->width) &&
               static_cast<int>(t->posY) <= y && y <= static_cast<int>(t->posY + t->height);
    };
    ZUNodePlaylist* main = listnodes::mainTable();
    ZUNodePlaylist* side = listnodes::sideTable();
    if (inside(main)) {
        ZULOG("dragging files over PLAYLIST (x=%.1f, y=%.1f)", x, y);
        return listnodes::listOf(main);
    }
    if (inside(side)) {
        ZULOG("dragging files over SIDELIST (x=%.1f, y=%.1f)", x, y);
        return listnodes::listOf(side);
    }
    ZULOG("dragging files over (x=%.1f, y=%.1f)", x, y);
    return listnodes::listOf(main);
}

}  // namespace

bool applyTagEdits(const ZUTagEditorFields& edited, TZUDatabaseTrack& record) {
    bool changed = false;
    for (const EditedField& e : kEditedFields) {
        const ZUString& value = edited.*e.text;
        if (value == record.tags[e.field] || (e.number && !isWholeNumber(value))) continue;
        record.tags[e.field] = value;
        if (e.field == TagGenre) record.genreIds[0] = ZUTag::getGenreIdFromString(value);
        changed = true;
    }
    if (edited.keyChanged) {
        record.tags[TagKey] = edited.key;
        changed = true;
    }
    return changed;
}

namespace {

// The saves ended, waiting for the main thread, which owns the library's records and the dialogs.
struct EndedSave {
    int id;
    ZUString path;
    bool keyChanged;
    ZUString key;
    std::vector<ZUTagChange> changes;
    ZUTagSaveResult result;
    // The file as the save left it, read on the save's worker: the window's thread reads no file.
    bool read = false;
    TZUDatabaseTrack file;
};
std::mutex endedLock;
std::vector<EndedSave> ended;

// The record follows its file: what the save wrote, and what another program wrote meanwhile;
// the library file takes it at once, so that a program killed later keeps it too.
void storeSavedRecord(const EndedSave& save) {
    TZUDatabaseTrack record;
    if (!library()->getTrackIdData(save.id, &record) || !(record.tags[TagFileName] == save.path)) return;
    if (save.read) ZUDatabase::takeFileDetails(record, save.file);
    if (save.keyChanged) record.tags[TagKey] = save.key;
    library()->addOrUpdate(&record);
    library()->lists().markRowsAsDirty(record.id);
    library()->requestSave();
}

// The edit a save did not write, as the editor labels its fields: Title "New", Artist "Someone".
std::string unwrittenEdit(const std::vector<ZUTagChange>& changes) {
    std::string text;
    for (const ZUTagChange& change : changes) {
        for (const EditedField& e : kEditedFields) {
            if (e.field != change.field) continue;
            if (!text.empty()) text += ", ";
            text += std::string(e.label) + " \"" + change.value.toStdString() + "\"";
        }
    }
    return text;
}

void showEndedSaves() {
    std::vector<EndedSave> now;
    {
        std::lock_guard<std::mutex> hold(endedLock);
        now.swap(ended);
    }
    for (const EndedSave& save : now) {
        if (save.result.written)
            storeSavedRecord(save);
        else
            showTagSavingError(unwrittenEdit(save.changes) + " not written to '" +
                               fs::path(save.path.toFileSystem()).filename().string() + "': " + save.result.why);
    }
}

// The fields the user changed, as the file takes them (the key stays the library's).
std::vector<ZUTagChange> fileChanges(const TZUDatabaseTrack& shown, const TZUDatabaseTrack& edited) {
    std::vector<ZUTagChange> changes;
    for (const EditedField& e : kEditedFields)
        if (!(edited.tags[e.field] == shown.tags[e.field])) changes.push_back({e.field, edited.tags[e.field]});
    return changes;
}

bool sameFileFields(const TZUDatabaseTrack& a, const TZUDatabaseTrack& b) {
    for (int field = 0; field < kTagFieldCount; ++field)
        if (!(a.tags[field] == b.tags[field])) return false;
    return a.size == b.size && a.lengthMs == b.lengthMs;
}

// What the editor needs of a song's file, looked at on a drive read of its own.
struct SongLook {
    int id = -1;
    ZUString path;
    bool exists = false;
    bool read = false;  // its tags, as fillTrackDetails reads them
    TZUDatabaseTrack file;
    ZUFileId opened;  // the file the editor shows
};
// The newest editor asked for: an earlier one whose look answers late does not open.
std::atomic<uint64_t> newestLook{0};
std::atomic<uint64_t> lookShown{0};  // the newest whose look answered (main thread writes)

// The editor shows what the file holds now: another program may have changed it since the
// library read it.
void takeChangedFile(const SongLook& look, TZUDatabaseTrack& record) {
    if (!look.read) return;
    TZUDatabaseTrack now = record;
    ZUDatabase::takeFileDetails(now, look.file);
    if (sameFileFields(now, record)) return;
    record = now;
    library()->addOrUpdate(&record);
    library()->lists().markRowsAsDirty(record.id);
}

void openTagEditor(const SongLook& look) {
    TZUDatabaseTrack record;
    if (!library()->getTrackIdData(look.id, &record) || !(record.tags[TagFileName] == look.path)) return;
    if (look.exists) takeChangedFile(look, record);
    const std::string path = record.tags[TagFileName].toFileSystem();
    ZUTagEditorFields fields = fieldsOf(record);
    TZUDatabaseTrack edited = record;
    if (!handlerDialogs().editTags(fields) || !applyTagEdits(fields, edited)) return;
    if (!look.exists) {
        showTagSavingError(std::string());
        return;
    }
    ZUTagSaveRequest request{path, look.opened, fileChanges(record, edited)};
    EndedSave save{
        record.id, record.tags[TagFileName], fields.keyChanged, edited.tags[TagKey], request.changes, {}, false, {}};
    if (request.changes.empty()) {
        // Only the key, which the file does not take: the library's alone.
        storeSavedRecord(save);
        return;
    }
    // Copying a long song takes a while: off the main thread, the result shown when it ends.
    startTagSave(std::move(request), [save](const ZUTagSaveResult& result) mutable {
        save.result = result;
        if (result.written) {
            ZUTag tag;
            save.read = ZUDatabase::fillTrackDetails(save.path, &save.file, &tag);
        }
        {
            std::lock_guard<std::mutex> hold(endedLock);
            ended.push_back(std::move(save));
        }
        runWithDialogs(showEndedSaves);
    });
}

void editFileInfo() {
    ZUList* list = listnodes::listOf(dynamic_cast<ZUNodePlaylist*>(handlerContext().lastFocusedPlaylist.load()));
    if (!list) return;
    const int cursor = list->getMainCursor();
    TZUListTrack entry;
    TZUDatabaseTrack record;
    if (cursor < 0 || cursor >= list->getCount() || !list->getRowDataFull(cursor, &entry, &record)) return;
    auto look = std::make_shared<SongLook>();
    look->id = record.id;
    look->path = record.tags[TagFileName];
    const uint64_t number = ++newestLook;
    // Its existence, its tags and which file it is are read aside: the window's thread waits for
    // no drive, and the editor opens once the file answered.
    ZUDriveReads::shared().ask(
        look->path.toFileSystem(),
        [look, number] {
            look->exists = FileExists(look->path);
            if (look->exists) {
                ZUTag tag;
                look->read = ZUDatabase::fillTrackDetails(look->path, &look->file, &tag);
            }
            look->opened = fileIdentity(look->path.toFileSystem());
            runWithDialogs([look, number] {
                if (number > lookShown.load()) lookShown = number;
                if (number == newestLook.load()) openTagEditor(*look);
            });
        },
        [number] { return number == newestLook.load(); });
}

}  // namespace

void finishTagSaves(const std::function<void()>& waiting) {
    while (!waitForTagSaves(kProgressEvery))
        if (waiting) waiting();
    showEndedSaves();
}

void FEditFileInfo(int, int, int, ZUDrawNode*) {
    runWithDialogs(editFileInfo);
}

bool tagEditorLookPending() {
    return lookShown.load() != newestLook.load();
}

ZUString tempoFieldText(float tempo, float& recorded) {
    if (tempo > kTempoWindowMin && tempo < kTempoWindowMax) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", tempo);
        recorded = std::strtof(text, nullptr);
        return ZUString(text);
    }
    recorded = tempo;
    return ZUString(kNoTempoText);
}

void FEditSongBPM(int state, int param, int deck, ZUDrawNode*) {
    ZULOG("FEditSongBPM param=%d, tag=%d, deck=%d", state, param, deck);
    runWithDialogs([deck] {
        CSoundSource* source = anyDeck(deck);
        if (!source) return;
        ZUHandlerDialogs& dialogs = handlerDialogs();
        if (dialogs.tempoWindowOpen()) {
            if (dialogs.tempoWindowActive()) return;
            dialogs.closeTempoWindow();
        }
        float recorded = 0;
        const ZUString text = tempoFieldText(source->GetCurrentBPM(), recorded);
        dialogs.openTempoWindow(deck, recorded, text);
    });
}

void EditBPMWindow_SaveAndClose() {
    handlerDialogs().pressTempoWindowButton(kTempoWindowOk);
}

void EditBPMWindow_Tap() {
    handlerDialogs().pressTempoWindowButton(kTempoWindowTap);
}

bool isTempoWindowOpen() {
    return handlerDialogs().tempoWindowOpen();
}

void ShowReorderColumnsDialog(ZUNodePlaylist* table) {
    if (!table) return;
    // Found again where the dialog runs: a skin loaded before then replaces the table.
    const bool side = table == listnodes::sideTable();
    runWithDialogs([side] {
        if (ZUNodePlaylist* t = side ? listnodes::sideTable() : listnodes::mainTable())
            handlerDialogs().reorderColumns(t);
    });
}

void showReorderColumnsDialog(int, int, int, ZUDrawNode* node) {
    ShowReorderColumnsDialog(dynamic_cast<ZUNodePlaylist*>(node));
}

void localDayRange(int64_t moment, int64_t& first, int64_t& last) {
    const std::time_t t = static_cast<std::time_t>(moment);
    struct tm day {};
    localtime_r(&t, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    struct tm next = day;
    first = static_cast<int64_t>(std::mktime(&day));
    // The next midnight, not 24 hours on: a day changing to or from summer time is 23 or 25 hours.
    next.tm_mday += 1;
    next.tm_isdst = -1;
    last = static_cast<int64_t>(std::mktime(&next)) - 1;
}

namespace {
void historyFilterDate() {
    int64_t moment = 0;
    const ZUDateChoice choice = handlerDialogs().selectDate(moment);
    ZUNodeBrowser* b = listnodes::browser();
    ZUList* history = b ? b->getSpecialList(kSpecialHistory) : nullptr;
    if (!history) return;
    if (choice == ZUDateChoice::None) {
        ZULOG("selected NONE");
        history->endFiltering(true);
        return;
    }
    if (choice != ZUDateChoice::Day) return;
    if (moment < 0 || moment > kLastFilterSecond) moment = -1;
    int64_t first = -1, last = -1;
    if (moment >= 0) localDayRange(moment, first, last);
    const std::time_t shown = static_cast<std::time_t>(first);
    struct tm local {};
    localtime_r(&shown, &local);
    char text[kDateTextBytes] = {};
    std::strftime(text, sizeof text, "%c", &local);
    ZULOG("selected %s (%d .. %d)", text, static_cast<int>(first), static_cast<int>(last));
    history->filter(nullptr, -1, -1, -1, -1, -1, ZUString(""), ZUString(""), false, static_cast<long>(first),
                    static_cast<long>(last), true);
}
}  // namespace

void FHistoryFilterDate(int, int, int, ZUDrawNode*) {
    runWithDialogs(historyFilterDate);
}

void FShowInfoWindow(int, int, int, ZUDrawNode*) {
    runWithDialogs([] { handlerDialogs().showInfoWindow(listLinks().imagesDir + ZUString(kInfoWindowImage)); });
}

namespace {

// Drops that came while the track tables had no lists yet (start-up still reading the library):
// kept in their order and added once the lists are made. Main thread.
struct KeptDrop {
    float x, y;
    std::vector<ZUString> paths;
};
std::vector<KeptDrop> keptDrops;
bool listsMade = false;

// The list under the window point, null before the lists are made.
ZUList* dropTarget(float windowX, float windowY) {
    ZUNodeManager* m = listLinks().manager;
    if (!m) return nullptr;
    const float x = windowX * (m->ratioHorizontal > 0 ? m->ratioHorizontal : 1.0f);
    const float y = windowY * (m->ratioVertical > 0 ? m->ratioVertical : 1.0f);
    return listUnderPoint(x, y);
}

// The browser gives the track table its list when it is first drawn: the kept drops wait that
// long, a few seconds at most.
class KeptDropsRetry final : public wxTimer {
public:
    void Notify() override {
        if (addKeptDrops()) {
            Stop();
            wxTheApp->CallAfter([this] { delete this; });
        }
    }
};
constexpr int kKeptDropsRetryMs = 100;
constexpr int kKeptDropsTries = 50;
int keptDropsTries = 0;
bool droppedDuringStartup = false;

}  // namespace

bool keptDropsAdded() {
    return droppedDuringStartup;
}

bool addKeptDrops() {
    listsMade = true;
    if (keptDrops.empty()) return true;
    if (!dropTarget(keptDrops.front().x, keptDrops.front().y) && ++keptDropsTries < kKeptDropsTries) {
        if (keptDropsTries == 1) (new KeptDropsRetry)->Start(kKeptDropsRetryMs);
        return false;
    }
    std::vector<KeptDrop> drops;
    drops.swap(keptDrops);
    for (const KeptDrop& drop : drops) {
        ZULOG("files dropped during start-up: %zu added now", drop.paths.size());
        dropFilesAt(drop.x, drop.y, drop.paths);
    }
    return true;
}

void dropFilesAt(float windowX, float windowY, const std::vector<ZUString>& paths) {
    if (paths.empty()) return;
    ZUList* target = dropTarget(windowX, windowY);
    if (!target && !listsMade) {
        ZULOG("files dropped before the track tables have lists: kept until they do");
        keptDrops.push_back({windowX, windowY, paths});
        droppedDuringStartup = true;
        return;
    }
    if (!target) {
        ZULOG("error: files dropped where no track list is: not added");
        if (ZUHandlerDialogs* dialogs = handlerContext().dialogs)
            dialogs->message(ZUString(kNoListForDrop), ZUString(""));
        return;
    }
    for (const ZUString& path : paths) {
        std::error_code error;
        if (fs::is_directory(fs::path(path.toStdString()), error))
            target->addFolder(path, true);
        else
            target->addFile(path);
    }
}

bool FMainWindowOnDropFiles(int x, int y, const wxArrayString& paths, void*) {
    ZULOG("dropped on app (from external app)");
    std::vector<ZUString> all;
    for (const wxString& p : paths)
        all.emplace_back(p);
    dropFilesAt(static_cast<float>(x), static_cast<float>(y), all);
    return !all.empty();
}
