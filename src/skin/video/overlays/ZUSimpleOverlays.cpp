/*
 * Keeps the user's overlays as an ordered list of heap records that it owns, and carries that list
 * between an XML file, the editor's check list box and the graphics layer. Loading turns each
 * overlay element into a record through readOverlay, which also settles where its media file is.
 * Saving and content() both go through writeItems, so the text compared and the text stored come
 * from the same code. A record's place in the list is the number used by getItem, remove and the
 * moves, and it is also the order in which the layer receives the overlays.
 */
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "skin/video/ZUVideoLinks.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <wx/checklst.h>

#include <atomic>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Indexed by the textAlign value, 0 to 8, so the order of the words must not change.
const char* const kAlignWords[] = {"center", "top",        "topright", "right",  "bottomright",
                                   "bottom", "bottomleft", "left",     "topleft"};
// Indexed by the text style plus one, because styles start at -1: -1 gives "normal", 2 gives
// "italicbold".
const char* const kStyleWords[] = {"normal", "bold", "italic", "italicbold", "underlined"};

std::string utf8(const ZUString& text) {
    return text.toStdString();
}

// The longest predefined XML entities, those for the two quote marks, take six bytes for one
// character, so the buffer holds six bytes per input byte and a terminator: 3 bytes of text get
// 19. The string is then cut at the terminator the escaping left.
std::string escaped(const ZUString& text) {
    const std::string raw = utf8(text);
    std::string out(raw.size() * 6 + 1, '\0');
    EscapeStrForXML(raw.c_str(), out.data());
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// Writes the value as it stands, so free text has to go through escaped() first or a quote in it
// would end the attribute early.
void attribute(std::ostream& out, const char* name, const std::string& value) {
    out << name << "=\"" << value << "\" ";
}

template <typename T>
void number(std::ostream& out, const char* name, T value) {
    out << name << "=\"" << value << "\" ";
}

void writeOverlay(std::ostream& out, int index, const ZUSimpleOverlays::Overlay& o) {
    out << "<overlay ";
    number(out, "index", index);
    attribute(out, "enabled", o.enabled ? "1" : "0");
    // An unknown type gets no attribute rather than a made-up word; readOverlay leaves the type at
    // -1 when it matches neither word.
    if (o.type == 0 || o.type == 1) attribute(out, "type", o.type == 0 ? "text" : "imageOrVideo");
    attribute(out, "nametext", escaped(o.nameText));
    attribute(out, "file", escaped(o.file));
    attribute(out, "font", escaped(o.font));
    if (o.textStyle >= -1 && o.textStyle <= 3) attribute(out, "fontstyle", kStyleWords[o.textStyle + 1]);
    number(out, "fontsize", o.fontSize);
    // An alignment of -1 shares the word "center" with 0, so the two cannot be told apart in the
    // file.
    if (o.textAlign >= -1 && o.textAlign <= 8) attribute(out, "align", kAlignWords[o.textAlign < 0 ? 0 : o.textAlign]);
    number(out, "cr", o.cr);
    number(out, "cg", o.cg);
    number(out, "cb", o.cb);
    number(out, "opacity", o.opacity);
    number(out, "posx", o.posx);
    number(out, "posy", o.posy);
    number(out, "width", o.width);
    number(out, "height", o.height);
    number(out, "rotation", o.rotation);
    out << "/>\n";
}

// Gives the path found, not the name listed, so a save after a load writes the resolved path. With
// mediaFolder "/m/" and the list in "/u/Overlays", "logo.png" is tried as "/m/logo.png", then
// "/u/Overlays/logo.png". The mediaFolder is joined without a separator and must bring its own. A
// relative name found nowhere gives an empty string.
ZUString resolveMedia(const ZUString& value, const ZUString& listPath, const ZUString& mediaFolder) {
    if (value.isEmpty()) return ZUString();
    // A full path stands as it is: looking it up here would ask its drive, which may not answer,
    // on the window's thread; the picture's read finds whether it is there.
    if (value.left(1) == ZUString("/")) return value;
    ZUString beside = listPath.getPath();
    beside.removeLastSeparatorIfNeeded();
    std::vector<ZUString> candidates = {mediaFolder + value, beside + ZUString("/") + value};
    if (auto source = installedOverlaysFolder()) {
        ZUString folder = source();
        folder.removeLastSeparatorIfNeeded();
        // An empty folder would turn "logo.png" into "/logo.png", a file at the root of the disk.
        if (!folder.isEmpty()) candidates.push_back(folder + ZUString("/") + value);
    }
    for (const ZUString& path : candidates)
        if (FileExists(path)) return path;
    return ZUString();
}

// The caller owns the new record; load hands it to the list, which deletes it later.
ZUSimpleOverlays::Overlay* readOverlay(xmlNode* node, const ZUString& listPath, const ZUString& mediaFolder) {
    auto* o = new ZUSimpleOverlays::Overlay;
    o->enabled = decodeBooleanNode(node, "enabled");
    const ZUString type = decodeStrNode2(node, "type");
    if (type == ZUString("text"))
        o->type = 0;
    else if (type == ZUString("imageOrVideo"))
        o->type = 1;
    o->nameText = decodeStrNode2(node, "nametext");
    o->file = resolveMedia(decodeStrNode2(node, "file"), listPath, mediaFolder);
    o->font = decodeStrNode2(node, "font");
    o->textStyle = decodeTextStyleNode(node, "fontstyle");
    o->fontSize = decodeIntNode(node, "fontsize");
    o->textAlign = decodeTextAlignNode(node, "align");
    o->cr = decodeFloatNode(node, "cr");
    o->cg = decodeFloatNode(node, "cg");
    o->cb = decodeFloatNode(node, "cb");
    o->opacity = decodeFloatNode(node, "opacity");
    o->posx = decodeFloatNode(node, "posx");
    o->posy = decodeFloatNode(node, "posy");
    o->width = decodeFloatNode(node, "width");
    o->height = decodeFloatNode(node, "height");
    o->rotation = decodeFloatNode(node, "rotation");
    return o;
}

}  // namespace

