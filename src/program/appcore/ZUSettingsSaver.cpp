/*
 * Saves the program's settings files while it runs. A timer calls check, which passes each file to
 * look; there the file's policy takes a first state once the file's data has been read, and later
 * decides from the current state whether a save is due. saveNow takes the same path but asks for
 * the save at once. The second half describes the real files, each with its path, a readiness
 * test, a state text and a save function, and startSettingsSaver puts the saver to work.
 */
#include "program/appcore/ZUSettingsSaver.h"

#include "base/common/ZULogging.h"
#include "base/modal/ZUSaveProblems.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/appcore/ZUStandardNodes.h"
#include "program/appcore/ZUStartup.h"
#include "program/controllers/ZUShortcuts.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUSamplerHandlers.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUPreferencesDialog.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/timer.h>

#include <utility>

namespace {

// Holds a reference to the saver, so it must not fire after the saver is gone. wxTimer calls
// Notify from the event loop, so a save started here holds that loop up until it is done.
class CheckTimer : public wxTimer {
public:
    explicit CheckTimer(ZUSettingsSaver& saver) : saver_(saver) {}
    void Notify() override { saver_.check(ZUSettingsSaver::Clock::now()); }

private:
    ZUSettingsSaver& saver_;
};

}  // namespace

ZUSettingsSaver::ZUSettingsSaver(std::vector<File> files, Report report) : report_(std::move(report)) {
    for (File& file : files)
        files_.emplace_back(std::move(file));
}

ZUSettingsSaver::~ZUSettingsSaver() {
    // Stopped before the members are destroyed, so that no tick reaches a half-destroyed saver.
    // The pointer is null if start was not called.
    if (timer_) timer_->Stop();
}

void ZUSettingsSaver::start() {
    timer_ = std::make_unique<CheckTimer>(*this);
    timer_->Start(kCheckPeriodMs);
    // Checks straight away instead of waiting for the first period, so files that are ready get
    // their starting state now and a change made before the first tick still counts as one.
    check(Clock::now());
}

void ZUSettingsSaver::check(Clock::time_point now) {
    for (Tracked& t : files_)
        look(t, now, false);
}

void ZUSettingsSaver::saveNow() {
    // One time is taken for the whole round, so every file is judged against the same moment. A
    // file that is not ready yet is passed over here too.
    const Clock::time_point now = Clock::now();
    for (Tracked& t : files_)
        look(t, now, true);
}

std::vector<std::string> ZUSettingsSaver::paths() const {
    std::vector<std::string> all;
    // pathNow, where a file has one, wins over the fixed path, because such a file can move while
    // the program runs.
    for (const Tracked& t : files_)
        all.push_back(t.file.pathNow ? t.file.pathNow() : t.file.path);
    return all;
}

void ZUSettingsSaver::look(Tracked& t, Clock::time_point now, bool atOnce) {
    // state is not asked before ready has said yes, because some state functions read through
    // pointers that are null until start-up has filled them.
    if (!t.policy.begun()) {
        if (!t.file.ready()) return;
        t.policy.begin(t.file.state(), t.file.readIsSaved, now);
    }
    // Taken once, so the text that is judged is also the text handed to save.
    const std::string state = t.file.state();
    if (!t.policy.due(state, now, atOnce)) return;
    const std::string path = t.file.pathNow ? t.file.pathNow() : t.file.path;
    // The lambda refers to the local state, so the policy has to call it before this function
    // returns.
    t.policy.write(
        state, path, [&t, &state] { return t.file.save(state); }, now, report_);
}

// ---- the program's settings files

