/*
 * Keeps the engine, the windows with their flags, and the folders in three function-local statics,
 * each built by the first call that asks for it. The free functions below read those objects at
 * call time, so their answers follow what start-up and shut-down put there. The resources path is
 * the exception: it is put together anew on each call.
 */
#include "program/appcore/ZUApplication.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "library/database/ZULibrarySaver.h"
#include "program/appcore/ZUSettingsSaver.h"
#include "program/appcore/ZUTickClock.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUShortcutNodes.h"
#include "program/controllers/ZUShortcuts.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/settings/ZUSettings.h"

#include <wx/utils.h>

ZUEngine& engine() {
    static ZUEngine instance;
    return instance;
}

// Defined here, where the classes held by unique_ptr are complete; the header only declares them
// forward, and deleting them needs their full definitions.
ZUAppObjects::ZUAppObjects() = default;
ZUAppObjects::~ZUAppObjects() = default;

ZUAppObjects& appObjects() {
    static ZUAppObjects objects;
    return objects;
}

ZUAppFolders& appFolders() {
    static ZUAppFolders folders;
    return folders;
}

int getIntPreference(const char* key, int defaultValue) {
    ZUPreferences* store = appObjects().settings.store;
    int value = defaultValue;
    // A null store, a null key or a failed lookup all end in the default.
    if (store && key && store->getValue(key, value)) return value;
    return defaultValue;
}

bool getRunFromIDE() {
    return appFlags().runFromIDE.load();
}

void setRunFromIDE(bool on) {
    appFlags().runFromIDE = on;
    if (on) ZULOG("runFromIDE");
}

ZUMainFrame* GetApplicationMainWindow() {
    return appObjects().mainFrame.load();
}

ZUString GetAppDir() {
    return appFolders().appDir;
}
ZUString GetAppDataDir() {
    return appFolders().appDataDir;
}
ZUString GetUserHomeDir() {
    return appFolders().usrHomeDir;
}
ZUString GetControllersDir() {
    return appFolders().controllersDir;
}
ZUString GetSamplesDir() {
    return appFolders().samplesDir;
}
ZUString GetOverlaysDir() {
    return appFolders().overlaysDir;
}

ZUString getResourcesDir(const ZUString& subfolder) {
    char base[4096] = {};
    getResourcesFolder(base, sizeof base);
    ZUString path(base);
    path.appendSeparatorIfNeeded();
    ZUString sub(subfolder);
    sub.removeFirstSeparatorIfNeeded();
    // "/icons" becomes "icons/", so the joined path has one separator between its parts and one at
    // its end.
    sub.appendSeparatorIfNeeded();
    // A lone separator is no subfolder.
    if (sub.len() > 1) path.append(sub);
    return path;
}

bool OpenUrl(const ZUString& url) {
    if (wxLaunchDefaultBrowser(url.toWx())) return true;
    // Without a shell: the address stays one argument whatever it holds.
    const std::string text = url.toStdString();
    const char* argv[] = {"xdg-open", text.c_str(), nullptr};
    const long pid = wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE);
    // The launch is asynchronous: a positive process id says xdg-open started, not that a page
    // opened.
    return pid > 0;
}
