// The browser's favourite folders file, loaded and written back.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One for the whole run: each input's browser makes its lists with it.
    static ZUDatabase* library = new ZUDatabase();
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "favorites.xml");
    ZUNodeBrowser browser(library, nullptr, nullptr, 1, 800, -1, -1);
    browser.loadFavorites(ZUString(path.c_str()));
    browser.forceInitWhenNotVisible();
    browser.saveFavorites(ZUString((path + ".out").c_str()));
    return 0;
}
