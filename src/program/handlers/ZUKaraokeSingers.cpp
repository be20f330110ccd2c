// The karaoke singers display: the next singers of the skin's side list over the video output.

#include "base/common/ZUFileSystem.h"
#include "base/common/ZUUtils.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/TZUListTrack.h"
#include "library/database/ZUList.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "program/handlers/ZUVideoHandlersSupport.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <string>

namespace {

// Side-list rows searched for singers, and lines shown.
constexpr int kSingerRows = 10;
constexpr int kSingerLines = 3;
// Values this long or longer count as empty.
constexpr size_t kMaxValueBytes = 4096;
// A singer of more bytes than this is cut to it; so are artist and title.
constexpr size_t kSingerBytes = 24;
constexpr size_t kTagBytes = 15;

// While this is null, singersList() finds the list through the skin's "sidelist" node.
ZUList* (*sideListSource)() = nullptr;

// A set source decides alone: when it returns null, the skin is not asked.
ZUList* singersList() {
    if (sideListSource) return sideListSource();
    auto* table = dynamic_cast<ZUNodePlaylist*>(videoSkinNode("sidelist", -1));
    return table ? table->getList() : nullptr;
}

// The value's UTF-8, cut to at most limit bytes (never inside a character) with "..." when it
// is longer than that.
std::string shortened(const ZUString& value, size_t limit) {
    std::string text = value.toStdString();
    if (text.size() >= kMaxValueBytes) return std::string();
    if (text.size() <= limit) return text;
    // The text is longer than limit here, so text[cut] exists. Bytes of the form 10xxxxxx continue
    // a UTF-8 character, so cut moves back to that character's first byte. With limit 15 and a
    // two-byte character at bytes 14 and 15, cut becomes 14. The dots come on top of limit.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

bool readRow(ZUList* list, int row, TZUListTrack& entry, TZUDatabaseTrack& record) {
    return list->getRowDataFull(row, &entry, &record);
}

// Asked before anything is put on the layer. The first row that cannot be read ends the search.
bool hasSingerAhead(ZUList* list) {
    for (int row = 0; row < kSingerRows; ++row) {
        TZUListTrack entry;
        TZUDatabaseTrack record;
        if (!readRow(list, row, entry, record)) return false;
        if (!entry.singerName.isEmpty()) return true;
    }
    return false;
}

void addBackground(ZUOverlayGraphicsLayer* layer) {
    int custom = 0;
    ZUString path;
    // With the custom background switched on, a missing or empty path leaves the picture out; the
    // black one does not replace it.
    if (getIntSetting("KSRBackgroundEnabled", custom) && custom != 0) {
        ZUPreferences* store = handlerContext().preferences;
        // Looked at on a drive read: a missing file shows no background.
        if (!store || !store->getValue("KSRBackgroundFile", &path) || path.isEmpty()) return;
    } else {
        char resources[4096];
        getResourcesFolder(resources, sizeof resources);
        path = ZUString(resources) + ZUString("images/black160x90.png");
    }
    layer->addItemImageOrVideo(path.toStdString().c_str(), 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f, textAlignUnknown);
}

// Lines are numbered by singers shown, not by row: singers in rows 0 and 4 get numbers 1 and 2.
// Returns how many lines were added.
int addSingerLines(ZUOverlayGraphicsLayer* layer, ZUList* list) {
    int lines = 0;
    for (int row = 0; row < kSingerRows && lines < kSingerLines; ++row) {
        TZUListTrack entry;
        TZUDatabaseTrack record;
        if (!readRow(list, row, entry, record) || entry.singerName.isEmpty()) continue;
        const ZUString text =
            karaokeSingerLine(lines + 1, entry.singerName, record.tags[TagArtist], record.tags[TagTitle]);
        // The second coordinate falls by 0.175 a line: 0.6, 0.425, 0.25.
        layer->addItemText(text.toStdString().c_str(), 0.5f, 0.6f - 0.175f * static_cast<float>(lines), 0.085f, 0.085f,
                           48, "Arial", 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, textStylePlain, textAlignUnknown);
        ++lines;
    }
    return lines;
}

}  // namespace

void setKaraokeSideListSource(ZUList* (*source)()) {
    sideListSource = source;
}

// Number 1, singer "Ann", artist "Trio" and title "Moonlight Serenade" (18 bytes) give "1. Ann:
// Trio - Moonlight Seren...", the title being cut at 15 bytes.
ZUString karaokeSingerLine(int number, const ZUString& singer, const ZUString& artist, const ZUString& title) {
    const std::string line = std::to_string(number) + ". " + shortened(singer, kSingerBytes) + ": " +
                             shortened(artist, kTagBytes) + " - " + shortened(title, kTagBytes);
    return ZUString(line.c_str());
}

void refreshKaraokeSingersList() {
    if (videoHandlersShuttingDown()) return;
    // The layer is made on first use and kept in the handler context; if that fails, the next call
    // tries again.
    if (!handlerContext().video.karaokeLayer.load()) handlerContext().video.karaokeLayer = createOverlayLayer(false);
    ZUOverlayGraphicsLayer* layer = handlerContext().video.karaokeLayer.load();
    if (!layer) return;
    ZUList* list = singersList();
    // Emptied and committed, so that singers shown earlier do not stay on the video.
    if (!list || list->getCount() <= 0 || !hasSingerAhead(list)) {
        layer->clearItems();
        layer->commitChanges();
        return;
    }
    addBackground(layer);
    layer->addItemText("Next singer ...", 0.5f, 0.8f, 0.15f, 0.15f, 72, "Arial", 0.6f, 0.6f, 1.0f, 1.0f, 0.0f,
                       textStylePlain, textAlignUnknown);
    // The rows are read a second time here and may have changed since hasSingerAhead(); without a
    // singer line the background and heading are dropped too.
    if (addSingerLines(layer, list) == 0) layer->clearItems();
    layer->commitChanges();
}
