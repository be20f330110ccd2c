// The tag editor, the tempo window, the column order, the history date filter, the
// information window and files dropped on the main window.

#include "program/handlers/ZUTrackInfoHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagCopy.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUListHandlers.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wx/arrstr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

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

// The editor's text fields and the record field each edits; numbers keep the old value
// unless the new text is one.
struct EditedField {
    ZUString ZUTagEditorFields::*text;
    TagFieldTypes field;
    bool number;
};
constexpr EditedField kEditedFields[] = {
    {&ZUTagEditorFields::title, TagTitle, false},     {&ZUTagEditorFields::artist, TagArtist, false},
    {&ZUTagEditorFields::album, TagAlbum, false},     {&ZUTagEditorFields::genre, TagGenre, false},
    {&ZUTagEditorFields::comment, TagComment, false}, {&ZUTagEditorFields::track, TagTrack, true},
    {&ZUTagEditorFields::year, TagYear, true},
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

// The file a link leads to, links in its folders too: the edit belongs to it, and links stay.
std::string linkTarget(const std::string& path, std::string& why) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        why = "it cannot be found: " + FileErrorText(errno);
        return std::string();
    }
    std::string target = real;
    std::free(real);
    return target;
}

// Whether the copy may replace the file: a regular file the user may write, of one name only.
bool mayReplace(const std::string& path, struct stat& st, std::string& why) {
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        // The write bits, not only access(): the super-user may write anything, but a file the
        // user made read-only stays as it is.
        why = "it is read-only";
    } else if (st.st_nlink > 1) {
        // A copy renamed over one name would part it from the others, and an edit in place would
        // leave a half-written song under every name should it stop mid-way.
        why = "it has " + std::to_string(st.st_nlink) + " names (hard links), which an edit would part";
    }
    return why.empty();
}

// The copy keeps the file's owner, group and mode, or it does not replace the file.
bool keepOwnerAndMode(const std::string& copy, const struct stat& st, std::string& why) {
    if (::chown(copy.c_str(), st.st_uid, st.st_gid) != 0) {
        const int error = errno;
        struct stat made {};
        if (::stat(copy.c_str(), &made) != 0 || made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
            why = "its owner and group could not be kept: " + FileErrorText(error);
            return false;
        }
    }
    // After chown, which clears the set-id bits.
    if (::chmod(copy.c_str(), st.st_mode & 07777) != 0) {
        why = "its mode could not be kept: " + FileErrorText(errno);
        return false;
    }
    return true;
}

bool writeTagsToCopy(const TZUDatabaseTrack& record, const std::string& copy, std::string& why) {
    ZUTag tag;
    if (!tag.open(ZUString::fromFileSystem(copy.c_str()))) {
        why = "its copy could not be read";
        return false;
    }
    for (int field = TagArtist; field <= TagFileName; ++field)
        tag.setField(field, record.tags[field]);
    if (tag.save()) return true;
    why = tag.saveRefusal().empty() ? std::string("the tag library could not write it") : tag.saveRefusal();
    return false;
}

bool writeTags(const TZUDatabaseTrack& record, std::string& why) {
    const std::string path = linkTarget(record.tags[TagFileName].toFileSystem(), why);
    struct stat st {};
    if (path.empty() || !mayReplace(path, st, why)) return false;
    const std::string copy = makeTagCopy(path);
    if (copy.empty()) {
        why = "no copy can be made in its folder: " + FileErrorText(errno);
        return false;
    }
    std::error_code error;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
    if (error) why = "it could not be copied: " + error.message();
    if (why.empty() && keepOwnerAndMode(copy, st, why) && writeTagsToCopy(record, copy, why)) {
        if (::rename(copy.c_str(), path.c_str()) == 0) return true;
        why = "its copy could not replace it: " + FileErrorText(errno);
    }
    ::unlink(copy.c_str());
    return false;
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

bool writeTagsToFile(const TZUDatabaseTrack& record, std::string* why) {
    std::string reason;
    const bool written = writeTags(record, reason);
    if (!written)
        ZULOG("tag: the tags of '%s' were not written: %s", record.tags[TagFileName].toStdString().c_str(),
              reason.c_str());
    if (why) *why = reason;
    return written;
}

namespace {
void editFileInfo() {
    ZUList* list = listnodes::listOf(dynamic_cast<ZUNodePlaylist*>(handlerContext().lastFocusedPlaylist.load()));
    if (!list) return;
    const int cursor = list->getMainCursor();
    TZUListTrack entry;
    TZUDatabaseTrack record;
    if (cursor < 0 || cursor >= list->getCount() || !list->getRowDataFull(cursor, &entry, &record)) return;
    ZUTagEditorFields fields = fieldsOf(record);
    if (!handlerDialogs().editTags(fields) || !applyTagEdits(fields, record)) return;
    record.searchText = ZUString();
    // The library keeps what the file holds: a record changes only with its file.
    std::string why;
    if (!FileExists(record.tags[TagFileName]) || !writeTagsToFile(record, &why)) {
        showTagSavingError(why);
        return;
    }
    library()->addOrUpdate(&record);
    library()->lists().markRowsAsDirty(record.id);
}
}  // namespace

void FEditFileInfo(int, int, int, ZUDrawNode*) {
    runWithDialogs(editFileInfo);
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

void dropFilesAt(float windowX, float windowY, const std::vector<ZUString>& paths) {
    ZUNodeManager* m = listLinks().manager;
    if (!m || paths.empty()) return;
    const float x = windowX * (m->ratioHorizontal > 0 ? m->ratioHorizontal : 1.0f);
    const float y = windowY * (m->ratioVertical > 0 ? m->ratioVertical : 1.0f);
    ZUList* target = listUnderPoint(x, y);
    if (!target) return;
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
    return !all.empty() && listLinks().manager;
}
