// The browser's favourite folders and their file, "favorites.xml" in the database folder.
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxUtf8Value = 4095;
// A folder whose name is no UTF-8 keeps its bytes here too.
constexpr const char* kPathBytes = "path_bytes";

// The value as UTF-8, cut at a character boundary to the file's limit.
std::string utf8Limited(const ZUString& value) {
    std::string text = value.toStdString();
    if (text.size() <= kMaxUtf8Value) return text;
    size_t end = kMaxUtf8Value;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The escaped attribute value; false when it does not fit the file's limit.
bool escapedValue(const ZUString& value, std::string& out) {
    const std::string text = utf8Limited(value);
    std::vector<char> buffer(text.size() * 6 + 1);
    EscapeStrForXML(text.c_str(), buffer.data());
    out.assign(buffer.data());
    return out.size() <= ZUNodeBrowser::kMaxEscapedValue;
}

}  // namespace

void ZUNodeBrowser::addFavorite(const ZUString& name, const ZUString& path, int type, int, int silent) {
    Guard guard(lock);
    TFavorite* entry = nullptr;
    for (TFavorite& favorite : favorites)
        if (!favorite.used) {
            entry = &favorite;
            break;
        }
    if (!entry) return;
    TBrowserLine line;
    line.name = name;
    line.path = path;
    line.kind = type;
    line.childrenLoaded = 0;
    line.expandable = findDirHasSubdirs(path);
    line.icon = line.expandable ? 11 : 9;
    line.iconExpanded = line.expandable ? 10 : -1;
    const int node = tree.AddNode(line, false, favoritesNode);
    *entry = {name, path, type, true, node};
    if (!silent) needsRebuild = true;
}

void ZUNodeBrowser::removeFavorite(const ZUString& path, int nodeId) {
    Guard guard(lock);
    tree.DeleteNodeAndChildren(nodeId);
    cursor = -1;
    // The removed line's own entry, so that of two favourites with one path the other stays.
    TFavorite* entry = nullptr;
    for (TFavorite& favorite : favorites)
        if (favorite.used && favorite.nodeId == nodeId && favorite.path.cmp(path) == 0) entry = &favorite;
    for (TFavorite& favorite : favorites)
        if (!entry && favorite.used && favorite.path.cmp(path) == 0) entry = &favorite;
    if (entry) *entry = TFavorite();
    needsRebuild = true;
}

void ZUNodeBrowser::loadFavorites(const ZUString& filePath) {
    if (!FileExists(filePath)) {
        ZULOG("loadFavorites xml file not found");
        return;
    }
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (!openXMLFile(utf8Limited(filePath).c_str(), "favorites", &doc, &root, 0, 0)) {
        ZULOG("loadFavorites xml file not loaded");
        KeepUnreadFile(filePath, "favourites file");
        return;
    }
    Guard guard(lock);
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "fav") != 0)
            continue;
        bool found = false;
        int type = decodeIntNode(node, "type", &found);
        if (!found) type = -1;
        addFavorite(decodeStrNode2(node, "name"), decodePathNode(node, "path", kPathBytes), type, 0, 1);
    }
    closeXMLFile(doc);
    needsRebuild = true;
}

bool ZUNodeBrowser::saveFavorites(const ZUString& filePath) {
    std::vector<TFavorite> entries = getFavorites();
    ZUAtomicFileStream out;
    if (!writeXmlHeaderUTF8(out, filePath)) return false;
    out << "<favorites version=\"1\">\n";
    for (const TFavorite& favorite : entries) {
        std::string name, path;
        if (!escapedValue(favorite.name, name) || !escapedValue(favorite.path, path)) {
            // The format has no room for it; the entry stays in the table for this run.
            ZULOG("saveFavorites: entry too long, not written");
            continue;
        }
        out << "<fav name=\"" << name << "\" path=\"" << path << "\"" << pathBytesAttribute(favorite.path, kPathBytes)
            << " type=\"" << favorite.type << "\" />\n";
    }
    out << "</favorites>\n";
    return out.close();
}

std::vector<ZUNodeBrowser::TFavorite> ZUNodeBrowser::getFavorites() {
    Guard guard(lock);
    std::vector<TFavorite> used;
    for (const TFavorite& favorite : favorites)
        if (favorite.used) used.push_back(favorite);
    return used;
}
