#pragma once
// Saves the settings files while the program runs, as the library file is saved, so that a crash or
// a kill loses little: the preferences (the broadcast settings among them), the keyboard and MIDI
// shortcuts, the sampler banks, the browser's favourites, the track tables' column layouts and the
// overlay list. What start-up made of a file is written at the first look (a first start's
// defaults), a change once nothing changed for `kSettle` and at the latest `kMaxWait` after it, and
// everything changed at once on `saveNow` (a bank loaded, the preferences window closed): the
// library's saver's policy (ZUSavePolicy) with these times. It is the one writer of these files
// while the program runs; the close's own save stays the last.
//
// Thread: main thread, which owns the settings' store, the shortcut files, the sampler's slots, the
// favourites, the tables' columns and the overlays: a toolkit timer looks every `kCheckPeriodMs`.
// Made once start-up read the settings, deleted by shut-down before the close's saves.

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUSavePolicy.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxTimer;

class ZUSettingsSaver {
public:
    using Clock = ZUSavePolicy::Clock;
    // How long a file must stay unchanged before it is written, so a run of changes (a setting
    // turned, a pad's slider dragged) is written once.
    static constexpr std::chrono::seconds kSettle{5};
    // The longest a change waits for its save, also while changes keep coming; and the wait
    // before a save that failed is tried again.
    static constexpr std::chrono::seconds kMaxWait{30};
    static constexpr int kCheckPeriodMs = 1000;

    // One file. `ready`: start-up has read it (a file not read is never written over). `state`:
    // what the file's content follows now (a change count, or the content itself); a state equal
    // to the one last saved needs no save. `save` writes the file for that state; false when it
    // could not. `readIsSaved`: the state when it becomes ready is what the file holds already.
    // `pathNow`, when set, names the file a save writes now (a file the user may move to another
    // place while the program runs), in place of `path`.
    struct File {
        std::string path;
        std::function<bool()> ready;
        std::function<std::string()> state;
        std::function<bool(const std::string& state)> save;
        bool readIsSaved = false;
        std::function<std::string()> pathNow = {};
    };
    using Report = ZUSavePolicy::Report;

    ZUSettingsSaver(std::vector<File> files, Report report);
    ~ZUSettingsSaver();
    ZUSettingsSaver(const ZUSettingsSaver&) = delete;
    ZUSettingsSaver& operator=(const ZUSettingsSaver&) = delete;

    // Starts the toolkit timer (the program; tests call check themselves).
    void start();
    // One look at every file, as the timer makes it.
    void check(Clock::time_point now);
    // Writes every file whose state changed since its last save, now.
    void saveNow();
    // The files it saves, where a save writes each now.
    std::vector<std::string> paths() const;

private:
    struct Tracked {
        explicit Tracked(File f) : file(std::move(f)) {}
        File file;
        ZUSavePolicy policy{{kSettle, kMaxWait}, "settings"};
    };
    void look(Tracked& t, Clock::time_point now, bool atOnce);

    std::vector<Tracked> files_;
    const Report report_;
    std::unique_ptr<wxTimer> timer_;
};

// The program's saver over its settings files (appObjects().settingsSaver), started by start-up.
void startSettingsSaver();
