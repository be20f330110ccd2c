// Loading a skin of 1,100 nodes: every standard node of the node table placed inside eight
// custom groups, with a 1920 x 1200 sprite sheet, read at 1280 x 800 and resized to a
// 1920 x 1080 display (so every position and size is scaled). The figure is the median of
// several whole loads, image decoding included. Beside it, how long each load kept the skin
// lock from a thread that tries it shared all along, as the tick and the drawing do.

#include "BenchTool.h"
#include "base/common/ZULogging.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <wx/image.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kGroups = 8;
constexpr int kColumns = 40;
constexpr int kRuns = 9;

std::string writeSkin(const std::string& path, ZUNodeManager& manager, int& nodeCount) {
    std::vector<std::string> groups(kGroups);
    int slot = 0;
    for (int index = 0; index < manager.getNodeTableCount(); ++index) {
        ZUDrawNode* node = manager.getNode(index);
        if (!node) continue;
        const int group = slot % kGroups, cell = slot / kGroups;
        char line[256];
        std::snprintf(line, sizeof line,
                      "  <%s action=\"%s\" deck=\"%d\" posx=\"%d\" posy=\"%d\" width=\"30\" height=\"16\" "
                      "upx=\"%d\" upy=\"%d\" hint=\"control %d\"/>\n",
                      CACTIONTYPES_TAGNAMES[node->nodeType], GetActionName(node->nodeId), node->deck,
                      (cell % kColumns) * 32, group * 100 + (cell / kColumns) * 18, slot % 600, slot % 400, slot);
        groups[group] += line;
        ++slot;
    }
    std::string xml =
        "<?xml version=\"1.0\"?>\n<skin screenwidth=\"1280\" screenheight=\"800\">\n"
        "<window action=\"main\">\n";
    for (int g = 0; g < kGroups; ++g)
        xml += "<group action=\"_group" + std::to_string(g) + "\" posx=\"0\" posy=\"" + std::to_string(g * 100) +
               "\" width=\"1280\" height=\"100\">\n" + groups[g] + "</group>\n";
    xml += "</window>\n</skin>\n";
    std::ofstream(path) << xml;
    nodeCount = slot + kGroups;
    return path;
}

}  // namespace

int main() {
    char folder[] = "/tmp/bench-skin-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // The folder is the home too: the library and the settings look there, not in the real one.
    const std::string home = folder;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    wxInitAllImageHandlers();
    ZUDatabase library;
    const std::string image = std::string(folder) + "/skin.png";
    wxImage sheet(1920, 1200);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1920; ++x)
            sheet.SetRGB(x, y, x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    sheet.SaveFile(wxString::FromUTF8(image), wxBITMAP_TYPE_PNG);

    ZUNodeManager manager(nullptr, makeNodeClasses(&library));
    int nodes = 0;
    const std::string skin = writeSkin(std::string(folder) + "/skin.xml", manager, nodes);
    // Each load logs a line per custom control; the lines are not what is measured.
    FILE* quiet = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(quiet);
    std::vector<double> ms;
    bool ok = true;
    std::atomic<bool> loading{true};
    std::vector<double> held;
    std::thread tick([&] {
        bool out = false;
        bench::Clock::time_point since;
        while (loading.load()) {
            bool got = false;
            {
                ZUTryLock tree(manager.getSkinLock());
                got = tree.shared();
            }
            if (!got && !out) since = bench::Clock::now();
            if (got && out) held.push_back(bench::secondsSince(since) * 1000);
            out = !got;
            std::this_thread::yield();
        }
    });
    for (int run = 0; run < kRuns; ++run) {
        const auto start = bench::Clock::now();
        ok = manager.loadSkin(skin.c_str(), image.c_str(), 1920, 1080) && ok;
        ms.push_back(bench::secondsSince(start) * 1000);
    }
    loading.store(false);
    tick.join();
    ZULogging::getInstance()->setOutputFile(nullptr);
    if (quiet) std::fclose(quiet);
    std::sort(ms.begin(), ms.end());
    std::printf("skin load 1,100 nodes: %.1f ms\n", ms[kRuns / 2]);
    std::sort(held.begin(), held.end());
    if (!held.empty())
        std::printf("skin lock kept from the tick by a load of 1,100 nodes: %.2f ms (longest %.2f ms, %zu holds)\n",
                    held[held.size() / 2], held.back(), held.size());
    std::fprintf(stderr, "(%d nodes, %zu custom, fastest %.1f ms)\n", nodes, manager.getExtraNodes().size(), ms[0]);
    std::filesystem::remove_all(folder);
    return ok && nodes == 1100 ? 0 : 1;
}
