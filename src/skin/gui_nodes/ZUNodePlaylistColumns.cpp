// The track table's column layout file ("columns_currentlist.xml", "columns_sidelist.xml"):
// order, visibility, widths, alignment and the two locks. Outside input: read without network
// or entities; numbers out of range take their defaults and unknown fields drop their column.

#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "base/language/ZULanguage.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxPathBytes = 4096;
constexpr int kMinWidth = 30;
constexpr int kDefaultWidth = 100;
constexpr int kLowestMinWidth = 10;
constexpr int kHighestMaxWidth = 1000;
constexpr int kDefaultMaxWidth = 300;
constexpr int kFirstTagText = 27;  // txt_tag_no: the header texts follow in field order

bool isColumnElement(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::strcmp(reinterpret_cast<const char*>(node->name), "column") == 0;
}

// The column of an element, false when its field id is missing or unknown.
bool readColumn(xmlNode* node, TZUColumn& column) {
    bool found = false;
    const std::string id = decodeStrNode2(node, "actualColumn", &found).toStdString();
    const int field = found ? ZUTag::getTagID(id.c_str()) : -1;
    if (field < 0 || field >= kTagFieldCount) return false;
    column.field = static_cast<TagFieldTypes>(field);
    column.name = decodeStrNode2(node, "name");
    if (column.name.isEmpty()) column.name = getTextName(kFirstTagText + field);
    column.visible = decodeBooleanNode(node, "visible");
    column.canHide = decodeBooleanNode(node, "allowhide");
    column.minWidth = decodeIntNode(node, "minwidth");
    // No column may have to be wider than the widest any column may be.
    if (column.minWidth < kLowestMinWidth || column.minWidth > kHighestMaxWidth) column.minWidth = kMinWidth;
    column.maxWidth = decodeIntNode(node, "maxwidth");
    if (column.maxWidth > kHighestMaxWidth || column.maxWidth < column.minWidth) column.maxWidth = kDefaultMaxWidth;
    column.width = decodeIntNode(node, "width");
    if (column.width < kMinWidth) column.width = kDefaultWidth;
    // Within the column's own bounds, as a drag would leave it: a huge width would make
    // canvases of the whole table that size.
    column.width = std::clamp(column.width, column.minWidth, std::max(column.minWidth, column.maxWidth));
    const int align = decodeIntNode(node, "align");
    column.align =
        align >= textAlignCenter && align <= textAlignTopLeft ? static_cast<textAlign>(align) : textAlignLeft;
    return true;
}

}  // namespace

bool ZUNodePlaylist::loadColumns(const ZUString& path) {
    char utf8[kMaxPathBytes];
    if (!path.toUTF8(utf8, sizeof(utf8))) return false;
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (!openXMLFile(utf8, "columns", &doc, &root, 0, 0)) {
        KeepUnreadFile(path, "column layout file");
        return false;
    }
    {
        ZUExclusiveLock guard(columnsLock);
        sortLocked = decodeBooleanNode(root, "sortBlocked");
        resizeLocked = decodeBooleanNode(root, "resizeBlocked");
        bool replaced = false;
        // One column per field at most: with each column's width bounded, that bounds the
        // table's width, which the table's canvases follow.
        bool seen[kTagFieldCount] = {};
        int duplicates = 0;
        for (xmlNode* child = root->children; child; child = child->next) {
            TZUColumn column;
            if (!isColumnElement(child) || !readColumn(child, column)) continue;
            if (seen[column.field]) {
                ++duplicates;
                continue;
            }
            seen[column.field] = true;
            if (!replaced) columns.clear();
            replaced = true;
            columns.push_back(column);
        }
        if (replaced) recomputeTotalWidthLocked();
        if (duplicates > 0) ZULOG("column layout '%s': %d repeated columns left out", utf8, duplicates);
    }
    closeXMLFile(doc);
    columnsChanged = true;
    headerMenuStale = true;
    return true;
}

bool ZUNodePlaylist::saveColumns(const ZUString& path) {
    ZUAtomicFileStream out;
    if (!writeXmlHeaderUTF8(out, path)) {
        ZULOG("error saving columns to '%s'", path.toStdString().c_str());
        return false;
    }
    {
        ZUSharedLock guard(columnsLock);
        out << "<columns version=\"1\" sortBlocked=\"" << (sortLocked ? 1 : 0) << "\" resizeBlocked=\""
            << (resizeLocked ? 1 : 0) << "\">\n";
        std::vector<char> escaped;
        for (const TZUColumn& c : columns) {
            const std::string name = c.name.toStdString();
            escaped.assign(name.size() * 6 + 1, '\0');
            EscapeStrForXML(name.c_str(), escaped.data());
            out << "<column name=\"" << escaped.data() << "\" visible=\"" << (c.visible ? 1 : 0) << "\" allowhide=\""
                << (c.canHide ? 1 : 0) << "\" width=\"" << c.width << "\" minwidth=\"" << c.minWidth << "\" maxwidth=\""
                << c.maxWidth << "\" align=\"" << static_cast<int>(c.align) << "\" actualColumn=\""
                << ZUTag::getTagID2(c.field) << "\" />\n";
        }
        out << "</columns>\n";
    }
    if (!out.close()) {
        ZULOG("error saving columns to '%s'", path.toStdString().c_str());
        return false;
    }
    return true;
}
