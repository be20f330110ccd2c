// Playlist files (.m3u or .kwl, chosen by PLAYLIST_EXTENSION) imported into a list.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run, like what is made with it. Its worker adds the list's files after
    // the input returns: stopped at exit, before the globals it reads are gone.
    static ZUDatabase* library = [] {
        std::atexit([] { library->stopAdding(); });
        return new ZUDatabase();
    }();
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "list" PLAYLIST_EXTENSION);
    static ZUList* list = ZUList::create(library, ZUString("fuzz"), false, 0, 0);
    list->importList(ZUString(path.c_str()), true);
    return 0;
}
