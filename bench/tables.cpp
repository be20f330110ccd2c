// Track tables over a 100,000-track library: one frame of the main table scrolling through the
// whole list sorted by title (rows drawn as they come into view, textures that only count), and
// one keystroke of the search box: the word search into the result list and the table's next
// frame showing it. Also the library browser opening a folder of 10,000 files.

#include "BenchTool.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Also the number of rows in the scrolled list; the 10,000 files of the browser run are added to
// the library only after the scroll and search are timed.
constexpr int kTracks = 100000;
// At 12 pixels a frame the hand travels 3000 x 12 = 36,000 pixels in all.
constexpr int kFrames = 3000;
constexpr float kScrollPerFrame = 12;  // pixels: a new row in two frames of three

// A texture without GL behind it: the draw calls return at once, so the timings leave out the cost
// of putting pixels on a screen, and no GL context is needed.
class CountingTexture : public ZUTexture {
public:
    using ZUTexture::ZUTexture;
    bool initDrawToTexture(int, int, ZUPixelFormat) override { return true; }
    // The size is kept because code that lays out by the texture's width and height still has to
    // read real values; the pixels are dropped.
    bool initWithOrRefreshData(void*, int w, int h, ZUPixelFormat, bool) override {
        width = w;
        height = h;
        return true;
    }
    void drawFull(float, float, float, float, float, float, bool, bool) override {}
    void drawRect(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRectInRect(float, float, float, float, float, float, float, float, int, bool, bool) override {}
    void drawRectInRectWithMask(float, float, float, float, float, float, ZUTexture*, float, float, ZUTexture*, float,
                                float, float, float, float) override {}
    bool drawToTexture(bool) override { return false; }
    bool getContentToBuffer(void*, int, int) override { return false; }
    bool applyPixelShader(const char*, const char*) override { return true; }
    void setPixelFloatConstant_Mix(float) override {}
    void setPixelFloatConstant_Time(float, float) override {}
};

// word() picks by n % 16, so this table must keep at least 16 entries.
const char* const kWords[] = {"river", "night", "gold",  "fire",   "dream", "heart", "storm", "light",
                              "ocean", "city",  "dance", "shadow", "sky",   "wild",  "echo",  "blue"};

// Only the low four bits of n count. Callers shift one hash by 3, 7, 11, 15 and 19, which gives
// five separate groups of four bits and so words that don't simply repeat each other.
std::string word(unsigned n) {
    return kWords[n % 16];
}

// Choosing a favourite folder of 10,000 known files in the browser until the main table shows
// its first rows (the folder is listed by the library's worker).
void browserOpenFolder(ZUNodePlaylist& table, ZUDatabase* db) {
    // mkdtemp writes the real name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/dravik-bench-folder-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::string folder = pattern;
    // The files are empty, and each gets a library record under the same path, so the folder holds
    // tracks the library already knows.
    for (int i = 0; i < 10000; ++i) {
        const std::string path = folder + "/" + std::to_string(i) + ".mp3";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file) std::fclose(file);
        TZUDatabaseTrack t;
        t.tags[TagFileName] = ZUString(path.c_str());
        t.tags[TagTitle] = ZUString(std::to_string(i).c_str());
        db->addOrUpdate(&t);
    }
    ZUNodeBrowser browser(db, nullptr, nullptr, 1, 800, -1, -1);
    browser.setNodePlaylist(&table, nullptr);
    browser.addFavorite(ZUString("bench"), ZUString(folder.c_str()), 121, 0, 0);
    browser.forceInitWhenNotVisible();
    // The favourite is recognised by the 121 it was added with. The last visible line of that kind
    // wins, and -1 is left if there is none.
    int node = -1;
    for (const auto& line : browser.getVisibleLines())
        if (line.line.kind == 121) node = line.nodeId;
    // The clock starts before the selection, so the work SelectNode does itself is counted too.
    auto start = bench::Clock::now();
    browser.SelectNode(node);
    ZUList* explorer = browser.getSpecialList(kSpecialExplorer);
    // At least one frame is drawn before the list is looked at. A null or empty list keeps the
    // loop going for ten seconds at most, so a printed time near 10,000 ms means that no rows
    // came.
    do {
        browser.forceInitWhenNotVisible();
        table.render(1.0 / 60);
    } while ((!explorer || explorer->getCount() == 0) && bench::secondsSince(start) < 10);
    std::printf("browser open folder 10k files: %.1f ms\n", bench::secondsSince(start) * 1e3);
    // The table lets go of the browser's list, and draws once without it, while the browser still
    // exists.
    table.changeList(nullptr);
    table.render(1.0 / 60);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
    // Set before the manager and the table are made, so that textures they request from the
    // factory need no GL.
    ZUTexture::setTextureFactory(
        [](bool dynamic, float scale) -> ZUTexture* { return new CountingTexture(dynamic, scale); });
    // Nodes draw their sprites from their manager's sheet: a headless manager holds it.
    ZUNodeManager sheets(nullptr, ZUNodeClasses{});
    sheets.setMainTexture(new CountingTexture(false, 1));