namespace {

// A change counter serves as the state where a store has one: going from 7 to 8 is enough to show
// a change, without building the whole content.
std::string count(uint64_t value) {
    return std::to_string(value);
}

bool running() {
    return !appFlags().deinitStarted.load();
}

// Fields joined with their lengths, so that no two different lists give one text.
struct StateText {
    std::string text;
    // "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; joined without lengths, both
    // would read "abc".
    StateText& operator<<(const std::string& field) {
        text += std::to_string(field.size());
        text += ':';
        text += field;
        return *this;
    }
    StateText& operator<<(const ZUString& field) { return *this << field.toStdString(); }
    StateText& operator<<(int field) { return *this << std::to_string(field); }
};

// The favourites' order is part of the text, so moving one counts as a change just as renaming one
// does. Without a browser the text is empty.
std::string favoritesState() {
    StateText state;
    if (ZUNodeBrowser* browser = browserNode())
        for (const ZUNodeBrowser::TFavorite& favorite : browser->getFavorites())
            state << favorite.name << favorite.path << favorite.type;
    return state.text;
}

// Covers the two locks and the columns in their order. Widening a column from 80 to 120 turns
// "2:80" into "3:120", which is enough to make the state differ.
std::string columnsState(const char* action) {
    StateText state;
    if (ZUNodePlaylist* list = trackTable(action)) {
        state << list->getSortLocked() << list->getResizeLocked();
        for (const TZUColumn& c : list->getColumns())
            state << c.name << c.field << c.visible << c.canHide << c.width << c.minWidth << c.maxWidth << c.align;
    }
    return state.text;
}

void addSettingsFiles(std::vector<ZUSettingsSaver::File>& files) {
    // The file names are appended directly, so the folder must already end with its separator.
    const std::string folder = appFolders().settingsDir.toStdString();
    const std::string preferences = folder + "preferences.xml";
    const std::string keyboard = folder + "shortcuts_kb.xml";
    const std::string midi = folder + "shortcuts_midi.xml";
    const std::string banks = folder + "sampler.xml";
    // The last value is readIsSaved. With false, the policy is not told that the state at the
    // start is what the file already holds.
    files.push_back({preferences, [] { return running() && loadedStores().settings && appObjects().settings.store; },
                     [] { return count(appObjects().settings.store->changeCount()); },
                     [](const std::string&) { return appObjects().settings.store->saveAll(); }, false});
    // Both shortcut files wait for the same load, but each has its own counter, so a new key does
    // not cause the MIDI file to be written.
    const auto shortcutsRead = [] { return running() && loadedStores().shortcuts && appObjects().shortcuts; };
    files.push_back(
        {keyboard, shortcutsRead, [] { return count(appObjects().shortcuts->keyboardChanges()); },
         [keyboard](const std::string&) { return appObjects().shortcuts->FSaveShortcuts_KB(keyboard.c_str()); },
         false});
    files.push_back({midi, shortcutsRead, [] { return count(appObjects().shortcuts->midiChanges()); },
                     [midi](const std::string&) { return appObjects().shortcuts->FSaveShortcuts_MIDI(midi.c_str()); },
                     false});
    // The banks as read are what the file holds: a first start's empty slots are not written
    // before its shipped bank is loaded into them.
    files.push_back({banks, [] { return running() && loadedStores().samplerBanks; }, [] { return SamplerBanksXml(); },
                     [banks](const std::string& xml) { return writeFileAtomically(ZUString(banks.c_str()), xml); },
                     true});
}

// What start-up read of these is what their files hold (or the defaults a missing file gives
// again): each is written once the user changed it, through the close's own save.
void addStoredStateFiles(std::vector<ZUSettingsSaver::File>& files) {
    const ZUString database = appFolders().databaseDir;
    const ZUString favorites = database + ZUString(kFavoritesFile);
    files.push_back({favorites.toStdString(), [] { return running() && loadedStores().favorites && browserNode(); },
                     [] { return favoritesState(); },
                     [favorites](const std::string&) {
                         // Looked up again at the time of saving, as the skin may have changed
                         // since; with no browser the save reports failure.
                         ZUNodeBrowser* browser = browserNode();
                         return browser && browser->saveFavorites(favorites);
                     },
                     true});
    for (const ZUColumnLayoutFile& layout : kColumnLayoutFiles) {
        // The lambdas outlive this loop, so they capture the table's name and the path by value.
        // The name is a bare pointer into the layout entry, which must therefore live as long as
        // the saver.
        const char* action = layout.table;
        const ZUString path = database + ZUString(layout.file);
        files.push_back({path.toStdString(),
                         [action] { return running() && loadedStores().columnLayouts && trackTable(action); },
                         [action] { return columnsState(action); },
                         [action, path](const std::string&) {
                             ZUNodePlaylist* list = trackTable(action);
                             return list && list->saveColumns(path);
                         },
                         true});
    }
    // The list goes where it was last read or written; one that could not be read is not saved
    // over (the save says so in the log).
    files.push_back({currentOverlaysSavePath().toStdString(), [] { return running() && loadedStores().overlays; },
                     [] { return handlerContext().video.overlays.content(); },
                     [](const std::string&) { return saveVideoOverlays(); }, true,
                     [] { return currentOverlaysSavePath().toStdString(); }});
}

}  // namespace

void startSettingsSaver() {
    std::vector<ZUSettingsSaver::File> files;
    addSettingsFiles(files);
    addStoredStateFiles(files);
    auto saver = std::make_unique<ZUSettingsSaver>(std::move(files), &sayRunningSave);
    saver->start();
    // Moving the unique_ptr leaves the saver at its address, so the reference its running timer
    // holds stays valid.
    appObjects().settingsSaver = std::move(saver);
    // Closing the preferences window writes the file through the saver: one writer.
    if (ZUPreferencesDialog* dialog = appObjects().settings.dialog)
        dialog->setSaveRequest([] {
            if (ZUSettingsSaver* running = appObjects().settingsSaver.get()) running->saveNow();
        });
}
