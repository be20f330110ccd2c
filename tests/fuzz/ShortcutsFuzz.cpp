// A keyboard or MIDI shortcut file (SHORTCUTS_MIDI picks which), loaded into the nodes of a
// node manager with the real node classes and written back.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"
#include "program/appcore/ZUProgramShortcutNodes.h"
#include "program/controllers/ZUShortcuts.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run, like what is made with it.
    static ZUDatabase* library = new ZUDatabase();
    static ZUNodeManager* manager = nullptr;
    static ZUProgramShortcutNodes* nodes = nullptr;
    if (!manager) {
        dravik::fuzz::silenceLog();
        manager = new ZUNodeManager(nullptr, makeNodeClasses(library));
        nodes = new ZUProgramShortcutNodes(manager);
    }
    ZUShortcutsContext context;
    context.nodes = nodes;
    ZUShortcuts shortcuts(context);
    const std::string path = dravik::fuzz::writeInput(data, size, "shortcuts.xml");
    const std::string out = dravik::fuzz::workFolder() + "/saved.xml";
#if SHORTCUTS_MIDI
    shortcuts.FLoadShortcuts_MIDI(path.c_str());
    shortcuts.FSaveShortcuts_MIDI(out.c_str());
    shortcuts.GUISynched_MIDICallback(nullptr, 0x90, 0, 60, 127, 0);
#else
    shortcuts.FLoadShortcuts_KB(path.c_str());
    shortcuts.FSaveShortcuts_KB(out.c_str());
    shortcuts.FOnCharDefaultHandler(80, 0, nullptr);
#endif
    return 0;
}
