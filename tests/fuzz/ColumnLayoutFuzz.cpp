// The column layout file of the track tables, loaded and written back.
#include "FuzzSupport.h"
#include "gui_nodes/ZUNodePlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "columns_currentlist.xml");
    ZUNodePlaylist table(nullptr, nullptr, 1, 703, -1, -1);
    if (table.loadColumns(ZUString(path.c_str()))) table.saveColumns(ZUString((path + ".out").c_str()));
    return 0;
}