ZUSimpleOverlays::~ZUSimpleOverlays() {
    clear();
}

bool ZUSimpleOverlays::clear() {
    if (overlays_.empty()) return false;
    for (Overlay* o : overlays_)
        delete o;
    overlays_.clear();
    return true;
}

bool ZUSimpleOverlays::load(const ZUString& listPath, const ZUString& mediaFolder) {
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    // By the name's own bytes: a list named in Latin-1 is listed from the folder like any other.
    if (!openXMLFile(listPath.toFileSystem().c_str(), "overlays", &doc, &root, 0, 0)) return false;
    // Emptied only after the file has opened, so that a failed load keeps the current records.
    clear();
    // The children also include the white space between elements, hence the type check. The index
    // attribute is not read back: the order of the elements decides the order of the list.
    for (xmlNode* node = root->children; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "overlay") == 0)
            overlays_.push_back(readOverlay(node, listPath, mediaFolder));
    closeXMLFile(doc);
    return true;
}

bool ZUSimpleOverlays::save(const ZUString& listPath) {
    ZUAtomicFileStream out;
    if (!writeXmlHeaderUTF8(out, listPath)) {
        ZULOG("error: cannot save the overlay list '%s'", listPath.toStdString().c_str());
        return false;
    }
    writeItems(out);
    // writeItems reports nothing itself, so a failure while writing the items shows only in the
    // result of close.
    if (!out.close()) {
        ZULOG("error: cannot save the overlay list '%s'", listPath.toStdString().c_str());
        return false;
    }
    return true;
}

std::string ZUSimpleOverlays::content() const {
    std::ostringstream out;
    writeXmlHeaderUTF8(out);
    writeItems(out);
    return out.str();
}

void ZUSimpleOverlays::writeItems(std::ostream& out) const {
    out << "<overlays version=\"1\">\n";
    for (size_t i = 0; i < overlays_.size(); i++)
        writeOverlay(out, static_cast<int>(i) + 1, *overlays_[i]);
    out << "</overlays>\n";
}

int ZUSimpleOverlays::add(bool enabled, int position) {
    auto* o = new Overlay;
    o->enabled = enabled;
    o->type = 0;
    o->nameText = ZUString("New Item");
    o->font = ZUString("Arial");
    o->textStyle = -1;
    o->textAlign = 0;
    o->fontSize = 48;
    o->cr = o->cg = o->cb = 1;
    o->opacity = 1;
    o->posx = o->posy = 0.5f;
    o->width = o->height = 0.25f;
    o->rotation = 0;
    // With three items, positions -1 and 3 both append and return 3, while position 1 inserts
    // before the second item and returns 1.
    if (position < 0 || position >= getTotalItems()) {
        overlays_.push_back(o);
        return getTotalItems() - 1;
    }
    overlays_.insert(overlays_.begin() + position, o);
    return position;
}

bool ZUSimpleOverlays::remove(int n) {
    if (n < 0 || n >= getTotalItems()) return false;
    delete overlays_[n];
    overlays_.erase(overlays_.begin() + n);
    return true;
}

bool ZUSimpleOverlays::moveLine(int n, bool up) {
    // Both places must exist, so the first item cannot go up nor the last one down. Only the
    // pointers are swapped; the records stay where they are in memory.
    const int other = up ? n - 1 : n + 1;
    if (n < 0 || n >= getTotalItems() || other < 0 || other >= getTotalItems()) return false;
    std::swap(overlays_[n], overlays_[other]);
    return true;
}

bool ZUSimpleOverlays::moveUp(int n) {
    return moveLine(n, true);
}

bool ZUSimpleOverlays::moveDown(int n) {
    return moveLine(n, false);
}

// The pointer stays valid while items are added or moved, since the list holds pointers; it
// dangles once remove, clear or a successful load deletes the record.
ZUSimpleOverlays::Overlay* ZUSimpleOverlays::getItem(int n) {
    return n >= 0 && n < getTotalItems() ? overlays_[n] : nullptr;
}

// Disabled and unknown items get a row too, so rows match list positions as long as the box was
// empty before; nothing here empties it.
void ZUSimpleOverlays::addItemsToCheckListBox(wxCheckListBox* box) {
    if (!box) return;
    for (const Overlay* o : overlays_) {
        const char* kind = o->type == 0 ? " (text)" : o->type == 1 ? " (image/video)" : " (unknown type)";
        const int line = box->Append((o->nameText + ZUString(kind)).toWx());
        box->Check(line, o->enabled);
    }
}

void ZUSimpleOverlays::addItemsToLayer(ZUOverlayGraphicsLayer* layer) {
    if (!layer) return;
    for (const Overlay* o : overlays_) {
        if (!o->enabled) continue;
        const auto align = static_cast<textAlign>(o->textAlign);
        // The strings passed are temporaries, so their pointers are good only until the call
        // returns.
        if (o->type == 1)
            layer->addItemImageOrVideo(utf8(o->file).c_str(), o->posx, o->posy, o->width, o->height, o->opacity,
                                       o->rotation, align);
        else if (o->type == 0)
            layer->addItemText(utf8(o->nameText).c_str(), o->posx, o->posy, o->width, o->height, o->fontSize,
                               utf8(o->font).c_str(), o->cr, o->cg, o->cb, o->opacity, o->rotation,
                               static_cast<textStyle>(o->textStyle), align);
        else
            ZULOG("error: adding unknown type to layer");
    }
}