    // Declared before the table, so it is destroyed after it.
    ZUDatabase library;
    ZUDatabase* db = &library;
    std::vector<TZUListTrack> rows;
    rows.reserve(kTracks);
    for (unsigned i = 0; i < kTracks; ++i) {
        TZUDatabaseTrack t;
        // The unsigned product wraps at 32 bits, giving scattered values that are the same in
        // every run. For i = 1, h is 2654435761: the artist becomes "storm fire 30", the title
        // "blue echo 1" and the album "storm".
        const unsigned h = i * 2654435761u;
        t.tags[TagFileName] = ZUString(("/music/" + std::to_string(i) + ".mp3").c_str());
        t.tags[TagArtist] = ZUString((word(h >> 3) + " " + word(h >> 7) + " " + std::to_string(h % 997)).c_str());
        // Ending with i makes each title different, so the sort by title has no ties.
        t.tags[TagTitle] = ZUString((word(h >> 11) + " " + word(h >> 15) + " " + std::to_string(i)).c_str());
        t.tags[TagAlbum] = ZUString(word(h >> 19).c_str());
        t.tags[TagGenre] = ZUString("House");
        t.tags[TagTempo] = ZUString("124.0");
        t.tags[TagTime] = ZUString("05:12");
        TZUListTrack row;
        row.trackId = db->addOrUpdate(&t);
        rows.push_back(row);
    }
    ZUList* list = ZUList::create(db, ZUString("bench"), false, 200, 0);
    list->setContentFrom(&rows);
    list->sort(TagTitle, true);
    ZUList* results = ZUList::create(db, ZUString("results"), false, 215, 0);

    ZUNodePlaylist table(&sheets, nullptr, 1, 703, -1, -1);
    CZUParameterList attributes;
    attributes.Add("width", "900");
    attributes.Add("height", "600");
    attributes.Add("fontcolor", "#ffffff");
    table.refreshCoordinates(&attributes);
    table.show(1, false);
    table.setDisplayMode(ZUNodePlaylist::kDisplayListFormat);
    table.changeList(list);
    // Untimed frames, so that work done only when the list is first shown stays out of the
    // average.
    for (int i = 0; i < 20; ++i)
        table.render(1.0 / 60);

    // A hand dragging the rows up at a steady pace, taking a new hold near the top.
    ZUTableView* view = table.getTableView();
    // From 560 the hand needs 44 moves of 12 pixels to get below 40 (560 - 528 = 32), then takes
    // its new hold.
    float y = 560;
    view->actionPress(450, y, 0);
    auto start = bench::Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        y -= kScrollPerFrame;
        view->actionMove(450, y);
        table.render(1.0 / 60);
        if (y < 40) {
            // The release has to come before y jumps back: with the row still held, the jump from
            // 32 to 560 would count as a drag the other way.
            view->actionRelease(450, y, 0);
            y = 560;
            view->actionPress(450, y, 0);
        }
    }
    const double frameUs = bench::secondsSince(start) * 1e6 / kFrames;
    std::printf("table frame 100k rows: %.0f us\n", frameUs);
    std::fprintf(stderr, "(scrolled to row %d of %d)\n", view->getFirstDisplayedRow(), list->getCount());

    // The switch to the still empty result list is drawn here, outside the keystroke times.
    table.changeList(results);
    table.render(1.0 / 60);
    const std::string typed = "night riv";
    double totalMs = 0;
    int keystrokes = 0;
    // The nine prefixes, from "n" to "night riv", are searched three times, which makes 27
    // keystrokes to average over.
    for (int round = 0; round < 3; ++round) {
        for (size_t n = 1; n <= typed.size(); ++n) {
            start = bench::Clock::now();
            db->searchAdvanced(ZUString(typed.substr(0, n).c_str()), results);
            table.render(1.0 / 60);
            totalMs += bench::secondsSince(start) * 1e3;
            ++keystrokes;
        }
    }
    std::printf("table filter keystroke 100k rows: %.1f ms\n", totalMs / keystrokes);
    std::fprintf(stderr, "(%d results for \"%s\")\n", results->getCount(), typed.c_str());

    // Runs last because it adds its files to the same library, which would make the searches above
    // slower.
    browserOpenFolder(table, db);
    // If the folder could not be made, the table still shows the results list, so it is released
    // here as well.
    table.changeList(nullptr);
    table.render(1.0 / 60);
    return 0;
}
