// The skin catalogue behind the dialog's skin list, and switching skins. The preference
// "UserInterface" is the one source of truth: every switch is a change of that key, which
// the change callback turns into loadSkin.

#include "base/common/ZULogging.h"
#include "base/modal/ZUDialogs.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kDefaultSkinName = "Ziro Vodud (2 decks)";

void displayMode(int& width, int& height) {
    width = height = 0;
    if (ZUSettingsWindow* window = getSettingsWindow()) window->displaySize(width, height);
}

// Null until the first scan made it, or with no settings' objects installed.
ZUSkinManager* skinCatalogue() {
    ZUSettingsObjects* objects = settingsObjects();
    return objects ? objects->skins : nullptr;
}

}  // namespace

void scanAllSkins(wxComboBox* list) {
    ZUSettingsObjects* objects = settingsObjects();
    if (!objects) return;
    if (!objects->skins) objects->skins = new ZUSkinManager();
    ZUSkinManager* catalogue = objects->skins;
    if (catalogue->getTotalSkins() > 0) return;
    struct Folder {
        const char* sub;
        const char* label;
    };
    for (const Folder& folder :
         {Folder{"skins", nullptr}, Folder{"skins-zola", "[zola]"}, Folder{"skins-brelt", "[brelt]"}}) {
        ZUString path = skinResourcesFolder();
        path.appendSeparatorIfNeeded();
        catalogue->addSkinsFromFolder(path + folder.sub, folder.label);
    }
    catalogue->addSkinsFromFolder(userSkinsFolder(), ZUSkinManager::kUserLabel);
    catalogue->addSkinsToComboBox(list, 1);
}

void getDefaultSkin(char* out) {
    ZUSkinManager* catalogue = skinCatalogue();
    if (!out || !catalogue) return;
    out[0] = 0;
    int width = 0, height = 0;
    displayMode(width, height);
    ZULOG("getDefaultSkin for resolution %d x %d", width, height);
    char key[ZUSkinManager::kKeySize] = {};
    // Keys are at most 255 bytes.
    if (catalogue->getBestSkinForResolution(kDefaultSkinName, width, height, key)) {
        const size_t length = std::min<size_t>(std::strlen(key), 255);
        std::memcpy(out, key, length);
        out[length] = 0;
    }
}

void loadSkin(const char* requested) {
    ZUSkinManager* catalogue = skinCatalogue();
    if (!catalogue) return;
    char key[ZUSkinManager::kKeySize] = {};
    std::snprintf(key, sizeof key, "%s", requested ? requested : "");
    // A skin that is no longer installed falls back to the default (the key stays stored).
    if (!catalogue->getSkinDetails(key, nullptr, nullptr, nullptr, nullptr)) getDefaultSkin(key);
    int width = 0, height = 0;
    displayMode(width, height);
    ZULOG("loadSkin '%s' for resolution %d x %d", key, width, height);
    ZUString description, image;
    int skinWidth = 0, skinHeight = 0;
    if (!catalogue->getBestSkinDetailsForResolution(key, width, height, description, image, skinWidth, skinHeight)) {
        showMessageDialog(ZUString("error - cannot get a suitable skin image for the current resolution/aspect ratio"),
                          ZUString(""));
        return;
    }
    ZUSettingsWindow* window = getSettingsWindow();
    if (!window) return;
    const bool loaded =
        window->loadSkin(description.toStdString().c_str(), image.toStdString().c_str(), skinWidth, skinHeight);
    if (!loaded) ZULOG("error - NO SKIN WAS LOADED");
    if (!window->isShown()) {
        window->centreAndRefresh();
        window->show();
        return;
    }
    if (loaded && skinWidth == width && skinHeight == height && !window->isFullScreen()) {
        window->toggleFullScreen();
        return;
    }
    window->centreAndRefresh();
}

void reloadSkin(int, int, int, ZUDrawNode*) {
    // A controller's command reaches this in the tick, which holds the skin lock a load takes:
    // the skin and the window change on the main thread.
    if (!wxThread::IsMain() && wxTheApp) {
        wxTheApp->CallAfter([] { reloadSkin(1, 0, -1, nullptr); });
        return;
    }
    char key[sizeof(TPreferenceValue::text)] = {};
    if (settingsStore() && settingsStore()->getValue("UserInterface", key)) loadSkin(key);
}

void reloadMidi(int, int, int, ZUDrawNode*) {
    if (ZUSettingsControllers* controllers = getSettingsControllers()) controllers->reload();
}

void changeSkin(const char* text) {
    const char* pattern = text ? text : "";
    ZULOG("changeSkin to '%s'", pattern);
    ZUSkinManager* catalogue = skinCatalogue();
    if (!catalogue) return;
    char key[ZUSkinManager::kKeySize] = {};
    if (!catalogue->getSkinFromPartialFilename(pattern, key)) {
        ZULOG("ERROR - skin '%s' was NOT found", pattern);
        return;
    }
    if (settingsStore()) settingsStore()->setValue("UserInterface", key, 0, false, false);
    ZULOG("yes, skin '%s' [%s] was found", pattern, key);
}
