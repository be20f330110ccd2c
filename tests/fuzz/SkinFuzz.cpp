// A skin description file, loaded into a node manager with the real node classes over a small
// sprite sheet and a display that makes the loader resize.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <wx/image.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run, like what is made with it.
    static ZUDatabase* library = new ZUDatabase();
    static std::string image;
    // Kept for the whole run: one manager, as the application has.
    static ZUNodeManager* manager = nullptr;
    if (!manager) {
        dravik::fuzz::silenceLog();
        wxInitAllImageHandlers();
        image = dravik::fuzz::workFolder() + "/skin.png";
        wxImage sheet(32, 32);
        sheet.InitAlpha();
        sheet.SaveFile(wxString::FromUTF8(image), wxBITMAP_TYPE_PNG);
        manager = new ZUNodeManager(nullptr, makeNodeClasses(library));
    }
    const std::string path = dravik::fuzz::writeInput(data, size, "skin.xml");
    manager->loadSkin(path.c_str(), image.c_str(), 1024, 640);
    manager->actionRouteMouse(0, 100, 100, 0, 1, 0, 0);
    manager->actionRouteMouse(1, 100, 100, 0, 0, 0, 0);
    return 0;
}
