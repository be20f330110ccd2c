// The column layout file of the track tables, loaded and written back.
#include "FuzzSupport.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "columns_currentlist.xml");
    ZUNodePlaylist table(nullptr, nullptr, 1, 703, -1, -1);
    if (table.loadColumns(ZUString(path.c_str()))) table.saveColumns(ZUString((path + ".out").c_str()));
    // The table's canvases follow its width: a layout may not make it wider than every field
    // at its widest.
    if (static_cast<int>(table.getColumns().size()) > kTagFieldCount || table.getTotalWidth() > kTagFieldCount * 1000)
        __builtin_trap();
    // Nor any one column, hidden ones included (shown later, they count).
    for (const TZUColumn& column : table.getColumns())
        if (column.width > 1000 || column.minWidth > 1000) __builtin_trap();
    return 0;
}
